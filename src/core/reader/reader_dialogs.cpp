/*
 * Acts on the reader host's own fields. It checks the host's chapter, page and screen state before
 * asking the view, through its signals, to show selectors, dialogs and notifications, and it
 * changes chapter through the host. Settings move in three steps: loadUserSettings copies the
 * preference store into the host, showSettingsDialog opens the draft with the host's current
 * values, and applySettings copies the draft's result back, reports one state change and saves.
 * Load and save failures are logged, never thrown.
 */
#include "reader_dialogs.h"

#include "platform/errors.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "reader/chapter_navigation.h"

namespace kestrova::reader {

namespace {

// Spells a flag for the log line of loaded preferences.
QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

ReaderDialogs::ReaderDialogs(ReaderHost& host, QObject* parent)
    : QObject(parent), m_host(host), m_draft(std::make_unique<ReaderSettingsDraft>())
{
}

ReaderDialogs::~ReaderDialogs() = default;

ReaderPreferences ReaderDialogs::preferences() const
{
    // Gathers the host's eight current settings into one value, used both to save and to open the
    // draft.
    return {m_host._readingDirection, m_host._pageSize,  m_host._zoomLevel,  m_host._showPageNumbers,
            m_host._smoothScrolling,  m_host._doublePage, m_host._coverAlone, m_host._verticalMaxWidth};
}

void ReaderDialogs::showPageSelector()
{
    // With one page or none there is nothing to choose, so no selector is asked for.
    if (m_host._totalPages > 1)
        emit pageSelectorRequested();
}

void ReaderDialogs::showChapterSelector()
{
    // Without the manga data the chapter count is unknown, so the user gets a message instead of a
    // selector.
    if (!m_host._mangaData) {
        logLine(QStringLiteral("⚠️ Impossible d'afficher le sélecteur de chapitre: _mangaData est null"));
        m_host.showMessage(QStringLiteral("Informations du manga non disponibles"));
        return;
    }
    const qint64 count = m_host._mangaData->chapterCount;
    logLine(QStringLiteral("📚 Sélecteur de chapitres: ") + m_host._mangaData->title + QStringLiteral(" - Ch. ")
            + QString::number(m_host._currentChapter) + QLatin1Char('/') + QString::number(count));
    // A count of zero or below also ends with a message and no selector.
    if (count <= 0) {
        logLine(QStringLiteral("⚠️ Aucun chapitre disponible pour ce manga: ") + QString::number(count)
                + QStringLiteral(" chapitres"));
        m_host.showMessage(QStringLiteral("Aucun chapitre disponible pour ce manga"));
        return;
    }
    emit chapterSelectorRequested();
}

void ReaderDialogs::chapterRowTapped(int chapter)
{
    // Tapping the chapter being read does nothing, unlike the typed field below, which reloads it.
    if (chapter != m_host._currentChapter)
        m_host._goToChapter(chapter);
}

void ReaderDialogs::submitChapterField(const QString& text)
{
    // The text is checked against the chapter count (0 without manga data); with no chapter, the
    // returned message is shown for 2000 ms and the selector stays open.
    const ChapterFieldResult r = readChapterField(text, m_host._mangaData ? m_host._mangaData->chapterCount : 0);
    if (!r.chapter) {
        m_host.showMessage(r.message, QStringLiteral("info"), 2000);
        return;
    }
    emit chapterSelectorCloseRequested();
    m_host._goToChapter(*r.chapter); // the current chapter too: it reloads
}

void ReaderDialogs::showNextChapterDialog()
{
    // Once the screen is closed no dialog is raised.
    if (!m_host.isScreenOpen())
        return;
    // On the last chapter the host's last-chapter notification replaces the next-chapter dialog.
    if (!m_host._hasNextChapter) {
        m_host._showLastChapterNotification();
        return;
    }
    emit nextChapterDialogRequested(nextChapterDialogText(m_host._currentChapter, m_host._mangaData));
}

void ReaderDialogs::showLastChapterNotification()
{
    if (!m_host.isScreenOpen())
        return;
    emit lastChapterNotificationRequested(lastChapterBarText(m_host._mangaData),
                                          lastChapterDialogText(m_host._currentChapter, m_host._mangaData));
}

QCoro::Task<void> ReaderDialogs::loadUserSettings()
{
    try {
        // A missing store becomes an error caught below, so the load only logs and leaves the
        // host's settings as they were.
        const std::shared_ptr<PreferenceStore> store = m_host.dependencies().preferences;
        if (!store)
            throw Error(QStringLiteral("Préférences indisponibles"));
        const ReaderPreferences p = ReaderPreferences::read(*store, m_host._windowWidth);
        m_host._readingDirection = p.readingDirection;
        m_host._pageSize = p.pageSize;
        m_host._zoomLevel = p.zoomLevel;
        m_host._showPageNumbers = p.showPageNumbers;
        m_host._smoothScrolling = p.smoothScrolling;
        m_host._doublePage = p.doublePage;
        m_host._coverAlone = p.coverAlone;
        m_host._verticalMaxWidth = p.verticalMaxWidth;
        // One state change, after all eight fields are set.
        m_host.stateChanged();
        logLine(QStringLiteral("📚 Préférences chargées: ") + m_host._readingDirection + QStringLiteral(", ")
                + m_host._pageSize + QStringLiteral(", ") + boolText(m_host._showPageNumbers));
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors du chargement des préférences: ")
                + errorText(std::current_exception()));
    }
    // The body never waits; co_return is what makes it a coroutine.
    co_return;
}

QCoro::Task<void> ReaderDialogs::saveUserSettings()
{
    const std::shared_ptr<PreferenceStore> store = m_host.dependencies().preferences;
    // The settings are taken before the first wait, so what is written is the state at the moment
    // of the call.
    const ReaderPreferences p = preferences();
    try {
        if (!store)
            throw Error(QStringLiteral("Préférences indisponibles"));
        co_await ReaderPreferences::write(*store, p);
        logLine(QStringLiteral("📚 Préférences sauvegardées"));
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors de la sauvegarde des préférences: ")
                + errorText(std::current_exception()));
    }
}

void ReaderDialogs::showSettingsDialog()
{
    m_draft->open(preferences(), m_host._windowWidth);
    emit settingsDialogRequested();
}

void ReaderDialogs::applySettings()
{
    // Zoom is not copied from the draft: the host keeps its current zoom level.
    const ReaderPreferences p = m_draft->applied();
    m_host._readingDirection = p.readingDirection;
    m_host._pageSize = p.pageSize;
    m_host._showPageNumbers = p.showPageNumbers;
    m_host._smoothScrolling = p.smoothScrolling;
    m_host._doublePage = p.doublePage;
    m_host._coverAlone = p.coverAlone;
    m_host._verticalMaxWidth = p.verticalMaxWidth;
    m_host.stateChanged();
    // Not awaited: the message shows at once, and a failed write is only logged inside.
    saveUserSettings();
    m_host.showMessage(QStringLiteral("Paramètres appliqués"), QStringLiteral("info"), 1000);
}

} // namespace kestrova::reader
