// The CBZ writer and reader against real files: entry names and order, ComicInfo,
// the round trip through libarchive's own reader, and archives that are cut short,
// corrupted, missing or hold entries that are not pages.
#include "platform/chapter_archive.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>
#include <archive.h>
#include <archive_entry.h>

using namespace kestrova;

namespace {

// Fills a single-colour image and draws a diagonal so the encoded bytes are not one flat colour,
// then saves it in the named format into an in-memory QBuffer whose bytes are returned.
QByteArray encoded(const char* format, int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    // The QPainter is a temporary, so it is destroyed and ends painting at the end of this
    // statement, before the image is saved.
    QPainter(&image).drawLine(0, 0, width - 1, height - 1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A 40 x 60 red JPEG by default; tests pass other sizes when they need different bytes, such as
// jpeg(30, 30) next to jpeg() in one archive.
QByteArray jpeg(int w = 40, int h = 60) { return encoded("JPG", w, h, Qt::red); }

// A JPEG with some detail in it (a gradient and lines), so that its scan data is not
// trivial, written progressively or not, in colour or grey.
QByteArray detailedJpeg(int width, int height, bool progressive, QImage::Format format = QImage::Format_RGB32)
{
    // Each pixel gets a different colour from its coordinates, taken modulo 256; for example x =
    // 40, y = 10 gives red 280 % 256 = 24, green 30 and blue 250.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 3) % 256, ((x + y) * 5) % 256));
    // The anti-diagonal crosses the gradient, adding edges that the scan data has to encode.
    QPainter(&image).drawLine(0, height - 1, width - 1, 0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // Chooses progressive or baseline output; withDeclaredSize looks only for the FF C0 marker, so
    // it is only given the baseline detailed image.
    writer.setProgressiveScanWrite(progressive);
    // Conversion happens at write time, so passing QImage::Format_Grayscale8 yields the grey
    // variant while the drawing is still made in RGB32.
    writer.write(image.convertToFormat(format));
    return bytes;
}

// The JPEG with the size its baseline frame header (SOF0) declares replaced.
QByteArray withDeclaredSize(QByteArray jpegBytes, int width, int height)
{
    // The first FF C0 pair found is taken as the frame header; the size bytes sit from offset 5 to
    // 8 after it, so offset + 9 bytes must exist.
    const qsizetype sof = jpegBytes.indexOf(QByteArrayLiteral("\xFF\xC0"));
    // No marker, or a header cut before the size fields, gives empty bytes rather than a
    // half-edited image.
    if (sof < 0 || sof + 9 > jpegBytes.size())
        return {};
    // In the SOF0 layout the two-byte length and one-byte precision come first, then height and
    // width, each big-endian; 40000 = 0x9C40 is written as 0x9C then 0x40.
    jpegBytes[sof + 5] = char(height >> 8);
    jpegBytes[sof + 6] = char(height & 0xFF);
    jpegBytes[sof + 7] = char(width >> 8);
    jpegBytes[sof + 8] = char(width & 0xFF);
    return jpegBytes;
}
QByteArray png(int w = 40, int h = 60) { return encoded("PNG", w, h, Qt::blue); }
// The smallest GIF: one transparent pixel (Qt writes no GIF).
QByteArray gif()
{
    // Fixed base64 data decoded at run time into the GIF bytes several tests use as a page and as
    // a known GIF signature.
    return QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
}

// Returns an empty array when the file cannot be opened, so a later size or search check fails
// instead of reading stale data.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from this helper on failure; the failure is recorded but the calling
// test carries on after the call.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Every entry of a ZIP as libarchive's plain streaming reader sees it, in archive order.
QList<QPair<QString, QByteArray>> entriesOf(const QString& path)
{
    // Entries come back as name and full data pairs, so tests can compare stored page bytes with
    // what was written.
    QList<QPair<QString, QByteArray>> out;
    struct archive* a = archive_read_new();
    // Only the seekable ZIP reader is enabled, which reads the archive's central directory; any
    // other format makes the open or first header read fail.
    archive_read_support_format_zip_seekable(a);
    // On an open failure the list stays empty, which shows up as a wrong entry count in the
    // caller.
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 16384) != ARCHIVE_OK) {
        archive_read_free(a);
        return out;
    }
    struct archive_entry* entry = nullptr;
    // The loop ends on ARCHIVE_EOF or on any status other than ARCHIVE_OK, so only entries read
    // before a problem are returned.
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        QByteArray data;
        char buffer[8192];
        la_ssize_t n;
        // archive_read_data returns 0 at the end of the entry and a negative value on error;
        // either ends the copy for this entry.
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            data.append(buffer, qsizetype(n));
        out.append({QString::fromUtf8(archive_entry_pathname(entry)), data});
    }
    archive_read_free(a);
    return out;
}

// A ZIP written with libarchive directly, holding exactly the given entries.
void writeRawZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    // Writes entries exactly as given, with no page checks, so tests can build archives the
    // ChapterArchiveWriter would not produce: stray files, mixed order, a bad ComicInfo.xml.
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    QCOMPARE(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const auto& [name, data] : entries) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.toUtf8().constData());
        archive_entry_set_size(e, data.size());
        // Every entry, including a name ending in '/', is typed as a regular file with mode 0644.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, data.constData(), size_t(data.size()));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// pageCount is left unset here; the round-trip test expects the committed archive to carry the
