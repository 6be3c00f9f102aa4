#pragma once
// Memory for gumbo's parse tree, and the limits that hold while gumbo parses.
//
// Everything gumbo allocates comes from one arena freed at once with the
// document (so teardown never recurses). While a parse runs, the arena also
// enforces two limits on what gumbo builds, whatever the markup:
// - the bytes it allocates (cloned formatting elements can multiply a small
//   page into a huge tree);
// - the depth of every element it inserts (its stack scans are linear in the
//   depth, so unbounded nesting makes the parse quadratic);
// - and a parse whose caller no longer needs it stops (a cancellation flag).
// A parse that crosses either limit is abandoned at once (gumbo is C code with
// no state to unwind; the arena owns all of it) and the page is refused.
// Internal to src/core/html.
#include <gumbo.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace kestrova::html {

struct ParseLimits;

class Arena {
public:
    static constexpr size_t kBlock = 256 * 1024;
    static constexpr size_t kPoolMax = 32; // 8 MiB of blocks kept per thread at most

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    void* allocate(size_t size);
    size_t bytesAllocated() const { return m_used; }

private:
    friend struct GuardedParse;
    friend GumboOutput* parseWithLimits(Arena&, std::string_view, const ParseLimits&);
    char* newBlock();
    bool owns(const void* p) const;
    void watchNodes();

    std::vector<std::unique_ptr<char[]>> m_blocks; // kBlock each
    std::vector<const char*> m_sortedBlocks;       // their addresses, sorted
    std::vector<std::unique_ptr<char[]>> m_large;
    char* m_cur = nullptr;
    size_t m_left = 0;
    size_t m_used = 0;
    struct GuardedParse* m_guard = nullptr; // set while a guarded parse runs
};

struct ParseLimits {
    size_t maxBytes; // bytes gumbo may allocate
    size_t maxDepth; // elements from the root to any element, inclusive; SIZE_MAX: not watched
    // Read at every allocation; true abandons the parse as a crossed limit does.
    const std::atomic<bool>* cancel = nullptr;
};

// Runs gumbo over `source` with its allocations in `arena`. Returns nullptr
// when a limit was crossed or the parse was cancelled (the arena then holds an
// abandoned partial parse).
GumboOutput* parseWithLimits(Arena& arena, std::string_view source, const ParseLimits& limits);

} // namespace kestrova::html
