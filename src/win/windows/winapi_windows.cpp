// The table of Windows calls over the Windows API itself: each entry adapts the layer's reduced
// records (token buffers, share information) to the Windows ones and passes everything else on.
#define SECURITY_WIN32
#include <winsock2.h>
#include <windows.h>
#include <io.h>
#include <psapi.h>
#include <userenv.h>
#include <lm.h>
#include <mswsock.h>
#include <ntdsapi.h>
#include <security.h>

#include <cstring>

#include "win/winapi.h"

namespace tvl::win {

namespace {

// Handles cross the layer by value: the two words are copied into a fresh Windows handle, so what
// Windows writes into that copy reaches the caller's record only if from_cred copies it back.
CredHandle to_cred(const sec_handle* h) {
    CredHandle c;
    c.dwLower = h->lower;
    c.dwUpper = h->upper;
    return c;
}
void from_cred(const CredHandle& c, sec_handle* h) {
    h->lower = c.dwLower;
    h->upper = c.dwUpper;
}

// Works as a probe for whether the package is installed. The information record is allocated by
// the security library, so it goes back through FreeContextBuffer on success and the caller sees
// nothing but the status.
win_long query_package(const char* package) {
    PSecPkgInfoA info = nullptr;
    const SECURITY_STATUS st = QuerySecurityPackageInfoA(const_cast<SEC_CHAR*>(package), &info);
    if (st == SEC_E_OK && info != nullptr) FreeContextBuffer(info);
    return st;
}

// The expiry time is dropped and no explicit authentication data is passed, so the credentials are
// those of the account the caller is running as. They are to be released with free_credentials.
win_long acquire_credentials(const char* principal, const char* package, win_dword use,
                             sec_handle* credentials) {
    CredHandle handle;
    TimeStamp expiry;
    const SECURITY_STATUS st =
        AcquireCredentialsHandleA(const_cast<SEC_CHAR*>(principal), const_cast<SEC_CHAR*>(package),
                                  use, nullptr, nullptr, nullptr, nullptr, &handle, &expiry);
    // The local handle is uninitialized until the call succeeds, so copying it back after a
    // failure would put garbage in the caller's record.
    if (st == SEC_E_OK) from_cred(handle, credentials);
    return st;
}

// One client step of the handshake. The first step passes a null context and, usually, no input;
// later steps pass the context made earlier together with the peer's token. While the status is
// SEC_I_CONTINUE_NEEDED, the output token must go to the peer and its answer comes back here as
// the next input.
win_long initialize_context(sec_handle* credentials, sec_handle* context, const char* target,
                            win_dword requirements, win_dword representation,
                            const sec_token* input, sec_handle* new_context, sec_token* output,
                            win_dword* attributes) {
    CredHandle cred = to_cred(credentials);
    // With no context yet, new_context merely supplies some valid memory to copy, because to_cred
    // cannot take null. The call below then passes null instead of this copy.
    CtxtHandle old_context = to_cred(context != nullptr ? context : new_context);
    // Starting from the caller's current values means that a call which fails without writing a
    // handle leaves new_context as it was when from_cred stores it back.
    CtxtHandle filled = to_cred(new_context);
    SecBuffer in_buffer{};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 1, &in_buffer};
    // Without a token the descriptor is not passed at all, which differs from passing an empty
    // token buffer. That is how the first client call is told apart.
    if (input != nullptr) {
        in_buffer.BufferType = SECBUFFER_TOKEN;
        in_buffer.cbBuffer = input->size;
        in_buffer.pvBuffer = input->data;
    }
    // The buffer starts empty with a null pointer, so requirements must include the
    // ISC_REQ_ALLOCATE_MEMORY flag for the package to allocate the token itself.
    SecBuffer out_buffer{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buffer};
    ULONG granted = 0;
    TimeStamp expiry;
    const SECURITY_STATUS st = InitializeSecurityContextA(
        &cred, context != nullptr ? &old_context : nullptr, const_cast<SEC_CHAR*>(target),
        requirements, 0, representation, input != nullptr ? &in_desc : nullptr, 0, &filled,
        &out_desc, &granted, &expiry);
    from_cred(filled, new_context);
    // Ownership of the package's allocation passes to the caller, who releases it with
    // free_context_buffer. The size may be zero when there is nothing to send.
    output->data = out_buffer.pvBuffer;
    output->size = out_buffer.cbBuffer;
    *attributes = granted;
    return st;
}

// The server's half of the handshake. It works like initialize_context, but the server moves
// second, so input must not be null: it is read before any check. The first call passes a null
// context, and later ones pass the handle stored in new_context.
win_long accept_context(sec_handle* credentials, sec_handle* context, const sec_token* input,
                        win_dword requirements, win_dword representation,
                        sec_handle* new_context, sec_token* output, win_dword* attributes) {
    CredHandle cred = to_cred(credentials);
    CtxtHandle old_context = to_cred(context != nullptr ? context : new_context);
    CtxtHandle filled = to_cred(new_context);
    SecBuffer in_buffer{input->size, SECBUFFER_TOKEN, input->data};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 1, &in_buffer};
    // As on the client side, the null pointer relies on the allocation flag in requirements, here
    // ASC_REQ_ALLOCATE_MEMORY, and the resulting token is freed with free_context_buffer.
    SecBuffer out_buffer{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buffer};
    ULONG granted = 0;
    TimeStamp expiry;
    const SECURITY_STATUS st =
        AcceptSecurityContext(&cred, context != nullptr ? &old_context : nullptr, &in_desc,
                              requirements, representation, &filled, &out_desc, &granted, &expiry);
    // Stored whatever the status, since SEC_I_CONTINUE_NEEDED also yields a usable partial context
    // that the next call needs.
    from_cred(filled, new_context);
    output->data = out_buffer.pvBuffer;
    output->size = out_buffer.cbBuffer;
    *attributes = granted;
    return st;
}

