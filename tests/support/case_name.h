// The name generator of the parameterised suites: a case is named after its table row (the row's
// own `name`, the value itself when the row is a text or a number, else what the row's PrintTo
// prints, its name), so that its name is the same from build to build and CTest finds it again.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <type_traits>

namespace tvltest {

// Letters and digits kept, every other byte an underscore, as GoogleTest wants a name; a text that
// had to change takes the row's index too, so that two such texts never give one name.
inline std::string name_part(const std::string& text, size_t index) {
    std::string name;
    for (unsigned char c : text) name += std::isalnum(c) ? static_cast<char>(c) : '_';
    if (name.empty() || name != text) name += "_" + std::to_string(index);
    return name;
}

struct CaseName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        const Row& row = info.param;
        if constexpr (requires { row.name; }) {
            return name_part(std::string(row.name), info.index);
        } else if constexpr (std::is_arithmetic_v<Row>) {
            return name_part(std::to_string(row), info.index);
        } else if constexpr (std::is_convertible_v<const Row&, std::string>) {
            return name_part(std::string(row), info.index);
        } else {
            static_assert(requires(std::ostream* os) { PrintTo(row, os); },
                          "a row without a name needs a PrintTo that prints it");
            return name_part(::testing::PrintToString(row), info.index);
        }
    }
};

inline constexpr CaseName case_name{};

// The numbers of a list as one word of a case name: "3x5", "none" for an empty list.
template <typename List>
std::string joined(const List& list) {
    std::string text;
    for (const auto& n : list) text += (text.empty() ? "" : "x") + std::to_string(n);
    return text.empty() ? "none" : text;
}

}  // namespace tvltest
