#pragma once
// Downloaded chapters as CBZ archives (a ZIP of the page images plus ComicInfo.xml),
// written and read through libarchive.
//
// Writing: pages are streamed one at a time, in reading order, into a temporary file
// beside the target ("<target>.part"); entries are named 001.jpg, 002.png... after each
// image's own format (told by its first bytes, not by its address). commit() adds
// ComicInfo.xml, syncs the file and renames it over the target, so the target is either
// absent or a whole archive. The disk is asked to start writing the pages as they come
// (without waiting for it), so that the sync at the end has only the tail left to write. A writer destroyed before commit() removes its temporary file.
//
// Reading: the page entries in reading order, one page's bytes by index, ComicInfo.
// A missing or damaged archive is reported by status or ChapterArchiveError, never a crash.
#include "errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct archive;

namespace kestrova {

// An archive that cannot be written or read. Text form: the message itself.
class ChapterArchiveError : public Error {
public:
    using Error::Error;
};

// Image formats told by their first bytes. Empty when the bytes are no known image.
// Gives the file extension used in the archive: "jpg", "png", "gif", "webp", "bmp", "avif".
QString imageExtensionFor(const QByteArray& bytes);

// Whether the bytes decode as a whole image (a failed or truncated decoding counts as no).
// Gives the reason when they do not. Safe to call from any thread.
std::optional<QString> imageDecodeProblem(const QByteArray& bytes);

// Text with the five XML special characters escaped and the characters XML 1.0 cannot
// carry (control characters, lone surrogates, U+FFFE/U+FFFF) dropped.
QString xmlEscaped(const QString& text);

// The ComicInfo.xml fields the program writes and reads.
struct ComicInfo {
    enum class MangaFlag { Unknown, No, Yes, YesAndRightToLeft };

    QString series;          // the work's title
    QString number;          // the chapter number as text ("12")
    QString title;           // the chapter's own title, empty when unknown
    int pageCount = 0;
    QString languageIso = QStringLiteral("fr");
    QString web;             // the chapter's address on its site
    MangaFlag manga = MangaFlag::Unknown;

    // The XML document (UTF-8, every value escaped; empty fields left out).
    QByteArray toXml() const;
    // Reads a ComicInfo document; unknown elements are ignored. Throws
    // ChapterArchiveError when the text is not well-formed XML with a ComicInfo root.
    static ComicInfo fromXml(const QByteArray& xml);

    bool operator==(const ComicInfo&) const = default;
};

inline constexpr char kComicInfoEntry[] = "ComicInfo.xml";

class ChapterArchiveWriter {
public:
    // The archive is to end up at `targetPath`; nothing is created before open().
    explicit ChapterArchiveWriter(QString targetPath);
    // Abandons an archive that was not committed (its temporary file is removed).
    ~ChapterArchiveWriter();
    ChapterArchiveWriter(const ChapterArchiveWriter&) = delete;
    ChapterArchiveWriter& operator=(const ChapterArchiveWriter&) = delete;

    // "<target>.part": where the archive is written until commit().
    static QString temporaryPathFor(const QString& targetPath);

    // Creates the temporary archive (and the target's folder). Throws ChapterArchiveError.
    void open();
    // Appends the next page in reading order, named after its position and format.
    // Throws ChapterArchiveError when the bytes are no known image or cannot be written;
    // the archive stays usable only after a successful call. Gives the entry name.
    QString addPage(const QByteArray& bytes);
    // Adds ComicInfo.xml (with PageCount set to the pages added), closes the archive,
    // syncs it to disk and renames it over the target. Throws ChapterArchiveError (and
    // abandons) when it cannot.
    void commit(ComicInfo info);
    // Closes and removes the temporary file. Nothing happens when already done.
    void abandon();

    int pageCount() const { return m_pages; }
    // Bytes of page images handed to the archive so far.
    qint64 pageBytes() const { return m_pageBytes; }
    const QString& targetPath() const { return m_target; }
    bool isOpen() const { return m_archive != nullptr; }

private:
    void writeEntry(const QString& name, const QByteArray& bytes);
    void closeArchive();

    QString m_target;
    QString m_temp;
    struct archive* m_archive = nullptr;
    int m_fd = -1;
    int m_pages = 0;
    qint64 m_pageBytes = 0;
    qint64 m_unflushedBytes = 0; // written since the disk was last asked to start writing
};

class ChapterArchiveReader {
public:
    enum class Status { Ok, Missing, Damaged };

    // Reads the archive's directory: the pages (entries with an image extension, in
    // the order of their names' numbers, then names) and ComicInfo when present.
    // Entries that are not images, other than ComicInfo.xml, are skipped.
    explicit ChapterArchiveReader(QString path);
    ~ChapterArchiveReader();

    Status status() const { return m_status; }
    // Why the archive is missing or damaged (empty when Ok).
    const QString& problem() const { return m_problem; }
    const QString& path() const { return m_path; }

    const QStringList& pageNames() const { return m_pages; }
    int pageCount() const { return int(m_pages.size()); }
    const std::optional<ComicInfo>& comicInfo() const { return m_info; }

    // The bytes of page `index` (0-based). Throws ChapterArchiveError when the index is
    // out of range or the entry cannot be read whole (damaged since it was opened).
    QByteArray readPage(int index) const;
    // The bytes of the named entry. Throws ChapterArchiveError.
    QByteArray readEntry(const QString& name) const;
    // Reads every entry to its end, so that each one's checksum is tested. Gives the
    // first problem found, or nothing when the archive is whole.
    std::optional<QString> verify() const;

private:
    QString m_path;
    Status m_status = Status::Ok;
    QString m_problem;
    QStringList m_pages;
    std::optional<ComicInfo> m_info;
};

} // namespace kestrova