// On success the calling thread runs as the client of this context until revert_context is called
// on the same thread, so the two must be paired on every path, error paths included.
win_long impersonate_context(sec_handle* context) {
    CtxtHandle c = to_cred(context);
    return ImpersonateSecurityContext(&c);
}

win_long revert_context(sec_handle* context) {
    CtxtHandle c = to_cred(context);
    return RevertSecurityContext(&c);
}

// Windows gets a copy of the handle, so the caller's record keeps its old values afterwards. It
// must not be used or deleted a second time.
win_long delete_context(sec_handle* context) {
    CtxtHandle h = to_cred(context);
    return DeleteSecurityContext(&h);
}

win_long free_credentials(sec_handle* credentials) {
    CredHandle h = to_cred(credentials);
    return FreeCredentialsHandle(&h);
}

win_long free_context_buffer(void* buffer) { return FreeContextBuffer(buffer); }

// Returns 0 with the official name copied out, or -1. The copy is needed because Winsock owns the
// returned entry and may overwrite it on the thread's next lookup.
int host_by_name(const char* host, char* official, int size) {
    const hostent* entry = gethostbyname(host);
    // Rejecting a size of zero or less here keeps size - 1 below from turning into a huge size_t
    // and the terminator from landing before the buffer.
    if (entry == nullptr || entry->h_name == nullptr || size <= 0) return -1;
    // strncpy leaves no terminator when the name fills the space, so the next line adds one. With
    // size 8, "server.example" becomes the seven characters "server." plus the terminator; a long
    // name is cut and still reported as success.
    strncpy(official, entry->h_name, static_cast<size_t>(size) - 1);
    official[size - 1] = '\0';
    return 0;
}

// The length goes in as the buffer's capacity and comes out as the length used or needed, both
// counting the terminator. Class "host" and name "srv.example" with a null instance and port 0
// give "host/srv.example", 16 characters, so length becomes 17. The result is an error code, with
// 0 for success.
win_dword make_spn(const char* service_class, const char* service_name, const char* instance,
                   uint16_t port, const char* referrer, win_dword* length, char* spn) {
    DWORD n = *length;
    const DWORD st = DsMakeSpnA(service_class, service_name, instance, port, referrer, &n, spn);
    *length = n;
    return st;
}

// On entry size is the capacity including the terminator; on success it is the length without it.
// A machine named HOST with a 16-byte buffer yields 4. The value is written back on failure too,
// so a caller can learn the size it needs.
win_bool computer_name(char* buffer, win_dword* size) {
    DWORD n = *size;
    const BOOL ok = GetComputerNameA(buffer, &n);
    *size = n;
    return ok;
}

win_bool computer_name_ex(int format, char* buffer, win_dword* size) {
    DWORD n = *size;
    const BOOL ok = GetComputerNameExA(static_cast<COMPUTER_NAME_FORMAT>(format), buffer, &n);
    *size = n;
    return ok;
}

