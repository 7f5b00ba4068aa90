// The share check over path texts of any bytes. Property: only paths of the form \\server...
// reach NetShareGetInfo, with server and share of at most 254 units, and the share record is
// always given back.
#include <cstdio>
#include <string>

#include "support.h"
#include "win/locks.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace fake = tvltest::winfake;

namespace {

[[noreturn]] void fail(const char* what) { tvlfuzz::property_failed("share_path", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    if (size > 8192) return 0;
    fake::reset();
    tvl::win::register_windows_operations(fake::api());
    fake::fake().shares.insert(std::string(reinterpret_cast<const char*>(data),
                                           std::min<size_t>(size, 16)) + "/share");
    const std::string path(reinterpret_cast<const char*>(data), size);  // up to its first zero
    int64_t value = -1;
    const int st = tvl::win::netGetInfo(path.c_str(), static_cast<int>(size % 10), &value);
    if (st > 0 || (st == 0 && value != 0x4000) || (st < 0 && value != 0)) fail("bad result");
    const auto asked = fake::calls_of("NetShareGetInfo");
    if (!asked.empty() && (path.rfind("\\\\", 0) != 0 || path.size() <= 2 || path[2] == '\\'))
        fail("a path without \\\\server reached NetShareGetInfo");
    for (const std::string& a : asked) {
        const size_t comma = a.find(',');
        const size_t second = a.find(',', comma + 1);
        if (comma > 254 || second - comma - 1 > 254) fail("a name over 254 units");
    }
    if (!fake::open_handles().empty() || !fake::fake().double_closes.empty())
        fail("the share record was not given back");
    return 0;
}
