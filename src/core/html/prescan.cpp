/*
 * Rewrites an HTML page into a canonical form for gumbo to parse, and reports how closely that
 * form matches what gumbo would build from the page itself. prescan builds a Canonicaliser. Its
 * run method copies the text up to each '<' and passes every construct to markup, which dispatches
 * to the readers for comments, doctypes, CDATA sections, start tags and end tags; each reader
 * writes a normalised form into the Prescan's text. While it reads, the pass keeps an open-element
 * stack of interned names, so it can drop start tags nested too deep and formatting elements
 * repeated too often, and it counts tags against the document's limits. Comment and raw-text
 * content that gumbo would not read byte for byte moves into splices, decoded by
 * appendAsGumboReads. Any change that could make gumbo build a different tree clears the exact
 * flag, and a cancellation flag, when one is given, is polled during the scan and throws
 * ParseCancelled.
 */
#include "prescan.h"

#include "document.h"
#include "tree.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

namespace kestrova::html {

namespace {

// How the pass treats an element when reckoning open elements.
enum class TagKind { Nesting, Void, NonNesting, RawText, Plaintext, Foreign };

// Maps a lower-case tag name to the way the pass reckons it. Any name not in the table, including
// custom elements and names past the key cap, counts as Nesting and so adds to the open-element
// depth.
TagKind classify(std::string_view name)
{
    // Built once, on first use. The keys are string literals, so the views stored in the map never
    // dangle.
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
        // Text-only content (in HTML; ordinary elements in SVG and MathML).
        {"script", TagKind::RawText}, {"style", TagKind::RawText}, {"textarea", TagKind::RawText},
        {"title", TagKind::RawText}, {"xmp", TagKind::RawText}, {"iframe", TagKind::RawText},
        {"noembed", TagKind::RawText}, {"noframes", TagKind::RawText},
        {"plaintext", TagKind::Plaintext},
        {"svg", TagKind::Foreign}, {"math", TagKind::Foreign},
    };
    // The lookup is exact, so callers must pass the key already lower-cased by lowerKey.
    auto it = table.find(name);
    return it == table.end() ? TagKind::Nesting : it->second;
}

// True when the parser would keep these raw-text bytes exactly as they are:
// no CR or NUL (normalised), no code point it would flag or replace, valid UTF-8.
bool isVerbatimText(std::string_view t)
{
    // Reads the bytes as unsigned so that the comparisons with 0x80 and the lead-byte masks work
    // for high bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    const auto* end = p + t.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            // Of the C0 controls, only tab, LF and FF pass. CR fails because the parser turns it
            // into LF, NUL fails because it is replaced, and DEL fails because it is flagged.
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f') || c == 0x7F)
                return false;
            ++p;
            continue;
        }
        int len;
        uint32_t cp;
        // The lead byte gives the sequence length and its payload bits; a lone continuation byte,
        // or any byte of 0xF8 and above, fails at once.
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
        // A sequence cut off by the end of the text is not verbatim.
        if (end - p < len)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // The smallest code point each length may encode, indexed by length. C0 80 decodes to 0,
        // which is below kMin[2] = 0x80, so overlong forms fail.
        static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Also rejects surrogates and C1 controls: for lengths of two or more, cp is at least
        // 0x80, so cp <= 0x9F means 0x80..0x9F. It rejects U+FDD0..U+FDEF and the last two code
        // points of every plane as well; for example, U+1FFFE gives (cp & 0xFFFE) == 0xFFFE.
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp <= 0x9F
            || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
            return false;
        p += len;
    }
    return true;
}

// Code points that appendAsGumboReads replaces with U+FFFD: the C0 controls other than NUL, tab,
// LF, FF and CR, then DEL, the C1 range and the noncharacters. The caller handles NUL and CR
// itself.
bool isForbiddenCodePoint(uint32_t c)
{
    return (c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)
           || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFF) == 0xFFFE || (c & 0xFFFF) == 0xFFFF;
}

// UTF-8 encoding of one code point. The only caller passes values of at most 0x10FFFF. Example:
// U+00E9 gives C3 A9.
void appendCodePoint(std::string& out, uint32_t c)
{
    if (c <= 0x7F) {
        out.push_back(char(c));
    } else if (c <= 0x7FF) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c <= 0xFFFF) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// Formatting elements (other than a and nobr, which never nest): the tree
// builder compares each new one with every open one of the same name,
// attribute by attribute, and reopens them after the elements around them
// close, so their number and their attributes are kept small.
bool isFormatting(std::string_view name)
{
    // Compared ignoring case, so readTag can pass the name exactly as it was written.
    static constexpr std::string_view kNames[] = {"b", "big", "code", "em", "font", "i",
                                                  "s", "small", "strike", "strong", "tt", "u"};
    for (std::string_view n : kNames)
        if (equalsNoCase(name, n))
            return true;
    return false;
}

