/*
 * Turns reader input into actions and distances, with no state of its own: keys go through one
 * ordered table that both the key lookup and the shortcuts help read, and wheel, drag and click
 * events become scroll pixels, zoom factors or page turns. The reading mode is a bit mask, and
 * each binding names the masks it applies in. The key lookup makes two passes over the table:
 * typed characters first, then key codes with their modifiers. The screen state carries out
 * whatever comes back.
 */
#include "reader_input.h"

#include "page_sizing.h"

#include <algorithm>
#include <cmath>

namespace kestrova::reader {

unsigned readerMode(bool vertical, bool rightToLeft)
{
    // The vertical reader ignores the direction: a vertical "rtl" reader gets the same bindings as
    // a vertical "ltr" one.
    if (vertical)
        return VerticalMode;
    return rightToLeft ? PagedRightToLeft : PagedLeftToRight;
}

const QList<ReaderKeyBinding>& readerKeyBindings()
{
    using A = ReaderAction;
    // These modifier sets are used only when the static table below is first built.
    const Qt::KeyboardModifiers none, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    const Qt::KeyboardModifiers ctrlAltShift = ctrlAlt | Qt::ShiftModifier;
    // Shift is ignored by the plain keys, except where it turns the key around (Space).
    static const QList<ReaderKeyBinding> table{
        // Chapters: the characters, whatever typed them, or the bracket keys themselves.
        {{Qt::Key_BracketRight}, u']', none, ctrlAlt, AnyMode, A::NextChapter, QStringLiteral("Chapitre suivant")},
        {{Qt::Key_BracketLeft}, u'[', none, ctrlAlt, AnyMode, A::PreviousChapter,
         QStringLiteral("Chapitre précédent")},
        // Zoom of the paged reader.
        {{Qt::Key_Plus, Qt::Key_Equal}, {}, ctrl, none, PagedMode, A::ZoomIn, QStringLiteral("Agrandir")},
        {{Qt::Key_Minus}, {}, ctrl, none, PagedMode, A::ZoomOut, QStringLiteral("Réduire")},
        {{Qt::Key_0}, {}, ctrl, none, PagedMode, A::ZoomReset, QStringLiteral("Taille d'origine")},
        // Width limit of the vertical strip.
        {{Qt::Key_Plus, Qt::Key_Equal}, {}, ctrl, none, VerticalMode, A::WidenStrip, QStringLiteral("Élargir la bande")},
        {{Qt::Key_Minus}, {}, ctrl, none, VerticalMode, A::NarrowStrip, QStringLiteral("Réduire la bande")},
        // Both readers.
        {{Qt::Key_G}, {}, none, ctrlAlt, AnyMode, A::OpenSelector, QStringLiteral("Aller à une page ou un chapitre")},
        {{Qt::Key_F11}, {}, none, ctrlAlt, AnyMode, A::ToggleFullScreen, QStringLiteral("Plein écran")},
        // Key_Back: the system's back request, where the platform has one.
        {{Qt::Key_Escape, Qt::Key_Back}, {}, none, ctrlAlt, AnyMode, A::Escape,
         QStringLiteral("Quitter le plein écran, sinon revenir")},
        // The vertical reader scrolls.
        {{Qt::Key_Down}, {}, none, ctrlAlt, VerticalMode, A::ScrollStepDown, QStringLiteral("Descendre un peu")},
        {{Qt::Key_Up}, {}, none, ctrlAlt, VerticalMode, A::ScrollStepUp, QStringLiteral("Monter un peu")},
        {{Qt::Key_PageDown}, {}, none, ctrlAlt, VerticalMode, A::ScrollPageDown, QStringLiteral("Descendre d'un écran")},
        {{Qt::Key_Space}, {}, none, ctrlAltShift, VerticalMode, A::ScrollPageDown,
         QStringLiteral("Descendre d'un écran")},
        {{Qt::Key_PageUp}, {}, none, ctrlAlt, VerticalMode, A::ScrollPageUp, QStringLiteral("Monter d'un écran")},
        {{Qt::Key_Space}, {}, shift, ctrlAlt, VerticalMode, A::ScrollPageUp, QStringLiteral("Monter d'un écran")},
        {{Qt::Key_Home}, {}, none, ctrlAlt, VerticalMode, A::ScrollToStart, QStringLiteral("Début du chapitre")},
        {{Qt::Key_End}, {}, none, ctrlAlt, VerticalMode, A::ScrollToEnd, QStringLiteral("Fin du chapitre")},
        // The paged reader turns pages; the arrows follow the reading direction.
        {{Qt::Key_Right}, {}, none, ctrlAlt, PagedLeftToRight, A::NextPage, QStringLiteral("Page suivante")},
        {{Qt::Key_Left}, {}, none, ctrlAlt, PagedRightToLeft, A::NextPage, QStringLiteral("Page suivante")},
        {{Qt::Key_PageDown}, {}, none, ctrlAlt, PagedMode, A::NextPage, QStringLiteral("Page suivante")},
        {{Qt::Key_Space}, {}, none, ctrlAltShift, PagedMode, A::NextPage, QStringLiteral("Page suivante")},
        {{Qt::Key_Left}, {}, none, ctrlAlt, PagedLeftToRight, A::PreviousPage, QStringLiteral("Page précédente")},
        {{Qt::Key_Right}, {}, none, ctrlAlt, PagedRightToLeft, A::PreviousPage, QStringLiteral("Page précédente")},
        {{Qt::Key_PageUp}, {}, none, ctrlAlt, PagedMode, A::PreviousPage, QStringLiteral("Page précédente")},
        {{Qt::Key_Space}, {}, shift, ctrlAlt, PagedMode, A::PreviousPage, QStringLiteral("Page précédente")},
        {{Qt::Key_Home}, {}, none, ctrlAlt, PagedMode, A::FirstPage, QStringLiteral("Première page")},
        {{Qt::Key_End}, {}, none, ctrlAlt, PagedMode, A::LastPage, QStringLiteral("Dernière page")},
        // Double pages: moves the pairing by one page, for chapters whose spreads are off.
        {{Qt::Key_O}, {}, none, ctrlAlt, PagedMode, A::ShiftSpreads,
         QStringLiteral("Décaler les doubles pages d'une page")},
        // Within a page taller than the window.
        {{Qt::Key_Down}, {}, none, ctrlAlt, PagedMode, A::ScrollStepDown, QStringLiteral("Descendre dans la page")},
        {{Qt::Key_Up}, {}, none, ctrlAlt, PagedMode, A::ScrollStepUp, QStringLiteral("Monter dans la page")},
    };
    return table;
}

ReaderAction actionForKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool vertical,
                          bool rightToLeft)
{
    // The bit of the current mode; a binding applies when its `modes` mask shares that bit.
    const unsigned mode = readerMode(vertical, rightToLeft);
    const auto& table = readerKeyBindings();
    // A typed character first, whatever the modifiers.
    if (text.size() == 1)
        for (const ReaderKeyBinding& b : table)
            if (!b.character.isNull() && b.character == text.front() && (b.modes & mode))
                return b.action;
    // Only Shift, Ctrl and Alt count; keypad, Meta and group-switch bits are masked off, so they
    // neither satisfy nor block a binding.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    for (const ReaderKeyBinding& b : table) {
        if (!(b.modes & mode) || !b.keys.contains(key))
            continue;
        // A character row's key codes match only text-less events; a bracket key that typed some
        // other character is left to the rows without a character.
        if (!b.character.isNull() && !text.isEmpty())
            continue;
        // Every required modifier held and no forbidden one. Plain Space (none held) passes the
        // ctrlAltShift row. Ctrl+Space passes no Space row, so it falls through to None.
        if ((held & b.required) == b.required && !(held & b.forbidden))
            return b.action;
    }
    return ReaderAction::None;
}

