#pragma once
// HTML serialisation and text collection over gumbo's tree, without recursion.
// Internal to src/core/html.
#include <gumbo.h>

#include <string>

namespace kestrova::html {

// Appends the markup of the children of `n` (and of `n` itself when `outer`).
void serialise(std::string& out, const GumboNode* n, bool outer);
// Appends the text of all descendants of `root`, in document order.
void collectText(std::string& out, const GumboNode* root);

} // namespace kestrova::html
