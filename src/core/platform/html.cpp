/*
 * Parses HTML with gumbo into a tree held in an arena, and offers CSS-selector queries, text
 * extraction and reserialization on that tree. Before gumbo runs, preprocess scans the input with
 * a light tokenizer: it drops tags nested past a depth limit, turns CDATA sections into text or
 * comments, and cuts out large verbatim script and style bodies. defuseCdata then disarms any
 * "<![CDATA[" that is left. parseOwned runs gumbo with the Arena as its allocator; when bodies
 * were cut out, restoreSplices grafts them back as text nodes, and parseOwned parses again without
 * cutting if any target element is not found empty. Selectors become lists of Complex chains that
 * matchFrom tests right to left, while forEachMatch, serialize and collectText walk the tree with
 * explicit stacks, so deep trees never recurse.
 */
#include "html.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace kestrova {

// ---------------------------------------------------------------------------
// Parse tree storage

namespace {

// Bump allocator for everything gumbo allocates. Freeing is a no-op; the whole
// tree goes at once with the document, so teardown never recurses. Standard
// blocks are recycled through a small per-thread pool, so parsing page after
// page does not fault fresh memory in every time.
class Arena {
public:
    // Requests above a quarter of this (64 KiB) get their own buffer. So when a request does not
    // fit, at most 64 KiB at the tail of the current block is abandoned, and any request that
    // reaches the bump path fits a fresh block.
    static constexpr size_t kBlock = 256 * 1024;
    static constexpr size_t kPoolMax = 32; // 8 MiB kept per thread at most

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    // Returns standard blocks to the pool of the destroying thread until that pool holds kPoolMax.
    // Any extra blocks, and every large buffer, are freed with their vectors.
    ~Arena()
    {
        auto& p = pool();
        for (auto& b : m_blocks)
            if (p.size() < kPoolMax)
                p.push_back(std::move(b));
    }

    void* allocate(size_t size)
    {
        // Rounds up to a multiple of 16 so every offset inside a block stays 16-aligned: 1 becomes
        // 16, 17 becomes 32.
        size = (size + 15) & ~size_t(15);
        // A zero request rounds to 0 and would return the same pointer as the next call, so it is
        // given 16 bytes of its own.
        if (size == 0)
            size = 16;
        // Oversized requests go in m_large, which is never pooled; those buffers are freed when
        // the arena dies.
        if (size > kBlock / 4) {
            m_large.emplace_back(new char[size]);
            return m_large.back().get();
        }
        // The rest of the current block is abandoned. A pooled block is reused when one is
        // available, otherwise a new one is made, and m_left is reset to a full block.
        if (size > m_left) {
            auto& p = pool();
            if (!p.empty()) {
                m_blocks.push_back(std::move(p.back()));
                p.pop_back();
            } else {
                m_blocks.emplace_back(new char[kBlock]);
            }
            m_cur = m_blocks.back().get();
            m_left = kBlock;
        }
        void* ptr = m_cur;
        m_cur += size;
        m_left -= size;
        return ptr;
    }

private:
    // Function-local thread_local: each thread gets its own pool, built on first use and freed at
    // thread exit, so no locking is needed.
    static std::vector<std::unique_ptr<char[]>>& pool()
    {
        thread_local std::vector<std::unique_ptr<char[]>> blocks;
        return blocks;
    }

