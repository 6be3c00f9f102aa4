/*
 * Implements HtmlDocument and HtmlElement over a gumbo tree kept in an arena. parse and parseUtf8
 * only store the text in an HtmlDocumentSource that all copies of the document share. The first
 * data() or prepare() call parses that text under the source's mutex through parseGuarded, which
 * runs the prescan, parses within memory and depth limits, and puts cut raw text and comments
 * back. It then publishes the tree with a release store of Parsed. Each element holds a shared_ptr
 * to HtmlDocumentData, so its node stays valid while the element lives, and queries walk elements
 * in document order with nextElement.
 */
#include "document.h"

#include "parse_guard.h"
#include "prescan.h"
#include "serialise.h"
#include "tree.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kestrova {

using namespace html;

// Owns one parse: the arena holds every gumbo allocation and every node added here, and `source`
// must outlive `output`. `refused` marks a parse that crossed a bound; `cut` marks markup dropped
// by the prescan.
struct HtmlDocumentData {
    Arena arena;
    std::string source; // what gumbo parsed; the tree points into it
    GumboOutput* output = nullptr;
    bool refused = false;
    bool cut = false;
};

// Shared through a shared_ptr by every copy of one HtmlDocument, so one parse serves them all.
struct HtmlDocumentSource {
    std::mutex mutex; // held while parsing
    // Release stores of Parsed pair with acquire loads, so a reader that sees Parsed also sees
    // `tree`.
    std::atomic<HtmlDocument::ParseState> state{HtmlDocument::ParseState::Pending};
    // The page until it is parsed: one of the two.
    QString text;
    std::string utf8;
    bool isUtf8 = false;
    // Set once, before `state` becomes Parsed; read-only from then on.
    std::shared_ptr<const HtmlDocumentData> tree;
};