// The returned handle still belongs to the descriptor: closing the descriptor closes it, so it
// must not be closed separately.
intptr_t get_osfhandle(int fd) { return _get_osfhandle(fd); }
// The opposite direction of get_osfhandle. On success the new descriptor owns the handle, which is
// then released through close_fd and not close_handle.
int open_osfhandle(intptr_t handle, int flags) { return _open_osfhandle(handle, flags); }
int close_fd(int fd) { return _close(fd); }
// On success the stream takes over the descriptor, and closing the stream closes both.
FILE* fdopen_stream(int fd, const char* mode) { return _fdopen(fd, mode); }
int stream_fd(FILE* stream) { return _fileno(stream); }
// The Windows version returns 0 on success and -1 on failure, unlike the POSIX call, which returns
// the target descriptor.
int dup_fd(int fd, int target) { return _dup2(fd, target); }
FILE* reopen_stream(const char* path, const char* mode, FILE* stream) {
    return freopen(path, mode, stream);
}
// Has to be called after the stream is opened and before any reading or writing on it. A
// caller-supplied buffer must outlive the stream's use of it.
int stream_buffering(FILE* stream, char* buffer, int mode, size_t size) {
    return setvbuf(stream, buffer, mode, size);
}
win_bool alloc_console() { return AllocConsole(); }
// The stream record is copied: the standard stream then reads or writes the opened one's
// descriptor (the opened record itself stays allocated for the life of the process).
void take_over_stream(FILE* standard, FILE* opened) { *standard = *opened; }
const char* command_line() { return GetCommandLineA(); }
// The null security attributes make the handle non-inheritable, so a child process needs a
// duplicate made with duplicate_handle. Failure is INVALID_HANDLE_VALUE, not null, unlike
// open_process or create_mapping.
win_handle create_file(const char* name, win_dword access, win_dword share, win_dword creation,
                       win_dword flags) {
    return CreateFileA(name, access, share, nullptr, creation, flags, nullptr);
}
win_bool create_pipe(win_handle* read, win_handle* write, win_bool inherit, win_dword size) {
    // The inherit choice applies to both ends. A caller that wants the child to hold one end alone
    // must make the other non-inheritable, or the child keeps it open and end of file may not be
    // seen.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, inherit};
    return CreatePipe(read, write, &attributes, size);
}

// A long is 32 bits on Windows, so positions beyond 2 GB cannot be expressed here, although the
// lock calls take 64-bit offsets. The result is the new position, or -1.
long seek(int fd, long offset, int origin) { return _lseek(fd, offset, origin); }

// Whether the call waits for the lock or fails at once, and whether the lock is shared or
// exclusive, is decided by flags. The range may lie beyond the end of the file.
win_bool lock_file(win_handle file, win_dword flags, uint64_t offset, uint64_t length) {
    OVERLAPPED at{};
    // The 64-bit offset is split into the two 32-bit halves Windows expects: 0x100000005 gives
    // Offset 5 and OffsetHigh 1. The length is split the same way.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return LockFileEx(file, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                      &at);
}

// The range must match a locked one exactly, since Windows does not release part of a lock or
// merge two adjacent ones.
win_bool unlock_file(win_handle file, uint64_t offset, uint64_t length) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return UnlockFileEx(file, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
}

// The security descriptor is a pointer into the returned record, so it dies when the buffer is
// passed to free_net_buffer. Its field is read through the level 502 layout, so level must be 502.
win_dword share_info(const win_u16* server, const win_u16* share, win_dword level, void** buffer,
                     void** descriptor) {
    LPBYTE record = nullptr;
    const NET_API_STATUS st =
        NetShareGetInfo(reinterpret_cast<LMSTR>(const_cast<win_u16*>(server)),
                        reinterpret_cast<LMSTR>(const_cast<win_u16*>(share)), level, &record);
    *buffer = record;
    *descriptor = st == NERR_Success && record != nullptr
                      ? reinterpret_cast<SHARE_INFO_502*>(record)->shi502_security_descriptor
                      : nullptr;
    return st;
}

win_dword free_net_buffer(void* buffer) { return NetApiBufferFree(buffer); }

win_bool valid_descriptor(void* descriptor) { return IsValidSecurityDescriptor(descriptor); }

// Can be called with length 0 to learn the size: the call fails, but needed is still stored, and a
// second call with that many bytes fetches the descriptor.
win_bool get_object_security(win_handle object, win_dword* information, void* descriptor,
                             win_dword length, win_dword* needed) {
    SECURITY_INFORMATION info = *information;
    DWORD n = 0;
    const BOOL ok = GetUserObjectSecurity(object, &info, descriptor, length, &n);
    *needed = n;
    return ok;
}

win_bool set_object_security(win_handle object, win_dword* information, void* descriptor) {
    SECURITY_INFORMATION info = *information;
    return SetUserObjectSecurity(object, &info, descriptor);
}

// authority must point to six bytes, the size of the Windows identifier authority. count tells how
// many of the eight sub-authorities are used, from 1 to 8. The SID is released with free_sid, and
// a failed call stores null.
win_bool allocate_sid(const uint8_t* authority, uint8_t count, win_dword s0, win_dword s1,
                      win_dword s2, win_dword s3, win_dword s4, win_dword s5, win_dword s6,
                      win_dword s7, void** sid) {
    SID_IDENTIFIER_AUTHORITY id;
    memcpy(id.Value, authority, sizeof id.Value);
    PSID made = nullptr;
    const BOOL ok = AllocateAndInitializeSid(&id, count, s0, s1, s2, s3, s4, s5, s6, s7, &made);
    *sid = made;
    return ok;
}

// The result is inverted from what one might expect: null means success, and a failure returns the
// pointer that was passed.
void* free_sid(void* sid) { return FreeSid(sid); }

