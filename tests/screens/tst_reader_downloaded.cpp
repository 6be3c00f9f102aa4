// The reader on downloaded chapters: a chapter kept on the device opens from its archive
// without a request to its site (the network being up or not), its page count is the
// archive's, a missing or damaged archive is reported and the chapter is read from its
// site instead, and a downloaded neighbour is known without asking anyone. The last case
// runs the program's own wiring: a registry over a real download queue.
#include "async_test.h"
#include "platform/build_config.h"
#include "platform/chapter_archive.h"
#include "platform/http.h"
#include "platform/image_cache.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "reader/downloaded_chapters.h"
#include "reference_server.h"
#include "screens/reader_screen_state.h"
#include "services/api_service.h"
#include "services/download_queue.h"
#include "services/service_registry.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace kestrova;
using kestrova::test::FaultRule;
using kestrova::test::ReferenceServer;
using namespace std::chrono_literals;

namespace {

// A work of the reference service on its preload-script site (200 chapters), so that
// both chapter moves would probe that site when nothing is downloaded.
const QString kSlug = QStringLiteral("solo-leveling");

// Chapters kept on the device, as a test arranges them, and what the reader told back.
class FakeDownloads : public reader::DownloadedChapters {
public:
    QHash<int, QString> archives; // chapter -> archive path (whatever is on disk)
    struct Report {
        QString slug;
        int chapter;
        QString problem;
    };
    QList<Report> reports;

    bool isDownloaded(const QString& slug, int chapter) const override
    {
        return slug == kSlug && archives.contains(chapter);
    }
    QString archiveFor(const QString& slug, int chapter) override
    {
        return slug == kSlug ? archives.value(chapter) : QString();
    }
    void reportDamaged(const QString& slug, int chapter, const QString& problem) override
    {
        reports.append({slug, chapter, problem});
        archives.remove(chapter);
    }
};

// Counts every request sent by the clients the reader makes for its loads and probes.
class CountingClient : public HttpClient {
public:
    CountingClient(std::shared_ptr<HttpClient> inner, std::shared_ptr<QStringList> sent)
        : m_inner(std::move(inner)), m_sent(std::move(sent))
    {
    }
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        m_sent->append((request.method == HttpMethod::Head ? QStringLiteral("HEAD ") : QStringLiteral("GET ")) + request.url.toString());
        co_return co_await m_inner->send(std::move(request));
    }

private:
    std::shared_ptr<HttpClient> m_inner;
    std::shared_ptr<QStringList> m_sent;
};

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Three pages of distinct sizes (a tall strip among them), in two formats.
QList<QImage> samplePages()
{
    QList<QImage> pages;
    const QList<QSize> sizes = {QSize(40, 60), QSize(30, 400), QSize(50, 20)};
    for (int i = 0; i < sizes.size(); ++i) {
        QImage image(sizes.at(i), QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 100, 200, 200));
        pages.append(image);
    }
    return pages;
}

QString writeArchive(const QString& path, const QList<QImage>& pages)
{
    ChapterArchiveWriter writer(path);
    writer.open();
    for (int i = 0; i < pages.size(); ++i)
        writer.addPage(encoded(pages.at(i), i % 2 ? "JPG" : "PNG"));
    ComicInfo info;
    info.series = QStringLiteral("Solo Leveling");
    writer.commit(info);
    return path;
}

int countContaining(const QStringList& lines, const QString& fragment)
{
    int n = 0;
    for (const QString& l : lines)
        if (l.contains(fragment))
            ++n;
    return n;
}

enum class Damage { Missing, NotAnArchive, CutShort, NoPages };

} // namespace

Q_DECLARE_METATYPE(Damage)