    // Owns every standard block handed out; only these are recycled into the pool.
    std::vector<std::unique_ptr<char[]>> m_blocks; // kBlock each
    std::vector<std::unique_ptr<char[]>> m_large;
    // Bump pointer and bytes left in the newest block. Starting at nullptr/0 makes the first
    // allocation fetch a block.
    char* m_cur = nullptr;
    size_t m_left = 0;
};

// gumbo's allocator hook; userdata is the Arena that runGumbo installs.
void* arenaAllocate(void* userdata, size_t size) { return static_cast<Arena*>(userdata)->allocate(size); }
// Deallocation does nothing: memory comes back only when the Arena is destroyed along with its
// HtmlDocumentData.
void arenaFree(void*, void*) {}

// Template nodes count as elements for matching, tree walks and serialization.
inline bool isElement(const GumboNode* n)
{
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

// ASCII-only: bytes of UTF-8 multibyte sequences pass through unchanged.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// HTML white space; vertical tab is not included.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// ---------------------------------------------------------------------------
// Nesting limiter: a light tokenizer that tracks open elements and drops start
// and end tags nested deeper than the limit. Only pages with absurd nesting are
// rewritten; the others are parsed as given.

enum class TagKind { Nesting, Void, NonNesting, RawText, Plaintext, Foreign };

// Callers pass lower-case names. Any name not listed counts as Nesting, and only Nesting and
// Foreign elements go on preprocess's open-element stack, so only they count toward the depth
// limit.
TagKind classify(std::string_view name)
{
    static const std::unordered_map<std::string_view, TagKind> table = {
        {"area", TagKind::Void}, {"base", TagKind::Void}, {"br", TagKind::Void}, {"col", TagKind::Void},
        {"embed", TagKind::Void}, {"hr", TagKind::Void}, {"img", TagKind::Void}, {"image", TagKind::Void},
        {"input", TagKind::Void}, {"link", TagKind::Void}, {"meta", TagKind::Void}, {"param", TagKind::Void},
        {"source", TagKind::Void}, {"track", TagKind::Void}, {"wbr", TagKind::Void}, {"keygen", TagKind::Void},
        {"basefont", TagKind::Void}, {"bgsound", TagKind::Void}, {"frame", TagKind::Void},
        {"menuitem", TagKind::Void},
        // Elements the tree builder closes implicitly or never nests.
        {"p", TagKind::NonNesting}, {"li", TagKind::NonNesting}, {"dt", TagKind::NonNesting},
        {"dd", TagKind::NonNesting}, {"option", TagKind::NonNesting}, {"optgroup", TagKind::NonNesting},
        {"rb", TagKind::NonNesting}, {"rt", TagKind::NonNesting}, {"rtc", TagKind::NonNesting},
        {"rp", TagKind::NonNesting}, {"tr", TagKind::NonNesting}, {"td", TagKind::NonNesting},
        {"th", TagKind::NonNesting}, {"thead", TagKind::NonNesting}, {"tbody", TagKind::NonNesting},
        {"tfoot", TagKind::NonNesting}, {"colgroup", TagKind::NonNesting}, {"caption", TagKind::NonNesting},
        {"html", TagKind::NonNesting}, {"head", TagKind::NonNesting}, {"body", TagKind::NonNesting},
        {"a", TagKind::NonNesting}, {"button", TagKind::NonNesting}, {"nobr", TagKind::NonNesting},
        {"form", TagKind::NonNesting}, {"select", TagKind::NonNesting}, {"frameset", TagKind::NonNesting},
        // Text-only content.
        {"script", TagKind::RawText}, {"style", TagKind::RawText}, {"textarea", TagKind::RawText},
        {"title", TagKind::RawText}, {"xmp", TagKind::RawText}, {"iframe", TagKind::RawText},
        {"noembed", TagKind::RawText}, {"noframes", TagKind::RawText},
        {"plaintext", TagKind::Plaintext},
        {"svg", TagKind::Foreign}, {"math", TagKind::Foreign},
    };
    auto it = table.find(name);
    return it == table.end() ? TagKind::Nesting : it->second;
}

// Finds the end tag "</name" (case-insensitive, followed by white space, '/'
// or '>') from `from`; npos when absent.
size_t findEndTag(std::string_view in, size_t from, std::string_view name)
{
    // Each '<' found is checked in place. A byte must follow the name, so "</style" at the very
    // end of the input is not found.
    while (from < in.size()) {
        const void* p = std::memchr(in.data() + from, '<', in.size() - from);
        if (!p)
            return std::string_view::npos;
        const size_t i = size_t(static_cast<const char*>(p) - in.data());
        const size_t after = i + 2 + name.size();
        // Example: for name "style" at i = 0 in "</style>", after = 7 and in[7] is '>', so 0 is
        // returned.
        if (after < in.size() && in[i + 1] == '/' && equalsNoCase(in.substr(i + 2, name.size()), name)
            && (isSpace(in[after]) || in[after] == '/' || in[after] == '>'))
            return i;
        // Resumes one byte past this '<', so "<</style>" still finds the end tag at offset 1.
        from = i + 1;
    }
    return std::string_view::npos;
}

// True when the parser would keep these raw-text bytes exactly as they are:
// no CR or NUL (normalised), no code point it would flag or replace, valid UTF-8.
bool isVerbatimText(std::string_view t)
{
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    const auto* end = p + t.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            // ASCII control bytes fail, except tab, LF and FF; this covers CR and NUL. DEL (0x7F)
            // fails too.
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f') || c == 0x7F)
                return false;
            ++p;
            continue;
        }
        int len;
        uint32_t cp;
        // The lead byte gives the sequence length and its payload bits. A continuation byte in
        // lead position, or a lead for more than 4 bytes, falls to the final else and fails.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text fails.
        if (end - p < len)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // kMin is indexed by length and rejects overlong forms: C0 80 decodes to 0, which is below
        // kMin[2] = 0x80.
        static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Also fails surrogates, values past U+10FFFF, C1 controls (cp ≤ 0x9F here means
        // 0x80–0x9F), U+FDD0–U+FDEF, and any code point ending in FFFE or FFFF. Example: EF BF BE
        // decodes to U+FFFE.
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp <= 0x9F
            || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
            return false;
        p += len;
    }
    return true;
}

// Raw-text content cut out of the parser's input and put back into the tree
// afterwards: the parser handles script and style text one character at a
// time, which dominates the parse of pages carrying large inline scripts.
struct Splice {
    // Measured in the rewritten text because restoreSplices compares it with where gumbo's nodes
    // point in the parsed source.
    size_t tagOffset;   // '<' of the start tag, in the rewritten text
    // Index the untouched source, where the full body still sits.
    size_t from, size;  // content, in the original text
};

// Raw-text bodies shorter than this are left in place.
constexpr size_t kMinSplice = 512;

// Rewrites the input when needed: drops start and end tags nested deeper than
// `limit`, and cuts out large verbatim script/style contents (listed in
// `splices`). Returns `in` itself when nothing changes.
std::string_view preprocess(std::string_view in, std::string& storage, size_t limit, bool allowSplices,
                            std::vector<Splice>& splices)
{
    // Open elements as interned tag-name ids (0: any name past the first 4096).
    struct Open {
        // Interned lower-case tag name; index into openCount.
        uint32_t id;
        // The start tag was removed, so the matching end tag must be removed as well.
        bool dropped;
        // An svg or math element, counted in foreignDepth while open.
        bool foreign;
    };
    // Open Nesting and Foreign elements only; void and implicitly closed elements are never
    // pushed.
    std::vector<Open> stack;
    std::unordered_map<std::string, uint32_t> ids;
    // Open entries per id. Slot 0 exists from the start for the shared overflow id.
    std::vector<size_t> openCount(1, 0);
    // With add false, a name never seen yields -1, so an end tag for an element never opened is
    // ignored without being interned. Once 4096 names are known, new start tags all share id 0.
    // End tags for those names still yield -1, so such entries leave the stack only when an
    // enclosing end tag unwinds past them.
    auto idOf = [&](const std::string& tag, bool add) -> int64_t {
        const auto it = ids.find(tag);
        if (it != ids.end())
            return it->second;
        if (!add)
            return -1;
        if (ids.size() >= 4096)
            return 0;
        const auto id = uint32_t(ids.size() + 1);
        ids.emplace(tag, id);
        openCount.push_back(0);
        return id;
    };
    struct Edit {
        size_t from, to; // byte range of the input replaced by `with`
        std::string with;
    };
    // Must be increasing and non-overlapping: the rebuild at the end copies the gaps between
    // consecutive edits.
    std::vector<Edit> edits; // in input order
    // Turns an input offset into a rewritten offset: rewritten = input − removed. Example: with 40
    // bytes of dropped tags before a script whose '<' is at input offset 1000, that '<' lands at
    // 960.
    int64_t removed = 0;     // bytes removed minus bytes inserted so far
    int foreignDepth = 0;
    size_t startTags = 0;
    // Only drops that add no text merge, so replacements keep their own entries.
    auto drop = [&](size_t a, size_t b) {
        if (!edits.empty() && edits.back().to == a && edits.back().with.empty())
            edits.back().to = b; // runs of dropped tags make one range
        else
            edits.push_back({a, b, {}});
        removed += int64_t(b - a);
    };
    auto replace = [&](size_t a, size_t b, std::string with) {
        removed += int64_t(b - a) - int64_t(with.size());
        edits.push_back({a, b, std::move(with)});
    };

    const size_t n = in.size();
    size_t i = 0;
    std::string name;
    // memchr jumps from '<' to '<'; text between tags is never looked at.
    while (i < n) {
        const void* p = std::memchr(in.data() + i, '<', n - i);
        if (!p)
            break;
        i = size_t(static_cast<const char*>(p) - in.data());
        // A lone '<' at the very end is text.
        if (i + 1 >= n)
            break;
        const char c = in[i + 1];
        if (c == '!') {
            // Any CDATA section turns splicing off for the rest of this scan, since allowSplices
            // is a local copy.
            if (in.substr(i, 9) == "<![CDATA[") {
                // gumbo asserts (aborts) on CDATA sections at a MathML/SVG
                // integration point inside a table, so none reaches it: in
                // foreign content the section becomes the text it stands for,
                // elsewhere the bogus comment it is.
                allowSplices = false;
                // Example: "<![CDATA[a<b&c]]>" becomes "a&lt;b&amp;c", which gumbo reads back as
                // the same characters. A section with no "]]>" runs to the end of the input.
                if (foreignDepth > 0) {
                    size_t end = in.find("]]>", i + 9);
                    const size_t stop = end == std::string_view::npos ? n : end;
                    end = end == std::string_view::npos ? n : end + 3;
                    std::string text;
                    for (const char ch : in.substr(i + 9, stop - (i + 9))) {
                        if (ch == '&')
                            text += "&amp;";
                        else if (ch == '<')
                            text += "&lt;";
                        else
                            text.push_back(ch);
                    }
                    replace(i, end, std::move(text));
                    i = end;
                } else {
                    // The section up to the first '>' is wrapped as a comment: "<![CDATA[x]]>"
                    // becomes "<!--[CDATA[x]]-->".
                    size_t end = in.find('>', i + 2);
                    const size_t stop = end == std::string_view::npos ? n : end;
                    end = end == std::string_view::npos ? n : end + 1;
                    replace(i, end, "<!--" + std::string(in.substr(i + 2, stop - (i + 2))) + "-->");
                    i = end;
                }
                continue;
            }
            size_t end;
            // Comments run to "-->" and other declarations such as a doctype run to '>', or to the
            // end of input. Tags inside them are therefore never counted.
            if (in.substr(i, 4) == "<!--") {
                end = in.find("-->", i + 4);
                end = end == std::string_view::npos ? n : end + 3;
            } else {
                end = in.find('>', i + 2);
                end = end == std::string_view::npos ? n : end + 1;
            }
            i = end;
            continue;
        }
        if (c == '?') {
            // Processing instructions are skipped up to the next '>'.
            const size_t end = in.find('>', i + 2);
            i = end == std::string_view::npos ? n : end + 1;
            continue;
        }
        const bool isEnd = c == '/';
        size_t j = i + 1 + (isEnd ? 1 : 0);
        if (j >= n || !((in[j] >= 'a' && in[j] <= 'z') || (in[j] >= 'A' && in[j] <= 'Z'))) {
            if (isEnd) { // "</" not followed by a letter: a bogus comment up to '>'
                const size_t end = in.find('>', i + 2);
                i = end == std::string_view::npos ? n : end + 1;
                continue;
            }
            // '<' followed by something other than a letter or '/' is plain text, so scanning
            // moves on one byte.
            i += 1;
            continue;
        }
        // Lower-cased and kept to 64 bytes, so longer names compare by their first 64 bytes.
        name.clear();
        while (j < n && !isSpace(in[j]) && in[j] != '/' && in[j] != '>') {
            if (name.size() < 64)
                name.push_back(lower(in[j]));
            ++j;
        }
        // Skip attributes up to the closing '>', honouring quoted values.
        bool selfClosing = false;
        bool afterEquals = false;
        while (j < n && in[j] != '>') {
            const char d = in[j];
            // Quotes only open a value after '=', with spaces allowed in between, so a stray quote
            // inside a name does not swallow the rest of the tag.
            if (afterEquals && (d == '"' || d == '\'')) {
                const size_t q = in.find(d, j + 1);
                j = q == std::string_view::npos ? n : q + 1;
                afterEquals = false;
                continue;
            }
            if (d == '=')
                afterEquals = true;
            else if (!isSpace(d))
                afterEquals = false;
            // Ends true only when '/' is the last byte before '>'.
            selfClosing = d == '/';
            ++j;
        }
        // False when the input ends inside the tag; the tag then runs to the end of the input.
        const bool tagClosed = j < n;
        const size_t tagEnd = tagClosed ? j + 1 : n;
        const TagKind kind = classify(name);
        if (name == "frameset")
            allowSplices = false; // framesets ignore scripts: their text stays markup

        // Every start tag counts, void tags included. Past kMaxElements the rest of the input,
        // from this tag on, is dropped and scanning stops.
        if (!isEnd && ++startTags > HtmlDocument::kMaxElements) {
            drop(i, n); // a page this large is hostile: keep what came before
            break;
        }

        if (isEnd) {
            // End tags of void, implicitly closed and raw-text names are never tracked and pass
            // through untouched.
            const int64_t id = (kind == TagKind::Nesting || kind == TagKind::Foreign) ? idOf(name, false) : -1;
            if (id >= 0) {
                // A stray end tag for an element that is not open is ignored, so it never unwinds
                // the stack.
                if (openCount[size_t(id)] > 0) {
                    bool dropped = false;
                    // Pops everything above the nearest entry with this id, as the tree builder
                    // closes elements left open inside it, and keeps openCount and foreignDepth in
                    // step.
                    while (!stack.empty()) {
                        const Open top = stack.back();
                        stack.pop_back();
                        --openCount[top.id];
                        if (top.foreign)
                            --foreignDepth;
                        if (top.id == id) {
                            dropped = top.dropped;
                            break;
                        }
                    }
                    // The end tag is removed only when its own start tag was removed.
                    if (dropped)
                        drop(i, tagEnd);
                }
            }
            i = tagEnd;
            continue;
        }

        switch (kind) {
        // Never pushed and never dropped.
        case TagKind::Void:
        case TagKind::NonNesting:
            break;
        case TagKind::Plaintext:
            // Everything after "<plaintext>" is text, so the scan ends here.
            i = n;
            continue;
        case TagKind::RawText: {
            // In SVG/MathML these are ordinary elements: their content is markup
            // (and may hold CDATA sections). Scanning it is the safe reading:
            // if the tree builder takes it as raw text after all, a rewrite
            // inside only changes text.
            if (foreignDepth > 0)
                break;
            // Outside foreign content the body is skipped whole; a missing end tag makes the body
            // run to the end of the input.
            const size_t close = findEndTag(in, tagEnd, name);
            if (close != std::string_view::npos && allowSplices && tagClosed && foreignDepth == 0
                && (name == "script" || name == "style") && close - tagEnd >= kMinSplice) {
                const std::string_view content = in.substr(tagEnd, close - tagEnd);
                const bool allSpace = content.find_first_not_of(" \t\n\f") == std::string_view::npos;
                // All-space bodies stay, and so do scripts containing "<!--", which changes how
                // the tokenizer looks for "</script>".
                if (!allSpace && (name != "script" || content.find("<!--") == std::string_view::npos)
                    && isVerbatimText(content)) {
                    // Only the body is removed; both tags stay, so the element should parse empty
                    // and restoreSplices can find it by the offset of its start tag.
                    splices.push_back({size_t(int64_t(i) - removed), tagEnd, content.size()});
                    drop(tagEnd, close);
                }
            }
            // Scanning resumes at the end tag, which the next round reads as an untracked end tag.
            i = close == std::string_view::npos ? n : close;
            continue;
        }
        case TagKind::Nesting:
        case TagKind::Foreign:
            // Outside foreign content a slash on a Nesting tag does not close it, so such a tag is
            // still pushed.
            if (selfClosing && (foreignDepth > 0 || kind == TagKind::Foreign))
                break; // a real self-closing element in SVG/MathML
            {
                // Example with limit 2: in "<div><div><div>x</div></div></div>" the third start
                // tag finds two entries and is dropped. It is still pushed with dropped set, so
                // the first "</div>" pops it and is dropped too, while the outer two pairs stay.
                const bool tooDeep = stack.size() >= limit;
                if (tooDeep)
                    drop(i, tagEnd);
                const auto id = uint32_t(idOf(name, true));
                stack.push_back({id, tooDeep, kind == TagKind::Foreign});
                ++openCount[id];
                if (kind == TagKind::Foreign)
                    ++foreignDepth;
            }
            break;
        }
        i = tagEnd;
    }

    // Returns a view of the caller's text; parseOwned tells this case apart by comparing data
    // pointers.
    if (edits.empty())
        return in;
    storage.clear();
    storage.reserve(n);
    size_t from = 0;
    // Copies the input between edits and puts each edit's replacement text in place of its range.
    for (const Edit& e : edits) {
        storage.append(in.substr(from, e.from - from));
        storage.append(e.with);
        from = e.to;
    }
    storage.append(in.substr(from));
    return storage;
}

} // namespace

