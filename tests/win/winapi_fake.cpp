/*
 * Imitates in memory the Windows calls that the program reaches through a table of function
 * pointers. A typical call records its name and arguments, takes a queued result if a test has
 * scripted one, and otherwise acts on simulated objects such as handles, desktops, mutexes,
 * registry keys and processes. They share one state object, which reset() replaces, so a test
 * resets first, then scripts, runs the code and reads back calls and open handles. Pipes, files
 * and sockets are backed by real descriptors, while most other objects are just entries in maps.
 */
#include "win/winapi_fake.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/errors.h"

namespace tvltest::winfake {

using namespace tvl::win;

namespace {

// Owned here: created on first use by s() or by reset(), and deleted by reset().
state* Current = nullptr;
// Blocks handed out by the provider and the share calls, by address.
std::map<const void*, std::unique_ptr<std::vector<unsigned char>>> Blocks;
// A security descriptor the fake calls valid.
unsigned char Valid_descriptor[20];

// Keeps descriptor handles away from null: descriptor 0 becomes 0x10000 and descriptor 3 becomes
// 0x10003. file_of subtracts the same base to get back to the descriptor.
constexpr intptr_t FD_HANDLE_BASE = 0x10000;

// References obtained through this function end with the next reset(), which deletes the object,
// so they should not be kept across tests.
state& s() {
    if (Current == nullptr) Current = new state;
    return *Current;
}

// Calls are logged before scripts or arguments are examined, so a failing call still appears in
// the log.
void record(const char* name, const std::string& args) { s().calls.push_back({name, args}); }

// The next scripted result of a call, when one is queued; its last error then holds.
bool scripted(const char* name, result* r) {
    // An exhausted queue counts as no script, and the call returns to its built-in behaviour.
    // Scripting one failure therefore affects one call, and a retry meets the normal rule.
    auto it = s().scripts.find(name);
    if (it == s().scripts.end() || it->second.empty()) return false;
    *r = it->second.front();
    it->second.pop_front();
    // Both error numbers are overwritten even when the scripted one is 0, so a scripted success
    // also clears an earlier error.
    s().last_error = r->last_error;
    s().wsa_error = static_cast<int>(r->last_error);
    return true;
}

// Numbers just count up within one state and are not handed out again, so a stale handle cannot
// match an object opened later.
uintptr_t open_handle(const std::string& kind) {
    const uintptr_t h = s().next_handle++;
    s().handles[h] = kind;
    return h;
}

// Closes a handle of `kind`: false (and a double close recorded) when it is not open.
bool close_handle(uintptr_t h, const std::string& kind) {
    // The kind has to match as well: passing a context to the call that frees credentials fails,
    // is noted as a double close of "credentials", and leaves the context open.
    auto it = s().handles.find(h);
    if (it == s().handles.end() || it->second != kind) {
        s().double_closes.push_back(kind);
        return false;
    }
    s().handles.erase(it);
    return true;
}

// The block's address doubles as its handle number, so a buffer not freed shows up in
// open_handles. The added zero byte terminates text for readers and gives even empty input a real
// address; callers report the size without it.
void* new_block(const std::string& bytes, const std::string& kind) {
    auto block = std::make_unique<std::vector<unsigned char>>(bytes.begin(), bytes.end());
    block->push_back(0);
    void* data = block->data();
    // Moving the pointer leaves the vector's storage where it is, so `data` remains valid.
    Blocks[data] = std::move(block);
    s().handles[reinterpret_cast<uintptr_t>(data)] = kind;
    return data;
}

// The handle table is asked first, so an unknown address, a second free or a wrong kind is refused
// before any memory is released.
bool free_block(void* data, const std::string& kind) {
    if (!close_handle(reinterpret_cast<uintptr_t>(data), kind)) return false;
    Blocks.erase(data);
    return true;
}

// Null text and null data are logged differently, as "(null)" and "(none)", which lets a test tell
// a missing target from a missing token.
std::string text(const char* t) { return t != nullptr ? t : "(null)"; }
std::string text(const void* data, size_t n) {
    return data != nullptr ? std::string(static_cast<const char*>(data), n) : "(none)";
}
// For logs and map keys: characters beyond ASCII become '?', and a null pointer gives an empty
// string.
std::string narrow(const win_u16* t) {
    std::string out;
    for (; t != nullptr && *t != 0; ++t) out += *t < 0x80 ? static_cast<char>(*t) : '?';
    return out;
}

// Copies a name into a caller's buffer of *size bytes as the GetComputerName calls do.
win_bool give_name(const std::string& name, char* buffer, win_dword* size) {
    // On failure *size becomes the space needed with the terminator, on success the length without
    // it. "WINHOST" needs 8 and then reports 7.
    if (*size < name.size() + 1) {
        *size = static_cast<win_dword>(name.size() + 1);
        s().last_error = WIN_ERROR_MORE_DATA;
        return 0;
    }
    memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<win_dword>(name.size());
    return 1;
}

// ---- SSPI

win_long query_package(const char* package) {
    // Without a script one package name is known, "Kerberos", compared exactly. A scripted value
    // is returned as it stands, including success.
    record("QuerySecurityPackageInfoA", text(package));
    result r;
    if (scripted("QuerySecurityPackageInfoA", &r)) return static_cast<win_long>(r.value);
    return strcmp(package, "Kerberos") == 0 ? WIN_SEC_E_OK : WIN_SEC_E_SECPKG_NOT_FOUND;
}

win_long acquire_credentials(const char* principal, const char* package, win_dword use,
                             sec_handle* credentials) {
    record("AcquireCredentialsHandleA", text(package) + "," + std::to_string(use) +
                                            (principal != nullptr ? "," + text(principal) : ""));
    result r;
    // A scripted success does not end the call: it goes on to open a handle, as the caller will
    // later release one. A scripted failure leaves *credentials untouched.
    if (scripted("AcquireCredentialsHandleA", &r) && r.value != WIN_SEC_E_OK)
        return static_cast<win_long>(r.value);
    credentials->lower = open_handle("credentials");
    return WIN_SEC_E_OK;
}

win_long initialize_context(sec_handle* credentials, sec_handle* context, const char* target,
                            win_dword requirements, win_dword representation,
                            const sec_token* input, sec_handle* new_context, sec_token* output,
                            win_dword* attributes) {
    // The input token is copied into a string here, since it is both logged and compared below.
    const std::string in = input != nullptr ? text(input->data, input->size) : "(none)";
    record("InitializeSecurityContextA",
           std::string(context == nullptr ? "new" : "cont") + "," + text(target) + "," +
               std::to_string(requirements) + "," + std::to_string(representation) + "," + in);
    // Handles are checked before the script is looked at, so a call with a closed credential or
    // context fails without using up a queued result.
    if (credentials == nullptr || s().handles.count(credentials->lower) == 0 ||
        (context != nullptr && s().handles.count(context->lower) == 0))
        return WIN_SEC_E_INVALID_HANDLE;
    result r;
    win_long st;
    std::string token;
    if (scripted("InitializeSecurityContextA", &r)) {
        st = static_cast<win_long>(r.value);
        // A script replaces the token too: an empty `out` with a continue status produces a call
        // that asks for another step but has nothing to send.
        token = r.out;
    } else if (context == nullptr) {
        // Built-in exchange: a new context yields "AP-REQ" and asks to continue, and the next call
        // completes if it is given exactly "AP-REP".
        st = WIN_SEC_I_CONTINUE_NEEDED;
        token = "AP-REQ";
    } else {
        st = in == "AP-REP" ? WIN_SEC_E_OK : WIN_SEC_E_INVALID_TOKEN;
    }
    *output = sec_token{};
    // A failing status opens nothing, and the output was zeroed just above, so the caller has
    // neither a context nor a buffer to release.
    if (st != WIN_SEC_E_OK && st != WIN_SEC_I_CONTINUE_NEEDED) return st;
    // The context exists from the first successful step, even if that step asks to continue, so
    // the caller must delete it after a later failure as well.
    if (context == nullptr) new_context->lower = open_handle("context");
    // Without a token the data pointer stays null and no buffer handle is opened. The attributes
    // reported afterwards repeat the requirements minus the bit that asks for allocated memory.
    if (!token.empty()) {
        output->data = new_block(token, "buffer");
        output->size = static_cast<win_dword>(token.size());
    }
    *attributes = requirements & ~WIN_ISC_REQ_ALLOCATE_MEMORY;
    return st;
}

// The accepting side: "AP-REQ" completes the context and answers "AP-REP".
win_long accept_context(sec_handle* credentials, sec_handle* context, const sec_token* input,
                        win_dword requirements, win_dword representation,
                        sec_handle* new_context, sec_token* output, win_dword* attributes) {
    // Unlike on the initiating side, the input is read without a null test, so callers must pass a
    // token.
    const std::string in = text(input->data, input->size);
    record("AcceptSecurityContext", std::string(context == nullptr ? "new" : "cont") + "," +
                                        std::to_string(requirements) + "," +
                                        std::to_string(representation) + "," + in);
    *output = sec_token{};
    // Checked ahead of the script, so an invalid handle does not consume a queued result.
    if (credentials == nullptr || s().handles.count(credentials->lower) == 0 ||
        (context != nullptr && s().handles.count(context->lower) == 0))
        return WIN_SEC_E_INVALID_HANDLE;
    result r;
    win_long st;
    std::string token;
    if (scripted("AcceptSecurityContext", &r)) {
        st = static_cast<win_long>(r.value);
        token = r.out;
    } else {
        st = in == "AP-REQ" ? WIN_SEC_E_OK : WIN_SEC_E_INVALID_TOKEN;
        token = "AP-REP";
    }
    // The reply chosen above is dropped on a refusal: no buffer or context is opened. On success
    // the attributes come from the state, where a test can change them.
    if (st != WIN_SEC_E_OK && st != WIN_SEC_I_CONTINUE_NEEDED) return st;
    if (context == nullptr) new_context->lower = open_handle("context");
    if (!token.empty()) {
        output->data = new_block(token, "buffer");
        output->size = static_cast<win_dword>(token.size());
    }
    *attributes = s().accept_attributes;
    return st;
}

// ImpersonateSecurityContext (impersonating true) and RevertSecurityContext (false).
win_long set_impersonation(const char* call, sec_handle* context, bool impersonating) {
    // Shared by both directions; `call` picks the log name and the script queue. The flag it sets
    // decides whether open_thread_token finds a token on the thread.
    record(call, "");
    result r;
    // A scripted success still goes through the handle check and changes the flag; a scripted
    // failure leaves the flag as it was.
    if (scripted(call, &r) && r.value != WIN_SEC_E_OK) return static_cast<win_long>(r.value);
    if (s().handles.count(context->lower) == 0) return WIN_SEC_E_INVALID_HANDLE;
    s().impersonating = impersonating;
    return WIN_SEC_E_OK;
}
win_long impersonate_context(sec_handle* context) {
    return set_impersonation("ImpersonateSecurityContext", context, true);
}
win_long revert_context(sec_handle* context) {
    return set_impersonation("RevertSecurityContext", context, false);
}

win_long delete_context(sec_handle* context) {
    record("DeleteSecurityContext", "");
    result r;
    // The handle is closed before the script is read. A scripted failure thus reports an error
    // while the context is gone, so the leak checks stay meaningful, and an invalid handle does
    // not use up the script.
    if (!close_handle(context->lower, "context")) return WIN_SEC_E_INVALID_HANDLE;
    if (scripted("DeleteSecurityContext", &r)) return static_cast<win_long>(r.value);
    return WIN_SEC_E_OK;
}

win_long free_credentials(sec_handle* credentials) {
    record("FreeCredentialsHandle", "");
    result r;
    // Same order as for contexts: the credentials are removed even when a scripted error is
    // returned.
    if (!close_handle(credentials->lower, "credentials")) return WIN_SEC_E_INVALID_HANDLE;
    if (scripted("FreeCredentialsHandle", &r)) return static_cast<win_long>(r.value);
    return WIN_SEC_E_OK;
}

win_long free_context_buffer(void* buffer) {
    record("FreeContextBuffer", "");
    // Accepts just the blocks made with kind "buffer"; a share block or a repeated free is refused
    // and listed in double_closes.
    return free_block(buffer, "buffer") ? WIN_SEC_E_OK : WIN_SEC_E_INVALID_HANDLE;
}

// ---- Names

int host_by_name(const char* host, char* official, int size) {
    // A script with value 0 supplies the official name in `out`, and another value makes the
    // lookup fail. Without one the state's host table decides; a longer name than `size` allows is
    // cut.
    record("gethostbyname", text(host));
    result r;
    if (scripted("gethostbyname", &r)) {
        if (r.value != 0) return -1;
        snprintf(official, static_cast<size_t>(size), "%s", r.out.c_str());
        return 0;
    }
    auto it = s().hosts.find(host);
    if (it == s().hosts.end()) {
        s().wsa_error = WIN_WSAHOST_NOT_FOUND;
        return -1;
    }
    snprintf(official, static_cast<size_t>(size), "%s", it->second.c_str());
    return 0;
}

// Joins class and service name as "HOST/srv1.example.test"; instance, port and referrer are logged
// but do not enter the name. A scripted 0 replaces the name by `out`, and another value is
// returned as the error.
win_dword make_spn(const char* service_class, const char* service_name, const char* instance,
                   uint16_t port, const char* referrer, win_dword* length, char* spn) {
    record("DsMakeSpnA", text(service_class) + "," + text(service_name) + "," + text(instance) +
                             "," + std::to_string(port) + "," + text(referrer) + "," +
                             std::to_string(*length));
    result r;
    std::string name = std::string(service_class) + "/" + service_name;
    if (scripted("DsMakeSpnA", &r)) {
        if (r.value != 0) return static_cast<win_dword>(r.value);
        name = r.out;
    }
    // The length includes the terminator: the 22 characters of "HOST/srv1.example.test" need 23,
    // and 23 is also what *length holds afterwards. When the space is too small the buffer is not
    // written.
    if (name.size() + 1 > *length) return 111;  // WIN_ERROR_BUFFER_OVERFLOW
    memcpy(spn, name.c_str(), name.size() + 1);
    *length = static_cast<win_dword>(name.size() + 1);
    return 0;
}

// A script with value 0 makes the call fail; otherwise its `out` is the computer name and still
// has to fit the caller's buffer.
win_bool computer_name(char* buffer, win_dword* size) {
    record("GetComputerNameA", std::to_string(*size));
    result r;
    if (scripted("GetComputerNameA", &r)) {
        if (r.value == 0) return 0;
        return give_name(r.out, buffer, size);
    }
    return give_name("WINHOST", buffer, size);
}

// The same name is given for whatever format is asked for; the format appears in the log.
win_bool computer_name_ex(int format, char* buffer, win_dword* size) {
    record("GetComputerNameExA", std::to_string(format) + "," + std::to_string(*size));
    result r;
    if (scripted("GetComputerNameExA", &r)) {
        if (r.value == 0) return 0;
        return give_name(r.out, buffer, size);
    }
    return give_name("example.test", buffer, size);
}

// ---- Files and locks

win_handle as_handle(uintptr_t h);

// The result is computed, not entered in the handle table, so it needs no closing and kind_of does
// not know it. A negative descriptor gives -1.
intptr_t get_osfhandle(int fd) {
    record("_get_osfhandle", std::to_string(fd));
    return fd >= 0 ? FD_HANDLE_BASE + fd : -1;
}

// Turns a handle into its real descriptor and passes ownership on: afterwards the handle is no
// longer open, and closing the descriptor is up to the caller.
int open_osfhandle(intptr_t handle, int flags) {
    record("_open_osfhandle", kind_of(reinterpret_cast<win_handle>(handle)) + "," +
                                  std::to_string(flags));
    result r;
    const bool given = scripted("_open_osfhandle", &r);
    // A scripted failure leaves the handle with the caller, who must still close it.
    if (given && r.value < 0) return static_cast<int>(r.value);
    auto p = s().pipe_fds.find(static_cast<uintptr_t>(handle));
    // Handles without a descriptor behind them can succeed only through a scripted number.
    if (p == s().pipe_fds.end()) return given ? static_cast<int>(r.value) : -1;
    if (given) {  // a scripted descriptor number: the handle's real one is not handed out
        close(p->second);
        s().pipe_fds.erase(p);
        s().handles.erase(static_cast<uintptr_t>(handle));
        return static_cast<int>(r.value);
    }
    const int fd = p->second;
    s().pipe_fds.erase(p);
    s().handles.erase(static_cast<uintptr_t>(handle));  // the descriptor owns it now
    return fd;
}

// The descriptor is really closed. The null device is logged by name, since its number varies from
// run to run, and others are logged without a number.
int close_fd(int fd) {
    record("_close", fd == s().nul_fd ? "nul" : "");
    return close(fd);
}

// Except for descriptors 0 and 1 this opens a real stream, which then owns the descriptor. A
// scripted nonzero value does not stop that; a scripted 0 gives null and leaves the descriptor
// open.
FILE* fdopen_stream(int fd, const char* mode) {
    record("_fdopen", text(mode));
    result r;
    if (scripted("_fdopen", &r) && r.value == 0) return nullptr;
    // The test process's own standard descriptors get no second stream: only their names.
    if (fd == 0) return stdin;
    if (fd == 1) return stdout;
    return fdopen(fd, mode);
}

// Streams are logged by name because their addresses differ between runs; one outside the standard
// three is "?".
const char* stream_name(FILE* stream) {
    return stream == stdin ? "stdin" : stream == stdout ? "stdout" : stream == stderr ? "stderr" : "?";
}
// The sign test keeps a negative descriptor from being called "nul".
std::string fd_name(int fd) { return fd == s().nul_fd && fd >= 0 ? "nul" : std::to_string(fd); }

// The standard streams are only recorded: the test process keeps its own.
int stream_fd(FILE* stream) {
    record("_fileno", stream_name(stream));
    result r;
    // A script can give a standard stream another number, for instance a negative one, without
    // touching the real stream.
    if (scripted("_fileno", &r)) return static_cast<int>(r.value);
    return fileno(stream);
}

// Nothing is duplicated, so the target keeps its meaning in the test process. A valid source
// counts as success, which is 0 here and not the target number.
int dup_fd(int fd, int target) {
    record("_dup2", fd_name(fd) + "," + std::to_string(target));
    result r;
    if (scripted("_dup2", &r)) return static_cast<int>(r.value);
    return fd >= 0 ? 0 : -1;
}

// The given stream comes back unchanged and the file is not opened, so test output keeps flowing
// to its usual place.
FILE* reopen_stream(const char* path, const char* mode, FILE* stream) {
    record("freopen", text(path) + "," + text(mode) + "," + stream_name(stream));
    result r;
    if (scripted("freopen", &r) && r.value == 0) return nullptr;
    return stream;
}

// Recorded by mode and size; the real stream's buffering and the caller's buffer are left alone.
int stream_buffering(FILE* stream, char*, int mode, size_t size) {
    record("setvbuf", std::string(stream_name(stream)) + "," + std::to_string(mode) + "," +
                          std::to_string(size));
    return 0;
}

win_bool alloc_console() {
    record("AllocConsole", "");
    result r;
    if (scripted("AllocConsole", &r)) return static_cast<win_bool>(r.value);
    return 1;
}

// Just the pair of names is kept, standard stream first; neither stream is changed.
void take_over_stream(FILE* standard, FILE* opened) {
    record("take_over_stream", std::string(stream_name(standard)) + "," + stream_name(opened));
}

// The null device over a real one, whose descriptor _open_osfhandle then hands out.
win_handle create_file(const char* name, win_dword access, win_dword share, win_dword creation,
                       win_dword flags) {
    record("CreateFileA", text(name) + "," + std::to_string(access) + "," + std::to_string(share) +
                              "," + std::to_string(creation) + "," + std::to_string(flags));
    result r;
    if (scripted("CreateFileA", &r) && r.value == 0) return WIN_INVALID_HANDLE_VALUE;
    // Opened for writing whatever name and access were asked for; those show in the log.
    // Close-on-exec keeps it out of child programs.
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return WIN_INVALID_HANDLE_VALUE;
    const uintptr_t h = open_handle("file");
    // Entered beside the pipe ends, so the same paths close it: CloseHandle, _open_osfhandle's
    // hand-over, or reset().
    s().pipe_fds[h] = fd;
    // Remembered so that later calls can log this descriptor as "nul" instead of by its number.
    s().nul_fd = fd;
    return as_handle(h);
}

// Backed by a real pipe, so data written by a simulated process can be read by the code under
// test. Inheritance and size are merely logged. Both ends are separate handles and have to be
// closed separately.
win_bool create_pipe(win_handle* read, win_handle* write, win_bool inherit, win_dword size) {
    record("CreatePipe", std::to_string(inherit) + "," + std::to_string(size));
    result r;
    if (scripted("CreatePipe", &r) && r.value == 0) return 0;
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const uintptr_t r_end = open_handle("pipe");
    const uintptr_t w_end = open_handle("pipe");
    s().pipe_fds[r_end] = fds[0];
    s().pipe_fds[w_end] = fds[1];
    *read = as_handle(r_end);
    *write = as_handle(w_end);
    return 1;
}

// Runs on the real descriptor, so file positions behave as they do for other reads and writes of
// the test.
long lseek_fd(int fd, long offset, int origin) {
    record("_lseek", std::to_string(fd) + "," + std::to_string(offset) + "," +
                         std::to_string(origin));
    return static_cast<long>(lseek(fd, offset, origin));
}

// The file behind a handle of _get_osfhandle.
bool file_of(win_handle h, struct stat* st) {
    // Undoes the offset of _get_osfhandle: 0x10003 is descriptor 3. A number below the base turns
    // negative and is refused, and a closed descriptor fails in fstat.
    const intptr_t fd = reinterpret_cast<intptr_t>(h) - FD_HANDLE_BASE;
    return fd >= 0 && fstat(static_cast<int>(fd), st) == 0;
}

// Ranges include their start but not their end: 0 to 10 and 10 to 15 do not overlap, because 10 <
// 0 + 10 is false.
bool overlaps(const file_lock& l, uint64_t offset, uint64_t length) {
    return offset < l.offset + l.length && l.offset < offset + length;
}

// Locks are kept in a list and compared by device and inode, so two descriptors of the same file
// conflict as two processes would. No real file lock is taken.
win_bool lock_file(win_handle h, win_dword flags, uint64_t offset, uint64_t length) {
    record("LockFileEx", std::to_string(flags) + "," + std::to_string(offset) + "," +
                             std::to_string(length));
    result r;
    if (scripted("LockFileEx", &r) && r.value == 0) return 0;
    struct stat st;
    if (!file_of(h, &st)) {
        s().last_error = WIN_ERROR_INVALID_HANDLE;
        return 0;
    }
    const bool exclusive = (flags & WIN_LOCKFILE_EXCLUSIVE_LOCK) != 0;
    for (const file_lock& l : s().locks) {
        if (l.device != st.st_dev || l.inode != st.st_ino || !overlaps(l, offset, length)) continue;
        // Two shared locks may overlap; a conflict needs one side to be exclusive. The handle is
        // not compared, so a holder's second exclusive lock on its own range fails too.
        if (exclusive || l.exclusive) {
            // A wait for a lock no other thread will release would never end: it fails here.
            s().last_error = WIN_ERROR_LOCK_VIOLATION;
            return 0;
        }
    }
    s().locks.push_back({st.st_dev, st.st_ino, h, offset, length, exclusive});
    return 1;
}

// Removes one lock whose handle, offset and length all match. Releasing part of a range, or
// through another handle of the same file, finds nothing and reports that it is not locked.
win_bool unlock_file(win_handle h, uint64_t offset, uint64_t length) {
    record("UnlockFileEx", std::to_string(offset) + "," + std::to_string(length));
    result r;
    if (scripted("UnlockFileEx", &r) && r.value == 0) return 0;
    for (auto it = s().locks.begin(); it != s().locks.end(); ++it) {
        if (it->handle == h && it->offset == offset && it->length == length) {
            s().locks.erase(it);
            return 1;
        }
    }
    s().last_error = WIN_ERROR_NOT_LOCKED;
    return 0;
}

// ---- Network shares

win_dword share_info(const win_u16* server, const win_u16* share, win_dword level, void** buffer,
                     void** descriptor) {
    // Names are narrowed so that they can be logged and looked up under the key "server/share".
    const std::string srv = narrow(server);
    const std::string name = narrow(share);
    record("NetShareGetInfo", srv + "," + name + "," + std::to_string(level));
    *buffer = nullptr;
    *descriptor = nullptr;
    result r;
    // A scripted error returns with both outputs already null, so there is nothing to free. A
    // scripted 0 goes on to the normal lookup.
    if (scripted("NetShareGetInfo", &r) && r.value != 0) return static_cast<win_dword>(r.value);
    if (s().shares.count(srv + "/" + name) == 0) return WIN_NERR_NET_NAME_NOT_FOUND;
    *buffer = new_block(name, "share");
    *descriptor = Valid_descriptor;
    return 0;
}

// Frees the block that share_info returned. The descriptor beside it is static storage here and
// must not be freed.
win_dword free_net_buffer(void* buffer) {
    record("NetApiBufferFree", "");
    return free_block(buffer, "share") ? 0 : WIN_ERROR_INVALID_PARAMETER;
}

// Decides by address alone: the descriptor from share_info is valid and others are not. A script
// can overrule either answer.
win_bool valid_descriptor(void* descriptor) {
    record("IsValidSecurityDescriptor", "");
    result r;
    if (scripted("IsValidSecurityDescriptor", &r)) return static_cast<win_bool>(r.value);
    return descriptor == Valid_descriptor ? 1 : 0;
}

// ---- Text: bytes widen one to one (the tests' names are ASCII).

int multi_byte_to_wide(unsigned code_page, win_dword flags, const char* text, int length,
                       win_u16* out, int size) {
    // A negative length means terminated text and counts the terminator, so "abc" converts to 4
    // characters. With an explicit length no terminator is added.
    const std::string in = length < 0 ? std::string(text) + '\0' : std::string(text, length);
    record("MultiByteToWideChar", std::to_string(code_page) + "," + std::to_string(flags) + "," +
                                      in.substr(0, in.find('\0')));
    result r;
    if (scripted("MultiByteToWideChar", &r) && r.value == 0) return 0;
    // A size of 0 is not treated as a question for the length: it fails like other buffers that
    // are too small, with nothing written.
    if (static_cast<int>(in.size()) > size) {
        s().last_error = WIN_ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended into values such
    // as 0xFFE9.
    for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<unsigned char>(in[i]);
    return static_cast<int>(in.size());
}

// ---- Object security

const uintptr_t WINDOW_STATION = 0xA000;
// Fixed numbers instead of entries in the handle table, so neither counts as an open handle. This
// one stands for the desktop that the state currently names, and its target changes with
// SetThreadDesktop.
const uintptr_t THREAD_DESKTOP = 0xA001;
// Rounds four bytes up to a whole pointer: (4 + 7) / 8 * 8 = 8 with 8-byte pointers, and 4 with
// 4-byte ones.
constexpr size_t POINTER_AREA = (4 + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*);
// Three pointers lie between the start area and the DACL pointer, which puts it at 8 + 24 = 32
// with 8-byte pointers, or at 16 with 4-byte ones.
constexpr size_t ABSOLUTE_DACL_AT = POINTER_AREA + 3 * sizeof(void*);

// Little-endian, one byte at a time, so the address need not be aligned. Just the low 16 bits are
// stored; larger sizes have to be ruled out by the caller.
void put16(unsigned char* p, size_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
size_t get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
// Widened before shifting, so a top byte of 0x80 or more does not run into the sign bit of an int.
uint32_t get32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Eight fixed bytes, then four for each sub-authority counted in byte 1: one gives 12 bytes, two
// give 16. The caller's memory must hold at least the first two bytes.
size_t sid_length(const unsigned char* sid) { return 8 + 4 * size_t{sid[1]}; }

// Serialises ACEs into the layout parse_acl reads: an 8-byte ACL header, then per entry 8 bytes
// and the SID. One entry with a 12-byte SID takes 20 bytes and makes an ACL of 28.
std::string acl_bytes(const std::vector<ace>& aces) {
    std::string out(8, '\0');
    for (const ace& a : aces) {
        std::string e(8, '\0');
        e[0] = static_cast<char>(a.type);
        put16(reinterpret_cast<unsigned char*>(e.data()) + 2, 8 + a.sid.size());
        put32(reinterpret_cast<unsigned char*>(e.data()) + 4, a.mask);
        out += e + a.sid;
    }
    // The header is filled in last: its size field needs the final length, and appending may have
    // moved the string's storage.
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    p[0] = static_cast<unsigned char>(WIN_ACL_REVISION);
    put16(p + 2, out.size());
    put16(p + 4, aces.size());
    return out;
}

// The ACEs of an ACL in memory, read within its size.
bool parse_acl(const unsigned char* acl, std::vector<ace>* out, size_t* in_use) {
    // Reads the sizes stored in the ACL itself. On failure *in_use is not set and `out` may hold
    // the entries read so far, so callers must look at the result first.
    const size_t size = get16(acl + 2);
    const size_t count = get16(acl + 4);
    size_t at = 8;
    out->clear();
    for (size_t i = 0; i < count; ++i) {
        if (at + 8 > size) return false;
        const size_t n = get16(acl + at + 2);
        // A size below 8 would make n - 8 wrap around and could keep the walk from advancing; one
        // reaching past the ACL would read foreign memory.
        if (n < 8 || at + n > size) return false;
        out->push_back({acl[at], get32(acl + at + 4),
                        std::string(reinterpret_cast<const char*>(acl) + at + 8, n - 8)});
        at += n;
    }
    *in_use = at;
    return true;
}

// Finds the simulated object whose security a handle gives access to, null if there is none. Fixed
// numbers, kernel handles, named objects and desktops are tried in that order.
user_object* object_of(win_handle h) {
    const auto v = reinterpret_cast<uintptr_t>(h);
    if (v == WINDOW_STATION) return &s().window_station;
    if (auto k = s().handles.find(v);
        k != s().handles.end() && (k->second == "process" || k->second == "thread" ||
                                   k->second == "token" || k->second == "process-object")) {
        // Security is stored per kind, so all process handles share one list. The first request
        // creates it with a single entry for the system SID.
        auto it = s().kernel_security.find(k->second);
        if (it == s().kernel_security.end())
            it = s().kernel_security.emplace(k->second, user_object{k->second, true, {{0, 0x1F0FFF, system_sid()}}}).first;
        return &it->second;
    }
    // Keyed by kind and name, not by handle, so a list set through one handle is seen through
    // another and outlasts both. Views are left out because they have no security here.
    if (auto n = s().named.find(v); n != s().named.end() && n->second.kind != "view") {
        const std::string key = n->second.kind + ":" + n->second.name;
        auto it = s().named_security.find(key);
        if (it == s().named_security.end())
            it = s().named_security.emplace(key, user_object{key, true, {{0, 0x1F0001, system_sid()}}}).first;
        return &it->second;
    }
    // Falls back to an empty name for unknown handles, which the lookup below is expected not to
    // find.
    const std::string name =
        v == THREAD_DESKTOP ? s().thread_desktop
                            : (s().desktop_handles.count(v) != 0 ? s().desktop_handles[v] : "");
    auto it = s().desktops.find(name);
    return it != s().desktops.end() ? &it->second : nullptr;
}

// Handles both descriptor forms: object_security produces the one with offsets, while
// initialize_descriptor and set_descriptor_dacl build the one with pointers.
void* descriptor_dacl_of(void* descriptor, bool* present) {
    auto* sd = static_cast<unsigned char*>(descriptor);
    const size_t control = get16(sd + 2);
    *present = (control & 0x4) != 0;
    // Bit 0x8000 marks the form with offsets: the DACL lies `at` bytes from the descriptor's
    // start, and offset 0 means a null DACL.
    if ((control & 0x8000) != 0) {
        const uint32_t at = get32(sd + 16);
        return at != 0 ? sd + at : nullptr;
    }
    void* dacl = nullptr;
    // Copied bytewise because the descriptor is plain caller memory with no promised alignment.
    memcpy(&dacl, sd + ABSOLUTE_DACL_AT, sizeof dacl);
    return dacl;
}

// Gives entries as type:mask:owner separated by blanks, for example "0:1F0FFF:other". SIDs other
// than Everyone and Administrators are all written "other".
std::string aces_text(const std::vector<ace>& aces) {
    std::string t;
    for (const ace& a : aces) {
        char line[64];
        snprintf(line, sizeof line, "%s%d:%X:%s", t.empty() ? "" : " ", a.type, a.mask,
                 a.sid == everyone_sid()         ? "Everyone"
                 : a.sid == administrators_sid() ? "Administrators"
                                                 : "other");
        t += line;
    }
    return t;
}

win_bool object_security(win_handle object, win_dword* information, void* descriptor,
                         win_dword length, win_dword* needed) {
    // Looked up before logging, so that the log can name the object, or "?" when the handle is
    // unknown.
    user_object* o = object_of(object);
    record("GetUserObjectSecurity", (o != nullptr ? o->name : "?") + "," +
                                        std::to_string(*information) + "," + std::to_string(length));
    result r;
    if (scripted("GetUserObjectSecurity", &r) && r.value == 0) return 0;
    if (o == nullptr) {
        s().last_error = WIN_ERROR_INVALID_HANDLE;
        return 0;
    }
    // An object without a DACL yields a bare 20-byte descriptor; an object with an empty list
    // still gets an 8-byte ACL. The two cases stay distinct for the reader.
    const std::string acl = o->has_dacl ? acl_bytes(o->dacl) : "";
    std::string sd(20, '\0');
    auto* p = reinterpret_cast<unsigned char*>(sd.data());
    p[0] = 1;
    // 0x8000 says that offsets are used and 0x4 that a DACL is present.
    put16(p + 2, o->has_dacl ? 0x8004 : 0x8000);
    // The ACL is appended right behind the 20-byte header, so that is its offset.
    if (o->has_dacl) put32(p + 16, 20);
    sd += acl;
    *needed = static_cast<win_dword>(sd.size());
    // *needed is set before this test, so a first call with length 0 learns the size and a second
    // one fetches the data. One entry with a 12-byte SID needs 20 + 28 = 48 bytes.
    if (sd.size() > length) {
        s().last_error = WIN_ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    memcpy(descriptor, sd.data(), sd.size());
    return 1;
}

win_bool set_object_security(win_handle object, win_dword* information, void* descriptor) {
    user_object* o = object_of(object);
    bool present = false;
    void* dacl = descriptor_dacl_of(descriptor, &present);
    std::vector<ace> aces;
    size_t in_use = 0;
    // Parsing comes before logging so that the record can show the entries being set; an
    // unreadable list is logged as far as it was read.
    const bool parsed = present && dacl != nullptr &&
                        parse_acl(static_cast<unsigned char*>(dacl), &aces, &in_use);
    record("SetUserObjectSecurity", (o != nullptr ? o->name : "?") + "," +
                                        std::to_string(*information) + "," + aces_text(aces));
    result r;
    if (scripted("SetUserObjectSecurity", &r) && r.value == 0) return 0;
    // A descriptor without a DACL, with a null one or with a damaged one is refused, so the
    // object's list is changed only by a complete new list.
    if (o == nullptr || !parsed) {
        s().last_error = WIN_ERROR_INVALID_PARAMETER;
        return 0;
    }
    o->has_dacl = true;
    // Replaces the whole list. Callers that want to add an entry must read the old ones first and
    // write them back too.
    o->dacl = aces;
    return 1;
}

win_bool kernel_security(win_handle object, win_dword information, void* descriptor,
                         win_dword length, win_dword* needed) {
    // Logs the handle's kind, then lets object_security do the work. That adds a
    // GetUserObjectSecurity record as well and also honours scripts queued under that name.
    record("GetKernelObjectSecurity", kind_of(object));
    result r;
    if (scripted("GetKernelObjectSecurity", &r) && r.value == 0) return 0;
    win_dword i = information;
    return object_security(object, &i, descriptor, length, needed);
}

win_bool set_kernel_security(win_handle object, win_dword information, void* descriptor) {
    // Like the reading side, this leaves two records and can be failed by a script for either
    // call.
    record("SetKernelObjectSecurity", kind_of(object));
    result r;
    if (scripted("SetKernelObjectSecurity", &r) && r.value == 0) return 0;
    win_dword i = information;
    return set_object_security(object, &i, descriptor);
}

win_bool allocate_sid(const uint8_t* authority, uint8_t count, win_dword s0, win_dword s1,
                      win_dword s2, win_dword s3, win_dword s4, win_dword s5, win_dword s6,
                      win_dword s7, void** sid) {
    record("AllocateAndInitializeSid", std::to_string(count));
    result r;
    // The script is tested first, so it is used up even when the count alone would refuse the
    // call. Eight is the number of sub-authorities the parameters can carry.
    if ((scripted("AllocateAndInitializeSid", &r) && r.value == 0) || count > 8) {
        *sid = nullptr;
        return 0;
    }
    // Layout: revision 1, the count, six authority bytes, then the sub-authorities in
    // little-endian order. With a count of 2 that makes 16 bytes.
    std::string bytes(8 + 4 * size_t{count}, '\0');
    bytes[0] = 1;
    bytes[1] = static_cast<char>(count);
    memcpy(bytes.data() + 2, authority, 6);
    const win_dword subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    for (int i = 0; i < count; ++i)
        put32(reinterpret_cast<unsigned char*>(bytes.data()) + 8 + 4 * i, subs[i]);
    // Built without new_block, so the block is exactly as long as the SID, with no extra zero
    // byte. It is registered the same way and is released through free_block.
    auto block = std::make_unique<std::vector<unsigned char>>(bytes.begin(), bytes.end());
    *sid = block->data();
    s().handles[reinterpret_cast<uintptr_t>(*sid)] = "sid";
    Blocks[*sid] = std::move(block);
    return 1;
}

void* free_sid(void* sid) {
    record("FreeSid", "");
    // The result is dropped, but a wrong or repeated free still leaves an entry in double_closes
    // for the test to find.
    free_block(sid, "sid");
    return nullptr;
}

win_bool initialize_acl(void* acl, win_dword length, win_dword revision) {
    record("InitializeAcl", std::to_string(length) + "," + std::to_string(revision));
    result r;
    if (scripted("InitializeAcl", &r) && r.value == 0) return 0;
    // The header alone takes 8 bytes, and the size field has 16 bits, so longer ACLs could not be
    // described.
    if (length < 8 || length > 0xFFFF) {
        s().last_error = WIN_ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    auto* p = static_cast<unsigned char*>(acl);
    // Zeroing sets the entry count to 0; the rest of the caller's buffer is left as it is, beyond
    // the count and not read by parse_acl.
    memset(p, 0, 8);
    p[0] = static_cast<unsigned char>(revision);
    put16(p + 2, length);
    return 1;
}

// Appends prepared entries behind those in use. The starting index is logged but does not move
// them, so new entries land at the end.
win_bool add_ace(void* acl, win_dword revision, win_dword start, void* aces, win_dword length) {
    record("AddAce", std::to_string(revision) + "," + std::to_string(start) + "," +
                         std::to_string(length));
    result r;
    if (scripted("AddAce", &r) && r.value == 0) return 0;
    auto* p = static_cast<unsigned char*>(acl);
    std::vector<ace> have;
    size_t in_use = 0;
    // `in_use` comes from walking the entries, while the limit is the size given to InitializeAcl.
    // With 28 of 48 bytes used, one more 20-byte entry just fits.
    if (!parse_acl(p, &have, &in_use) || in_use + length > get16(p + 2)) {
        s().last_error = 1344;  // ERROR_ALLOTTED_SPACE_EXCEEDED
        return 0;
    }
    memcpy(p + in_use, aces, length);
    size_t added = 0;
    // One call may bring several entries, so they are counted by following their sizes. A size
    // below 8 ends the count, which also stops a zero size from looping for ever.
    for (size_t at = 0; at + 8 <= length && get16(static_cast<unsigned char*>(aces) + at + 2) >= 8;
         at += get16(static_cast<unsigned char*>(aces) + at + 2))
        ++added;
    put16(p + 4, get16(p + 4) + added);
    return 1;
}

// Returns a pointer into the ACL, not a copy, so it is valid as long as the ACL's memory and
// writing through it changes the ACL.
win_bool get_ace(void* acl, win_dword index, void** out) {
    record("GetAce", std::to_string(index));
    result r;
    if (scripted("GetAce", &r) && r.value == 0) return 0;
    auto* p = static_cast<unsigned char*>(acl);
    size_t at = 8;
    for (win_dword i = 0; i < get16(p + 4); ++i) {
        if (i == index) {
            *out = p + at;
            return 1;
        }
        // Entries vary in length, so the position is found by adding up the sizes of those before
        // it.
        at += get16(p + at + 2);
    }
    s().last_error = WIN_ERROR_INVALID_PARAMETER;
    return 0;
}

win_bool acl_information(void* acl, void* information, win_dword length, int kind) {
    record("GetAclInformation", std::to_string(kind));
    result r;
    if (scripted("GetAclInformation", &r) && r.value == 0) return 0;
    std::vector<ace> aces;
    size_t in_use = 0;
    auto* p = static_cast<unsigned char*>(acl);
    // Just the size query is supported, and the ACL has to parse completely before its figures are
    // trusted.
    if (kind != WIN_ACL_SIZE_INFORMATION || length < sizeof(acl_size_information) ||
        !parse_acl(p, &aces, &in_use)) {
        s().last_error = WIN_ERROR_INVALID_PARAMETER;
        return 0;
    }
    // Entry count, bytes used including the header, and bytes free: an ACL made with 100 bytes
    // holding one 20-byte entry gives 1, 28 and 72.
    acl_size_information info{static_cast<win_dword>(aces.size()), static_cast<win_dword>(in_use),
                              static_cast<win_dword>(get16(p + 2) - in_use)};
    memcpy(information, &info, sizeof info);
    return 1;
}

win_bool get_descriptor_dacl(void* descriptor, win_bool* present, void** dacl,
                             win_bool* defaulted) {
    record("GetSecurityDescriptorDacl", "");
    result r;
    if (scripted("GetSecurityDescriptorDacl", &r) && r.value == 0) return 0;
    // Presence and pointer are reported separately: a DACL can be present and null, so callers
    // need to look at both.
    bool has = false;
    *dacl = descriptor_dacl_of(descriptor, &has);
    *present = has ? 1 : 0;
    *defaulted = 0;
    return 1;
}

win_bool initialize_descriptor(void* descriptor, win_dword revision) {
    record("InitializeSecurityDescriptor", std::to_string(revision));
    // Clears up to and including the DACL pointer, 40 bytes with 8-byte pointers, so the caller's
    // buffer must be at least that long. The cleared control field marks the pointer form.
    memset(descriptor, 0, ABSOLUTE_DACL_AT + sizeof(void*));
    static_cast<unsigned char*>(descriptor)[0] = static_cast<unsigned char>(revision);
    return 1;
}

win_bool set_descriptor_dacl(void* descriptor, win_bool present, void* dacl, win_bool defaulted) {
    record("SetSecurityDescriptorDacl", std::to_string(present) + "," + std::to_string(defaulted));
    auto* sd = static_cast<unsigned char*>(descriptor);
    put16(sd + 2, present != 0 ? 0x4 : 0);
    // Stores the address and copies nothing: the ACL must stay alive and in place until the
    // descriptor has been used.
    memcpy(sd + ABSOLUTE_DACL_AT, &dacl, sizeof dacl);
    return 1;
}

win_bool copy_sid(win_dword length, void* destination, void* source) {
    record("CopySid", std::to_string(length));
    result r;
    if (scripted("CopySid", &r) && r.value == 0) return 0;
    // The length is taken from the source SID itself; `length` is the room at the destination,
    // which stays unwritten when too small.
    const size_t n = sid_length(static_cast<unsigned char*>(source));
    if (length < n) {
        s().last_error = WIN_ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    memcpy(destination, source, n);
    return 1;
}

// Lengths are compared first, so memcmp does not run past the shorter SID. Neither this nor the
// length query is logged.
win_bool equal_sid(void* a, void* b) {
    const size_t n = sid_length(static_cast<unsigned char*>(a));
    return n == sid_length(static_cast<unsigned char*>(b)) && memcmp(a, b, n) == 0 ? 1 : 0;
}

win_dword get_sid_length(void* sid) {
    return static_cast<win_dword>(sid_length(static_cast<unsigned char*>(sid)));
}

// ---- Window stations and desktops

win_handle process_window_station() {
    record("GetProcessWindowStation", "");
    result r;
    if (scripted("GetProcessWindowStation", &r) && r.value == 0) return nullptr;
    // The same fixed handle each time. It is not entered in the handle table, so the caller has
    // nothing to close.
    return reinterpret_cast<win_handle>(WINDOW_STATION);
}

win_bool object_information(win_handle object, int index, void* information, win_dword length,
                            win_dword* needed) {
    const auto v = reinterpret_cast<uintptr_t>(object);
    const user_object* o = object_of(object);
    std::string name = o != nullptr ? o->name : "";
    // The name is taken straight from the state, so the query works even if that desktop has no
    // entry in the desktop map.
    if (v == THREAD_DESKTOP) name = s().thread_desktop;
    record("GetUserObjectInformationA", name + "," + std::to_string(index) + "," +
                                            std::to_string(length));
    result r;
    if (scripted("GetUserObjectInformationA", &r) && r.value == 0) return 0;
    if (name.empty() || index != WIN_UOI_NAME) {
        s().last_error = WIN_ERROR_INVALID_HANDLE;
        return 0;
    }
    *needed = static_cast<win_dword>(name.size() + 1);
    // The size was stored just before, so a call with a null buffer serves to ask for it.
    // "Default" would need 8 bytes with the terminator.
    if (information == nullptr || length < name.size() + 1) {
        s().last_error = WIN_ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    memcpy(information, name.c_str(), name.size() + 1);
    return 1;
}

win_handle open_desktop(const char* name, win_dword flags, win_bool inherit, win_dword access) {
    record("OpenDesktopA", text(name) + "," + std::to_string(flags) + "," +
                               std::to_string(inherit) + "," + std::to_string(access));
    result r;
    if (scripted("OpenDesktopA", &r) && r.value == 0) return nullptr;
    // The name must match an existing desktop exactly. Flags, inheritance and access are logged
    // but do not affect the outcome.
    if (s().desktops.count(name) == 0) {
        s().last_error = WIN_ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    const uintptr_t h = open_handle("desktop");
    s().desktop_handles[h] = name;
    return reinterpret_cast<win_handle>(h);
}

win_handle create_desktop(const char* name, const char* device, void* mode, win_dword flags,
                          win_dword access, void* attributes) {
    record("CreateDesktopA", text(name) + "," + text(device) + "," + (mode ? "mode" : "-") + "," +
                                 std::to_string(flags) + "," + std::to_string(access) + "," +
                                 (attributes ? "attributes" : "-"));
    result r;
    if (scripted("CreateDesktopA", &r) && r.value == 0) return nullptr;
    // An existing desktop of this name is replaced and its access list starts over, with one entry
    // for the system SID.
    s().desktops[name] = {name, true, {{0, 0xF01FF, system_sid()}}};
    const uintptr_t h = open_handle("desktop");
    s().desktop_handles[h] = name;
    return reinterpret_cast<win_handle>(h);
}

win_bool set_thread_desktop(win_handle desktop) {
    const auto v = reinterpret_cast<uintptr_t>(desktop);
    record("SetThreadDesktop", s().desktop_handles.count(v) != 0 ? s().desktop_handles[v] : "?");
    result r;
    if (scripted("SetThreadDesktop", &r) && r.value == 0) return 0;
    // Requires a handle from open_desktop or create_desktop that is still open; the fixed thread
    // handle is refused.
    if (s().desktop_handles.count(v) == 0) {
        s().last_error = WIN_ERROR_INVALID_HANDLE;
        return 0;
    }
    // Stored as a name, so the thread's desktop survives closing the handle it was set with.
    s().thread_desktop = s().desktop_handles[v];
    return 1;
}

win_handle thread_desktop(win_dword) {
    record("GetThreadDesktop", "");
    return reinterpret_cast<win_handle>(THREAD_DESKTOP);
}

win_dword current_thread() { return 1; }

// Closes the handle while the desktop itself stays in the map. The handle from GetThreadDesktop is
// not in the table, so closing it fails and counts as a double close.
win_bool close_desktop(win_handle desktop) {
    const auto v = reinterpret_cast<uintptr_t>(desktop);
    record("CloseDesktop", s().desktop_handles.count(v) != 0 ? s().desktop_handles[v] : "?");
    if (!close_handle(v, "desktop")) return 0;
    s().desktop_handles.erase(v);
    return 1;
}

// ---- Named sections and mutexes

win_handle new_named(const std::string& kind, const std::string& name) {
    // Enters the handle twice: under its kind for leak checks, and with name and current process
    // number, which end_process uses to find what a process held.
    const uintptr_t h = open_handle(kind);
    s().named[h] = {kind, name, s().process};
    return reinterpret_cast<win_handle>(h);
}

win_handle create_mapping(win_handle file, void* attributes, win_dword protect,
                          win_dword size_high, win_dword size_low, const char* name) {
    record("CreateFileMappingA", std::string(file == WIN_INVALID_HANDLE_VALUE ? "paging" : "file") +
                                     "," + (attributes ? "attributes" : "-") + "," +
                                     std::to_string(protect) + "," + std::to_string(size_high) +
                                     "," + std::to_string(size_low) + "," + text(name));
    result r;
    if (scripted("CreateFileMappingA", &r) && r.value == 0) return nullptr;
    // Indexing creates an empty pointer for a new name, so the test below tells a new section from
    // an existing one.
    auto& section = s().sections[name];
    if (section) {
        // A handle is still returned in this case, and the section keeps its old size and
        // contents. The last error is the caller's one sign that it did not create the section.
        s().last_error = WIN_ERROR_ALREADY_EXISTS;
    } else {
        section = std::make_shared<section_object>();
        section->bytes.assign(size_low, 0);
        // Cleared so that an older error is not taken for "already exists".
        s().last_error = 0;
    }
    // Counts open handles, not views; close_named removes the name when this drops to 0.
    ++section->handles;
    return new_named("section", name);
}

win_handle open_mapping(win_dword access, win_bool inherit, const char* name) {
    record("OpenFileMappingA", std::to_string(access) + "," + std::to_string(inherit) + "," +
                                   text(name));
    result r;
    if (scripted("OpenFileMappingA", &r) && r.value == 0) return nullptr;
    // Opening does not create: a missing name fails, unlike with CreateFileMappingA.
    auto it = s().sections.find(name);
    if (it == s().sections.end()) {
        s().last_error = WIN_ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    ++it->second->handles;
    return new_named("section", name);
}

void* map_view(win_handle section, win_dword access, win_dword high, win_dword low, size_t bytes) {
    const auto h = reinterpret_cast<uintptr_t>(section);
    record("MapViewOfFile", std::to_string(access) + "," + std::to_string(high) + "," +
                                std::to_string(low) + "," + std::to_string(bytes));
    result r;
    if (scripted("MapViewOfFile", &r) && r.value == 0) return nullptr;
    auto it = s().named.find(h);
    if (it == s().named.end() || it->second.kind != "section") {
        s().last_error = WIN_ERROR_INVALID_HANDLE;
        return nullptr;
    }
    auto obj = s().sections[it->second.name];
    // A view may not be larger than the section. The offsets are logged and otherwise ignored, so
    // a view starts at the first byte.
    if (bytes > obj->bytes.size()) {
        s().last_error = WIN_ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // Each view is its own address: a copy of the bytes would not be shared, so views of one
    // section are told apart by a counter in the handle table only.
    void* view = obj->bytes.data();
    // The key identifies the view in the tables while the caller gets the address of the bytes, so
    // two views of one section share an address but have separate entries.
    const uintptr_t key = open_handle("view");
    // This shared pointer keeps the bytes alive after the last section handle is closed.
    s().views[reinterpret_cast<const void*>(key)] = obj;
    s().named[key] = {"view", it->second.name, s().process};
    return view;
}

// Searches the current process's views for one at this address and removes it. An address mapped
// twice therefore takes two calls, and a further one is recorded as a double close.
win_bool unmap_view(const void* view) {
    record("UnmapViewOfFile", "");
    for (auto it = s().named.begin(); it != s().named.end(); ++it) {
        if (it->second.kind != "view" || it->second.process != s().process) continue;
        auto obj = s().views[reinterpret_cast<const void*>(it->first)];
        if (obj->bytes.data() != view) continue;
        s().views.erase(reinterpret_cast<const void*>(it->first));
        s().handles.erase(it->first);
        s().named.erase(it);
        return 1;
    }
    s().double_closes.push_back("view");
    return 0;
}

win_handle create_mutex(void* attributes, win_bool initial_owner, const char* name) {
    record("CreateMutexA", std::string(attributes ? "attributes" : "-") + "," +
                               std::to_string(initial_owner) + "," + text(name));
    result r;
    if (scripted("CreateMutexA", &r) && r.value == 0) return nullptr;
    // As with sections, an empty pointer marks a new name.
    auto& m = s().mutexes[name];
    if (m) {
        s().last_error = WIN_ERROR_ALREADY_EXISTS;
    } else {
        m = std::make_shared<mutex_object>();
        // Ownership is granted at creation alone. For an existing mutex the request is ignored, so
        // the caller has to wait for it.
        if (initial_owner != 0) {
            m->owner = s().process;
            m->count = 1;
        }
        s().last_error = 0;
    }
    ++m->handles;
    return new_named("mutex", name);
}

win_handle open_mutex(win_dword access, win_bool inherit, const char* name) {
    record("OpenMutexA", std::to_string(access) + "," + std::to_string(inherit) + "," + text(name));
    result r;
    if (scripted("OpenMutexA", &r) && r.value == 0) return nullptr;
    auto it = s().mutexes.find(name);
    if (it == s().mutexes.end()) {
        s().last_error = WIN_ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    ++it->second->handles;
    return new_named("mutex", name);
}

// Resolves a handle through its name, so all handles of one name lead to the same mutex. Null for
// closed handles and for other kinds.
mutex_object* mutex_of(win_handle h) {
    auto it = s().named.find(reinterpret_cast<uintptr_t>(h));
    if (it == s().named.end() || it->second.kind != "mutex") return nullptr;
    return s().mutexes[it->second.name].get();
}

win_dword wait_for(win_handle object, win_dword ms) {
    record("WaitForSingleObject", std::to_string(ms));
    result r;
    mutex_object* m = mutex_of(object);
    // A scripted value is returned as it is, but a successful one also takes the mutex, whoever
    // held it; without that the later release would be judged wrong.
    if (scripted("WaitForSingleObject", &r)) {
        const auto v = static_cast<win_dword>(r.value);
        if (m != nullptr && (v == WIN_WAIT_OBJECT_0 || v == WIN_WAIT_ABANDONED)) {
            m->owner = s().process;  // the wait was given the mutex
            ++m->count;
        }
        return v;
    }
    if (m == nullptr) {
        s().last_error = WIN_ERROR_INVALID_HANDLE;
        return WIN_WAIT_FAILED;
    }
    // Does not block: a mutex held by another simulated process times out at once, whatever time
    // was given. Owner 0 means free, so simulated processes need other numbers.
    if (m->owner != 0 && m->owner != s().process) return WIN_WAIT_TIMEOUT;
    // Reported to the first waiter after the owner's end and then cleared; that waiter does own
    // the mutex.
    const bool abandoned = m->abandoned;
    m->abandoned = false;
    m->owner = s().process;
    // The same process may take the mutex repeatedly and must release it as often.
    ++m->count;
    return abandoned ? WIN_WAIT_ABANDONED : WIN_WAIT_OBJECT_0;
}

win_bool release_mutex(win_handle mutex) {
    record("ReleaseMutex", "");
    mutex_object* m = mutex_of(mutex);
    // Releasing without owning is noted by mutex name in bad_releases, so a test sees it even if
    // the code ignores the result.
    if (m == nullptr || m->owner != s().process || m->count == 0) {
        s().bad_releases.push_back(m == nullptr ? "?" : s().named[reinterpret_cast<uintptr_t>(mutex)].name);
        s().last_error = 288;  // ERROR_NOT_OWNER
        return 0;
    }
    // After two waits the first release leaves the count at 1 and the owner in place; the second
    // frees the mutex.
    if (--m->count == 0) m->owner = 0;
    return 1;
}

// Handles of the kernel objects CloseHandle closes besides the named ones.
const std::set<std::string> Kernel_kinds = {"process", "thread", "std", "duplicate",
                                            "process-object", "token", "pipe", "file"};

win_bool close_named(win_handle object) {
    const auto h = reinterpret_cast<uintptr_t>(object);
    auto it = s().named.find(h);
    record("CloseHandle", it != s().named.end() ? it->second.name : "?");
    // Unnamed kernel handles are handled first. Their process, token and descriptor entries go
    // too, and a pipe end's real descriptor is closed, which is what lets a reader see the end of
    // the data.
    if (auto k = s().handles.find(h);
        it == s().named.end() && k != s().handles.end() && Kernel_kinds.count(k->second) != 0) {
        s().handles.erase(k);
        s().process_handles.erase(h);
        s().token_accounts.erase(h);
        if (auto p = s().pipe_fds.find(h); p != s().pipe_fds.end()) {
            close(p->second);
            s().pipe_fds.erase(p);
        }
        return 1;
    }
    // Views have their own call and are refused here. Unknown handles land here as well, including
    // ones of a kind with its own closing call, such as desktops.
    if (it == s().named.end() || it->second.kind == "view") {
        s().double_closes.push_back("handle");
        return 0;
    }
    // Copied, because the entry is erased before its kind and name are used.
    const named_handle n = it->second;
    s().named.erase(it);
    s().handles.erase(h);
    if (n.kind == "section") {
        auto obj = s().sections[n.name];
        // With the last handle the name disappears, so a later create starts a fresh section even
        // while old views still exist.
        if (--obj->handles == 0) s().sections.erase(n.name);  // views keep the bytes alive
    } else {
        auto obj = s().mutexes[n.name];
        // The mutex goes with its last handle, along with its owner and its abandoned mark.
        if (--obj->handles == 0) s().mutexes.erase(n.name);
    }
    return 1;
}

// Time stands still here: differences between two readings are 0, which makes results repeatable
// but cannot end a loop waiting for ticks to pass.
win_dword tick_count() { return 123456; }

void set_last_error(win_dword number) { s().last_error = number; }

// ---- Services and the event log

win_bool start_dispatcher(const service_entry* table) {
    std::string names;
    // The table ends at an entry with a null name. Names are logged as "first;second;"; the
    // service functions are not run, and the call returns at once.
    for (const service_entry* e = table; e->name != nullptr; ++e) names += std::string(e->name) + ";";
    record("StartServiceCtrlDispatcherA", names);
    result r;
    return scripted("StartServiceCtrlDispatcherA", &r) ? static_cast<win_bool>(r.value) : 1;
}

win_handle register_handler(const char* name, service_handler_fn handler) {
    record("RegisterServiceCtrlHandlerA", text(name));
    result r;
    if (scripted("RegisterServiceCtrlHandlerA", &r) && r.value == 0) return nullptr;
    // Kept so that a test can call the handler itself and play the service manager.
    s().service_handler = handler;
    s().service_registered = name;
    return reinterpret_cast<win_handle>(uintptr_t{0x5E5});  // not closed by its holder
}

win_bool set_service_status(win_handle, const service_status* status) {
    record("SetServiceStatus", std::to_string(status->state) + "," +
                                   std::to_string(status->win32_exit_code) + "," +
                                   std::to_string(status->check_point) + "," +
                                   std::to_string(status->wait_hint));
    result r;
    if (scripted("SetServiceStatus", &r) && r.value == 0) return 0;
    // Accepted reports are stored whole, so tests can check fields the log line omits. A scripted
    // failure is logged but not stored.
    s().statuses.push_back(*status);
    return 1;
}

win_handle register_source(const char* server, const char* source) {
    record("RegisterEventSourceA", text(server) + "," + text(source));
    result r;
    if (scripted("RegisterEventSourceA", &r) && r.value == 0) return nullptr;
    return reinterpret_cast<win_handle>(open_handle("event source"));
}

win_bool report_event(win_handle source, uint16_t type, uint16_t category, win_dword id,
                      void* user_sid, uint16_t count, win_dword data_size, const char** strings,
                      void* data) {
    record("ReportEventA", std::to_string(type) + "," + std::to_string(category) + "," +
                               std::to_string(id) + "," + (user_sid ? "sid" : "-") + "," +
                               std::to_string(count) + "," + std::to_string(data_size) + "," +
                               (data ? "data" : "-"));
    // The source must still be open; this call takes no scripts, so a closed source is its way to
    // fail.
    if (s().handles.count(reinterpret_cast<uintptr_t>(source)) == 0) return 0;
    event e{type, id, {}};
    // Strings are copied, so the stored event outlives the caller's buffers.
    for (int i = 0; i < count; ++i) e.strings.push_back(strings[i]);
    s().events.push_back(e);
    return 1;
}

win_bool deregister_source(win_handle source) {
    record("DeregisterEventSource", "");
    // Succeeds once per registration; a repeat is listed in double_closes.
    return close_handle(reinterpret_cast<uintptr_t>(source), "event source") ? 1 : 0;
}

// ---- Processes and sockets

win_handle as_handle(uintptr_t h) { return reinterpret_cast<win_handle>(h); }

win_handle open_manager(const char* machine, const char* database, win_dword access) {
    record("OpenSCManagerA", text(machine) + "," + text(database) + "," + std::to_string(access));
    result r;
    if (scripted("OpenSCManagerA", &r) && r.value == 0) return nullptr;
    return as_handle(open_handle("service manager"));
}

win_handle open_service(win_handle manager, const char* name, win_dword access) {
    // The manager's kind is logged so that a test can see which handle was passed; "?" would mean
    // that it was no longer open.
    record("OpenServiceA", kind_of(manager) + "," + text(name) + "," + std::to_string(access));
    result r;
    if (scripted("OpenServiceA", &r) && r.value == 0) return nullptr;
    return as_handle(open_handle("service"));
}

// The configuration record: its start name, in the buffer after a pointer-sized header.
win_bool query_service_config(win_handle service, void* buffer, win_dword bytes,
                              win_dword* needed, const char** start_name) {
    record("QueryServiceConfigA", kind_of(service) + "," + std::to_string(bytes));
    *start_name = nullptr;
    result r;
    if (scripted("QueryServiceConfigA", &r) && r.value == 0) return 0;
    // With 8-byte pointers, an 11-character name needs 8 + 11 + 1 = 20 bytes. The size is stored
    // before the check, so a first call with a null buffer can ask for it.
    const std::string& name = s().start_name;
    *needed = static_cast<win_dword>(sizeof(void*) + name.size() + 1);
    if (buffer == nullptr || bytes < *needed) {
        s().last_error = WIN_ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    // The name handed back points into the caller's buffer and is valid as long as that buffer. An
    // empty name is reported as null.
    char* at = static_cast<char*>(buffer) + sizeof(void*);
    memcpy(at, name.c_str(), name.size() + 1);
    *start_name = name.empty() ? nullptr : at;
    return 1;
}

win_bool close_service_handle(win_handle h) {
    const std::string kind = kind_of(h);
    record("CloseServiceHandle", kind);
    // The kind is checked before close_handle, so a foreign handle fails without being noted as a
    // double close.
    return (kind == "service" || kind == "service manager") &&
           close_handle(reinterpret_cast<uintptr_t>(h), kind);
}

win_bool logon_user(const char* user, const char* domain, const char* password, win_dword type,
                    win_dword provider, win_handle* token) {
    // The password is not recorded: a test looks for it in the calls to see that it leaks nowhere.
    record("LogonUserA", text(user) + "," + text(domain) + "," + std::to_string(type) + "," +
                             std::to_string(provider));
    result r;
    if (scripted("LogonUserA", &r) && r.value == 0) return 0;
    const std::string account = text(domain) + "\\" + text(user);
    auto it = s().passwords.find(account);
    if (it == s().passwords.end() || it->second != text(password)) {
        s().last_error = 1326;  // ERROR_LOGON_FAILURE
        return 0;
    }
    const uintptr_t h = open_handle("token");
    // The token remembers its account, from which impersonation, process start and token queries
    // later take the identity.
    s().token_accounts[h] = account;
    *token = as_handle(h);
    return 1;
}

win_bool impersonate_user(win_handle token) {
    record("ImpersonateLoggedOnUser", kind_of(token));
    result r;
    if (scripted("ImpersonateLoggedOnUser", &r) && r.value == 0) return 0;
    // Any open token with an account will do, whether it came from a logon, a process or a
    // duplication.
    auto it = s().token_accounts.find(reinterpret_cast<uintptr_t>(token));
    if (it == s().token_accounts.end()) {
        s().last_error = WIN_ERROR_INVALID_HANDLE;
        return 0;
    }
    // Holds the account acted for until RevertToSelf empties it. It is separate from the flag used
    // by the security context calls.
    s().impersonated = it->second;
    return 1;
}

win_bool revert_to_self() {
    record("RevertToSelf", "");
    result r;
    if (scripted("RevertToSelf", &r) && r.value == 0) return 0;
    s().impersonated.clear();
    return 1;
}

// A user's profile gives "%TEMP%" and "%TMP%" as "C:\\Users\\<user>\\Temp".
win_bool expand_for_user(win_handle token, const char* in, char* out, win_dword size) {
    record("ExpandEnvironmentStringsForUserA", kind_of(token) + "," + text(in));
    result r;
    if (scripted("ExpandEnvironmentStringsForUserA", &r) && r.value == 0) return 0;
    auto it = s().token_accounts.find(reinterpret_cast<uintptr_t>(token));
    if (it == s().token_accounts.end()) return 0;
    // Takes what follows the backslash: for "DOM\bob" this is "bob", so %TEMP% gives
    // C:\Users\bob\Temp. Strings other than the two variables come back unchanged.
    const std::string user = it->second.substr(it->second.find('\\') + 1);
    const std::string value = std::string(in) == "%TEMP%" || std::string(in) == "%TMP%"
                                  ? "C:\\Users\\" + user + "\\Temp"
                                  : in;
    // The size must also hold the terminator. Too small a buffer fails and stays unwritten.
    if (size <= value.size()) return 0;
    memcpy(out, value.c_str(), value.size() + 1);
    return 1;
}

// Common part of both process calls; `call` selects the log name and the script queue. A null
// token means that the process runs without an account of its own, and the stored account is then
// empty.
win_bool start_process(const char* call, win_handle token, const char* application,
                       char* command_line, win_bool inherit, win_dword flags,
                       const start_information* start, process_information* out) {
    record(call, text(application) + "," + text(command_line));
    result r;
    if (scripted(call, &r) && r.value == 0) return 0;
    std::string account;
    if (token != nullptr) {
        auto it = s().token_accounts.find(reinterpret_cast<uintptr_t>(token));
        if (it == s().token_accounts.end()) {
            s().last_error = WIN_ERROR_INVALID_HANDLE;
            return 0;
        }
        account = it->second;
    }
    // Keeps what a test may want to check. The standard handles are stored as kinds, such as
    // "pipe,pipe,file", because their numbers mean nothing to a test.
    s().processes.push_back({command_line, flags, text(start->desktop), inherit != 0,
                             start->flags, start->show_window,
                             kind_of(start->input) + "," + kind_of(start->output) + "," +
                                 kind_of(start->error),
                             account});
    // Plays the started program: its output is written into the pipe right away, before the caller
    // can read. It has to fit the pipe's buffer, or this write would block.
    if (auto p = s().pipe_fds.find(reinterpret_cast<uintptr_t>(start->output));
        p != s().pipe_fds.end() && !s().launcher_output.empty()) {
        if (write(p->second, s().launcher_output.data(), s().launcher_output.size()) < 0)
            return 0;
    }
    // Process and thread are two handles, and the caller has to close both.
    out->process = reinterpret_cast<win_handle>(open_handle("process"));
    out->thread = reinterpret_cast<win_handle>(open_handle("thread"));
    out->process_id = s().next_pid;
    out->thread_id = s().next_pid + 1;
    // The process also joins the table, so later queries by id or through this handle find it.
    table_process& p = s().process_table[s().next_pid];
    p.module = "started";
    s().process_handles[reinterpret_cast<uintptr_t>(out->process)] = s().next_pid;
    return 1;
}

win_bool create_process_as_user(win_handle token, const char* application, char* command_line,
                                win_bool inherit, win_dword flags, const start_information* start,
                                process_information* out) {
    return start_process("CreateProcessAsUserA", token, application, command_line, inherit, flags,
                         start, out);
}

win_dword resume_thread(win_handle thread) {
    record("ResumeThread", kind_of(thread));
    // Fails for handles that are closed or not threads. Successful calls are counted, so a test
    // can see that a suspended process was set running.
    if (kind_of(thread) != "thread") return WIN_MAXDWORD;
    ++s().resumed;
    return 1;
}

win_bool create_process(const char* application, char* command_line, win_bool inherit,
                        win_dword flags, const start_information* start,
                        process_information* out) {
    return start_process("CreateProcessA", nullptr, application, command_line, inherit, flags,
                         start, out);
}

win_handle current_process() { return as_handle(0xFFFF); }  // a pseudo handle, never closed

win_handle std_handle(win_dword which) {
    const int i = which == WIN_STD_INPUT_HANDLE ? 0 : which == WIN_STD_OUTPUT_HANDLE ? 1 : 2;
    // Made on first request and reused afterwards, so repeated queries give the same handle. A
    // value that is neither input nor output counts as error output.
    if (s().std_handles[i] == 0) s().std_handles[i] = open_handle("std");
    return as_handle(s().std_handles[i]);
}

win_bool duplicate_handle(win_handle, win_handle source, win_handle, win_handle* target,
                          win_dword access, win_bool inherit, win_dword options) {
    record("DuplicateHandle", kind_of(source) + "," + std::to_string(access) + "," +
                                  std::to_string(inherit) + "," + std::to_string(options));
    result r;
    if (scripted("DuplicateHandle", &r) && r.value == 0) return 0;
    // A pipe end gets a second real descriptor, so the copies are closed independently and the
    // pipe ends only when the last writer is gone. Other handles become a plain "duplicate"
    // without further contents.
    if (auto p = s().pipe_fds.find(reinterpret_cast<uintptr_t>(source)); p != s().pipe_fds.end()) {
        const uintptr_t h = open_handle("pipe");
        s().pipe_fds[h] = dup(p->second);
        *target = as_handle(h);
        return 1;
    }
    *target = as_handle(open_handle("duplicate"));
    return 1;
}

win_handle current_process();

// The table entry of an open process or token handle, null when there is none.
table_process* process_of(win_handle h) {
    // Two steps: handle to process id, then id to table entry. Null when either is missing, for
    // example after the handle was closed.
    auto it = s().process_handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == s().process_handles.end()) return nullptr;
    auto p = s().process_table.find(it->second);
    return p != s().process_table.end() ? &p->second : nullptr;
}

win_handle open_process(win_dword access, win_bool, win_dword pid) {
    record("OpenProcess", std::to_string(access) + "," + std::to_string(pid));
    result r;
    if (scripted("OpenProcess", &r) && r.value == 0) return nullptr;
    auto it = s().process_table.find(pid);
    if (it == s().process_table.end() || it->second.other_account) {
        // Lets callers tell a process that no longer exists, an invalid parameter, from one that
        // belongs to another account, access denied.
        s().last_error = it == s().process_table.end() ? WIN_ERROR_INVALID_PARAMETER
                                                       : WIN_ERROR_ACCESS_DENIED;
        return nullptr;
    }
    const uintptr_t h = open_handle("process-object");
    s().process_handles[h] = pid;
    return as_handle(h);
}

win_bool exit_code_of(win_handle process, win_dword* code) {
    record("GetExitCodeProcess", "");
    result r;
    if (scripted("GetExitCodeProcess", &r) && r.value == 0) return 0;
    // The code comes from the table, where a test or TerminateProcess has put it.
    table_process* p = process_of(process);
    if (p == nullptr) {
        s().last_error = WIN_ERROR_INVALID_HANDLE;
        return 0;
    }
    *code = p->exit_code;
    return 1;
}

win_bool terminate_process(win_handle process, unsigned code) {
    // Looked up ahead of the record so that the log can show the process id instead of the handle.
    auto it = s().process_handles.find(reinterpret_cast<uintptr_t>(process));
    record("TerminateProcess",
           (it != s().process_handles.end() ? std::to_string(it->second) : "?") + "," +
               std::to_string(code));
    result r;
    if (scripted("TerminateProcess", &r) && r.value == 0) return 0;
    if (it == s().process_handles.end()) {
        s().last_error = WIN_ERROR_INVALID_HANDLE;
        return 0;
    }
    s().terminated.push_back(it->second);
    // The entry stays in the table with the new exit code, so a later exit_code_of reports it.
    s().process_table[it->second].exit_code = code;
    return 1;
}

win_bool times_of(win_handle process, process_times* times) {
    record("GetProcessTimes", "");
    result r;
    if (scripted("GetProcessTimes", &r) && r.value == 0) return 0;
    table_process* p = process_of(process);
    // The two leading times are always 0 in the reply; kernel and user time come from the table.
    if (p == nullptr) return 0;
    *times = {0, 0, p->kernel, p->user_time};
    return 1;
}

win_bool enum_processes(win_dword* ids, win_dword bytes, win_dword* needed) {
    record("EnumProcesses", std::to_string(bytes));
    result r;
    if (scripted("EnumProcesses", &r) && r.value == 0) return 0;
    // The extra ids come first and need no table entry, so a test can list processes that cannot
    // be opened.
    std::vector<uint32_t> all = s().listed_ids;
    for (const auto& [pid, p] : s().process_table) all.push_back(pid);
    // Just as many ids as fit are given, and *needed reports those bytes: with 5 processes and
    // room for 3 it is 12. A completely filled buffer is the caller's hint that there may be more.
    const size_t n = std::min<size_t>(all.size(), bytes / sizeof(win_dword));
    for (size_t i = 0; i < n; ++i) ids[i] = all[i];
    *needed = static_cast<win_dword>(n * sizeof(win_dword));
    return 1;
}

win_bool enum_modules(win_handle process, win_handle* modules, win_dword bytes,
                      win_dword* needed) {
    record("EnumProcessModules", std::to_string(bytes));
    table_process* p = process_of(process);
    // Hidden modules fail like a missing process, with access denied, even though the process
    // handle itself could be opened.
    if (p == nullptr || p->modules_hidden) {
        s().last_error = WIN_ERROR_ACCESS_DENIED;
        return 0;
    }
    if (bytes >= sizeof(win_handle)) *modules = as_handle(0x400000);
    *needed = sizeof(win_handle);
    return 1;
}

win_dword module_base_name(win_handle process, win_handle, char* name, win_dword size) {
    record("GetModuleBaseNameA", std::to_string(size));
    result r;
    if (scripted("GetModuleBaseNameA", &r) && r.value == 0) return 0;
    table_process* p = process_of(process);
    if (p == nullptr) return 0;
    snprintf(name, size, "%s", p->module.c_str());
    // Length without the terminator, limited to what was written: "started" in a 4-byte buffer
    // gives "sta" and 3.
    return static_cast<win_dword>(std::min<size_t>(p->module.size(), size - 1));
}

win_bool open_token(win_handle process, win_dword access, win_handle* token) {
    record("OpenProcessToken", std::to_string(access));
    result r;
    if (scripted("OpenProcessToken", &r) && r.value == 0) return 0;
    table_process* p = process_of(process);
    // The pseudo handle is not in the process table, so it is recognised by value and gets the
    // state's own account.
    const bool own = process == current_process();
    if (p == nullptr && !own) return 0;
    const uintptr_t h = open_handle("token");
    s().token_accounts[h] = own ? s().own_account : p->domain + "\\" + p->user;
    *token = as_handle(h);
    return 1;
}

win_handle thread_pseudo_handle() { return as_handle(0xFFFE); }  // a pseudo handle, never closed

win_bool open_thread_token(win_handle, win_dword access, win_bool as_self, win_handle* token) {
    record("OpenThreadToken", std::to_string(access) + "," + std::to_string(as_self));
    result r;
    if (scripted("OpenThreadToken", &r) && r.value == 0) return 0;
    // A thread has a token only between a successful impersonation of a security context and its
    // reversal.
    if (!s().impersonating) {
        s().last_error = 1008;  // ERROR_NO_TOKEN
        return 0;
    }
    const uintptr_t h = open_handle("token");
    // The token stands for the client on the other side of the context, whose name a test sets in
    // the state.
    s().token_accounts[h] = s().client_account;
    *token = as_handle(h);
    return 1;
}

win_bool duplicate_token(win_handle token, win_dword access, int level, int type,
                         win_handle* duplicate) {
    record("DuplicateTokenEx", kind_of(token) + "," + std::to_string(access) + "," +
                                   std::to_string(level) + "," + std::to_string(type));
    result r;
    if (scripted("DuplicateTokenEx", &r) && r.value == 0) return 0;
    auto it = s().token_accounts.find(reinterpret_cast<uintptr_t>(token));
    if (it == s().token_accounts.end()) {
        s().last_error = WIN_ERROR_INVALID_HANDLE;
        return 0;
    }
    const uintptr_t h = open_handle("token");
    // The copy carries the same account and is closed on its own; level and type appear just in
    // the log.
    s().token_accounts[h] = it->second;
    *duplicate = as_handle(h);
    return 1;
}

// The fake's SID of an account: its text "S:<domain>\<user>", which LookupAccountSidA reads.
win_bool token_information(win_handle token, int kind, void* information, win_dword length,
                           win_dword* needed) {
    record("GetTokenInformation", std::to_string(kind) + "," + std::to_string(length));
    result r;
    if (scripted("GetTokenInformation", &r) && r.value == 0) return 0;
    auto account = s().token_accounts.find(reinterpret_cast<uintptr_t>(token));
    if (account == s().token_accounts.end() || kind != WIN_TOKEN_USER) return 0;
    const std::string sid = "S:" + account->second;
    // The reply starts with a pointer and a 32-bit field, 8 + 4 = 12 bytes with 8-byte pointers,
    // and the SID text follows directly.
    const size_t header = sizeof(void*) + sizeof(win_dword);
    *needed = static_cast<win_dword>(header + sid.size() + 1);
    if (length < *needed) {
        s().last_error = WIN_ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(information);
    void* at = bytes + header;
    // The pointer leads into the caller's own buffer, so the reply cannot be moved or copied
    // elsewhere without breaking it.
    memcpy(bytes, &at, sizeof at);
    memcpy(at, sid.c_str(), sid.size() + 1);
    return 1;
}

win_bool lookup_sid(const char*, void* sid, char* name, win_dword* name_size, char* domain,
                    win_dword* domain_size, int* use) {
    record("LookupAccountSidA", std::to_string(*name_size) + "," + std::to_string(*domain_size));
    result r;
    if (scripted("LookupAccountSidA", &r) && r.value == 0) return 0;
    const std::string t = static_cast<const char*>(sid);
    const size_t slash = t.find('\\');
    // Requires the text form written by token_information; a binary SID is refused. "S:DOM\bob"
    // splits into domain "DOM" and user "bob".
    if (t.rfind("S:", 0) != 0 || slash == std::string::npos) return 0;
    const std::string d = t.substr(2, slash - 2);
    const std::string u = t.substr(slash + 1);
    // Both sizes must leave room for a terminator. On failure they are not updated, so the caller
    // does not learn the size needed.
    if (*name_size <= u.size() || *domain_size <= d.size()) {
        s().last_error = WIN_ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    snprintf(name, *name_size, "%s", u.c_str());
    snprintf(domain, *domain_size, "%s", d.c_str());
    *use = 1;
    return 1;
}

int wsa_startup(uint16_t version) {
    record("WSAStartup", std::to_string(version));
    result r;
    return scripted("WSAStartup", &r) ? static_cast<int>(r.value) : 0;
}

int set_socket_option(win_socket socket, int level, int name, const void* value, int length) {
    std::string v;
    // The value is logged as hex in memory order, so a 32-bit 1000 appears as E8030000 on a
    // little-endian machine.
    for (int i = 0; i < length; ++i) {
        char b[4];
        snprintf(b, sizeof b, "%02X", static_cast<const unsigned char*>(value)[i]);
        v += b;
    }
    record("setsockopt", std::to_string(static_cast<long long>(socket)) + "," +
                             std::to_string(level) + "," + std::to_string(name) + "," + v);
    result r;
    if (scripted("setsockopt", &r)) return static_cast<int>(r.value);
    // The sockets here are real ones: a receive time-out bounds their reads too.
    if (level == WIN_SOL_SOCKET && name == WIN_SO_RCVTIMEO && length == sizeof(win_dword)) {
        win_dword ms;
        memcpy(&ms, value, sizeof ms);
        // Milliseconds are split into seconds and microseconds: 1500 becomes 1 and 500000.
        const timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
        setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    return 0;
}

int close_socket(win_socket socket) {
    record("closesocket", std::to_string(static_cast<long long>(socket)));
    // The real socket stays open, so the test that owns it can still use it and has to close it.
    s().closed_sockets.push_back(socket);
    return 0;
}

// ---- Registry and environment

std::string lower(std::string t) {
    // The cast matters: tolower is undefined for negative values, which a plain char above 0x7F
    // may be.
    for (char& c : t) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return t;
}

// Gives the full path of a root or opened key, or an empty string for an unknown one, which
// callers treat as an invalid handle or as a key without values.
std::string root_path(win_handle key) {
    if (key == WIN_HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (key == WIN_HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (key == WIN_HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (key == WIN_HKEY_USERS) return "HKEY_USERS";
    auto it = s().key_paths.find(reinterpret_cast<uintptr_t>(key));
    return it != s().key_paths.end() ? it->second : "";
}

bool key_exists(const std::string& path) {
    const std::string p = lower(path);
    for (const auto& [k, values] : s().registry) {
        // A key also exists if something lies below it. The added backslash keeps "HKEY_USERS\Ab"
        // from matching "HKEY_USERS\Abc".
        const std::string l = lower(k);
        if (l == p || l.rfind(p + "\\", 0) == 0) return true;
    }
    return false;
}

win_long reg_open(win_handle key, const char* subkey, win_dword options, win_dword access,
                  win_handle* opened) {
    const std::string parent = root_path(key);
    record("RegOpenKeyExA", parent + "," + text(subkey) + "," + std::to_string(options) + "," +
                                std::to_string(access));
    *opened = nullptr;
    result r;
    if (scripted("RegOpenKeyExA", &r) && r.value != 0) return static_cast<win_long>(r.value);
    // The registry calls return their error directly and leave the last error alone, unless a
    // script sets it.
    if (parent.empty()) return static_cast<win_long>(WIN_ERROR_INVALID_HANDLE);
    const std::string path = parent + "\\" + subkey;
    if (!key_exists(path)) return static_cast<win_long>(WIN_ERROR_FILE_NOT_FOUND);
    const uintptr_t h = open_handle("key");
    s().key_paths[h] = path;
    *opened = reinterpret_cast<win_handle>(h);
    return 0;
}

win_long reg_enum(win_handle key, win_dword index, char* name, win_dword* name_size,
                  win_dword* type, unsigned char* data, win_dword* data_size) {
    const std::string path = root_path(key);
    record("RegEnumValueA", path + "," + std::to_string(index) + "," + std::to_string(*data_size));
    result r;
    if (scripted("RegEnumValueA", &r) && r.value != 0) return static_cast<win_long>(r.value);
    const std::vector<reg_value>* values = nullptr;
    for (const auto& [k, v] : s().registry)
        if (lower(k) == lower(path)) values = &v;
    // Reached past the last value, and also for a key that exists merely as the parent of others.
    if (values == nullptr || index >= values->size())
        return static_cast<win_long>(WIN_ERROR_NO_MORE_ITEMS);
    const reg_value& v = (*values)[index];
    // Name and data must both fit. Just the data size is reported back, and the same index can be
    // asked again with larger buffers.
    if (v.name.size() + 1 > *name_size || v.data.size() > *data_size) {
        *data_size = static_cast<win_dword>(v.data.size());
        return static_cast<win_long>(WIN_ERROR_MORE_DATA);
    }
    memcpy(name, v.name.c_str(), v.name.size() + 1);
    *name_size = static_cast<win_dword>(v.name.size());
    memcpy(data, v.data.data(), v.data.size());
    *data_size = static_cast<win_dword>(v.data.size());
    *type = v.type;
    return 0;
}

win_long reg_query(win_handle key, const char* name, win_dword* type, unsigned char* data,
                   win_dword* size) {
    const std::string path = root_path(key);
    record("RegQueryValueExA", path + "," + text(name));
    for (const auto& [k, values] : s().registry) {
        if (lower(k) != lower(path)) continue;
        for (const reg_value& v : values) {
            // Value names are compared exactly, whereas key paths ignore case.
            if (v.name != name) continue;
            *type = v.type;
            // The type and the needed size are given even though the data does not fit, so the
            // caller can enlarge its buffer and repeat the call.
            if (v.data.size() > *size) {
                *size = static_cast<win_dword>(v.data.size());
                return static_cast<win_long>(WIN_ERROR_MORE_DATA);
            }
            memcpy(data, v.data.data(), v.data.size());
            *size = static_cast<win_dword>(v.data.size());
            return 0;
        }
    }
    return static_cast<win_long>(WIN_ERROR_FILE_NOT_FOUND);
}

win_long reg_close(win_handle key) {
    record("RegCloseKey", root_path(key));
    const auto h = reinterpret_cast<uintptr_t>(key);
    // Root keys are not in the handle table: closing one fails and is counted as a double close.
    if (!close_handle(h, "key")) return static_cast<win_long>(WIN_ERROR_INVALID_HANDLE);
    s().key_paths.erase(h);
    return 0;
}

win_bool set_variable(const char* name, const char* value) {
    record("SetEnvironmentVariableA", text(name) + "," + text(value));
    result r;
    if (scripted("SetEnvironmentVariableA", &r) && r.value == 0) return 0;
    // Changes the simulated environment; the variables of the test process stay as they are.
    s().environment[name] = value;
    return 1;
}

win_dword get_variable(const char* name, char* buffer, win_dword size) {
    record("GetEnvironmentVariableA", text(name));
    auto it = s().environment.find(name);
    if (it == s().environment.end()) {
        s().last_error = 203;  // ERROR_ENVVAR_NOT_FOUND
        return 0;
    }
    const win_dword needed = static_cast<win_dword>(it->second.size() + 1);
    // The two results differ by the terminator: "abc" gives 4 when the buffer is missing or too
    // small, and 3 once it is copied.
    if (buffer == nullptr || size < needed) return needed;
    memcpy(buffer, it->second.c_str(), needed);
    return needed - 1;
}

win_dword expand_strings(const char* in, char* out, win_dword size) {
    record("ExpandEnvironmentStringsA", text(in) + "," + std::to_string(size));
    result r;
    if (scripted("ExpandEnvironmentStringsA", &r) && r.value == 0) return 0;
    std::string t = in;
    std::string expanded;
    for (size_t i = 0; i < t.size();) {
        // A percent sign starts a variable when another one follows. In "100%" none does, so it is
        // copied as text.
        const size_t end = t[i] == '%' ? t.find('%', i + 1) : std::string::npos;
        auto it = end != std::string::npos ? s().environment.find(t.substr(i + 1, end - i - 1))
                                           : s().environment.end();
        if (it != s().environment.end()) {
            expanded += it->second;
            i = end + 1;
        } else {
            // For an unknown name just the percent sign is copied and scanning goes on behind it.
            // In "%A%B%" with B set to "b" and A unset, the second sign opens %B% and the result
            // is "%Ab".
            expanded += t[i++];
        }
    }
    const win_dword needed = static_cast<win_dword>(expanded.size() + 1);
    // The size needed is returned in either case, terminator included, so a result above `size`
    // tells the caller that nothing was written.
    if (size >= needed) memcpy(out, expanded.c_str(), needed);
    return needed;
}

// ---- Errors

const char* command_line() {
    record("GetCommandLineA", "");
    // Points into the state, so it is valid until a test changes the command line or calls
    // reset().
    return s().command_line.c_str();
}

win_dword format_message(win_dword number, char* buffer, win_dword size) {
    static const std::map<win_dword, std::string> texts = {
        {WIN_ERROR_ACCESS_DENIED, "Access is denied."},
        {WIN_ERROR_INVALID_PARAMETER, "The parameter is incorrect."}};
    // Numbers outside this small table give 0, which lets tests exercise the path for errors
    // without a message.
    auto it = texts.find(number);
    if (it == texts.end() || size == 0) return 0;
    snprintf(buffer, size, "%s", it->second.c_str());
    return static_cast<win_dword>(std::min<size_t>(it->second.size(), size - 1));
}

win_dword give_directory(const std::string& d, win_dword size, char* buffer) {
    // Too small a buffer returns the space needed with the terminator, success the length without
    // it, so a result not below `size` means that nothing was copied.
    if (size <= d.size()) return static_cast<win_dword>(d.size() + 1);
    memcpy(buffer, d.c_str(), d.size() + 1);
    return static_cast<win_dword>(d.size());
}
win_dword current_directory(win_dword size, char* buffer) {
    record("GetCurrentDirectoryA", std::to_string(size));
    return give_directory(s().current_directory, size, buffer);
}
unsigned system_directory(char* buffer, unsigned size) {
    record("GetSystemDirectoryA", std::to_string(size));
    return give_directory(s().system_directory, size, buffer);
}

win_dword file_attributes(const char* path) {
    record("GetFileAttributesA", text(path));
    // The path must match an entry exactly; existing files all report the same attribute.
    if (s().files.count(path) != 0) return 0x20;  // FILE_ATTRIBUTE_ARCHIVE
    s().last_error = WIN_ERROR_FILE_NOT_FOUND;
    return WIN_INVALID_FILE_ATTRIBUTES;
}

win_dword get_last_error() { return s().last_error; }
// The socket reads of the connection layer run on the real sockets here: a read that a receive
// time-out ended is the time-out Windows reports.
int wsa_get_last_error() { return Tvlerrno == EAGAIN ? WIN_WSAETIMEDOUT : s().wsa_error; }

// Connects the API names to the functions above. Designated initialisers have to follow the order
// in which winapi_ops declares its members, so a new entry belongs at the matching place.
const winapi_ops FAKE = {
    .QuerySecurityPackageInfoA = query_package,
    .AcquireCredentialsHandleA = acquire_credentials,
    .InitializeSecurityContextA = initialize_context,
    .AcceptSecurityContext = accept_context,
    .ImpersonateSecurityContext = impersonate_context,
    .RevertSecurityContext = revert_context,
    .DeleteSecurityContext = delete_context,
    .FreeCredentialsHandle = free_credentials,
    .FreeContextBuffer = free_context_buffer,
    .gethostbyname = host_by_name,
    .DsMakeSpnA = make_spn,
    .GetComputerNameA = computer_name,
    .GetComputerNameExA = computer_name_ex,
    ._get_osfhandle = get_osfhandle,
    ._open_osfhandle = open_osfhandle,
    ._close = close_fd,
    ._fdopen = fdopen_stream,
    ._fileno = stream_fd,
    ._dup2 = dup_fd,
    .freopen = reopen_stream,
    .setvbuf = stream_buffering,
    .AllocConsole = alloc_console,
    .take_over_stream = take_over_stream,
    .CreateFileA = create_file,
    .CreatePipe = create_pipe,
    ._lseek = lseek_fd,
    .LockFileEx = lock_file,
    .UnlockFileEx = unlock_file,
    .NetShareGetInfo = share_info,
    .NetApiBufferFree = free_net_buffer,
    .IsValidSecurityDescriptor = valid_descriptor,
    .GetUserObjectSecurity = object_security,
    .SetUserObjectSecurity = set_object_security,
    .GetKernelObjectSecurity = kernel_security,
    .SetKernelObjectSecurity = set_kernel_security,
    .AllocateAndInitializeSid = allocate_sid,
    .FreeSid = free_sid,
    .InitializeAcl = initialize_acl,
    .AddAce = add_ace,
    .GetAce = get_ace,
    .GetAclInformation = acl_information,
    .GetSecurityDescriptorDacl = get_descriptor_dacl,
    .InitializeSecurityDescriptor = initialize_descriptor,
    .SetSecurityDescriptorDacl = set_descriptor_dacl,
    .CopySid = copy_sid,
    .EqualSid = equal_sid,
    .GetLengthSid = get_sid_length,
    .GetProcessWindowStation = process_window_station,
    .GetUserObjectInformationA = object_information,
    .OpenDesktopA = open_desktop,
    .CreateDesktopA = create_desktop,
    .SetThreadDesktop = set_thread_desktop,
    .GetThreadDesktop = thread_desktop,
    .GetCurrentThreadId = current_thread,
    .CloseDesktop = close_desktop,
    .CreateFileMappingA = create_mapping,
    .OpenFileMappingA = open_mapping,
    .MapViewOfFile = map_view,
    .UnmapViewOfFile = unmap_view,
    .CreateMutexA = create_mutex,
    .OpenMutexA = open_mutex,
    .ReleaseMutex = release_mutex,
    .WaitForSingleObject = wait_for,
    .CloseHandle = close_named,
    .GetTickCount = tick_count,
    .SetLastError = set_last_error,
    .StartServiceCtrlDispatcherA = start_dispatcher,
    .RegisterServiceCtrlHandlerA = register_handler,
    .SetServiceStatus = set_service_status,
    .RegisterEventSourceA = register_source,
    .ReportEventA = report_event,
    .DeregisterEventSource = deregister_source,
    .OpenSCManagerA = open_manager,
    .OpenServiceA = open_service,
    .QueryServiceConfigA = query_service_config,
    .CloseServiceHandle = close_service_handle,
    .CreateProcessA = create_process,
    .CreateProcessAsUserA = create_process_as_user,
    .ResumeThread = resume_thread,
    .GetCurrentProcess = current_process,
    .GetStdHandle = std_handle,
    .DuplicateHandle = duplicate_handle,
    .OpenProcess = open_process,
    .GetExitCodeProcess = exit_code_of,
    .TerminateProcess = terminate_process,
    .GetProcessTimes = times_of,
    .EnumProcesses = enum_processes,
    .EnumProcessModules = enum_modules,
    .GetModuleBaseNameA = module_base_name,
    .OpenProcessToken = open_token,
    .LogonUserA = logon_user,
    .ImpersonateLoggedOnUser = impersonate_user,
    .RevertToSelf = revert_to_self,
    .ExpandEnvironmentStringsForUserA = expand_for_user,
    .GetCurrentThread = thread_pseudo_handle,
    .OpenThreadToken = open_thread_token,
    .DuplicateTokenEx = duplicate_token,
    .GetTokenInformation = token_information,
    .LookupAccountSidA = lookup_sid,
    .WSAStartup = wsa_startup,
    .setsockopt = set_socket_option,
    .closesocket = close_socket,
    .RegOpenKeyExA = reg_open,
    .RegEnumValueA = reg_enum,
    .RegQueryValueExA = reg_query,
    .RegCloseKey = reg_close,
    .SetEnvironmentVariableA = set_variable,
    .GetEnvironmentVariableA = get_variable,
    .ExpandEnvironmentStringsA = expand_strings,
    .FormatMessageA = format_message,
    .GetCommandLineA = command_line,
    .GetCurrentDirectoryA = current_directory,
    .GetSystemDirectoryA = system_directory,
    .GetFileAttributesA = file_attributes,
    .MultiByteToWideChar = multi_byte_to_wide,
    .GetLastError = get_last_error,
    .WSAGetLastError = wsa_get_last_error,
};

}  // namespace

// Gives tests direct access to the state, to prepare objects before a call and to inspect them
// afterwards.
state& fake() { return s(); }

// Closes the real descriptors still held by handles before the maps naming them are deleted,
// otherwise they would stay open for the rest of the run. Clearing Blocks also ends the buffers
// handed out, so pointers kept from before become invalid.
void reset() {
    if (Current != nullptr)
        for (const auto& [h, fd] : Current->pipe_fds) close(fd);
    delete Current;
    Current = new state;
    Blocks.clear();
}

const winapi_ops* api() { return &FAKE; }

// Results queue up per call name and are used once each, in the order given: two denials script
// two successive calls.
void script(const std::string& name, result r) { s().scripts[name].push_back(std::move(r)); }

// Names in call order, repeats included, for tests that check a sequence across different calls.
std::vector<std::string> call_names() {
    std::vector<std::string> names;
    for (const call& c : s().calls) names.push_back(c.name);
    return names;
}

// Arguments of one call in the order made; the number of entries is the number of calls.
std::vector<std::string> calls_of(const std::string& name) {
    std::vector<std::string> args;
    for (const call& c : s().calls)
        if (c.name == name) args.push_back(c.args);
    return args;
}

// Simulates the sudden end of a process: its named handles and views go away, and mutexes it still
// owned are left abandoned for the next waiter.
void end_process(int p) {
    const int current = s().process;
    // Switched for the duration, because the helpers act for the current process; the previous
    // number is restored at the end.
    s().process = p;
    // Collected first, since closing erases from the map that is being searched.
    std::vector<uintptr_t> mine;
    for (const auto& [h, n] : s().named)
        if (n.process == p) mine.push_back(h);
    for (uintptr_t h : mine) {
        // Removed directly, as close_named refuses views. The other handles go through it, which
        // also adds CloseHandle records to the log.
        if (s().named[h].kind == "view") {
            s().views.erase(reinterpret_cast<const void*>(h));
            s().named.erase(h);
            s().handles.erase(h);
        } else {
            close_named(reinterpret_cast<win_handle>(h));
        }
    }
    // Runs after the handles are closed: a mutex that nobody else has open is already gone, and
    // one still open elsewhere becomes free and marked.
    for (auto& [name, m] : s().mutexes) {
        if (m->owner == p) {
            m->owner = 0;
            m->count = 0;
            m->abandoned = true;
        }
    }
    s().process = current;
}

// Lets a test read or alter shared memory by name, or gives null if there is none. The pointer
// lasts as long as the section or a view of it.
std::vector<unsigned char>* section_bytes(const std::string& name) {
    auto it = s().sections.find(name);
    if (it != s().sections.end()) return &it->second->bytes;
    for (const auto& [key, obj] : s().views)  // a section only views keep
        if (s().named.count(reinterpret_cast<uintptr_t>(key)) != 0 &&
            s().named[reinterpret_cast<uintptr_t>(key)].name == name)
            return &obj->bytes;
    return nullptr;
}

// The explicit lengths are needed because the bytes contain zeros, at which a string built from
// the bare literal would end. They agree with sid_length: 12 for one sub-authority, 16 for two.
std::string everyone_sid() { return std::string("\x01\x01\0\0\0\0\0\x01\0\0\0\0", 12); }
std::string administrators_sid() {
    return std::string("\x01\x02\0\0\0\0\0\x05\x20\0\0\0\x20\x02\0\0", 16);
}
std::string system_sid() { return std::string("\x01\x01\0\0\0\0\0\x05\x12\0\0\0", 12); }

win_handle window_station_handle() { return reinterpret_cast<win_handle>(WINDOW_STATION); }

// The terminator is stored as part of the data and counts in its size, so "abc" is a value of 4
// bytes.
reg_value text_value(const std::string& name, const std::string& text, uint32_t type) {
    return {name, type, text + '\0'};
}

// Used in the log instead of numbers, which would vary with the order of earlier calls; "?" stands
// for closed, fixed or foreign handles.
std::string kind_of(win_handle h) {
    auto it = s().handles.find(reinterpret_cast<uintptr_t>(h));
    return it != s().handles.end() ? it->second : "?";
}

// One entry per open handle, memory blocks included, so a test compares the list with what should
// be left and sees leaks by kind.
std::vector<std::string> open_handles() {
    std::vector<std::string> kinds;
    for (const auto& [h, kind] : s().handles) kinds.push_back(kind);
    return kinds;
}

}  // namespace tvltest::winfake
