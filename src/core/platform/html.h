#pragma once
// HTML5 parsing (gumbo) and a CSS selector engine for the queries chapter
// extraction uses: type, #id, .class (several), [a], [a="v"], [a*="v"], [a^="v"],
// [a$="v"], [a~="v"], the universal selector, descendant (" ") and child (">")
// combinators, and selector lists (",").
#include "errors.h"

#include <QByteArray>
#include <QList>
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

class HtmlDocumentData; // owns the parse tree
class Selector;

// A lightweight handle to an element; keeps its document alive.
class HtmlElement {
public:
    HtmlElement() = default;
    bool isNull() const { return m_node == nullptr; }

    QString tagName() const;                          // lower case: "img"
    std::optional<QString> attribute(std::string_view name) const;
    bool hasAttribute(std::string_view name) const;
    QList<QPair<QString, QString>> attributes() const;
    QString text() const;      // concatenated text of all descendants
    QString innerHtml() const;
    QString outerHtml() const;
    QList<HtmlElement> children() const; // element children only
    HtmlElement parent() const;          // null at the root

    // Descendants of this element matching the selector, in document order.
    std::optional<HtmlElement> querySelector(const Selector& selector) const;
    QList<HtmlElement> querySelectorAll(const Selector& selector) const;
    // Same, parsing the selector text (throws SelectorError).
    std::optional<HtmlElement> querySelector(const QString& selector) const;
    QList<HtmlElement> querySelectorAll(const QString& selector) const;

    // Fast access for hot paths (UTF-8, no copy); empty view when absent.
    std::string_view attributeView(std::string_view name) const;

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
    // Parses any text as HTML5 (never fails; broken markup is repaired as browsers do).
    static HtmlDocument parse(const QString& html);
    static HtmlDocument parseUtf8(std::string_view html);

    HtmlElement root() const;           // <html>
    HtmlElement body() const;           // <body>
    HtmlElement head() const;           // <head>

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
    static Selector parse(const QString& text); // throws SelectorError
    bool matches(const HtmlElement& element) const;
    QString text() const { return m_text; }

    struct Compound; // implementation detail
    struct Complex;

private:
    QString m_text;
    std::shared_ptr<const std::vector<Complex>> m_list;
};

} // namespace kestrova