// Script or style content shorter than this stays in the output text even when cutting is enabled.
constexpr size_t kMinSplice = 512;
constexpr size_t kNameKeyMax = 64; // longer names are no known element

// Both members are views into the input. The value is empty when the attribute has no '='.
struct Attr {
    std::string_view name;
    std::string_view value;
};

struct Tag {
    std::string_view name; // as written
    std::vector<Attr> attrs;
    bool selfClosing = false;
    bool closed = false; // false: the page ends inside the tag (which is then dropped)
    // An offset into the input, meaningful only when closed is true.
    size_t end = 0;      // just past the '>'
};

// Meant for one use: run moves m_out out. The name and attribute views it records point into m_in,
// which must outlive the pass.
class Canonicaliser {
public:
    Canonicaliser(std::string_view in, bool cutLargeRawText, const std::atomic<bool>* cancel)
        : m_in(in), m_n(in.size()), m_cutRaw(cutLargeRawText), m_cancel(cancel)
    {
    }

    Prescan run()
    {
        // Leaves room for escapes, which only make the text longer: "<" becomes "&lt;" and a quote
        // in an attribute value becomes "&quot;".
        m_out.text.reserve(m_n + m_n / 16 + 64);
        size_t i = 0;
        while (i < m_n) {
            // Text between constructs is copied unchanged. Only a '<' starts something the pass
            // rewrites.
            const void* p = std::memchr(m_in.data() + i, '<', m_n - i);
            const size_t lt = p ? size_t(static_cast<const char*>(p) - m_in.data()) : m_n;
            m_out.text.append(m_in.substr(i, lt - i)); // text, free of '<'
            if (lt == m_n)
                break;
            // Polls the flag once every 1024 constructs, with a relaxed load, to keep the check
            // cheap. The throw abandons the partial output.
            if (m_cancel && (++m_steps & 1023) == 0 && m_cancel->load(std::memory_order_relaxed))
                throw ParseCancelled();
            i = markup(lt);
        }
        // Dropped attributes or a page cut short mean gumbo would see less than the page holds, so
        // the result is marked inexact.
        if (m_capped || m_out.cut)
            m_out.exact = false;
        return std::move(m_out);
    }

private:
    // ---- reading ----

