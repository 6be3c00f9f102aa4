// libFuzzer target over chapter extraction from arbitrary HTML and addresses.
//
// Input layout: byte 0 picks the site (preload script, reader area, primary,
// other), the bytes up to the first '\n' are the rest of the chapter address,
// the next line is a CSS selector to try, and everything after is the page.
// Besides "no crash, no hang, no leak", it checks that the raw-text shortcut of
// the parser builds the same tree as a plain parse, that the parsed tree keeps
// within the depth bound, and that for friendly markup (nothing capped, no
// SVG/MathML, frameset or CDATA) the canonical markup given to gumbo builds
// the tree gumbo builds from the page itself.
#include "platform/build_config.h"
#include "platform/errors.h"
#include "html/document.h"
#include "html/prescan.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

bool containsNoCase(std::string_view text, std::string_view word)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && lower(text[i + k]) == word[k])
            ++k;
        if (k == word.size())
            return true;
    }
    return false;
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
    const QString tree = doc.root().outerHtml();
    if (tree != plain.root().outerHtml()) {
        std::fprintf(stderr, "raw-text shortcut changed the tree\n");
        std::abort();
    }
    for (const HtmlElement& e : doc.querySelectorAll(QStringLiteral("*"))) {
        size_t depth = 1;
        for (HtmlElement p = e.parent(); !p.isNull(); p = p.parent())
            ++depth;
        if (depth > HtmlDocument::kMaxTreeDepth) {
            std::fprintf(stderr, "element deeper than the bound: %zu\n", depth);
            std::abort();
        }
    }
    if (rest.size() <= 16384 && !doc.refused() && !containsNoCase(rest, "<svg") && !containsNoCase(rest, "<math")
        && rest.find("<![CDATA[") == std::string_view::npos && html::prescan(rest, true).exact) {
        const QString direct = HtmlDocument::parseUtf8Unguarded(rest).root().outerHtml();
        if (tree != direct) {
            std::fprintf(stderr, "canonical markup changed the tree\n--- parsed:\n%s\n--- gumbo alone:\n%s\n",
                         tree.toUtf8().constData(), direct.toUtf8().constData());
            std::abort();
        }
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
