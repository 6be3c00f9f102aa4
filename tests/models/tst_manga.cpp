/*
 * Exercises Manga decoding, encoding, equality and sample data against a process-wide BuildConfig
 * that initTestCase installs with test hosts, so every expected URL built from kPrimary, kCover or
 * the placeholder base depends on that slot running first. Data-driven slots pair a _data table
 * with the slot of the same name, which fetches one row at a time. fields checks which key wins
 * and how each value is rewritten, and refused expects fromJson to throw Error on a wrongly typed
 * value. roundTrip checks that encoding then decoding gives an equal record with the same hash,
 * and equality shows which fields take part in == and qHash.
 */
#include "async_test.h"
#include "models/manga.h"
#include "platform/build_config.h"

#include <QSet>
#include <QtTest>

using namespace kestrova;

namespace {
// Expected chapter URL patterns are this base followed by "/manga/<slug>/chapitre/{chapter}", as
// the fallback rows show.
const QString kPrimary = QStringLiteral("https://primary.test");
// Ends with a slash. A relative cover path is appended to it after one leading slash is dropped,
// so "/img/a.jpg" and "img/a.jpg" both give kCover + "img/a.jpg".
const QString kCover = QStringLiteral("https://covers.test/");

// The two overloads let tests pass either a literal or the QByteArray that jq returns, and both go
// through parseJson.
Json obj(const char* text) { return parseJson(std::string_view(text)); }
Json obj(const QByteArray& text) { return parseJson(text); }

// JSON written with single quotes (keeps URLs out of raw strings, which moc misreads).
QByteArray jq(const char* text) { return QByteArray(text).replace('\'', '"'); }

// A complete record in its encoded form.
Json fullJson()
{
    // Every optional field is set, with the status text "EN PAUSE" and the lower-case type
    // "webtoon". The encoding test can then check that they come back as "HIATUS" and "WEBTOON"
    // and that "chapterCount" is written as "chaptersCount".
    return obj(jq("{'_id':'m1','slug':'tower-of-god','title':'Tower of God','description':'Desc',"
                  "'synopsis':'Syn','authors':['SIU'],'genres':['Action','Fantasy'],"
                  "'coverUrl':'https://img.test/c.jpg','type':'webtoon','status':'EN PAUSE','rating':4.5,"
                  "'chapterCount':600,'updatedAt':'2024-03-05T10:20:30.123Z','isNew':true,'artist':'SIU',"
                  "'releaseYear':2010,'chapterUrlPattern':'https://src.test/tog/{chapter}','source':'cache'}"));
}
} // namespace