// Members are destroyed in reverse order, so the arena holding gumbo's tree goes last. source is
// the exact text gumbo parsed, and node string pieces point into it.
struct HtmlDocumentData {
    Arena arena;
    std::string source;
    GumboOutput* output = nullptr;
};

// ---------------------------------------------------------------------------
// Selectors

enum class AttrOp { Exists, Equals, Contains, Prefix, Suffix, Word, DashPrefix };

struct AttrTest {
    // Lower-cased by parseAttr so it compares byte for byte with the names findAttr scans.
    std::string name; // lower case
    std::string value;
    AttrOp op = AttrOp::Exists;
    bool ignoreCase = false;
};

struct Selector::Compound {
    // From gumbo_tagn_enum on the lower-cased name.
    GumboTag tag = GUMBO_TAG_LAST; // GUMBO_TAG_LAST: any tag
    std::string unknownTag;        // lower-case name when tag is GUMBO_TAG_UNKNOWN
    std::vector<std::string> ids;
    std::vector<std::string> classes;
    std::vector<AttrTest> attrs;
    // Set on the right-hand compound of a pair. In "ul > li", the li compound carries it.
    bool childOfNext = false; // combinator to the compound on the left: '>' (else descendant)
};

struct Selector::Complex {
    // Matching starts from the last entry, which is tested against the candidate node itself.
    std::vector<Compound> compounds; // left to right
};

