#pragma once
// State of the details page at "/home/manga/:id": the work fetched from the service, the
// chapter to resume (the service's progress first, then the reading-history cache), and
// the ways into the reader. The QML page lays it out and forwards events.
#include "downloads/chapter_downloads.h"
#include "models/manga.h"
#include "platform/json.h"
#include "services/service_registry.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace kestrova {

class MangaDetailsScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY changed)
    Q_PROPERTY(QString mangaId READ mangaId WRITE setMangaId NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)       // "Erreur: " + the error
    Q_PROPERTY(bool hasManga READ hasManga NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)               // the app bar's title
    Q_PROPERTY(QString coverUrl READ coverUrl NOTIFY changed)
    Q_PROPERTY(QString authorsLine READ authorsLine NOTIFY changed)   // "" when there are no authors
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString chaptersLine READ chaptersLine NOTIFY changed)
    Q_PROPERTY(QStringList genres READ genres NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)  // "" hides the synopsis
    Q_PROPERTY(int chapterCount READ chapterCount NOTIFY changed)     // cards 1..chapterCount
    Q_PROPERTY(bool hasReadingProgress READ hasReadingProgress NOTIFY changed)
    Q_PROPERTY(int currentChapter READ currentChapter NOTIFY changed)
    Q_PROPERTY(QString readButtonText READ readButtonText NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor CONSTANT)
    // The chapter cards (1..chapterCount) with their download states.
    Q_PROPERTY(kestrova::ChapterDownloadModel* chapters READ chapters CONSTANT)
    // The work's download buttons apply: a download queue, a work with chapters.
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY changed)
    // The progress lookup has ended: the unread chapters are known.
    Q_PROPERTY(bool progressKnown READ progressKnown NOTIFY changed)

public:
    explicit MangaDetailsScreenState(QObject* parent = nullptr);
    ~MangaDetailsScreenState() override;

    void classBegin() override {}
    // Created by QML: the first fetch starts once the properties are set.
    void componentComplete() override;

    ServiceRegistry* registry() const { return m_registry; }
    void setRegistry(ServiceRegistry* registry);
    QString mangaId() const { return m_mangaId; }
    void setMangaId(const QString& id);

    bool isLoading() const { return _isLoading; }
    bool hasError() const { return _error.has_value(); }
    QString errorText() const;
    bool hasManga() const { return _manga.has_value(); }
    const std::optional<Manga>& manga() const { return _manga; }
    QString title() const;
    QString coverUrl() const;
    QString authorsLine() const;
    QString statusLine() const;
    QString chaptersLine() const;
    QStringList genres() const;
    QString description() const;
    int chapterCount() const;
    bool hasReadingProgress() const { return _readingProgress.has_value(); }
    const std::optional<Json>& readingProgress() const { return _readingProgress; }
    int currentChapter() const { return int(_currentChapter); }
    QString readButtonText() const;
    static QColor accentColor() { return QColor(0xFF4A6FFF); }
    ChapterDownloadModel* chapters() const { return m_chapters; }
    bool canDownload() const;
    bool progressKnown() const { return m_progressKnown; }

    // Fetches the work, then starts the progress lookup (not awaited).
    QCoro::Task<void> _loadMangaDetails();
    // Finds the chapter to resume.
    QCoro::Task<void> _loadReadingProgress();

    Q_INVOKABLE void reload(); // "Réessayer"
    Q_INVOKABLE void _openReader();
    Q_INVOKABLE void openChapter(int chapter);
    Q_INVOKABLE void back(); // the app bar's back arrow: the catalogue page

    // Downloads: one chapter (its card's control), every chapter, or those from the one
    // the read button opens to the last (only once the progress lookup has ended). Each
    // ends with a message bar saying what was queued or why not.
    Q_INVOKABLE void downloadChapter(int chapter);
    Q_INVOKABLE void downloadAllChapters();
    Q_INVOKABLE void downloadUnreadChapters();

signals:
    void changed();
    // The progress lookup has ended (found, not found or failed).
    void readingProgressLoaded();
    void navigationRequested(const QString& location, bool push);
    // kind: "primary", "success" or "error".
    void messageRequested(const QString& text, const QString& kind, int durationMs);

private:
    void goToReader(qint64 chapter);
    void syncChapters();
    void download(const QList<int>& chapters);

    QPointer<ServiceRegistry> m_registry;
    bool m_startWhenRegistered = false; // created by QML before its registry was known
    bool m_started = false;             // a fetch has been started
    QString m_mangaId;
    bool _isLoading = true;
    std::optional<Manga> _manga;
    std::optional<QString> _error;
    std::optional<Json> _readingProgress;
    qint64 _currentChapter = 1;
    bool m_progressKnown = false;
    ChapterDownloadModel* m_chapters;
};

} // namespace kestrova
