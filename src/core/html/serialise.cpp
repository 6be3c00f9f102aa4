/*
 * Writes gumbo subtrees back out as HTML and gathers their text content. Both walks use explicit
 * stacks or parent links instead of recursion, so tree depth does not grow the call stack. Text
 * and attribute values are escaped, except for the text children of raw-text elements, which are
 * written verbatim along with comment text.
 */
#include "serialise.h"

#include "tree.h"

#include <cstring>
#include <vector>

namespace kestrova::html {

namespace {

// Reads a NUL-terminated string. The UTF-8 bytes C2 A0 (U+00A0) become &nbsp;. Attribute mode
// escapes only & and the double quote, while text mode escapes & < and >; for example "a<b&c"
// becomes "a&lt;b&amp;c".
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

// Names get their namespace prefix back. An attribute named "xmlns" in the XMLNS namespace stays
// bare, while one named "xlink" there becomes "xmlns:xlink". Values are always double-quoted.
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

// n->parent may be null for a root leaf; isRawTextParent returns false then, so the text is
// escaped. Node kinds other than text and comments write nothing.
void serialiseLeaf(std::string& out, const GumboNode* n)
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
        out += "<!--";
        out += n->v.text.text;
        out += "-->";
        break;
    default:
        break;
    }
}

} // namespace

// Each frame holds a node and the index of its next child. When outer is false, n's own tags are
// omitted, and the check done != n suppresses its end tag. Void elements get no end tag and no
// frame. Nested document nodes are walked without writing tags.
void serialise(std::string& out, const GumboNode* n, bool outer)
{
    struct Frame {
        const GumboNode* node;
        unsigned next;
    };
    std::vector<Frame> stack;
    if (outer) {
        if (!isElement(n)) {
            serialiseLeaf(out, n);
            return;
        }
        openTag(out, n);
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
            if (done != n || outer) {
                if (isElement(done)) {
                    out += "</";
                    out += tagNameOf(done);
                    out.push_back('>');
                }
            }
            continue;
        }
        const GumboNode* k = childAt(kids, f.next++);
        if (isElement(k)) {
            openTag(out, k);
            if (!isVoid(k->v.element.tag))
                stack.push_back({k, 0});
        } else if (k->type == GUMBO_NODE_DOCUMENT) {
            stack.push_back({k, 0});
        } else {
            serialiseLeaf(out, k);
        }
    }
}

// Visits every descendant, so the text inside script, style and template contents is included;
// comments are not.
void collectText(std::string& out, const GumboNode* root)
{
    forEachNode(root, [&](const GumboNode* k) {
        switch (k->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            out += k->v.text.text;
            break;
        default:
            break;
        }
    });
}

} // namespace kestrova::html
