#pragma once
// What a history card shows for one reading-progress entry and the catalogue record of its
// work (when the catalogue has it): the progress bar, its label, icon and colours, the
// chapter badge, the title, the cover and the date.
#include "models/manga.h"
#include "models/reading_progress.h"

#include <QColor>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace kestrova {

class HistoryMangaCard {
public:
    // The four colour families of the progress band.
    enum class Family { Green, Blue, LightBlue, Indigo };
    enum class Icon { Play, Check };

    struct Progress {
        double barValue = 0;   // 0 to 1 (a count past the catalogue's gives a full bar)
        QString label;
        Icon icon = Icon::Play;
        Family family = Family::Blue;
    };

    // The catalogue chapter count: the record's `chapterCount` when it is 1 or more.
    static std::optional<qint64> catalogueChapterCount(const std::optional<Manga>& manga);
    // The progress rule of the card.
    static Progress progressOf(const ReadingProgress& progress, const std::optional<Manga>& manga);

    static QString _getProgressText(const ReadingProgress& progress, const std::optional<Manga>& manga);
    // Shade 700 of the card's family, or shade 900 when `isDarker`.
    static QColor _calculateChapterProgressColor(const ReadingProgress& progress, const std::optional<Manga>& manga,
                                                 bool isDarker);
    static QColor familyColor(Family family, bool isDarker);

    // The record's title, else the entry's, else "Manga inconnu".
    static QString title(const ReadingProgress& progress, const std::optional<Manga>& manga);
    // The record's cover address, else the entry's, else "".
    static QString coverUrl(const ReadingProgress& progress, const std::optional<Manga>& manga);
    // "dd MMM yyyy" in English month names, in the value's own zone (a UTC time stays UTC).
    static QString formatDate(const DateTime& value);

    // Everything the card draws, by name, for QML: title, coverUrl, chapterLabel ("CH. 7"),
    // chapter, dateText, barValue, progressText, icon (a Material icon name),
    // colour (shade 700) and darkColour (shade 900).
    static QVariantMap describe(const ReadingProgress& progress, const std::optional<Manga>& manga);
};

} // namespace kestrova
