#pragma once
// Helpers over gumbo's parse tree shared by the html units: node kinds, names,
// attributes and iterative walks. Internal to src/core/html.
#include <gumbo.h>

#include <string>
#include <string_view>

namespace kestrova::html {

inline bool isElement(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool equalsNoCase(std::string_view a, std::string_view b);

// Children of a document, element or template node; nullptr for the others.
const GumboVector* childrenOf(const GumboNode* n);
inline const GumboNode* childAt(const GumboVector* kids, unsigned i)
{
    return static_cast<const GumboNode*>(kids->data[i]);
}

// The element parent, nullptr above the root element.
inline const GumboNode* parentElement(const GumboNode* n)
{
    const GumboNode* p = n->parent;
    return (p && isElement(p)) ? p : nullptr;
}

// Attribute by exact (lower-case) name; nullptr when absent.
const GumboAttribute* findAttr(const GumboNode* element, std::string_view name);

// The tag name as written in the source (without '<'), empty for parser-made elements.
std::string_view originalTagName(const GumboNode* element);
// The serialised tag name: lower case, SVG names in their camel-case form.
std::string tagNameOf(const GumboNode* element);
bool isVoid(GumboTag tag);
// Elements whose text the serialiser writes unescaped.
bool isRawTextParent(const GumboNode* n);

// Next element after `n` in document order inside `scope` (exclusive), for
// selector queries: the contents of <template> elements are not part of the
// document tree and are skipped (the template element itself is visited).
const GumboNode* nextElement(const GumboNode* n, const GumboNode* scope);

// Calls f(node) for every node below `root` (any kind, template contents
// included), in document order, without recursion.
template<typename F>
void forEachNode(const GumboNode* root, F&& f)
{
    const GumboNode* n = root;
    unsigned next = 0; // index of the next child of n to visit
    while (true) {
        const GumboVector* kids = childrenOf(n);
        if (kids && next < kids->length) {
            const GumboNode* k = childAt(kids, next);
            f(k);
            n = k;
            next = 0;
            continue;
        }
        if (n == root)
            return;
        next = unsigned(n->index_within_parent) + 1;
        n = n->parent;
    }
}

} // namespace kestrova::html