    // Reads a tag whose name starts at `pos`, following the tokenizer's tag,
    // attribute and self-closing states. Attributes are kept for start tags:
    // the first of each name, at most kMaxAttributes of them.
    void readTag(size_t pos, size_t maxAttributes, Tag& tag) const
    {
        const std::string_view in = m_in;
        size_t j = pos;
        // The name runs to the first white space, '/' or '>'. So "<a/b>" is named "a", and "b" is
        // then read as an attribute after the stray '/'.
        while (j < m_n && !isSpace(in[j]) && in[j] != '/' && in[j] != '>')
            ++j;
        tag.name = in.substr(pos, j - pos);
        // Only start tags, read with a nonzero cap, get the smaller cap for formatting elements.
        if (maxAttributes > 0 && isFormatting(tag.name))
            maxAttributes = HtmlDocument::kMaxFormattingAttributes;
        // The fields are reset because m_tag is reused from one start tag to the next.
        tag.attrs.clear();
        tag.selfClosing = false;
        tag.closed = false;

        enum State { BeforeName, Name, AfterName, BeforeValue, AfterQuoted, SelfClosing };
        State s = BeforeName;
        size_t nameStart = 0, nameEnd = 0;
        bool open = false; // an attribute is being read
        std::string_view value;
        // Stores the attribute being read, if any. Past the cap, or when its name repeats a kept
        // one ignoring case, the attribute is dropped and m_capped is set. End tags are read with
        // a cap of zero, so they drop every attribute without setting the flag.
        auto finish = [&] {
            if (!open)
                return;
            open = false;
            if (tag.attrs.size() >= maxAttributes) {
                m_capped |= maxAttributes > 0;
                return;
            }
            const std::string_view name = in.substr(nameStart, nameEnd - nameStart);
            for (const Attr& a : tag.attrs)
                if (equalsNoCase(a.name, name)) {
                    // A repeated attribute: the first one counts. (gumbo
                    // glues the name of a repeated attribute without a value
                    // to the next attribute's; this pass does not.)
                    m_capped = true;
                    return;
                }
            tag.attrs.push_back({name, value});
        };
        // Closes any attribute still open before starting a new name at `at`, with an empty value
        // until one is read.
        auto startAttr = [&](size_t at) {
            finish();
            open = true;
            nameStart = at;
            value = {};
        };
        while (j < m_n) {
            const char c = in[j];
            switch (s) {
            case BeforeName:
                if (isSpace(c)) {
                    ++j;
                } else if (c == '/') {
                    s = SelfClosing;
                    ++j;
                } else if (c == '>') {
                    tag.closed = true;
                    tag.end = j + 1;
                    return;
                } else {
                    // Any other character, '=' included, begins an attribute name, so "<a =x>" has
                    // one attribute named "=x".
                    startAttr(j++);
                    s = Name;
                }
                break;
            case Name:
                // '/', '=' and '>' end the name as well as white space. AfterName then acts on the
                // '/' or '>' it stopped at.
                if (isSpace(c) || c == '/' || c == '=' || c == '>') {
                    nameEnd = j;
                    s = AfterName;
                    if (c == '=') {
                        s = BeforeValue;
                        ++j;
                    }
                } else {
                    ++j;
                }
                break;
            case AfterName:
                if (isSpace(c)) {
                    ++j;
                } else if (c == '/') {
                    finish();
                    s = SelfClosing;
                    ++j;
                } else if (c == '=') {
                    s = BeforeValue;
                    ++j;
                } else if (c == '>') {
                    finish();
                    tag.closed = true;
                    tag.end = j + 1;
                    return;
                } else {
                    startAttr(j++);
                    s = Name;
                }
                break;
            case BeforeValue:
                if (isSpace(c)) {
                    ++j;
                } else if (c == '"' || c == '\'') {
                    // A quoted value runs to the next matching quote, '>' included, so "<a
                    // title='x>y'>" keeps "x>y" as the value.
                    const void* q = std::memchr(in.data() + j + 1, c, m_n - j - 1);
                    if (!q)
                        return; // the page ends inside the value
                    const size_t close = size_t(static_cast<const char*>(q) - in.data());
                    value = in.substr(j + 1, close - j - 1);
                    finish();
                    j = close + 1;
                    s = AfterQuoted;
                } else if (c == '>') {
                    finish();
                    tag.closed = true;
                    tag.end = j + 1;
                    return;
                } else {
                    // An unquoted value ends only at white space or '>', so '/' and quotes stay in
                    // it. For example, "<a href=x/>" has the value "x/" and is not self-closing.
                    const size_t start = j;
                    while (j < m_n && !isSpace(in[j]) && in[j] != '>')
                        ++j;
                    value = in.substr(start, j - start);
                    finish();
                    s = BeforeName;
                }
                break;
            case AfterQuoted:
                if (c == '/') {
                    s = SelfClosing;
                    ++j;
                } else if (c == '>') {
                    tag.closed = true;
                    tag.end = j + 1;
                    return;
                } else {
                    // Only one white space is consumed here; BeforeName skips any that follow. Any
                    // other character is reconsumed as the start of a new name.
                    if (isSpace(c))
                        ++j;
                    s = BeforeName; // anything else starts the next attribute
                }
                break;
            case SelfClosing:
                if (c == '>') {
                    tag.selfClosing = true;
                    tag.closed = true;
                    tag.end = j + 1;
                    return;
                }
                s = BeforeName; // reconsumed
                break;
            }
        }
    }

    // '<' of the end tag "</name" (any case, followed by white space, '/' or
    // '>') from `from`; npos when absent.
    size_t findEndTag(size_t from, std::string_view name) const
    {
        const std::string_view in = m_in;
        while (from < m_n) {
            const void* p = std::memchr(in.data() + from, '<', m_n - from);
            if (!p)
                return std::string_view::npos;
            const size_t i = size_t(static_cast<const char*>(p) - in.data());
            if (isEndTagOf(i, name))
                return i;
            from = i + 1;
        }
        return std::string_view::npos;
    }

    bool isEndTagOf(size_t i, std::string_view name) const
    {
        // Requires one character after the name, which keeps m_in[after] in range; an end tag cut
        // off by the end of the page is not found.
        const size_t after = i + 2 + name.size();
        return after < m_n && m_in[i + 1] == '/' && equalsNoCase(m_in.substr(i + 2, name.size()), name)
               && (isSpace(m_in[after]) || m_in[after] == '/' || m_in[after] == '>');
    }

    // "script" (any case) at `at`, followed by white space, '/' or '>'.
    bool isScriptWord(size_t at) const
    {
        const size_t after = at + 6;
        return after < m_n && equalsNoCase(m_in.substr(at, 6), "script")
               && (isSpace(m_in[after]) || m_in[after] == '/' || m_in[after] == '>');
    }

