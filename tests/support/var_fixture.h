// Small classes of variables for the tests: memory managers, a fresh instance-buffer table, a
// group for the classes, and reading and writing elements as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/toktab.h"
#include "support/cbu_table.h"
#include "values/dcb.h"
#include "values/result.h"

namespace tvltest {

using Indexes = std::vector<int16_t>;

// A value record that releases its storage when it goes.
struct Value {
    tvl::result r{};
    ~Value() { r.releaseGroup(); }
    res_u* get() { return reinterpret_cast<res_u*>(&r); }
};

inline void integer(Value& v, int64_t n) {
    v.r.type = TYP_INTEGER;
    v.r.int_val = n;
}

inline void text(Value& v, const std::string& s) {
    ASSERT_GE(resultAllocateVsu(v.get(), static_cast<int>(s.size()) + 1, "test text"), 0);
    ASSERT_GE(resultCopyString(v.get(), s.c_str(), static_cast<int>(s.size())), 0);
    v.r.type = TYP_CLBFILE;
}

// A text of UTF-16 units, which may hold a surrogate without its pair.
inline void text(Value& v, const std::u16string& s) {
    ASSERT_GE(resultAllocateVsu(v.get(), static_cast<int>(s.size()) + 1, "test text"), 0);
    ASSERT_GE(v.r.copyString16(std::u16string_view(s)), 0);
    v.r.type = TYP_CLBFILE;
}

// Writes an Integer or a text element; the status.
inline int put(varan* var, const Indexes& at, int64_t n) {
    Value v;
    integer(v, n);
    return assign(var, at.data(), static_cast<int>(at.size()), v.get());
}
inline int put(varan* var, const Indexes& at, const std::string& s) {
    Value v;
    text(v, s);
    return assign(var, at.data(), static_cast<int>(at.size()), v.get());
}
inline int put(varan* var, const Indexes& at, const std::u16string& s) {
    Value v;
    text(v, s);
    return assign(var, at.data(), static_cast<int>(at.size()), v.get());
}

// The element as text: a number, a string, or "error N".
inline std::string read(varan* var, const Indexes& at) {
    Value v;
    const int rc = get_value(var, at.data(), static_cast<int>(at.size()), v.get());
    if (rc < 0) return "error " + std::to_string(-rc);
    if (v.r.type == TYP_CLBFILE) return v.r.toString();
    if (v.r.type == TYP_DECIMAL) {
        char digits[100] = {};
        dcbstr(&v.r.dcb_val, digits, 99);
        return digits;
    }
    return std::to_string(v.r.int_val);
}

// The managers, the buffer table, decimals and keywords, and a kept group for the classes.
class Variables : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(fresh_cbu_table(1 << 16), 0);
        static const bool once = (cstdcb(), iniTokTab(), true);
        (void)once;
        group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "variables test");
        ASSERT_NE(group, 0u);
        raz_err();
    }

    int make_class(const char* name, int buffer, int count, bool extensible, int family = 0) {
        return gen_class(group, name, family, buffer, count, extensible ? 1 : 0, 0);
    }
    // A variable of the class; null (with a test failure) when it cannot be made.
    varan* make_var(int cls, const char* name, unsigned type, int length, Indexes sizes = {},
                    Indexes lows = {}) {
        const int rc = cre_var(cls, name, type, length, sizes.empty() ? nullptr : sizes.data(),
                               lows.empty() ? nullptr : lows.data(), static_cast<int>(sizes.size()),
                               nullptr, 0, 0);
        EXPECT_EQ(rc, 0) << name << ": " << Errmes;
        return cher_var(cls, name);
    }

    uint32_t group = 0;
};

}  // namespace tvltest
