// The history card's progress rule (bar, label, icon, colour family in both shades), its
// title, cover and date.
#include "library/history_manga_card.h"

#include <QtTest>
#include <ctime>

using namespace kestrova;

namespace {
// Sets the process's time zone for its lifetime, and puts the previous one back (or none)
// when it goes, however the scope is left.
class ZoneGuard {
public:
    // qgetenv returns an empty value both for an unset and for an empty TZ, so the separate flag
    // is what lets the destructor choose between restoring and unsetting.
    explicit ZoneGuard(const char* zone) : m_old(qgetenv("TZ")), m_hadOld(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // tzset makes the C library reread TZ, so local-time conversions use the new zone at once.
        tzset();
    }
    ~ZoneGuard()
    {
        if (m_hadOld)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        // Rereading after the restore keeps later tests from running in this case's zone.
        tzset();
    }
    // Copying is forbidden so that the previous zone is restored by one object only.
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    QByteArray m_old;
    bool m_hadOld;
};

ReadingProgress progressAt(qint64 chapter, qint64 percent = 0)
{
    ReadingProgress p;
    p.mangaSlug = QStringLiteral("solo-leveling");
    p.chapter = chapter;
    p.progress = percent;
    return p;
}

// A negative count stands for "no catalogue record" and gives nullopt, matching the -1 in the data
// column.
std::optional<Manga> recordWith(qint64 chapterCount)
{
    if (chapterCount < 0)
        return std::nullopt;
    Manga m;
    m.slug = QStringLiteral("solo-leveling");
    m.title = QStringLiteral("Solo Leveling");
    m.chapterCount = chapterCount;
    return m;
}
} // namespace

class TstHistoryCard : public QObject {
    Q_OBJECT
private slots:
    void progressRule_data();
    void progressRule();
    void titleAndCoverFallbacks();
    void dateIsFormattedAsStored_data();
    void dateIsFormattedAsStored();
};

// The bar is chapter over catalogue count, capped at 1. The percentage label is that ratio rounded
// half up. With no record, or a record of 0 chapters, the stored percentage decides instead.
void TstHistoryCard::progressRule_data()
{
    QTest::addColumn<qint64>("chapter");
    QTest::addColumn<qint64>("catalogueCount"); // -1: the catalogue has no record
    QTest::addColumn<qint64>("percent");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("bar");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("shade700");
    QTest::addColumn<QString>("shade900");

    QTest::newRow("30 of 40: light blue") << qint64(30) << qint64(40) << qint64(0) << "75% (30/40)" << 0.75
                                          << "play_circle_filled" << "#0288d1" << "#01579b";
    // 9 / 40 = 0.225. The label rounds 22.5 up to 23, while the bar keeps the unrounded 0.225.
    QTest::newRow("9 of 40: indigo, 22.5 rounds to 23") << qint64(9) << qint64(40) << qint64(0) << "23% (9/40)"
                                                        << 0.225 << "play_circle_filled" << "#303f9f" << "#1a237e";
    // 10 / 40 is exactly 0.25 and already falls in the blue family, not the indigo of 9 / 40.
    QTest::newRow("10 of 40: blue at a quarter") << qint64(10) << qint64(40) << qint64(0) << "25% (10/40)" << 0.25
                                                 << "play_circle_filled" << "#1976d2" << "#0d47a1";
    QTest::newRow("3 of 8: half rounds up") << qint64(3) << qint64(8) << qint64(0) << "38% (3/8)" << 0.375
                                            << "play_circle_filled" << "#1976d2" << "#0d47a1";
    // With a record that has chapters, reaching the count means complete; the stored 12 % is
    // ignored.
    QTest::newRow("40 of 40: complete") << qint64(40) << qint64(40) << qint64(12) << "Complété (40/40)" << 1.0
                                        << "check_circle" << "#388e3c" << "#1b5e20";
    // 45 / 40 would exceed the bar, so it is capped at 1.0, while the label keeps the raw 45/40.
    QTest::newRow("45 of 40: complete, full bar") << qint64(45) << qint64(40) << qint64(0) << "Complété (45/40)"
                                                  << 1.0 << "check_circle" << "#388e3c" << "#1b5e20";
    QTest::newRow("no record, 100 %: finished") << qint64(3) << qint64(-1) << qint64(100) << "Terminé" << 1.0
                                                << "check_circle" << "#388e3c" << "#1b5e20";
    QTest::newRow("no record, 37 %") << qint64(3) << qint64(-1) << qint64(37) << "37%" << 0.37
                                     << "play_circle_filled" << "#1976d2" << "#0d47a1";
    // A record without chapters counts as no record: the chapter's percentage decides.
    QTest::newRow("record of 0 chapters, 100 %") << qint64(5) << qint64(0) << qint64(100) << "Terminé" << 1.0
                                                 << "check_circle" << "#388e3c" << "#1b5e20";
    QTest::newRow("record of 0 chapters, 0 %") << qint64(5) << qint64(0) << qint64(0) << "0%" << 0.0
                                               << "play_circle_filled" << "#1976d2" << "#0d47a1";
}