double wheelScrollPixels(QPoint angleDelta, QPoint pixelDelta, int wheelScrollLines)
{
    // A touchpad's pixel delta wins over the angle; moving content down (positive y) scrolls up,
    // hence the sign flip.
    if (!pixelDelta.isNull())
        return -double(pixelDelta.y());
    // A setting of 0 or less still moves one line. Example: one notch away from the user
    // (angleDelta.y = 120) with 3 lines gives -120 / 120 × 3 × 40 = -120 pixels, i.e. up.
    const int lines = std::max(1, wheelScrollLines);
    return -double(angleDelta.y()) / 120.0 * lines * 40.0;
}

double wheelZoomFactor(QPoint angleDelta, QPoint pixelDelta)
{
    // An angle reading counts 120 per notch; a pixel-only reading counts 60 pixels as one notch.
    // Example: angleDelta.y = 240 gives 1.2² = 1.44; -120 gives 1 / 1.2 ≈ 0.833.
    const double notches = !angleDelta.isNull() ? angleDelta.y() / 120.0 : pixelDelta.y() / 60.0;
    return std::pow(1.2, notches);
}

double keyScrollStep() { return 60.0; }

double pageScrollStep(double viewportHeight)
{
    // One screen less a margin of 10 % of it, at least 40, and never under 40 in all. For 800 the
    // margin is 80, so the step is 720. For 300 the margin is 40, so the step is 260. For 60 the
    // step would be 20, so it becomes 40.
    return std::max(40.0, viewportHeight - std::max(40.0, viewportHeight * 0.1));
}

double keyZoomFactor() { return 1.25; }

PageTurn dragTurn(const QString& readingDirection, std::optional<double> velocity)
{
    if (!velocity)
        return PageTurn::None;
    // A velocity of exactly 0 counts as not towards the right: Next in left-to-right and vertical,
    // Previous in "rtl".
    const bool towardsRight = *velocity > 0;
    if (readingDirection == kRightToLeft)
        return towardsRight ? PageTurn::Next : PageTurn::Previous;
    return towardsRight ? PageTurn::Previous : PageTurn::Next;
}

PageTurn clickTurn(double x, double width, const QString& readingDirection)
{
    // Written negated so that a NaN width, as well as 0 or a negative one, turns nothing.
    if (!(width > 0))
        return PageTurn::None;
    const bool rtl = readingDirection == kRightToLeft;
    // Thirds of the width: for 900, x below 300 is the left third and x above 600 the right; the
    // middle third (borders included) turns nothing.
    if (x < width / 3.0)
        return rtl ? PageTurn::Next : PageTurn::Previous;
    if (x > width * 2.0 / 3.0)
        return rtl ? PageTurn::Previous : PageTurn::Next;
    return PageTurn::None;
}

} // namespace kestrova::reader
