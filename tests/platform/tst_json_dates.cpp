/*
 * Checks how DateTime::tryParse and DateTime::parse read ISO 8601 text and how toIso8601String
 * prints it back. It also checks how the JSON helpers read typed fields and print text forms. Each
 * *_data slot fills a table of rows, and its partner slot runs once per row, pulling the columns
 * with QFETCH. UTC results are compared through their printed form, which ends in Z, while local
 * results print with no suffix. Text that is refused must give an empty optional from tryParse and
 * make parse throw FormatError.
 */
#include "async_test.h"
#include "platform/datetime.h"
#include "platform/json.h"

#include <QtTest>
#include <limits>

using namespace kestrova;

class TstJsonDates : public QObject {
    Q_OBJECT
private slots:
    void parseUtc_data()
    {
        QTest::addColumn<QString>("text");
        // The UTC print shows milliseconds, and six fraction digits only when the microseconds are
        // not a whole millisecond, as the "zero micros dropped" row shows.
        QTest::addColumn<QString>("iso"); // expected toIso8601String of the UTC value
        QTest::newRow("Z, millis") << "2024-03-05T10:20:30.123Z" << "2024-03-05T10:20:30.123Z";
        QTest::newRow("micros kept") << "2024-03-05T10:20:30.123456Z" << "2024-03-05T10:20:30.123456Z";
        QTest::newRow("digits past micros ignored") << "2024-03-05T10:20:30.1234569Z"
                                                    << "2024-03-05T10:20:30.123456Z";
        QTest::newRow("zero micros dropped") << "2024-03-05T10:20:30.123000Z" << "2024-03-05T10:20:30.123Z";
        // A comma is accepted as the fraction mark and a lowercase z as UTC; ",5" is half a
        // second, so it prints as .500.
        QTest::newRow("comma fraction") << "2024-03-05 10:20:30,5z" << "2024-03-05T10:20:30.500Z";
        QTest::newRow("offset") << "2024-03-05T10:20:30+02:00" << "2024-03-05T08:20:30.000Z";
        // At -01:30, 23:30 local is 23:30 + 1:30 = 25:00 UTC, which rolls to 01:00 on the next
        // day.
        QTest::newRow("negative offset compact") << "2024-03-05T23:30:00-0130" << "2024-03-06T01:00:00.000Z";
        QTest::newRow("hour only with Z") << "2012-02-27T14Z" << "2012-02-27T14:00:00.000Z";
        QTest::newRow("compact") << "20120227T132700Z" << "2012-02-27T13:27:00.000Z";
        // 2023 is not a leap year, so February has 28 days; day 30 is two days past, which gives
        // March 2. Month 13 rolls the same way into January of the next year.
        QTest::newRow("day overflow") << "2023-02-30T00:00:00Z" << "2023-03-02T00:00:00.000Z";
        QTest::newRow("month overflow") << "2023-13-01T00:00:00Z" << "2024-01-01T00:00:00.000Z";
        QTest::newRow("space before Z") << "2024-01-01T00:00:00 Z" << "2024-01-01T00:00:00.000Z";
    }
    void parseUtc()
    {
        QFETCH(QString, text);
        QFETCH(QString, iso);
        const auto d = DateTime::tryParse(text);
        QVERIFY2(d.has_value(), qPrintable(text));
        QVERIFY(d->isUtc());
        QCOMPARE(d->toIso8601String(), iso);
    }

    void parseLocal()
    {
        // Text with no Z or offset gives a local value, and the ".5" fraction prints as .500.
        const auto d = DateTime::tryParse(u"2024-06-01T08:09:10.5");
        QVERIFY(d.has_value());
        QVERIFY(!d->isUtc());
        QCOMPARE(d->toIso8601String(), QStringLiteral("2024-06-01T08:09:10.500"));
        // A date with no time means midnight local time.
        const auto dateOnly = DateTime::tryParse(u"2024-06-01");
        QVERIFY(dateOnly && !dateOnly->isUtc());
        QCOMPARE(dateOnly->toIso8601String(), QStringLiteral("2024-06-01T00:00:00.000"));
    }

