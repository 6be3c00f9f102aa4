#pragma once
// CSS selectors for the queries chapter extraction uses: type, #id, .class
// (several), [a], [a="v"], [a*="v"], [a^="v"], [a$="v"], [a~="v"], [a|="v"]
// (with an optional i/s flag), the universal selector, descendant (" ") and
// child (">") combinators, and selector lists (",").
#include "platform/errors.h"

#include <QString>
#include <memory>
#include <string_view>
#include <vector>

struct GumboInternalNode;

namespace kestrova {

class HtmlElement;

class SelectorError : public Error {
public:
    explicit SelectorError(const QString& detail) : Error(QStringLiteral("Invalid selector: ") + detail) {}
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
    // Whether the element node matches (it must be an element of a parsed document).
    bool matchesNode(const GumboInternalNode* element) const;

private:
    QString m_text;
    std::shared_ptr<const std::vector<Complex>> m_list;
};

} // namespace kestrova
