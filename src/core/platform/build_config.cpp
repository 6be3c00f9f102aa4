/*
 * Builds the process-wide `BuildConfig` in three layers: compiled-in defaults, then an optional
 * JSON config file, then `KESTROVA_*` environment variables on top. After the layers, URLs are
 * normalised, and the primary host and cover base are derived again from the final values.
 * `instance` builds the result lazily on first use and caches it in a static optional.
 * `setInstance` and `reloadFromEnvironment` replace that cached value. Both the file and the
 * environment go through the same `kEntries` table of text settings, plus separate handling for
 * the numeric limits.
 */
#include "build_config.h"

#include "json.h"
#include "log.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <optional>

// The compiled-in defaults, passed by src/core/CMakeLists.txt from the CMake cache.
#if !defined(KESTROVA_DEFAULT_API_BASE) || !defined(KESTROVA_DEFAULT_WEB_ROOT)                                  \
    || !defined(KESTROVA_DEFAULT_COVER_BASE) || !defined(KESTROVA_DEFAULT_PLACEHOLDER_IMAGE_BASE)                \
    || !defined(KESTROVA_DEFAULT_PRIMARY_BASE) || !defined(KESTROVA_DEFAULT_PRIMARY_NAME)                        \
    || !defined(KESTROVA_DEFAULT_READERAREA_HOST) || !defined(KESTROVA_DEFAULT_READERAREA_NAME)                  \
    || !defined(KESTROVA_DEFAULT_PRELOAD_HOST) || !defined(KESTROVA_DEFAULT_PRELOAD_NAME)                        \
    || !defined(KESTROVA_DEFAULT_DISCORD_APP_ID) || !defined(KESTROVA_DEFAULT_DEVELOPER_CREDIT)
#error "The KESTROVA_DEFAULT_* build settings are missing (cmake/KestrovaBuildSettings.cmake)"
#endif

