// libFuzzer target over chapter extraction from arbitrary HTML and addresses.
//
// Input layout: byte 0 picks the site (preload script, reader area, primary,
// other), the bytes up to the first '\n' are the rest of the chapter address,
// the next line is a CSS selector to try, and everything after is the page.
// Besides "no crash, no hang, no leak", it checks that the raw-text shortcut of
// the parser builds the same tree as a plain parse.
#include "platform/build_config.h"
#include "platform/errors.h"
#include "html/document.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace kestrova;

namespace {

BuildConfig fuzzConfig()
{
    BuildConfig c;
    c.primaryBase = QStringLiteral("https://primary.test");
    c.primaryHost = QStringLiteral("primary.test");
    c.primaryName = QStringLiteral("Primaire");
    c.readerAreaHost = QStringLiteral("reader.test");
    c.readerAreaName = QStringLiteral("Lecteur");
    c.preloadHost = QStringLiteral("preload.test");
    c.preloadName = QStringLiteral("Prechargement");
    return c;
}

std::string_view takeLine(std::string_view& rest)
{
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setLogToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const BuildConfig config = fuzzConfig();
    static const char* const bases[] = {"https://preload.test/", "https://reader.test/", "https://primary.test:8443/",
                                        "http://other.test/"};
    if (size == 0)
        return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view urlTail = takeLine(rest);
    const std::string_view selectorText = takeLine(rest);
    const QString url = QString::fromUtf8(bases[data[0] % 4]) + QString::fromUtf8(urlTail.data(), qsizetype(urlTail.size()));

    const HtmlDocument doc = HtmlDocument::parseUtf8(rest);
    const HtmlDocument plain = HtmlDocument::parseUtf8Plain(rest);
    if (doc.root().outerHtml() != plain.root().outerHtml()) {
        std::fprintf(stderr, "raw-text shortcut changed the tree\n");
        std::abort();
    }

    try {
        const Selector selector = Selector::parseUtf8(selectorText);
        const auto all = doc.querySelectorAll(selector);
        const auto first = doc.querySelector(selector);
        if (all.isEmpty() != !first.has_value() || (first && !(all.first() == *first)))
            std::abort();
        for (const HtmlElement& e : all)
            if (!selector.matches(e))
                std::abort();
        if (!all.isEmpty())
            (void)all.last().querySelectorAll(selector);
    } catch (const SelectorError&) {
    }

    try {
        const ChapterExtraction result = extractChapterPagesSync(doc, url, config);
        for (const QString& page : result.pages)
            (void)normalizeImageUrl(page, url);
    } catch (const MessageError&) {
        // "Aucune image trouvée dans ce chapitre"
    }
    (void)doc.body().innerHtml();
    (void)doc.root().text();
    return 0;
}
