#pragma once
// The five reader preferences and their keys: direction, fit mode, zoom level, page
// numbers and smooth scrolling. Read once when a reader opens, written by "Appliquer".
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

    // The reader's construction values; they stay in force only when reading fails.
    QString readingDirection = QStringLiteral("vertical");
    QString pageSize = QStringLiteral("fit-width");
    double zoomLevel = 1.0;
    bool showPageNumbers = true;
    bool smoothScrolling = true;

    bool operator==(const ReaderPreferences&) const = default;

    // The stored values, with the defaults of absent keys: "vertical"; "mobile-fit" on a
    // narrow window (narrower than 600) else "fit-width"; 1.0; false; true. Throws
    // (PreferenceTypeError) when a stored value has another type; nothing is half read.
    static ReaderPreferences read(const PreferenceStore& store, double windowWidth);
    // Writes the five keys in order, each awaited. A failed write throws; the earlier
    // ones stay written.
    static QCoro::Task<void> write(PreferenceStore& store, ReaderPreferences preferences);
};

} // namespace kestrova::reader