namespace kestrova {
namespace {

// Empty until the first `instance`, `setInstance` or `reloadFromEnvironment` call fills it.
std::optional<BuildConfig>& storage()
{
    static std::optional<BuildConfig> config;
    return config;
}

QString hostOf(const QString& base)
{
    const QUrl url(base);
    if (!url.isValid() || url.host().isEmpty())
        return base;
    QString host = url.host();
    if (url.port() != -1)
        host += QLatin1Char(':') + QString::number(url.port());
    return host;
}

// The cover base defaults to the root of the reader-area site unless the build names one.
bool coverFollowsReaderArea() { return QStringLiteral(KESTROVA_DEFAULT_COVER_BASE).isEmpty(); }

// One text setting: its environment variable, its JSON key, and the member it writes.
struct Entry {
    const char* env;
    const char* key;
    QString BuildConfig::*field;
};

const Entry kEntries[] = {
    {"KESTROVA_API_BASE", "apiBase", &BuildConfig::apiBase},
    {"KESTROVA_WEB_ROOT", "webRoot", &BuildConfig::webRoot},
    {"KESTROVA_COVER_BASE", "coverBase", &BuildConfig::coverBase},
    {"KESTROVA_PLACEHOLDER_IMAGE_BASE", "placeholderImageBase", &BuildConfig::placeholderImageBase},
    {"KESTROVA_PRIMARY_BASE", "primaryBase", &BuildConfig::primaryBase},
    {"KESTROVA_PRIMARY_NAME", "primaryName", &BuildConfig::primaryName},
    {"KESTROVA_READERAREA_HOST", "readerareaHost", &BuildConfig::readerAreaHost},
    {"KESTROVA_READERAREA_NAME", "readerareaName", &BuildConfig::readerAreaName},
    {"KESTROVA_PRELOAD_HOST", "preloadHost", &BuildConfig::preloadHost},
    {"KESTROVA_PRELOAD_NAME", "preloadName", &BuildConfig::preloadName},
    {"KESTROVA_EXTRA_CA", "extraCa", &BuildConfig::extraCaFile},
    {"KESTROVA_DISCORD_APP_ID", "discordAppId", &BuildConfig::discordAppId},
    {"KESTROVA_DEVELOPER_CREDIT", "developerCredit", &BuildConfig::developerCredit},
};
// Kept outside `kEntries` because it is an integer, not text.
const char kMaxBodyBytesKey[] = "maxBodyBytes";

void logIgnoredFile(const QString& file, const QString& reason)
{
    logLine(QStringLiteral("⚠️ Fichier de configuration ignoré: ") + file + QStringLiteral(" (") + reason
            + QLatin1Char(')'));
}

// Applies the settings of one config file. `named`: the file was asked for by
// KESTROVA_CONFIG, so its absence is worth a line.
void applyFile(BuildConfig& c, const QString& file, bool named, bool& coverSet)
{
    // A missing default user file is silent; only a file named by `KESTROVA_CONFIG` is reported.
    if (!QFileInfo::exists(file)) {
        if (named)
            logLine(QStringLiteral("⚠️ Fichier de configuration introuvable: ") + file);
        return;
    }
    // Each failure up to the object check skips the whole file and leaves `c` as it was.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        logIgnoredFile(file, QStringLiteral("illisible: ") + f.errorString());
        return;
    }
    Json j;
    try {
        j = parseJson(f.readAll());
    } catch (const std::exception& e) {
        logIgnoredFile(file, QStringLiteral("JSON invalide: ") + errorText(e));
        return;
    }
    if (!j.is_object()) {
        logIgnoredFile(file, QStringLiteral("un objet JSON est attendu"));
        return;
    }
    auto ignoreKey = [&file](const std::string& key, const QString& why) {
        logLine(QStringLiteral("⚠️ Fichier de configuration ") + file + QStringLiteral(": clé \"") + qs(key)
                + QStringLiteral("\" ignorée (") + why + QLatin1Char(')'));
    };
    for (const auto& [key, value] : j.items()) {
        // The numeric settings are handled before the table lookup, so they never reach the "texte
        // attendu" check.
        if (key == kMaxBodyBytesKey) {
            if (value.is_number_integer() && value.get<qint64>() > 0)
                c.maxBodyBytes = value.get<qint64>();
            else
                ignoreKey(key, QStringLiteral("entier positif attendu"));
            continue;
        }
        if (key == "httpTimeoutMs" || key == "httpMaxTimeoutMs") {
            if (value.is_number_integer() && value.get<qint64>() >= 0)
                c.*(key == "httpTimeoutMs" ? &BuildConfig::httpTimeoutMs : &BuildConfig::httpMaxTimeoutMs) =
                    value.get<qint64>();
            else
                ignoreKey(key, QStringLiteral("entier positif ou nul attendu"));
            continue;
        }
        const Entry* entry = nullptr;
        // JSON keys are unique in an object, and each key in `kEntries` is distinct, so at most
        // one entry matches.
        for (const Entry& e : kEntries)
            if (key == e.key)
                entry = &e;
        if (!entry) {
            ignoreKey(key, QStringLiteral("clé inconnue"));
            continue;
        }
        // A bad key is logged and skipped on its own; the file's other keys still apply.
        if (!value.is_string()) {
            ignoreKey(key, QStringLiteral("texte attendu"));
            continue;
        }
        c.*(entry->field) = qs(value.get<std::string>());
        // Records an explicit cover base so `fromEnvironment` does not derive it again from the
        // reader-area host.
        if (entry->field == &BuildConfig::coverBase)
            coverSet = true;
    }
}

} // namespace

BuildConfig BuildConfig::defaults()
{
    BuildConfig c;
    c.version = QStringLiteral(KESTROVA_VERSION);
    c.apiBase = QStringLiteral(KESTROVA_DEFAULT_API_BASE);
    c.webRoot = QStringLiteral(KESTROVA_DEFAULT_WEB_ROOT);
    c.primaryBase = QStringLiteral(KESTROVA_DEFAULT_PRIMARY_BASE);
    c.primaryHost = hostOf(c.primaryBase);
    c.primaryName = QStringLiteral(KESTROVA_DEFAULT_PRIMARY_NAME);
    c.readerAreaHost = QStringLiteral(KESTROVA_DEFAULT_READERAREA_HOST);
    c.readerAreaName = QStringLiteral(KESTROVA_DEFAULT_READERAREA_NAME);
    c.preloadHost = QStringLiteral(KESTROVA_DEFAULT_PRELOAD_HOST);
    c.preloadName = QStringLiteral(KESTROVA_DEFAULT_PRELOAD_NAME);
    c.coverBase = coverFollowsReaderArea() ? QStringLiteral("https://") + c.readerAreaHost + QLatin1Char('/')
                                           : QStringLiteral(KESTROVA_DEFAULT_COVER_BASE);
    if (!c.coverBase.endsWith(QLatin1Char('/')))
        c.coverBase += QLatin1Char('/');
    c.placeholderImageBase = QStringLiteral(KESTROVA_DEFAULT_PLACEHOLDER_IMAGE_BASE);
    c.extraCaFile = QString();
    c.discordAppId = QStringLiteral(KESTROVA_DEFAULT_DISCORD_APP_ID);
    c.developerCredit = QStringLiteral(KESTROVA_DEFAULT_DEVELOPER_CREDIT);
    c.fallbackUserName = QStringLiteral("Utilisateur");
    c.placeholderEmail = QStringLiteral("email@non-disponible.com");
    return c;
}

