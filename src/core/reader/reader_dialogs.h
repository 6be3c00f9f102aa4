#pragma once
// The reader's selectors and dialogs: the chapter and page selectors, the end-of-chapter
// dialogs, and the reader settings dialog with the five reader preferences it loads and
// saves. What the screen must open leaves as signals.
#include "reader/reader_host.h"
#include "reader/reader_preferences.h"
#include "reader/reader_settings_dialog.h"

#include <QCoroTask>
#include <QObject>
#include <memory>

namespace kestrova::reader {

class ReaderDialogs : public QObject {
    Q_OBJECT
public:
    explicit ReaderDialogs(ReaderHost& host, QObject* parent = nullptr);
    ~ReaderDialogs() override;

    ReaderSettingsDraft* settingsDraft() const { return m_draft.get(); }
    ReaderPreferences preferences() const;

    void showChapterSelector();
    void showPageSelector();
    // The chapter selector: a row tapped, the "Ch.#" field submitted.
    void chapterRowTapped(int chapter);
    void submitChapterField(const QString& text);
    void showNextChapterDialog();
    void showLastChapterNotification();

    QCoro::Task<void> loadUserSettings();
    QCoro::Task<void> saveUserSettings();
    void showSettingsDialog();
    // "Appliquer": the pending values become the reader's and are saved.
    void applySettings();

signals:
    void lastChapterNotificationRequested(const QString& barText, const QString& dialogText);
    void nextChapterDialogRequested(const QString& text);
    void chapterSelectorRequested();
    void chapterSelectorCloseRequested();
    void pageSelectorRequested();
    void settingsDialogRequested();

private:
    ReaderHost& m_host;
    std::unique_ptr<ReaderSettingsDraft> m_draft;
};

} // namespace kestrova::reader