// length is the whole buffer, header included, so it bounds how many entries add_ace can put in
// later.
win_bool initialize_acl(void* acl, win_dword length, win_dword revision) {
    return InitializeAcl(static_cast<PACL>(acl), length, revision);
}

// aces may hold several entries back to back, with length as their total in bytes. A start index
// of MAXDWORD appends at the end of the list.
win_bool add_ace(void* acl, win_dword revision, win_dword start, void* aces, win_dword length) {
    return AddAce(static_cast<PACL>(acl), revision, start, aces, length);
}

// The entry is not copied: the pointer leads into the list itself and is valid as long as that
// memory is.
win_bool get_ace(void* acl, win_dword index, void** ace) {
    return GetAce(static_cast<PACL>(acl), index, ace);
}

win_bool acl_information(void* acl, void* information, win_dword length, int kind) {
    return GetAclInformation(static_cast<PACL>(acl), information, length,
                             static_cast<ACL_INFORMATION_CLASS>(kind));
}

// A descriptor without a DACL makes Windows leave the other two outputs alone, so the initialized
// locals give the caller a null list and FALSE. Present with a null list is a different case: it
// grants everyone full access. The list stays part of the descriptor and is not freed on its own.
win_bool descriptor_dacl(void* descriptor, win_bool* present, void** dacl, win_bool* defaulted) {
    BOOL p = FALSE;
    BOOL d = FALSE;
    PACL a = nullptr;
    const BOOL ok = GetSecurityDescriptorDacl(descriptor, &p, &a, &d);
    *present = p;
    *dacl = a;
    *defaulted = d;
    return ok;
}

win_bool initialize_descriptor(void* descriptor, win_dword revision) {
    return InitializeSecurityDescriptor(descriptor, revision);
}

// The descriptor keeps the pointer and not a copy, so the list must live as long as the descriptor
// is used. It must be in absolute form, as initialize_descriptor leaves it.
win_bool set_descriptor_dacl(void* descriptor, win_bool present, void* dacl, win_bool defaulted) {
    return SetSecurityDescriptorDacl(descriptor, present, static_cast<PACL>(dacl), defaulted);
}

// length is the capacity of the destination in bytes; the copy fails if the SID is longer.
// sid_length of the source gives the size to allocate.
win_bool copy_sid(win_dword length, void* destination, void* source) {
    return CopySid(length, destination, source);
}

win_bool equal_sid(void* a, void* b) { return EqualSid(a, b); }

win_dword sid_length(void* sid) { return GetLengthSid(sid); }

// This handle belongs to the process and is not to be closed.
win_handle process_window_station() { return GetProcessWindowStation(); }

win_bool object_information(win_handle object, int index, void* information, win_dword length,
                            win_dword* needed) {
    DWORD n = 0;
    const BOOL ok = GetUserObjectInformationA(object, index, information, length, &n);
    *needed = n;
    return ok;
}

win_handle open_desktop(const char* name, win_dword flags, win_bool inherit, win_dword access) {
    return OpenDesktopA(name, flags, inherit, access);
}

win_handle create_desktop(const char* name, const char* device, void* mode, win_dword flags,
                          win_dword access, void* attributes) {
    return CreateDesktopA(name, device, static_cast<DEVMODEA*>(mode), flags, access,
                          static_cast<LPSECURITY_ATTRIBUTES>(attributes));
}

// Fails if the calling thread already has windows or hooks on its current desktop, so the switch
// has to come before any are created.
win_bool set_thread_desktop(win_handle desktop) { return SetThreadDesktop(static_cast<HDESK>(desktop)); }

// The returned handle is not an extra reference, so it needs no close_desktop. Passing
// current_thread gives the caller's own desktop, which can be saved before set_thread_desktop and
// restored afterwards.
win_handle thread_desktop(win_dword thread) { return GetThreadDesktop(thread); }

win_dword current_thread() { return GetCurrentThreadId(); }

win_bool close_desktop(win_handle desktop) { return CloseDesktop(static_cast<HDESK>(desktop)); }

// If a mapping of this name exists, the call still succeeds with a handle to it, at its existing
// size, and get_last_error gives ERROR_ALREADY_EXISTS. A caller that must initialize the memory
// once has to check that right away.
win_handle create_mapping(win_handle file, void* attributes, win_dword protect,
                          win_dword size_high, win_dword size_low, const char* name) {
    return CreateFileMappingA(file, static_cast<LPSECURITY_ATTRIBUTES>(attributes), protect,
                              size_high, size_low, name);
}

win_handle open_mapping(win_dword access, win_bool inherit, const char* name) {
    return OpenFileMappingA(access, inherit, name);
}

// The offset must be a multiple of the system's allocation granularity. Passing 0 bytes maps from
// the offset to the end of the section. Failure is null, and unmap_view needs the exact address
// returned here.
void* map_view(win_handle section, win_dword access, win_dword offset_high, win_dword offset_low,
               size_t bytes) {
    return MapViewOfFile(section, access, offset_high, offset_low, bytes);
}

