// The counter records over sections whose bytes come from the input (another account may write
// them). Property: nothing is read or written outside the 1,120- and 0x3400-byte sections (the
// sanitizer watches their buffers, which are exactly that long), every wait that got a mutex is
// followed by its release and no other release, and every handle is given back.
#include <cstdio>
#include <cstring>

#include "support.h"
#include "win/counters.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace fake = tvltest::winfake;
using namespace tvl::win;

namespace {

[[noreturn]] void fail(const char* what) { tvlfuzz::property_failed("win_counters", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    if (size < 3) return 0;
    fake::reset();
    register_windows_operations(fake::api());
    const winapi_ops& w = *fake::api();
    const int port = data[0] | (data[1] << 8);
    const int holders = data[2] % 11;  // records whose mutex some process holds
    data += 3;
    size -= 3;

    // Another process made the sections and wrote them.
    fake::fake().process = 2;
    win_handle section = w.CreateFileMappingA(WIN_INVALID_HANDLE_VALUE, nullptr,
                                              WIN_PAGE_READWRITE, 0, PERF_SECTION_SIZE, PERF_SECTION);
    auto* bytes = fake::section_bytes(PERF_SECTION);
    memcpy(bytes->data(), data, std::min(size, bytes->size()));
    std::vector<win_handle> held;
    for (int i = 0; i < holders; ++i)
        held.push_back(w.CreateMutexA(nullptr, 0, ("MTXV150" + std::to_string(i)).c_str()));

    fake::fake().process = 1;
    if (shattach(port, "C:\\svc\\listener.exe") == 0) crshtvl(port);
    shdetach();
    fake::fake().process = 3;
    if (gtslot(port) == 0) majmxconnect();
    launcher_detach();

    fake::fake().process = 2;
    for (win_handle h : held) w.CloseHandle(h);
    w.CloseHandle(section);
    if (!fake::fake().bad_releases.empty()) fail("a release of a mutex not held");
    if (!fake::open_handles().empty() || !fake::fake().double_closes.empty())
        fail("handles not balanced");
    return 0;
}
