/*
 * Builds named chapter pages that are hostile to the parser or to the extraction, each with a
 * generator that takes a byte budget and returns markup of about that size, paired with the
 * address the extraction is given. Most generators call fill, which writes a head, then as many
 * whole copies of a unit as fit, then a tail; repeat builds fixed-count prefixes such as nested
 * opening tags. pageSet rebuilds the whole vector, and its shared formatting string, on each call.
 */
#pragma once
// Hostile chapter pages, each filled up to a byte budget: every page aims at a
// cost of the parser or of the extraction: deep nesting (also where the
// nesting pass once lost track of tags), huge element, tag and attribute
// counts, formatting elements that the tree builder clones or compares,
// adoption agency runs, deep preload JSON, long preload lists, text after deep
// formatting. Shared by hostile_pages (files for kestrova-extract) and
// frame_probe (the interface thread's frames while they are loaded).
#include <functional>
#include <string>
#include <vector>

namespace hostile {

// The three addresses use the same hosts that probeConfig assigns in frame_probe.
inline const std::string kImg = "<img class='chapter-img' src='/uploads/p1.jpg'>";
inline const std::string kGeneric = "https://primary.bench/manga/m/chapitre-1/";
inline const std::string kReader = "https://reader.bench/m-chapitre-1/";
inline const std::string kPreload = "https://preload.bench/manga/m/chapitre-1/";

// `head`, then `unit` repeated while the page stays within `bytes`, then `tail`.
inline std::string fill(const std::string& head, const std::string& unit, const std::string& tail, size_t bytes)
{
    std::string s = head;
    // room is the budget minus head and tail, or zero when those alone exceed it. Only whole units
    // are added, so the page can fall short of the budget by less than one unit. For example, with
    // a 5-byte head, no tail, a 5-byte unit and 103 bytes, room is 98 and 19 units fit, giving 100
    // bytes.
    const size_t room = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
    s.reserve(bytes);
    for (size_t n = room / unit.size(); n > 0; --n)
        s += unit;
    return s + tail;
}

inline std::string repeat(const std::string& unit, size_t n)
{
    std::string s;
    s.reserve(unit.size() * n);
    // Appends n copies; n=0 gives an empty string.
    while (n--)
        s += unit;
    return s;
}

struct Page {
    std::string name;
    std::string url;
    std::function<std::string(size_t)> make;
};

inline std::vector<Page> pageSet()
{
    // 12 tag names with 16 opening tags each, ids f0 to f15, gives 192 unclosed formatting
    // elements. They sit inside the reader-area page built below.
    const std::string formatting = [] {
        std::string s;
        for (const char* n : {"b", "big", "code", "em", "font", "i", "s", "small", "strike", "strong", "tt", "u"})
            for (int i = 0; i < 16; ++i)
                s += std::string("<") + n + " id=f" + std::to_string(i) + ">";
        return s;
    }();
    return {
        {"plain-text", kGeneric, [](size_t b) { return fill(kImg + "<p>", "xxxxxxxxxx", "", b); }},
        {"deep-nesting", kGeneric, [](size_t b) { return fill("", "<div>", kImg, b); }},
        {"empty-comment-then-deep-nesting", kGeneric, [](size_t b) { return fill("<!-->", "<div>", kImg, b); }},
        {"comment-bang-then-deep-nesting", kGeneric, [](size_t b) { return fill("<!-- a --!>", "<div>", kImg, b); }},
        {"stray-quote-then-deep-nesting", kGeneric, [](size_t b) { return fill("<p =\">", "<div>", kImg, b); }},
        {"early-closed-comment-then-deep-nesting", kGeneric,
         [](size_t b) { return fill("<!--->", "<div>", kImg + "-->", b); }},
        {"unquoted-quote-then-deep-nesting", kGeneric,
         [](size_t b) { return fill("<p a=b\"c>", "<div>", kImg + "\">", b); }},
        {"tree-builder-nesting", kGeneric, [](size_t b) { return fill(kImg, "<dd><li>", "", b); }},
        {"text-after-deepest-formatting", kGeneric,
         [](size_t b) { return fill(kImg + repeat("<dd><li>", 142) + "<b>", "xxxxxxxxxx", "", b); }},
        {"text-after-deep-formatting", kGeneric,
         [](size_t b) { return fill(repeat("<div>", 240) + repeat("<b id=x>", 15) + kImg, "xxxxxxxxxx", "", b); }},
        {"many-images", kGeneric, [](size_t b) { return fill("", kImg, "", b); }},
        {"many-end-tags", kGeneric, [](size_t b) { return fill(repeat("<span>", 255) + kImg, "</x>", "", b); }},
        {"element-pairs-at-depth", kGeneric,
         [](size_t b) { return fill(repeat("<div>", 254) + kImg, "<div></div>", "", b); }},
        {"many-attributes", kGeneric,
         [](size_t b) {
             std::string s = kImg + "<b";
             // Adds " a0", " a1" and so on while the string plus 16 stays under the budget, which
             // leaves room for the closing '>'.
             for (size_t i = 0; s.size() + 16 < b; ++i)
                 s += " a" + std::to_string(i);
             return s + ">";
         }},
        {"huge-attribute", kGeneric, [](size_t b) { return fill(kImg + "<img src=\"", "xxxxxxxxxx", "\">", b); }},
        {"many-tables", kGeneric, [](size_t b) { return fill(kImg, "<table>", "", b); }},
        {"tables-with-text", kGeneric, [](size_t b) { return fill(kImg, "<table>x<tr><td>y", "", b); }},
        {"unclosed-b-i-a", kGeneric, [](size_t b) { return fill(kImg, "<b><i><a>x", "", b); }},
        {"adoption-agency", kGeneric, [](size_t b) { return fill(kImg, "<b><div>x</b>", "", b); }},
        {"adoption-agency-nested", kGeneric, [](size_t b) { return fill(kImg + "<a><b><i><u>", "<div><p>x</a></b>", "", b); }},
        {"reopened-formatting", kReader,
         [formatting](size_t b) { return fill("<div id=readerarea>" + kImg + "<div>" + formatting + "</div>", "<p>x</p>", "", b); }},
        {"alike-formatting", kGeneric,
         [](size_t b) {
             std::string s = kImg;
             // 100 b tags whose attributes differ only in the last name (z0 to z99), followed by
             // many identical b elements that are each opened and closed.
             for (int i = 0; i < 100; ++i)
                 s += "<b a b c d e f g z" + std::to_string(i) + ">";
             return fill(s, "<b a b c d e f g q></b>", "", b);
         }},
        {"many-comments", kGeneric, [](size_t b) { return fill(kImg, "<!-- c -->", "", b); }},
        {"script-escapes", kGeneric,
         [](size_t b) { return fill(kImg + "<script><!--<script>", "a<b></script>x", "</script>", b); }},
        {"preload-nested-json", kPreload,
         [](size_t b) {
             // Each level costs 6 bytes: 5 for `{"a":` and one closing brace. The 200 bytes left
             // over cover the script wrapper. At 8 MiB, (8,388,608 - 200) / 6 gives 1,398,068
             // levels.
             const size_t levels = (b - 200) / 6;
             return "<script id='chapter_preloaded_images'>var chapter_preloaded_images = [" + repeat("{\"a\":", levels)
                    + "1" + std::string(levels, '}') + "]</script>";
         }},
        {"preload-many-entries", kPreload,
         [](size_t b) {
             // One quoted name, then quoted names repeated until the budget is used.
             return fill("<script id='chapter_preloaded_images'>var chapter_preloaded_images = [\"a.jpg\"", ",\"b.jpg\"",
                         "]</script>", b);
         }},
        {"preload-many-numbers", kPreload,
         [](size_t b) {
             // Numbers instead of strings, so no entry looks like an image address.
             return fill("<script id='chapter_preloaded_images'>var chapter_preloaded_images = [0", ",0", "]</script>", b);
         }},
        {"reader-area-many-images", kReader,
         [](size_t b) { return fill("<div id=readerarea>", "<img src='p.jpg'>", "</div>", b); }},
    };
}

} // namespace hostile
