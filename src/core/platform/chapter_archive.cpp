// CBZ writing and reading over libarchive (ZIP format).
#include "chapter_archive.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
// After <cstdio>: jpeglib.h uses FILE and size_t without including anything itself.
#include <jpeglib.h>
#include <jerror.h>

namespace kestrova {

namespace {

// The largest entry read back into memory (a page image, or ComicInfo.xml).
constexpr qint64 kMaxEntryBytes = 128LL * 1024 * 1024;
// Every this many bytes written, the disk is asked to start writing them out.
constexpr qint64 kWritebackBytes = 4LL * 1024 * 1024;
// Whole decodes of formats that cannot be decoded at a reduced size are refused above
// this many decoded bytes, as the reader refuses them.
constexpr qint64 kMaxFullDecodeBytes = 64LL * 1024 * 1024;

bool startsWith(const QByteArray& bytes, const char* magic, qsizetype at = 0)
{
    const qsizetype n = qsizetype(std::strlen(magic));
    return bytes.size() >= at + n && std::memcmp(bytes.constData() + at, magic, size_t(n)) == 0;
}

QString archiveText(struct archive* a, const QString& fallback)
{
    const char* text = a ? archive_error_string(a) : nullptr;
    return text ? QString::fromUtf8(text) : fallback;
}

QString posixText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Syncs a folder so that a rename inside it survives a power cut.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool isImageEntryName(const QString& name)
{
    static const QStringList extensions{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("gif"),  QStringLiteral("webp"), QStringLiteral("bmp"),
                                        QStringLiteral("avif")};
    if (name.endsWith(QLatin1Char('/')))
        return false;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && extensions.contains(name.mid(dot + 1).toLower());
}

// Page order: by the number the file name starts with, then by name.
bool pageNameLess(const QString& a, const QString& b)
{
    static const QRegularExpression leadingNumber(QStringLiteral("^(\\d+)"));
    const QString baseA = QFileInfo(a).fileName();
    const QString baseB = QFileInfo(b).fileName();
    const auto ma = leadingNumber.match(baseA);
    const auto mb = leadingNumber.match(baseB);
    if (ma.hasMatch() && mb.hasMatch()) {
        const qulonglong na = ma.captured(1).toULongLong();
        const qulonglong nb = mb.captured(1).toULongLong();
        if (na != nb)
            return na < nb;
    } else if (ma.hasMatch() != mb.hasMatch()) {
        return ma.hasMatch(); // numbered pages before the others
    }
    return a < b;
}

// An archive opened for reading (seekable ZIP: the central directory is trusted).
struct ReadHandle {
    struct archive* a = archive_read_new();
    ~ReadHandle() { archive_read_free(a); }

    // Throws ChapterArchiveError.
    void open(const QString& path)
    {
        archive_read_support_format_zip_seekable(a);
        if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK)
            throw ChapterArchiveError(archiveText(a, QStringLiteral("archive illisible")));
    }

    // The next entry's name; nullopt at the end. Throws ChapterArchiveError.
    std::optional<QString> next(struct archive_entry** entry)
    {
        const int r = archive_read_next_header(a, entry);
        if (r == ARCHIVE_EOF)
            return std::nullopt;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            throw ChapterArchiveError(archiveText(a, QStringLiteral("entrée illisible")));
        const char* utf8 = archive_entry_pathname_utf8(*entry);
        const char* raw = utf8 ? utf8 : archive_entry_pathname(*entry);
        return raw ? QString::fromUtf8(raw) : QString();
    }

    // The current entry's data, whole and checked. Throws ChapterArchiveError.
    QByteArray readData(struct archive_entry* entry, const QString& name)
    {
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > kMaxEntryBytes)
            throw ChapterArchiveError(QStringLiteral("entrée trop grande: ") + name);
        QByteArray out;
        if (archive_entry_size_is_set(entry))
            out.reserve(qsizetype(archive_entry_size(entry)));
        char buffer[64 * 1024];
        for (;;) {
            const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) // ARCHIVE_WARN included: that is how a bad checksum is reported
                throw ChapterArchiveError(name + QStringLiteral(": ")
                                          + archiveText(a, QStringLiteral("lecture impossible")));
            if (out.size() + n > kMaxEntryBytes)
                throw ChapterArchiveError(QStringLiteral("entrée trop grande: ") + name);
            out.append(buffer, qsizetype(n));
        }
        if (archive_entry_size_is_set(entry) && out.size() != archive_entry_size(entry))
            throw ChapterArchiveError(QStringLiteral("entrée incomplète: ") + name);
        return out;
    }
};

