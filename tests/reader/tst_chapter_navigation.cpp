// Which moves the reader allows and what they lead to: chapter moves and their guards,
// the chapter field, page moves at the ends of a chapter, the texts of refusals and
// end-of-chapter dialogs, and the input rules (keys, swipes, clicks, wheel).
#include "reader/chapter_navigation.h"
#include "reader/reader_input.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::reader;

namespace {

// The host every ChapterFacts carries as its preloadHost. record() builds its pattern from this
// same string when preloadSite is true, so only those records point at the preload host; the
// others point at "scan.test".
const QString kPreloadHost = QStringLiteral("127.0.0.2:8443");

// Builds a Manga with a fixed slug and title, the given chapter count and a chapter URL pattern
// with a "{chapter}" placeholder. It returns an optional so that rows can pass std::nullopt
// instead, for "no record".
std::optional<Manga> record(qint64 chapters, bool preloadSite = false)
{
    Manga m;
    m.slug = QStringLiteral("petit-dragon");
    m.title = QStringLiteral("Le Petit Dragon");
    m.chapterCount = chapters;
    m.chapterUrlPattern = (preloadSite ? QStringLiteral("https://") + kPreloadHost : QStringLiteral("https://scan.test"))
                          + QStringLiteral("/manga/petit-dragon/chapitre/{chapter}");
    return m;
}

// hasNext defaults to true, so only the row where the load found no next chapter has to pass
// false. Rows that need isLoading or isChangingChapter set these flags on the returned copy.
ChapterFacts facts(int chapter, std::optional<Manga> manga, bool hasNext = true)
{
    ChapterFacts f;
    f.currentChapter = chapter;
    f.manga = std::move(manga);
    f.hasNextChapter = hasNext;
    f.preloadHost = kPreloadHost;
    return f;
}

} // namespace

// These declarations let the types serve as QTest::addColumn columns and QFETCH targets in the
// data-driven slots below.
Q_DECLARE_METATYPE(ChapterFacts)
Q_DECLARE_METATYPE(NextChapterStep)
Q_DECLARE_METATYPE(PreviousChapterStep)
Q_DECLARE_METATYPE(GoToChapterStep)
Q_DECLARE_METATYPE(ReaderAction)
Q_DECLARE_METATYPE(PageTurn)

class TstChapterNavigation : public QObject {
    Q_OBJECT

private slots:
    // There is one row for each outcome of decideNextChapter: two busy states, a known count that
    // is reached, a load that found nothing, an unknown count or record, and a record on the
    // preload host.
    void nextChapter_data()
    {
        QTest::addColumn<ChapterFacts>("f");
        QTest::addColumn<NextChapterStep>("step");
        QTest::addColumn<QString>("detail"); // the probe address or the log line

        ChapterFacts loading = facts(3, record(12));
        loading.isLoading = true;
        ChapterFacts changing = facts(3, record(12));
        changing.isChangingChapter = true;
        QTest::newRow("while loading") << loading << NextChapterStep::Ignore << "";
        QTest::newRow("while changing chapter") << changing << NextChapterStep::Ignore << "";
        // This is chapter 12 of a 12-chapter record. The next chapter, 13, lies past chapterCount,
        // so the step is BeyondCount and the log line names both 13 and 12.
        QTest::newRow("12 of 12: refused without a request")
            << facts(12, record(12)) << NextChapterStep::BeyondCount
            << "❌ Tentative de navigation vers le chapitre 13 mais le manga n'a que 12 chapitres";
        // Chapter 5 of 12 is within the count, yet because hasNextChapter is false the step is
        // NoNextChapter rather than a request.
        QTest::newRow("no next chapter found by the load") << facts(5, record(12), false)
                                                           << NextChapterStep::NoNextChapter << "";
        // A count of 0 does not refuse anything. Chapter 40 goes to the service, just as it does
        // when there is no record at all.
        QTest::newRow("count 0: the service decides") << facts(40, record(0)) << NextChapterStep::AskService << "";
        QTest::newRow("no record: the service decides") << facts(4, std::nullopt) << NextChapterStep::AskService
                                                        << "";
        // On the preload host the decision is a probe of chapter current+1. The pattern's
        // {chapter} becomes 8 when the current chapter is 7.
        QTest::newRow("preload site: HEAD probe") << facts(7, record(23, true)) << NextChapterStep::ProbeSourceSite
                                                  << "https://" + kPreloadHost + "/manga/petit-dragon/chapitre/8";
    }
    // d.chapter must be current+1 on every row, including the Ignore rows. logLine is checked only
    // for BeyondCount and ProbeSourceSite, and probeUrl only for the probe.
    void nextChapter()
    {
        QFETCH(ChapterFacts, f);
        QFETCH(NextChapterStep, step);
        QFETCH(QString, detail);
        // The second argument is the site name. The probe's log line shows it after "sur",
        // followed by the probe address.
        const NextChapterDecision d = decideNextChapter(f, QStringLiteral("Préchargement"));
        QCOMPARE(d.step, step);
        QCOMPARE(d.chapter, f.currentChapter + 1);
        if (step == NextChapterStep::BeyondCount)
            QCOMPARE(d.logLine, detail);
        if (step == NextChapterStep::ProbeSourceSite) {
            QCOMPARE(d.probeUrl, detail);
            QCOMPARE(d.logLine, QStringLiteral("🔍 Vérification du chapitre suivant sur Préchargement: ") + detail);
        }
    }

