#pragma once
// How a catalogue record is shown by the card and the details dialog: texts, colours and
// the few layout rules that depend on the record or the window. Pure functions.
#include "models/manga.h"

#include <QColor>
#include <QSizeF>
#include <QString>

namespace kestrova::presentation {

// Material palette values used by the catalogue views.
inline const QColor kBlue{0xFF2196F3};
inline const QColor kGreen{0xFF4CAF50};
inline const QColor kOrange{0xFFFF9800};
inline const QColor kGrey{0xFF9E9E9E};
inline const QColor kRed{0xFFF44336};
inline const QColor kYellow{0xFFFFEB3B};
inline const QColor kYellow700{0xFFFBC02D};
inline const QColor kAmber{0xFFFFC107};

// "En cours" / "Terminé" / "En pause", and their colours.
QString statusText(MangaStatus status);
QColor statusColor(MangaStatus status);

// The rating with one decimal (a half rounds up, on the decimal value as written) and
// "/5.0": 4.5 -> "4.5/5.0", 3.25 -> "3.3/5.0". Empty when the rating is 0 or less (no line).
QString ratingText(double rating);
// The authors joined by ", ", or "Auteur inconnu".
QString authorsText(const QStringList& authors);
// The synopsis, else the description, else the generated sentence naming the slug.
QString synopsisText(const Manga& manga);
// "CH. " + count (card label) and count + " chapitres" (dialog pill).
QString chapterLabel(qint64 chapterCount);
// What a screen reader says for a card: "Titre, chapitre N", then ", nouveau" when badged,
// ", favori" when it is one and the downloaded chapters when there are any.
QString cardSpokenName(const QString& title, qint64 chapterCount, bool isRecent, bool isFavourite,
                       int downloadedCount = 0);
QString chapterPill(qint64 chapterCount);

// What a card's download mark says, for its accessible name: "1 chapitre téléchargé",
// "N chapitres téléchargés"; empty when nothing is downloaded (the mark is hidden).
QString downloadedText(int downloadedCount);

// Top offset of the card's favourite toggle: below the "NOUVEAU" label when there is one.
int favouriteToggleTop(bool isRecent);

// The read button's text for the last-read chapter L.
QString readButtonText(qint64 lastReadChapter);
enum class ChapterMark { None, Read, Current };
// Chapter n against the last-read chapter L: current when n == L, read when n < L.
ChapterMark chapterMark(qint64 chapter, qint64 lastReadChapter);

// The reader location of a chapter: "/reader/" + slug + "/" + chapter, the slug
// percent-encoded as one path segment (so a slug cannot reach another route).
QString readerLocation(const QString& slug, qint64 chapter);

// The details dialog's layout for a window size: compact below 600 wide, with its margins
// and maximum size.
bool isCompactDialog(double windowWidth);
QSizeF dialogSize(const QSizeF& window);

} // namespace kestrova::presentation
