#pragma once
// HTML5 parsing (gumbo) and a CSS selector engine for the queries chapter
// extraction uses: type, #id, .class (several), [a], [a="v"], [a*="v"], [a^="v"],
// [a$="v"], [a~="v"], [a|="v"], the universal selector, descendant (" ") and
// child (">") combinators, and selector lists (",").
//
// Hostile input: the parse tree lives in one arena freed at once (no recursive
// teardown), tree walks are iterative, and element nesting deeper than
// HtmlDocument::kMaxNestingDepth is flattened before parsing (the parser's
// scope checks are linear in the depth, so unbounded nesting is quadratic),
// and a page is cut after HtmlDocument::kMaxElements start tags.
// Speed: large script/style texts that the parser would keep verbatim are cut
// out of its input and put back into the tree afterwards.
#include "errors.h"

#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;

namespace kestrova {

class SelectorError : public Error {
public:
    explicit SelectorError(const QString& detail) : Error(QStringLiteral("Invalid selector: ") + detail) {}
};

struct HtmlDocumentData; // owns the parse tree
class Selector;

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

    // Descendants of this element matching the selector, in document order.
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
    friend class Selector;
    HtmlElement(std::shared_ptr<const HtmlDocumentData> doc, const GumboInternalNode* node)
        : m_doc(std::move(doc)), m_node(node) {}
    std::shared_ptr<const HtmlDocumentData> m_doc;
    const GumboInternalNode* m_node = nullptr;
};

class HtmlDocument {
public:
    static constexpr int kMaxNestingDepth = 256;
    // Start tags parsed at most; a page beyond this is cut there (the parse
    // tree costs a few hundred bytes per element).
    static constexpr size_t kMaxElements = 250000;

    // Parses any text as HTML5 (never fails; broken markup is repaired as browsers do).
    static HtmlDocument parse(const QString& html);
    static HtmlDocument parseUtf8(std::string_view html);
    // Same tree, built without cutting large script/style texts out of the
    // parser's input (for tests and fuzzing of that shortcut).
    static HtmlDocument parseUtf8Plain(std::string_view html);

    HtmlElement root() const; // <html>
    HtmlElement body() const; // <body>, null when the document has none (frameset)
    HtmlElement head() const; // <head>

    std::optional<HtmlElement> querySelector(const QString& selector) const;
    QList<HtmlElement> querySelectorAll(const QString& selector) const;
    std::optional<HtmlElement> querySelector(const Selector& selector) const;
    QList<HtmlElement> querySelectorAll(const Selector& selector) const;

private:
    std::shared_ptr<const HtmlDocumentData> m_data;
};

// A parsed selector list; parse once, match many times.
class Selector {
public:
    static Selector parse(const QString& text);       // throws SelectorError
    static Selector parseUtf8(std::string_view text); // throws SelectorError
    bool matches(const HtmlElement& element) const;
    QString text() const { return m_text; }

    struct Compound; // implementation detail
    struct Complex;
    const std::vector<Complex>& complexes() const { return *m_list; }

private:
    QString m_text;
    std::shared_ptr<const std::vector<Complex>> m_list;
};

} // namespace kestrova