win_bool unmap_view(const void* view) { return UnmapViewOfFile(view); }

// When the named mutex already exists, initial_owner is ignored and the caller does not hold it,
// even though the handle is valid. Waiting with wait_for is what gains ownership then.
win_handle create_mutex(void* attributes, win_bool initial_owner, const char* name) {
    return CreateMutexA(static_cast<LPSECURITY_ATTRIBUTES>(attributes), initial_owner, name);
}

win_handle open_mutex(win_dword access, win_bool inherit, const char* name) {
    return OpenMutexA(access, inherit, name);
}

win_bool release_mutex(win_handle mutex) { return ReleaseMutex(mutex); }

// The result has more than two outcomes: signaled, timed out, failed, and, for a mutex, abandoned.
// An abandoned mutex is held by the caller like a normal one and must be released, but the data it
// guards may be half updated.
win_dword wait_for(win_handle object, win_dword milliseconds) {
    return WaitForSingleObject(object, milliseconds);
}

win_bool close_handle(win_handle object) { return CloseHandle(object); }

// Counts milliseconds since startup in 32 bits and wraps after about 49.7 days. Intervals should
// be taken by unsigned subtraction: from 0xFFFFFFF0 to 0x10 gives 32.
win_dword tick_count() { return GetTickCount(); }

void set_last_error(win_dword number) { SetLastError(number); }

// The service entry and handler run with the Windows calling convention.
service_main_fn Service_main = nullptr;
// These two pointers are the link between the system's callbacks, which carry no user argument,
// and the layer's functions. They are process-wide, so one service and one handler can be active
// at a time.
service_handler_fn Service_handler = nullptr;
void WINAPI service_main_entry(DWORD argc, LPSTR* argv) { Service_main(argc, argv); }
void WINAPI service_handler_entry(DWORD control) { Service_handler(control); }