// ---- JPEG check ------------------------------------------------------------------------
//
// A JPEG is checked with libjpeg directly: the headers are read, then every scanline but
// the last is skipped, which decodes every block's entropy-coded data (where a damaged
// or cut file shows) without the inverse transforms, the colour conversion or an image
// to hold the result; the last line is decoded for real. That costs a fraction of a
// decoding through QImageReader, even a reduced one, on long strips.
//
// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps
// back into checkJpeg(), whose frame holds no object with a destructor to skip.

struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf fatal;
    bool cutShort;                  // the data ended before the image did
    char message[JMSG_LENGTH_MAX];  // the fatal error's text
};

[[noreturn]] void jpegFatal(j_common_ptr info)
{
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->fatal, 1);
}

void jpegMessage(j_common_ptr info, int level)
{
    // Warnings about damaged data are tolerated, as image viewers (Qt's included) do,
    // except running out of data: libjpeg then pads the image out with grey.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        reinterpret_cast<JpegErrors*>(info->err)->cutShort = true;
}

enum class JpegVerdict { Whole, CutShort, TooLarge, Fatal };

// `message` receives libjpeg's text on Fatal (at least JMSG_LENGTH_MAX bytes).
JpegVerdict checkJpeg(const unsigned char* data, unsigned long size, long long maxPixels, char* message)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpegFatal;
    errors.mgr.emit_message = jpegMessage;
    errors.cutShort = false;
    errors.message[0] = '\0';
    jpeg_create_decompress(&info);
    // A progressive image is held whole as coefficients until its last scan; past this
    // (some 80 million pixels) libjpeg gives up with an error instead of taking the memory.
    info.mem->max_memory_to_use = 256L * 1024 * 1024;
    if (setjmp(errors.fatal)) {
        jpeg_destroy_decompress(&info);
        std::memcpy(message, errors.message, JMSG_LENGTH_MAX);
        return JpegVerdict::Fatal;
    }
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    if (static_cast<long long>(info.image_width) * info.image_height > maxPixels) {
        jpeg_destroy_decompress(&info);
        return JpegVerdict::TooLarge;
    }
    jpeg_start_decompress(&info);
    if (info.output_height > 1)
        jpeg_skip_scanlines(&info, info.output_height - 1);
    const size_t rowBytes = size_t(info.output_width) * size_t(info.output_components);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, JDIMENSION(rowBytes), 1);
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, row, 1);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return errors.cutShort ? JpegVerdict::CutShort : JpegVerdict::Whole;
}

} // namespace

QString imageExtensionFor(const QByteArray& bytes)
{
    if (startsWith(bytes, "\xFF\xD8\xFF"))
        return QStringLiteral("jpg");
    if (startsWith(bytes, "\x89PNG\r\n\x1A\n"))
        return QStringLiteral("png");
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a"))
        return QStringLiteral("gif");
    if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8))
        return QStringLiteral("webp");
    if (startsWith(bytes, "ftypavif", 4) || startsWith(bytes, "ftypavis", 4))
        return QStringLiteral("avif");
    if (startsWith(bytes, "BM") && bytes.size() >= 26)
        return QStringLiteral("bmp");
    return {};
}

