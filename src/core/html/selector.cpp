/*
 * Parses a small CSS selector grammar into a list of complex selectors and matches gumbo element
 * nodes against it. SelectorParser walks the UTF-8 text with one cursor and throws SelectorError,
 * naming the byte offset, at the first malformed or unsupported construct. Each complex selector
 * is a left-to-right chain of compounds, and the parsed list is shared immutably by copies of a
 * Selector. Matching tests the rightmost compound on the candidate node and then climbs parent
 * elements, using a three-way result that stops descendant searches early. Type and attribute
 * names are lowered at parse time, while ids and classes are compared case-sensitively.
 */
#include "selector.h"

#include "document.h"
#include "tree.h"

namespace kestrova {

using namespace html;

// Exists is [a]; the others are =, *=, ^=, $=, ~= and |= in that order.
enum class AttrOp { Exists, Equals, Contains, Prefix, Suffix, Word, DashPrefix };

// ignoreCase comes from the i flag and affects only the value comparison; the name is always
// looked up exactly.
struct AttrTest {
    std::string name; // lower case
    std::string value;
    AttrOp op = AttrOp::Exists;
    bool ignoreCase = false;
};

struct Selector::Compound {
    GumboTag tag = GUMBO_TAG_LAST; // GUMBO_TAG_LAST: any tag
    std::string unknownTag;        // lower-case name when tag is GUMBO_TAG_UNKNOWN
    std::vector<std::string> ids;
    std::vector<std::string> classes;
    std::vector<AttrTest> attrs;
    // Stored on the right-hand compound of each pair; the first compound's flag is never read,
    // because matching stops at index 0.
    bool childOfNext = false; // combinator to the compound on the left: '>' (else descendant)
};

struct Selector::Complex {
    std::vector<Compound> compounds; // left to right
};

namespace {

using Compound = Selector::Compound;
using Complex = Selector::Complex;

// Splits on HTML whitespace; an empty word never matches. For list "  a  b" and word "b", the
// tokens "a" and then "b" are tried. Trailing spaces yield an empty token, which cannot equal a
// non-empty word.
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

// Contains, Prefix and Suffix never match an empty test value, while Equals with an empty value
// matches an empty attribute. DashPrefix with "en" matches "en" and "en-US" but not "english".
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
        if (w.empty())
            return false;
        if (!t.ignoreCase)
            return v.find(w) != std::string_view::npos;
        // Uses a sliding window because find is case-sensitive: for w "AB" and v "xab", i=0
        // compares "xa" and i=1 compares "ab", which matches.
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
        return eq(v, w) || (v.size() > w.size() && v[w.size()] == '-' && eq(v.substr(0, w.size()), w));
    }
    return false;
}

bool compoundMatches(const Compound& c, const GumboNode* n)
{
    if (!isElement(n))
        return false;
    const GumboElement& e = n->v.element;
    // GUMBO_TAG_LAST means no type test, which covers both '*' and a compound with no type name.
    if (c.tag != GUMBO_TAG_LAST) {
        if (e.tag != c.tag)
            return false;
        // gumbo gives every unrecognised tag the same enum, so the source name decides between
        // them.
        if (c.tag == GUMBO_TAG_UNKNOWN && !equalsNoCase(originalTagName(n), c.unknownTag))
            return false;
    }
    // Each id must equal the element's single id attribute, so a compound like "#a#b" can never
    // match.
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

// FailsLocally means this node fails but a higher ancestor might still match; FailsCompletely
// means no ancestor can.
enum class MatchResult { Matched, FailsLocally, FailsCompletely };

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
    // With a child combinator only the direct parent is tried; having no parent element is final.
    if (c.childOfNext) {
        if (!p)
            return MatchResult::FailsCompletely;
        return matchFrom(cx, index - 1, p);
    }
    // For "div p span" on a span inside p inside section, the p matches index 1, and then no
    // ancestor of that p is a div. That search returns FailsCompletely. Any higher p would have a
    // subset of those ancestors, so the loop stops instead of retrying.
    for (; p; p = parentElement(p)) {
        const MatchResult r = matchFrom(cx, index - 1, p);
        if (r != MatchResult::FailsLocally)
            return r;
    }
    return MatchResult::FailsCompletely;
}