// Blocks the calling thread while the service runs and returns when it has stopped, or fails early
// if the process was not started by the service control manager. The main function is stored first
// because the system calls service_main_entry on another thread before this returns.
win_bool start_dispatcher(const service_entry* table) {
    // The listener's service table has its one entry.
    Service_main = table[0].main;
    // Windows finds the end of the table by its null entry, so the second row must stay.
    SERVICE_TABLE_ENTRYA entries[] = {{const_cast<LPSTR>(table[0].name), service_main_entry},
                                      {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(entries);
}

// The handler is stored before registering, since a control request may arrive as soon as
// registration succeeds. The returned status handle is what set_service_status takes; it is null
// on failure and is not closed.
win_handle register_handler(const char* name, service_handler_fn handler) {
    Service_handler = handler;
    return reinterpret_cast<win_handle>(RegisterServiceCtrlHandlerA(name, service_handler_entry));
}

win_bool set_service_status(win_handle status_handle, const service_status* status) {
    // Filled by position, so the order must follow the fields of SERVICE_STATUS: type, state,
    // accepted controls, the two exit codes, check point, wait hint.
    SERVICE_STATUS s{status->type,           status->state,       status->controls_accepted,
                     status->win32_exit_code, status->specific_exit_code, status->check_point,
                     status->wait_hint};
    return SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(status_handle), &s);
}

win_handle register_source(const char* server, const char* source) {
    return RegisterEventSourceA(server, source);
}

// strings must hold count pointers, and data must hold data_size bytes. The source comes from
// register_source, and user_sid may be null.
win_bool report_event(win_handle source, uint16_t type, uint16_t category, win_dword id,
                      void* user_sid, uint16_t count, win_dword data_size, const char** strings,
                      void* data) {
    return ReportEventA(source, type, category, id, user_sid, count, data_size, strings, data);
}

win_bool deregister_source(win_handle source) { return DeregisterEventSource(source); }

// The Windows start information of the layer's reduced one.
STARTUPINFOA startup_of(const start_information* info) {
    STARTUPINFOA start{};
    start.cb = sizeof start;
    // The flags decide which other fields count: the three standard handles are used with
    // STARTF_USESTDHANDLES, and the show state with STARTF_USESHOWWINDOW. The handles must also be
    // inheritable, and the process created with inherit set.
    start.dwFlags = info->flags;
    start.wShowWindow = info->show_window;
    start.lpDesktop = const_cast<LPSTR>(info->desktop);
    start.hStdInput = info->input;
    start.hStdOutput = info->output;
    start.hStdError = info->error;
    return start;
}

// The child gets the caller's environment and current directory, as both are passed as null. On
// success the caller owns the process and thread handles and closes each; on failure the zeroed
// record gives null handles and zero ids.
win_bool create_process(const char* application, char* command_line, win_bool inherit,
                        win_dword flags, const start_information* info,
                        process_information* out) {
    STARTUPINFOA start = startup_of(info);
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessA(application, command_line, nullptr, nullptr, inherit, flags,
                                   nullptr, nullptr, &start, &pi);
    *out = {pi.hProcess, pi.hThread, pi.dwProcessId, pi.dwThreadId};
    return ok;
}

// Differs from create_process in that the child runs under the given token, which must be a
// primary one, such as duplicate_token can make. The null environment still means the caller's
// variables, not those of the user.
win_bool create_process_as_user(win_handle token, const char* application, char* command_line,
                                win_bool inherit, win_dword flags, const start_information* info,
                                process_information* out) {
    STARTUPINFOA start = startup_of(info);
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessAsUserA(token, application, command_line, nullptr, nullptr,
                                         inherit, flags, nullptr, nullptr, &start, &pi);
    *out = {pi.hProcess, pi.hThread, pi.dwProcessId, pi.dwThreadId};
    return ok;
}
// Returns the suspend count from before the call: 1 means the thread now runs, 2 means it is still
// suspended once. Failure is 0xFFFFFFFF.
win_dword resume_thread(win_handle thread) { return ResumeThread(thread); }
win_handle open_manager(const char* machine, const char* database, win_dword access) {
    return OpenSCManagerA(machine, database, access);
}
win_handle open_service(win_handle manager, const char* name, win_dword access) {
    return OpenServiceA(static_cast<SC_HANDLE>(manager), name, access);
}
// start_name points into buffer and is valid while that memory is. Calling with 0 bytes fails, but
// stores the needed size and a null name, after which a second call with enough room returns the
// account.
win_bool query_service_config(win_handle service, void* buffer, win_dword bytes, win_dword* needed,
                              const char** start_name) {
    DWORD n = 0;
    auto* config = static_cast<QUERY_SERVICE_CONFIGA*>(buffer);
    const BOOL ok = QueryServiceConfigA(static_cast<SC_HANDLE>(service), config, bytes, &n);
    *needed = n;
    *start_name = ok && config != nullptr ? config->lpServiceStartName : nullptr;
    return ok;
}
win_bool close_service_handle(win_handle handle) {
    return CloseServiceHandle(static_cast<SC_HANDLE>(handle));
}
// On success the caller owns the token and closes it with close_handle. It can then be passed to
// impersonate_user or, when the logon type gives a primary token, to create_process_as_user.
win_bool logon_user(const char* user, const char* domain, const char* password, win_dword type,
                    win_dword provider, win_handle* token) {
    return LogonUserA(user, domain, password, type, provider, token);
}
win_bool impersonate_user(win_handle token) { return ImpersonateLoggedOnUser(token); }
// Ends an impersonation on the calling thread. If it fails, the thread is still acting as the
// user, so the result must be checked before going on.
win_bool revert_to_self() { return RevertToSelf(); }
win_bool expand_for_user(win_handle token, const char* text, char* out, win_dword size) {
    return ExpandEnvironmentStringsForUserA(token, text, out, size);
}
win_bool kernel_security(win_handle object, win_dword information, void* descriptor,
                         win_dword length, win_dword* needed) {
    DWORD n = 0;
    const BOOL ok = GetKernelObjectSecurity(object, information, descriptor, length, &n);
    *needed = n;
    return ok;
}
win_bool set_kernel_security(win_handle object, win_dword information, void* descriptor) {
    return SetKernelObjectSecurity(object, information, descriptor);
}
// A pseudo handle that means the calling process wherever it is used. It needs no closing, and
// another process given the same value would be referring to itself.
win_handle current_process() { return GetCurrentProcess(); }
win_handle std_handle(win_dword which) { return GetStdHandle(which); }
// The new handle is valid in the target process, and its value means nothing elsewhere. With
// DUPLICATE_SAME_ACCESS in options, access is ignored; with DUPLICATE_CLOSE_SOURCE, the source is
// closed even if the call fails.
win_bool duplicate_handle(win_handle source_process, win_handle source, win_handle target_process,
                          win_handle* target, win_dword access, win_bool inherit,
                          win_dword options) {
    return DuplicateHandle(source_process, source, target_process, target, access, inherit,
                           options);
}
win_handle open_process(win_dword access, win_bool inherit, win_dword pid) {
    return OpenProcess(access, inherit, pid);
}
// A failed call stores 0, which is also a normal exit code, so the result must be tested first. A
// running process reports STILL_ACTIVE, which is 259, and a process may also exit with that
// number.
win_bool exit_code(win_handle process, win_dword* code) {
    DWORD c = 0;
    const BOOL ok = GetExitCodeProcess(process, &c);
    *code = c;
    return ok;
}
// Termination is only started when this returns; waiting on the process handle with wait_for tells
// when it has ended.
win_bool terminate(win_handle process, unsigned code) { return TerminateProcess(process, code); }
// Joins the halves into one count of 100-nanosecond units. The high half is widened before the
// shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 2 give 4294967298.
uint64_t ticks(const FILETIME& t) {
    return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}
win_bool process_times_of(win_handle process, process_times* times) {
    FILETIME creation, exit, kernel, user;
    const BOOL ok = GetProcessTimes(process, &creation, &exit, &kernel, &user);
    // On failure the Windows records are unset, so times is left untouched. The first two values
    // are points in time and the last two are durations; the exit time has no meaning while the
    // process still runs.
    if (ok) *times = {ticks(creation), ticks(exit), ticks(kernel), ticks(user)};
    return ok;
}
// needed is the number of bytes filled, not the number required, so a value equal to bytes may
// mean the list was cut short. Dividing by the size of an id gives the count: 400 bytes are 100
// processes.
win_bool enum_processes(win_dword* ids, win_dword bytes, win_dword* needed) {
    DWORD n = 0;
    const BOOL ok = EnumProcesses(reinterpret_cast<DWORD*>(ids), bytes, &n);
    *needed = n;
    return ok;
}
// Here needed is the full size required, so a value above bytes shows that the array was too
// small. The first module is the program itself.
win_bool enum_modules(win_handle process, win_handle* modules, win_dword bytes,
                      win_dword* needed) {
    DWORD n = 0;
    const BOOL ok = EnumProcessModules(process, reinterpret_cast<HMODULE*>(modules), bytes, &n);
    *needed = n;
    return ok;
}
win_dword module_base_name(win_handle process, win_handle module, char* name, win_dword size) {
    return GetModuleBaseNameA(process, static_cast<HMODULE>(module), name, size);
}
win_bool open_token(win_handle process, win_dword access, win_handle* token) {
    return OpenProcessToken(process, access, token);
}
win_handle thread_pseudo_handle() { return GetCurrentThread(); }
// Fails with ERROR_NO_TOKEN when the thread is not impersonating. as_self makes the access check
// use the process's own identity, which matters when the impersonated user may not open the token.
win_bool open_thread_token(win_handle thread, win_dword access, win_bool as_self,
                           win_handle* token) {
    return OpenThreadToken(thread, access, as_self, token);
}
// type picks a primary or an impersonation token, and level limits what an impersonating server
// may do with the latter. The result is a separate handle for the caller to close.
win_bool duplicate_token(win_handle token, win_dword access, int level, int type,
                         win_handle* duplicate) {
    return DuplicateTokenEx(token, access, nullptr, static_cast<SECURITY_IMPERSONATION_LEVEL>(level),
                            static_cast<TOKEN_TYPE>(type), duplicate);
}
win_bool token_information(win_handle token, int kind, void* information, win_dword length,
                           win_dword* needed) {
    DWORD n = 0;
    const BOOL ok = GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(kind),
                                        information, length, &n);
    *needed = n;
    return ok;
}
// Both sizes count characters and are written back even on failure, so a call with too little room
// tells how much is needed. On failure use keeps SidTypeUnknown unless Windows set something else.
win_bool lookup_sid(const char* system, void* sid, char* name, win_dword* name_size, char* domain,
                    win_dword* domain_size, int* use) {
    DWORD n = *name_size;
    DWORD d = *domain_size;
    SID_NAME_USE u = SidTypeUnknown;
    const BOOL ok = LookupAccountSidA(system, sid, name, &n, domain, &d, &u);
    *name_size = n;
    *domain_size = d;
    *use = static_cast<int>(u);
    return ok;
}

