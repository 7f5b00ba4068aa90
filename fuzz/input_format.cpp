// Input formats: the input is a format text, a value text and the user input types, split by
// zero bytes. The format is split, measured and used to format the value (as a text and as a
// number) into an output of a capacity taken from the input; every character of the value is
// checked against every position of the expanded template. Properties: nothing is written past
// the output's capacity, and a user type that includes itself accepts nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/errors.h"
#include "support.h"
#include "ui/forcat.h"
#include "ui/inpfmt.h"
#include "values/convert.h"
#include "values/result.h"

namespace {

std::string field(const uint8_t*& data, size_t& size) {
    const void* zero = std::memchr(data, 0, size);
    const size_t n = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
    std::string text(reinterpret_cast<const char*>(data), n);
    const size_t used = n < size ? n + 1 : n;
    data += used;
    size -= used;
    return text;
}

void format_into(const std::string& format, res_u* value, int capacity, const s_fpa* set) {
    constexpr int ROOM = 600;
    char16_t out[ROOM + 8];
    for (char16_t& u : out) u = 0xBEEF;
    const int mode = capacity % 2 == 0 ? 0 : 1;
    for_cat(out, capacity, value, format.c_str(), &mode, set);
    for (int i = capacity; i < ROOM + 8; ++i)
        if (out[i] != 0xBEEF) std::abort();
    raz_err();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    const int capacity = size > 0 ? 1 + data[0] % 300 : 1;
    if (size > 0) ++data, --size;
    const std::string format = field(data, size);
    const std::string value = field(data, size);
    // User types: letter, included letters, characters, in groups of three fields.
    s_fpa set{};
    std::memcpy(set.special, Inpstc, sizeof set.special);
    for (int i = 0; i < USER_TYPES && size > 0; ++i) {
        const std::string letter = field(data, size);
        set.type_letters[i] = letter.empty() ? 0 : letter[0];
        std::snprintf(set.type_types[i], USER_TYPE_LETTERS, "%s", field(data, size).c_str());
        std::snprintf(set.type_chars[i], USER_TYPE_CHARS, "%s", field(data, size).c_str());
    }

    char options[FORMAT_TEXT], tmpl[FORMAT_TEXT];
    sep_tf(options, tmpl, format.c_str(), TYP_CHAR, static_cast<int>(value.size()), &set);
    ls_for(options, tmpl);
    s_inp record{};
    read_options(&record, options, "DNKLT", 0, true, set.special);
    forgeant(&record, tmpl);
    for (int p = 0; record.tmpl[p] != 0; ++p) {
        const int tc = static_cast<unsigned char>(record.tmpl[p]);
        for (unsigned char c : value) ver_in(&record, tc, c, &set);
        valblc(tc, &set);
    }
    // A type whose letter is among its own included letters accepts nothing.
    for (int i = 0; i < USER_TYPES; ++i) {
        const char letter = set.type_letters[i];
        if (letter != 0 && std::strchr(set.type_types[i], letter) != nullptr && set.type_chars[i][0] == 0) {
            bool first = true;
            for (int j = 0; j < i; ++j) first = first && set.type_letters[j] != letter;
            if (first && ver_in(&record, static_cast<unsigned char>(letter), 'a', &set) != 0) std::abort();
        }
    }

    for (uint16_t type : {TYP_CLBFILE, TYP_CHAR, TYP_CHARU}) {
        tvl::result held{};
        res_u& r = *reinterpret_cast<res_u*>(&held);
        if (resultAllocateVsu(&r, static_cast<int>(value.size()) + 1, "fuzz value") < 0) return 0;
        r.type = TYP_CLBFILE;
        resultCopyString(&r, value.c_str(), static_cast<int>(value.size()));
        r.type = type;
        format_into(format, &r, capacity, &set);
        held.releaseGroup();
    }
    res_u number{};
    number.type = TYP_INTEGER;
    number.int_val = static_cast<int64_t>(std::strtol(value.c_str(), nullptr, 10));
    format_into(format, &number, capacity, nullptr);
    return 0;
}