    // End of a script's content from `from`, by the script data states
    // (escaped "<!--" sections, where "<script" starts a part that a
    // "</script>" does not end); '<' of the end tag, or npos.
    size_t findScriptEnd(size_t from) const
    {
        // Example: in "<!-- <script>x</script> --></script>", the "<!--" enters the escaped states
        // and "<script>" enters the double-escaped ones. The inner "</script" returns to Escaped,
        // and "-->" returns to Data. So the content ends only at the last "</script", which is
        // where this returns.
        enum State { Data, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
        State s = Data;
        const std::string_view in = m_in;
        size_t j = from;
        while (j < m_n) {
            // Only these three states may skip ahead. The dash states must see each next character
            // to count dashes or fall back.
            if (s == Data || s == Escaped || s == Double) {
                // Fast forward to the next character that can change the state.
                const char* p = in.data() + j;
                const char* end = in.data() + m_n;
                while (p < end && *p != '<' && *p != '-')
                    ++p;
                j = size_t(p - in.data());
                if (j >= m_n)
                    break;
            }
            const char c = in[j];
            switch (s) {
            case Data:
                if (c == '<') {
                    if (j + 1 < m_n && in[j + 1] == '/' && isEndTagOf(j, "script"))
                        return j;
                    // "<!--" enters the escaped states as if its two dashes had been seen, so
                    // "<!-->" at once returns to Data.
                    if (in.substr(j, 4) == "<!--") {
                        s = EscapedDashDash;
                        j += 4;
                        continue;
                    }
                }
                ++j;
                break;
            case Escaped:
            case EscapedDash:
            case EscapedDashDash:
                if (c == '-') {
                    // Counts at most two dashes; more dashes keep the state at EscapedDashDash.
                    s = s == Escaped ? EscapedDash : EscapedDashDash;
                    ++j;
                } else if (c == '<') {
                    if (j + 1 < m_n && in[j + 1] == '/' && isEndTagOf(j, "script"))
                        return j;
                    // "<script" followed by white space, '/' or '>' enters the double-escaped
                    // states, in which "</script" no longer ends the content. j += 7 skips
                    // "<script".
                    if (isScriptWord(j + 1)) {
                        s = Double;
                        j += 7;
                        continue;
                    }
                    s = Escaped;
                    ++j;
                } else if (c == '>' && s == EscapedDashDash) {
                    s = Data;
                    ++j;
                } else {
                    s = Escaped;
                    ++j;
                }
                break;
            case Double:
            case DoubleDash:
            case DoubleDashDash:
                if (c == '-') {
                    s = s == Double ? DoubleDash : DoubleDashDash;
                    ++j;
                } else if (c == '<') {
                    // Here "</script" ends only the inner part, returning to Escaped; j += 8 skips
                    // it.
                    if (j + 1 < m_n && in[j + 1] == '/' && isScriptWord(j + 2)) {
                        s = Escaped;
                        j += 8;
                        continue;
                    }
                    s = Double;
                    ++j;
                } else if (c == '>' && s == DoubleDashDash) {
                    s = Data;
                    ++j;
                } else {
                    s = Double;
                    ++j;
                }
                break;
            }
        }
        // A script with no end tag runs to the end of the page.
        return std::string_view::npos;
    }

    // ---- writing ----

    void emitStartTag(const Tag& t)
    {
        // Counts only the start tags the output keeps, and only the attributes written with them.
        ++m_out.startTags;
        m_out.attributes += t.attrs.size();
        std::string& out = m_out.text;
        out.push_back('<');
        // The name is written as the source spelled it, case included.
        out.append(t.name);
        for (const Attr& a : t.attrs) {
            out.push_back(' ');
            out.append(a.name);
            out.append("=\"");
            // Character references read the same between double quotes;
            // no '<' may reach the output outside the pass's own markup.
            size_t from = 0;
            // Walks each '"' or '<' in the value and escapes it, copying the runs between them
            // unchanged.
            for (size_t k = a.value.find_first_of("\"<"); k != std::string_view::npos;
                 k = a.value.find_first_of("\"<", from)) {
                out.append(a.value.substr(from, k - from));
                out.append(a.value[k] == '"' ? "&quot;" : "&lt;");
                from = k + 1;
            }
            out.append(a.value.substr(from));
            out.push_back('"');
        }
        out.append(t.selfClosing ? "/>" : ">");
    }

    void emitEndTag(std::string_view name)
    {
        // End tags are written bare, whatever attributes the source gave them.
        m_out.text.append("</");
        m_out.text.append(name);
        m_out.text.push_back('>');
    }

    // Text where a character reference still reads as one: '<' escaped.
    void emitEscapedText(std::string_view text)
    {
        size_t from = 0;
        for (size_t k = text.find('<'); k != std::string_view::npos; k = text.find('<', from)) {
            m_out.text.append(text.substr(from, k - from));
            m_out.text.append("&lt;");
            from = k + 1;
        }
        m_out.text.append(text.substr(from));
    }

    void emitComment(std::string_view text)
    {
        // A comment is copied as it stands only if reparsing "<!--text-->" gives back the same
        // text. It must hold no '<', nothing that closes it early ("-->" or "--!>"), and no
        // leading ">" or "->", which would read as the empty comments "<!-->" and "<!--->".
        const bool verbatim = text.find('<') == std::string_view::npos && text.find("-->") == std::string_view::npos
                              && text.find("--!>") == std::string_view::npos && text.substr(0, 1) != ">"
                              && text.substr(0, 2) != "->";
        if (verbatim) {
            m_out.text.append("<!--");
            m_out.text.append(text);
            m_out.text.append("-->");
            return;
        }
        // Otherwise the text, decoded as gumbo reads it, goes into a splice flagged true at the
        // current output offset, and an empty comment marks its place. For example, "a<b" becomes
        // a splice holding "a<b", with "<!---->" in the text.
        Splice splice{m_out.text.size(), true, {}};
        appendAsGumboReads(splice.text, text);
        m_out.splices.push_back(std::move(splice));
        m_out.text.append("<!---->");
    }

    // The content of a raw-text element whose start tag the output has at `offset`.
    void emitRawText(size_t offset, std::string_view content, bool mayCut)
    {
        // Content holding '<' never enters the text. It goes, decoded, into a splice flagged false
        // and anchored at the element's start tag, so no '<' reaches the text except the pass's
        // own markup.
        if (content.find('<') != std::string_view::npos) {
            Splice splice{offset, false, {}};
            appendAsGumboReads(splice.text, content);
            m_out.splices.push_back(std::move(splice));
            return;
        }
        // Long script or style content that is not all white space and is verbatim may also be
        // moved out byte for byte. With kMinSplice at 512, a 511-byte script stays in the text.
        if (mayCut && m_cutRaw && content.size() >= kMinSplice
            && content.find_first_not_of(" \t\n\f") != std::string_view::npos && isVerbatimText(content)) {
            m_out.splices.push_back({offset, false, std::string(content)});
            return;
        }
        m_out.text.append(content);
    }

    // ---- markup ----

    size_t markup(size_t lt)
    {
        const std::string_view in = m_in;
        // A '<' as the last byte of the page is written as "&lt;" and ends the pass.
        if (lt + 1 >= m_n) {
            m_out.text.append("&lt;");
            return m_n;
        }
        const char c = in[lt + 1];
        if (c == '!') {
            if (in.substr(lt, 4) == "<!--")
                return comment(lt);
            // "<!doctype" matches in any case, and all nine bytes must be present; "<![CDATA["
            // must match exactly.
            if (lt + 9 <= m_n && equalsNoCase(in.substr(lt + 2, 7), "doctype"))
                return doctype(lt);
            if (in.substr(lt, 9) == "<![CDATA[")
                return cdata(lt);
            // Any other "<!" starts a bogus comment whose text begins after the '!'.
            return bogusComment(lt + 2);
        }
        if (c == '/') {
            if (lt + 2 >= m_n) {
                m_out.text.append("&lt;/");
                return m_n;
            }
            const char d = in[lt + 2];
            if (isAsciiAlpha(d))
                return endTag(lt);
            if (d == '>') {
                m_out.exact = false; // (gumbo turns "</>" into a nameless element)
                return lt + 3;       // "</>" is dropped
            }
            // "</" followed by neither a letter nor '>' starts a bogus comment, so "</1>" gives
            // the comment "1".
            return bogusComment(lt + 2);
        }
        if (isAsciiAlpha(c))
            return startTag(lt);
        // "<?" starts a bogus comment that keeps the '?' in its text.
        if (c == '?')
            return bogusComment(lt + 1);
        // Any other '<', as in "a < b", is escaped, and the scan resumes right after it.
        m_out.text.append("&lt;");
        return lt + 1;
    }

    size_t bogusComment(size_t from)
    {
        // A bogus comment runs to the first '>', or to the end of the page.
        const size_t close = m_in.find('>', from);
        const size_t stop = close == std::string_view::npos ? m_n : close;
        const std::string_view text = m_in.substr(from, stop - from);
        if (text.find('\0') != std::string_view::npos)
            m_out.exact = false; // gumbo's bogus comments end at a NUL; the pass keeps the rest
        emitComment(text);
        return close == std::string_view::npos ? m_n : close + 1;
    }

    // "<!--": the comment states. The comment's text is a prefix of what
    // follows; `pending` counts the dashes (and '!') not yet part of it.
    size_t comment(size_t lt)
    {
        enum State { Start, StartDash, Body, EndDash, End, EndBang };
        // Indexed by State. Example "<!--ab-->": 'a' moves Start to Body, the first '-' moves to
        // EndDash, the second to End, and '>' ends the comment with kPending[End] = 2 trimmed,
        // giving "ab".
        static constexpr size_t kPending[] = {0, 1, 0, 1, 2, 3};
        const std::string_view in = m_in;
        const size_t from = lt + 4;
        State s = Start;
        size_t j = from;
        while (j < m_n) {
            if (s == Body) {
                // In Body only a '-' can change the state, so the scan jumps to the next one; with
                // none left, the comment runs to the end of the page.
                const void* p = std::memchr(in.data() + j, '-', m_n - j);
                if (!p) {
                    j = m_n;
                    break;
                }
                j = size_t(static_cast<const char*>(p) - in.data());
            }
            const char c = in[j];
            // '>' ends the comment right after "<!--", "<!---", "--" or "--!". After a single dash
            // in the body it is comment text.
            if (c == '>' && (s == Start || s == StartDash || s == End || s == EndBang)) {
                emitComment(in.substr(from, j - kPending[s] - from));
                return j + 1;
            }
            switch (s) {
            case Start: s = c == '-' ? StartDash : Body; break;
            case StartDash: s = c == '-' ? End : Body; break;
            case Body: s = EndDash; break; // c is '-'
            case EndDash: s = c == '-' ? End : Body; break;
            case End: s = c == '!' ? EndBang : c == '-' ? End : Body; break;
            case EndBang: s = c == '-' ? EndDash : Body; break;
            }
            ++j;
        }
        // A comment cut off by the end of the page keeps everything read except the pending
        // dashes; "<!--ab--" gives "ab".
        emitComment(in.substr(from, m_n - kPending[s] - from));
        return m_n;
    }

    // A doctype ends at the first '>' in every doctype state.
    size_t doctype(size_t lt)
    {
        // The '>' is copied with the rest. With no '>', the doctype runs to the end of the page.
        const size_t close = m_in.find('>', lt + 2);
        const size_t end = close == std::string_view::npos ? m_n : close + 1;
        std::string_view rest = m_in.substr(lt + 1, end - lt - 1);
        m_out.text.push_back('<');
        for (const char ch : rest)
            m_out.text.push_back(ch == '<' ? '?' : ch);
        return end;
    }

    // "<![CDATA[": a section in SVG/MathML, a bogus comment elsewhere. None
    // reaches gumbo (which asserts on some of them): a section becomes the
    // text it stands for.
    size_t cdata(size_t lt)
    {
        // Both branches change what gumbo is given, so the result is never exact.
        m_out.exact = false;
        // Outside SVG and MathML, the section is a bogus comment whose text starts at "[CDATA[".
        if (m_foreignDepth == 0)
            return bogusComment(lt + 2);
        const size_t close = m_in.find("]]>", lt + 9);
        const size_t stop = close == std::string_view::npos ? m_n : close;
        // The section's content is written as character data with '&' and '<' escaped, so gumbo
        // reads the same characters as text. A section without "]]>" runs to the end of the page.
        for (const char ch : m_in.substr(lt + 9, stop - (lt + 9))) {
            if (ch == '&')
                m_out.text.append("&amp;");
            else if (ch == '<')
                m_out.text.append("&lt;");
            else
                m_out.text.push_back(ch);
        }
        return close == std::string_view::npos ? m_n : close + 3;
    }

    // Every tag counts toward kMaxTags, and start tags also count toward kMaxElements. Once either
    // limit is passed, the result is marked cut and the callers return m_n, so neither this tag
    // nor anything after it is written.
    bool countTag(bool start)
    {
        if ((start && ++m_startTags > HtmlDocument::kMaxElements) || ++m_tags > HtmlDocument::kMaxTags) {
            m_out.cut = true; // a page this large is hostile: keep what came before
            return false;
        }
        return true;
    }

    std::string lowerKey(std::string_view name) const
    {
        // Keeps at most kNameKeyMax + 1 bytes. This bounds the key while still leaving any longer
        // name unequal to every table key.
        std::string key(name.substr(0, kNameKeyMax + 1));
        for (char& ch : key)
            ch = lower(ch);
        return key;
    }

    // Interns a key as an index into m_openCount, counting from 1. With add false, a key never
    // interned gives -1. Once 4096 names are interned, each new name gets id 0, and all such names
    // share slot 0.
    int64_t idOf(const std::string& key, bool add)
    {
        const auto it = m_ids.find(key);
        if (it != m_ids.end())
            return it->second;
        if (!add)
            return -1;
        if (m_ids.size() >= 4096)
            return 0;
        const auto id = uint32_t(m_ids.size() + 1);
        m_ids.emplace(key, id);
        m_openCount.push_back(0);
        return id;
    }

    size_t openCountOf(const std::string& key)
    {
        const int64_t id = idOf(key, false);
        // Names never interned count as having no open elements.
        return id > 0 ? m_openCount[size_t(id)] : 0;
    }

    void open(const std::string& key, bool dropped, bool foreign)
    {
        // Even a start tag dropped as too deep is pushed, marked dropped, so that its end tag can
        // be matched and dropped too.
        const auto id = uint32_t(idOf(key, true));
        m_stack.push_back({id, dropped, foreign});
        ++m_openCount[id];
        if (foreign) {
            ++m_foreignDepth;
            // Any SVG or MathML element makes the result inexact.
            m_out.exact = false;
        }
    }

    size_t startTag(size_t lt)
    {
        // Reads into the reused m_tag, capped at the document's attribute limit.
        readTag(lt + 1, HtmlDocument::kMaxAttributes, m_tag);
        if (!m_tag.closed)
            return m_n; // the page ends inside the tag: the tokenizer drops it
        if (!countTag(true))
            return m_n;
        const std::string key = lowerKey(m_tag.name);
        TagKind kind = classify(key);
        // A frameset start tag turns off raw-text cutting for the rest of the page and marks the
        // result inexact.
        if (key == "frameset") {
            m_cutRaw = false; // framesets ignore scripts: their text stays markup
            m_out.exact = false;
        }
        // Inside SVG or MathML, raw-text names are ordinary elements and nest like any other.
        if ((kind == TagKind::RawText || kind == TagKind::Plaintext) && m_foreignDepth > 0)
            kind = TagKind::Nesting; // an ordinary element in SVG/MathML

        switch (kind) {
        case TagKind::Void:
        // Void and non-nesting elements are written but never pushed. They add nothing to the
        // depth, and their end tags pass through as written.
        case TagKind::NonNesting:
            emitStartTag(m_tag);
            return m_tag.end;
        case TagKind::Plaintext: {
            const size_t offset = m_out.text.size();
            emitStartTag(m_tag);
            // Everything after the plaintext start tag is its content. It is never cut, and the
            // pass ends there.
            emitRawText(offset, m_in.substr(m_tag.end), false);
            return m_n;
        }
        case TagKind::RawText: {
            const size_t offset = m_out.text.size();
            emitStartTag(m_tag);
            const bool script = key == "script";
            // Script content ends by the script data states; other raw text ends at the first end
            // tag with its own name.
            const size_t close = script ? findScriptEnd(m_tag.end) : findEndTag(m_tag.end, key);
            const std::string_view content =
                m_in.substr(m_tag.end, (close == std::string_view::npos ? m_n : close) - m_tag.end);
            if (key == "title" || key == "textarea")
                emitEscapedText(content); // RCDATA: character references are read
            else
                emitRawText(offset, content, script || key == "style");
            if (close == std::string_view::npos)
                return m_n;
            Tag closing;
            // The end tag is reread with an attribute cap of zero and is counted as a tag.
            readTag(close + 2, 0, closing);
            if (!closing.closed || !countTag(false))
                return m_n;
            emitEndTag(closing.name);
            return closing.end;
        }
        case TagKind::Nesting:
        case TagKind::Foreign:
            // A self-closing tag inside SVG or MathML, or a self-closing svg or math tag, is
            // written but not pushed.
            if (m_tag.selfClosing && (m_foreignDepth > 0 || kind == TagKind::Foreign)) {
                emitStartTag(m_tag); // a real self-closing element in SVG/MathML
                return m_tag.end;
            }
            {
                // The tag is dropped when the stack already holds kMaxNestingDepth entries, or
                // when this formatting element already has kMaxOpenFormatting open copies of its
                // name.
                const bool tooDeep = m_stack.size() >= size_t(HtmlDocument::kMaxNestingDepth)
                                     || (isFormatting(key) && openCountOf(key) >= HtmlDocument::kMaxOpenFormatting);
                if (!tooDeep)
                    emitStartTag(m_tag);
                else
                    m_out.exact = false;
                open(key, tooDeep, kind == TagKind::Foreign);
            }
            return m_tag.end;
        }
        return m_tag.end;
    }

    size_t endTag(size_t lt)
    {
        Tag t;
        readTag(lt + 2, 0, t);
        if (!t.closed)
            return m_n;
        if (!countTag(false))
            return m_n;
        // -1 for a name never opened, which skips the stack entirely.
        const int64_t id = idOf(lowerKey(t.name), false);
        // When an element of this name is open, everything above the nearest one is popped,
        // keeping the counts and the foreign depth in step. For example, open div and span, then
        // "</div>" pops both.
        if (id >= 0 && m_openCount[size_t(id)] > 0) {
            bool dropped = false;
            while (!m_stack.empty()) {
                const Open top = m_stack.back();
                m_stack.pop_back();
                --m_openCount[top.id];
                if (top.foreign)
                    --m_foreignDepth;
                if (top.id == id) {
                    dropped = top.dropped;
                    break;
                }
            }
            if (dropped)
                return t.end; // the start tag was dropped too deep
        }
        // End tags for names not open, such as a stray "</p>", pass through unchanged.
        emitEndTag(t.name);
        return t.end;
    }

    // One entry for each element pushed by startTag.
    struct Open {
        uint32_t id; // interned lower-case name (0: any name past the first 4096)
        bool dropped;
        bool foreign;
    };

    // A view of the caller's page, which must outlive the pass.
    const std::string_view m_in;
    const size_t m_n;
    // Starts from the caller's choice and is cleared by a frameset.
    bool m_cutRaw;
    const std::atomic<bool>* m_cancel;
    // Counts the constructs read, for polling the cancel flag.
    size_t m_steps = 0;
    Prescan m_out;
    // Reused from one start tag to the next, so its attribute vector keeps its capacity.
    Tag m_tag;
    std::vector<Open> m_stack;
    // Maps lower-case keys to the ids handed out by idOf.
    std::unordered_map<std::string, uint32_t> m_ids;
    // Slot id holds the number of stack entries with that id. Slot 0 exists from the start for
    // names past the intern cap.
    std::vector<size_t> m_openCount = std::vector<size_t>(1, 0);
    // The number of svg and math entries on the stack; above zero means the pass is inside foreign
    // content.
    int m_foreignDepth = 0;
    // Running totals checked by countTag against kMaxElements and kMaxTags.
    size_t m_startTags = 0;
    size_t m_tags = 0;
    // Mutable because the const readTag sets it.
    mutable bool m_capped = false; // a tag lost attributes (repeated, or past the cap)
};

} // namespace

