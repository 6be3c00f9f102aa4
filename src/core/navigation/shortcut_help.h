#pragma once
// Keyboard shortcuts shared by the screens outside the reader (the card grids and lists,
// the shell's search, the help itself), and the shortcuts help: the French list of every
// shortcut of a screen, built from the same tables the key handling reads (the grids'
// table below, the reader's `reader::readerKeyBindings`).
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <Qt>

namespace kestrova::shortcuts {

// What a key does in a grid or list of cards. `Move` is done by the view itself (the
// arrow keys of a GridView or ListView): listed in the help, left to the view.
enum class GridAction { None, Move, First, Last, Open, Actions, Delete };

// Which of the optional actions a grid offers.
enum GridFeature : unsigned {
    GridBasics = 0x0,   // moving, the ends, opening
    GridActions = 0x1,  // a menu of the card's actions
    GridDelete = 0x2,   // deleting the current card
};

struct GridKeyBinding {
    QList<int> keys;
    Qt::KeyboardModifiers required;
    Qt::KeyboardModifiers forbidden;
    unsigned feature = GridBasics; // the feature the binding belongs to
    GridAction action = GridAction::None;
    QString description;
};

const QList<GridKeyBinding>& gridKeyBindings();
// The action of a key in a grid offering `features`; first match wins.
GridAction gridActionForKey(int key, Qt::KeyboardModifiers modifiers, unsigned features);

// What a key does in the chapter list of a work's details (the dialog and the page): the
// list's own key handling looks the action up here, and the help lists these lines.
enum class ChapterListAction { None, Previous, Next, First, Last, Open, Download, DownloadAll, DownloadUnread };

struct ChapterListKeyBinding {
    QList<int> keys;
    Qt::KeyboardModifiers required;
    Qt::KeyboardModifiers forbidden;
    ChapterListAction action = ChapterListAction::None;
    QString description;
};

const QList<ChapterListKeyBinding>& chapterListKeyBindings();
// The action of a key in a chapter list; first match wins.
ChapterListAction chapterListActionForKey(int key, Qt::KeyboardModifiers modifiers);
// The current row after a move (Previous, Next, First, Last) in a list of `count` rows;
// other actions leave it. No row yet (-1): a move starts on the first.
int chapterListIndexAfter(ChapterListAction action, int current, int count);

// Shortcuts of the window and the shell, bound in QML with `Shortcut` items whose
// sequences come from here ("F1", "Ctrl+F", "/"...: QKeySequence portable text).
enum HelpScreenFlag : unsigned {
    OnCatalogue = 0x1,
    OnFavourites = 0x2,
    OnHistory = 0x4,
    OnDownloads = 0x8,
    OnDetails = 0x10,
    OnSettings = 0x20,
    OnReader = 0x40,
    OnOther = 0x80,
    OnShell = OnCatalogue | OnFavourites | OnHistory | OnDownloads | OnDetails | OnSettings,
    OnEveryScreen = OnShell | OnReader | OnOther,
};
// A command may also have a character, typed whatever keys and modifiers give it ("?" is
// Shift+, on AZERTY, Shift+ß on QWERTZ): key events nobody took are matched on their text.
struct CommandShortcut {
    QString command; // "help", "search", "reload"...
    QStringList sequences;
    QChar character;
    unsigned screens = OnEveryScreen;
    QString description;
};
const QList<CommandShortcut>& commandShortcuts();
QStringList sequencesFor(const QString& command);
// The command of a typed character, or empty.
QString commandForText(const QString& text);

// French name of a key ("Flèche droite", "Pg suiv", "Échap"...); empty for keys a
// keyboard has not (the system's back request).
QString keyName(int key);
// "Ctrl + Maj + Début": the modifiers of `modifiers` then the key's name.
QString chordName(int key, Qt::KeyboardModifiers modifiers);

struct HelpLine {
    QStringList keys;
    QString description;
};
struct HelpSection {
    QString title;
    QList<HelpLine> lines;
};

// The screen of a page name ("home", "bookmarks", "history", "downloads", "mangaDetails",
// "settings", "reader"; anything else is OnOther).
HelpScreenFlag helpScreenForPage(const QString& pageName);

// Every shortcut of `screen`; for the reader, those of its mode (vertical or paged, and
// the reading direction). Bindings of one action are merged into one line.
QList<HelpSection> helpFor(HelpScreenFlag screen, bool vertical = false, bool rightToLeft = false);

// The same for QML: the help of a page ("home", "history", "reader"...) as a list of
// sections {title, lines: [{keys: [..], description}]}; the key handling of grids; the
// sequences of the window's commands.
class ShortcutTable : public QObject {
    Q_OBJECT
public:
    enum Action { None, Move, First, Last, Open, Actions, Delete };
    Q_ENUM(Action)
    enum Feature { Basics = GridBasics, ActionsMenu = GridActions, Deleting = GridDelete };
    Q_ENUM(Feature)
    enum ChapterAction {
        ChapterNone = int(ChapterListAction::None),
        ChapterPrevious = int(ChapterListAction::Previous),
        ChapterNext = int(ChapterListAction::Next),
        ChapterFirst = int(ChapterListAction::First),
        ChapterLast = int(ChapterListAction::Last),
        ChapterOpen = int(ChapterListAction::Open),
        ChapterDownload = int(ChapterListAction::Download),
        ChapterDownloadAll = int(ChapterListAction::DownloadAll),
        ChapterDownloadUnread = int(ChapterListAction::DownloadUnread),
    };
    Q_ENUM(ChapterAction)
    using QObject::QObject;

    Q_INVOKABLE QVariantList help(const QString& pageName, bool vertical = false, bool rightToLeft = false) const;
    Q_INVOKABLE int gridAction(int key, int modifiers, int features = 0) const;
    Q_INVOKABLE int chapterListAction(int key, int modifiers) const;
    Q_INVOKABLE int chapterListIndex(int action, int current, int count) const;
    // The chapter list's keys in one sentence, for assistive technologies.
    Q_INVOKABLE QString chapterListSummary() const;
    Q_INVOKABLE QStringList sequences(const QString& command) const;
    Q_INVOKABLE QString commandForText(const QString& text) const;
};

} // namespace kestrova::shortcuts
