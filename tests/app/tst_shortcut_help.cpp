// The shortcuts help and the key tables it is built from: what the help lists must be
// what the keys do (a binding shadowed by an earlier one would be listed yet do
// something else), per reader mode and per screen.
#include "navigation/shortcut_help.h"
#include "reader/reader_input.h"

#include <QKeySequence>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::shortcuts;
using reader::ReaderAction;

Q_DECLARE_METATYPE(kestrova::shortcuts::GridAction)
Q_DECLARE_METATYPE(kestrova::shortcuts::ChapterListAction)

namespace {

// Walks the sections in order and each section's lines in order, and returns the address of the
// first line whose description matches exactly, or nullptr if none does. A later line with the
// same description is never reached, so a test that finds a line sees only the first one.
const HelpLine* lineOf(const QList<HelpSection>& help, const QString& description)
{
    for (const HelpSection& s : help)
        for (const HelpLine& l : s.lines)
            if (l.description == description)
                return &l;
    return nullptr;
}

// One reader layout to test: a label for failure messages, plus the two flags that both readerMode
// and actionForKey take.
struct Mode {
    const char* name;
    bool vertical;
    bool rtl;
};
// Three layouts: vertical left-to-right, paged left-to-right and paged right-to-left. No row
// combines vertical with rtl.
const Mode kModes[] = {{"vertical", true, false}, {"paged", false, false}, {"paged rtl", false, true}};

} // namespace