namespace {

using Compound = Selector::Compound;
using Complex = Selector::Complex;

// Exact byte comparison, with no strlen: it stops at the first mismatch and needs both strings to
// end together.
const GumboAttribute* findAttr(const GumboNode* n, std::string_view name)
{
    const GumboVector& attrs = n->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        // Shadows the node parameter; from here on n is the attribute's name.
        const char* n = a->name;
        size_t k = 0;
        while (k < name.size() && n[k] != '\0' && n[k] == name[k])
            ++k;
        if (k == name.size() && n[k] == '\0')
            return a;
    }
    return nullptr;
}

// The name as spelled in the source, with the brackets and attributes trimmed off by gumbo; empty
// for elements with no source text.
std::string_view originalTagName(const GumboNode* n)
{
    GumboStringPiece piece = n->v.element.original_tag;
    if (piece.length == 0)
        return {};
    gumbo_tag_from_original_text(&piece);
    return std::string_view(piece.data, piece.length);
}

// Empty words never match. Example: in "a  b", the word "b" is found after the run of spaces is
// skipped.
bool hasWord(std::string_view list, std::string_view word, bool ignoreCase)
{
    if (word.empty())
        return false;
    size_t i = 0;
    const size_t n = list.size();
    while (i < n) {
        while (i < n && isSpace(list[i]))
            ++i;
        const size_t start = i;
        while (i < n && !isSpace(list[i]))
            ++i;
        const std::string_view token = list.substr(start, i - start);
        if (ignoreCase ? equalsNoCase(token, word) : token == word)
            return true;
    }
    return false;
}

bool attrMatches(const AttrTest& t, std::string_view v)
{
    const std::string_view w = t.value;
    auto eq = [&](std::string_view a, std::string_view b) { return t.ignoreCase ? equalsNoCase(a, b) : a == b; };
    switch (t.op) {
    case AttrOp::Exists:
        return true;
    case AttrOp::Equals:
        return eq(v, w);
    case AttrOp::Contains:
        // An empty value never matches for *=, ^= or $=.
        if (w.empty())
            return false;
        if (!t.ignoreCase)
            return v.find(w) != std::string_view::npos;
        // Case-insensitive search slides a window over the value, costing length times pattern
        // length.
        for (size_t i = 0; i + w.size() <= v.size(); ++i)
            if (equalsNoCase(v.substr(i, w.size()), w))
                return true;
        return false;
    case AttrOp::Prefix:
        return !w.empty() && v.size() >= w.size() && eq(v.substr(0, w.size()), w);
    case AttrOp::Suffix:
        return !w.empty() && v.size() >= w.size() && eq(v.substr(v.size() - w.size()), w);
    case AttrOp::Word:
        return hasWord(v, w, t.ignoreCase);
    case AttrOp::DashPrefix:
        // lang|="en" matches "en" and "en-US" but not "english".
        return eq(v, w) || (v.size() > w.size() && v[w.size()] == '-' && eq(v.substr(0, w.size()), w));
    }
    return false;
}

// GUMBO_TAG_LAST acts as the universal selector. Ids and class names compare case-sensitively.
// Every id in the compound must equal the one id attribute, so "#a#b" never matches.
bool compoundMatches(const Compound& c, const GumboNode* n)
{
    if (!isElement(n))
        return false;
    const GumboElement& e = n->v.element;
    if (c.tag != GUMBO_TAG_LAST) {
        if (e.tag != c.tag)
            return false;
        // gumbo gives every custom element GUMBO_TAG_UNKNOWN, so the source name decides.
        if (c.tag == GUMBO_TAG_UNKNOWN && !equalsNoCase(originalTagName(n), c.unknownTag))
            return false;
    }
    for (const std::string& id : c.ids) {
        const GumboAttribute* a = findAttr(n, "id");
        if (!a || id != a->value)
            return false;
    }
    if (!c.classes.empty()) {
        const GumboAttribute* a = findAttr(n, "class");
        if (!a)
            return false;
        for (const std::string& cls : c.classes)
            if (!hasWord(a->value, cls, false))
                return false;
    }
    for (const AttrTest& t : c.attrs) {
        const GumboAttribute* a = findAttr(n, t.name);
        if (!a || !attrMatches(t, a->value))
            return false;
    }
    return true;
}

// FailsLocally: this node does not match, but another may. FailsCompletely: no node further up can
// match either.
enum class MatchResult { Matched, FailsLocally, FailsCompletely };

// The document node is not an element, so the html root has no parent here.
inline const GumboNode* parentElement(const GumboNode* n)
{
    const GumboNode* p = n->parent;
    return (p && isElement(p)) ? p : nullptr;
}

