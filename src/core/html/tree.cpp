/*
 * Small helpers over gumbo nodes used by the html units: ASCII case-insensitive comparison, child
 * access, attribute lookup, tag names as written or as serialised, element classes, and a
 * document-order step for queries.
 */
#include "tree.h"

namespace kestrova::html {

// Only ASCII A–Z is folded; every other byte must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Template nodes pass isElement, so their children are read through v.element.
const GumboVector* childrenOf(const GumboNode* n)
{
    if (n->type == GUMBO_NODE_DOCUMENT)
        return &n->v.document.children;
    if (isElement(n))
        return &n->v.element.children;
    return nullptr;
}

// Compares against a NUL-terminated name. The final test requires both names to end together, so
// "data" does not find "data-x".
const GumboAttribute* findAttr(const GumboNode* element, std::string_view name)
{
    const GumboVector& attrs = element->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        const char* an = a->name;
        size_t k = 0;
        while (k < name.size() && an[k] != '\0' && an[k] == name[k])
            ++k;
        if (k == name.size() && an[k] == '\0')
            return a;
    }
    return nullptr;
}

// original_tag covers the whole source tag text, and gumbo_tag_from_original_text narrows it to
// the name. Parser-inserted elements have length 0.
std::string_view originalTagName(const GumboNode* element)
{
    GumboStringPiece piece = element->v.element.original_tag;
    if (piece.length == 0)
        return {};
    gumbo_tag_from_original_text(&piece);
    return std::string_view(piece.data, piece.length);
}

// Known SVG tags take gumbo's camel-case form when one exists, for example "foreignObject";
// otherwise known tags use gumbo's normalised name. Unknown tags use the source name, lowered
// outside SVG, which is empty for a parser-made element.
std::string tagNameOf(const GumboNode* element)
{
    const GumboElement& e = element->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) {
        if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
            std::string_view orig = originalTagName(element);
            if (!orig.empty()) {
                GumboStringPiece piece{orig.data(), orig.size()};
                if (const char* fixed = gumbo_normalize_svg_tagname(&piece))
                    return fixed;
            }
        }
        return gumbo_normalized_tagname(e.tag);
    }
    std::string name(originalTagName(element));
    if (e.tag_namespace != GUMBO_NAMESPACE_SVG)
        for (char& c : name)
            c = lower(c);
    return name;
}

// serialise writes no end tag or children for these tags.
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

// Only HTML-namespace elements qualify, so text inside an SVG style or script is escaped.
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

// Pre-order step: the first element child, otherwise the next element sibling of n or of its
// nearest ancestor below scope. If scope is body and n is the last element of body's last element
// child, the climb reaches body and returns nullptr.
const GumboNode* nextElement(const GumboNode* n, const GumboNode* scope)
{
    // First element child. A template's contents are not part of the tree
    // that queries see, whether the template is inside the scope or is it.
    if (const GumboVector* kids = n->type == GUMBO_NODE_TEMPLATE ? nullptr : childrenOf(n)) {
        for (unsigned i = 0; i < kids->length; ++i) {
            const GumboNode* k = childAt(kids, i);
            if (isElement(k))
                return k;
        }
    }
    // Next element sibling, climbing up.
    while (n != scope) {
        const GumboNode* p = n->parent;
        if (!p)
            return nullptr;
        const GumboVector* kids = childrenOf(p);
        // index_within_parent marks n's position, so the scan resumes just after it.
        for (unsigned i = unsigned(n->index_within_parent) + 1; i < kids->length; ++i) {
            const GumboNode* k = childAt(kids, i);
            if (isElement(k))
                return k;
        }
        n = p;
    }
    return nullptr;
}

} // namespace kestrova::html
