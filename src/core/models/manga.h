#pragma once
// The catalogue record: one work with its JSON form.
#include "platform/datetime.h"
#include "platform/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrova {

enum class MangaType { manga, manhwa, manhua, webtoon };
enum class MangaStatus { ongoing, completed, hiatus }; // order matters: status labels use it

QString mangaTypeName(MangaType t);        // "manhwa"
QString mangaStatusName(MangaStatus s);    // "ongoing"
QString mangaTypeJson(MangaType t);        // "MANHWA"
QString mangaStatusJson(MangaStatus s);    // "ONGOING"
QString toString(MangaType t);             // "MangaType.manhwa"
QString toString(MangaStatus s);           // "MangaStatus.ongoing"

class Manga {
public:
    QString id;
    QString slug;
    QString title;
    QString description;
    QString synopsis;
    QStringList authors;
    QStringList genres;
    QString coverUrl;
    MangaType type = MangaType::manga;
    MangaStatus status = MangaStatus::ongoing;
    double rating = 0.0;
    qint64 chapterCount = 0;
    DateTime updatedAt;
    bool isNew = false;
    std::optional<QString> artist;
    std::optional<qint64> releaseYear;
    QString chapterUrlPattern;
    QString source = QStringLiteral("api");

    // Decodes a service or cache object. Throws TypeError / FormatError on the
    // inputs the record refuses; never returns a partial record.
    static Manga fromJson(const Json& json);
    // The eighteen keys in their fixed order.
    Json toJson() const;

    static MangaStatus _parseStatus(const std::optional<QString>& text);
    static MangaType _parseType(const std::optional<QString>& text);

    // The built-in sample catalogue: three new records on every call.
    static QList<Manga> getDummyData();

    // Equality and hashing over the fifteen fields (not artist, releaseYear,
    // chapterUrlPattern).
    bool operator==(const Manga& other) const;
    bool operator!=(const Manga& other) const { return !(*this == other); }
};

size_t qHash(const Manga& m, size_t seed = 0);

} // namespace kestrova