// The error code is the return value itself, since wsa_get_last_error cannot be relied on before
// startup succeeds. The details Winsock reports, such as the negotiated version, are dropped.
int wsa_startup(uint16_t version) {
    WSADATA data;
    return WSAStartup(version, &data);
}

int set_socket_option(win_socket socket, int level, int name, const void* value, int length) {
    return setsockopt(static_cast<SOCKET>(socket), level, name, static_cast<const char*>(value),
                      length);
}

int close_socket(win_socket socket) { return closesocket(static_cast<SOCKET>(socket)); }

// Registry calls return their error code directly and do not use get_last_error. With null data
// the size needed is stored. String data may lack a terminator, so a caller must add one within
// its own buffer.
win_long query_value(win_handle key, const char* name, win_dword* type, unsigned char* data,
                     win_dword* size) {
    DWORD t = 0;
    DWORD n = *size;
    const LSTATUS st = RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, &t, data, &n);
    *type = t;
    *size = n;
    return st;
}

win_long open_key(win_handle key, const char* subkey, win_dword options, win_dword access,
                  win_handle* opened) {
    HKEY h = nullptr;
    const LSTATUS st = RegOpenKeyExA(static_cast<HKEY>(key), subkey, options, access, &h);
    *opened = h;
    return st;
}

