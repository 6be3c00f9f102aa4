#pragma once
// Network image loading with an on-disk cache (size bound, least recently used files
// evicted first) and a memory cache of decoded images (settable entry limit and byte
// budget). One download per address at a time, however many views ask for it.
// Decoding runs on the cache's own worker threads, never on the UI thread; tall images
// can be decoded a band of rows at a time (see loadBand).
//
// Pages of downloaded chapters have addresses of their own ("kestrova-archive:", see
// archivePageUrl): their bytes are read from the chapter's archive on the worker threads,
// never from the network and never copied to the disk cache. Only archives the reader
// allowed are read; an archive found damaged is reported by archiveDamaged().
#include "http.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <optional>

namespace kestrova {

// Decoding limits: the image is scaled down proportionally (never up) to fit them.
// Zero means no limit on that dimension.
struct ImageDecodeLimits {
    int maxWidth = 0;
    int maxHeight = 0;
    qint64 maxBytes = 0; // decoded size (width * height * 4)

    bool operator==(const ImageDecodeLimits&) const = default;
};

// How hard one download tries: the time limit of each attempt (none: the cache's own),
// the attempts after the first, and the wait between attempts.
struct DownloadPolicy {
    std::optional<std::chrono::milliseconds> attemptTimeout;
    int retries = 3;
    std::chrono::milliseconds retryDelay{1000};
};

// What an image's header says, read without decoding the pixels.
struct ImageInfo {
    QSize size;           // pixel size (after the file's own orientation)
    bool canClip = false; // the format decodes a band of rows by itself
    bool empty = false;   // the address answered no bytes at all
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
    // The scheme of archive page addresses.
    static constexpr const char* kArchiveScheme = "kestrova-archive";
    // One page of an archive: the archive's absolute path and the 0-based page index.
    struct ArchivePage {
        QString path;
        int page = -1;
    };
    struct Options {
        QString diskFolder;                                  // empty: <cache folder>/images
        qint64 diskMaxBytes = 512LL * 1024 * 1024;
        int memoryMaxEntries = 100;
        qint64 memoryMaxBytes = 96LL * 1024 * 1024;          // decoded images kept in memory
        std::chrono::milliseconds attemptTimeout{30000};     // per download attempt
        int retries = 3;                                     // attempts after the first
        std::chrono::milliseconds retryDelay{1000};
        qint64 maxDownloadBytes = 64LL * 1024 * 1024;
        ImageDecodeLimits defaultLimits{0, 0, 4LL * 1024 * 1024};
        int decodeThreads = 2;
    };

    // Whole-image decodes of formats that cannot decode a part of the image (all but
    // JPEG) are refused above this size: they would hold the full image in memory first.
    static constexpr qint64 kMaxFullDecodeBytes = 64LL * 1024 * 1024;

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

    // Downloads the image (or finds it on disk) and reads its header. Throws
    // ImageLoadError (or HttpError) when it cannot be downloaded or is not an image.
    QCoro::Task<ImageInfo> inspect(QUrl url, std::optional<DownloadPolicy> policy = std::nullopt);
    // The rows `clip` of the image decoded to `decoded` (the clip's own size when empty).
    // Kept in the memory cache like whole images. When `cancelled` is set before the
    // decoding starts, it is skipped (ImageLoadError).
    QCoro::Task<QImage> loadBand(QUrl url, QRect clip, QSize decoded,
                                 std::shared_ptr<std::atomic_bool> cancelled = {});

    // The decoded-image memory cache.
    void clearMemory();
    void setMemoryMaxEntries(int count);
    int memoryMaxEntries() const { return m_memoryMax; }
    void setMemoryMaxBytes(qint64 bytes);
    qint64 memoryMaxBytes() const { return m_memoryMaxBytes; }
    int memoryEntryCount() const { return int(m_lru.size()); }
    qint64 memoryBytes() const { return m_memoryBytes; }
    bool isInMemory(const QUrl& url, const ImageDecodeLimits& limits) const;
    bool isBandInMemory(const QUrl& url, const QRect& clip, const QSize& decoded) const;

    // The file an address is kept in on disk (may not exist).
    QString diskPathFor(const QUrl& url) const;
    // Removes the address's file from disk (bytes that turned out not to be an image).
    void forgetDiskCopy(const QUrl& url);
    bool isOnDisk(const QUrl& url) const;
    qint64 diskBytes() const { return m_diskBytes; }
    // Whether downloaded images are still being written to disk, or removed after such a
    // write (on the disk worker); diskWritesSettled() is emitted when the last one ends.
    bool diskWritesPending() const { return !m_diskWrites.isEmpty(); }

    // Number of network downloads started (for diagnostics and tests).
    int downloadCount() const { return m_downloads; }

