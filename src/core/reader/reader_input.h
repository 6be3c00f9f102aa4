#pragma once
// Keyboard, wheel, drag and click input of the reader turned into reader actions.
// Pure: the reader screen state carries the actions out.
#include <QList>
#include <QPoint>
#include <QString>
#include <Qt>
#include <optional>

namespace kestrova::reader {

enum class ReaderAction {
    None,
    ScrollStepDown,  // a short step (arrow keys)
    ScrollStepUp,
    ScrollPageDown,  // a window height less a margin
    ScrollPageUp,
    ScrollToStart,
    ScrollToEnd,
    NextPage,
    PreviousPage,
    FirstPage,
    LastPage,
    NextChapter,
    PreviousChapter,
    OpenSelector,     // the page selector (paged reader) or the chapter selector (vertical)
    ToggleFullScreen,
    Escape,           // leaves full screen, or else goes back
    ZoomIn,
    ZoomOut,
    ZoomReset,
    ShiftSpreads,     // double pages paired one page further (and back)
    WidenStrip,       // the vertical reader's width limit, one step
    NarrowStrip,
};

// Where a key binding applies: the vertical reader, the paged reader, and in the paged
// reader which reading direction.
enum ReaderMode : unsigned {
    VerticalMode = 0x1,
    PagedLeftToRight = 0x2,
    PagedRightToLeft = 0x4,
    PagedMode = PagedLeftToRight | PagedRightToLeft,
    AnyMode = VerticalMode | PagedMode,
};
unsigned readerMode(bool vertical, bool rightToLeft);

// One line of the reader's key table. A binding with a `character` matches that typed
// character whatever keys and modifiers typed it (on AZERTY and QWERTZ layouts "[" and
// "]" need AltGr, which Windows reports as Ctrl+Alt and Linux as a group switch); its
// `keys` then match only a key event without text (a synthesised one). A binding
// without a character matches any of its `keys` when every modifier of `required` is
// held and none of `forbidden` is (Shift, Ctrl and Alt; the others are ignored).
struct ReaderKeyBinding {
    QList<int> keys;
    QChar character;
    Qt::KeyboardModifiers required;
    Qt::KeyboardModifiers forbidden;
    unsigned modes = AnyMode;
    ReaderAction action = ReaderAction::None;
    QString description; // in French, as the shortcuts help shows it
};

// The reader's keys, first match wins. Both `actionForKey` and the shortcuts help read it.
const QList<ReaderKeyBinding>& readerKeyBindings();

// `text` is the key's text ("]" may come from a key with modifiers on some layouts).
ReaderAction actionForKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool vertical,
                          bool rightToLeft);

// Pixels to scroll down (negative: up) for one wheel event. Touchpads report pixels,
// taken as they are; wheels report eighths of a degree (120 per notch), each notch
// moving `wheelScrollLines` lines of 40 pixels.
double wheelScrollPixels(QPoint angleDelta, QPoint pixelDelta, int wheelScrollLines = 3);
// The zoom factor of a Ctrl + wheel event (1.2 per notch away from the user).
double wheelZoomFactor(QPoint angleDelta, QPoint pixelDelta);

// Scroll distances.
double keyScrollStep();
double pageScrollStep(double viewportHeight);
// Zoom factor of one Ctrl + "+" / Ctrl + "-" step.
double keyZoomFactor();

enum class PageTurn { None, Next, Previous };
// A horizontal drag ended with velocity v (logical pixels per second, positive to the
// right): in "rtl" v > 0 turns to the next page and any other v to the previous one; in
// the other directions v > 0 turns back and any other v forward. No velocity: nothing.
PageTurn dragTurn(const QString& readingDirection, std::optional<double> velocity);
// A click on the left or right third of the page turns it (mirrored in "rtl").
PageTurn clickTurn(double x, double width, const QString& readingDirection);

} // namespace kestrova::reader
