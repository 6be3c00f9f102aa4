/*
 * Describes the keyboard shortcuts of the card grids, the chapter list and the window commands as
 * static tables, and builds the French help for each screen from those same tables. Key handling
 * and help both read the tables: `gridActionForKey` and `chapterListActionForKey` scan a table in
 * order and return the first binding whose keys and modifiers fit. `helpFor` walks the same
 * tables, names each key through `keyName` and `chordName`, and merges bindings that share a
 * description into one line. `ShortcutTable` wraps these functions for QML, passing plain ints and
 * `QVariant` maps.
 */
#include "shortcut_help.h"

#include "reader/reader_input.h"

#include <QKeySequence>
#include <algorithm>

namespace kestrova::shortcuts {

namespace {

// Only these three modifiers are compared, so Meta or the keypad flag on an event never keeps a
// binding from matching.
constexpr Qt::KeyboardModifiers kHeld = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

// Every required modifier must be held and no forbidden one. For example, Shift+F10 has held =
// Shift, which fits required = Shift and forbidden = Ctrl|Alt; plain F10 fails because held &
// Shift is 0.
bool modifiersFit(Qt::KeyboardModifiers modifiers, Qt::KeyboardModifiers required, Qt::KeyboardModifiers forbidden)
{
    const Qt::KeyboardModifiers held = modifiers & kHeld;
    return (held & required) == required && !(held & forbidden);
}

// The grids' optional features on each screen.
unsigned gridFeaturesOf(HelpScreenFlag screen)
{
    // Screens without a card grid fall to `GridBasics` (0), and `hasCardGrid` keeps them out of
    // the help anyway.
    switch (screen) {
    case OnCatalogue:
    case OnFavourites:
        return GridActions;
    case OnHistory:
        return GridActions | GridDelete;
    default:
        return GridBasics;
    }
}

bool hasCardGrid(HelpScreenFlag screen)
{
    return screen == OnCatalogue || screen == OnFavourites || screen == OnHistory;
}

// Adds `keys` to the line of `description` in `section`, or a new line for it.
void addLine(HelpSection& section, const QStringList& keys, const QString& description)
{
    // Lines are matched by description, so bindings of one action are merged. The chapter list's
    // Up and Down rows both become one "Passer au chapitre voisin" line with two keys, and a key
    // already on the line is not added twice.
    for (HelpLine& line : section.lines)
        if (line.description == description) {
            for (const QString& k : keys)
                if (!line.keys.contains(k))
                    line.keys << k;
            return;
        }
    section.lines.append({keys, description});
}

// Keys whose name is empty (such as `Qt::Key_Back`) are dropped, so the result can be shorter than
// `keys` or even empty.
QStringList chordNames(const QList<int>& keys, Qt::KeyboardModifiers modifiers)
{
    QStringList out;
    for (int key : keys) {
        const QString name = chordName(key, modifiers);
        if (!name.isEmpty())
            out << name;
    }
    return out;
}

// Text that Qt cannot parse is shown as written. Only the first chord of a multi-chord sequence is
// named. For example, "Ctrl+F" gives "Ctrl + F" and "/" gives "/".
QString sequenceName(const QString& portable)
{
    const QKeySequence seq(portable, QKeySequence::PortableText);
    if (seq.isEmpty())
        return portable;
    const QKeyCombination c = seq[0];
    return chordName(c.key(), c.keyboardModifiers());
}

} // namespace

// The table is built on the first call and shared afterwards. Its order decides which binding
// `gridActionForKey` returns first, and the order of the help lines.
const QList<GridKeyBinding>& gridKeyBindings()
{
    using A = GridAction;
    const Qt::KeyboardModifiers none, shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    static const QList<GridKeyBinding> table{
        {{Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down}, none, ctrlAlt | shift, GridBasics, A::Move,
         QStringLiteral("Passer à la carte voisine")},
        {{Qt::Key_Home}, none, ctrlAlt | shift, GridBasics, A::First, QStringLiteral("Aller à la première carte")},
        {{Qt::Key_End}, none, ctrlAlt | shift, GridBasics, A::Last, QStringLiteral("Aller à la dernière carte")},
        {{Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}, none, ctrlAlt | shift, GridBasics, A::Open,
         QStringLiteral("Ouvrir la carte")},
        {{Qt::Key_Menu}, none, ctrlAlt | shift, GridActions, A::Actions, QStringLiteral("Actions de la carte")},
        {{Qt::Key_F10}, shift, ctrlAlt, GridActions, A::Actions, QStringLiteral("Actions de la carte")},
        {{Qt::Key_Delete}, none, ctrlAlt | shift, GridDelete, A::Delete, QStringLiteral("Supprimer la carte")},
    };
    return table;
}

// `GridBasics` is 0, so `b.feature & features` can never select it; basic bindings are kept by the
// explicit test and apply to every grid. Moves return `Move` too, for the caller to leave to the
// view.
GridAction gridActionForKey(int key, Qt::KeyboardModifiers modifiers, unsigned features)
{
    for (const GridKeyBinding& b : gridKeyBindings()) {
        if (b.feature != GridBasics && !(b.feature & features))
            continue;
        if (b.keys.contains(key) && modifiersFit(modifiers, b.required, b.forbidden))
            return b.action;
    }
    return GridAction::None;
}

// Shares the static, first-match layout of the grid table. Rows with the same description (Up and
// Down) merge into one help line.
const QList<ChapterListKeyBinding>& chapterListKeyBindings()
{
    using A = ChapterListAction;
    const Qt::KeyboardModifiers none, shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    static const QList<ChapterListKeyBinding> table{
        {{Qt::Key_Up}, none, ctrlAlt | shift, A::Previous, QStringLiteral("Passer au chapitre voisin")},
        {{Qt::Key_Down}, none, ctrlAlt | shift, A::Next, QStringLiteral("Passer au chapitre voisin")},
        {{Qt::Key_Home}, none, ctrlAlt | shift, A::First, QStringLiteral("Aller au premier chapitre de la liste")},
        {{Qt::Key_End}, none, ctrlAlt | shift, A::Last, QStringLiteral("Aller au dernier chapitre de la liste")},
        {{Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}, none, ctrlAlt | shift, A::Open,
         QStringLiteral("Lire le chapitre")},
        // Maj + T before T: the same key, one more modifier.
        {{Qt::Key_T}, shift, ctrlAlt, A::DownloadAll, QStringLiteral("Télécharger tous les chapitres")},
        {{Qt::Key_T}, none, ctrlAlt | shift, A::Download, QStringLiteral("Télécharger le chapitre")},
        {{Qt::Key_N}, none, ctrlAlt | shift, A::DownloadUnread, QStringLiteral("Télécharger les chapitres non lus")},
    };
    return table;
}

// Unlike the grid lookup, this one has no feature filter: every row applies to every chapter list.
ChapterListAction chapterListActionForKey(int key, Qt::KeyboardModifiers modifiers)
{
    for (const ChapterListKeyBinding& b : chapterListKeyBindings())
        if (b.keys.contains(key) && modifiersFit(modifiers, b.required, b.forbidden))
            return b.action;
    return ChapterListAction::None;
}

// `current` is clamped before a relative move, so an out-of-range row still moves inside the list.
// With count 5 and current 7, from becomes 4, Previous gives 3 and Next gives 4.
int chapterListIndexAfter(ChapterListAction action, int current, int count)
{
    // An empty list has no row to select, whatever the action.
    if (count <= 0)
        return -1;
    const int from = std::clamp(current, 0, count - 1);
    switch (action) {
    case ChapterListAction::Previous: return current < 0 ? 0 : std::max(0, from - 1);
    case ChapterListAction::Next: return current < 0 ? 0 : std::min(count - 1, from + 1);
    case ChapterListAction::First: return 0;
    case ChapterListAction::Last: return count - 1;
    // Non-move actions return `current` unclamped, even when it is -1 or past the end.
    default: return current;
    }
}

// A `{}` character is a null `QChar`: such commands have no typed character and are reached only
// through their sequences.
const QList<CommandShortcut>& commandShortcuts()
{
    static const QList<CommandShortcut> table{
        {QStringLiteral("help"), {QStringLiteral("F1")}, u'?', OnEveryScreen,
         QStringLiteral("Afficher les raccourcis clavier")},
        {QStringLiteral("search"), {QStringLiteral("Ctrl+F"), QStringLiteral("/")}, {}, OnShell,
         QStringLiteral("Aller à la recherche")},
        {QStringLiteral("reload"), {QStringLiteral("F5")}, {}, OnHistory, QStringLiteral("Actualiser")},
    };
    return table;
}

// Returns the sequences of the first command with that name, or an empty list for an unknown
// command.
QStringList sequencesFor(const QString& command)
{
    for (const CommandShortcut& c : commandShortcuts())
        if (c.command == command)
            return c.sequences;
    return {};
}

// Only single-character text can match. Commands with a null character are skipped, so "?" gives
// "help" and any other single character gives an empty string.
QString commandForText(const QString& text)
{
    if (text.size() != 1)
        return {};
    for (const CommandShortcut& c : commandShortcuts())
        if (!c.character.isNull() && c.character == text.front())
            return c.command;
    return {};
}

QString keyName(int key)
{
    switch (key) {
    case Qt::Key_Left: return QStringLiteral("Flèche gauche");
    case Qt::Key_Right: return QStringLiteral("Flèche droite");
    case Qt::Key_Up: return QStringLiteral("Flèche haut");
    case Qt::Key_Down: return QStringLiteral("Flèche bas");
    case Qt::Key_PageUp: return QStringLiteral("Pg préc");
    case Qt::Key_PageDown: return QStringLiteral("Pg suiv");
    case Qt::Key_Home: return QStringLiteral("Début");
    case Qt::Key_End: return QStringLiteral("Fin");
    case Qt::Key_Space: return QStringLiteral("Espace");
    case Qt::Key_Return: return QStringLiteral("Entrée");
    case Qt::Key_Enter: return QStringLiteral("Entrée (pavé numérique)");
    case Qt::Key_Escape: return QStringLiteral("Échap");
    case Qt::Key_Delete: return QStringLiteral("Suppr");
    case Qt::Key_Backspace: return QStringLiteral("Retour arrière");
    case Qt::Key_Tab: return QStringLiteral("Tab");
    case Qt::Key_Menu: return QStringLiteral("Menu contextuel");
    // An empty name makes `chordName` return empty too, which removes the key from every help
    // line.
    case Qt::Key_Back: return {};
    default: break;
    }
    // The arithmetic relies on F1–F35 being consecutive key codes: `Qt::Key_F10` gives "F10".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    // Letters, digits and signs: the character itself.
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return QString(QChar(key)).toUpper();
    // Any other key takes Qt's platform-native name.
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

// Modifiers are always written in the order Ctrl, Alt, Maj, whatever their bit order, and Meta is
// not shown. For example, `chordName(Qt::Key_F10, Qt::ShiftModifier)` gives "Maj + F10".
QString chordName(int key, Qt::KeyboardModifiers modifiers)
{
    const QString name = keyName(key);
    if (name.isEmpty())
        return {};
    QStringList parts;
    if (modifiers.testFlag(Qt::ControlModifier))
        parts << QStringLiteral("Ctrl");
    if (modifiers.testFlag(Qt::AltModifier))
        parts << QStringLiteral("Alt");
    if (modifiers.testFlag(Qt::ShiftModifier))
        parts << QStringLiteral("Maj");
    parts << name;
    return parts.join(QStringLiteral(" + "));
}

// The comparison is exact and case-sensitive.
HelpScreenFlag helpScreenForPage(const QString& pageName)
{
    if (pageName == QLatin1String("home"))
        return OnCatalogue;
    if (pageName == QLatin1String("bookmarks"))
        return OnFavourites;
    if (pageName == QLatin1String("history"))
        return OnHistory;
    if (pageName == QLatin1String("downloads"))
        return OnDownloads;
    if (pageName == QLatin1String("mangaDetails"))
        return OnDetails;
    if (pageName == QLatin1String("settings"))
        return OnSettings;
    if (pageName == QLatin1String("reader"))
        return OnReader;
    return OnOther;
}

// Sections come in a fixed order: reader, card grid, chapter list when the screen has them, then
// "Général", which is always last and always present.
QList<HelpSection> helpFor(HelpScreenFlag screen, bool vertical, bool rightToLeft)
{
    QList<HelpSection> out;
    if (screen == OnReader) {
        HelpSection section{QStringLiteral("Lecteur"), {}};
        // A reader binding is listed only when its `modes` mask shares a bit with the current
        // mode's mask.
        const unsigned mode = reader::readerMode(vertical, rightToLeft);
        for (const reader::ReaderKeyBinding& b : reader::readerKeyBindings()) {
            if (!(b.modes & mode))
                continue;
            // A character binding is typed as the character, whatever keys give it.
            const QStringList keys = !b.character.isNull() ? QStringList{QString(b.character)}
                                                           : chordNames(b.keys, b.required);
            if (!keys.isEmpty())
                addLine(section, keys, b.description);
        }
        out << section;
    }
    // Uses the same feature filter as `gridActionForKey`, so the help shows exactly the grid keys
    // that act on this screen.
    if (hasCardGrid(screen)) {
        HelpSection section{QStringLiteral("Grille des cartes"), {}};
        const unsigned features = gridFeaturesOf(screen);
        for (const GridKeyBinding& b : gridKeyBindings())
            if (b.feature == GridBasics || (b.feature & features))
                addLine(section, chordNames(b.keys, b.required), b.description);
        out << section;
    }
    if (screen == OnDetails) {
        HelpSection section{QStringLiteral("Liste des chapitres"), {}};
        for (const ChapterListKeyBinding& b : chapterListKeyBindings())
            addLine(section, chordNames(b.keys, b.required), b.description);
        out << section;
    }
    HelpSection general{QStringLiteral("Général"),
                        {{{QStringLiteral("Tab"), QStringLiteral("Maj + Tab")},
                          QStringLiteral("Passer au contrôle suivant ou précédent")},
                         {{QStringLiteral("Entrée"), QStringLiteral("Espace")}, QStringLiteral("Activer le contrôle")},
                         {{QStringLiteral("Échap")}, QStringLiteral("Fermer la fenêtre ou le panneau ouvert")}}};
    // `screen` is a single flag, so `OnShell` commands such as search appear on every shell page
    // but not in the reader or on `OnOther`.
    for (const CommandShortcut& c : commandShortcuts()) {
        if (!(c.screens & screen))
            continue;
        QStringList keys;
        // Sequence names come first, then the typed character: help is listed as "F1" then "?".
        for (const QString& s : c.sequences)
            keys << sequenceName(s);
        if (!c.character.isNull())
            keys << QString(c.character);
        addLine(general, keys, c.description);
    }
    out << general;
    return out;
}

// Each section becomes {title, lines}, and each line becomes {keys, description}. Keys stay a
// `QStringList` for QML to join.
QVariantList ShortcutTable::help(const QString& pageName, bool vertical, bool rightToLeft) const
{
    QVariantList sections;
    for (const HelpSection& s : helpFor(helpScreenForPage(pageName), vertical, rightToLeft)) {
        QVariantList lines;
        for (const HelpLine& l : s.lines)
            lines << QVariantMap{{QStringLiteral("keys"), l.keys}, {QStringLiteral("description"), l.description}};
        sections << QVariantMap{{QStringLiteral("title"), s.title}, {QStringLiteral("lines"), lines}};
    }
    return sections;
}

int ShortcutTable::gridAction(int key, int modifiers, int features) const
{
    // The returned int matches `ShortcutTable::Action`, because both enums list the same values in
    // the same order starting from `None`.
    return int(gridActionForKey(key, Qt::KeyboardModifiers(modifiers), unsigned(features)));
}

int ShortcutTable::chapterListAction(int key, int modifiers) const
{
    return int(chapterListActionForKey(key, Qt::KeyboardModifiers(modifiers)));
}

int ShortcutTable::chapterListIndex(int action, int current, int count) const
{
    // The int is cast straight back to `ChapterListAction`, so values outside the enum take the
    // default branch and return `current`.
    return chapterListIndexAfter(ChapterListAction(action), current, count);
}

// Keeps only the chapter list section. The result reads like "Passer au chapitre voisin : Flèche
// haut ou Flèche bas ; Aller au premier chapitre de la liste : Début ; …".
QString ShortcutTable::chapterListSummary() const
{
    QStringList parts;
    for (const HelpSection& s : helpFor(OnDetails))
        if (s.title == QLatin1String("Liste des chapitres"))
            for (const HelpLine& l : s.lines)
                parts << l.description + QStringLiteral(" : ") + l.keys.join(QStringLiteral(" ou "));
    return parts.join(QStringLiteral(" ; "));
}

QStringList ShortcutTable::sequences(const QString& command) const { return sequencesFor(command); }

QString ShortcutTable::commandForText(const QString& text) const { return shortcuts::commandForText(text); }

} // namespace kestrova::shortcuts