// The caller counts index up from 0 until ERROR_NO_MORE_ITEMS. Both sizes are overwritten with the
// lengths found, so they must be reset to the full capacities before each call, or a long name
// after a short one fails.
win_long enum_value(win_handle key, win_dword index, char* name, win_dword* name_size,
                    win_dword* type, unsigned char* data, win_dword* data_size) {
    DWORD n = *name_size;
    DWORD t = 0;
    DWORD d = *data_size;
    const LSTATUS st = RegEnumValueA(static_cast<HKEY>(key), index, name, &n, nullptr, &t, data, &d);
    *name_size = n;
    *type = t;
    *data_size = d;
    return st;
}

win_long close_key(win_handle key) { return RegCloseKey(static_cast<HKEY>(key)); }

// A null value removes the variable. The change affects the process's Windows environment, which
// new children inherit, but not the C library's own copy read by getenv.
win_bool set_variable(const char* name, const char* value) {
    return SetEnvironmentVariableA(name, value);
}

// The result has three meanings: 0 for failure, the length without terminator if the value fits,
// or the size needed with terminator if not. For "abc", size 4 returns 3 and size 3 returns 4.
win_dword get_variable(const char* name, char* buffer, win_dword size) {
    return GetEnvironmentVariableA(name, buffer, size);
}

// Unlike get_variable, the count includes the terminator on success too. A result above size means
// the text did not fit, and 0 means failure.
win_dword expand(const char* text, char* out, win_dword size) {
    return ExpandEnvironmentStringsA(text, out, size);
}

// With length -1 the terminator is converted and counted, so "ab" gives 3; with an explicit length
// no terminator is added. Size 0 returns the room needed without writing. The cast holds because
// wchar_t is 16 bits on Windows.
int multi_byte_to_wide(unsigned code_page, win_dword flags, const char* text, int length,
                       win_u16* out, int size) {
    return MultiByteToWideChar(code_page, flags, text, length, reinterpret_cast<LPWSTR>(out), size);
}

win_dword format_message(win_dword number, char* buffer, win_dword size) {
    // Inserts are ignored because no arguments are passed: a system message containing %1 would
    // otherwise make the call read missing ones. The text goes into the caller's buffer, and the
    // result is its length, or 0 on failure.
    return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                          number, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, size,
                          nullptr);
}
win_dword current_directory(win_dword size, char* buffer) {
    return GetCurrentDirectoryA(size, buffer);
}
unsigned system_directory(char* buffer, unsigned size) {
    return GetSystemDirectoryA(buffer, size);
}
// Failure is INVALID_FILE_ATTRIBUTES, which has every bit set, so it must be ruled out before
// testing a single attribute.
win_dword file_attributes(const char* path) { return GetFileAttributesA(path); }

// The value is per thread and later calls may replace it, so it has to be read right after the
// call that failed, before any cleanup.
win_dword get_last_error() { return GetLastError(); }
int wsa_get_last_error() { return WSAGetLastError(); }

// Designated initializers must follow the declaration order of winapi_ops, and a member left out
// becomes a null pointer that crashes when called. A new call therefore needs its adapter above
// and its entry here in the matching place.
const winapi_ops WINDOWS = {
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
    ._lseek = seek,
    .LockFileEx = lock_file,
    .UnlockFileEx = unlock_file,
    .NetShareGetInfo = share_info,
    .NetApiBufferFree = free_net_buffer,
    .IsValidSecurityDescriptor = valid_descriptor,
    .GetUserObjectSecurity = get_object_security,
    .SetUserObjectSecurity = set_object_security,
    .GetKernelObjectSecurity = kernel_security,
    .SetKernelObjectSecurity = set_kernel_security,
    .AllocateAndInitializeSid = allocate_sid,
    .FreeSid = free_sid,
    .InitializeAcl = initialize_acl,
    .AddAce = add_ace,
    .GetAce = get_ace,
    .GetAclInformation = acl_information,
    .GetSecurityDescriptorDacl = descriptor_dacl,
    .InitializeSecurityDescriptor = initialize_descriptor,
    .SetSecurityDescriptorDacl = set_descriptor_dacl,
    .CopySid = copy_sid,
    .EqualSid = equal_sid,
    .GetLengthSid = sid_length,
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
    .CloseHandle = close_handle,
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
    .GetExitCodeProcess = exit_code,
    .TerminateProcess = terminate,
    .GetProcessTimes = process_times_of,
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
    .RegOpenKeyExA = open_key,
    .RegEnumValueA = enum_value,
    .RegQueryValueExA = query_value,
    .RegCloseKey = close_key,
    .SetEnvironmentVariableA = set_variable,
    .GetEnvironmentVariableA = get_variable,
    .ExpandEnvironmentStringsA = expand,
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

// The table is constant and lives as long as the program, so callers may keep the pointer, share
// it between threads, and must not free it.
const winapi_ops* windows_api() { return &WINDOWS; }

}  // namespace tvl::win