std::optional<QString> imageDecodeProblem(const QByteArray& bytes)
{
    const QString extension = imageExtensionFor(bytes);
    if (extension.isEmpty())
        return QStringLiteral("pas une image reconnue");
    if (extension == QLatin1String("jpg")) {
        // A JPEG cut short still decodes (libjpeg fills the rest with grey): it must end
        // with its end-of-image marker, possibly followed by a little padding.
        const qsizetype tail = std::min<qsizetype>(bytes.size(), 1024);
        if (!bytes.right(tail).contains(QByteArrayLiteral("\xFF\xD9")))
            return QStringLiteral("image JPEG incomplète");
        char message[JMSG_LENGTH_MAX];
        // As many pixels as other formats may have, decoded whole, times 64: a JPEG's
        // check holds one row of pixels, not the image.
        const long long maxPixels = kMaxFullDecodeBytes / 4 * 64;
        switch (checkJpeg(reinterpret_cast<const unsigned char*>(bytes.constData()),
                          static_cast<unsigned long>(bytes.size()), maxPixels, message)) {
        case JpegVerdict::Whole:
            return std::nullopt;
        case JpegVerdict::CutShort:
            return QStringLiteral("image JPEG incomplète");
        case JpegVerdict::TooLarge:
            return QStringLiteral("image trop grande pour être décodée");
        case JpegVerdict::Fatal:
            return QStringLiteral("image illisible (") + QString::fromLocal8Bit(message) + QLatin1Char(')');
        }
    }

    QByteArray copy = bytes; // shared, not copied: QBuffer needs a non-const array
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty())
        return QStringLiteral("image illisible (") + reader.errorString() + QLatin1Char(')');
    const qint64 decodedBytes = qint64(size.width()) * size.height() * 4;
    if (decodedBytes > kMaxFullDecodeBytes) {
        return QStringLiteral("image trop grande pour être décodée (%1 x %2)").arg(size.width()).arg(size.height());
    }
    reader.setAllocationLimit(int(kMaxFullDecodeBytes / (1024 * 1024)) + 1);
    const QImage image = reader.read();
    if (image.isNull())
        return QStringLiteral("image illisible (") + reader.errorString() + QLatin1Char(')');
    return std::nullopt;
}

QString xmlEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c).append(text.at(++i));
            continue;
        }
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF || (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D))
            continue;
        switch (u) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&apos;"); break;
        // Line ends and tabs as references, so that a reader's normalisation keeps them.
        case u'\r': out += QLatin1String("&#13;"); break;
        case u'\n': out += QLatin1String("&#10;"); break;
        case u'\t': out += QLatin1String("&#9;"); break;
        default: out.append(c);
        }
    }
    return out;
}

namespace {
QString mangaFlagText(ComicInfo::MangaFlag flag)
{
    switch (flag) {
    case ComicInfo::MangaFlag::No: return QStringLiteral("No");
    case ComicInfo::MangaFlag::Yes: return QStringLiteral("Yes");
    case ComicInfo::MangaFlag::YesAndRightToLeft: return QStringLiteral("YesAndRightToLeft");
    case ComicInfo::MangaFlag::Unknown: break;
    }
    return QStringLiteral("Unknown");
}
} // namespace

QByteArray ComicInfo::toXml() const
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                 "<ComicInfo xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                                 "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n");
    const auto element = [&xml](const char* name, const QString& value) {
        if (value.isEmpty())
            return;
        xml += QStringLiteral("  <%1>%2</%1>\n").arg(QLatin1String(name), xmlEscaped(value));
    };
    // In the order of the ComicInfo schema's sequence.
    element("Title", title);
    element("Series", series);
    element("Number", number);
    element("Web", web);
    element("PageCount", QString::number(pageCount));
    element("LanguageISO", languageIso);
    if (manga != MangaFlag::Unknown)
        element("Manga", mangaFlagText(manga));
    xml += QStringLiteral("</ComicInfo>\n");
    return xml.toUtf8();
}

ComicInfo ComicInfo::fromXml(const QByteArray& xml)
{
    ComicInfo info;
    info.languageIso.clear();
    QXmlStreamReader reader(xml);
    bool rootSeen = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (!rootSeen) {
            if (reader.name() != QLatin1String("ComicInfo"))
                throw ChapterArchiveError(QStringLiteral("ComicInfo.xml: racine inattendue"));
            rootSeen = true;
            continue;
        }
        const QString name = reader.name().toString();
        const QString value = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        if (name == QLatin1String("Series"))
            info.series = value;
        else if (name == QLatin1String("Number"))
            info.number = value;
        else if (name == QLatin1String("Title"))
            info.title = value;
        else if (name == QLatin1String("PageCount"))
            info.pageCount = value.trimmed().toInt();
        else if (name == QLatin1String("LanguageISO"))
            info.languageIso = value;
        else if (name == QLatin1String("Web"))
            info.web = value;
        else if (name == QLatin1String("Manga"))
            info.manga = value == QLatin1String("YesAndRightToLeft") ? MangaFlag::YesAndRightToLeft
                         : value == QLatin1String("Yes")             ? MangaFlag::Yes
                         : value == QLatin1String("No")              ? MangaFlag::No
                                                                     : MangaFlag::Unknown;
    }
    if (reader.hasError())
        throw ChapterArchiveError(QStringLiteral("ComicInfo.xml: ") + reader.errorString());
    if (!rootSeen)
        throw ChapterArchiveError(QStringLiteral("ComicInfo.xml: document vide"));
    return info;
}

