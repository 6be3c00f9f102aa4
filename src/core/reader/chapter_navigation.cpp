/*
 * Pure decision functions for the reader's moves. Each one takes a snapshot of facts and returns
 * the step to take, along with the chapter number, probe address or log line that step needs; the
 * reader itself is never touched. A load or chapter change under way makes the chapter moves
 * answer Ignore, and page moves stay within 0..totalPages-1. The texts fall back to "ce manga"
 * when there is no record.
 */
#include "chapter_navigation.h"

#include "chapter_extraction.h"

namespace kestrova::reader {

namespace {

// The work counts as being on the preload site when its chapter address pattern contains the
// configured host as a substring. An empty host never matches.
bool onPreloadSite(const ChapterFacts& f)
{
    return f.manga && !f.preloadHost.isEmpty() && f.manga->chapterUrlPattern.contains(f.preloadHost);
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

} // namespace

NextChapterDecision decideNextChapter(const ChapterFacts& f, const QString& preloadName)
{
    NextChapterDecision d;
    // The chapter is filled in even when the answer is Ignore.
    d.chapter = f.currentChapter + 1;
    if (f.isLoading || f.isChangingChapter)
        return d;
    // A chapterCount below 1 means the count is unknown, and this check is skipped. For example,
    // with a count of 12 at chapter 12, the target 13 is BeyondCount.
    if (f.manga && f.manga->chapterCount >= 1 && d.chapter > f.manga->chapterCount) {
        d.step = NextChapterStep::BeyondCount;
        d.logLine = QStringLiteral("❌ Tentative de navigation vers le chapitre ") + QString::number(d.chapter)
                    + QStringLiteral(" mais le manga n'a que ") + QString::number(f.manga->chapterCount)
                    + QStringLiteral(" chapitres");
        return d;
    }
    if (!f.hasNextChapter) {
        d.step = NextChapterStep::NoNextChapter;
        return d;
    }
    if (onPreloadSite(f)) {
        d.step = NextChapterStep::ProbeSourceSite;
        d.probeUrl = chapterAddress(f.manga->chapterUrlPattern, d.chapter);
        d.logLine = QStringLiteral("🔍 Vérification du chapitre suivant sur ") + preloadName + QStringLiteral(": ")
                    + d.probeUrl;
        return d;
    }
    d.step = NextChapterStep::AskService;
    return d;
}

PreviousChapterDecision decidePreviousChapter(const ChapterFacts& f)
{
    PreviousChapterDecision d;
    d.chapter = f.currentChapter - 1;
    if (f.isLoading || f.isChangingChapter)
        return d;
    // Chapters start at 1: from chapter 1 the previous one would be 0, so the move is refused.
    if (f.currentChapter <= 1) {
        d.step = PreviousChapterStep::AlreadyFirst;
        return d;
    }
    if (onPreloadSite(f)) {
        d.step = PreviousChapterStep::ProbeSourceSite;
        d.probeUrl = chapterAddress(f.manga->chapterUrlPattern, d.chapter);
        return d;
    }
    d.step = PreviousChapterStep::Go;
    return d;
}

GoToChapterStep decideGoToChapter(const ChapterFacts& f, int chapter)
{
    // Checked before the busy guard, so a bad number is reported even during a load. Without a
    // record, every number is invalid.
    if (!f.manga || chapter < 1 || chapter > f.manga->chapterCount)
        return GoToChapterStep::Invalid;
    if (f.isLoading || f.isChangingChapter)
        return GoToChapterStep::Ignore;
    return GoToChapterStep::Go;
}

ChapterFieldResult readChapterField(const QString& text, qint64 chapterCount)
{
    bool ok = false;
    // The text is trimmed, so " 7 " reads as 7. With 20 chapters, "0", "21", "7a" or an empty
    // field all give no chapter and the message naming 20.
    const qint64 n = text.trimmed().toLongLong(&ok);
    if (ok && n >= 1 && n <= chapterCount)
        return {int(n), QString()};
    return {std::nullopt,
            QStringLiteral("Veuillez entrer un numéro de chapitre entre 1 et ") + QString::number(chapterCount)};
}

PageMove nextPage(int currentPage, int totalPages, bool hasNextChapter)
{
    // With no pages (totalPages 0), 0 < -1 is false, so the answer is the dialog or the
    // notification.
    if (currentPage < totalPages - 1)
        return {PageStep::Move, currentPage + 1};
    return {hasNextChapter ? PageStep::NextChapterDialog : PageStep::LastChapterNotification, currentPage};
}

PageMove previousPage(int currentPage)
{
    if (currentPage > 0)
        return {PageStep::Move, currentPage - 1};
    return {PageStep::Nothing, currentPage};
}

PageMove goToPage(int index, int totalPages)
{
    if (index >= 0 && index < totalPages)
        return {PageStep::Move, index};
    return {PageStep::Nothing, index};
}

QString mangaTitleOrDefault(const std::optional<Manga>& manga)
{
    return manga ? manga->title : QStringLiteral("ce manga");
}

QString lastChapterBarText(const std::optional<Manga>& manga)
{
    return QStringLiteral("Vous avez atteint le dernier chapitre disponible de ") + quoted(mangaTitleOrDefault(manga));
}

QString lastChapterDialogText(int chapter, const std::optional<Manga>& manga)
{
    return QStringLiteral("Félicitations ! Vous avez terminé le chapitre ") + QString::number(chapter)
           + QStringLiteral(" de ") + quoted(mangaTitleOrDefault(manga)) + QLatin1Char('.');
}

QString nextChapterDialogText(int chapter, const std::optional<Manga>& manga)
{
    return QStringLiteral("Vous avez terminé le chapitre ") + QString::number(chapter) + QStringLiteral(" de ")
           + mangaTitleOrDefault(manga) + QLatin1Char('.');
}

} // namespace kestrova::reader
