// Structural rendering of compiled expression trees, the same for both compile paths:
// "(CODE fields...)" with links followed, constants by value, names by text, and a chain through
// next as "[first second ...]". The text's first character selects how the entry reads (key
// parts after "<", classes after "%", assignments for a text without a kind character).
#pragma once

#include <string>

struct grctx;

namespace tvltest {

std::string render_tree(const grctx* program, char kind, int entry);

}  // namespace tvltest
