// Sets a value for the life of a scope and puts the previous one back when the scope ends, also
// when it ends by an exception.
#pragma once

namespace grammar {

template <typename T>
class ScopedValue {
public:
    ScopedValue(T& slot, T value) : slot_(slot), saved_(slot) { slot_ = value; }
    ~ScopedValue() { slot_ = saved_; }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    T& slot_;
    T saved_;
};

}  // namespace grammar