// ---- writer ---------------------------------------------------------------------------

ChapterArchiveWriter::ChapterArchiveWriter(QString targetPath)
    : m_target(std::move(targetPath)), m_temp(temporaryPathFor(m_target))
{
}

ChapterArchiveWriter::~ChapterArchiveWriter() { abandon(); }

QString ChapterArchiveWriter::temporaryPathFor(const QString& targetPath)
{
    return targetPath + QStringLiteral(".part");
}

void ChapterArchiveWriter::open()
{
    abandon();
    const QString folder = QFileInfo(m_target).absolutePath();
    if (!QDir().mkpath(folder))
        throw ChapterArchiveError(QStringLiteral("Impossible de créer le dossier ") + folder);
    m_fd = ::open(QFile::encodeName(m_temp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw ChapterArchiveError(QStringLiteral("Impossible de créer ") + m_temp + QStringLiteral(": ")
                                  + posixText(errno));
    m_archive = archive_write_new();
    // Every entry stored as it is: images are already compressed (deflating them costs
    // time for nothing), and ComicInfo.xml is a few hundred bytes.
    if (archive_write_set_format_zip(m_archive) != ARCHIVE_OK
        || archive_write_set_format_option(m_archive, "zip", "compression", "store") != ARCHIVE_OK
        || archive_write_set_bytes_in_last_block(m_archive, 1) != ARCHIVE_OK
        || archive_write_open_fd(m_archive, m_fd) != ARCHIVE_OK) {
        const QString why = archiveText(m_archive, QStringLiteral("archive impossible à ouvrir"));
        abandon();
        throw ChapterArchiveError(QStringLiteral("Impossible d'écrire l'archive: ") + why);
    }
    m_pages = 0;
    m_pageBytes = 0;
    m_unflushedBytes = 0;
}

void ChapterArchiveWriter::writeEntry(const QString& name, const QByteArray& bytes)
{
    if (!m_archive)
        throw ChapterArchiveError(QStringLiteral("Archive non ouverte"));
    struct archive_entry* entry = archive_entry_new();
    const QByteArray path = name.toUtf8();
    archive_entry_set_pathname_utf8(entry, path.constData());
    archive_entry_set_size(entry, bytes.size());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, QDateTime::currentSecsSinceEpoch(), 0);
    QString problem;
    if (archive_write_header(m_archive, entry) < ARCHIVE_WARN) {
        problem = archiveText(m_archive, QStringLiteral("en-tête refusé"));
    } else {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const la_ssize_t n = archive_write_data(m_archive, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0) {
                problem = archiveText(m_archive, QStringLiteral("écriture impossible"));
                break;
            }
            done += qsizetype(n);
        }
        if (problem.isEmpty() && archive_write_finish_entry(m_archive) < ARCHIVE_WARN)
            problem = archiveText(m_archive, QStringLiteral("écriture impossible"));
    }
    archive_entry_free(entry);
    if (!problem.isEmpty())
        throw ChapterArchiveError(QStringLiteral("Impossible d'écrire ") + name + QStringLiteral(" dans l'archive: ")
                                  + problem);
}

QString ChapterArchiveWriter::addPage(const QByteArray& bytes)
{
    const QString extension = imageExtensionFor(bytes);
    if (extension.isEmpty())
        throw ChapterArchiveError(QStringLiteral("La page %1 n'est pas une image").arg(m_pages + 1));
    const QString name = QStringLiteral("%1.%2").arg(m_pages + 1, 3, 10, QLatin1Char('0')).arg(extension);
    writeEntry(name, bytes);
    ++m_pages;
    m_pageBytes += bytes.size();
    m_unflushedBytes += bytes.size();
    if (m_unflushedBytes >= kWritebackBytes) {
        m_unflushedBytes = 0;
#ifdef __linux__
        // Starts the writing of what the file holds so far and returns: a hint, whose
        // failure changes nothing (commit() syncs everything anyway).
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }
    return name;
}

