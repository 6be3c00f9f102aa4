/*
 * Turns catalogue records and window sizes into display texts, colours and dialog sizes, with
 * every function free of state. The labels are French. cardSpokenName reuses downloadedText, so a
 * card's spoken name and its download mark say the same thing.
 */
#include "manga_presentation.h"

#include <QLocale>
#include <QUrl>
#include <algorithm>

namespace kestrova::presentation {

// Any value other than the three named statuses falls through the switch to "Inconnu"; statusColor
// likewise falls through to grey.
QString statusText(MangaStatus status)
{
    switch (status) {
    case MangaStatus::ongoing: return QStringLiteral("En cours");
    case MangaStatus::completed: return QStringLiteral("Terminé");
    case MangaStatus::hiatus: return QStringLiteral("En pause");
    }
    return QStringLiteral("Inconnu");
}

QColor statusColor(MangaStatus status)
{
    switch (status) {
    case MangaStatus::ongoing: return kBlue;
    case MangaStatus::completed: return kGreen;
    case MangaStatus::hiatus: return kOrange;
    }
    return kGrey;
}

namespace {
// Rounds the shortest decimal text of a positive value to one decimal, halves up.
QString oneDecimalHalfUp(double value)
{
    // The shortest text that reads back as the same double ("3.25", "4.45", "0.15").
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    // A value with no fraction, such as 4, gets ".0" added, giving "4.0".
    qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        text += QStringLiteral(".0");
        return text;
    }
    QString whole = text.left(dot);
    const QString fraction = text.mid(dot + 1);
    int tenth = fraction.at(0).digitValue();
    // Only the first two decimals count: the tenth is raised when the hundredth is 5 or more. So
    // 3.25 gives "3.3", 3.24 gives "3.2" and 3.249 gives "3.2".
    const bool up = fraction.size() > 1 && fraction.at(1).digitValue() >= 5;
    if (!up)
        return whole + QLatin1Char('.') + QString::number(tenth);
    ++tenth;
    // Carry into the whole part: 9.96 makes the tenth 10, so the result is "10.0".
    if (tenth == 10) {
        tenth = 0;
        whole = QString::number(whole.toLongLong() + 1);
    }
    return whole + QLatin1Char('.') + QString::number(tenth);
}
} // namespace

QString ratingText(double rating)
{
    // The test is written as a negation so that NaN, zero and negative ratings all give an empty
    // text.
    if (!(rating > 0))
        return QString();
    return oneDecimalHalfUp(rating) + QStringLiteral("/5.0");
}

QString authorsText(const QStringList& authors)
{
    if (authors.isEmpty())
        return QStringLiteral("Auteur inconnu");
    return authors.join(QStringLiteral(", "));
}

QString synopsisText(const Manga& manga)
{
    if (!manga.synopsis.isEmpty())
        return manga.synopsis;
    if (!manga.description.isEmpty())
        return manga.description;
    return QStringLiteral("Description générale pour le manga avec le slug ") + manga.slug;
}

QString chapterLabel(qint64 chapterCount) { return QStringLiteral("CH. ") + QString::number(chapterCount); }

QString cardSpokenName(const QString& title, qint64 chapterCount, bool isRecent, bool isFavourite,
                       int downloadedCount)
{
    QString s = title + QStringLiteral(", chapitre ") + QString::number(chapterCount);
    if (isRecent)
        s += QStringLiteral(", nouveau");
    if (isFavourite)
        s += QStringLiteral(", favori");
    if (const QString downloaded = downloadedText(downloadedCount); !downloaded.isEmpty())
        s += QStringLiteral(", ") + downloaded;
    return s;
}

QString chapterPill(qint64 chapterCount) { return QString::number(chapterCount) + QStringLiteral(" chapitres"); }

int favouriteToggleTop(bool isRecent) { return isRecent ? 42 : 8; }

QString readButtonText(qint64 lastReadChapter)
{
    // A last-read chapter of 1 or below counts as not yet started.
    if (lastReadChapter > 1)
        return QStringLiteral("Reprendre au chapitre ") + QString::number(lastReadChapter);
    return QStringLiteral("Commencer la lecture");
}

ChapterMark chapterMark(qint64 chapter, qint64 lastReadChapter)
{
    // With L = 5, chapter 5 is Current, chapter 3 is Read and chapter 7 is None.
    if (chapter == lastReadChapter)
        return ChapterMark::Current;
    if (chapter < lastReadChapter)
        return ChapterMark::Read;
    return ChapterMark::None;
}

QString readerLocation(const QString& slug, qint64 chapter)
{
    // toPercentEncoding escapes '/' along with every other character that is not unreserved, so
    // "a/b" becomes "a%2Fb" and stays a single path segment.
    return QStringLiteral("/reader/") + QString::fromLatin1(QUrl::toPercentEncoding(slug)) + QLatin1Char('/')
           + QString::number(chapter);
}

bool isCompactDialog(double windowWidth) { return windowWidth < 600; }

QSizeF dialogSize(const QSizeF& window)
{
    // Compact layout takes 8 off each side horizontally and 16 vertically, never going below zero,
    // so 400 x 800 gives 384 x 768. Otherwise it takes 20 and 24 per side and caps the size at 800
    // x 600, so 1000 x 700 gives 800 x 600.
    if (isCompactDialog(window.width()))
        return QSizeF(std::max(0.0, window.width() - 2 * 8), std::max(0.0, window.height() - 2 * 16));
    return QSizeF(std::clamp(window.width() - 2 * 20, 0.0, 800.0), std::clamp(window.height() - 2 * 24, 0.0, 600.0));
}

QString downloadedText(int downloadedCount)
{
    if (downloadedCount <= 0)
        return {};
    // The singular form is used only for exactly one; zero or a negative count gives an empty
    // text, which hides the mark.
    if (downloadedCount == 1)
        return QStringLiteral("1 chapitre téléchargé");
    return QString::number(downloadedCount) + QStringLiteral(" chapitres téléchargés");
}

} // namespace kestrova::presentation