// Matches compounds[0..index] with compounds[index] tested on `n`; right to left.
// FailsCompletely tells the caller that no higher ancestor can help either, which
// keeps descendant chains linear in the depth.
MatchResult matchFrom(const Complex& cx, size_t index, const GumboNode* n)
{
    const Compound& c = cx.compounds[index];
    if (!compoundMatches(c, n))
        return MatchResult::FailsLocally;
    if (index == 0)
        return MatchResult::Matched;
    const GumboNode* p = parentElement(n);
    // Only the direct parent is tried. A FailsLocally from it still lets an outer descendant loop
    // try higher ancestors.
    if (c.childOfNext) {
        if (!p)
            return MatchResult::FailsCompletely;
        return matchFrom(cx, index - 1, p);
    }
    // Stops climbing at the first FailsCompletely: an inner chain that found no match above a node
    // finds none above that node's ancestors either. Example: for "a b c", once no ancestor of
    // some b matches "a", no higher b can succeed.
    for (; p; p = parentElement(p)) {
        const MatchResult r = matchFrom(cx, index - 1, p);
        if (r != MatchResult::FailsLocally)
            return r;
    }
    return MatchResult::FailsCompletely;
}

// A selector list matches when any one of its chains does.
bool matchesList(const std::vector<Complex>& list, const GumboNode* n)
{
    for (const Complex& cx : list)
        if (matchFrom(cx, cx.compounds.size() - 1, n) == MatchResult::Matched)
            return true;
    return false;
}

// ---- selector parser (UTF-8) ----

class SelectorParser {
public:
    explicit SelectorParser(std::string_view s) : m_s(s) {}

    // Comma-separated complex selectors. Empty input, a leading or trailing comma, or any other
    // stray character throws SelectorError.
    std::vector<Complex> parseList()
    {
        std::vector<Complex> list;
        skipSpace();
        if (atEnd())
            fail("empty selector");
        while (true) {
            list.push_back(parseComplex());
            skipSpace();
            if (atEnd())
                break;
            if (peek() != ',')
                fail("unexpected '" + std::string(1, peek()) + "'");
            ++m_i;
            skipSpace();
            if (atEnd())
                fail("selector list ends with ','");
        }
        return list;
    }

private:
    [[noreturn]] void fail(const std::string& why) const
    {
        // The offset is a byte offset into the UTF-8 selector text.
        throw SelectorError(QString::fromUtf8(why.data(), qsizetype(why.size())) + QStringLiteral(" at offset ")
                            + QString::number(m_i) + QStringLiteral(" in \"")
                            + QString::fromUtf8(m_s.data(), qsizetype(m_s.size())) + QStringLiteral("\""));
    }
    bool atEnd() const { return m_i >= m_s.size(); }
    char peek() const { return m_s[m_i]; }
    void skipSpace()
    {
        while (!atEnd() && isSpace(peek()))
            ++m_i;
    }
    static bool isIdentChar(unsigned char c)
    {
        // Every byte ≥ 0x80 counts, so UTF-8 names pass through byte by byte.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
               || c >= 0x80;
    }

    // A backslash takes the next byte literally, with no hex escapes: "a\.b" gives "a.b".
    // digitsFirst lets unquoted attribute values start with a digit, as in [width=100].
    std::string parseIdent(const char* what, bool digitsFirst = false)
    {
        std::string out;
        while (!atEnd()) {
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '\\') {
                ++m_i;
                if (atEnd())
                    fail("escape at end of selector");
                out.push_back(peek());
                ++m_i;
            } else if (isIdentChar(c)) {
                out.push_back(char(c));
                ++m_i;
            } else {
                break;
            }
        }
        if (out.empty())
            fail(std::string("expected ") + what);
        if (digitsFirst)
            return out;
        // The checks run on the unescaped result, so "-1x", and "\31" (which yields "31"), both
        // fail.
        if (out.size() >= 2 && out[0] == '-' && out[1] >= '0' && out[1] <= '9')
            fail(std::string("invalid ") + what);
        if (out[0] >= '0' && out[0] <= '9')
            fail(std::string("invalid ") + what + " (starts with a digit)");
        return out;
    }

    // Called with peek() on the opening quote. A backslash takes the next byte literally, and a
    // raw newline fails.
    std::string parseString()
    {
        const char quote = peek();
        ++m_i;
        std::string out;
        while (true) {
            if (atEnd())
                fail("unterminated string");
            const char c = peek();
            ++m_i;
            if (c == quote)
                return out;
            if (c == '\\') {
                if (atEnd())
                    fail("unterminated string");
                out.push_back(peek());
                ++m_i;
                continue;
            }
            if (c == '\n')
                fail("newline in string");
            out.push_back(c);
        }
    }

    AttrTest parseAttr()
    {
        ++m_i; // '['
        skipSpace();
        AttrTest t;
        t.name = parseIdent("attribute name");
        // Lower-cased so findAttr's exact comparison lines up with the names gumbo stores.
        for (char& ch : t.name)
            ch = lower(ch);
        skipSpace();
        if (atEnd())
            fail("missing ']'");
        // A bare [name] tests only that the attribute exists.
        if (peek() == ']') {
            ++m_i;
            return t;
        }
        const char c = peek();
        if (c == '=') {
            t.op = AttrOp::Equals;
            ++m_i;
        } else if ((c == '*' || c == '^' || c == '$' || c == '~' || c == '|') && m_i + 1 < m_s.size()
                   && m_s[m_i + 1] == '=') {
            t.op = c == '*' ? AttrOp::Contains
                 : c == '^' ? AttrOp::Prefix
                 : c == '$' ? AttrOp::Suffix
                 : c == '~' ? AttrOp::Word
                            : AttrOp::DashPrefix;
            m_i += 2;
        } else {
            fail("unknown attribute operator");
        }
        skipSpace();
        if (atEnd())
            fail("missing attribute value");
        if (peek() == '"' || peek() == '\'')
            t.value = parseString();
        else
            t.value = parseIdent("attribute value", true);
        skipSpace();
        // A trailing i makes the test case-insensitive and s keeps it case-sensitive, in either
        // letter case.
        if (!atEnd() && (peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S')) {
            t.ignoreCase = lower(peek()) == 'i';
            ++m_i;
            skipSpace();
        }
        if (atEnd() || peek() != ']')
            fail("missing ']'");
        ++m_i;
        return t;
    }

    // Returns false when no compound starts here.
    bool parseCompound(Compound& c)
    {
        bool any = false;
        if (!atEnd() && peek() == '*') {
            ++m_i;
            any = true;
        } else if (!atEnd() && (isIdentChar(static_cast<unsigned char>(peek())) || peek() == '\\')) {
            std::string name = parseIdent("type name");
            for (char& ch : name)
                ch = lower(ch);
            // Names gumbo does not know keep their text in unknownTag for compoundMatches.
            c.tag = gumbo_tagn_enum(name.data(), unsigned(name.size()));
            if (c.tag == GUMBO_TAG_UNKNOWN)
                c.unknownTag = std::move(name);
            any = true;
        }
        while (!atEnd()) {
            const char ch = peek();
            if (ch == '#') {
                ++m_i;
                c.ids.push_back(parseIdent("id"));
            } else if (ch == '.') {
                ++m_i;
                c.classes.push_back(parseIdent("class name"));
            } else if (ch == '[') {
                c.attrs.push_back(parseAttr());
            } else if (ch == ':') {
                fail("pseudo-classes are not supported");
            } else {
                break;
            }
            any = true;
        }
        return any;
    }

    // White space between compounds is the descendant combinator and '>' the child combinator.
    // Example: "div>p" gives two compounds, with childOfNext set on p.
    Complex parseComplex()
    {
        Complex cx;
        Compound first;
        if (!parseCompound(first))
            fail(atEnd() ? "expected a selector" : "unexpected '" + std::string(1, peek()) + "'");
        cx.compounds.push_back(std::move(first));
        while (true) {
            const size_t before = m_i;
            skipSpace();
            // hadSpace separates "a b" (descendant) from "a)" (a stray character right after a
            // compound).
            const bool hadSpace = m_i > before;
            if (atEnd() || peek() == ',')
                return cx;
            bool child = false;
            if (peek() == '>') {
                child = true;
                ++m_i;
                skipSpace();
            } else if (peek() == '+' || peek() == '~') {
                fail("sibling combinators are not supported");
            } else if (!hadSpace) {
                fail("unexpected '" + std::string(1, peek()) + "'");
            }
            Compound next;
            if (!parseCompound(next))
                fail(atEnd() ? "selector ends with a combinator" : "unexpected '" + std::string(1, peek()) + "'");
            next.childOfNext = child;
            cx.compounds.push_back(std::move(next));
        }
    }

    std::string_view m_s;
    size_t m_i = 0;
};

