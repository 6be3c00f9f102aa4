/*
 * Converts catalogue records between JSON objects and the Manga value, and supplies the enum
 * labels, status and type parsing, a sample catalogue, equality and hashing. fromJson is the
 * forgiving direction: most fields have a fallback key or a default, so a sparse object still
 * gives a filled record. toJson writes keys and upper-case enum spellings that fromJson reads back
 * through those same fallbacks. The lower-case enum names are the single source for the JSON
 * spellings and the qualified toString forms.
 */
#include "manga.h"

#include "platform/build_config.h"

#include <QHash>
#include <atomic>

namespace kestrova {

QString mangaTypeName(MangaType t)
{
    switch (t) {
    case MangaType::manga: return QStringLiteral("manga");
    case MangaType::manhwa: return QStringLiteral("manhwa");
    case MangaType::manhua: return QStringLiteral("manhua");
    case MangaType::webtoon: return QStringLiteral("webtoon");
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer;
    // such a value reads as manga.
    return QStringLiteral("manga");
}

QString mangaStatusName(MangaStatus s)
{
    switch (s) {
    case MangaStatus::ongoing: return QStringLiteral("ongoing");
    case MangaStatus::completed: return QStringLiteral("completed");
    case MangaStatus::hiatus: return QStringLiteral("hiatus");
    }
    // Likewise, a value outside the three enumerators reads as ongoing.
    return QStringLiteral("ongoing");
}

// The JSON spelling is the name upper-cased, which _parseType and _parseStatus accept back because
// they upper-case before comparing.
QString mangaTypeJson(MangaType t) { return mangaTypeName(t).toUpper(); }
QString mangaStatusJson(MangaStatus s) { return mangaStatusName(s).toUpper(); }
QString toString(MangaType t) { return QStringLiteral("MangaType.") + mangaTypeName(t); }
QString toString(MangaStatus s) { return QStringLiteral("MangaStatus.") + mangaStatusName(s); }

namespace {

// Distinguishes records decoded within the same millisecond when their id is synthesised.
std::atomic<quint64> g_decodeSerial{0};

// Text form of a present value, or "" when the key is absent.
QString textFormOrEmpty(const Json& json, std::string_view key)
{
    // An absent key gives an empty text rather than an error, so callers treat absent and empty
    // alike.
    if (isAbsent(json, key))
        return QString();
    return textForm(*json.find(key));
}

} // namespace

Manga Manga::fromJson(const Json& json)
{
    // A value that is not an object is refused before any field is read, so no half-built record
    // is returned for it.
    if (!json.is_object())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<String, dynamic>'")
                            .arg(jsonTypeName(json)));
    const BuildConfig& config = BuildConfig::instance();
    Manga m;

    // Authors: a single "author" wins over the "authors" list.
    if (auto author = optString(json, "author"))
        m.authors = QStringList{*author};
    else if (auto authors = optStringList(json, "authors"))
        m.authors = *authors;

    // Without "genres" the list stays empty.
    if (auto genres = optStringList(json, "genres"))
        m.genres = *genres;

    m.chapterUrlPattern = optString(json, "chapterUrlPattern").value_or(QString());
    // An empty pattern counts as missing too. The slug is read here directly because m.slug is
    // only assigned further down; slug "one-piece" gives primaryBase +
    // "/manga/one-piece/chapitre/{chapter}", and no slug gives the same with "unknown".
    if (m.chapterUrlPattern.isEmpty()) {
        const QString slug = optString(json, "slug").value_or(QStringLiteral("unknown"));
        m.chapterUrlPattern = config.primaryBase + QStringLiteral("/manga/") + slug
                              + QStringLiteral("/chapitre/{chapter}");
    }

    m.synopsis = textFormOrEmpty(json, "synopsis");

    // "cover" wins over "coverUrl"; the fallback is tried only when "cover" is absent or empty.
    QString cover = textFormOrEmpty(json, "cover");
    if (cover.isEmpty())
        cover = textFormOrEmpty(json, "coverUrl");
    // Any value starting with "http" (so "https" too) is kept as is. A relative one loses one
    // leading slash and is joined to coverBase: "/covers/a.jpg" becomes coverBase +
    // "covers/a.jpg". An empty cover stays empty.
    if (!cover.isEmpty() && !cover.startsWith(QLatin1String("http"))) {
        if (cover.startsWith(QLatin1Char('/')))
            cover.remove(0, 1);
        cover = config.coverBase + cover;
    }
    m.coverUrl = cover;

    // "_id" takes precedence over "id".
    std::optional<QString> id = optString(json, "_id");
    if (!id)
        id = optString(json, "id");
    m.id = id.value_or(QString());
    // An empty or missing id is synthesised. The serial is incremented atomically before use, so
    // two records decoded at millisecond 1000 become "manga_1000_1" and "manga_1000_2". The serial
    // keeps counting across all decodes, so ids stay distinct within one run.
    if (m.id.isEmpty()) {
        m.id = QStringLiteral("manga_%1_%2")
                   .arg(Clock::nowUtc().millisecondsSinceEpoch())
                   .arg(++g_decodeSerial);
    }

    m.slug = optString(json, "slug").value_or(QString());
    m.title = optString(json, "title").value_or(QString());

    // Falls back to the "synopsis" key, so an object carrying only a synopsis gets the same text
    // in both fields.
    std::optional<QString> description = optString(json, "description");
    if (!description)
        description = optString(json, "synopsis");
    m.description = description.value_or(QString());

    // Absent or unrecognised values fall to the defaults chosen by _parseType and _parseStatus.
    m.type = _parseType(optString(json, "type"));
    m.status = _parseStatus(optString(json, "status"));
    m.rating = optNumber(json, "rating").value_or(0.0);

    // Both spellings are accepted, preferring the singular; toJson writes the plural, so its
    // output is read back through this fallback.
    std::optional<qint64> count = optInt(json, "chapterCount");
    if (!count)
        count = optInt(json, "chaptersCount");
    m.chapterCount = count.value_or(0);

    // A missing timestamp is stamped with the decode time, so decoding the same object twice can
    // give different updatedAt values.
    if (isAbsent(json, "updatedAt"))
        m.updatedAt = Clock::now();
    else
        m.updatedAt = DateTime::parse(*optString(json, "updatedAt"));

    m.isNew = optBool(json, "isNew").value_or(false);
    m.artist = optString(json, "artist");
    m.releaseYear = optInt(json, "releaseYear");
    // The default matches the field's own default.
    m.source = optString(json, "source").value_or(QStringLiteral("api"));
    return m;
}

// The optional artist and releaseYear are written as null rather than left out, so every record
// yields the same key set.
Json Manga::toJson() const
{
    Json j = Json::object();
    j["id"] = ss(id);
    j["slug"] = ss(slug);
    j["title"] = ss(title);
    j["description"] = ss(description);
    j["synopsis"] = ss(synopsis);
    Json a = Json::array();
    for (const QString& s : authors)
        a.push_back(ss(s));
    j["authors"] = std::move(a);
    Json g = Json::array();
    for (const QString& s : genres)
        g.push_back(ss(s));
    j["genres"] = std::move(g);
    j["coverUrl"] = ss(coverUrl);
    j["type"] = ss(mangaTypeJson(type));
    j["status"] = ss(mangaStatusJson(status));
    j["rating"] = double(rating);
    // Plural key; fromJson's fallback reads it back.
    j["chaptersCount"] = chapterCount;
    j["updatedAt"] = ss(updatedAt.toIso8601String());
    j["isNew"] = isNew;
    j["artist"] = artist ? Json(ss(*artist)) : Json(nullptr);
    j["releaseYear"] = releaseYear ? Json(*releaseYear) : Json(nullptr);
    j["chapterUrlPattern"] = ss(chapterUrlPattern);
    j["source"] = ss(source);
    return j;
}

// Matching is on the upper-cased text, so "terminé", "Terminé" and "completed" all give completed.
// French and English labels are both accepted, and anything unrecognised, absent included, gives
// ongoing.
MangaStatus Manga::_parseStatus(const std::optional<QString>& text)
{
    if (!text)
        return MangaStatus::ongoing;
    const QString upper = text->toUpper();
    if (upper == QStringLiteral("TERMINÉ") || upper == QLatin1String("COMPLETED"))
        return MangaStatus::completed;
    if (upper == QLatin1String("EN PAUSE") || upper == QLatin1String("HIATUS"))
        return MangaStatus::hiatus;
    return MangaStatus::ongoing;
}

// Case-insensitive in the same way: "WebToon" gives webtoon, and any other text, or none, gives
// manga.
MangaType Manga::_parseType(const std::optional<QString>& text)
{
    if (!text)
        return MangaType::manga;
    const QString upper = text->toUpper();
    if (upper == QLatin1String("MANHWA"))
        return MangaType::manhwa;
    if (upper == QLatin1String("MANHUA"))
        return MangaType::manhua;
    if (upper == QLatin1String("WEBTOON"))
        return MangaType::webtoon;
    return MangaType::manga;
}

// Builds three fixed records all timed from one captured now, so their relative order stays the
// same on every call: the second (2 days old) is newest, then the third (5 days), then the first
// (30 days).
QList<Manga> Manga::getDummyData()
{
    const BuildConfig& config = BuildConfig::instance();
    const DateTime now = Clock::now();
    // 86400 × 1000 × 1000 = 86,400,000,000 microseconds; the LL suffix keeps the product in 64
    // bits instead of overflowing int.
    constexpr qint64 kDayUs = 86400LL * 1000 * 1000;
    auto pattern = [&](const QString& slug) {
        return config.primaryBase + QStringLiteral("/manga/") + slug + QStringLiteral("/chapitre/{chapter}");
    };
    auto cover = [&](const QString& text) {
        // For example, "Solo+Leveling" gives placeholderImageBase + "500x700?text=Solo+Leveling";
        // the plus signs stand for spaces in the query.
        return config.placeholderImageBase + QStringLiteral("500x700?text=") + text;
    };

    Manga solo;
    solo.id = QStringLiteral("1");
    solo.slug = QStringLiteral("solo-leveling");
    solo.title = QStringLiteral("Solo Leveling");
    solo.description = QStringLiteral(
        "Dans un monde où des chasseurs affrontent des monstres, le plus faible d'entre eux "
        "obtient un pouvoir qui lui permet de devenir plus fort sans limite...");
    solo.synopsis = solo.description;
    solo.authors = {QStringLiteral("Chugong")};
    solo.genres = {QStringLiteral("Action"), QStringLiteral("Aventure"), QStringLiteral("Fantasy"),
                   QStringLiteral("Supernatural")};
    solo.coverUrl = cover(QStringLiteral("Solo+Leveling"));
    solo.type = MangaType::manhwa;
    solo.status = MangaStatus::completed;
    solo.rating = 4.9;
    solo.chapterCount = 179;
    solo.updatedAt = now.addMicroseconds(-30 * kDayUs);
    solo.isNew = false;
    solo.artist = QStringLiteral("Jang Sung-rak");
    solo.releaseYear = 2018;
    solo.chapterUrlPattern = pattern(solo.slug);

    Manga orv;
    orv.id = QStringLiteral("2");
    orv.slug = QStringLiteral("omniscient-readers-viewpoint");
    orv.title = QStringLiteral("Omniscient Reader's Viewpoint");
    orv.description = QStringLiteral(
        "Le seul lecteur d'un roman en ligne voit le monde de son histoire devenir réalité...");
    orv.synopsis = orv.description;
    orv.authors = {QStringLiteral("Sing Shong")};
    orv.genres = {QStringLiteral("Action"), QStringLiteral("Adventure"), QStringLiteral("Fantasy"),
                  QStringLiteral("Apocalyptic")};
    orv.coverUrl = cover(QStringLiteral("Omniscient+Reader"));
    orv.type = MangaType::manhwa;
    orv.status = MangaStatus::ongoing;
    orv.rating = 4.8;
    orv.chapterCount = 150;
    orv.updatedAt = now.addMicroseconds(-2 * kDayUs);
    orv.isNew = true;
    // This record sets no artist or releaseYear, so both stay empty optionals and toJson writes
    // null for them.
    orv.chapterUrlPattern = pattern(orv.slug);

    Manga onePiece;
    onePiece.id = QStringLiteral("3");
    onePiece.slug = QStringLiteral("one-piece");
    onePiece.title = QStringLiteral("One Piece");
    onePiece.description = QStringLiteral(
        "Luffy prend la mer avec son équipage pour trouver le trésor légendaire et devenir le roi des pirates.");
    onePiece.synopsis = onePiece.description;
    onePiece.authors = {QStringLiteral("Eiichiro Oda")};
    onePiece.genres = {QStringLiteral("Action"), QStringLiteral("Adventure"), QStringLiteral("Fantasy"),
                       QStringLiteral("Shounen")};
    onePiece.coverUrl = cover(QStringLiteral("One+Piece"));
    onePiece.type = MangaType::manga;
    onePiece.status = MangaStatus::ongoing;
    onePiece.rating = 4.9;
    onePiece.chapterCount = 1053;
    onePiece.updatedAt = now.addMicroseconds(-5 * kDayUs);
    onePiece.isNew = false;
    onePiece.releaseYear = 1997;
    onePiece.chapterUrlPattern = pattern(onePiece.slug);

    return {solo, orv, onePiece};
}

bool Manga::operator==(const Manga& o) const
{
    // The double rating is compared exactly.
    return id == o.id && slug == o.slug && title == o.title && description == o.description
           && synopsis == o.synopsis && authors == o.authors && genres == o.genres
           && coverUrl == o.coverUrl && type == o.type && status == o.status && rating == o.rating
           && chapterCount == o.chapterCount && updatedAt == o.updatedAt && isNew == o.isNew
           && source == o.source;
}

size_t qHash(const Manga& m, size_t seed)
{
    // The "Manga" tag seeds the mix. The hash covers the same fields operator== compares, with
    // updatedAt taken as its microsecond count plus its UTC flag.
    return qHashMulti(seed, QLatin1String("Manga"), m.id, m.slug, m.title, m.description, m.synopsis,
                      m.authors, m.genres, m.coverUrl, int(m.type), int(m.status), m.rating,
                      m.chapterCount, m.updatedAt.microsecondsSinceEpoch(), m.updatedAt.isUtc(),
                      m.isNew, m.source);
}

} // namespace kestrova
