/*
 * Pulls bytes from getNewCar only as far as a peek needs, and remembers the end so that the reader
 * is not called again before a reset.
 */
#include "store/lookahead.h"

#include "store/source.h"

namespace {
constexpr size_t KEEP_LOOKAHEAD = 16384;  // consumed bytes kept before the window is trimmed
}

int source_lookahead::peek(size_t k) {
    while (input_.size() - position_ <= k) {
        if (ended_) return -1;
        const int c = getNewCar();
        if (c < 0) {
            ended_ = true;
            return -1;
        }
        input_.push_back(static_cast<char>(c));
    }
    // Through unsigned char a byte such as 0xE9 gives 233, so none is mistaken for -1.
    return static_cast<unsigned char>(input_[position_ + k]);
}

void source_lookahead::advance(size_t n) {
    position_ += n;
    if (position_ >= KEEP_LOOKAHEAD) {
        input_.erase(0, position_);
        position_ = 0;
    }
}

void source_lookahead::reset() {
    input_.clear();
    position_ = 0;
    ended_ = false;
}
