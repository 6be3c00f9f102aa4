#pragma once
// The "Dossier des téléchargements" row of the settings page: shows where downloaded
// chapters are kept and moves them to another folder the user names (a path typed in, or
// the file address a folder picker gives). The move itself is the download queue's; this
// unit checks the user's text first and turns the outcome into a French line under the row.
#include <QObject>
#include <QPointer>
#include <QString>

namespace kestrova {

class DownloadQueue;

class DownloadFolderSetting : public QObject {
    Q_OBJECT
    // A download queue is there to ask (none: the row says downloads are unavailable).
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString folder READ folder NOTIFY changed)
    // The outcome of the last change asked for ("" before any).
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    explicit DownloadFolderSetting(QObject* parent = nullptr);

    void setQueue(DownloadQueue* queue);
    DownloadQueue* queue() const;

    bool available() const;
    QString folder() const;
    QString statusText() const { return m_status; }
    bool statusIsError() const { return m_statusIsError; }
    bool busy() const { return m_busy; }

    // Moves the downloads to the folder `input` names: an absolute path, a path starting
    // with "~/" (the home folder), or a "file:" address. Gives whether the downloads are
    // now kept there; statusText says what happened either way.
    Q_INVOKABLE bool changeFolder(const QString& input);

    // The absolute, cleaned local path `input` names; empty when it names none (blank,
    // relative, or an address that is not a local file).
    static QString localPathFrom(const QString& input);

signals:
    void changed();

private:
    void setStatus(const QString& text, bool error);

    QPointer<DownloadQueue> m_queue;
    QMetaObject::Connection m_subscription;
    QString m_status;
    bool m_statusIsError = false;
    bool m_busy = false;
};

} // namespace kestrova
