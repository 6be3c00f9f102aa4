/*
 * Maps the reader preferences to the preference store. Reading is synchronous and fills absent
 * keys with defaults that depend on the window width. Writing awaits each key in turn, so a
 * failure partway leaves the earlier keys written.
 */
#include "reader_preferences.h"

#include "page_sizing.h"
#include "strip_width.h"

namespace kestrova::reader {

ReaderPreferences ReaderPreferences::read(const PreferenceStore& store, double windowWidth)
{
    const bool narrow = isNarrowWindow(windowWidth);
    ReaderPreferences p;
    p.readingDirection = store.getString(kReadingDirection).value_or(kVertical);
    const std::optional<QString> pageSize = store.getString(kPageSize);
    // The phone fit applies only when nothing is stored. At width 400 with no key, the result is
    // mobile fit; a stored "fit-height" stays "fit-height" at any width.
    p.pageSize = narrow && !pageSize ? kMobileFit : pageSize.value_or(kFitWidth);
    p.zoomLevel = store.getDouble(kZoomLevel).value_or(1.0);
    p.showPageNumbers = store.getBool(kShowPageNumbers).value_or(false);
    p.smoothScrolling = store.getBool(kSmoothScrolling).value_or(true);
    p.doublePage = store.getString(kDoublePage).value_or(QStringLiteral("auto"));
    p.coverAlone = store.getBool(kCoverAlone).value_or(true);
    const std::optional<qint64> maxWidth = store.getInt(kVerticalMaxWidth);
    // A stored width is normalized to a valid choice; an absent one depends on the window.
    p.verticalMaxWidth = maxWidth ? normalizedStripWidth(*maxWidth) : defaultStripWidth(windowWidth);
    return p;
}

// The preferences are taken by value so the coroutine frame keeps its own copy across every
// suspension.
QCoro::Task<void> ReaderPreferences::write(PreferenceStore& store, ReaderPreferences p)
{
    co_await store.setString(kReadingDirection, p.readingDirection);
    co_await store.setString(kPageSize, p.pageSize);
    co_await store.setDouble(kZoomLevel, p.zoomLevel);
    co_await store.setBool(kShowPageNumbers, p.showPageNumbers);
    co_await store.setBool(kSmoothScrolling, p.smoothScrolling);
    co_await store.setString(kDoublePage, p.doublePage);
    co_await store.setBool(kCoverAlone, p.coverAlone);
    co_await store.setInt(kVerticalMaxWidth, p.verticalMaxWidth);
}

} // namespace kestrova::reader