// QtTest runs the private slots in declaration order. Each _data slot only fills the row table for
// the slot whose name lacks that suffix.
class TstManga : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Starts from the compiled defaults so that only the three bases the expectations use are
        // changed. setInstance makes them visible to fromJson and getDummyData for the whole run.
        BuildConfig c = BuildConfig::defaults();
        c.primaryBase = kPrimary;
        c.coverBase = kCover;
        c.placeholderImageBase = QStringLiteral("https://ph.test/");
        BuildConfig::setInstance(c);
    }

    void emptyObjectDefaults()
    {
        // The synthesised updatedAt must fall between this reading and the one after decoding,
        // which shows it is the decoding time.
        const qint64 before = Clock::now().millisecondsSinceEpoch();
        const Manga m = Manga::fromJson(Json::object());
        const qint64 after = Clock::now().millisecondsSinceEpoch();
        // With no usable id or _id key, an id is made up with this prefix rather than left empty.
        QVERIFY(m.id.startsWith(QLatin1String("manga_")));
        QCOMPARE(m.slug, QString());
        QCOMPARE(m.title, QString());
        QCOMPARE(m.description, QString());
        QCOMPARE(m.synopsis, QString());
        QVERIFY(m.authors.isEmpty());
        QVERIFY(m.genres.isEmpty());
        QCOMPARE(m.coverUrl, QString());
        QCOMPARE(int(m.type), int(MangaType::manga));
        QCOMPARE(int(m.status), int(MangaStatus::ongoing));
        QCOMPARE(m.rating, 0.0);
        QCOMPARE(m.chapterCount, 0);
        // The default date is local time, unlike a parsed value that ends in Z.
        QVERIFY(!m.updatedAt.isUtc());
        QVERIFY(m.updatedAt.millisecondsSinceEpoch() >= before);
        QVERIFY(m.updatedAt.millisecondsSinceEpoch() <= after);
        QCOMPARE(m.isNew, false);
        // artist and releaseYear are optional and stay unset rather than becoming empty text or
        // zero.
        QVERIFY(!m.artist);
        QVERIFY(!m.releaseYear);
        // With no slug, the pattern is built from the word unknown.
        QCOMPARE(m.chapterUrlPattern, kPrimary + "/manga/unknown/chapitre/{chapter}");
        QCOMPARE(m.source, QStringLiteral("api"));
    }

    void synthesisedIdsDiffer()
    {
        // Two objects decoded in the same millisecond must not share an id.
        const Manga a = Manga::fromJson(obj(R"({"id":""})"));
        const Manga b = Manga::fromJson(obj(R"({"id":""})"));
        QVERIFY(a.id.startsWith(QLatin1String("manga_")));
        QVERIFY(a.id != b.id);
    }

    // Each row names the one Manga field to compare, and fields turns that field into text:
    // authors joined by a bar, numbers through QString::number, and the date as ISO 8601.
    void fields_data()
    {
        // One decoded field per row: the input object, the field's name and its expected text.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("author wins over authors")
            << QByteArray(R"({"author":"A","authors":["B","C"]})") << "authors" << "A";
        QTest::newRow("authors list") << QByteArray(R"({"authors":["B","C"]})") << "authors" << "B|C";
        // A null author counts as absent, so the authors list is used.
        QTest::newRow("null author falls to authors")
            << QByteArray(R"({"author":null,"authors":["B"]})") << "authors" << "B";
        // The singular key is read first. chaptersCount is only the fallback when chapterCount is
        // missing or null.
        QTest::newRow("chapterCount wins") << QByteArray(R"({"chapterCount":12,"chaptersCount":40})")
                                           << "chapterCount" << "12";
        QTest::newRow("chaptersCount alone") << QByteArray(R"({"chaptersCount":40})") << "chapterCount"
                                             << "40";
        QTest::newRow("null chapterCount falls back")
            << QByteArray(R"({"chapterCount":null,"chaptersCount":7})") << "chapterCount" << "7";
        // An integer rating is accepted for the real field, and QString::number prints 4.0 as "4".
        QTest::newRow("integer rating") << QByteArray(R"({"rating":4})") << "rating" << "4";
        // An empty cover counts as absent, so coverUrl is used instead; its leading slash is
        // dropped before kCover is put in front.
        QTest::newRow("cover path with slash") << QByteArray(R"({"cover":"","coverUrl":"/img/a.jpg"})")
                                               << "coverUrl" << kCover + "img/a.jpg";
        QTest::newRow("cover path without slash") << QByteArray(R"({"coverUrl":"img/a.jpg"})")
                                                  << "coverUrl" << kCover + "img/a.jpg";
        // Only one leading slash is removed, so "//img/a.jpg" becomes kCover + "/img/a.jpg" and is
        // not taken as a scheme-relative URL.
        QTest::newRow("cover two slashes lose one") << QByteArray(jq("{'coverUrl':'//img/a.jpg'}"))
                                                    << "coverUrl" << kCover + "/img/a.jpg";
        // A value that has a scheme is kept as given.
        QTest::newRow("cover absolute unchanged") << QByteArray(jq("{'coverUrl':'http://x.test/a.jpg'}"))
                                                  << "coverUrl" << "http://x.test/a.jpg";
        QTest::newRow("cover wins over coverUrl")
            << QByteArray(jq("{'cover':'https://a.test/1.jpg','coverUrl':'https://b.test/2.jpg'}"))
            << "coverUrl" << "https://a.test/1.jpg";
        // A numeric cover is turned into its text form and then treated as a relative path.
        QTest::newRow("cover number text form") << QByteArray(R"({"cover":12})") << "coverUrl"
                                                << kCover + "12";
        // With a description present, a numeric synopsis is kept as the text "12.0". The refused
        // row "synopsis fallback number" throws when the synopsis is the only source for the
        // description.
        QTest::newRow("synopsis text form") << QByteArray(R"({"description":"D","synopsis":12.0})") << "synopsis" << "12.0";
        QTest::newRow("description falls back to synopsis") << QByteArray(R"({"synopsis":"S"})")
                                                             << "description" << "S";
        // _id is read before id. When _id is a text, an id of another type is not looked at, as
        // the row below shows.
        QTest::newRow("_id wins over id") << QByteArray(R"({"_id":"a","id":"b"})") << "id" << "a";
        QTest::newRow("id when no _id") << QByteArray(R"({"id":"b"})") << "id" << "b";
        QTest::newRow("_id present, id of another type ignored")
            << QByteArray(R"({"_id":"a","id":5})") << "id" << "a";
        // An empty pattern counts as missing and is rebuilt from kPrimary and the slug.
        QTest::newRow("empty pattern uses slug")
            << QByteArray(R"({"slug":"one-piece","chapterUrlPattern":""})") << "chapterUrlPattern"
            << kPrimary + "/manga/one-piece/chapitre/{chapter}";
        QTest::newRow("pattern kept") << QByteArray(jq("{'chapterUrlPattern':'https://s.test/{chapter}'}"))
                                      << "chapterUrlPattern" << "https://s.test/{chapter}";
        QTest::newRow("source") << QByteArray(R"({"source":"cache"})") << "source" << "cache";
        // A date with an offset is converted to UTC, so 10:20:30 at +02:00 becomes 08:20:30Z,
        // printed with milliseconds.
        QTest::newRow("utc date") << QByteArray(R"({"updatedAt":"2024-03-05 10:20:30+02:00"})")
                                  << "updatedAt" << "2024-03-05T08:20:30.000Z";
        // A date with no zone stays local, so toIso8601String prints no Z. A bare day gives
        // midnight.
        QTest::newRow("local date") << QByteArray(R"({"updatedAt":"2024-03-05"})") << "updatedAt"
                                    << "2024-03-05T00:00:00.000";
    }
    void fields()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        const Manga m = Manga::fromJson(parseJson(json));
        QString actual;
        if (field == "authors")
            actual = m.authors.join('|');
        else if (field == "chapterCount")
            actual = QString::number(m.chapterCount);
        else if (field == "rating")
            actual = QString::number(m.rating);
        else if (field == "coverUrl")
            actual = m.coverUrl;
        else if (field == "synopsis")
            actual = m.synopsis;
        else if (field == "description")
            actual = m.description;
        else if (field == "id")
            actual = m.id;
        else if (field == "chapterUrlPattern")
            actual = m.chapterUrlPattern;
        else if (field == "source")
            actual = m.source;
        else if (field == "updatedAt")
            actual = m.updatedAt.toIso8601String();
        else
            QFAIL("unknown field");
        QCOMPARE(actual, expected);
    }

    // Each row holds one wrongly typed or unparseable value, and fromJson must throw Error instead
    // of falling back to a default, as it does for a missing or null key.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not an object") << QByteArray(R"([1,2])");
        QTest::newRow("author number") << QByteArray(R"({"author":3})");
        QTest::newRow("authors not a list") << QByteArray(R"({"authors":"A"})");
        QTest::newRow("authors with a number") << QByteArray(R"({"authors":["A",2]})");
        QTest::newRow("genres with null") << QByteArray(R"({"genres":["A",null]})");
        QTest::newRow("_id number") << QByteArray(R"({"_id":42})");
        QTest::newRow("id number") << QByteArray(R"({"id":42})");
        QTest::newRow("slug number") << QByteArray(R"({"slug":1})");
        QTest::newRow("title list") << QByteArray(R"({"title":["x"]})");
        QTest::newRow("description bool") << QByteArray(R"({"description":true})");
        // The description is missing, so this number would have to stand in for it, and that is
        // refused.
        QTest::newRow("synopsis fallback number") << QByteArray(R"({"synopsis":5})");
        QTest::newRow("pattern number") << QByteArray(R"({"chapterUrlPattern":5})");
        QTest::newRow("source number") << QByteArray(R"({"source":5})");
        QTest::newRow("type number") << QByteArray(R"({"type":1})");
        QTest::newRow("status bool") << QByteArray(R"({"status":false})");
        QTest::newRow("artist number") << QByteArray(R"({"artist":1})");
        QTest::newRow("rating text") << QByteArray(R"({"rating":"4.5"})");
        // Counters and the year must be integers in the JSON, so 12.0 is refused even though it is
        // whole.
        QTest::newRow("chapterCount real") << QByteArray(R"({"chapterCount":12.0})");
        QTest::newRow("chaptersCount text") << QByteArray(R"({"chaptersCount":"12"})");
        QTest::newRow("releaseYear real") << QByteArray(R"({"releaseYear":2018.0})");
        QTest::newRow("isNew text") << QByteArray(R"({"isNew":"true"})");
        QTest::newRow("updatedAt number") << QByteArray(R"({"updatedAt":1700000000})");
        // Text that does not parse as a date is refused rather than replaced by the decoding time.
        QTest::newRow("updatedAt invalid") << QByteArray(R"({"updatedAt":"hier"})");
    }
    void refused()
    {
        QFETCH(QByteArray, json);
        const Json j = parseJson(json);
        QVERIFY_THROWS_EXCEPTION(Error, Manga::fromJson(j));
    }

    // Matching ignores case, with full upper-casing of accented letters, so "terminé" and
    // "TERMINÉ" match. "termine" without the accent, unknown words and empty text all give
    // ongoing.
    void parseStatus_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status");
        QTest::newRow("Terminé") << "Terminé" << int(MangaStatus::completed);
        QTest::newRow("terminé (full upper-casing)") << "terminé" << int(MangaStatus::completed);
        QTest::newRow("TERMINÉ") << "TERMINÉ" << int(MangaStatus::completed);
        QTest::newRow("completed") << "completed" << int(MangaStatus::completed);
        QTest::newRow("CoMpLeTeD") << "CoMpLeTeD" << int(MangaStatus::completed);
        // Both "en pause" and "Hiatus" map to hiatus.
        QTest::newRow("en pause") << "en pause" << int(MangaStatus::hiatus);
        QTest::newRow("Hiatus") << "Hiatus" << int(MangaStatus::hiatus);
        QTest::newRow("ONGOING") << "ONGOING" << int(MangaStatus::ongoing);
        QTest::newRow("termine without accent") << "termine" << int(MangaStatus::ongoing);
        QTest::newRow("en cours") << "En cours" << int(MangaStatus::ongoing);
        QTest::newRow("empty") << "" << int(MangaStatus::ongoing);
    }
    void parseStatus()
    {
        QFETCH(QString, text);
        QFETCH(int, status);
        QCOMPARE(int(Manga::_parseStatus(text)), status);
    }

    // Matching ignores case, and an unknown word such as "novel" falls back to manga.
    void parseType_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::newRow("manhwa") << "manhwa" << int(MangaType::manhwa);
        QTest::newRow("Manhua") << "Manhua" << int(MangaType::manhua);
        QTest::newRow("WEBTOON") << "WEBTOON" << int(MangaType::webtoon);
        QTest::newRow("MANGA") << "MANGA" << int(MangaType::manga);
        QTest::newRow("novel") << "novel" << int(MangaType::manga);
    }
    void parseType()
    {
        QFETCH(QString, text);
        QFETCH(int, type);
        QCOMPARE(int(Manga::_parseType(text)), type);
    }

    void absentEnumerations()
    {
        // std::nullopt takes the same fallback as unknown text.
        QCOMPARE(int(Manga::_parseStatus(std::nullopt)), int(MangaStatus::ongoing));
        QCOMPARE(int(Manga::_parseType(std::nullopt)), int(MangaType::manga));
        // null counts as absent in the record too
        const Manga m = Manga::fromJson(obj(R"({"type":null,"status":null})"));
        QCOMPARE(int(m.type), int(MangaType::manga));
        QCOMPARE(int(m.status), int(MangaStatus::ongoing));
    }

    void diagnosticTextForms()
    {
        // toString gives an enum-qualified name, while the Json helpers give the upper-case forms
        // that toJson writes.
        QCOMPARE(toString(MangaType::manhwa), QStringLiteral("MangaType.manhwa"));
        QCOMPARE(toString(MangaStatus::hiatus), QStringLiteral("MangaStatus.hiatus"));
        QCOMPARE(mangaTypeJson(MangaType::webtoon), QStringLiteral("WEBTOON"));
        QCOMPARE(mangaStatusJson(MangaStatus::completed), QStringLiteral("COMPLETED"));
    }

    void encodingKeyOrderAndValues()
    {
        const Manga m = Manga::fromJson(fullJson());
        const Json j = m.toJson();
        QStringList keys;
        // The expected key list is not alphabetical, so the Json type must keep the order in which
        // toJson inserts keys for this comparison to pass.
        for (auto it = j.begin(); it != j.end(); ++it)
            keys << qs(it.key());
        QCOMPARE(keys, QStringList({"id", "slug", "title", "description", "synopsis", "authors", "genres",
                                    "coverUrl", "type", "status", "rating", "chaptersCount", "updatedAt",
                                    "isNew", "artist", "releaseYear", "chapterUrlPattern", "source"}));
        // dumpJson writes no spaces, and the date keeps its milliseconds and its Z.
        QCOMPARE(dumpJson(j),
                 QString::fromUtf8(jq(
                     "{'id':'m1','slug':'tower-of-god','title':'Tower of God','description':'Desc',"
                     "'synopsis':'Syn','authors':['SIU'],'genres':['Action','Fantasy'],"
                     "'coverUrl':'https://img.test/c.jpg','type':'WEBTOON','status':'HIATUS','rating':4.5,"
                     "'chaptersCount':600,'updatedAt':'2024-03-05T10:20:30.123Z','isNew':true,"
                     "'artist':'SIU','releaseYear':2010,'chapterUrlPattern':'https://src.test/tog/{chapter}',"
                     "'source':'cache'}")));
        // rating stays a real number even when whole
        Manga whole = m;
        whole.rating = 4.0;
        // is_number_float checks the stored kind, not the value, so 4.0 must be written as a real
        // and not narrowed to an integer.
        QVERIFY(whole.toJson()["rating"].is_number_float());
        // absent optional fields are written as null
        const Json minimal = Manga::fromJson(obj(R"({"id":"x"})")).toJson();
        // Absent optionals are written as explicit null keys, and the defaults round-trip row
        // shows fromJson reads them back as unset.
        QVERIFY(minimal["artist"].is_null());
        QVERIFY(minimal["releaseYear"].is_null());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The full record goes in through dump, so the round trip starts from the decoder's own
        // input form.
        QTest::newRow("full utc") << QByteArray(fullJson().dump().c_str());
        // A relative cover is expanded on the first decode and must stay unchanged on the second.
        // A local date with a six-digit fraction must compare equal after being written and read
        // again.
        QTest::newRow("relative cover, local micros")
            << QByteArray(R"({"id":"r","slug":"s","cover":"/c.png","updatedAt":"2023-01-02T03:04:05.006007"})");
        QTest::newRow("defaults") << QByteArray(R"({"id":"d"})");
    }
    void roundTrip()
    {
        QFETCH(QByteArray, json);
        const Manga a = Manga::fromJson(parseJson(json));
        // The second decode reads the first record's encoded text, so any field that toJson writes
        // in a form fromJson reads differently shows up as a mismatch.
        const Manga b = Manga::fromJson(parseJson(dumpJson(a.toJson())));
        // == and qHash ignore some fields, so those fields are compared one by one afterwards.
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        QCOMPARE(b.chapterUrlPattern, a.chapterUrlPattern);
        QCOMPARE(b.artist, a.artist);
        QCOMPARE(b.releaseYear, a.releaseYear);
    }

    void equality()
    {
        const Manga base = Manga::fromJson(fullJson());
        Manga other = base;
        other.chapterUrlPattern = "https://elsewhere.test/{chapter}";
        other.artist.reset();
        other.releaseYear = 1999;
        // chapterUrlPattern, artist and releaseYear are left out of == and qHash, so changing all
        // three still leaves a single entry in the QSet.
        QVERIFY(base == other);
        QCOMPARE(qHash(base), qHash(other));
        QSet<Manga> set{base, other};
        QCOMPARE(set.size(), 1);

        // Each lambda changes one field of a copy. The copy must then compare unequal, which shows
        // that field takes part in equality.
        auto differs = [&](auto change) {
            Manga m = base;
            change(m);
            return m != base;
        };
        QVERIFY(differs([](Manga& m) { m.id = "other"; }));
        QVERIFY(differs([](Manga& m) { m.authors.append("X"); }));
        // The same genres in another order count as different, so the list is compared in order.
        QVERIFY(differs([](Manga& m) { m.genres = {"Fantasy", "Action"}; }));
        QVERIFY(differs([](Manga& m) { m.status = MangaStatus::ongoing; }));
        QVERIFY(differs([](Manga& m) { m.rating = 4.6; }));
        QVERIFY(differs([](Manga& m) { m.isNew = false; }));
        QVERIFY(differs([](Manga& m) { m.source = "api"; }));
        // same instant, other zone flag
        QVERIFY(differs([](Manga& m) { m.updatedAt = m.updatedAt.toLocal(); }));
    }

    void dummyData()
    {
        // getDummyData builds three sample records. Their dates are offsets from the current time,
        // and their covers are built on the placeholderImageBase from initTestCase.
        const qint64 now = Clock::now().millisecondsSinceEpoch();
        const QList<Manga> d = Manga::getDummyData();
        QCOMPARE(d.size(), 3);
        QCOMPARE(d[0].slug, QStringLiteral("solo-leveling"));
        QCOMPARE(d[1].slug, QStringLiteral("omniscient-readers-viewpoint"));
        QCOMPARE(d[2].slug, QStringLiteral("one-piece"));
        QCOMPARE(d[0].chapterCount, 179);
        QCOMPARE(d[1].chapterCount, 150);
        QCOMPARE(d[2].chapterCount, 1053);
        QCOMPARE(int(d[0].status), int(MangaStatus::completed));
        QCOMPARE(int(d[1].type), int(MangaType::manhwa));
        QCOMPARE(int(d[2].type), int(MangaType::manga));
        QCOMPARE(d[0].genres, QStringList({"Action", "Aventure", "Fantasy", "Supernatural"}));
        QCOMPARE(d[1].genres, QStringList({"Action", "Adventure", "Fantasy", "Apocalyptic"}));
        QCOMPARE(d[0].coverUrl, QStringLiteral("https://ph.test/500x700?text=Solo+Leveling"));
        QCOMPARE(d[1].coverUrl, QStringLiteral("https://ph.test/500x700?text=Omniscient+Reader"));
        QCOMPARE(d[2].chapterUrlPattern, kPrimary + "/manga/one-piece/chapitre/{chapter}");
        QCOMPARE(d[0].releaseYear, std::optional<qint64>(2018));
        QVERIFY(!d[1].artist && !d[1].releaseYear);
        QCOMPARE(d[2].releaseYear, std::optional<qint64>(1997));
        QVERIFY(d[1].isNew && !d[0].isNew && !d[2].isNew);
        for (const Manga& m : d) {
            QCOMPARE(m.synopsis, m.description);
            QCOMPARE(m.authors.size(), 1);
            QCOMPARE(m.source, QStringLiteral("api"));
        }
        QVERIFY(d[0].description.endsWith("...") && d[1].description.endsWith("..."));
        // Milliseconds per day. Each date must lie within five seconds of now minus its offset of
        // 30, 2 and 5 days.
        const qint64 day = 86400000;
        QVERIFY(qAbs(now - 30 * day - d[0].updatedAt.millisecondsSinceEpoch()) < 5000);
        QVERIFY(qAbs(now - 2 * day - d[1].updatedAt.millisecondsSinceEpoch()) < 5000);
        QVERIFY(qAbs(now - 5 * day - d[2].updatedAt.millisecondsSinceEpoch()) < 5000);
        // Fresh records every call, and they survive their own JSON form.
        for (const Manga& m : d)
            QVERIFY(Manga::fromJson(m.toJson()) == m);
    }
};

// Runs the slots with a non-GUI application object.
QTEST_GUILESS_MAIN(TstManga)
#include "tst_manga.moc"