    // Local values print the year the text gave, around and before year 0 too: the text
    // reads back as the same value (years before 1 were printed one too low).
    void localExtendedYearsReadBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("year");
        QTest::newRow("year 1") << "0001-01-01T00:00:00.000" << 1;
        QTest::newRow("year 0") << "0000-06-15T12:00:00.000" << 0;
        QTest::newRow("year -1") << "-000001-12-31T23:59:59.000" << -1;
        QTest::newRow("year -5002") << "-005002-08-02T10:00:00.000" << -5002;
        QTest::newRow("year 12345") << "+012345-03-04T05:06:07.000" << 12345;
    }
    void localExtendedYearsReadBack()
    {
        QFETCH(QString, text);
        QFETCH(int, year);
        const auto local = DateTime::tryParse(text);
        QVERIFY2(local && !local->isUtc(), qPrintable(text));
        QCOMPARE(local->year(), year);
        QCOMPARE(local->toIso8601String(), text);
        // The optionals compare equal only if the reparsed value matches in both instant and UTC
        // flag.
        QCOMPARE(DateTime::tryParse(local->toIso8601String()), local);
        const auto utc = DateTime::tryParse(text + QLatin1Char('Z'));
        QVERIFY(utc);
        QCOMPARE(utc->year(), year);
        QCOMPARE(utc->toIso8601String(), text + QLatin1Char('Z'));
    }

    void parseInvalid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("words") << "hier";
        // A space is allowed before Z (see the UTC rows), but nothing may follow the end of the
        // value, not even a newline; each row below must be refused.
        QTest::newRow("T without time") << "2024-01-01T";
        QTest::newRow("trailing junk") << "2024-01-01T10:00:00Zx";
        QTest::newRow("trailing newline after Z") << "2024-01-01T10:00:00Z\n";
        QTest::newRow("trailing newline after a date") << "2024-06-01\n";
        QTest::newRow("trailing newline after an offset") << "2024-01-01T10:00:00+02:00\n";
        QTest::newRow("short year") << "24-01-01";
        // "+2" is refused because the offset has only one digit and no minutes.
        QTest::newRow("bad offset") << "2024-01-01T10:00+2";
    }
    void parseInvalid()
    {
        QFETCH(QString, text);
        QVERIFY(!DateTime::tryParse(text).has_value());
        QVERIFY_THROWS_EXCEPTION(FormatError, DateTime::parse(text));
    }

    void equalityUsesUtcFlag()
    {
        const auto utc = DateTime::parse(u"2024-01-01T00:00:00Z");
        // Equality checks the UTC flag as well as the instant, so rebuilding from the same
        // microseconds with the flag set to true matches.
        QCOMPARE(utc, DateTime::fromMicrosecondsSinceEpoch(utc.microsecondsSinceEpoch(), true));
        QVERIFY(!(utc == utc.toLocal()));
        // isAtSameMomentAs compares only the instant, so it holds where == fails.
        QVERIFY(utc.isAtSameMomentAs(utc.toLocal()));
        // A round trip through the text keeps the value.
        const auto local = DateTime::parse(u"2024-01-01T12:34:56.789012");
        QCOMPARE(DateTime::parse(local.toIso8601String()), local);
    }

    void typedReads()
    {
        const Json j = parseJson(QStringLiteral(
            R"({"s":"x","i":12,"r":12.0,"b":true,"n":null,"l":["a","b"],"mixed":["a",1]})"));
        QCOMPARE(*optString(j, "s"), QStringLiteral("x"));
        QCOMPARE(*optInt(j, "i"), 12);
        // optInt refuses a JSON real even when its value is whole, while optNumber accepts an
        // integer.
        QVERIFY_THROWS_EXCEPTION(TypeError, optInt(j, "r")); // 12.0 is not an integer
        QCOMPARE(*optNumber(j, "i"), 12.0);
        QCOMPARE(*optBool(j, "b"), true);
        // A null field and an absent field both read as an empty optional; only a present value of
        // another type throws.
        QVERIFY(!optString(j, "n").has_value());
        QVERIFY(!optString(j, "missing").has_value());
        QVERIFY_THROWS_EXCEPTION(TypeError, optString(j, "i"));
        QCOMPARE(*optStringList(j, "l"), QStringList({"a", "b"}));
        QVERIFY_THROWS_EXCEPTION(TypeError, optStringList(j, "mixed"));
        QVERIFY_THROWS_EXCEPTION(FormatError, parseJson(QStringLiteral("{oops")));
    }

    void textForms()
    {
        const Json j = parseJson(QStringLiteral(R"({"a":[1,2.0,"x",null,true],"o":{"k":1.5}})"));
        // textForm prints strings without quotes and object keys bare, and keeps 2.0 as a real.
        QCOMPARE(textForm(j["a"]), QStringLiteral("[1, 2.0, x, null, true]"));
        QCOMPARE(textForm(j["o"]), QStringLiteral("{k: 1.5}"));
        // Integers and reals keep their kind through a dump/parse round trip.
        QCOMPARE(dumpJson(parseJson(QStringLiteral(R"({"i":16,"r":16.0})"))),
                 QStringLiteral(R"({"i":16,"r":16.0})"));
    }

    // Integers past the 64-bit range are numbers, not ints: refused, never wrapped.
    void optIntRange_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("value");
        // 9223372036854775807 is 2^63 - 1, the largest qint64; 2^63 (the next row) is already out
        // of range.
        QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
        QTest::newRow("one past the largest") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("largest unsigned") << "18446744073709551615" << false << qint64(0);
        QTest::newRow("past every integer type") << "18446744073709551616" << false << qint64(0);
    }
    void optIntRange()
    {
        QFETCH(QString, json);
        QFETCH(bool, accepted);
        QFETCH(qint64, value);
        // Each row's number text is wrapped as {"n": <text>} so optInt can read it under key "n".
        const Json j = parseJson(QStringLiteral("{\"n\": ") + json + QLatin1Char('}'));
        if (accepted) {
            QCOMPARE(optInt(j, "n"), std::optional<qint64>(value));
            return;
        }
        try {
            const auto n = optInt(j, "n");
            // Reached only if optInt returned instead of throwing; the failure message shows the
            // value it produced.
            QFAIL(qPrintable(QStringLiteral("accepted as ") + QString::number(n.value_or(0))));
        } catch (const TypeError& e) {
            // The TypeError message must name the expected type "int?".
            QVERIFY2(e.toString().contains(QStringLiteral("int?")), qPrintable(e.toString()));
        }
    }
};

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstJsonDates)
#include "tst_json_dates.moc"