// ---- tree walks (iterative) ----

// Next node in document order below `scope` (exclusive); elements only are visited.
const GumboNode* nextElement(const GumboNode* n, const GumboNode* scope)
{
    // First element child.
    if (isElement(n) || n->type == GUMBO_NODE_DOCUMENT) {
        // Pre-order walk: a node's first element child comes next, and text, comment and
        // whitespace children are skipped.
        const GumboVector& kids = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) {
            auto* k = static_cast<const GumboNode*>(kids.data[i]);
            if (isElement(k))
                return k;
        }
    }
    // Next element sibling, climbing up.
    while (n != scope) {
        const GumboNode* p = n->parent;
        if (!p)
            return nullptr;
        const GumboVector& kids = p->type == GUMBO_NODE_DOCUMENT ? p->v.document.children : p->v.element.children;
        // index_within_parent lets the scan resume right after n among its siblings.
        for (unsigned i = unsigned(n->index_within_parent) + 1; i < kids.length; ++i) {
            auto* k = static_cast<const GumboNode*>(kids.data[i]);
            if (isElement(k))
                return k;
        }
        n = p;
    }
    return nullptr;
}

template<typename F>
void forEachMatch(const GumboNode* scope, const std::vector<Complex>& list, F&& f)
{
    // The scope node is never tested itself, only its element descendants, in document order. The
    // callback returns false to stop the walk early.
    for (const GumboNode* n = nextElement(scope, scope); n; n = nextElement(n, scope)) {
        if (matchesList(list, n) && !f(n))
            return;
    }
}

// Null for text, comment and whitespace nodes.
const GumboVector* childrenOf(const GumboNode* n)
{
    if (n->type == GUMBO_NODE_DOCUMENT)
        return &n->v.document.children;
    if (isElement(n))
        return &n->v.element.children;
    return nullptr;
}

// Known tags use gumbo's lower-case name, and known SVG tags get their mixed-case SVG spelling
// when gumbo has one. Unknown tags keep their source spelling, lower-cased except inside SVG.
std::string tagNameOf(const GumboNode* n)
{
    const GumboElement& e = n->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) {
        if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
            std::string_view orig = originalTagName(n);
            if (!orig.empty()) {
                GumboStringPiece piece{orig.data(), orig.size()};
                if (const char* fixed = gumbo_normalize_svg_tagname(&piece))
                    return fixed;
            }
        }
        return gumbo_normalized_tagname(e.tag);
    }
    std::string name(originalTagName(n));
    if (e.tag_namespace != GUMBO_NAMESPACE_SVG)
        for (char& c : name)
            c = lower(c);
    return name;
}

// Serialized with an open tag only: no children and no end tag.
bool isVoid(GumboTag t)
{
    switch (t) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR: case GUMBO_TAG_MENUITEM:
        return true;
    default:
        return false;
    }
}

// Text under these HTML elements is written unescaped, since the parser keeps it as raw text.
bool isRawTextParent(const GumboNode* n)
{
    if (!n || !isElement(n) || n->v.element.tag_namespace != GUMBO_NAMESPACE_HTML)
        return false;
    switch (n->v.element.tag) {
    case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_PLAINTEXT:
        return true;
    default:
        return false;
    }
}

void escapeInto(std::string& out, const char* s, bool attribute)
{
    for (; *s; ++s) {
        const char c = *s;
        if (c == '&') {
            out += "&amp;";
        } else if (c == '\xC2' && s[1] == '\xA0') {
            out += "&nbsp;";
            ++s;
        } else if (attribute && c == '"') {
            out += "&quot;";
        } else if (!attribute && c == '<') {
            out += "&lt;";
        } else if (!attribute && c == '>') {
            out += "&gt;";
        } else {
            out.push_back(c);
        }
    }
}

// Every attribute value is written in double quotes. gumbo stores namespaced attribute names
// without their prefix, so the prefix is restored from the namespace.
void openTag(std::string& out, const GumboNode* n)
{
    out.push_back('<');
    out += tagNameOf(n);
    const GumboVector& attrs = n->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        out.push_back(' ');
        switch (a->attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK: out += "xlink:"; break;
        case GUMBO_ATTR_NAMESPACE_XML: out += "xml:"; break;
        case GUMBO_ATTR_NAMESPACE_XMLNS:
            // xmlns itself stays bare, while a name such as xlink in that namespace becomes
            // "xmlns:xlink".
            if (std::strcmp(a->name, "xmlns") != 0)
                out += "xmlns:";
            break;
        default: break;
        }
        out += a->name;
        out += "=\"";
        escapeInto(out, a->value, true);
        out.push_back('"');
    }
    out.push_back('>');
}

void serializeLeaf(std::string& out, const GumboNode* n)
{
    switch (n->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
        if (isRawTextParent(n->parent))
            out += n->v.text.text;
        else
            escapeInto(out, n->v.text.text, false);
        break;
    case GUMBO_NODE_COMMENT:
        // Comment text is written as stored, without escaping.
        out += "<!--";
        out += n->v.text.text;
        out += "-->";
        break;
    default:
        break;
    }
}

