/*
 * Derives everything a history card displays from one reading-progress entry and the optional
 * catalogue record of its work. progressOf is the single rule behind the bar, label, icon and
 * colour family; _getProgressText, _calculateChapterProgressColor and describe all call it. When
 * the catalogue gives a chapter count the chapter ratio decides; otherwise the entry's own
 * percentage does. describe gathers the results into one map for QML.
 */
#include "history_manga_card.h"

#include <QDate>
#include <QLocale>
#include <cmath>

namespace kestrova {

namespace {
// Halves away from zero (3 of 8 chapters gives 38).
qint64 roundedPercent(qint64 chapter, qint64 count)
{
    // count is at least 1 here, since catalogueChapterCount only yields counts of 1 or more.
    return qint64(std::llround(double(chapter) * 100.0 / double(count)));
}

// Keeps bar values in 0..1, so a negative chapter shows an empty bar.
double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
} // namespace

std::optional<qint64> HistoryMangaCard::catalogueChapterCount(const std::optional<Manga>& manga)
{
    // A count of 0 or less is treated as unknown, which sends progressOf to the entry's own
    // percentage.
    if (manga && manga->chapterCount >= 1)
        return manga->chapterCount;
    return std::nullopt;
}

HistoryMangaCard::Progress HistoryMangaCard::progressOf(const ReadingProgress& p, const std::optional<Manga>& manga)
{
    Progress out;
    const std::optional<qint64> count = catalogueChapterCount(manga);
    const QString n = QString::number(p.chapter);
    if (count) {
        const QString c = QString::number(*count);
        const double ratio = double(p.chapter) / double(*count);
        out.barValue = clamp01(ratio);
        // Example: chapter 6 of 8 gives "75% (6/8)", ratio 0.75 and LightBlue; 2 of 8 gives 0.25
        // and Blue; 1 of 8 gives Indigo.
        if (p.chapter < *count) {
            out.label = QString::number(roundedPercent(p.chapter, *count)) + QStringLiteral("% (") + n
                        + QStringLiteral("/") + c + QStringLiteral(")");
            out.icon = Icon::Play;
            out.family = ratio >= 0.75 ? Family::LightBlue : ratio >= 0.25 ? Family::Blue : Family::Indigo;
        } else {
            // A chapter equal to or above the count is complete; the bar is clamped to 1, but the
            // label shows the real numbers, such as "Complété (9/8)".
            out.label = QStringLiteral("Complété (") + n + QStringLiteral("/") + c + QStringLiteral(")");
            out.icon = Icon::Check;
            out.family = Family::Green;
        }
        return out;
    }
    // Without a catalogue count only exactly 100 counts as finished; other values, even above 100,
    // keep the play icon with a clamped bar.
    if (p.progress == 100) {
        out.barValue = 1;
        out.label = QStringLiteral("Terminé");
        out.icon = Icon::Check;
        out.family = Family::Green;
    } else {
        out.barValue = clamp01(double(p.progress) / 100.0);
        out.label = QString::number(p.progress) + QStringLiteral("%");
        out.icon = Icon::Play;
        out.family = Family::Blue;
    }
    return out;
}

QString HistoryMangaCard::_getProgressText(const ReadingProgress& progress, const std::optional<Manga>& manga)
{
    return progressOf(progress, manga).label;
}

QColor HistoryMangaCard::_calculateChapterProgressColor(const ReadingProgress& progress,
                                                        const std::optional<Manga>& manga, bool isDarker)
{
    return familyColor(progressOf(progress, manga).family, isDarker);
}

QColor HistoryMangaCard::familyColor(Family family, bool isDarker)
{
    switch (family) {
    case Family::Green: return QColor(isDarker ? 0xFF1B5E20 : 0xFF388E3C);
    case Family::Blue: return QColor(isDarker ? 0xFF0D47A1 : 0xFF1976D2);
    case Family::LightBlue: return QColor(isDarker ? 0xFF01579B : 0xFF0288D1);
    case Family::Indigo: return QColor(isDarker ? 0xFF1A237E : 0xFF303F9F);
    }
    // Reached only for a value outside the four listed families; it uses the Blue colours.
    return QColor(isDarker ? 0xFF0D47A1 : 0xFF1976D2);
}

QString HistoryMangaCard::title(const ReadingProgress& progress, const std::optional<Manga>& manga)
{
    // Any catalogue record overrides the entry's title, even an empty one.
    if (manga)
        return manga->title;
    if (progress.mangaTitle)
        return *progress.mangaTitle;
    return QStringLiteral("Manga inconnu");
}

QString HistoryMangaCard::coverUrl(const ReadingProgress& progress, const std::optional<Manga>& manga)
{
    if (manga)
        return manga->coverUrl;
    return progress.coverUrl.value_or(QString());
}

QString HistoryMangaCard::formatDate(const DateTime& value)
{
    // The value's own wall-clock date: no conversion between UTC and local time.
    const QDate date(value.year(), value.month(), value.day());
    // A fixed English (US) locale keeps month abbreviations independent of the system language.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, QStringLiteral("dd MMM yyyy"));
}

QVariantMap HistoryMangaCard::describe(const ReadingProgress& progress, const std::optional<Manga>& manga)
{
    const Progress p = progressOf(progress, manga);
    QVariantMap m;
    m.insert(QStringLiteral("slug"), progress.mangaSlug);
    m.insert(QStringLiteral("title"), title(progress, manga));
    m.insert(QStringLiteral("coverUrl"), coverUrl(progress, manga));
    m.insert(QStringLiteral("chapter"), progress.chapter);
    m.insert(QStringLiteral("chapterLabel"), QStringLiteral("CH. ") + QString::number(progress.chapter));
    m.insert(QStringLiteral("dateText"), formatDate(progress.updatedAt));
    m.insert(QStringLiteral("barValue"), p.barValue);
    m.insert(QStringLiteral("progressText"), p.label);
    // The Icon enum is mapped to the icon name strings the QML side uses.
    m.insert(QStringLiteral("icon"), p.icon == Icon::Check ? QStringLiteral("check_circle")
                                                           : QStringLiteral("play_circle_filled"));
    m.insert(QStringLiteral("colour"), familyColor(p.family, false));
    m.insert(QStringLiteral("darkColour"), familyColor(p.family, true));
    return m;
}

} // namespace kestrova
