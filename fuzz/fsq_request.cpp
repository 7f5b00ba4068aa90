// The file server's request loop: the input is what a client sends on the server's channel
// (request frames, and the blocks some operations read after their frame). Each frame runs
// through the request automaton with the file server's node and transition tables and its
// handler table; the handlers that would change the machine (open a file or a command pipe on
// disk, delete, rename, copy, move, send a signal) are replaced by ones of the same signature:
// the opening ones give a real stream on an anonymous memory file, so the open-file operations
// run for real on it; the others answer 0. The first byte is the channel's protocol version.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <type_traits>

#include "comm/automaton.h"
#include "comm/request.h"
#include "server/archive.h"
#include "server/fsq.h"
#include "server/fsq_wire.h"
#include "server/fsqtable.h"
#include "server/mainsf.h"
#include "support.h"

namespace {

int in_memory(const char* name, const char* mode) {
    return od_fsq(name, memfd_create("fuzz", MFD_CLOEXEC), mode);
}

int open_file(int, char* path, char* mode, int, lock_flag_e) { return in_memory(path, mode); }
int open_flags(int, char* path, int32_t, int32_t) { return in_memory(path, "r+"); }
int open_pipe(int, char* command, char* mode) { return in_memory(command, mode); }
int on_name(int, char*) { return 0; }
int on_names(int, char*, char*) { return 0; }
int on_process(int32_t, int) { return 0; }
int attach(int32_t) { return 0; }

static_assert(std::is_same_v<decltype(&open_file), decltype(&tvlfsq::of_fsq)>);
static_assert(std::is_same_v<decltype(&open_flags), decltype(&tvlfsq::os_fsq)>);
static_assert(std::is_same_v<decltype(&open_pipe), decltype(&tvlfsq::op_fsq)>);
static_assert(std::is_same_v<decltype(&on_name), decltype(&tvlfsq::ef_fsq)>);
static_assert(std::is_same_v<decltype(&on_names), decltype(&tvlfsq::rn_fsq)>);
static_assert(std::is_same_v<decltype(&on_process), decltype(&tvlfsq::kp_fsq)>);
static_assert(std::is_same_v<decltype(&attach), decltype(&dbg_attach)>);

template <auto F, int Refusal = 26>
afd_fn reply() {
    return afd_handler(&fsq_reply<F, Refusal>::call);
}

std::array<afd_fn, FSQ_HANDLERS> handlers() {
    std::array<afd_fn, FSQ_HANDLERS> h;
    std::copy(std::begin(Trans_fn_tvlfilesrv), std::end(Trans_fn_tvlfilesrv), h.begin());
    h[2] = reply<open_file>();
    h[3] = reply<open_flags>();
    h[4] = reply<open_pipe, 27>();
    h[23] = reply<on_name>();
    h[28] = reply<on_process>();
    h[37] = reply<attach>();
    h[38] = h[46] = h[47] = reply<on_names>();
    return h;
}

// Closes what the last input left open and drops the archive index it built.
void forget_files() {
    for (int n = 1; n <= FSQ_FILES; ++n)
        if (Fsqtbl[n].fs_typ != 0) cl_fsq(n);
    avl_grpfree(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvlfuzz::memory_channel channel(1);
    static const std::array<afd_fn, FSQ_HANDLERS> table = handlers();
    static unsigned char body[MAINSF_BODY_SIZE];
    if (size < 1) return 0;
    tvlfuzz::next_input();
    forget_files();
    channel.load(data + 1, size - 1, data[0]);
    Icmfsq = channel.id();
    int code = 0;
    int length = 0;
    while (rd_req(channel.id(), &code, &length, body, sizeof body) == 0) {
        const int state = code != 0 ? FSQ_STATE_FILE : FSQ_STATE_GENERAL;
        if (afd_an(Tabnoeud_tvlfilesrv, Trans_nd_tvlfilesrv, table, channel.id(), code, state,
                   body, length) < 0)
            break;
    }
    return 0;
}
