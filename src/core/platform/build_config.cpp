#include "build_config.h"

#include "json.h"
#include "log.h"

#include <QFile>
#include <QUrl>
#include <optional>

namespace kestrova {
namespace {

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

} // namespace

BuildConfig BuildConfig::defaults()
{
    BuildConfig c;
    c.version = QStringLiteral(KESTROVA_VERSION);
    c.apiBase = QStringLiteral("https://api.kestrova.app/api");
    c.webRoot = QStringLiteral("https://kestrova.app/");
    c.primaryBase = QStringLiteral("https://scan-vf.kestrova-sources.net");
    c.primaryHost = hostOf(c.primaryBase);
    c.primaryName = QStringLiteral("ScanVF");
    c.readerAreaHost = QStringLiteral("lecture-en-ligne.kestrova-sources.net");
    c.readerAreaName = QStringLiteral("LectureEnLigne");
    c.preloadHost = QStringLiteral("manga-preload.kestrova-sources.net");
    c.preloadName = QStringLiteral("MangaPreload");
    c.coverBase = QStringLiteral("https://") + c.readerAreaHost + QLatin1Char('/');
    c.placeholderImageBase = QStringLiteral("https://placehold.co/");
    c.extraCaFile = QString();
    c.discordAppId = QStringLiteral("1318254697531277312");
    c.fallbackUserName = QStringLiteral("Utilisateur");
    c.placeholderEmail = QStringLiteral("email@non-disponible.com");
    c.developerCredit = QStringLiteral("L'équipe Kestrova");
    return c;
}

BuildConfig BuildConfig::fromEnvironment(const QProcessEnvironment& env)
{
    BuildConfig c = defaults();
    struct Entry {
        const char* env;
        const char* key;
        QString BuildConfig::*field;
    };
    static const Entry entries[] = {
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

    bool coverSet = false;
    // Config file first, then the environment on top of it.
    const QString file = env.value(QStringLiteral("KESTROVA_CONFIG"));
    if (!file.isEmpty()) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) {
            try {
                const Json j = Json::parse(f.readAll().toStdString());
                for (const Entry& e : entries) {
                    if (j.is_object() && j.contains(e.key) && j[e.key].is_string()) {
                        c.*(e.field) = QString::fromStdString(j[e.key].get<std::string>());
                        if (e.field == &BuildConfig::coverBase)
                            coverSet = true;
                    }
                }
                if (j.is_object() && j.contains("maxBodyBytes") && j["maxBodyBytes"].is_number_integer())
                    c.maxBodyBytes = j["maxBodyBytes"].get<qint64>();
                if (j.is_object() && j.contains("httpTimeoutMs") && j["httpTimeoutMs"].is_number_integer()
                    && j["httpTimeoutMs"].get<qint64>() >= 0)
                    c.httpTimeoutMs = j["httpTimeoutMs"].get<qint64>();
                if (j.is_object() && j.contains("httpMaxTimeoutMs") && j["httpMaxTimeoutMs"].is_number_integer()
                    && j["httpMaxTimeoutMs"].get<qint64>() >= 0)
                    c.httpMaxTimeoutMs = j["httpMaxTimeoutMs"].get<qint64>();
            } catch (const std::exception& e) {
                logLine(QStringLiteral("⚠️ Fichier de configuration illisible: ") + file);
            }
        } else {
            logLine(QStringLiteral("⚠️ Fichier de configuration introuvable: ") + file);
        }
    }
    for (const Entry& e : entries) {
        const QString name = QString::fromLatin1(e.env);
        if (env.contains(name)) {
            c.*(e.field) = env.value(name);
            if (e.field == &BuildConfig::coverBase)
                coverSet = true;
        }
    }
    if (env.contains(QStringLiteral("KESTROVA_MAX_BODY_BYTES"))) {
        bool ok = false;
        const qint64 v = env.value(QStringLiteral("KESTROVA_MAX_BODY_BYTES")).toLongLong(&ok);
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
    c.primaryHost = hostOf(c.primaryBase);
    if (!coverSet && c.readerAreaHost != defaults().readerAreaHost)
        c.coverBase = QStringLiteral("https://") + c.readerAreaHost + QLatin1Char('/');
    if (!c.coverBase.endsWith(QLatin1Char('/')))
        c.coverBase += QLatin1Char('/');
    return c;
}

const BuildConfig& BuildConfig::instance()
{
    auto& s = storage();
    if (!s)
        s = fromEnvironment(QProcessEnvironment::systemEnvironment());
    return *s;
}

void BuildConfig::setInstance(const BuildConfig& config) { storage() = config; }

void BuildConfig::reloadFromEnvironment()
{
    storage() = fromEnvironment(QProcessEnvironment::systemEnvironment());
}

} // namespace kestrova
