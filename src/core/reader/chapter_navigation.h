#pragma once
// Which page or chapter move is allowed and what it leads to: the guards of the chapter
// moves, the chapter field, the page moves at the ends of a chapter, and the texts the
// reader shows when a move is refused. Pure decisions; the reader carries them out.
#include "models/manga.h"

#include <QString>
#include <optional>

namespace kestrova::reader {

// What the decisions look at.
struct ChapterFacts {
    bool isLoading = false;
    bool isChangingChapter = false;
    int currentChapter = 1;
    bool hasNextChapter = false;
    std::optional<Manga> manga;
    QString preloadHost; // the preload-script site's host
};

enum class NextChapterStep {
    Ignore,          // a load or a chapter change is under way
    BeyondCount,     // the record has fewer chapters: log, last-chapter notification
    NoNextChapter,   // the last load found no next chapter: last-chapter notification
    ProbeSourceSite, // HEAD the next chapter's page on the preload-script site
    AskService,      // ask the service whether it exists
};
struct NextChapterDecision {
    NextChapterStep step = NextChapterStep::Ignore;
    int chapter = 0;  // the next chapter
    QString probeUrl; // ProbeSourceSite
    QString logLine;  // BeyondCount: the refusal; ProbeSourceSite: the check
};
NextChapterDecision decideNextChapter(const ChapterFacts& facts, const QString& preloadName);

enum class PreviousChapterStep {
    Ignore,          // a load or a chapter change is under way
    AlreadyFirst,    // "Vous êtes déjà au premier chapitre"
    ProbeSourceSite, // HEAD the previous chapter's page first; any status but 200 refuses
    Go,
};
struct PreviousChapterDecision {
    PreviousChapterStep step = PreviousChapterStep::Ignore;
    int chapter = 0;
    QString probeUrl;
};
PreviousChapterDecision decidePreviousChapter(const ChapterFacts& facts);

enum class GoToChapterStep {
    Invalid, // no record, or outside 1..chapterCount: "Chapitre invalide"
    Ignore,  // a load or a chapter change is under way
    Go,
};
GoToChapterStep decideGoToChapter(const ChapterFacts& facts, int chapter);

// The chapter selector's "Ch.#" field: a chapter between 1 and `chapterCount`, or the
// message to show for 2 seconds.
struct ChapterFieldResult {
    std::optional<int> chapter;
    QString message;
};
ChapterFieldResult readChapterField(const QString& text, qint64 chapterCount);

// Page moves.
enum class PageStep {
    Nothing,
    Move,                    // to `page`
    NextChapterDialog,       // "Fin du chapitre"
    LastChapterNotification, // the orange bar and the "Chapitre terminé" dialog
};
struct PageMove {
    PageStep step = PageStep::Nothing;
    int page = 0;
    bool operator==(const PageMove&) const = default;
};
PageMove nextPage(int currentPage, int totalPages, bool hasNextChapter);
PageMove previousPage(int currentPage);
PageMove goToPage(int index, int totalPages);

// Texts.
QString mangaTitleOrDefault(const std::optional<Manga>& manga); // the title, or "ce manga"
QString lastChapterBarText(const std::optional<Manga>& manga);
QString lastChapterDialogText(int chapter, const std::optional<Manga>& manga);
QString nextChapterDialogText(int chapter, const std::optional<Manga>& manga);

} // namespace kestrova::reader
