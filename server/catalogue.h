#pragma once
// The demo catalogue: about thirty works spread over the three chapter source
// sites and their page styles, with dates relative to the server's start, and one
// unlisted long webtoon for measurements ("ruban-sans-fin": chapter 1 of 200 tall
// strips, chapter 2 of one 800 x 50,000 strip).
#include "common.h"

#include <chrono>
#include <string>
#include <vector>

namespace kserver {

enum class Site { Preload, ReaderArea, Primary };

enum class PageStyle {
    PreloadScript,         // JSON array in script#chapter_preloaded_images
    PreloadReadingContent, // no script: .reading-content img.wp-manga-chapter-img with data-src
    PreloadPageBreak,      // no script: .reading-content .page-break img (src only)
    ReaderArea,            // #readerarea with decorative images mixed in
    ReaderAreaMainImages,  // no #readerarea: img.ts-main-image
    PrimaryChapterImg,     // img.chapter-img
    PrimaryUploads,        // plain img under /uploads/
};

enum class CoverMode { Absolute, RootRelative, PathRelative, None };

struct Work {
    std::string slug;
    std::string title;
    std::string type;   // MANGA, MANHWA, MANHUA, WEBTOON
    std::string status; // ONGOING, COMPLETED, HIATUS
    int chapters = 0;
    double rating = 0;
    int releaseYear = 0;
    double hoursAgo = 0; // last update, relative to the server start
    PageStyle style = PageStyle::PrimaryChapterImg;
    std::vector<std::string> authors;
    std::string artist;
    std::vector<std::string> genres;
    std::string description;
    CoverMode cover = CoverMode::Absolute;
    bool isNew = false;
    // Served by its slug but left out of the catalogue lists (a measurement work).
    bool listed = true;
    // Pages of the measurement work: generated strips of their own sizes.
    bool longStrips = false;
};

// A page image's pixel size.
struct PageSize {
    int width = 800;
    int height = 1200;
};

struct SiteBases {
    std::string api;        // https://127.0.0.1:PORT (web root without the trailing slash)
    std::string preload;    // https://127.0.0.2:PORT
    std::string readerArea; // https://127.0.0.3:PORT
    std::string primary;    // https://127.0.0.4:PORT
};

Site siteOf(PageStyle style);
const char* siteKey(Site site); // "preload", "readerarea", "primary"

class Catalogue {
public:
    Catalogue(SiteBases bases, std::chrono::system_clock::time_point start);

    const std::vector<Work>& works() const { return m_works; }
    const Work* find(const std::string& slug) const;

    std::chrono::system_clock::time_point updatedAt(const Work& w) const;
    Json toJson(const Work& w) const;
    std::string siteBase(Site site) const;
    std::string chapterUrlPattern(const Work& w) const;
    std::string chapterUrl(const Work& w, int chapter) const;
    bool isWebtoon(const Work& w) const { return w.type == "WEBTOON"; }
    int pageCount(const Work& w, int chapter) const;
    PageSize pageSize(const Work& w, int chapter, int page) const;
    // Absolute address of a page image on the work's own site.
    std::string pageImageUrl(const Work& w, int chapter, int page) const;
    std::string coverUrl(const Work& w) const; // absolute, "" for none

private:
    SiteBases m_bases;
    std::chrono::system_clock::time_point m_start;
    std::vector<Work> m_works;
};

} // namespace kserver