// An empty result (no writable config location) makes `fromEnvironment` read no file at all.
QString BuildConfig::userConfigFile()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty())
        return QString();
    return dir + QStringLiteral("/kestrova/config.json");
}

BuildConfig BuildConfig::fromEnvironment(const QProcessEnvironment& env)
{
    BuildConfig c = defaults();
    bool coverSet = false;

    // The config file first, then the environment on top of it.
    const QString configVariable = QStringLiteral("KESTROVA_CONFIG");
    // Setting `KESTROVA_CONFIG` to an empty value counts as named with no file, which turns off
    // the user config file as well.
    const bool named = env.contains(configVariable);
    const QString file = named ? env.value(configVariable) : userConfigFile();
    if (!file.isEmpty())
        applyFile(c, file, named, coverSet);

    for (const Entry& e : kEntries) {
        const QString name = QString::fromLatin1(e.env);
        // Any variable that is present overrides, even when its value is empty.
        if (env.contains(name)) {
            c.*(e.field) = env.value(name);
            if (e.field == &BuildConfig::coverBase)
                coverSet = true;
        }
    }
    if (env.contains(QStringLiteral("KESTROVA_MAX_BODY_BYTES"))) {
        bool ok = false;
        const qint64 v = env.value(QStringLiteral("KESTROVA_MAX_BODY_BYTES")).toLongLong(&ok);
        // Bad values here are dropped silently, unlike those in the file, which are logged.
        if (ok && v > 0)
            c.maxBodyBytes = v;
    }
    // HTTP time limits in milliseconds (0 switches a limit off).
    const std::pair<const char*, qint64 BuildConfig::*> limits[] = {
        {"KESTROVA_HTTP_TIMEOUT_MS", &BuildConfig::httpTimeoutMs},
        {"KESTROVA_HTTP_MAX_TIMEOUT_MS", &BuildConfig::httpMaxTimeoutMs},
    };
    for (const auto& [name, field] : limits) {
        if (!env.contains(QLatin1String(name)))
            continue;
        bool ok = false;
        const qint64 v = env.value(QLatin1String(name)).toLongLong(&ok);
        if (ok && v >= 0)
            c.*field = v;
    }
    while (c.apiBase.endsWith(QLatin1Char('/')))
        c.apiBase.chop(1);
    while (c.primaryBase.endsWith(QLatin1Char('/')))
        c.primaryBase.chop(1);
    // Derived again because the file or the environment may have changed `primaryBase`.
    c.primaryHost = hostOf(c.primaryBase);
    // The cover base follows the final `readerAreaHost`, so overriding only the host also moves
    // the covers, unless a cover base was given explicitly.
    if (!coverSet && coverFollowsReaderArea())
        c.coverBase = QStringLiteral("https://") + c.readerAreaHost + QLatin1Char('/');
    if (!c.coverBase.endsWith(QLatin1Char('/')))
        c.coverBase += QLatin1Char('/');
    return c;
}

// Reads the system environment and config file only on the first call. Later calls return the
// cached value until it is replaced.
const BuildConfig& BuildConfig::instance()
{
    auto& s = storage();
    if (!s)
        s = fromEnvironment(QProcessEnvironment::systemEnvironment());
    return *s;
}

// After this call, `instance` returns `config` without reading the environment or any file.
void BuildConfig::setInstance(const BuildConfig& config) { storage() = config; }

// Reads the config file and the environment again and replaces the cached configuration.
void BuildConfig::reloadFromEnvironment()
{
    storage() = fromEnvironment(QProcessEnvironment::systemEnvironment());
}

} // namespace kestrova