class TstShortcutHelp : public QObject {
    Q_OBJECT

private slots:
    // Every key of every reader binding, pressed in a mode the binding is for, does the
    // binding's action: the help (built from the bindings) never lists a key that does
    // something else.
    void readerBindingsDoWhatTheyDescribe()
    {
        for (const Mode& m : kModes) {
            // The two flags become one mode value, which is tested as a bitmask against each
            // binding's modes.
            const unsigned mode = reader::readerMode(m.vertical, m.rtl);
            for (const reader::ReaderKeyBinding& b : reader::readerKeyBindings()) {
                // A binding whose modes share no bit with this mode is not for this layout, so it
                // is neither pressed nor expected to work here.
                if (!(b.modes & mode))
                    continue;
                const QString what = QStringLiteral("%1 in %2").arg(b.description, m.name);
                // Character bindings pass key code 0, so only the text can pick the action. Each
                // of the three modifier sets must still give the binding's action.
                if (!b.character.isNull()) {
                    // The character whatever modifiers typed it, and the bare key without text.
                    for (auto mods : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::GroupSwitchModifier),
                                      Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier)})
                        QVERIFY2(reader::actionForKey(0, mods, QString(b.character), m.vertical, m.rtl) == b.action,
                                 qPrintable(what));
                }
                // Each listed key code is sent with exactly the binding's required modifiers and
                // no text. The failure message shows the key code in hex, which is how Qt's key
                // enum is usually read.
                for (int key : b.keys)
                    QVERIFY2(reader::actionForKey(key, b.required, QString(), m.vertical, m.rtl) == b.action,
                             qPrintable(what + " key " + QString::number(key, 16)));
            }
        }
    }

    // The help lines are French labels and key names, and they are compared exactly. A row
    // therefore also fixes the order in which the keys are listed.
    void readerHelpPerMode_data()
    {
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("keys"); // empty: the line is absent
        QTest::newRow("next page, ltr") << false << false << "Page suivante"
                                        << QStringList{"Flèche droite", "Pg suiv", "Espace"};
        // Right-to-left paging swaps the arrows: next page becomes the left arrow, while Pg suiv
        // and Espace stay the same.
        QTest::newRow("next page, rtl: the left arrow") << false << true << "Page suivante"
                                                        << QStringList{"Flèche gauche", "Pg suiv", "Espace"};
        QTest::newRow("previous page, rtl") << false << true << "Page précédente"
                                            << QStringList{"Flèche droite", "Pg préc", "Maj + Espace"};
        // The vertical reader has no "Page suivante" line at all. It has screen scrolling instead,
        // as the next row shows.
        QTest::newRow("no pages in the vertical reader") << true << false << "Page suivante" << QStringList{};
        QTest::newRow("scrolling up a screen") << true << false << "Monter d'un écran"
                                               << QStringList{"Pg préc", "Maj + Espace"};
        QTest::newRow("zoom, paged") << false << false << "Agrandir" << QStringList{"Ctrl + +", "Ctrl + ="};
        QTest::newRow("no zoom keys in the vertical reader") << true << false << "Agrandir" << QStringList{};
        QTest::newRow("chapters: the characters") << true << false << "Chapitre suivant" << QStringList{"]"};
        QTest::newRow("chapters, paged rtl") << false << true << "Chapitre précédent" << QStringList{"["};
        // Only Échap is expected, so the system's back request must not add a listed key to this
        // line.
        QTest::newRow("the system's back request is no key to list")
            << true << false << "Quitter le plein écran, sinon revenir" << QStringList{"Échap"};
        QTest::newRow("help itself") << false << false << "Afficher les raccourcis clavier"
                                     << QStringList{"F1", "?"};
        QTest::newRow("no search in the reader") << false << false << "Aller à la recherche" << QStringList{};
    }
    void readerHelpPerMode()
    {
        QFETCH(bool, vertical);
        QFETCH(bool, rtl);
        QFETCH(QString, description);
        QFETCH(QStringList, keys);
        // Builds the reader help for this layout and looks up the line by its exact description.
        const HelpLine* line = lineOf(helpFor(OnReader, vertical, rtl), description);
        // An empty expected list means the line must be absent. If it is present anyway, the
        // failure message shows the keys it listed.
        if (keys.isEmpty()) {
            QVERIFY2(!line, qPrintable(line ? line->keys.join(", ") : QString()));
            return;
        }
        QVERIFY(line);
        // Exact list equality, so missing, extra or reordered keys all fail.
        QCOMPARE(line->keys, keys);
    }

    // Each row is a key, its modifiers, a feature bitmask and the expected grid action. The
    // features say what the screen offers, such as an actions menu or deleting.
    void gridKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("features");
        QTest::addColumn<GridAction>("action");
        const int none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
        // history is the actions set plus GridDelete. Delete only works when GridDelete is among
        // the features.
        const int basics = GridBasics, actions = GridActions, history = GridActions | GridDelete;
        // Down maps to Move, as the row name says: arrow movement is left to the view.
        QTest::newRow("arrows are the view's") << int(Qt::Key_Down) << none << basics << GridAction::Move;
        QTest::newRow("home") << int(Qt::Key_Home) << none << basics << GridAction::First;
        QTest::newRow("end") << int(Qt::Key_End) << none << basics << GridAction::Last;
        // Modifiers must match the binding: End gives Last, but Ctrl+End gives None.
        QTest::newRow("ctrl + end is not the grid's") << int(Qt::Key_End) << ctrl << basics << GridAction::None;
        QTest::newRow("enter") << int(Qt::Key_Return) << none << basics << GridAction::Open;
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << none << basics << GridAction::Open;
        QTest::newRow("space") << int(Qt::Key_Space) << none << basics << GridAction::Open;
        QTest::newRow("menu key") << int(Qt::Key_Menu) << none << actions << GridAction::Actions;
        // Shift+F10 opens the actions like the menu key does, but only when the actions feature is
        // present. F10 alone and the menu key with basics only give None.
        QTest::newRow("shift + F10") << int(Qt::Key_F10) << shift << actions << GridAction::Actions;
        QTest::newRow("F10 alone") << int(Qt::Key_F10) << none << actions << GridAction::None;
        QTest::newRow("menu key without a menu") << int(Qt::Key_Menu) << none << basics << GridAction::None;
        QTest::newRow("delete in the history") << int(Qt::Key_Delete) << none << history << GridAction::Delete;
        QTest::newRow("delete where nothing is deleted") << int(Qt::Key_Delete) << none << actions
                                                         << GridAction::None;
        // Even with every history feature on, an unbound letter gives None.
        QTest::newRow("a letter") << int(Qt::Key_A) << none << history << GridAction::None;
    }
    void gridKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, features);
        QFETCH(GridAction, action);
        // The int columns are cast back to Qt::KeyboardModifiers and to the unsigned feature mask
        // that gridActionForKey takes.
        QCOMPARE(gridActionForKey(key, Qt::KeyboardModifiers(modifiers), unsigned(features)), action);
    }

    // Pages are named by strings such as "home", "history", "bookmarks", "settings",
    // "mangaDetails" and "login". helpScreenForPage maps each name to a help screen.
    void screenHelp_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("keys"); // empty: the line is absent
        const QStringList search{QStringLiteral("Ctrl + F"), QStringLiteral("/")};
        QTest::newRow("catalogue: search") << "home" << "Aller à la recherche" << search;
        QTest::newRow("catalogue: card actions") << "home" << "Actions de la carte"
                                                 << QStringList{"Menu contextuel", "Maj + F10"};
        QTest::newRow("catalogue: nothing to delete") << "home" << "Supprimer la carte" << QStringList{};
        // Only the history screen offers deleting, so "Suppr" appears there and the same line is
        // absent from the catalogue.
        QTest::newRow("history: delete") << "history" << "Supprimer la carte" << QStringList{"Suppr"};
        QTest::newRow("history: reload") << "history" << "Actualiser" << QStringList{"F5"};
        QTest::newRow("favourites: no reload") << "bookmarks" << "Actualiser" << QStringList{};
        QTest::newRow("favourites: the ends") << "bookmarks" << "Aller à la dernière carte" << QStringList{"Fin"};
        QTest::newRow("settings: no grid") << "settings" << "Ouvrir la carte" << QStringList{};
        // The details screen also lists the chapter list's keys: moves, downloads and reading.
        QTest::newRow("details: the chapter list's moves") << "mangaDetails" << "Passer au chapitre voisin"
                                                           << QStringList{"Flèche haut", "Flèche bas"};
        QTest::newRow("details: download all") << "mangaDetails" << "Télécharger tous les chapitres"
                                               << QStringList{"Maj + T"};
        QTest::newRow("details: download one") << "mangaDetails" << "Télécharger le chapitre" << QStringList{"T"};
        QTest::newRow("details: read") << "mangaDetails" << "Lire le chapitre"
                                       << QStringList{"Entrée", "Entrée (pavé numérique)", "Espace"};
        QTest::newRow("catalogue: no chapter list") << "home" << "Télécharger le chapitre" << QStringList{};
        // The help keys (F1 and ?) are listed even on the sign-in screen, which has no search
        // line.
        QTest::newRow("sign-in: help") << "login" << "Afficher les raccourcis clavier" << QStringList{"F1", "?"};
        QTest::newRow("sign-in: no search") << "login" << "Aller à la recherche" << QStringList{};
    }
    void screenHelp()
    {
        QFETCH(QString, page);
        QFETCH(QString, description);
        QFETCH(QStringList, keys);
        // Same check as readerHelpPerMode, but for screens: page string, then screen, then help,
        // then the line looked up by description.
        const HelpLine* line = lineOf(helpFor(helpScreenForPage(page)), description);
        if (keys.isEmpty()) {
            QVERIFY2(!line, qPrintable(line ? line->keys.join(", ") : QString()));
            return;
        }
        QVERIFY(line);
        QCOMPARE(line->keys, keys);
    }

    // Every key of every chapter-list binding, with the binding's modifiers, does the
    // binding's action: what the details' help lists is what the list does.
    void chapterListBindingsDoWhatTheyDescribe()
    {
        // Set to the last listed line found. If the binding table were empty, the loops would
        // check nothing, and the final QVERIFY catches that.
        const HelpLine* any = nullptr;
        const QList<HelpSection> help = helpFor(OnDetails);
        for (const ChapterListKeyBinding& b : chapterListKeyBindings()) {
            for (int key : b.keys) {
                // Each key with exactly the binding's modifiers must give the binding's action.
                // The failure message names the binding and the key in hex.
                QVERIFY2(chapterListActionForKey(key, b.required) == b.action,
                         qPrintable(b.description + " key " + QString::number(key, 16)));
                // Listed under its description with this very chord.
                const HelpLine* line = lineOf(help, b.description);
                // chordName turns key and modifiers into the text the help shows, so the line must
                // list this exact chord, not just some key.
                QVERIFY2(line && line->keys.contains(chordName(key, b.required)), qPrintable(b.description));
                any = line;
            }
        }
        QVERIFY(any);
    }

    // Each row is a key, its modifiers as an int, and the expected chapter-list action.
    void chapterListKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<ChapterListAction>("action");
        using A = ChapterListAction;
        const int none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
        QTest::newRow("down") << int(Qt::Key_Down) << none << A::Next;
        QTest::newRow("up") << int(Qt::Key_Up) << none << A::Previous;
        // The keypad flag is not counted as a modifier, so keypad Down still means Next.
        QTest::newRow("keypad down (keypad flag ignored)") << int(Qt::Key_Down) << int(Qt::KeypadModifier) << A::Next;
        QTest::newRow("ctrl + end is not the list's") << int(Qt::Key_End) << ctrl << A::None;
        QTest::newRow("space reads") << int(Qt::Key_Space) << none << A::Open;
        // Shift decides between the two downloads: Shift+T downloads every chapter and bare T only
        // the current one. Ctrl+T matches neither.
        QTest::newRow("shift + T: every chapter") << int(Qt::Key_T) << shift << A::DownloadAll;
        QTest::newRow("T: this chapter") << int(Qt::Key_T) << none << A::Download;
        QTest::newRow("ctrl + T: nothing") << int(Qt::Key_T) << ctrl << A::None;
        QTest::newRow("N: the unread ones") << int(Qt::Key_N) << none << A::DownloadUnread;
        // Ctrl+Alt is how AltGr arrives on some systems, so the press is treated as typed text and
        // not as the N binding.
        QTest::newRow("AltGr + N is a character, not N") << int(Qt::Key_N) << int(Qt::ControlModifier | Qt::AltModifier)
                                                        << A::None;
        QTest::newRow("a letter without a binding") << int(Qt::Key_A) << none << A::None;
    }
    void chapterListKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(ChapterListAction, action);
        QCOMPARE(chapterListActionForKey(key, Qt::KeyboardModifiers(modifiers)), action);
    }

    // Each row is an action, the current row, the list size, and the row expected afterwards.
    void chapterListMoves_data()
    {
        QTest::addColumn<ChapterListAction>("action");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("after");
        using A = ChapterListAction;
        QTest::newRow("next") << A::Next << 3 << 10 << 4;
        QTest::newRow("next stops on the last") << A::Next << 9 << 10 << 9;
        QTest::newRow("previous stops on the first") << A::Previous << 0 << 10 << 0;
        // A current row of -1 means nothing is selected yet. Next and Previous both land on row 0.
        QTest::newRow("no row yet: the first") << A::Next << -1 << 10 << 0;
        QTest::newRow("no row yet, up: the first") << A::Previous << -1 << 10 << 0;
        // A row past the end is clamped first: 12 with 10 rows becomes 9, and Previous then gives
        // 8.
        QTest::newRow("a row beyond a shrunk list") << A::Previous << 12 << 10 << 8;
        // Last goes to count - 1, so 53 rows give 52. First always gives 0.
        QTest::newRow("last") << A::Last << 0 << 53 << 52;
        QTest::newRow("first") << A::First << 40 << 53 << 0;
        // With no rows there is nothing to select, so the result is -1.
        QTest::newRow("empty list") << A::Next << 0 << 0 << -1;
        // An action that is not a move leaves the current row unchanged.
        QTest::newRow("not a move") << A::Download << 5 << 10 << 5;
    }
    void chapterListMoves()
    {
        QFETCH(ChapterListAction, action);
        QFETCH(int, current);
        QFETCH(int, count);
        QFETCH(int, after);
        QCOMPARE(chapterListIndexAfter(action, current, count), after);
    }

    // A sequence QML cannot read makes its Shortcut silently do nothing.
    void commandSequencesAreReadable()
    {
        // Every command needs at least one sequence. The command's name is the failure message.
        for (const CommandShortcut& c : commandShortcuts()) {
            QVERIFY2(!c.sequences.isEmpty(), qPrintable(c.command));
            for (const QString& s : c.sequences) {
                // Parsed as PortableText, the English form of key names, which is the form the
                // sequences are written in.
                const QKeySequence seq(s, QKeySequence::PortableText);
                // Exactly one chord with a known key. A multi-chord string or a misspelled key
                // name fails here.
                QVERIFY2(seq.count() == 1 && seq[0].key() != Qt::Key_unknown, qPrintable(c.command + ": " + s));
            }
        }
        // sequencesFor keeps the table's order. An unknown command gives an empty list.
        QCOMPARE(sequencesFor("search"), (QStringList{"Ctrl+F", "/"}));
        QVERIFY(sequencesFor("nothing").isEmpty());
        // "?" is matched on the typed text, whatever keys gave it.
        QCOMPARE(commandForText("?"), QString("help"));
        QCOMPARE(commandForText("/"), QString()); // a sequence, taken by its Shortcut
        // Only the whole text "?" matches. A doubled character or empty text gives no command.
        QCOMPARE(commandForText("??"), QString());
        QCOMPARE(commandForText(""), QString());
    }

    // The QML face: sections with their lines, as the sheet draws them.
    void qmlSections()
    {
        // ShortcutTable is the face QML uses. help("reader", true, false) asks for the vertical
        // left-to-right reader and returns a list of maps.
        ShortcutTable table;
        const QVariantList sections = table.help("reader", true, false);
        QVERIFY(!sections.isEmpty());
        // Each section map has "title" and "lines", and each line map has "keys" and
        // "description". The first section here is the reader's, and its first line is the next
        // chapter.
        const QVariantMap first = sections.first().toMap();
        QCOMPARE(first.value("title").toString(), QString("Lecteur"));
        const QVariantMap line = first.value("lines").toList().first().toMap();
        QCOMPARE(line.value("keys").toStringList(), QStringList{"]"});
        QCOMPARE(line.value("description").toString(), QString("Chapitre suivant"));
        // The QML methods take and return ShortcutTable's own enum values as ints. ActionsMenu
        // stands for the actions feature, so Shift+F10 gives Actions.
        QCOMPARE(table.gridAction(Qt::Key_F10, Qt::ShiftModifier, ShortcutTable::ActionsMenu),
                 int(ShortcutTable::Actions));
        QCOMPARE(table.chapterListAction(Qt::Key_T, Qt::ShiftModifier), int(ShortcutTable::ChapterDownloadAll));
        // ChapterLast with 12 rows lands on row 11, the same count - 1 rule as
        // chapterListIndexAfter.
        QCOMPARE(table.chapterListIndex(ShortcutTable::ChapterLast, 0, 12), 11);
        // The list's spoken description says every key of the table.
        const QString summary = table.chapterListSummary();
        // The summary must hold "description : " for every binding, with a space before the colon
        // as in French.
        for (const ChapterListKeyBinding& b : chapterListKeyBindings())
            QVERIFY2(summary.contains(b.description + " : "), qPrintable(summary));
        // One full entry as it appears in the summary: description, separator, then the chord's
        // display text.
        QVERIFY2(summary.contains("Télécharger tous les chapitres : Maj + T"), qPrintable(summary));
    }
};

// No GUI application object is created, since nothing here draws.
QTEST_GUILESS_MAIN(TstShortcutHelp)
#include "tst_shortcut_help.moc"