// Serializes the children of `n` (and `n` itself when `outer`), iteratively.
void serialize(std::string& out, const GumboNode* n, bool outer)
{
    // next is the index of the frame's next child to visit.
    struct Frame {
        const GumboNode* node;
        unsigned next;
    };
    std::vector<Frame> stack;
    if (outer) {
        if (!isElement(n)) {
            serializeLeaf(out, n);
            return;
        }
        openTag(out, n);
        // A void outer element ends with its open tag.
        if (isVoid(n->v.element.tag))
            return;
    }
    stack.push_back({n, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const GumboVector* kids = childrenOf(f.node);
        if (!kids || f.next >= kids->length) {
            const GumboNode* done = f.node;
            stack.pop_back();
            // Every element popped gets its end tag, except n itself when only its content is
            // wanted.
            if (done != n || outer) {
                if (isElement(done)) {
                    out += "</";
                    out += tagNameOf(done);
                    out.push_back('>');
                }
            }
            continue;
        }
        auto* k = static_cast<const GumboNode*>(kids->data[f.next++]);
        if (isElement(k)) {
            openTag(out, k);
            if (!isVoid(k->v.element.tag))
                stack.push_back({k, 0});
        } else if (k->type == GUMBO_NODE_DOCUMENT) {
            stack.push_back({k, 0});
        } else {
            serializeLeaf(out, k);
        }
    }
}

void collectText(std::string& out, const GumboNode* root)
{
    struct Frame {
        const GumboNode* node;
        unsigned next;
    };
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const GumboVector* kids = childrenOf(f.node);
        if (!kids || f.next >= kids->length) {
            stack.pop_back();
            continue;
        }
        auto* k = static_cast<const GumboNode*>(kids->data[f.next++]);
        switch (k->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            out += k->v.text.text;
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            stack.push_back({k, 0});
            break;
        default:
            break;
        }
    }
}

inline QString toQString(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

} // namespace

// ---------------------------------------------------------------------------
// Selector

Selector Selector::parseUtf8(std::string_view text)
{
    Selector s;
    s.m_text = toQString(text);
    // The parsed list is shared and immutable, so copies of a Selector share it. Bad text throws
    // SelectorError from SelectorParser.
    s.m_list = std::make_shared<const std::vector<Complex>>(SelectorParser(text).parseList());
    return s;
}

// toStdString gives UTF-8, which parseUtf8 expects.
Selector Selector::parse(const QString& text) { return parseUtf8(text.toStdString()); }

bool Selector::matches(const HtmlElement& element) const
{
    // A default Selector has no list and matches nothing.
    return element.m_node && m_list && matchesList(*m_list, element.m_node);
}

// ---------------------------------------------------------------------------
// HtmlDocument

namespace {

GumboOutput* runGumbo(HtmlDocumentData& data)
{
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = arenaAllocate;
    options.deallocator = arenaFree;
    options.userdata = &data.arena;
    // No parse errors are recorded, so no memory is spent on the error list.
    options.max_errors = 0;
    // Parses data.source in place, so every node's original text points into that string.
    return gumbo_parse_with_options(&options, data.source.data(), data.source.size());
}

// Puts the cut-out contents back as the text child of their (now empty)
// script/style elements. False when one of them is not where it should be.
bool restoreSplices(HtmlDocumentData& data, const std::string& original, const std::vector<Splice>& splices)
{
    size_t matched = 0;
    // Splices were recorded in scan order, so their tagOffsets ascend and lower_bound can search
    // them.
    const GumboNode* doc = data.output->document;
    for (const GumboNode* n = nextElement(doc, doc); n; n = nextElement(n, doc)) {
        const GumboElement& e = n->v.element;
        if ((e.tag != GUMBO_TAG_SCRIPT && e.tag != GUMBO_TAG_STYLE) || e.tag_namespace != GUMBO_NAMESPACE_HTML
            || e.original_tag.length == 0)
            continue;
        // The '<' of this element's start tag, as an offset into the parsed (rewritten) source.
        const size_t offset = size_t(e.original_tag.data - data.source.data());
        auto it = std::lower_bound(splices.begin(), splices.end(), offset,
                                   [](const Splice& sp, size_t off) { return sp.tagOffset < off; });
        if (it == splices.end() || it->tagOffset != offset)
            continue;
        // Children mean the tree builder did not read this element's body as raw text, so the cut
        // text would land in the wrong place.
        if (e.children.length != 0)
            return false;
        // The body, the text node and its one-slot child array all come from the document's arena,
        // so they live and die with the tree.
        auto* text = static_cast<char*>(data.arena.allocate(it->size + 1));
        std::memcpy(text, original.data() + it->from, it->size);
        text[it->size] = '\0';
        auto* node = static_cast<GumboNode*>(data.arena.allocate(sizeof(GumboNode)));
        std::memset(static_cast<void*>(node), 0, sizeof(GumboNode));
        node->type = GUMBO_NODE_TEXT;
        node->parent = const_cast<GumboNode*>(n);
        node->index_within_parent = 0;
        node->parse_flags = GUMBO_INSERTION_NORMAL;
        node->v.text.text = text;
        node->v.text.original_text = {text, it->size};
        auto** childSlot = static_cast<void**>(data.arena.allocate(sizeof(void*)));
        childSlot[0] = node;
        GumboVector& kids = const_cast<GumboNode*>(n)->v.element.children;
        kids.data = childSlot;
        kids.length = 1;
        kids.capacity = 1;
        ++matched;
    }
    // Every splice must be placed exactly once; one whose element gumbo moved out of place or
    // never built leaves the count short.
    return matched == splices.size();
}

// gumbo asserts (aborts the process) on some CDATA sections in tables, and
// whether a section is one depends on tokenizer states that the pre-scan above
// cannot always follow (unusual comments, breakout tags, foreign scripts...).
// So no CDATA section the pre-scan left alone reaches it: "<![CDATA[" becomes
// "<!-CDATA[" (same length, so offsets hold), a bogus comment in markup and a
// one-character change in raw text. Large scripts cut out by the pre-scan are
// put back from the original text, untouched.
std::string_view defuseCdata(std::string_view input, const std::string& source, std::string& rewritten)
{
    static constexpr std::string_view kOpen = "<![CDATA[";
    size_t at = input.find(kOpen);
    if (at == std::string_view::npos)
        return input;
    // When preprocess returned the caller's text, it is copied before being edited; otherwise
    // input already views rewritten and is edited in place.
    if (input.data() == source.data())
        rewritten = source;
    for (; at != std::string::npos; at = rewritten.find(kOpen, at + kOpen.size()))
        rewritten[at + 2] = '-';
    return rewritten;
}

std::shared_ptr<HtmlDocumentData> parseOwned(std::string source, bool allowSplices = true)
{
    auto data = std::make_shared<HtmlDocumentData>();
    std::string rewritten;
    std::vector<Splice> splices;
    // preprocess runs first because it handles the CDATA sections it can place; defuseCdata then
    // disarms any that remain.
    const std::string_view input = defuseCdata(
        preprocess(source, rewritten, size_t(HtmlDocument::kMaxNestingDepth), allowSplices, splices), source,
        rewritten);
    // Nothing changed, so the caller's string moves in without a copy.
    if (input.data() == source.data()) {
        data->source = std::move(source);
        data->output = runGumbo(*data);
        return data;
    }
    // The original source is still needed here: restoreSplices copies the cut-out bodies from it.
    data->source = std::move(rewritten);
    data->output = runGumbo(*data);
    if (splices.empty() || restoreSplices(*data, source, splices))
        return data;
    // The tree builder did not take a cut-out element as raw text after all:
    // parse again with only the nesting limit applied.
    data = std::make_shared<HtmlDocumentData>();
    splices.clear();
    const std::string_view plain = defuseCdata(
        preprocess(source, rewritten, size_t(HtmlDocument::kMaxNestingDepth), false, splices), source, rewritten);
    data->source = plain.data() == source.data() ? std::move(source) : std::move(rewritten);
    data->output = runGumbo(*data);
    return data;
}

} // namespace