    // The address of page `page` (0-based) of the archive at `archivePath` (absolute).
    static QUrl archivePageUrl(const QString& archivePath, int page);
    // What an archive page address names; nothing when it is not one (other scheme, no
    // absolute path, no page index).
    static std::optional<ArchivePage> parseArchivePageUrl(const QUrl& url);
    // Lets archive page addresses of this archive (with `pageCount` pages) be read;
    // addresses of any other archive, or beyond its pages, fail without touching the disk.
    void allowArchive(const QString& archivePath, int pageCount);
    // No more reads of this archive; its bytes kept in memory are dropped.
    void forbidArchive(const QString& archivePath);
    bool isArchiveAllowed(const QString& archivePath) const;
    // Number of archive entries read from disk (for diagnostics and tests).
    int archiveReadCount() const { return m_archiveReads; }

    // Decodes bytes within limits (scaling down proportionally). Throws ImageLoadError.
    static QImage decode(const QByteArray& bytes, const ImageDecodeLimits& limits);
    // Decodes the rows `clip` of an image file (or of `bytes` when `path` is empty) to
    // `decoded`, without decoding the whole image when the format can clip. Throws
    // ImageLoadError.
    static QImage decodeBand(const QString& path, const QByteArray& bytes, const QRect& clip, const QSize& decoded);
    // Reads the header of an image file (or of `bytes` when `path` is empty). Throws
    // ImageLoadError when it is not a readable image.
    static ImageInfo readInfo(const QString& path, const QByteArray& bytes);

signals:
    // Bytes received and expected (-1 when unknown) while an address downloads.
    void progress(const QUrl& url, qint64 received, qint64 expected);
    // An allowed archive could not be read, or held bytes that are no image.
    void archiveDamaged(const QString& archivePath, const QString& problem);
    // The last pending disk write has ended.
    void diskWritesSettled();

private:
    struct InFlight;
    // Where the image's bytes are: a file on disk, or the bytes themselves when they
    // could not be kept on disk.
    struct Source {
        QString path;
        QByteArray bytes;
    };
    QCoro::Task<Source> fetchSource(QUrl url, DownloadPolicy policy);
    QCoro::Task<QByteArray> fetchBytes(QUrl url, DownloadPolicy policy);
    QCoro::Task<QByteArray> download(QUrl url, DownloadPolicy policy);
    QCoro::Task<QByteArray> readArchivePage(ArchivePage page);
    // The allowed archive page an address names. Throws ImageLoadError.
    ArchivePage checkedArchivePage(const QUrl& url) const;
    // Bytes that decoded as no image: the disk copy is dropped, an archive reported.
    void unreadableSource(const QUrl& url, const QString& error);
    std::optional<QByteArray> recallArchiveBytes(const QString& key);
    void rememberArchiveBytes(const QString& key, const QString& archive, const QByteArray& bytes);
    DownloadPolicy defaultPolicy() const;
    // Starts writing downloaded bytes to the disk copy on the disk worker; the download's
    // entry stays in flight (finished, holding the bytes) until the file is in place.
    void storeOnDisk(const QString& key, const QUrl& url, const QByteArray& bytes,
                     const std::shared_ptr<InFlight>& flight);
    // Writes (or removes) a disk copy on the disk worker; `flight`, when given, leaves the
    // downloads in flight once the copy is written.
    void queueDiskCopyJob(const QString& path, const QByteArray& bytes, bool remove, const QString& key,
                          const std::shared_ptr<InFlight>& flight);
    void scanDisk();
    void trimDisk();
    QString memoryKey(const QUrl& url, const ImageDecodeLimits& limits) const;
    QString bandKey(const QUrl& url, const QRect& clip, const QSize& decoded) const;
    std::optional<QImage> recall(const QString& key);
    void remember(const QString& key, const QImage& image);
    void trimMemory();

    std::shared_ptr<HttpClient> m_client;
    Options m_options;
    QString m_folder;
    bool m_scanned = false;
    qint64 m_diskBytes = 0;
    int m_memoryMax = 100;
    qint64 m_memoryMaxBytes = 0;
    qint64 m_memoryBytes = 0;
    int m_downloads = 0;
    std::list<std::pair<QString, QImage>> m_lru; // front = most recent
    QHash<QString, std::list<std::pair<QString, QImage>>::iterator> m_index;
    QHash<QString, std::shared_ptr<InFlight>> m_inFlight; // by address
    QHash<QString, int> m_archives; // allowed archives (cleaned paths) and their page counts
    struct KeptEntry {
        QString key;     // the page's address
        QString archive; // the archive's path
        QByteArray bytes;
    };
    std::list<KeptEntry> m_archiveBytes; // entries read lately, front = newest
    int m_archiveReads = 0;
    // Changes to disk copies not yet made, by path.
    QHash<QString, int> m_diskWrites;
    std::shared_ptr<bool> m_alive;
    QThreadPool m_diskPool; // disk copies, one at a time
    QThreadPool m_pool; // decoding; declared last so it is stopped first
};

} // namespace kestrova
