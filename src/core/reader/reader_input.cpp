#include "reader_input.h"

#include "page_sizing.h"

#include <algorithm>
#include <cmath>

namespace kestrova::reader {

ReaderAction actionForKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool vertical,
                          bool rightToLeft)
{
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);

    // The chapter keys are the characters "[" and "]", whatever keys and modifiers typed
    // them: on AZERTY and QWERTZ layouts they need AltGr, which Windows reports as
    // Ctrl+Alt and Linux as a group switch.
    if (text == QLatin1String("]"))
        return ReaderAction::NextChapter;
    if (text == QLatin1String("["))
        return ReaderAction::PreviousChapter;

    if (ctrl) {
        if (vertical) {
            if (key == Qt::Key_Plus || key == Qt::Key_Equal)
                return ReaderAction::WidenStrip;
            if (key == Qt::Key_Minus)
                return ReaderAction::NarrowStrip;
            return ReaderAction::None;
        }
        switch (key) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            return ReaderAction::ZoomIn;
        case Qt::Key_Minus:
            return ReaderAction::ZoomOut;
        case Qt::Key_0:
            return ReaderAction::ZoomReset;
        default:
            return ReaderAction::None;
        }
    }
    // Without text (a synthesised key event), the bracket keys themselves.
    if (text.isEmpty() && key == Qt::Key_BracketRight && !alt)
        return ReaderAction::NextChapter;
    if (text.isEmpty() && key == Qt::Key_BracketLeft && !alt)
        return ReaderAction::PreviousChapter;
    if (alt)
        return ReaderAction::None;

    switch (key) {
    case Qt::Key_G:
        return ReaderAction::OpenSelector;
    case Qt::Key_F11:
        return ReaderAction::ToggleFullScreen;
    case Qt::Key_Escape:
    case Qt::Key_Back: // the system's back request, where the platform has one
        return ReaderAction::Escape;
    default:
        break;
    }

    if (vertical) {
        switch (key) {
        case Qt::Key_Down:
            return ReaderAction::ScrollStepDown;
        case Qt::Key_Up:
            return ReaderAction::ScrollStepUp;
        case Qt::Key_PageDown:
            return ReaderAction::ScrollPageDown;
        case Qt::Key_PageUp:
            return ReaderAction::ScrollPageUp;
        case Qt::Key_Space:
            return shift ? ReaderAction::ScrollPageUp : ReaderAction::ScrollPageDown;
        case Qt::Key_Home:
            return ReaderAction::ScrollToStart;
        case Qt::Key_End:
            return ReaderAction::ScrollToEnd;
        default:
            return ReaderAction::None;
        }
    }

    switch (key) {
    case Qt::Key_Right:
        return rightToLeft ? ReaderAction::PreviousPage : ReaderAction::NextPage;
    case Qt::Key_Left:
        return rightToLeft ? ReaderAction::NextPage : ReaderAction::PreviousPage;
    case Qt::Key_PageDown:
        return ReaderAction::NextPage;
    case Qt::Key_PageUp:
        return ReaderAction::PreviousPage;
    case Qt::Key_Space:
        return shift ? ReaderAction::PreviousPage : ReaderAction::NextPage;
    case Qt::Key_Home:
        return ReaderAction::FirstPage;
    case Qt::Key_End:
        return ReaderAction::LastPage;
    case Qt::Key_Down:
        return ReaderAction::ScrollStepDown; // within a page taller than the window
    case Qt::Key_Up:
        return ReaderAction::ScrollStepUp;
    case Qt::Key_O:
        return ReaderAction::ShiftSpreads;
    default:
        return ReaderAction::None;
    }
}

double wheelScrollPixels(QPoint angleDelta, QPoint pixelDelta, int wheelScrollLines)
{
    if (!pixelDelta.isNull())
        return -double(pixelDelta.y());
    const int lines = std::max(1, wheelScrollLines);
    return -double(angleDelta.y()) / 120.0 * lines * 40.0;
}

double wheelZoomFactor(QPoint angleDelta, QPoint pixelDelta)
{
    const double notches = !angleDelta.isNull() ? angleDelta.y() / 120.0 : pixelDelta.y() / 60.0;
    return std::pow(1.2, notches);
}

double keyScrollStep() { return 60.0; }

double pageScrollStep(double viewportHeight)
{
    return std::max(40.0, viewportHeight - std::max(40.0, viewportHeight * 0.1));
}

double keyZoomFactor() { return 1.25; }

PageTurn dragTurn(const QString& readingDirection, std::optional<double> velocity)
{
    if (!velocity)
        return PageTurn::None;
    const bool towardsRight = *velocity > 0;
    if (readingDirection == kRightToLeft)
        return towardsRight ? PageTurn::Next : PageTurn::Previous;
    return towardsRight ? PageTurn::Previous : PageTurn::Next;
}

PageTurn clickTurn(double x, double width, const QString& readingDirection)
{
    if (!(width > 0))
        return PageTurn::None;
    const bool rtl = readingDirection == kRightToLeft;
    if (x < width / 3.0)
        return rtl ? PageTurn::Next : PageTurn::Previous;
    if (x > width * 2.0 / 3.0)
        return rtl ? PageTurn::Previous : PageTurn::Next;
    return PageTurn::None;
}

} // namespace kestrova::reader
