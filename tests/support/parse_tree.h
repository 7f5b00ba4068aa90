// A parse tree as one line of text: "(TAG literal slot=value ...)" with the slots that are set,
// child lists as "[...]" in order ("_" for a null entry; "[]" for an empty list, nothing for an
// absent one) and the links next, parent and begin by their target's tag ("^TAG").
#pragma once

#include <string>

#include "parser/node.h"

namespace tvltest {

std::string sexpr(const grammar::Node* node);

}  // namespace tvltest