HtmlDocument HtmlDocument::parse(const QString& html)
{
    HtmlDocument doc;
    // toStdString gives the UTF-8 bytes the parser reads.
    doc.m_data = parseOwned(html.toStdString());
    return doc;
}

HtmlDocument HtmlDocument::parseUtf8(std::string_view html)
{
    HtmlDocument doc;
    doc.m_data = parseOwned(std::string(html));
    return doc;
}

HtmlDocument HtmlDocument::parseUtf8Plain(std::string_view html)
{
    HtmlDocument doc;
    // Skips cutting out script and style bodies; the nesting limit and CDATA handling still apply.
    doc.m_data = parseOwned(std::string(html), false);
    return doc;
}

HtmlElement HtmlDocument::root() const
{
    // Null yields a default HtmlElement, on which every accessor returns an empty result.
    const GumboNode* r = m_data->output->root;
    return r ? HtmlElement(m_data, r) : HtmlElement();
}

// Looks at direct element children only and returns the first whose tag matches.
static const GumboNode* childWithTag(const GumboNode* n, GumboTag tag)
{
    if (!n)
        return nullptr;
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
        auto* k = static_cast<const GumboNode*>(kids.data[i]);
        if (isElement(k) && k->v.element.tag == tag)
            return k;
    }
    return nullptr;
}

HtmlElement HtmlDocument::body() const
{
    const GumboNode* b = childWithTag(m_data->output->root, GUMBO_TAG_BODY);
    return b ? HtmlElement(m_data, b) : HtmlElement();
}

HtmlElement HtmlDocument::head() const
{
    const GumboNode* h = childWithTag(m_data->output->root, GUMBO_TAG_HEAD);
    return h ? HtmlElement(m_data, h) : HtmlElement();
}

std::optional<HtmlElement> HtmlDocument::querySelector(const Selector& selector) const
{
    const GumboNode* found = nullptr;
    // Returning false stops the walk at the first match in document order.
    forEachMatch(m_data->output->document, selector.complexes(), [&](const GumboNode* n) {
        found = n;
        return false;
    });
    if (!found)
        return std::nullopt;
    return HtmlElement(m_data, found);
}

QList<HtmlElement> HtmlDocument::querySelectorAll(const Selector& selector) const
{
    QList<HtmlElement> out;
    forEachMatch(m_data->output->document, selector.complexes(), [&](const GumboNode* n) {
        out.append(HtmlElement(m_data, n));
        return true;
    });
    return out;
}

std::optional<HtmlElement> HtmlDocument::querySelector(const QString& selector) const
{
    // The text is parsed on each call and throws SelectorError when invalid; parse it once into a
    // Selector to reuse it.
    return querySelector(Selector::parse(selector));
}

QList<HtmlElement> HtmlDocument::querySelectorAll(const QString& selector) const
{
    return querySelectorAll(Selector::parse(selector));
}

// ---------------------------------------------------------------------------
// HtmlElement

QString HtmlElement::tagName() const
{
    if (!m_node)
        return QString();
    return QString::fromStdString(tagNameOf(m_node));
}

// The view points into the document's arena memory. name must match byte for byte, so pass it in
// lower case.
std::optional<std::string_view> HtmlElement::attributeView(std::string_view name) const
{
    if (!m_node)
        return std::nullopt;
    if (const GumboAttribute* a = findAttr(m_node, name))
        return std::string_view(a->value);
    return std::nullopt;
}

std::optional<QString> HtmlElement::attribute(std::string_view name) const
{
    if (auto v = attributeView(name))
        return toQString(*v);
    return std::nullopt;
}

bool HtmlElement::hasAttribute(std::string_view name) const { return m_node && findAttr(m_node, name); }

// Names come without their namespace prefixes, unlike in outerHtml.
QList<QPair<QString, QString>> HtmlElement::attributes() const
{
    QList<QPair<QString, QString>> out;
    if (!m_node)
        return out;
    const GumboVector& attrs = m_node->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        out.append({QString::fromUtf8(a->name), QString::fromUtf8(a->value)});
    }
    return out;
}

// Script and style bodies are part of the result.
QString HtmlElement::text() const
{
    if (!m_node)
        return QString();
    std::string out;
    collectText(out, m_node);
    return toQString(out);
}

std::string HtmlElement::textUtf8() const
{
    std::string out;
    if (m_node)
        collectText(out, m_node);
    return out;
}

// The element's own tags are left out; outerHtml includes them.
QString HtmlElement::innerHtml() const
{
    if (!m_node)
        return QString();
    std::string out;
    serialize(out, m_node, false);
    return toQString(out);
}

QString HtmlElement::outerHtml() const
{
    if (!m_node)
        return QString();
    std::string out;
    serialize(out, m_node, true);
    return toQString(out);
}

// Only element children; text and comments are skipped.
QList<HtmlElement> HtmlElement::children() const
{
    QList<HtmlElement> out;
    if (!m_node)
        return out;
    const GumboVector& kids = m_node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
        auto* k = static_cast<const GumboNode*>(kids.data[i]);
        if (isElement(k))
            out.append(HtmlElement(m_doc, k));
    }
    return out;
}

// Empty for the html root, whose parent is the document node.
HtmlElement HtmlElement::parent() const
{
    if (!m_node)
        return HtmlElement();
    const GumboNode* p = parentElement(m_node);
    return p ? HtmlElement(m_doc, p) : HtmlElement();
}

// Searches descendants only: the element itself is never a match.
std::optional<HtmlElement> HtmlElement::querySelector(const Selector& selector) const
{
    if (!m_node)
        return std::nullopt;
    const GumboNode* found = nullptr;
    forEachMatch(m_node, selector.complexes(), [&](const GumboNode* n) {
        found = n;
        return false;
    });
    if (!found)
        return std::nullopt;
    return HtmlElement(m_doc, found);
}

QList<HtmlElement> HtmlElement::querySelectorAll(const Selector& selector) const
{
    QList<HtmlElement> out;
    if (!m_node)
        return out;
    forEachMatch(m_node, selector.complexes(), [&](const GumboNode* n) {
        out.append(HtmlElement(m_doc, n));
        return true;
    });
    return out;
}

std::optional<HtmlElement> HtmlElement::querySelector(const QString& selector) const
{
    return querySelector(Selector::parse(selector));
}

QList<HtmlElement> HtmlElement::querySelectorAll(const QString& selector) const
{
    return querySelectorAll(Selector::parse(selector));
}

} // namespace kestrova