namespace {

// Passes the length explicitly, so the view need not end in a NUL.
inline QString toQString(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

template<typename F>
void forEachMatch(const GumboNode* scope, const Selector& selector, F&& f)
{
    // Visits elements under `scope` in document order, starting after `scope` itself; stops as
    // soon as `f` returns false.
    for (const GumboNode* n = nextElement(scope, scope); n; n = nextElement(n, scope)) {
        if (selector.matchesNode(n) && !f(n))
            return;
    }
}

// Makes a NUL-terminated copy in the arena; it is freed only with the arena.
char* copyText(Arena& arena, std::string_view text)
{
    auto* out = static_cast<char*>(arena.allocate(text.size() + 1));
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// Makes `text` the first child of the raw-text element `n`.
void insertText(Arena& arena, GumboNode* n, std::string_view text)
{
    char* copy = copyText(arena, text);
    // Builds a text node by hand; the memset zeroes every field not set below.
    auto* node = static_cast<GumboNode*>(arena.allocate(sizeof(GumboNode)));
    std::memset(static_cast<void*>(node), 0, sizeof(GumboNode));
    node->type = GUMBO_NODE_TEXT;
    node->parent = n;
    node->index_within_parent = 0;
    node->parse_flags = GUMBO_INSERTION_NORMAL;
    node->v.text.text = copy;
    node->v.text.original_text = {copy, text.size()};
    GumboVector& kids = n->v.element.children;
    // Builds a new children array one cell longer from the arena; the old array is left for the
    // arena to free. With two children, the new array has three cells and the old children move to
    // indices 1 and 2.
    auto** cells = static_cast<void**>(arena.allocate(sizeof(void*) * (kids.length + 1)));
    cells[0] = node;
    for (unsigned i = 0; i < kids.length; ++i) {
        cells[i + 1] = kids.data[i];
        static_cast<GumboNode*>(kids.data[i])->index_within_parent = i + 1;
    }
    kids.data = cells;
    kids.length += 1;
    // The new array is exactly full, so capacity equals length.
    kids.capacity = kids.length;
}

// Puts the contents the pass in front of gumbo cut out back where they belong:
// raw text under the element made from the start tag at the splice's offset,
// comment text into the comment made there.
void restoreSplices(HtmlDocumentData& data, const std::vector<Splice>& splices)
{
    if (splices.empty())
        return;
    // Ensures a splice is restored at most once, even if two nodes point at the same offset.
    std::vector<bool> done(splices.size(), false);
    const char* base = data.source.data();
    const size_t size = data.source.size();
    // Maps a pointer into `source` to the splice at that byte offset and of that kind, or -1.
    // Pointers outside `source` give -1, and lower_bound needs the splices sorted by offset.
    // Example: a tag whose data is at base+120, with a non-comment splice at offset 120, gives
    // that splice's index.
    auto find = [&](const char* at, bool comment) -> long {
        if (!at || at < base || at >= base + size)
            return -1;
        const size_t offset = size_t(at - base);
        auto it = std::lower_bound(splices.begin(), splices.end(), offset,
                                   [](const Splice& s, size_t off) { return s.offset < off; });
        if (it == splices.end() || it->offset != offset || it->comment != comment || done[size_t(it - splices.begin())])
            return -1;
        return long(it - splices.begin());
    };
    forEachNode(data.output->document, [&](const GumboNode* cn) {
        // The walk hands out const nodes, but they live in this document's arena and are patched
        // in place.
        auto* n = const_cast<GumboNode*>(cn);
        if (isElement(n)) {
            // Elements that gumbo made without a start tag in the source have no original tag to
            // match.
            if (n->v.element.original_tag.length == 0)
                return;
            const long k = find(n->v.element.original_tag.data, false);
            if (k >= 0) {
                done[size_t(k)] = true;
                insertText(data.arena, n, splices[size_t(k)].text);
            }
        } else if (n->type == GUMBO_NODE_COMMENT) {
            const long k = find(n->v.text.original_text.data, true);
            if (k >= 0) {
                done[size_t(k)] = true;
                // Only `text` is replaced; `original_text` still points into `source`.
                n->v.text.text = copyText(data.arena, splices[size_t(k)].text);
            }
        }
    });
}

std::shared_ptr<HtmlDocumentData> refusedDocument()
{
    auto data = std::make_shared<HtmlDocumentData>();
    // Parses an empty source with a 1 MiB cap, so a refused page still yields a gumbo output
    // rather than a null one.
    data->output = parseWithLimits(data->arena, data->source, {size_t(1) << 20, HtmlDocument::kMaxTreeDepth});
    data->refused = true;
    return data;
}

std::shared_ptr<HtmlDocumentData> parseGuarded(std::string_view html, bool cutLargeRawText,
                                               const std::atomic<bool>* cancel = nullptr)
{
    // The prescan yields canonical text, its counts of start tags and attributes, and the splices
    // cut out when `cutLargeRawText` is set.
    Prescan pre = prescan(html, cutLargeRawText, cancel);
    auto data = std::make_shared<HtmlDocumentData>();
    data->source = std::move(pre.text);
    data->cut = pre.cut;
    // Example: 1,000,000 bytes with 1,000 start tags and 5,000 attributes give 8 MiB + 2 ×
    // (640,000 + 1,600,000 + 8,000,000) = 28,868,608 bytes, below the 256 MiB cap.
    data->output = parseWithLimits(
        data->arena, data->source,
        {HtmlDocument::parseMemoryLimit(data->source.size(), pre.startTags, pre.attributes), HtmlDocument::kMaxTreeDepth,
         cancel});
    // A cancelled parse also ends with a null output. Throwing here keeps it from being taken for
    // a refusal and stored as Parsed.
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw ParseCancelled();
    if (!data->output)
        return refusedDocument();
    // Restored after the parse, so gumbo never sees the cut text; splice offsets refer to
    // data->source.
    restoreSplices(*data, pre.splices);
    return data;
}

// Returns the first direct element child with `tag`, or null; a null `n` gives null.
const GumboNode* childWithTag(const GumboNode* n, GumboTag tag)
{
    if (!n)
        return nullptr;
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
        const GumboNode* k = childAt(&kids, i);
        if (isElement(k) && k->v.element.tag == tag)
            return k;
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// HtmlDocument

HtmlDocument HtmlDocument::parse(const QString& html)
{
    // No parsing happens here: the text waits in the source until first use.
    HtmlDocument doc;
    doc.m_source = std::make_shared<HtmlDocumentSource>();
    doc.m_source->text = html;
    return doc;
}

HtmlDocument HtmlDocument::parseUtf8(std::string_view html)
{
    HtmlDocument doc;
    doc.m_source = std::make_shared<HtmlDocumentSource>();
    doc.m_source->utf8 = std::string(html);
    doc.m_source->isUtf8 = true;
    return doc;
}

HtmlDocument HtmlDocument::ofTree(std::shared_ptr<const HtmlDocumentData> tree)
{
    HtmlDocument doc;
    doc.m_source = std::make_shared<HtmlDocumentSource>();
    doc.m_source->tree = std::move(tree);
    // The tree is already built, so the document starts as Parsed; the release store publishes the
    // tree.
    doc.m_source->state.store(ParseState::Parsed, std::memory_order_release);
    return doc;
}

void HtmlDocument::prepare(const std::atomic<bool>* cancel) const
{
    HtmlDocumentSource& s = *m_source;
    // This fast path avoids the mutex once the document is parsed; the check is repeated under the
    // lock because another thread may have finished the parse meanwhile.
    if (s.state.load(std::memory_order_acquire) == ParseState::Parsed)
        return;
    const std::lock_guard lock(s.mutex);
    if (s.state.load(std::memory_order_acquire) == ParseState::Parsed)
        return;
    s.state.store(ParseState::Parsing, std::memory_order_relaxed);
    std::shared_ptr<HtmlDocumentData> tree;
    try {
        if (s.isUtf8) {
            tree = parseGuarded(s.utf8, true, cancel);
        } else {
            // This UTF-8 copy lives only for the parse; the tree points into data->source, which
            // the prescan's text was moved into.
            const QByteArray utf8 = s.text.toUtf8();
            tree = parseGuarded(std::string_view(utf8.constData(), size_t(utf8.size())), true, cancel);
        }
    } catch (...) {
        // On cancellation or any other exception, the state goes back to Pending and the text is
        // kept, so a later use parses again.
        s.state.store(ParseState::Pending, std::memory_order_relaxed);
        throw;
    }
    // The tree is stored before the release store of Parsed. The page text is then dropped to free
    // its memory.
    s.tree = std::move(tree);
    s.text = QString();
    s.utf8 = std::string();
    s.state.store(ParseState::Parsed, std::memory_order_release);
}

HtmlDocument::ParseState HtmlDocument::parseState() const { return m_source->state.load(std::memory_order_acquire); }

const std::shared_ptr<const HtmlDocumentData>& HtmlDocument::data() const
{
    // Parses on first use with no cancellation flag; `tree` is set once and never changes
    // afterwards.
    if (m_source->state.load(std::memory_order_acquire) != ParseState::Parsed)
        prepare();
    return m_source->tree;
}

// Parsed at once, without cutting large raw text from gumbo's input.
HtmlDocument HtmlDocument::parseUtf8Plain(std::string_view html) { return ofTree(parseGuarded(html, false)); }

HtmlDocument HtmlDocument::parseUtf8Unguarded(std::string_view html)
{
    auto data = std::make_shared<HtmlDocumentData>();
    data->source = std::string(html);
    // All-ones limits give no memory cap and no cancel flag, and a maxDepth of SIZE_MAX turns off
    // node watching in Arena::allocate.
    data->output = parseWithLimits(data->arena, data->source, {~size_t(0), ~size_t(0)});
    return ofTree(std::move(data));
}

bool HtmlDocument::refused() const { return data()->refused; }
bool HtmlDocument::cut() const { return data()->cut; }

HtmlElement HtmlDocument::root() const
{
    const auto& d = data();
    // The output may have no root; a null element is returned then.
    const GumboNode* r = d->output->root;
    return r ? HtmlElement(d, r) : HtmlElement();
}

HtmlElement HtmlDocument::body() const
{
    const auto& d = data();
    // Looks only among the root's direct children, so a frameset document gives a null body.
    const GumboNode* b = childWithTag(d->output->root, GUMBO_TAG_BODY);
    return b ? HtmlElement(d, b) : HtmlElement();
}

HtmlElement HtmlDocument::head() const
{
    const auto& d = data();
    const GumboNode* h = childWithTag(d->output->root, GUMBO_TAG_HEAD);
    return h ? HtmlElement(d, h) : HtmlElement();
}

std::optional<HtmlElement> HtmlDocument::querySelector(const Selector& selector) const
{
    const auto& d = data();
    const GumboNode* found = nullptr;
    forEachMatch(d->output->document, selector, [&](const GumboNode* n) {
        found = n;
        // Returning false stops the walk at the first match.
        return false;
    });
    if (!found)
        return std::nullopt;
    return HtmlElement(d, found);
}

QList<HtmlElement> HtmlDocument::querySelectorAll(const Selector& selector) const
{
    const auto& d = data();
    QList<HtmlElement> out;
    forEachMatch(d->output->document, selector, [&](const GumboNode* n) {
        out.append(HtmlElement(d, n));
        return true;
    });
    return out;
}

std::optional<HtmlElement> HtmlDocument::querySelector(const QString& selector) const
{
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

std::optional<std::string_view> HtmlElement::attributeView(std::string_view name) const
{
    if (!m_node)
        return std::nullopt;
    // The view points at the attribute value inside the arena, kept alive by m_doc.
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

QString HtmlElement::innerHtml() const
{
    if (!m_node)
        return QString();
    std::string out;
    // Passes false, where outerHtml passes true, so only the contents are serialised.
    serialise(out, m_node, false);
    return toQString(out);
}

QString HtmlElement::outerHtml() const
{
    if (!m_node)
        return QString();
    std::string out;
    serialise(out, m_node, true);
    return toQString(out);
}

QList<HtmlElement> HtmlElement::children() const
{
    QList<HtmlElement> out;
    if (!m_node)
        return out;
    const GumboVector& kids = m_node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
        const GumboNode* k = childAt(&kids, i);
        // Text and comment children are skipped.
        if (isElement(k))
            out.append(HtmlElement(m_doc, k));
    }
    return out;
}

HtmlElement HtmlElement::parent() const
{
    if (!m_node)
        return HtmlElement();
    const GumboNode* p = parentElement(m_node);
    return p ? HtmlElement(m_doc, p) : HtmlElement();
}

std::optional<HtmlElement> HtmlElement::querySelector(const Selector& selector) const
{
    if (!m_node)
        return std::nullopt;
    const GumboNode* found = nullptr;
    // Uses this element as the scope, so only its descendants can match.
    forEachMatch(m_node, selector, [&](const GumboNode* n) {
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
    forEachMatch(m_node, selector, [&](const GumboNode* n) {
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
