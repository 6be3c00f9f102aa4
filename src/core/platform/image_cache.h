#pragma once
// Network image loading with an on-disk cache (size bound, least recently used files
// evicted first) and a memory cache of decoded images (settable entry limit).
// One download per address at a time, however many views ask for it.
#include "http.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <list>
#include <memory>

namespace kestrova {

// Decoding limits: the image is scaled down proportionally (never up) to fit them.
// Zero means no limit on that dimension.
struct ImageDecodeLimits {
    int maxWidth = 0;
    int maxHeight = 0;
    qint64 maxBytes = 0; // decoded size (width * height * 4)

    bool operator==(const ImageDecodeLimits&) const = default;
};

class ImageLoadError : public Error {
public:
    using Error::Error;
};

// One download shared by every caller asking for the same address meanwhile.
class ImageDownload : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    QByteArray bytes;
    std::exception_ptr error;
signals:
    void done();
};

class ImageCache : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString diskFolder;                                  // empty: <cache folder>/images
        qint64 diskMaxBytes = 512LL * 1024 * 1024;
        int memoryMaxEntries = 100;
        std::chrono::milliseconds attemptTimeout{30000};     // per download attempt
        int retries = 3;                                     // attempts after the first
        std::chrono::milliseconds retryDelay{1000};
        qint64 maxDownloadBytes = 64LL * 1024 * 1024;
        ImageDecodeLimits defaultLimits{0, 0, 4LL * 1024 * 1024};
    };

    ImageCache(std::shared_ptr<HttpClient> client, Options options, QObject* parent = nullptr);
    ~ImageCache() override;

    // The process-wide cache used by QML image loading; must be set at start-up.
    static ImageCache* instance();
    static void setInstance(ImageCache* cache);

    // Memory, then disk, then network. Throws ImageLoadError (or HttpError) on failure.
    QCoro::Task<QImage> load(QUrl url, ImageDecodeLimits limits);
    QCoro::Task<QImage> load(QUrl url) { return load(std::move(url), m_options.defaultLimits); }
    // Download and decode within the limits, keeping the result in memory and on disk.
    // Completes when the image is ready (true) or has failed (false); never throws.
    QCoro::Task<bool> prefetch(QUrl url, ImageDecodeLimits limits);
    // Removes the address from memory and disk.
    QCoro::Task<void> evict(QUrl url);

    // The decoded-image memory cache.
    void clearMemory();
    void setMemoryMaxEntries(int count);
    int memoryMaxEntries() const { return m_memoryMax; }
    int memoryEntryCount() const { return int(m_lru.size()); }
    bool isInMemory(const QUrl& url, const ImageDecodeLimits& limits) const;

    // The file an address is kept in on disk (may not exist).
    QString diskPathFor(const QUrl& url) const;
    bool isOnDisk(const QUrl& url) const;
    qint64 diskBytes() const { return m_diskBytes; }

    // Number of network downloads started (for diagnostics and tests).
    int downloadCount() const { return m_downloads; }

    // Decodes bytes within limits (scaling down proportionally). Throws ImageLoadError.
    static QImage decode(const QByteArray& bytes, const ImageDecodeLimits& limits);

signals:
    // Bytes received and expected (-1 when unknown) while an address downloads.
    void progress(const QUrl& url, qint64 received, qint64 expected);

private:
    struct InFlight;
    QCoro::Task<QByteArray> fetchBytes(QUrl url);
    QCoro::Task<QByteArray> download(QUrl url);
    void storeOnDisk(const QUrl& url, const QByteArray& bytes);
    void scanDisk();
    void trimDisk();
    QString memoryKey(const QUrl& url, const ImageDecodeLimits& limits) const;
    void remember(const QString& key, const QImage& image);

    std::shared_ptr<HttpClient> m_client;
    Options m_options;
    QString m_folder;
    bool m_scanned = false;
    qint64 m_diskBytes = 0;
    int m_memoryMax = 100;
    int m_downloads = 0;
    std::list<std::pair<QString, QImage>> m_lru; // front = most recent
    QHash<QString, std::list<std::pair<QString, QImage>>::iterator> m_index;
    QHash<QString, std::shared_ptr<InFlight>> m_inFlight; // by address
    std::shared_ptr<bool> m_alive;
};

} // namespace kestrova