// A node matches the list if any complex selector matches it. compounds is never empty, because
// parseComplex always pushes a first compound.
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
    // Holds only a view, so the parsed text must outlive the parser.
    explicit SelectorParser(std::string_view s) : m_s(s) {}

    // Whitespace around commas is skipped. An empty input, a trailing comma or any other character
    // between complex selectors throws.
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
    // The offset is the byte position of the cursor in the UTF-8 text. The whole selector is
    // quoted after it.
    [[noreturn]] void fail(const std::string& why) const
    {
        throw SelectorError(QString::fromUtf8(why.data(), qsizetype(why.size())) + QStringLiteral(" at offset ")
                            + QString::number(m_i) + QStringLiteral(" in \"")
                            + QString::fromUtf8(m_s.data(), qsizetype(m_s.size())) + QStringLiteral("\""));
    }
    bool atEnd() const { return m_i >= m_s.size(); }
    // Does no bounds check, so every caller tests atEnd first.
    char peek() const { return m_s[m_i]; }
    void skipSpace()
    {
        while (!atEnd() && isSpace(peek()))
            ++m_i;
    }
    // Bytes of 0x80 and above are accepted, so multi-byte UTF-8 sequences pass through whole,
    // without decoding.
    static bool isIdentChar(unsigned char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
               || c >= 0x80;
    }

    // A backslash copies the one byte after it literally, so "a\.b" reads as "a.b". digitsFirst
    // allows unquoted attribute values such as [x=10]. Other identifiers reject a leading digit or
    // "-" followed by a digit, as in ".1a" or ".-1".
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
        if (out.size() >= 2 && out[0] == '-' && out[1] >= '0' && out[1] <= '9')
            fail(std::string("invalid ") + what);
        if (out[0] >= '0' && out[0] <= '9')
            fail(std::string("invalid ") + what + " (starts with a digit)");
        return out;
    }

    // Entered on the opening quote. A backslash takes the next byte literally, and the other quote
    // character may appear unescaped. A raw newline is rejected.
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

    // The operator is either '=' alone or one of * ^ $ ~ | immediately followed by '='. After the
    // value an optional i or s flag may follow: i sets ignoreCase and s leaves it off. An unquoted
    // value swallows an adjacent letter, so [a=vi] has the value "vi" and no flag, while [a=v i]
    // and [a="v"i] carry the flag.
    AttrTest parseAttr()
    {
        ++m_i; // '['
        skipSpace();
        AttrTest t;
        t.name = parseIdent("attribute name");
        // Lowered here so that the exact comparison in findAttr finds gumbo's lower-case attribute
        // names.
        for (char& ch : t.name)
            ch = lower(ch);
        skipSpace();
        if (atEnd())
            fail("missing ']'");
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
            // Unrecognised names come back as GUMBO_TAG_UNKNOWN, and the lowered name is kept for
            // the comparison with the source tag.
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

    // Whitespace alone makes a descendant combinator, and '>' with or without surrounding spaces
    // makes a child combinator. Two compounds with no separator throw: in "a[x]b", parseCompound
    // stops at 'b', which is neither a space nor '>'. Trailing spaces before ',' or the end are
    // accepted, and the ',' is left for parseList.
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

} // namespace

// The list sits behind a shared pointer to const, so copies of the Selector share it. A parse
// error throws before any Selector is returned.
Selector Selector::parseUtf8(std::string_view text)
{
    Selector s;
    s.m_text = QString::fromUtf8(text.data(), qsizetype(text.size()));
    s.m_list = std::make_shared<const std::vector<Complex>>(SelectorParser(text).parseList());
    return s;
}

// toStdString yields UTF-8, which parseUtf8 expects.
Selector Selector::parse(const QString& text) { return parseUtf8(text.toStdString()); }

// Returns false for a null node or for a default-constructed Selector, which has no list.
bool Selector::matchesNode(const GumboInternalNode* element) const
{
    return element && m_list && matchesList(*m_list, element);
}

bool Selector::matches(const HtmlElement& element) const { return matchesNode(element.node()); }

} // namespace kestrova