class TstReaderDownloaded : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<kestrova::test::IsolatedHome> m_home;
    std::unique_ptr<ReferenceServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    BuildConfig m_config;
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<ApiService> m_api;
    std::unique_ptr<ImageCache> m_cache;
    std::shared_ptr<QStringList> m_sent;

    QString archivePath(int chapter) const
    {
        return m_dir->filePath(kSlug + QStringLiteral("/chapitre-") + QString::number(chapter) + QStringLiteral(".cbz"));
    }

    std::unique_ptr<ReaderScreenState> makeState(std::shared_ptr<reader::DownloadedChapters> downloads, int chapter)
    {
        auto sent = m_sent;
        auto base = ReaderScreenState::defaultClientFactory(m_config);
        auto state = std::make_unique<ReaderScreenState>(*m_api, *m_cache, m_config, [sent, base] {
            return std::make_shared<CountingClient>(base(), sent);
        });
        state->setDownloadedChapters(std::move(downloads));
        state->setMangaSlug(kSlug);
        state->setCurrentChapter(chapter);
        return state;
    }

    // Requests the three source sites received, from the server's log.
    QStringList siteRequests() const
    {
        static const QRegularExpression line(QStringLiteral(" \\[(preload|readerarea|primary)\\] ([A-Z]+) (\\S+) "));
        QStringList out;
        for (const QString& l : m_server->log().split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = line.match(l);
            if (m.hasMatch())
                out.append(m.captured(2) + QLatin1Char(' ') + m.captured(3));
        }
        return out;
    }

    // Every address of the three sites answers 503.
    void failEverySite()
    {
        for (const char* site : {"preload", "readerarea", "primary"}) {
            FaultRule rule;
            rule.site = QString::fromLatin1(site);
            rule.path = QStringLiteral("/*");
            rule.status = 503;
            rule.contentType = QStringLiteral("text/plain");
            QVERIFY(m_server->addFault(rule));
        }
    }

    static bool isArchiveAddress(const QString& url)
    {
        return url.startsWith(QLatin1String(ImageCache::kArchiveScheme) + QLatin1Char(':'));
    }

