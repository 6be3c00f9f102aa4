#pragma once
// HTML5 documents (parsed by gumbo) and their elements, queried with the
// selectors of selector.h.
//
// Pages come from the network, so parsing is bounded whatever the markup:
// the parse tree lives in one arena freed at once (no recursive teardown),
// every tree walk is iterative, a pass in front of gumbo gives it canonical
// markup under caps on nesting, tags and attributes (prescan.h), and gumbo's
// own allocations and insertion depth are bounded while it runs
// (parse_guard.h). A page that crosses those bounds is refused: it parses as
// an empty document.
#include "selector.h"

#include <QList>
#include <QPair>
#include <QString>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct GumboInternalNode;

namespace kestrova {

struct HtmlDocumentData;   // owns the parse tree
struct HtmlDocumentSource; // the page until it is parsed, then its tree

// Thrown by HtmlDocument::prepare when its cancellation flag was raised.
class ParseCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "parse cancelled"; }
};

// A lightweight handle to an element; keeps its document alive.
class HtmlElement {
public:
    HtmlElement() = default;
    bool isNull() const { return m_node == nullptr; }

    QString tagName() const; // lower case: "img"
    std::optional<QString> attribute(std::string_view name) const;
    bool hasAttribute(std::string_view name) const;
    QList<QPair<QString, QString>> attributes() const;
    QString text() const; // concatenated text of all descendants
    std::string textUtf8() const;
    QString innerHtml() const;
    QString outerHtml() const;
    QList<HtmlElement> children() const; // element children only
    HtmlElement parent() const;          // null above the root element

    // Descendants of this element matching the selector, in document order
    // (the contents of <template> elements excepted).
    std::optional<HtmlElement> querySelector(const Selector& selector) const;
    QList<HtmlElement> querySelectorAll(const Selector& selector) const;
    // Same, parsing the selector text (throws SelectorError).
    std::optional<HtmlElement> querySelector(const QString& selector) const;
    QList<HtmlElement> querySelectorAll(const QString& selector) const;

    // Fast access for hot paths (UTF-8, no copy, valid while the document lives);
    // nullopt when absent.
    std::optional<std::string_view> attributeView(std::string_view name) const;

    const GumboInternalNode* node() const { return m_node; }
    bool operator==(const HtmlElement& o) const { return m_node == o.m_node; }

private:
    friend class HtmlDocument;
    HtmlElement(std::shared_ptr<const HtmlDocumentData> doc, const GumboInternalNode* node)
        : m_doc(std::move(doc)), m_node(node) {}
    std::shared_ptr<const HtmlDocumentData> m_doc;
    const GumboInternalNode* m_node = nullptr;
};

class HtmlDocument {
public:
    // Start tags nested deeper than this are dropped before parsing (the
    // parser's scope checks are linear in the depth).
    static constexpr int kMaxNestingDepth = 256;
    // Start tags parsed at most; a page beyond this is cut there (the parse
    // tree costs a few hundred bytes per element).
    static constexpr size_t kMaxElements = 250000;
    // Start and end tags parsed at most; a page beyond this is cut there.
    static constexpr size_t kMaxTags = 2 * kMaxElements;
    // Attributes kept per tag (the first of each name).
    static constexpr size_t kMaxAttributes = 64;
    // For the formatting elements b, big, code, em, font, i, s, small, strike,
    // strong, tt and u: attributes kept, and open elements of one name (more
    // are dropped). The tree builder compares each new one with the open ones.
    static constexpr size_t kMaxFormattingAttributes = 8;
    static constexpr size_t kMaxOpenFormatting = 16;
    // Depth of the parsed tree (elements from the root, inclusive) at which a
    // page is refused: nesting that the pass in front of the parser did not
    // see (the tree builder nests some elements that it reckons closed).
    static constexpr size_t kMaxTreeDepth = kMaxNestingDepth + 32;
    // Bytes the parser may allocate for a page (as given to it) before the
    // page is refused: about twice what such a page takes when the tree
    // builder clones nothing, and never more than kMaxParseMemory.
    static constexpr size_t kMaxParseMemory = size_t(256) << 20;
    static constexpr size_t parseMemoryLimit(size_t bytes, size_t startTags, size_t attributes)
    {
        const size_t limit = (size_t(8) << 20) + 2 * (640 * startTags + 320 * attributes + 8 * bytes);
        return limit < kMaxParseMemory ? limit : kMaxParseMemory;
    }

    // Parses any text as HTML5 (never fails; broken markup is repaired as
    // browsers do, hostile markup is cut or refused as described above). The
    // work is done at the document's first use (or by prepare()): these only
    // keep the text (a QString is shared, not copied).
    static HtmlDocument parse(const QString& html);
    static HtmlDocument parseUtf8(std::string_view html);
    // Same tree, built without cutting large script/style texts out of the
    // parser's input (for tests and fuzzing of that shortcut).
    static HtmlDocument parseUtf8Plain(std::string_view html);
    // gumbo's own tree for the text as given, with none of the protections
    // above: for comparisons in tests and fuzzing, on small friendly input only.
    static HtmlDocument parseUtf8Unguarded(std::string_view html);

    // Parses the page now unless that is done. While the parse runs, `cancel`
    // (when given) is read often: once it is true the parse stops and throws
    // ParseCancelled, and the document stays unparsed (a later use parses it
    // again). Safe from any thread; concurrent users wait for one parse.
    void prepare(const std::atomic<bool>* cancel = nullptr) const;

    enum class ParseState { Pending, Parsing, Parsed };
    ParseState parseState() const;

    HtmlElement root() const; // <html>
    HtmlElement body() const; // <body>, null when the document has none (frameset)
    HtmlElement head() const; // <head>

    // The page crossed a bound while parsing and was replaced by an empty document.
    bool refused() const;
    // Markup past the tag caps was dropped.
    bool cut() const;

    std::optional<HtmlElement> querySelector(const QString& selector) const;
    QList<HtmlElement> querySelectorAll(const QString& selector) const;
    std::optional<HtmlElement> querySelector(const Selector& selector) const;
    QList<HtmlElement> querySelectorAll(const Selector& selector) const;

private:
    const std::shared_ptr<const HtmlDocumentData>& data() const;
    static HtmlDocument ofTree(std::shared_ptr<const HtmlDocumentData> tree);
    std::shared_ptr<HtmlDocumentSource> m_source;
};

} // namespace kestrova
