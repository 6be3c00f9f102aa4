// JsonFilePreferenceStore: the preferences as one JSON object in one file.
//
// Every write rewrites the whole file through QSaveFile (temporary file in the same
// folder, flushed and synced, then renamed over the old one), so a crash at any point
// leaves either the previous file or the new one, never a partial one.
#include "json.h"
#include "log.h"
#include "preferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cmath>
#include <limits>

namespace kestrova {
namespace {

const char* kPathVariable = "KESTROVA_PREFERENCES_FILE";

// Converts one JSON value of the file; std::nullopt for a type the store never writes.
std::optional<PreferenceStore::Value> fromJson(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::string:
        return PreferenceStore::Value(qs(v.get_ref<const std::string&>()));
    case Json::value_t::boolean:
        return PreferenceStore::Value(v.get<bool>());
    case Json::value_t::number_integer:
        return PreferenceStore::Value(qint64(v.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return PreferenceStore::Value(qint64(u));
    }
    case Json::value_t::number_float:
        return PreferenceStore::Value(v.get<double>());
    default:
        return std::nullopt;
    }
}

// A free name beside `path` for a damaged file: "<path>.damaged-<UTC time>[-n]".
QString asidePath(const QString& path)
{
    const QString base = path + QStringLiteral(".damaged-")
                         + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = base + QLatin1Char('-') + QString::number(n);
    return candidate;
}

Json toJson(const PreferenceStore::Value& value)
{
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>)
                return Json(ss(v));
            else if constexpr (std::is_same_v<T, bool>)
                return Json(v);
            else if constexpr (std::is_same_v<T, qint64>)
                return Json(std::int64_t(v));
            else
                return Json(v); // double: written with a fraction or exponent ("16.0")
        },
        value);
}

} // namespace

JsonFilePreferenceStore::JsonFilePreferenceStore(const QString& filePath)
    : m_path(filePath.isEmpty() ? defaultFilePath() : filePath)
{
    load();
}

QString JsonFilePreferenceStore::defaultFilePath()
{
    const QString over = qEnvironmentVariable(kPathVariable);
    if (!over.isEmpty())
        return over;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
           + QStringLiteral("/preferences.json");
}

void JsonFilePreferenceStore::load()
{
    m_values.clear();
    m_order.clear();

    QFile file(m_path);
    if (!file.exists())
        return;

    QString problem;
    Json doc;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("lecture impossible: ") + file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        file.close();
        try {
            doc = parseJson(bytes);
            if (!doc.is_object())
                problem = QStringLiteral("le contenu n'est pas un objet JSON");
        } catch (const std::exception& e) {
            problem = errorText(e);
        }
    }

    std::map<QString, Value> values;
    QStringList order;
    if (problem.isEmpty()) {
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            const QString key = qs(it.key());
            const auto value = fromJson(it.value());
            if (!value) {
                problem = QStringLiteral("valeur non prise en charge (%1) pour la clé \"%2\"")
                              .arg(jsonTypeName(it.value()), key);
                break;
            }
            if (values.emplace(key, *value).second)
                order.append(key);
            else
                values[key] = *value; // duplicate key in the file: last one wins
        }
    }

    if (problem.isEmpty()) {
        m_values = std::move(values);
        m_order = std::move(order);
        return;
    }

    // The parser's message quotes what it last read, which can be a whole value.
    if (problem.size() > 300)
        problem = problem.left(300) + QStringLiteral("…");

    // Keep the damaged file for inspection and start empty; never write over it.
    const QString aside = asidePath(m_path);
    if (QFile::rename(m_path, aside)) {
        logLine(QStringLiteral("⚠️ Fichier de préférences endommagé (%1): mis de côté sous %2, "
                               "démarrage avec des préférences vides")
                    .arg(problem, aside));
    } else {
        m_damagedStillInPlace = true;
        logLine(QStringLiteral("⚠️ Fichier de préférences endommagé (%1): impossible de le mettre "
                               "de côté sous %2, il ne sera pas remplacé")
                    .arg(problem, aside));
    }
}

void JsonFilePreferenceStore::persist()
{
    if (m_damagedStillInPlace) {
        if (!QFile::exists(m_path) || QFile::rename(m_path, asidePath(m_path))) {
            m_damagedStillInPlace = false;
        } else {
            throw PreferenceWriteError(
                QStringLiteral("Cannot write preferences to %1: the damaged file there could not be "
                               "moved aside")
                    .arg(m_path));
        }
    }

    Json doc = Json::object();
    for (const QString& key : m_order)
        doc[ss(key)] = toJson(m_values.at(key));
    const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace);

    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        throw PreferenceWriteError(QStringLiteral("Cannot write preferences to %1: cannot create folder %2")
                                       .arg(m_path, info.absolutePath()));

    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw PreferenceWriteError(QStringLiteral("Cannot write preferences to %1: %2")
                                       .arg(m_path, file.errorString()));
    const qint64 size = qint64(text.size());
    if (file.write(text.data(), size) != size || file.write("\n", 1) != 1) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw PreferenceWriteError(QStringLiteral("Cannot write preferences to %1: %2").arg(m_path, why));
    }
    if (!file.commit())
        throw PreferenceWriteError(QStringLiteral("Cannot write preferences to %1: %2")
                                       .arg(m_path, file.errorString()));
}

std::optional<PreferenceStore::Value> JsonFilePreferenceStore::get(const QString& key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

bool JsonFilePreferenceStore::containsKey(const QString& key) const { return m_values.count(key) > 0; }

QStringList JsonFilePreferenceStore::keys() const { return m_order; }

QCoro::Task<void> JsonFilePreferenceStore::set(const QString& key, Value value)
{
    // JSON has no NaN or infinity: such a value would come back as null and make the
    // whole file unreadable at the next start.
    if (const double* d = std::get_if<double>(&value); d && !std::isfinite(*d))
        throw PreferenceWriteError(
            QStringLiteral("Cannot store preference \"%1\": %2 is not a finite number").arg(key).arg(*d));

    if (m_values.insert_or_assign(key, std::move(value)).second)
        m_order.append(key);
    persist();
    co_return;
}

QCoro::Task<void> JsonFilePreferenceStore::remove(const QString& key)
{
    if (m_values.erase(key) == 0)
        co_return;
    m_order.removeOne(key);
    persist();
}

QCoro::Task<void> JsonFilePreferenceStore::clear()
{
    m_values.clear();
    m_order.clear();
    persist();
    co_return;
}

} // namespace kestrova
