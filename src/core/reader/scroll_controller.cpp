/*
 * Keeps the offset and viewport height last reported by the list, and the content height set by
 * the reader. Jump and scroll requests become signals to the list, clamped between 0 and the
 * content height less the viewport. An animated request remembers its target until
 * animationFinished, detach, a jump or dispose clears the animating flag, so scrollBy can chain
 * from that pending target.
 */
#include "scroll_controller.h"

#include <algorithm>

namespace kestrova {

// Example: content 3000 and viewport 800 give 2200; content 500 and viewport 800 give 0, not -300.
double ScrollController::maxScrollExtent() const { return std::max(0.0, m_content - m_viewport); }

// The floor at 0 above keeps the upper bound of std::clamp at or above its lower bound, which
// std::clamp requires.
double ScrollController::clampOffset(double offset) const { return std::clamp(offset, 0.0, maxScrollExtent()); }

void ScrollController::attach()
{
    if (m_attached || m_disposed)
        return;
    m_attached = true;
    emit changed();
}

void ScrollController::detach()
{
    if (!m_attached)
        return;
    m_attached = false;
    m_animating = false;
    emit changed();
}

void ScrollController::report(double offset, double viewportHeight)
{
    // A report that changes nothing emits nothing, so a list echoing the same values causes no
    // churn.
    if (m_disposed || (offset == m_offset && viewportHeight == m_viewport))
        return;
    const bool moved = offset != m_offset;
    m_offset = offset;
    m_viewport = viewportHeight;
    emit changed();
    // A change of viewport height alone emits changed but not scrolled.
    if (moved)
        emit scrolled();
}

void ScrollController::animationFinished() { m_animating = false; }

void ScrollController::setContentHeight(double height)
{
    if (height == m_content)
        return;
    m_content = height;
    emit changed();
}

void ScrollController::jumpTo(double offset)
{
    if (m_disposed)
        return;
    m_animating = false;
    emit jumpRequested(clampOffset(offset));
}

void ScrollController::scrollBy(double delta, bool animated)
{
    // Chained animated scrolls add up: from offset 0, two animated scrollBy(300) calls target 300
    // and then 600, not 300 twice.
    const double from = m_animating ? m_target : m_offset;
    scrollTo(from + delta, animated);
}

void ScrollController::scrollTo(double target, bool animated)
{
    if (m_disposed)
        return;
    const double to = clampOffset(target);
    if (!animated) {
        jumpTo(to);
        return;
    }
    m_animating = true;
    m_target = to;
    emit scrollRequested(to, true);
}

void ScrollController::dispose()
{
    m_disposed = true;
    m_attached = false;
    m_animating = false;
}

} // namespace kestrova