void appendAsGumboReads(std::string& out, std::string_view raw)
{
    // Well-formed UTF-8 is decoded; an ill-formed sequence gives one U+FFFD
    // for its longest valid prefix (or for its first byte), as gumbo's decoder does.
    const auto* s = reinterpret_cast<const unsigned char*>(raw.data());
    const size_t n = raw.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        uint32_t cp;
        size_t width = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            size_t need;
            // The second byte's range is narrowed to reject overlong forms, surrogates and values
            // past U+10FFFF: after E0 it must be A0..BF, after ED 80..9F, after F0 90..BF, and
            // after F4 80..8F.
            unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
            if (c >= 0xC2 && c <= 0xDF) {
                need = 1;
                cp = c & 0x1F;
            } else if (c >= 0xE0 && c <= 0xEF) {
                need = 2;
                cp = c & 0x0F;
                if (c == 0xE0)
                    lo = 0xA0;
                else if (c == 0xED)
                    hi = 0x9F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                need = 3;
                cp = c & 0x07;
                if (c == 0xF0)
                    lo = 0x90;
                else if (c == 0xF4)
                    hi = 0x8F;
            } else {
                // Continuation bytes, C0, C1 and F5..FF each give one U+FFFD of width 1.
                need = 0; // not a first byte
                cp = 0xFFFD;
            }
            bool ok = need > 0;
            for (size_t k = 1; ok && k <= need; ++k) {
                // Example: E2 82 at the very end gives one U+FFFD covering both bytes.
                if (i + k >= n) { // cut short by the end: the rest is one U+FFFD
                    width = n - i;
                    ok = false;
                    break;
                }
                const unsigned char b = s[i + k];
                // Example: E2 41 gives U+FFFD of width 1 and then reads 'A'; E2 82 41 gives U+FFFD
                // of width 2 and then 'A'.
                if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
                    width = k;
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (b & 0x3F);
                width = k + 1;
            }
            if (!ok)
                cp = 0xFFFD;
        }
        // CR becomes LF. CR LF skips the LF, since i is advanced here and then by width.
        if (cp == '\r') {
            cp = '\n';
            if (i + 1 < n && s[i + 1] == '\n')
                ++i; // CR LF reads as one LF
        } else if (cp == 0 || isForbiddenCodePoint(cp)) {
            cp = 0xFFFD; // NUL too: raw text and comments replace it
        }
        appendCodePoint(out, cp);
        i += width;
    }
}

// Each call builds its own Canonicaliser. It returns the canonical page, or throws ParseCancelled
// when the cancel flag is seen.
Prescan prescan(std::string_view html, bool cutLargeRawText, const std::atomic<bool>* cancel)
{
    return Canonicaliser(html, cutLargeRawText, cancel).run();
}

} // namespace kestrova::html