    // The rows cover the busy state, chapter 1, a record on another host, no record, and a record
    // on the preload host.
    void previousChapter_data()
    {
        QTest::addColumn<ChapterFacts>("f");
        QTest::addColumn<PreviousChapterStep>("step");
        QTest::addColumn<QString>("probe");
        ChapterFacts loading = facts(3, record(12));
        loading.isLoading = true;
        QTest::newRow("while loading") << loading << PreviousChapterStep::Ignore << "";
        // Chapter 1 has no previous chapter, so the step is AlreadyFirst. Because the test checks
        // current-1 on every row, d.chapter is still expected to be 0.
        QTest::newRow("first chapter") << facts(1, record(12)) << PreviousChapterStep::AlreadyFirst << "";
        // A record on another host, or no record at all, gives Go straight to chapter 2 with an
        // empty probe address.
        QTest::newRow("other site") << facts(3, record(12)) << PreviousChapterStep::Go << "";
        QTest::newRow("no record") << facts(3, std::nullopt) << PreviousChapterStep::Go << "";
        QTest::newRow("preload site") << facts(3, record(12, true)) << PreviousChapterStep::ProbeSourceSite
                                      << "https://" + kPreloadHost + "/manga/petit-dragon/chapitre/2";
    }
    // probeUrl is compared on every row, so any step other than the probe must leave it empty.
    void previousChapter()
    {
        QFETCH(ChapterFacts, f);
        QFETCH(PreviousChapterStep, step);
        QFETCH(QString, probe);
        const PreviousChapterDecision d = decidePreviousChapter(f);
        QCOMPARE(d.step, step);
        QCOMPARE(d.probeUrl, probe);
        QCOMPARE(d.chapter, f.currentChapter - 1);
    }

    // Range checks come before the busy check. For example, 51 of 50 is Invalid even while
    // loading, and only an in-range 4 gets Ignore.
    void goToChapter_data()
    {
        QTest::addColumn<ChapterFacts>("f");
        QTest::addColumn<int>("chapter");
        QTest::addColumn<GoToChapterStep>("step");
        ChapterFacts loading = facts(3, record(50));
        loading.isLoading = true;
        // Without a record there is no count to check against, and even chapter 2 is Invalid.
        QTest::newRow("no record") << facts(3, std::nullopt) << 2 << GoToChapterStep::Invalid;
        QTest::newRow("0") << facts(3, record(50)) << 0 << GoToChapterStep::Invalid;
        QTest::newRow("51 of 50") << facts(3, record(50)) << 51 << GoToChapterStep::Invalid;
        QTest::newRow("invalid beats loading") << loading << 51 << GoToChapterStep::Invalid;
        QTest::newRow("while loading") << loading << 4 << GoToChapterStep::Ignore;
        // Asking for the chapter already shown is not refused: it gives Go, which means a reload.
        QTest::newRow("the current chapter reloads") << facts(3, record(50)) << 3 << GoToChapterStep::Go;
        QTest::newRow("50 of 50") << facts(3, record(50)) << 50 << GoToChapterStep::Go;
    }
    void goToChapter()
    {
        QFETCH(ChapterFacts, f);
        QFETCH(int, chapter);
        QFETCH(GoToChapterStep, step);
        QCOMPARE(decideGoToChapter(f, chapter), step);
    }

