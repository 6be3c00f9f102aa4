/*
 * Builds the HTML served by the three demo chapter sites and the service's root page as plain
 * strings. chapterPageHtml picks one of several markup layouts from the work's page style, so each
 * site shows its pages the way its style calls for. Its page image URLs come from the Catalogue.
 * Every site page shares the same head and logo from header() and the same previous and next links
 * from navigation(). Text from titles and messages goes through htmlEscape. Base URLs and
 * catalogue URLs are written as they are.
 */
#include "pages.h"

#include <sstream>

namespace kserver {

std::string htmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

namespace {

const char* siteName(Site site)
{
    switch (site) {
    // The names are string macros joined with the literal at compile time.
    case Site::Preload: return KESTROVA_DEFAULT_PRELOAD_NAME " (démo)";
    case Site::ReaderArea: return KESTROVA_DEFAULT_READERAREA_NAME " (démo)";
    case Site::Primary: return KESTROVA_DEFAULT_PRIMARY_NAME " (démo)";
    }
    // Reached only for a value outside the enum. It gives an empty name.
    return "";
}

void header(std::ostringstream& o, const std::string& title, const std::string& base, Site site)
{
    // The stylesheet, the home link and the logo all hang off the site's base URL. The asset
    // routes in setupCommon serve them.
    o << "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n<title>" << htmlEscape(title)
      << "</title>\n<link rel=\"stylesheet\" href=\"" << base << "/assets/style.css\">\n</head>\n<body>\n"
      << "<header class=\"site-header\"><a href=\"" << base << "/\"><img class=\"site-logo\" src=\"" << base
      << "/assets/img/logo.svg\" alt=\"" << htmlEscape(siteName(site)) << "\"></a></header>\n";
}

void navigation(std::ostringstream& o, const Catalogue& cat, const Work& w, int chapter)
{
    o << "<nav class=\"chapter-nav\">";
    // There is no previous link on chapter 1 and no next link on the last chapter, so a
    // one-chapter work gets an empty nav element.
    if (chapter > 1)
        o << "<a class=\"prev\" href=\"" << cat.chapterUrl(w, chapter - 1) << "\">Chapitre précédent</a> ";
    if (chapter < w.chapters)
        o << "<a class=\"next\" href=\"" << cat.chapterUrl(w, chapter + 1) << "\">Chapitre suivant</a>";
    o << "</nav>\n";
}

} // namespace

std::string chapterPageHtml(const Catalogue& cat, const Work& w, int chapter)
{
    const Site site = siteOf(w.style);
    const std::string base = cat.siteBase(site);
    const int pages = cat.pageCount(w, chapter);
    std::ostringstream o;
    header(o, w.title + " - Chapitre " + std::to_string(chapter), base, site);
    o << "<h1>" << htmlEscape(w.title) << " – Chapitre " << chapter << "</h1>\n";
    navigation(o, cat, w, chapter);

    switch (w.style) {
    case PageStyle::PreloadScript: {
        Json list = Json::array();
        for (int p = 1; p <= pages; ++p)
            list.push_back(cat.pageImageUrl(w, chapter, p));
        // The page list is a JSON array in a script variable and the reading container is left
        // empty. The image URLs appear only inside the script.
        o << "<div class=\"reading-content\"></div>\n"
          << "<script type=\"text/javascript\" id=\"chapter_preloaded_images\">\n"
          << "var chapter_preloaded_images = " << dumpJson(list) << ", chapter_images_per_page = 1;\n"
          << "</script>\n";
        break;
    }
    case PageStyle::PreloadReadingContent:
        o << "<div class=\"reading-content\">\n";
        for (int p = 1; p <= pages; ++p)
            o << "<div class=\"page-break no-gaps\">\n<img id=\"image-" << (p - 1) << "\" data-src=\"\n\t\t\t"
              << cat.pageImageUrl(w, chapter, p)
              << " \" class=\"wp-manga-chapter-img img-responsive lazyload effect-fade\" src=\"" << base
              << "/assets/img/loading.gif\">\n</div>\n";
        o << "</div>\n";
        break;
    case PageStyle::PreloadPageBreak:
        o << "<div class=\"reading-content\">\n";
        for (int p = 1; p <= pages; ++p)
            o << "<div class=\"page-break\"><img class=\"page-img\" src=\" " << cat.pageImageUrl(w, chapter, p)
              << " \" alt=\"Page " << p << "\"></div>\n";
        o << "</div>\n";
        break;
    case PageStyle::ReaderArea:
        // A decorative logo comes before the pages, a blank GIF after page 2, which needs at least
        // two pages, and a banner after the last page. All of them come from the site's own asset
        // route.
        o << "<div id=\"readerarea\" class=\"rdminimal\">\n<img src=\"" << base
          << "/assets/img/logo.svg\" alt=\"\">\n";
        for (int p = 1; p <= pages; ++p) {
            o << "<p><img class=\"ts-main-image\" src=\"" << cat.pageImageUrl(w, chapter, p) << "\" data-index=\""
              << (p - 1) << "\" alt=\"Page " << p << "\"></p>\n";
            if (p == 2)
                o << "<img src=\"" << base << "/assets/img/blank.gif\" alt=\"\">\n";
        }
        o << "<img src=\"" << base << "/assets/img/readerarea-banner.png\" alt=\"\">\n</div>\n";
        break;
    case PageStyle::ReaderAreaMainImages:
        o << "<div class=\"chapter-body\">\n";
        for (int p = 1; p <= pages; ++p)
            o << "<img class=\"ts-main-image curdown\" src=\"" << cat.pageImageUrl(w, chapter, p) << "\" alt=\"Page "
              << p << "\">\n";
        o << "</div>\n";
        break;
    case PageStyle::PrimaryChapterImg:
        o << "<div class=\"chapter-content\">\n";
        for (int p = 1; p <= pages; ++p)
            o << "<img class=\"chapter-img\" src=\"" << cat.pageImageUrl(w, chapter, p) << "\" alt=\"Page " << p
              << "\">\n";
        o << "</div>\n";
        break;
    case PageStyle::PrimaryUploads:
        o << "<div class=\"entry-content\">\n";
        for (int p = 1; p <= pages; ++p)
            o << "<p><img src=\"" << cat.pageImageUrl(w, chapter, p) << "\" alt=\"\"></p>\n";
        o << "</div>\n";
        break;
    }
    // The same navigation block is written above and below the pages.
    navigation(o, cat, w, chapter);
    o << "<footer><img src=\"" << base << "/assets/img/footer-badge.png\" alt=\"\"></footer>\n</body>\n</html>\n";
    return o.str();
}

std::string siteHomeHtml(const Catalogue& cat, Site site)
{
    std::ostringstream o;
    const std::string base = cat.siteBase(site);
    header(o, siteName(site), base, site);
    o << "<h1>" << htmlEscape(siteName(site)) << "</h1>\n<ul class=\"works\">\n";
    // Only works whose style maps to this site are listed. The listed flag is not checked here,
    // and each entry links to chapter 1.
    for (const auto& w : cat.works())
        if (siteOf(w.style) == site)
            o << "<li><a href=\"" << cat.chapterUrl(w, 1) << "\">" << htmlEscape(w.title) << "</a> (" << w.chapters
              << " chapitres)</li>\n";
    o << "</ul>\n</body>\n</html>\n";
    return o.str();
}

std::string webRootHtml(const std::string& clientVersion)
{
    std::ostringstream o;
    o << "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n<title>Kestrova</title>\n</head>\n"
         "<body>\n<h1>Kestrova</h1>\n<p>Service de référence local.</p>\n"
         "<section id=\"download\">\n<h2>Téléchargement</h2>\n<p>Dernière version du client : "
      << htmlEscape(clientVersion) << "</p>\n</section>\n</body>\n</html>\n";
    return o.str();
}

std::string htmlErrorPage(int status, const std::string& message)
{
    std::ostringstream o;
    // The status number serves as both the title and the heading.
    o << "<!DOCTYPE html>\n<html lang=\"fr\">\n<head><meta charset=\"utf-8\"><title>" << status << "</title></head>\n"
      << "<body><h1>" << status << "</h1><p>" << htmlEscape(message) << "</p></body>\n</html>\n";
    return o.str();
}

} // namespace kserver
