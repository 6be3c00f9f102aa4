#pragma once
// State of the history page at "/history": the works the signed-in user has been reading,
// newest first, from the service's reading progress or, when it gives nothing, from the
// reading-history cache, with titles and covers from the catalogue; and the deletion of
// one line. The QML page lays it out and forwards events.
#include "catalogue/download_marks.h"
#include "library/card_list_model.h"
#include "library/history_entries.h"
#include "models/manga.h"
#include "models/reading_progress.h"
#include "services/service_registry.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace kestrova {

class HistoryScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    // A load started by the pull-to-refresh gesture is running (its indicator turns).
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    // "loading", "error", "list" or "empty": the view to show, in that order of precedence.
    Q_PROPERTY(QString view READ view NOTIFY changed)
    // One map per line, in order (HistoryMangaCard::describe).
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    // The same cards as a model updated in place (role "card"), for the grid; its
    // "downloadedCount" and "downloadedText" roles follow the download queue.
    Q_PROPERTY(QAbstractItemModel* cardModel READ cardModel CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString countLine READ countLine NOTIFY changed)

public:
    explicit HistoryScreenState(QObject* parent = nullptr);
    ~HistoryScreenState() override;

    void classBegin() override {}
    // Created by QML: the first load starts once the properties are set.
    void componentComplete() override;

    ServiceRegistry* registry() const { return m_registry; }
    void setRegistry(ServiceRegistry* registry);

    bool isLoading() const { return _isLoading; }
    bool refreshing() const { return m_pullLoads > 0; }
    bool hasError() const { return !_error.isEmpty(); }
    QString view() const;
    QVariantList cards() const;
    QAbstractItemModel* cardModel() const { return m_cards; }
    DownloadMarks* downloadMarks() const { return m_marks; }
    int count() const { return int(_history.size()); }
    QString countLine() const;
    QList<ReadingProgress> history() const;
    const QList<history::HistoryLine>& lines() const { return _history; }
    const QHash<QString, Manga>& mangaMap() const { return _mangaMap; }

    QCoro::Task<void> _loadHistory();
    // A line with a slug is deleted on the service (which also removes the work's entries
    // from the local cache); a line without one (an entry of the reader's periodic save)
    // cannot be named to the service and is removed from the local cache only.
    QCoro::Task<void> _deleteFromHistory(history::HistoryLine line);

    // "Réessayer", "Actualiser", the pull-to-refresh gesture and F5.
    Q_INVOKABLE void reload();
    // The pull-to-refresh gesture: a load that the gesture's indicator waits for.
    Q_INVOKABLE void refreshByPull();
    // Asks for the confirmation of deleting line `index` (delete button, long press).
    Q_INVOKABLE void _showDeleteConfirmation(int index);
    // "Supprimer" in the confirmation: deletes the line it was asked for.
    Q_INVOKABLE void confirmDelete();
    // A tap on card `index`: the details dialog of its work.
    Q_INVOKABLE void openDetails(int index);
    Q_INVOKABLE void discover(); // "Découvrir des mangas"
    Q_INVOKABLE int gridColumns(double windowWidth) const;

signals:
    void changed();
    void navigationRequested(const QString& location, bool push);
    // The confirmation dialog, with its sentence.
    void deleteConfirmationRequested(const QString& text);
    // The details dialog for a work (the record in its JSON form).
    void detailsRequested(const QVariantMap& manga);
    // kind: "info", "error" or "success"; durationMs 0 for the default 4 seconds.
    void messageRequested(const QString& text, const QString& kind, int durationMs);
    void historyLoaded();

private:
    QCoro::Task<void> openDetailsTask(ReadingProgress progress);
    QCoro::Task<void> removeLocally(history::HistoryLine line);
    QCoro::Task<void> pullLoad();
    // The grid's rows follow `_history` and `_mangaMap`.
    void updateCards();

    // The history from the service needs it: "Hors ligne" in the offline session.
    void sayIfOffline();

    QPointer<ServiceRegistry> m_registry;
    bool m_startWhenRegistered = false; // created by QML before its registry was known
    bool _isLoading = true;
    int m_pullLoads = 0;
    QList<history::HistoryLine> _history;
    QHash<QString, Manga> _mangaMap;
    QString _error;
    std::optional<history::HistoryLine> m_pendingDelete;
    library::CardListModel* m_cards;
    DownloadMarks* m_marks;
};

} // namespace kestrova
