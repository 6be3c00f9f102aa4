/*
 * Decodes and encodes reading-progress records. fromJson refuses a non-object, then reads the slug
 * and the two optional texts. It reads the four counters through lenientInt, which turns any
 * unreadable value into 0 instead of failing. toJson writes absent texts as null, so the key set
 * is fixed.
 */
#include "reading_progress.h"

#include <QRegularExpression>

namespace kestrova {

// Absent keys and other kinds of value give 0. A text is trimmed and must be an optional sign
// followed by digits: " 12 " gives 12, "+7" gives 7, and "1.5" or "abc" give 0. An unsigned number
// above the qint64 maximum gives 0, and so does a digit string too long for toLongLong, such as
// twenty nines.
qint64 ReadingProgress::lenientInt(const Json& object, std::string_view key)
{
    if (isAbsent(object, key))
        return 0;
    const Json& v = *object.find(key);
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number_unsigned()) {
        const quint64 u = v.get<quint64>();
        return u > quint64(std::numeric_limits<qint64>::max()) ? 0 : qint64(u);
    }
    if (v.is_string()) {
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = qs(v.get_ref<const std::string&>()).trimmed();
        if (!integer.match(text).hasMatch())
            return 0;
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

ReadingProgress ReadingProgress::fromJson(const Json& json)
{
    if (!json.is_object())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<String, dynamic>'")
                            .arg(jsonTypeName(json)));
    ReadingProgress p;
    p.mangaSlug = optString(json, "mangaSlug").value_or(QString());
    p.mangaTitle = optString(json, "mangaTitle");
    p.coverUrl = optString(json, "coverUrl");
    p.chapter = lenientInt(json, "chapter");
    p.currentPage = lenientInt(json, "currentPage");
    p.totalPages = lenientInt(json, "totalPages");
    p.progress = lenientInt(json, "progress");
    // A present value goes through its text form, not optString, before DateTime::parse.
    if (isAbsent(json, "updatedAt"))
        p.updatedAt = Clock::now();
    else
        p.updatedAt = DateTime::parse(textForm(*json.find("updatedAt")));
    return p;
}

Json ReadingProgress::toJson() const
{
    Json j = Json::object();
    j["mangaSlug"] = ss(mangaSlug);
    j["mangaTitle"] = mangaTitle ? Json(ss(*mangaTitle)) : Json(nullptr);
    j["coverUrl"] = coverUrl ? Json(ss(*coverUrl)) : Json(nullptr);
    j["chapter"] = chapter;
    j["currentPage"] = currentPage;
    j["totalPages"] = totalPages;
    j["progress"] = progress;
    j["updatedAt"] = ss(updatedAt.toIso8601String());
    return j;
}

} // namespace kestrova
