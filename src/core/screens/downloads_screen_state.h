#pragma once
// State of the downloads page at "/downloads": the queue as a list grouped by work, the
// actions on one chapter and on all of them, the space the archives take and the space
// left on their disk, and the empty view. The QML page lays it out and forwards events.
#include "downloads/download_list_model.h"
#include "services/service_registry.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

namespace kestrova {

class DownloadQueue;

class DownloadsScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY registryChanged)
    Q_PROPERTY(kestrova::DownloadListModel* model READ model CONSTANT)
    // "empty" or "list"; "unavailable" when the program has no download queue.
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)  // "3 chapitres · 2 œuvres"
    Q_PROPERTY(QString usedText READ usedText NOTIFY changed)    // "Utilisé : 1,2 Go"
    Q_PROPERTY(QString freeText READ freeText NOTIFY changed)    // "Libre : 35 Go"
    Q_PROPERTY(QString folder READ folder NOTIFY changed)
    Q_PROPERTY(bool canPauseAll READ canPauseAll NOTIFY changed)
    Q_PROPERTY(bool canResumeAll READ canResumeAll NOTIFY changed)
    Q_PROPERTY(bool canRetryAll READ canRetryAll NOTIFY changed)
    Q_PROPERTY(bool canCancelAll READ canCancelAll NOTIFY changed)
    Q_PROPERTY(bool canRemoveAll READ canRemoveAll NOTIFY changed)

public:
    explicit DownloadsScreenState(QObject* parent = nullptr);
    ~DownloadsScreenState() override;

    ServiceRegistry* registry() const { return m_registry; }
    void setRegistry(ServiceRegistry* registry);
    // The queue shown: the registry's, unless one was set directly (tests).
    void setQueue(DownloadQueue* queue);
    DownloadQueue* queue() const;
    DownloadListModel* model() { return &m_model; }

    QString view() const;
    static QString emptyTitle();
    static QString emptyText();
    QString countText() const;
    QString usedText() const { return m_usedText; }
    QString freeText() const { return m_freeText; }
    QString folder() const;
    bool canPauseAll() const;
    bool canResumeAll() const;
    bool canRetryAll() const;
    bool canCancelAll() const;
    bool canRemoveAll() const;

    // One chapter; false when the action does not apply to it now.
    Q_INVOKABLE bool pause(const QString& slug, int chapter);
    Q_INVOKABLE bool resume(const QString& slug, int chapter);
    Q_INVOKABLE bool retry(const QString& slug, int chapter);
    Q_INVOKABLE bool cancel(const QString& slug, int chapter);
    Q_INVOKABLE bool remove(const QString& slug, int chapter);
    // Every chapter the action applies to; give how many changed.
    Q_INVOKABLE int pauseAll();
    Q_INVOKABLE int resumeAll();
    Q_INVOKABLE int retryAll();
    Q_INVOKABLE int cancelAll();
    Q_INVOKABLE int removeAll();
    // The space figures read again (after the page opens).
    Q_INVOKABLE void refreshSpace();

signals:
    void registryChanged();
    void changed();
    // kind: "info", "error" or "success"; durationMs 0 for the default 4 seconds.
    void messageRequested(const QString& text, const QString& kind, int durationMs);

private:
    bool anyCan(int event) const;
    void onQueueChanged();
    void allDone(int count, const QString& what);

    QPointer<ServiceRegistry> m_registry;
    QPointer<DownloadQueue> m_queue;
    QMetaObject::Connection m_subscription;
    DownloadListModel m_model;
    QString m_usedText;
    QString m_freeText;
    qint64 m_lastUsed = -1;
};

} // namespace kestrova
