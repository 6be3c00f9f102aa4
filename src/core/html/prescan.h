#pragma once
// The pass in front of gumbo. It reads the page with the HTML tokenizer's
// rules and writes it out again in a canonical form that gumbo's tokenizer
// cannot read differently, whatever state the tree builder puts it in:
// every '<' of the output opens a tag, comment or doctype of the pass's own,
// and no text, attribute value, comment or raw text it writes holds one
// (such content is escaped, or cut out and put back after the parse). So the
// tags gumbo sees are the tags the pass counted, and its caps hold:
// - start tags nested deeper than HtmlDocument::kMaxNestingDepth (by the
//   pass's own reckoning of open elements) are dropped;
// - the page is cut after HtmlDocument::kMaxElements start tags or
//   HtmlDocument::kMaxTags tags in all;
// - a tag keeps at most HtmlDocument::kMaxAttributes attributes;
// - formatting elements (b, i, font...) keep fewer attributes, and no more
//   than HtmlDocument::kMaxOpenFormatting of one name stay open.
// Script and style contents that the parser would keep verbatim and that are
// large are cut out too: gumbo handles raw text one character at a time.
// Internal to src/core/html.
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::html {

// Content cut out of the canonical text, to be put back into the tree.
struct Splice {
    size_t offset;    // '<' of the element's start tag, or of the comment, in the canonical text
    bool comment;     // the text of a comment; else the text child of a raw-text element
    std::string text; // as gumbo would have read it
};

struct Prescan {
    std::string text;             // what gumbo parses
    std::vector<Splice> splices;  // in offset order
    bool cut = false;             // markup past a cap was dropped
    size_t startTags = 0;         // in `text`
    size_t attributes = 0;        // in `text`
    // Nothing was dropped or read by a guess of the tree builder's state (no
    // SVG/MathML, frameset or CDATA): gumbo builds the same tree from `text`
    // (with the splices put back) as from the page itself.
    bool exact = true;
};

// `cutLargeRawText`: also cut out large script/style contents that could stay
// (false builds the same tree the slow way, for tests and fuzzing).
// `cancel`, when given, is read as the pass goes: once true, the pass throws
// ParseCancelled (document.h).
Prescan prescan(std::string_view html, bool cutLargeRawText, const std::atomic<bool>* cancel = nullptr);

// `raw` as gumbo's input decoder and raw-text tokenizer states read it: CR LF
// and CR become LF; NUL, invalid UTF-8 and forbidden code points become U+FFFD.
void appendAsGumboReads(std::string& out, std::string_view raw);

} // namespace kestrova::html