void ChapterArchiveWriter::closeArchive()
{
    if (m_archive) {
        archive_write_free(m_archive); // closes first when still open
        m_archive = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void ChapterArchiveWriter::commit(ComicInfo info)
{
    try {
        info.pageCount = m_pages;
        writeEntry(QString::fromLatin1(kComicInfoEntry), info.toXml());
        if (archive_write_close(m_archive) != ARCHIVE_OK)
            throw ChapterArchiveError(QStringLiteral("Impossible de fermer l'archive: ")
                                      + archiveText(m_archive, QStringLiteral("erreur inconnue")));
        if (::fsync(m_fd) != 0)
            throw ChapterArchiveError(QStringLiteral("Impossible d'écrire l'archive sur le disque: ")
                                      + posixText(errno));
        closeArchive();
        if (::rename(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_target).constData()) != 0)
            throw ChapterArchiveError(QStringLiteral("Impossible de mettre l'archive en place: ") + posixText(errno));
        syncFolder(QFileInfo(m_target).absolutePath());
    } catch (...) {
        abandon();
        throw;
    }
}

void ChapterArchiveWriter::abandon()
{
    const bool hadFile = m_archive || m_fd >= 0;
    closeArchive();
    if (hadFile)
        QFile::remove(m_temp);
}

// ---- reader ---------------------------------------------------------------------------

ChapterArchiveReader::ChapterArchiveReader(QString path) : m_path(std::move(path))
{
    const QFileInfo file(m_path);
    if (!file.exists()) {
        m_status = Status::Missing;
        m_problem = QStringLiteral("archive absente");
        return;
    }
    if (!file.isFile()) {
        m_status = Status::Damaged;
        m_problem = QStringLiteral("pas un fichier");
        return;
    }
    try {
        ReadHandle handle;
        handle.open(m_path);
        struct archive_entry* entry = nullptr;
        while (const auto name = handle.next(&entry)) {
            if (*name == QLatin1String(kComicInfoEntry)) {
                try {
                    m_info = ComicInfo::fromXml(handle.readData(entry, *name));
                } catch (const ChapterArchiveError&) {
                    m_info.reset(); // a bad ComicInfo costs its fields, not the pages
                }
            } else if (archive_entry_filetype(entry) == AE_IFREG && isImageEntryName(*name)) {
                m_pages.append(*name);
            }
        }
        std::stable_sort(m_pages.begin(), m_pages.end(), pageNameLess);
        if (m_pages.isEmpty())
            throw ChapterArchiveError(QStringLiteral("aucune page dans l'archive"));
    } catch (const ChapterArchiveError& e) {
        m_status = Status::Damaged;
        m_problem = e.toString();
        m_pages.clear();
        m_info.reset();
    }
}

ChapterArchiveReader::~ChapterArchiveReader() = default;

QByteArray ChapterArchiveReader::readEntry(const QString& name) const
{
    if (m_status != Status::Ok)
        throw ChapterArchiveError(m_problem);
    ReadHandle handle;
    handle.open(m_path);
    struct archive_entry* entry = nullptr;
    while (const auto found = handle.next(&entry)) {
        if (*found == name)
            return handle.readData(entry, name);
    }
    throw ChapterArchiveError(QStringLiteral("entrée absente de l'archive: ") + name);
}

QByteArray ChapterArchiveReader::readPage(int index) const
{
    if (index < 0 || index >= m_pages.size())
        throw ChapterArchiveError(QStringLiteral("page %1 hors de l'archive").arg(index + 1));
    return readEntry(m_pages.at(index));
}

std::optional<QString> ChapterArchiveReader::verify() const
{
    if (m_status != Status::Ok)
        return m_problem;
    try {
        ReadHandle handle;
        handle.open(m_path);
        struct archive_entry* entry = nullptr;
        while (const auto name = handle.next(&entry))
            handle.readData(entry, *name);
    } catch (const ChapterArchiveError& e) {
        return e.toString();
    }
    return std::nullopt;
}

} // namespace kestrova
