#pragma once
// HTML of the demo chapter source sites and of the service's web page.
#include "catalogue.h"

#include <string>

namespace kserver {

std::string htmlEscape(const std::string& text);

// A chapter page in the work's page style; `chapter` must exist.
std::string chapterPageHtml(const Catalogue& catalogue, const Work& work, int chapter);
// The home page of one source site, listing its works.
std::string siteHomeHtml(const Catalogue& catalogue, Site site);
// The service's web site root, with the #download section.
std::string webRootHtml(const std::string& clientVersion);
// A small HTML error page (sites answer HTML, not JSON).
std::string htmlErrorPage(int status, const std::string& message);

} // namespace kserver