// Checks that the static helpers and describe() agree for each case. Colours are compared by their
// #rrggbb name, once in the 700 shade and once in the 900 shade.
void TstHistoryCard::progressRule()
{
    QFETCH(qint64, chapter);
    QFETCH(qint64, catalogueCount);
    QFETCH(qint64, percent);
    QFETCH(QString, label);
    QFETCH(double, bar);
    QFETCH(QString, icon);
    QFETCH(QString, shade700);
    QFETCH(QString, shade900);

    const ReadingProgress p = progressAt(chapter, percent);
    const std::optional<Manga> m = recordWith(catalogueCount);
    QCOMPARE(HistoryMangaCard::_getProgressText(p, m), label);
    QCOMPARE(HistoryMangaCard::_calculateChapterProgressColor(p, m, false).name(), shade700);
    QCOMPARE(HistoryMangaCard::_calculateChapterProgressColor(p, m, true).name(), shade900);

    const QVariantMap card = HistoryMangaCard::describe(p, m);
    // Values such as 0.225 and 0.375 are compared with a tolerance rather than exactly.
    QVERIFY(qAbs(card.value("barValue").toDouble() - bar) < 1e-9);
    QCOMPARE(card.value("icon").toString(), icon);
    QCOMPARE(card.value("progressText").toString(), label);
    QCOMPARE(card.value("colour").value<QColor>().name(), shade700);
    QCOMPARE(card.value("darkColour").value<QColor>().name(), shade900);
    // The chapter label comes from the entry alone, with or without a record.
    QCOMPARE(card.value("chapterLabel").toString(), QStringLiteral("CH. ") + QString::number(chapter));
}

// The title is taken from the catalogue record, then from the entry's own title, then "Manga
// inconnu". The cover follows the same order, but is empty when neither source has one.
void TstHistoryCard::titleAndCoverFallbacks()
{
    ReadingProgress p = progressAt(2);
    QCOMPARE(HistoryMangaCard::title(p, std::nullopt), QString("Manga inconnu"));
    QCOMPARE(HistoryMangaCard::coverUrl(p, std::nullopt), QString());

    p.mangaTitle = QStringLiteral("Titre de l'entrée");
    p.coverUrl = QStringLiteral("https://img.test/entry.jpg");
    QCOMPARE(HistoryMangaCard::title(p, std::nullopt), QString("Titre de l'entrée"));
    QCOMPARE(HistoryMangaCard::coverUrl(p, std::nullopt), QString("https://img.test/entry.jpg"));

    // The catalogue record wins, even with an empty cover.
    std::optional<Manga> m = recordWith(10);
    QCOMPARE(HistoryMangaCard::title(p, m), QString("Solo Leveling"));
    // The record's empty cover is still preferred over the entry's URL.
    QCOMPARE(HistoryMangaCard::coverUrl(p, m), QString());
}

void TstHistoryCard::dateIsFormattedAsStored_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("UTC, morning") << "2025-03-05T10:00:00Z" << "05 Mar 2025";
    // Late in the UTC evening: local time east of UTC would already be the next day.
    QTest::newRow("UTC, late evening") << "2025-12-31T23:30:00.000Z" << "31 Dec 2025";
    // 01:00 at +02:00 is 23:00 UTC on 30 June, so the UTC day is the one shown.
    QTest::newRow("offset makes it UTC") << "2025-07-01T01:00:00+02:00" << "30 Jun 2025";
    // Without an offset the value is taken as local time and shown as written.
    QTest::newRow("local time") << "2024-02-29T00:15:00" << "29 Feb 2024";
}

void TstHistoryCard::dateIsFormattedAsStored()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    // Run the case in a zone far from UTC so that a conversion would show.
    // The guard puts the zone back when the case ends, a failed comparison included.
    const ZoneGuard zone("Pacific/Kiritimati"); // UTC+14
    // At UTC+14, "23:30Z on 31 December" would be the next afternoon locally. Any conversion to
    // local time would therefore change the day and fail the comparison.
    QCOMPARE(HistoryMangaCard::formatDate(DateTime::parse(stored)), shown);
}

QTEST_GUILESS_MAIN(TstHistoryCard)
#include "tst_history_card.moc"
