/*
 * Checks how ReadingProgress and User records are decoded and encoded. ReadingProgress counters
 * are read leniently, so anything but a plain integer or integer text becomes 0. Wrongly typed
 * text fields and dates make fromJson throw Error. The User tests cover the exact encoded text and
 * show that == and qHash take every field into account, with an empty uniqueId kept distinct from
 * an absent one.
 */
#include "async_test.h"
#include "models/reading_progress.h"
#include "models/user.h"

#include <QSet>
#include <QtTest>

using namespace kestrova;

class TstRecords : public QObject {
    Q_OBJECT
private slots:
    // Each row is spliced into an object as the value of chapter. Only a JSON integer, or text
    // holding a decimal integer that may be signed and padded with spaces, gives its own value.
    void lenientCounters_data()
    {
        QTest::addColumn<QByteArray>("value"); // JSON text of the "chapter" value
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << QByteArray("7") << qint64(7);
        QTest::newRow("negative integer") << QByteArray("-3") << qint64(-3);
        QTest::newRow("text integer") << QByteArray(R"("7")") << qint64(7);
        QTest::newRow("text with spaces and sign") << QByteArray(R"("  +12 ")") << qint64(12);
        QTest::newRow("text negative") << QByteArray(R"("-4")") << qint64(-4);
        // Reals are not truncated, so 45.5 and even 12.0 give 0.
        QTest::newRow("real 45.5") << QByteArray("45.5") << qint64(0);
        QTest::newRow("real 12.0") << QByteArray("12.0") << qint64(0);
        QTest::newRow("text real") << QByteArray(R"("12.0")") << qint64(0);
        QTest::newRow("text words") << QByteArray(R"("douze")") << qint64(0);
        QTest::newRow("text hex") << QByteArray(R"("0x1F")") << qint64(0);
        QTest::newRow("empty text") << QByteArray(R"("")") << qint64(0);
        // Text past the qint64 range gives 0.
        QTest::newRow("overflowing text") << QByteArray(R"("99999999999999999999")") << qint64(0);
        QTest::newRow("boolean") << QByteArray("true") << qint64(0);
        QTest::newRow("null") << QByteArray("null") << qint64(0);
        QTest::newRow("list") << QByteArray("[1]") << qint64(0);
    }
    void lenientCounters()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expected);
        const Json j = parseJson(QByteArray(R"({"mangaSlug":"s","chapter":)") + value + "}");
        QCOMPARE(ReadingProgress::fromJson(j).chapter, expected);
    }

    // The text chapter "7" reads as 7, while the real progress 45.5 reads as 0 under the same
    // counter rule.
    void progressMixedItem()
    {
        const Json j = parseJson(std::string_view(
            R"({"mangaSlug":"one-piece","chapter":"7","currentPage":3,"progress":45.5,"updatedAt":"2024-05-01T12:00:00Z"})"));
        const ReadingProgress p = ReadingProgress::fromJson(j);
        QCOMPARE(p.mangaSlug, QStringLiteral("one-piece"));
        QCOMPARE(p.chapter, 7);
        QCOMPARE(p.currentPage, 3);
        QCOMPARE(p.progress, 0);
        // Missing counters are 0, and missing optional texts stay unset.
        QCOMPARE(p.totalPages, 0);
        QVERIFY(!p.mangaTitle && !p.coverUrl);
        QVERIFY(p.updatedAt.isUtc());
        QCOMPARE(p.updatedAt.toIso8601String(), QStringLiteral("2024-05-01T12:00:00.000Z"));
    }

    // lastReadAt, currentChapter and the nested manga object are not read. The slug stays empty,
    // chapter is 0, and updatedAt is the local decoding time.
    void progressHistoryEntryWithoutUpdatedAt()
    {
        // The reader's own cache entries carry "lastReadAt" only: decoding time is used.
        const qint64 before = Clock::now().millisecondsSinceEpoch();
        const ReadingProgress p = ReadingProgress::fromJson(parseJson(std::string_view(
            R"({"manga":{"slug":"x"},"currentChapter":2,"lastReadAt":"2020-01-01T00:00:00.000"})")));
        QVERIFY(p.updatedAt.millisecondsSinceEpoch() >= before);
        QVERIFY(!p.updatedAt.isUtc());
        QCOMPARE(p.mangaSlug, QString()); // absent slug is empty, not an error
        QCOMPARE(p.chapter, 0);
    }

    void progressLocalDate()
    {
        // A date with no zone stays local and keeps its milliseconds.
        const ReadingProgress p =
            ReadingProgress::fromJson(parseJson(std::string_view(R"({"updatedAt":"2024-05-01T12:00:00.250"})")));
        QVERIFY(!p.updatedAt.isUtc());
        QCOMPARE(p.updatedAt.toIso8601String(), QStringLiteral("2024-05-01T12:00:00.250"));
    }

    // Wrongly typed text fields, dates that are words or numbers, and a non-object input are
    // refused, unlike the lenient counters.
    void progressRefused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("slug number") << QByteArray(R"({"mangaSlug":3})");
        QTest::newRow("title number") << QByteArray(R"({"mangaTitle":3})");
        QTest::newRow("cover list") << QByteArray(R"({"coverUrl":[]})");
        QTest::newRow("date words") << QByteArray(R"({"updatedAt":"hier"})");
        QTest::newRow("date number") << QByteArray(R"({"updatedAt":1700000000000})");
        QTest::newRow("not an object") << QByteArray(R"("x")");
    }
    void progressRefused()
    {
        QFETCH(QByteArray, json);
        const Json j = parseJson(json);
        QVERIFY_THROWS_EXCEPTION(Error, ReadingProgress::fromJson(j));
    }

    void progressEncoding()
    {
        ReadingProgress p;
        p.mangaSlug = "solo-leveling";
        p.coverUrl = "https://c.test/a.jpg";
        p.chapter = 12;
        p.currentPage = 4;
        p.totalPages = 20;
        p.progress = 25;
        p.updatedAt = DateTime::parse(u"2024-01-02T03:04:05.678Z");
        // An unset mangaTitle is written as null, and the keys come out in the order shown.
        QCOMPARE(dumpJson(p.toJson()),
                 QStringLiteral(R"({"mangaSlug":"solo-leveling","mangaTitle":null,"coverUrl":"https://c.test/a.jpg",)"
                                R"("chapter":12,"currentPage":4,"totalPages":20,"progress":25,)"
                                R"("updatedAt":"2024-01-02T03:04:05.678Z"})"));
        const ReadingProgress back = ReadingProgress::fromJson(p.toJson());
        QCOMPARE(back.mangaSlug, p.mangaSlug);
        QVERIFY(!back.mangaTitle);
        QCOMPARE(back.coverUrl, p.coverUrl);
        QCOMPARE(back.chapter, 12);
        QCOMPARE(back.totalPages, 20);
        // The UTC date survives because it is parsed back from its Z form.
        QVERIFY(back.updatedAt == p.updatedAt);
    }

    void userEncoding()
    {
        // Fields follow aggregate order: id, username, email, avatarUrl, uniqueId. An empty
        // avatarUrl is written as empty text, while an unset uniqueId is written as null.
        User u{"u1", "kim", "kim@example.test", "", std::nullopt};
        QCOMPARE(dumpJson(u.toJson()),
                 QStringLiteral(R"({"id":"u1","username":"kim","email":"kim@example.test","avatarUrl":"","uniqueId":null})"));
        u.uniqueId = "R-123";
        QCOMPARE(qs(u.toJson()["uniqueId"].get<std::string>()), QStringLiteral("R-123"));
    }

    void userEquality()
    {
        const User a{"u1", "kim", "kim@example.test", "https://a.test/1.png", QStringLiteral("R-1")};
        const User b{"u1", "kim", "kim@example.test", "https://a.test/1.png", QStringLiteral("R-1")};
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        User c = b;
        c.avatarUrl = "https://a.test/2.png";
        QVERIFY(a != c);
        User d = b;
        d.uniqueId.reset();
        QVERIFY(a != d);
        User e = d;
        e.uniqueId = QString(); // an empty identifier is not an absent one
        QVERIFY(d != e);
        // c differs only by avatarUrl and b equals a, so the set holds two entries.
        QSet<User> set{a, b, c};
        QCOMPARE(set.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TstRecords)
#include "tst_records.moc"
