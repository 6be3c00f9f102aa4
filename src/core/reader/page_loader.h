#pragma once
// The load state of each page of the chapter on screen: not asked yet, downloading
// (bytes received of expected), ready with the image's pixel size, failed with the
// error, or empty. A page is downloaded when the display first needs it and its size
// is known from the image header as soon as it is downloaded, before any decoding, so
// the display can reserve its height. "Réessayer" starts a failed page again; the other
// pages are untouched.
#include "platform/image_cache.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

namespace kestrova {

struct PageLoadState {
    enum class Status { Idle, Loading, Ready, Failed, Empty };
    Status status = Status::Idle;
    qint64 received = 0;
    qint64 expected = -1; // -1 while unknown
    QSize imageSize;      // Ready: the image's pixel size
    bool canClip = false; // Ready: bands can be decoded on their own
    QString error;        // Failed

    bool operator==(const PageLoadState&) const = default;
};

class PageLoader : public QObject {
    Q_OBJECT
public:
    explicit PageLoader(ImageCache* cache, QObject* parent = nullptr);

    // A new chapter: every page back to "not asked yet". Loads under way for the
    // previous pages are forgotten.
    void setPages(const QStringList& urls);
    const QStringList& urls() const { return m_urls; }
    int count() const { return int(m_urls.size()); }
    const PageLoadState& state(int index) const;

    // How downloads try (time limit per attempt, retries, wait between attempts).
    void setPolicy(const DownloadPolicy& policy) { m_policy = policy; }
    const DownloadPolicy& policy() const { return m_policy; }

    // Starts the page's download if it was not asked yet.
    void request(int index);
    // Starts a failed page again.
    void retry(int index);
    // A band of a ready page could not be decoded: the page shows its error.
    void fail(int index, const QString& error);

signals:
    void pageChanged(int index);

private:
    QCoro::Task<void> load(int index, quint64 generation);
    void onProgress(const QUrl& url, qint64 received, qint64 expected);

    QPointer<ImageCache> m_cache;
    QStringList m_urls;
    QList<PageLoadState> m_states;
    QHash<QString, int> m_indexByUrl;
    quint64 m_generation = 0;
    DownloadPolicy m_policy;
};

} // namespace kestrova
