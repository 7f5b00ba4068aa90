// The debugger's breakpoint texts (the DBGBNF form) over arbitrary bytes, with properties: the
// record is an enabled line or watch record whose texts end within their fields, a text that
// starts with byte 1 keeps the rest as its condition (cut to the field), and a text without ":"
// has no program part.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/debugger.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "breakpoint_text: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    s_dbgbrk record{};
    parse_breakpoint_text(text.data(), text.size(), &record);
    if (record.state != 1) fail("the record is not enabled");
    if (record.type != 1 && record.type != 2) fail("neither a line nor a watch record");
    if (memchr(record.program, 0, sizeof record.program) == nullptr) fail("program not ended");
    if (memchr(record.condition, 0, sizeof record.condition) == nullptr) fail("condition not ended");
    const std::string given = text.substr(0, text.find('\0'));
    if (!given.empty() && given[0] == 1) {
        const std::string rest = given.substr(1, sizeof record.condition - 1);
        if (rest != record.condition) fail("the condition is not the rest of the text");
    } else if (given.find(':') == std::string::npos && record.program[0] != 0) {
        fail("a program part without a colon");
    }
    return 0;
}
