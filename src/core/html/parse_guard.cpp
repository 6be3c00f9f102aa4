#include "parse_guard.h"

#include <algorithm>
#include <cstdint>
#include <csetjmp>
#include <cstring>
#include <type_traits>

namespace kestrova::html {

// State of one guarded parse. Element nodes are recognised by their size
// (nothing else gumbo allocates has the size of a node and an element's type
// tag at its start, given that such blocks are zeroed first) and checked once
// they have a parent.
struct GuardedParse {
    std::jmp_buf exit;
    ParseLimits limits;
    std::vector<const GumboNode*> pending; // node-sized blocks not yet checked
    size_t sinceCheck = 0;
};

namespace {

std::vector<std::unique_ptr<char[]>>& pool()
{
    thread_local std::vector<std::unique_ptr<char[]>> blocks;
    return blocks;
}

constexpr size_t kPendingMax = 64;

void* arenaAllocate(void* userdata, size_t size) { return static_cast<Arena*>(userdata)->allocate(size); }
void arenaFree(void*, void*) {}

[[noreturn]] void abandon(GuardedParse* guard) { std::longjmp(guard->exit, 1); }


} // namespace

Arena::~Arena()
{
    auto& p = pool();
    for (auto& b : m_blocks)
        if (p.size() < kPoolMax)
            p.push_back(std::move(b));
}

char* Arena::newBlock()
{
    auto& p = pool();
    if (!p.empty()) {
        m_blocks.push_back(std::move(p.back()));
        p.pop_back();
    } else {
        m_blocks.emplace_back(new char[kBlock]);
    }
    char* block = m_blocks.back().get();
    m_sortedBlocks.insert(std::upper_bound(m_sortedBlocks.begin(), m_sortedBlocks.end(), block), block);
    return block;
}

bool Arena::owns(const void* p) const
{
    const char* c = static_cast<const char*>(p);
    auto it = std::upper_bound(m_sortedBlocks.begin(), m_sortedBlocks.end(), c);
    if (it == m_sortedBlocks.begin())
        return false;
    --it;
    return c >= *it && c + sizeof(GumboNode) <= *it + kBlock;
}

// Checks the depth of the element nodes allocated since the last call once
// they hang in the tree. Abandons the parse when one is too deep.
void Arena::watchNodes()
{
    // The blocks may hold anything: read their type tag as a plain number.
    auto typeOf = [](const GumboNode* n) {
        std::underlying_type_t<GumboNodeType> t;
        std::memcpy(&t, n, sizeof t);
        return t;
    };
    auto isElementType = [](auto t) { return t == GUMBO_NODE_ELEMENT || t == GUMBO_NODE_TEMPLATE; };
    GuardedParse* g = m_guard;
    size_t keep = 0;
    for (size_t i = 0; i < g->pending.size(); ++i) {
        const GumboNode* node = g->pending[i];
        if (!isElementType(typeOf(node)))
            continue; // a text, comment or document node, or not a node at all
        if (!node->parent) {
            g->pending[keep++] = node; // not inserted yet
            continue;
        }
        // A block with an element's type tag is an element node, so its
        // ancestors are nodes too; the parent link is checked all the same.
        if (!owns(node->parent))
            continue;
        size_t depth = 0;
        bool attached = false;
        for (const GumboNode* n = node; n; n = n->parent) {
            const auto type = typeOf(n);
            if (type == GUMBO_NODE_DOCUMENT) {
                attached = true;
                break;
            }
            if (!isElementType(type))
                break;
            if (++depth > g->limits.maxDepth)
                abandon(g);
        }
        if (!attached)
            g->pending[keep++] = node; // in a subtree the tree builder is moving
    }
    g->pending.resize(keep);
    if (g->pending.size() > kPendingMax)
        g->pending.erase(g->pending.begin(), g->pending.begin() + std::ptrdiff_t(g->pending.size() - kPendingMax));
}

void* Arena::allocate(size_t size)
{
    const size_t rounded = size == 0 ? 16 : (size + 15) & ~size_t(15);
    m_used += rounded;
    if (m_guard) {
        if (m_used > m_guard->limits.maxBytes)
            abandon(m_guard);
        if (m_guard->limits.cancel && m_guard->limits.cancel->load(std::memory_order_relaxed))
            abandon(m_guard);
        if (!m_guard->pending.empty())
            watchNodes();
    }
    void* ptr;
    if (rounded > kBlock / 4) {
        m_large.emplace_back(new char[rounded]);
        ptr = m_large.back().get();
    } else {
        if (rounded > m_left) {
            m_cur = newBlock();
            m_left = kBlock;
        }
        ptr = m_cur;
        m_cur += rounded;
        m_left -= rounded;
    }
    if (m_guard && size == sizeof(GumboNode) && m_guard->limits.maxDepth != SIZE_MAX) {
        std::memset(ptr, 0, sizeof(GumboNode));
        m_guard->pending.push_back(static_cast<const GumboNode*>(ptr));
    }
    return ptr;
}

GumboOutput* parseWithLimits(Arena& arena, std::string_view source, const ParseLimits& limits)
{
    GuardedParse guard;
    guard.limits = limits;
    guard.pending.reserve(kPendingMax * 2);
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = arenaAllocate;
    options.deallocator = arenaFree;
    options.userdata = &arena;
    options.max_errors = 0;
    arena.m_guard = &guard;
    GumboOutput* volatile output = nullptr;
    if (setjmp(guard.exit) == 0) {
        output = gumbo_parse_with_options(&options, source.data(), source.size());
        arena.watchNodes(); // the elements inserted after the last allocation
    }
    arena.m_guard = nullptr;
    return output;
}

} // namespace kestrova::html