    // readChapterField is called with a maximum of 50. The rows expect whole numbers from 1 to 50
    // to pass, while zero, 51, words, the empty string and decimals give no chapter.
    void chapterField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("chapter"); // 0: refused
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("51") << "51" << 0;
        QTest::newRow("not a number") << "douze" << 0;
        QTest::newRow("empty") << "" << 0;
        // "12.5" is refused rather than truncated to 12.
        QTest::newRow("decimal") << "12.5" << 0;
        QTest::newRow("12") << "12" << 12;
        // Surrounding spaces are trimmed, so " 7 " reads as 7.
        QTest::newRow("spaces around") << " 7 " << 7;
        QTest::newRow("50") << "50" << 50;
    }
    void chapterField()
    {
        QFETCH(QString, text);
        QFETCH(int, chapter);
        const ChapterFieldResult r = readChapterField(text, 50);
        QCOMPARE(r.chapter.value_or(0), chapter);
        // A refusal carries a message whose range, 1 to 50, comes from the maximum passed in. An
        // accepted chapter has an empty message.
        QCOMPARE(r.message, chapter ? QString() : QStringLiteral("Veuillez entrer un numéro de chapitre entre 1 et 50"));
    }

    // Page indices are 0-based, so with 10 pages, index 9 is the last.
    void pageMoves()
    {
        QCOMPARE(nextPage(3, 10, true), (PageMove{PageStep::Move, 4}));
        // From index 9 of 10 there is no next page. With a next chapter this gives a dialog, and
        // without one a last-chapter notification. An empty chapter (0 of 0) also counts as being
        // at its end.
        QCOMPARE(nextPage(9, 10, true).step, PageStep::NextChapterDialog);
        QCOMPARE(nextPage(9, 10, false).step, PageStep::LastChapterNotification);
        QCOMPARE(nextPage(0, 0, false).step, PageStep::LastChapterNotification);
        QCOMPARE(previousPage(1), (PageMove{PageStep::Move, 0}));
        // Going back from index 0 gives Nothing, not a move to the previous chapter.
        QCOMPARE(previousPage(0).step, PageStep::Nothing);
        // goToPage accepts indices 0 to count-1. Both 10 of 10 and -1 are outside that range and
        // give Nothing.
        QCOMPARE(goToPage(9, 10), (PageMove{PageStep::Move, 9}));
        QCOMPARE(goToPage(10, 10).step, PageStep::Nothing);
        QCOMPARE(goToPage(-1, 10).step, PageStep::Nothing);
    }

    // Without a record, every text falls back to "ce manga". The bar and the last-chapter dialog
    // quote the title, while the next-chapter dialog uses it without quotes.
    void texts()
    {
        QCOMPARE(lastChapterBarText(record(12)),
                 QStringLiteral("Vous avez atteint le dernier chapitre disponible de \"Le Petit Dragon\""));
        QCOMPARE(lastChapterBarText(std::nullopt),
                 QStringLiteral("Vous avez atteint le dernier chapitre disponible de \"ce manga\""));
        QCOMPARE(lastChapterDialogText(12, record(12)),
                 QStringLiteral("Félicitations ! Vous avez terminé le chapitre 12 de \"Le Petit Dragon\"."));
        QCOMPARE(nextChapterDialogText(4, record(12)), QStringLiteral("Vous avez terminé le chapitre 4 de Le Petit Dragon."));
        QCOMPARE(nextChapterDialogText(4, std::nullopt), QStringLiteral("Vous avez terminé le chapitre 4 de ce manga."));
    }

    // A drag that ends with velocity v: in "rtl" v > 0 is the next page; otherwise v > 0
    // is the previous one; zero counts as a drag to the left; no velocity, nothing.
    void dragTurns_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<double>("velocity"); // NaN: no velocity
        QTest::addColumn<PageTurn>("turn");
        const double none = qQNaN();
        QTest::newRow("ltr right") << "ltr" << 800.0 << PageTurn::Previous;
        QTest::newRow("ltr left") << "ltr" << -800.0 << PageTurn::Next;
        QTest::newRow("ltr zero") << "ltr" << 0.0 << PageTurn::Next;
        QTest::newRow("rtl right") << "rtl" << 800.0 << PageTurn::Next;
        QTest::newRow("rtl left") << "rtl" << -800.0 << PageTurn::Previous;
        QTest::newRow("rtl zero") << "rtl" << 0.0 << PageTurn::Previous;
        // A direction other than "rtl" follows the ltr rule, so a negative velocity gives Next.
        QTest::newRow("vertical setting of another name") << "horizontal" << -1.0 << PageTurn::Next;
        QTest::newRow("no velocity") << "ltr" << none << PageTurn::None;
    }
    void dragTurns()
    {
        QFETCH(QString, direction);
        QFETCH(double, velocity);
        QFETCH(PageTurn, turn);
        QCOMPARE(dragTurn(direction, qIsNaN(velocity) ? std::nullopt : std::optional<double>(velocity)), turn);
    }

    // These clicks land on a 900-wide view: near the left edge (10), in the middle (450), which
    // turns nothing, and near the right edge (890). In rtl the two edges swap.
    void clickTurns()
    {
        QCOMPARE(clickTurn(10, 900, "ltr"), PageTurn::Previous);
        QCOMPARE(clickTurn(450, 900, "ltr"), PageTurn::None);
        QCOMPARE(clickTurn(890, 900, "ltr"), PageTurn::Next);
        QCOMPARE(clickTurn(10, 900, "rtl"), PageTurn::Next);
        QCOMPARE(clickTurn(890, 900, "rtl"), PageTurn::Previous);
    }

    // The columns are the key code, the modifier bits as an int, the typed text, strip (vertical)
    // mode and rtl. The AltGr rows show that chapter moves follow a typed "[" or "]" whatever the
    // key code, for example Key_5 with "[".
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<ReaderAction>("action");
        // Modifiers are held as int so they fit an int column. keys() turns them back into
        // Qt::KeyboardModifiers.
        const int none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
        // In vertical mode, the arrows, page keys, space and End scroll the strip instead of
        // turning pages.
        QTest::newRow("down") << int(Qt::Key_Down) << none << "" << true << false << ReaderAction::ScrollStepDown;
        QTest::newRow("page down") << int(Qt::Key_PageDown) << none << "" << true << false
                                   << ReaderAction::ScrollPageDown;
        QTest::newRow("space") << int(Qt::Key_Space) << none << " " << true << false << ReaderAction::ScrollPageDown;
        // Shift reverses space, making it page up.
        QTest::newRow("shift space") << int(Qt::Key_Space) << shift << " " << true << false
                                     << ReaderAction::ScrollPageUp;
        QTest::newRow("end") << int(Qt::Key_End) << none << "" << true << false << ReaderAction::ScrollToEnd;
        QTest::newRow("right, ltr") << int(Qt::Key_Right) << none << "" << false << false << ReaderAction::NextPage;
        // In paged rtl the horizontal arrows swap: Right is the previous page and Left the next.
        // PageDown stays the next page.
        QTest::newRow("right, rtl") << int(Qt::Key_Right) << none << "" << false << true
                                    << ReaderAction::PreviousPage;
        QTest::newRow("left, rtl") << int(Qt::Key_Left) << none << "" << false << true << ReaderAction::NextPage;
        QTest::newRow("page down, rtl") << int(Qt::Key_PageDown) << none << "" << false << true
                                        << ReaderAction::NextPage;
        // In paged mode, Home jumps to the first page.
        QTest::newRow("home, paged") << int(Qt::Key_Home) << none << "" << false << false << ReaderAction::FirstPage;
        QTest::newRow("]") << int(Qt::Key_BracketRight) << none << "]" << true << false << ReaderAction::NextChapter;
        // Here AltGr is reported as Alt alone, on Key_5 with the text "[". The result is still the
        // previous chapter.
        QTest::newRow("[ from AltGr") << int(Qt::Key_5) << int(Qt::AltModifier) << "[" << false << false
                                      << ReaderAction::PreviousChapter;
        // "[" and "]" typed with AltGr on AZERTY (AltGr+5, AltGr+°) and QWERTZ (AltGr+8,
        // AltGr+9), as each platform reports them: Windows as Ctrl+Alt with the character
        // (the key code being the character's, or the key's own), Linux as a group switch.
        const int winAltGr = Qt::ControlModifier | Qt::AltModifier, groupSwitch = Qt::GroupSwitchModifier;
        QTest::newRow("AZERTY [, Windows, vertical") << int(Qt::Key_BracketLeft) << winAltGr << "[" << true << false
                                                     << ReaderAction::PreviousChapter;
        QTest::newRow("AZERTY ], Windows, paged") << int(Qt::Key_BracketRight) << winAltGr << "]" << false << false
                                                  << ReaderAction::NextChapter;
        QTest::newRow("AZERTY [, Windows, key of the digit") << int(Qt::Key_ParenLeft) << winAltGr << "[" << false
                                                             << false << ReaderAction::PreviousChapter;
        QTest::newRow("QWERTZ ], Windows, vertical") << int(Qt::Key_9) << winAltGr << "]" << true << false
                                                     << ReaderAction::NextChapter;
        QTest::newRow("AZERTY ], Linux, vertical") << int(Qt::Key_BracketRight) << groupSwitch << "]" << true << false
                                                   << ReaderAction::NextChapter;
        QTest::newRow("QWERTZ [, Linux, paged") << int(Qt::Key_BracketLeft) << groupSwitch << "[" << false << false
                                                << ReaderAction::PreviousChapter;
        // Ctrl with the bracket key types a control character, not "]": no chapter move.
        QTest::newRow("ctrl + ], vertical") << int(Qt::Key_BracketRight) << ctrl << QString(QChar(0x1d)) << true
                                            << false << ReaderAction::None;
        // G, typed as "g", opens the selector.
        QTest::newRow("G") << int(Qt::Key_G) << none << "g" << false << false << ReaderAction::OpenSelector;
        QTest::newRow("F11") << int(Qt::Key_F11) << none << "" << true << false << ReaderAction::ToggleFullScreen;
        QTest::newRow("escape") << int(Qt::Key_Escape) << none << "" << true << false << ReaderAction::Escape;
        // In paged mode Ctrl with +, - or 0 zooms. The minus row's text is the control character
        // that Ctrl produces, not "-", and it still zooms.
        QTest::newRow("ctrl + plus, paged") << int(Qt::Key_Plus) << ctrl << "+" << false << false
                                            << ReaderAction::ZoomIn;
        QTest::newRow("ctrl + minus, paged") << int(Qt::Key_Minus) << ctrl << QString(QChar(0x1f)) << false << false
                                             << ReaderAction::ZoomOut;
        QTest::newRow("ctrl + 0, paged") << int(Qt::Key_0) << ctrl << "0" << false << false
                                         << ReaderAction::ZoomReset;
        // In vertical mode the same keys widen or narrow the strip instead, and Ctrl+0 does
        // nothing.
        QTest::newRow("ctrl + plus, vertical") << int(Qt::Key_Plus) << ctrl << "+" << true << false
                                               << ReaderAction::WidenStrip;
        QTest::newRow("ctrl + minus, vertical") << int(Qt::Key_Minus) << ctrl << QString(QChar(0x1f)) << true << false
                                                << ReaderAction::NarrowStrip;
        QTest::newRow("ctrl + 0, vertical") << int(Qt::Key_0) << ctrl << "0" << true << false << ReaderAction::None;
        // O shifts the spreads only in paged mode, and not when Ctrl is held.
        QTest::newRow("O, paged") << int(Qt::Key_O) << none << "o" << false << false << ReaderAction::ShiftSpreads;
        QTest::newRow("O, vertical") << int(Qt::Key_O) << none << "o" << true << false << ReaderAction::None;
        QTest::newRow("ctrl + O, paged") << int(Qt::Key_O) << ctrl << QString(QChar(0x0f)) << false << false
                                         << ReaderAction::None;
        // An unbound letter gives None.
        QTest::newRow("a letter") << int(Qt::Key_A) << none << "a" << true << false << ReaderAction::None;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(bool, vertical);
        QFETCH(bool, rtl);
        QFETCH(ReaderAction, action);
        QCOMPARE(actionForKey(key, Qt::KeyboardModifiers(modifiers), text, vertical, rtl), action);
    }

    void wheel()
    {
        // One notch away from the user scrolls up three 40-pixel lines; a touchpad's
        // pixels are taken as they are.
        QCOMPARE(wheelScrollPixels(QPoint(0, 120), QPoint()), -120.0);
        // A notch is 120 units of angle delta. Here -240 is two notches toward the user, which
        // scrolls down 240 pixels, or six 40-pixel lines.
        QCOMPARE(wheelScrollPixels(QPoint(0, -240), QPoint()), 240.0);
        // When a pixel delta is present it is used instead of the angle delta. The -37 pixels
        // scroll 37 down, and the notch is ignored.
        QCOMPARE(wheelScrollPixels(QPoint(0, -120), QPoint(0, -37)), 37.0);
        // One notch away from the user zooms by 1.2. A notch toward the user zooms out, which is
        // checked only as a factor below 1.
        QCOMPARE(wheelZoomFactor(QPoint(0, 120), QPoint()), 1.2);
        QVERIFY(wheelZoomFactor(QPoint(0, -120), QPoint()) < 1.0);
        // A page step is shorter than the viewport, so part of the previous view stays visible:
        // 900 for 1000, and 260 for 300.
        QCOMPARE(pageScrollStep(1000), 900.0);
        QCOMPARE(pageScrollStep(300), 260.0);
    }
};

// No application object is created, since these slots only call functions and compare their
// results.
QTEST_APPLESS_MAIN(TstChapterNavigation)
#include "tst_chapter_navigation.moc"
