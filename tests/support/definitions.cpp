/*
 * Keeps a fixed table of test definitions behind the resolver and converter callbacks given to the
 * engine. A slot's index plus 2000 is its definition number: resolve finds the number for an
 * abbreviation, and convert leads from it to the class.
 */
#include "support/definitions.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "eval/deflist.h"

namespace tvltest {

namespace {

constexpr int FIRST_NUMBER = 2000;

struct definition {
    bool live = false;
    int kind = 0;
    std::string abbreviation;
    int cls = 0;
};
std::array<definition, 32> Definitions;

// The callback receives only the abbreviation, so the kind is fixed at compile time, one instance
// per kind.
template <int Kind>
int resolve(const char* abbreviation) {
    for (size_t i = 0; i < Definitions.size(); ++i) {
        const definition& d = Definitions[i];
        if (d.live && d.kind == Kind && d.abbreviation == abbreviation)
            return FIRST_NUMBER + static_cast<int>(i);
    }
    return 0;
}

// A number of a live definition gives its class; any other number is a class number already.
int convert(int number) {
    // 2003 gives index 3; a class number such as 11 gives a negative index and is returned as it
    // came.
    const int i = number - FIRST_NUMBER;
    if (i < 0 || i >= static_cast<int>(Definitions.size()) || !Definitions[i].live) return number;
    return Definitions[i].cls;
}

template <int... Kinds>
void register_kinds(std::integer_sequence<int, Kinds...>) {
    (ini_fcl(Kinds, resolve<Kinds>, convert), ...);
}

}  // namespace

void register_definitions() { register_kinds(std::make_integer_sequence<int, DEF_KINDS>{}); }

test_definition::test_definition(int kind, const char* abbreviation, int cls) : kind_(kind) {
    for (size_t i = 0; i < Definitions.size(); ++i) {
        if (Definitions[i].live) continue;
        Definitions[i] = {true, kind, abbreviation, cls};
        number_ = FIRST_NUMBER + static_cast<int>(i);
        add_def(kind, number_);
        return;
    }
}

test_definition::~test_definition() {
    if (number_ == 0) return;
    // Unlisted before the slot is cleared, because convert would then return the number itself as
    // a class.
    rem_def(kind_, number_);
    Definitions[number_ - FIRST_NUMBER] = {};
}

}  // namespace tvltest