private slots:
    void initTestCase()
    {
        if (!ReferenceServer::isAvailable())
            QSKIP("kestrova-server is not built");
        m_home = std::make_unique<kestrova::test::IsolatedHome>();
        m_server = std::make_unique<ReferenceServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        m_config = m_server->config();
        BuildConfig::setInstance(m_config);
        m_http = std::make_shared<QtHttpClient>(HttpClientOptions::fromConfig(m_config));
        m_api = std::make_unique<ApiService>(m_http, std::make_shared<MemoryPreferenceStore>(), m_config);
        ImageCache::Options cacheOptions;
        cacheOptions.diskFolder = m_home->path() + QStringLiteral("/images");
        cacheOptions.retries = 0;
        m_cache = std::make_unique<ImageCache>(m_http, cacheOptions);
        ImageCache::setInstance(m_cache.get());
        m_sent = std::make_shared<QStringList>();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_sent->clear();
        m_cache->clearMemory();
    }

    void cleanup()
    {
        if (m_server)
            QVERIFY(m_server->clearFaults());
    }

    void cleanupTestCase()
    {
        ImageCache::setInstance(nullptr);
        m_cache.reset();
        m_api.reset();
        m_http.reset();
        m_server.reset();
    }

    // The chapter opens from its archive with the network up: pages in the archive's
    // order and number, each one the archive's image, and not one request to a site nor
    // one image download. Its place is saved as for a chapter read online.
    void opensFromItsArchiveWithoutTheSite()
    {
        const QList<QImage> images = samplePages();
        auto downloads = std::make_shared<FakeDownloads>();
        downloads->archives.insert(3, writeArchive(archivePath(3), images));
        auto state = makeState(downloads, 3);
        const QStringList sitesBefore = siteRequests();
        const int downloadsBefore = m_cache->downloadCount();
        LogCapture log;

        test::await(state->_loadChapter());

        QVERIFY2(!state->hasError(), qPrintable(state->errorMessage()));
        QVERIFY(state->readingDownload());
        QCOMPARE(state->totalPages(), 3);
        const QStringList urls = state->pageUrls();
        QCOMPARE(urls.size(), 3);
        for (int i = 0; i < urls.size(); ++i) {
            QVERIFY2(isArchiveAddress(urls.at(i)), qPrintable(urls.at(i)));
            const QImage page = test::await(m_cache->load(QUrl(urls.at(i))));
            QCOMPARE(page.size(), images.at(i).size());
        }
        // The next chapter is not downloaded: only the question whether it exists goes out.
        const QString next = QStringLiteral("HEAD ") + m_server->preloadBase() + QStringLiteral("/manga/") + kSlug
                             + QStringLiteral("/chapitre/4");
        QCOMPARE(*m_sent, QStringList{next});
        QCOMPARE(siteRequests().mid(sitesBefore.size()), QStringList{QStringLiteral("HEAD /manga/") + kSlug + QStringLiteral("/chapitre/4")});
        QCOMPARE(m_cache->downloadCount(), downloadsBefore);
        QVERIFY(downloads->reports.isEmpty());
        QVERIFY2(log.contains(QStringLiteral("📦 Chapitre lu depuis l'archive: ")), qPrintable(log.joined()));

        state->_goToPage(1);
        QTRY_VERIFY2(log.contains(QStringLiteral("📖 Progression sauvegardée localement: ")), qPrintable(log.joined()));
        QVERIFY2(log.contains(QStringLiteral("% - Ch.3 P.2/3")), qPrintable(log.joined()));
        QVERIFY(state->lastProgressData().has_value());
    }

    // An archive that is gone, is no archive, was cut short or holds no page: the reader
    // says so once and reads the chapter from its site, as if it were not downloaded.
    void unusableArchiveFallsBackToTheSite_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::newRow("missing") << Damage::Missing;
        QTest::newRow("not an archive") << Damage::NotAnArchive;
        QTest::newRow("cut short") << Damage::CutShort;
        QTest::newRow("no pages") << Damage::NoPages;
    }
    void unusableArchiveFallsBackToTheSite()
    {
        QFETCH(Damage, damage);
        const QString path = archivePath(3);
        switch (damage) {
        case Damage::Missing:
            break;
        case Damage::NotAnArchive: {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
            break;
        }
        case Damage::CutShort: {
            writeArchive(path, samplePages());
            QFile file(path);
            QVERIFY(file.resize(file.size() / 2));
            break;
        }
        case Damage::NoPages: {
            ChapterArchiveWriter writer(path);
            writer.open();
            writer.commit(ComicInfo{});
            break;
        }
        }
        auto downloads = std::make_shared<FakeDownloads>();
        downloads->archives.insert(3, path);
        auto state = makeState(downloads, 3);
        LogCapture log;

        test::await(state->_loadChapter());

        QVERIFY2(!state->hasError(), qPrintable(state->errorMessage()));
        QVERIFY(!state->readingDownload());
        QCOMPARE(downloads->reports.size(), 1);
        QCOMPARE(downloads->reports.first().slug, kSlug);
        QCOMPARE(downloads->reports.first().chapter, 3);
        QVERIFY(!downloads->reports.first().problem.isEmpty());
        QCOMPARE(countContaining(log.lines(), QStringLiteral("Archive du chapitre illisible")), 1);
        QVERIFY(state->totalPages() > 0);
        for (const QString& url : state->pageUrls())
            QVERIFY2(url.startsWith(m_server->preloadBase()), qPrintable(url));
        QVERIFY(!m_sent->isEmpty()); // the chapter page came from the site
    }

    // An archive that turns out damaged once its pages are shown (changed on disk after
    // the chapter opened) is reported once, however many pages then fail.
    void archiveDamagedWhileReadingIsReportedOnce()
    {
        auto downloads = std::make_shared<FakeDownloads>();
        const QString path = writeArchive(archivePath(3), samplePages());
        downloads->archives.insert(3, path);
        auto state = makeState(downloads, 3);
        test::await(state->_loadChapter());
        QVERIFY(state->readingDownload());
        m_cache->clearMemory();

        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(2048, 'z'));
        file.close();

        for (const QString& url : state->pageUrls())
            QVERIFY_THROWS_EXCEPTION(std::exception, test::await(m_cache->load(QUrl(url))));
        QTRY_COMPARE(downloads->reports.size(), 1);
        QCOMPARE(downloads->reports.first().chapter, 3);
    }

    // With every site failing, the chapter moves still know the downloaded neighbours:
    // the next one exists, and going back opens the previous one from its archive
    // without the probe the preload-script site would get.
    void downloadedNeighboursAreKnownWithoutTheSites()
    {
        failEverySite();
        auto downloads = std::make_shared<FakeDownloads>();
        for (int chapter : {2, 3, 4})
            downloads->archives.insert(chapter, writeArchive(archivePath(chapter), samplePages()));
        auto state = makeState(downloads, 3);
        const QStringList sitesBefore = siteRequests();

        test::await(state->_loadChapter());
        QVERIFY2(!state->hasError(), qPrintable(state->errorMessage()));
        QVERIFY(state->hasNextChapter());
        QVERIFY(state->hasPreviousChapter());

        test::await(state->_goToPreviousChapter());
        QTRY_VERIFY(!state->isLoading() && !state->isChangingChapter());
        QVERIFY2(!state->hasError(), qPrintable(state->errorMessage()));
        QCOMPARE(state->currentChapter(), 2);
        QVERIFY(state->readingDownload());
        QCOMPARE(state->totalPages(), 3);
        QVERIFY(state->hasNextChapter());

        test::await(state->_goToNextChapter());
        QTRY_VERIFY(!state->isLoading() && !state->isChangingChapter());
        QCOMPARE(state->currentChapter(), 3);
        QVERIFY(state->readingDownload());

        QCOMPARE(*m_sent, QStringList());
        QCOMPARE(siteRequests(), sitesBefore);

        // A neighbour that is not downloaded is probed on its site as usual (which fails
        // here: the reader stays where it is).
        downloads->archives.remove(2);
        test::await(state->_goToPreviousChapter());
        QTRY_VERIFY(!state->isLoading() && !state->isChangingChapter());
        QCOMPARE(state->currentChapter(), 3);
        QVERIFY(!m_sent->isEmpty());
    }

    // The program's wiring: a registry over a download queue hands the queue's chapters
    // to the reader. A chapter the queue downloaded opens from its archive; once the
    // archive is damaged on disk, the chapter is no longer downloaded (one line says
    // so) and the reader reads it from its site.
    void registryHandsTheQueueToTheReader()
    {
        const HttpClientOptions http = HttpClientOptions::fromConfig(m_config);
        DownloadQueue::Options options;
        options.folder = m_dir->filePath(QStringLiteral("downloads"));
        options.minFreeBytes = 0;
        auto queue = std::make_unique<DownloadQueue>(
            std::make_shared<MemoryPreferenceStore>(), [http] { return std::make_shared<QtHttpClient>(http); },
            m_config, options);
        DownloadQueue* const q = queue.get();
        ServiceRegistry::Services services;
        services.http = m_http;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.api = std::make_shared<ApiService>(m_http, services.preferences, m_config);
        services.downloads = std::move(queue);
        ServiceRegistry registry(std::move(services));
        QVERIFY(registry.downloadedChapters());

        DownloadRequest request;
        request.slug = kSlug;
        request.chapter = 5;
        request.workTitle = QStringLiteral("Solo Leveling");
        request.chapterUrlPattern =
            m_server->preloadBase() + QStringLiteral("/manga/") + kSlug + QStringLiteral("/chapitre/{chapter}");
        QCOMPARE(q->enqueue(request), DownloadQueue::EnqueueResult::Queued);
        QTRY_VERIFY_WITH_TIMEOUT(q->isDownloaded(kSlug, 5), 30000);
        const QString archive = q->archivePath(kSlug, 5);
        const int archivePages = ChapterArchiveReader(archive).pageCount();
        QVERIFY(archivePages > 0);

        const QStringList sitesBefore = siteRequests();
        {
            ReaderScreenState state;
            state.setRegistry(&registry);
            state.setMangaSlug(kSlug);
            state.setCurrentChapter(5);
            test::await(state._loadChapter());
            QVERIFY2(!state.hasError(), qPrintable(state.errorMessage()));
            QVERIFY(state.readingDownload());
            QCOMPARE(state.totalPages(), archivePages);
            QVERIFY(isArchiveAddress(state.pageUrls().first()));
            // Only the next-chapter probe may reach the site, never the chapter or its images.
            for (const QString& r : siteRequests().mid(sitesBefore.size()))
                QVERIFY2(r.startsWith(QLatin1String("HEAD ")) && r.endsWith(QLatin1String("/chapitre/6")), qPrintable(r));
        }

        // Same size, other bytes: the queue's quick look finds nothing wrong, the reader does.
        QFile file(archive);
        const qint64 size = file.size();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(size, 'k'));
        file.close();

        LogCapture log;
        ReaderScreenState state;
        state.setRegistry(&registry);
        state.setMangaSlug(kSlug);
        state.setCurrentChapter(5);
        test::await(state._loadChapter());
        QVERIFY2(!state.hasError(), qPrintable(state.errorMessage()));
        QVERIFY(!state.readingDownload());
        QVERIFY(state.pageUrls().first().startsWith(m_server->preloadBase()));
        QVERIFY(!q->isDownloaded(kSlug, 5));
        QCOMPARE(countContaining(log.lines(), QStringLiteral("chapitre de nouveau non téléchargé")), 1);
    }
};

QTEST_MAIN(TstReaderDownloaded)
#include "tst_reader_downloaded.moc"