// real count.
ComicInfo sampleInfo()
{
    // The XML a commit writes also holds LanguageISO fr, which this helper does not set.
    ComicInfo info;
    info.series = QStringLiteral("Le Ruban sans Fin");
    info.number = QStringLiteral("12");
    info.title = QStringLiteral("Le col");
    info.web = QStringLiteral("https://site.test/manga/ruban/chapitre/12");
    info.manga = ComicInfo::MangaFlag::YesAndRightToLeft;
    return info;
}

} // namespace

// All tests share one temporary directory for the life of the test object, so each test uses its
// own file name; data-driven rows that reuse a name overwrite the previous row's file.
class TstChapterArchive : public QObject {
    Q_OBJECT

private slots:
    // init() runs before every test function and every data row, so a directory that could not be
    // created fails each test up front.
    void init() { QVERIFY(m_dir.isValid()); }

    void imageFormatFromBytes_data()
    {
        // The expected extension has no dot and is lower case; an empty string means the bytes are
        // not taken as an image.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("extension");
        QTest::newRow("jpeg") << jpeg() << "jpg";
        QTest::newRow("png") << png() << "png";
        QTest::newRow("gif") << gif() << "gif";
        // Only signature bytes, not a decodable image; the explicit length 16 is needed because
        // embedded NUL bytes would end a plain C string.
        QTest::newRow("webp") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) << "webp";
        // The literal is split because "\x1c" followed directly by "f" would run on as one longer
        // hex escape; the length 12 again covers embedded NULs.
        QTest::newRow("avif") << QByteArray("\0\0\0\x1c" "ftypavif", 12) << "avif";
        QTest::newRow("bmp") << encoded("BMP", 4, 4, Qt::green) << "bmp";
        // Error pages and JSON bodies must not be mistaken for images; they give an empty
        // extension.
        QTest::newRow("html page") << QByteArray("<!DOCTYPE html><html><body>Erreur</body></html>") << "";
        QTest::newRow("json") << QByteArray("{\"error\":\"rate limited\"}") << "";
        QTest::newRow("empty") << QByteArray() << "";
        // The two JPEG start bytes alone are not enough to be recognised as a JPEG.
        QTest::newRow("jpeg magic cut") << QByteArray("\xFF\xD8") << "";
    }
    void imageFormatFromBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, extension);
        // imageExtensionFor is matched against each row, covering both recognised formats and
        // refused bodies.
        QCOMPARE(imageExtensionFor(bytes), extension);
    }

    // `reason`: a part of the reason given when the bytes do not decode.
    void decodeCheck_data()
    {
        // reason holds a French fragment that must appear in the problem text; rows that decode
        // leave it empty.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("reason");
        // 200 x 300 images give large enough files that cutting them in half leaves a valid header
        // with missing data.
        const QByteArray j = jpeg(200, 300);
        const QByteArray p = png(200, 300);
        QTest::newRow("jpeg") << j << true << QString();
        // Trailing zero bytes after a complete JPEG are accepted.
        QTest::newRow("jpeg followed by padding") << j + QByteArray(16, '\0') << true << QString();
        // A JPEG cut short is reported as incomplete, while a PNG cut short is reported as
        // unreadable, so the wording differs by format.
        QTest::newRow("jpeg cut in half") << j.left(j.size() / 2) << false << "incomplète";
        QTest::newRow("png") << p << true << QString();
        QTest::newRow("png cut in half") << p.left(p.size() / 2) << false << "illisible";
        QTest::newRow("gif") << gif() << true << QString();
        // A valid PNG signature and header start followed by 400 filler bytes must still be
        // refused.
        QTest::newRow("png header then garbage") << p.left(40) + QByteArray(400, 'x') << false << "illisible";
        QTest::newRow("html") << QByteArray("<html>Not found</html>") << false << "pas une image";

        // JPEGs are checked by libjpeg itself, skipping over their rows: every layout
        // must still pass, and a header no decoder could honour must not.
        const QByteArray detailed = detailedJpeg(201, 301, false);
        // 201 x 301 is not a multiple of the JPEG block sizes, so partial blocks at the right and
        // bottom edges must be handled.
        QTest::newRow("jpeg with detail, odd size") << detailed << true << QString();
        QTest::newRow("progressive jpeg, odd size") << detailedJpeg(203, 299, true) << true << QString();
        QTest::newRow("greyscale jpeg") << detailedJpeg(120, 90, false, QImage::Format_Grayscale8) << true
                                        << QString();
        // A single-row image checks the smallest height.
        QTest::newRow("jpeg one pixel high") << detailedJpeg(300, 1, false) << true << QString();
        // Two thirds of the file keeps all headers but loses the end of the scan data.
        QTest::newRow("jpeg with detail cut short") << detailed.left(detailed.size() * 2 / 3) << false
                                                    << "incomplète";
        // 40000 x 40000 declares 1.6 billion pixels; it is refused as too large rather than
        // decoded.
        QTest::newRow("jpeg declaring 40000 x 40000 pixels") << withDeclaredSize(detailed, 40000, 40000) << false
                                                             << "trop grande";
        // A zero width in the frame header counts as unreadable.
        QTest::newRow("jpeg declaring no width") << withDeclaredSize(detailed, 0, 301) << false << "illisible";
    }
    void decodeCheck()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decodes);
        QFETCH(QString, reason);
        // imageDecodeProblem returns an empty optional when the bytes decode and a message
        // otherwise.
        const auto problem = imageDecodeProblem(bytes);
        // The optional having a value must be the opposite of decodes; on failure the message
        // printed is the problem, or "decodes" when none was given.
        QVERIFY2(problem.has_value() != decodes, qPrintable(problem.value_or(QStringLiteral("decodes"))));
        if (problem)
            QVERIFY2(problem->contains(reason), qPrintable(*problem));
    }

    // Names follow the position and each image's own format; the archive holds the pages
    // in reading order, then ComicInfo.xml; libarchive's reader gets the same bytes back.
    void writesPagesInOrderAndRoundTrips()
    {
        // The works/ruban directories do not exist beforehand; open and commit still succeed, as
        // the checks below require.
        const QString target = m_dir.filePath(QStringLiteral("works/ruban/12.cbz"));
        // Four pages in three formats; the two JPEGs differ in size so each stored page has
        // distinct bytes.
        const QList<QByteArray> pages{png(), jpeg(), gif(), jpeg(30, 30)};
        {
            // The writer lives in its own scope so that its destructor has run before the checks
            // on the committed file.
            ChapterArchiveWriter writer(target);
            writer.open();
            // The temporary file already exists after open(), before any page is added.
            QVERIFY(QFile::exists(ChapterArchiveWriter::temporaryPathFor(target)));
            QStringList names;
            for (const QByteArray& page : pages)
                names << writer.addPage(page);
            // Names are the one-based position padded to three digits plus the extension detected
            // from each page's bytes, not a fixed extension.
            QCOMPARE(names, (QStringList{"001.png", "002.jpg", "003.gif", "004.jpg"}));
            QVERIFY(!QFile::exists(target)); // nothing at the target before the commit
            writer.commit(sampleInfo());
        }
        // After the commit the archive sits at the target and the temporary file is gone, so the
        // writer moved it there.
        QVERIFY(QFile::exists(target));
        QVERIFY(!QFile::exists(ChapterArchiveWriter::temporaryPathFor(target)));

        const auto entries = entriesOf(target);
        // Four pages plus ComicInfo.xml, which is the last entry.
        QCOMPARE(entries.size(), 5);
        for (int i = 0; i < pages.size(); ++i)
            QCOMPARE(entries.at(i).second, pages.at(i));
        QCOMPARE(entries.at(4).first, QStringLiteral("ComicInfo.xml"));

        ChapterArchiveReader reader(target);
        QCOMPARE(reader.status(), ChapterArchiveReader::Status::Ok);
        QCOMPARE(reader.pageNames(), (QStringList{"001.png", "002.jpg", "003.gif", "004.jpg"}));
        for (int i = 0; i < pages.size(); ++i)
            QCOMPARE(reader.readPage(i), pages.at(i));
        // Index 4 equals the page count and -1 is negative; both throw, so ComicInfo.xml is never
        // reachable as a page.
        QVERIFY_THROWS_EXCEPTION(ChapterArchiveError, reader.readPage(4));
        QVERIFY_THROWS_EXCEPTION(ChapterArchiveError, reader.readPage(-1));
        // verify() returns an empty optional when every entry checks out.
        QVERIFY(!reader.verify().has_value());

        ComicInfo expected = sampleInfo();
        // The reader's ComicInfo equals what was given to commit, with pageCount filled in by the
        // writer.
        expected.pageCount = 4;
        QVERIFY(reader.comicInfo().has_value());
        QCOMPARE(*reader.comicInfo(), expected);
        const QByteArray xml = entries.at(4).second;
        QVERIFY(xml.contains("<Series>Le Ruban sans Fin</Series>"));
        QVERIFY(xml.contains("<Number>12</Number>"));
        QVERIFY(xml.contains("<Title>Le col</Title>"));
        QVERIFY(xml.contains("<PageCount>4</PageCount>"));
        QVERIFY(xml.contains("<LanguageISO>fr</LanguageISO>"));
        QVERIFY(xml.contains("<Web>https://site.test/manga/ruban/chapitre/12</Web>"));
        QVERIFY(xml.contains("<Manga>YesAndRightToLeft</Manga>"));
    }

    // More pages than three digits hold: names grow, order stays numeric.
    void thousandPagesKeepNumericOrder()
    {
        const QString target = m_dir.filePath(QStringLiteral("long.cbz"));
        const QByteArray page = gif();
        ChapterArchiveWriter writer(target);
        writer.open();
        // 1001 pages with identical bytes; identical pages are accepted and named by position.
        for (int i = 0; i < 1001; ++i)
            writer.addPage(page);
        writer.commit(sampleInfo());
        ChapterArchiveReader reader(target);
        QCOMPARE(reader.pageCount(), 1001);
        // Index 998 is page 999, the last three-digit name; index 999 is page 1000, whose name
        // grows to four digits.
        QCOMPARE(reader.pageNames().at(998), QStringLiteral("999.gif"));
        QCOMPARE(reader.pageNames().at(999), QStringLiteral("1000.gif"));
        // The pageCount written to ComicInfo follows the real number of pages beyond 999.
        QCOMPARE(reader.comicInfo()->pageCount, 1001);
    }

    void comicInfoEscaping_data()
    {
        // value is stored in series and title, readBack is what fromXml must return, and written
        // is the text expected between the Series tags.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("readBack");
        QTest::addColumn<QString>("written");
        // Markup characters become entities on output and read back as the original text.
        QTest::newRow("markup") << "<b>Tom & Jerry</b>" << "<b>Tom & Jerry</b>"
                                << "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;";
        // Both kinds of quote are written as entities.
        QTest::newRow("quotes") << "L'\"été\"" << "L'\"été\"" << "L&apos;&quot;été&quot;";
        // Existing entity text is escaped again, so it reads back as the literal characters and
        // not as an ampersand.
        QTest::newRow("entity text") << "&amp;" << "&amp;" << "&amp;amp;";
        QTest::newRow("cdata end") << "]]>" << "]]>" << "]]&gt;";
        // The literal is split because "\x01b" and "\x1fc" would each be read as one longer hex
        // escape; these control characters are dropped on write, since XML 1.0 text cannot hold
        // them.
        QTest::newRow("control characters dropped") << QString("a\x01" "b\x1f" "c") << "abc" << "abc";
        // Line ends and tab are written as character references; XML parsers turn a literal CR
        // into LF, and the references keep the CR on reading.
        QTest::newRow("line ends kept") << "un\ndeux\r\ttrois" << "un\ndeux\r\ttrois" << "un&#10;deux&#13;&#9;trois";
        // An unpaired UTF-16 surrogate cannot be encoded as UTF-8 text, so it is dropped.
        QTest::newRow("lone surrogate dropped") << (QString("x") + QChar(0xD800) + "y") << "xy" << "xy";
        QTest::newRow("emoji kept") << QString::fromUtf8("Ruban 🎀") << QString::fromUtf8("Ruban 🎀")
                                    << QString::fromUtf8("Ruban 🎀");
    }
    void comicInfoEscaping()
    {
        QFETCH(QString, value);
        QFETCH(QString, readBack);
        QFETCH(QString, written);
        ComicInfo info = sampleInfo();
        info.series = value;
        info.title = value;
        // The Web field is checked on every row with a URL holding &, < and >, which are escaped
        // on write and restored on read.
        info.web = QStringLiteral("https://site.test/?a=1&b=<2>");
        // toXml and fromXml are used directly here, without writing an archive.
        const QByteArray xml = info.toXml();
        QVERIFY2(xml.contains(("<Series>" + written + "</Series>").toUtf8()), xml.constData());
        QVERIFY(xml.contains("<Web>https://site.test/?a=1&amp;b=&lt;2&gt;</Web>"));
        const ComicInfo back = ComicInfo::fromXml(xml);
        QCOMPARE(back.series, readBack);
        QCOMPARE(back.title, readBack);
        QCOMPARE(back.web, info.web);
    }

    void comicInfoLeavesOutUnknownFields()
    {
        // Only series and number are set; fields left empty must produce no element at all.
        ComicInfo info;
        info.series = QStringLiteral("S");
        info.number = QStringLiteral("1");
        const QByteArray xml = info.toXml();
        QVERIFY(!xml.contains("<Title>"));
        QVERIFY(!xml.contains("<Manga>"));
        QVERIFY(!xml.contains("<Web>"));
        // A mismatched end tag is malformed XML and throws.
        QVERIFY_THROWS_EXCEPTION(ChapterArchiveError, ComicInfo::fromXml("<ComicInfo><Series>x</Serie>"));
        // Well-formed XML whose root is not ComicInfo is refused as well.
        QVERIFY_THROWS_EXCEPTION(ChapterArchiveError, ComicInfo::fromXml("<Other/>"));
        QVERIFY_THROWS_EXCEPTION(ChapterArchiveError, ComicInfo::fromXml(""));
    }

    // A writer that is not committed leaves neither the archive nor its temporary file;
    // a refused page does not take a name.
    void uncommittedWriterLeavesNothing()
    {
        // No commit happens in this test; only open, pages and destruction.
        const QString target = m_dir.filePath(QStringLiteral("gone.cbz"));
        {
            ChapterArchiveWriter writer(target);
            writer.open();
            writer.addPage(jpeg());
            // An HTML error body is refused with an exception instead of being stored as a page.
            QVERIFY_THROWS_EXCEPTION(ChapterArchiveError, writer.addPage("<html>503</html>"));
            // The refused page neither counted nor used a position.
            QCOMPARE(writer.pageCount(), 1);
            // The next accepted page therefore takes 002, right after the one stored page.
            QCOMPARE(writer.addPage(png()), QStringLiteral("002.png"));
        }
        // Destroying an uncommitted writer removes its temporary file and never creates the
        // target.
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(ChapterArchiveWriter::temporaryPathFor(target)));
    }

    // A commit replaces an older archive of the same chapter in one step.
    void commitReplacesPreviousArchive()
    {
        const QString target = m_dir.filePath(QStringLiteral("again.cbz"));
        // Round one writes one page, round two writes two, both to the same target.
        for (int round = 1; round <= 2; ++round) {
            ChapterArchiveWriter writer(target);
            writer.open();
            for (int i = 0; i < round; ++i)
                writer.addPage(jpeg());
            writer.commit(sampleInfo());
        }
        ChapterArchiveReader reader(target);
        // Two pages shows the second commit's archive replaced the first.
        QCOMPARE(reader.pageCount(), 2);
        // Only the archive itself remains among file names containing "again"; no temporary or
        // leftover copy is kept beside it.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).filter("again"), QStringList{"again.cbz"});
    }

    void missingArchive()
    {
        ChapterArchiveReader reader(m_dir.filePath(QStringLiteral("none.cbz")));
        // A file that does not exist is reported as Missing, not Damaged, and gives no page names.
        QCOMPARE(reader.status(), ChapterArchiveReader::Status::Missing);
        QVERIFY(reader.pageNames().isEmpty());
        QVERIFY_THROWS_EXCEPTION(ChapterArchiveError, reader.readPage(0));
    }

    void truncatedArchiveIsDamaged_data()
    {
        // keep is the fraction of the archive kept; a negative value stands for everything but the
        // last byte.
        QTest::addColumn<double>("keep");
        QTest::newRow("first bytes") << 0.001;
        QTest::newRow("half") << 0.5;
        QTest::newRow("all but the last byte") << -1.0;
    }
    void truncatedArchiveIsDamaged()
    {
        QFETCH(double, keep);
        const QString target = m_dir.filePath(QStringLiteral("cut.cbz"));
        {
            ChapterArchiveWriter writer(target);
            writer.open();
            // Two 300 x 300 pages make the file large enough for the fractional cuts to fall at
            // different places.
            writer.addPage(jpeg(300, 300));
            writer.addPage(png(300, 300));
            writer.commit(sampleInfo());
        }
        const QByteArray whole = fileBytes(target);
        // For a 10000-byte file, 0.001 keeps 10 bytes, 0.5 keeps 5000 and -1.0 keeps 9999; the
        // cast drops any fraction.
        const qsizetype size = keep < 0 ? whole.size() - 1 : qsizetype(whole.size() * keep);
        writeFile(target, whole.left(size));
        ChapterArchiveReader reader(target);
        // Every cut, even of one trailing byte, makes the archive Damaged and sets a non-empty
        // problem.
        QCOMPARE(reader.status(), ChapterArchiveReader::Status::Damaged);
        QVERIFY(!reader.problem().isEmpty());
        // verify() reports a problem for a damaged archive, and no page can be read.
        QVERIFY(reader.verify().has_value());
        QVERIFY_THROWS_EXCEPTION(ChapterArchiveError, reader.readPage(0));
    }

    // A byte changed inside a stored page: the directory still reads, the page does not.
    void corruptedPageFailsItsChecksum()
    {
        const QString target = m_dir.filePath(QStringLiteral("flipped.cbz"));
        // A 120 x 120 PNG is long enough to hold the 16 bytes taken from offset 60 below.
        const QByteArray page = png(120, 120);
        {
            ChapterArchiveWriter writer(target);
            writer.open();
            writer.addPage(page);
            writer.commit(sampleInfo());
        }
        QByteArray bytes = fileBytes(target);
        // The search only succeeds when the page bytes appear unchanged in the file, as the check
        // requires; the match is the page's data inside the archive.
        const qsizetype at = bytes.indexOf(page.mid(60, 16));
        QVERIFY(at > 0);
        // XOR with 0x5a always changes the byte, since the mask is not zero.
        bytes[at] = char(bytes[at] ^ 0x5a);
        writeFile(target, bytes);
        ChapterArchiveReader reader(target);
        // The central directory is untouched, so opening still succeeds with Ok; only reading the
        // page, which is checked against the ZIP CRC-32, fails.
        QCOMPARE(reader.status(), ChapterArchiveReader::Status::Ok);
        QVERIFY_THROWS_EXCEPTION(ChapterArchiveError, reader.readPage(0));
        // verify() also finds the bad page, although status() did not.
        QVERIFY(reader.verify().has_value());
    }

    void notAnArchive()
    {
        const QString target = m_dir.filePath(QStringLiteral("text.cbz"));
        // Plain text under a .cbz name is reported as Damaged, unlike a file that does not exist.
        writeFile(target, "ceci n'est pas une archive");
        ChapterArchiveReader reader(target);
        QCOMPARE(reader.status(), ChapterArchiveReader::Status::Damaged);
    }

    // Entries that are not pages are skipped; pages sort by number, not by text.
    void nonImageEntriesAreSkipped()
    {
        const QString target = m_dir.filePath(QStringLiteral("mixed.cbz"));
        // Archive order puts 010 before 002 before 001 and mixes in a text file, ComicInfo.xml, a
        // name ending in '/' and an upper-case extension.
        writeRawZip(target, {{"notes.txt", "bonjour"},
                             {"010.png", png()},
                             {"ComicInfo.xml", sampleInfo().toXml()},
                             {"002.jpg", jpeg()},
                             {"extras/", QByteArray()},
                             {"001.JPG", jpeg()}});
        ChapterArchiveReader reader(target);
        QCOMPARE(reader.status(), ChapterArchiveReader::Status::Ok);
        // Only image names remain, ordered 001, 002, 010 whatever their archive order; the
        // upper-case JPG extension still counts as a page.
        QCOMPARE(reader.pageNames(), (QStringList{"001.JPG", "002.jpg", "010.png"}));
        QCOMPARE(reader.comicInfo()->series, sampleInfo().series);
        // readEntry reaches any entry by name, including ones that are not pages.
        QCOMPARE(reader.readEntry(QStringLiteral("notes.txt")), QByteArray("bonjour"));
    }

    void archiveWithoutPagesIsDamaged()
    {
        const QString target = m_dir.filePath(QStringLiteral("nopages.cbz"));
        // Only a text file and ComicInfo.xml: an archive with no page counts as Damaged.
        writeRawZip(target, {{"notes.txt", "bonjour"}, {"ComicInfo.xml", sampleInfo().toXml()}});
        ChapterArchiveReader reader(target);
        QCOMPARE(reader.status(), ChapterArchiveReader::Status::Damaged);
    }

    // A ComicInfo.xml that does not parse costs its fields, not the pages.
    void badComicInfoKeepsPages()
    {
        const QString target = m_dir.filePath(QStringLiteral("badinfo.cbz"));
        // The ComicInfo.xml is cut after an opening tag and cannot parse.
        writeRawZip(target, {{"001.jpg", jpeg()}, {"ComicInfo.xml", "<ComicInfo><Series>"}});
        ChapterArchiveReader reader(target);
        QCOMPARE(reader.status(), ChapterArchiveReader::Status::Ok);
        QCOMPARE(reader.pageCount(), 1);
        // The bad XML leaves comicInfo() empty while the status stays Ok and the page is still
        // counted.
        QVERIFY(!reader.comicInfo().has_value());
    }

private:
    // Created with the test object and, as QTemporaryDir does by default, removed with everything
    // in it when the object is destroyed.
    QTemporaryDir m_dir;
};

// QTEST_MAIN creates the application object before the tests run; the helpers use QImage and
// QPainter.
QTEST_MAIN(TstChapterArchive)
#include "tst_chapter_archive.moc"
