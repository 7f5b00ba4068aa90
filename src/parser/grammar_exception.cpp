#include "parser/grammar_exception.h"

namespace grammar {

grammar_exception::~grammar_exception() = default;

}  // namespace grammar
