#pragma once
// The reader preferences and their keys: direction, fit mode, zoom level, page numbers,
// smooth scrolling, double pages (with the cover alone) and the vertical reader's width
// limit. Read once when a reader opens, written by "Appliquer" (and by the width keys).
#include "platform/preferences.h"

#include <QCoroTask>
#include <QString>

namespace kestrova::reader {

struct ReaderPreferences {
    static inline const QString kReadingDirection = QStringLiteral("readingDirection");
    static inline const QString kPageSize = QStringLiteral("pageSize");
    static inline const QString kZoomLevel = QStringLiteral("zoomLevel");
    static inline const QString kShowPageNumbers = QStringLiteral("showPageNumbers");
    static inline const QString kSmoothScrolling = QStringLiteral("smoothScrolling");
    static inline const QString kDoublePage = QStringLiteral("doublePage");
    static inline const QString kCoverAlone = QStringLiteral("coverAlone");
    // The width limit belongs to the vertical mode: the paged modes never read it.
    static inline const QString kVerticalMaxWidth = QStringLiteral("verticalMaxWidth");

    // The reader's construction values; they stay in force only when reading fails.
    QString readingDirection = QStringLiteral("vertical");
    QString pageSize = QStringLiteral("fit-width");
    double zoomLevel = 1.0;
    bool showPageNumbers = true;
    bool smoothScrolling = true;
    QString doublePage = QStringLiteral("auto");
    bool coverAlone = true;
    int verticalMaxWidth = 0; // no limit

    bool operator==(const ReaderPreferences&) const = default;

    // The stored values, with the defaults of absent keys: "vertical"; "mobile-fit" on a
    // narrow window (narrower than 600) else "fit-width"; 1.0; false; true; "auto"; true;
    // a width limit of 1,000 on a window wider than 1,200, else none. Throws
    // (PreferenceTypeError) when a stored value has another type; nothing is half read.
    static ReaderPreferences read(const PreferenceStore& store, double windowWidth);
    // Writes the keys in order, each awaited. A failed write throws; the earlier
    // ones stay written.
    static QCoro::Task<void> write(PreferenceStore& store, ReaderPreferences preferences);
};

} // namespace kestrova::reader
