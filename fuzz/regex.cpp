// Regular expressions: the input up to its first zero byte is a pattern, the rest a text. The
// pattern is compiled; a compiled one is matched against the whole text, then the first matches
// in it are searched for in turn, with the span of each subexpression read. Runs are timed by the
// fuzzer (scripts/fuzz gives each input a time bound): a match or search that does not end in
// bounded time shows as a time-out.
#include <cstring>
#include <string>

#include "foundation/regex.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string pattern = input.substr(0, zero);
    const std::string text = zero == std::string::npos ? pattern : input.substr(zero + 1);

    const char* error = nullptr;
    TRex* exp = trex_compile(pattern.c_str(), &error);
    if (exp == nullptr) return 0;
    trex_match(exp, text.c_str());
    const char* from = text.c_str();
    const char* end = from + std::strlen(from);
    const char* begin = nullptr;
    const char* stop = nullptr;
    for (int found = 0; found < 8 && from <= end && trex_searchrange(exp, from, end, &begin, &stop);
         ++found) {
        TRexMatch span{};
        for (int n = 0; n < trex_getsubexpcount(exp); ++n) trex_getsubexp(exp, n, &span);
        from = stop > begin ? stop : begin + 1;
    }
    trex_free(exp);
    return 0;
}
