// A mask description for the tests of mask pages opened for real (maskgen's text form).
#pragma once

namespace {

// Six zones (QTE shows three elements) of ranks 3 to 9; PRO is protected, SHO display-only.
constexpr const char* FORM = R"(mask FORM FRM
window 8 2 160 60
zone NOM 306 20 1 8 10 3 edit 20 "X:20X"
zone QTE 302 4 3 16 10 5 edit 0 "N:5#"
zone PRO 306 8 1 24 10 7 edit 8 "P:8X"
zone SHO 306 8 1 32 10 9 edit 8 "*:8X"
)";

}  // namespace
