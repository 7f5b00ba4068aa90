// The Windows calls of the Windows platform layer, as one table of operations. The Windows build
// installs the table of src/win/windows/winapi_windows.cpp; the tests install a scriptable fake.
// Nothing else of the layer calls Windows: every call goes through the installed table, and every
// constant below carries the value Windows gives it, under its Windows name with the prefix WIN_
// (the Windows headers make the plain names macros). Types are this layer's own aliases of the
// Windows widths; a call's arguments keep the Windows order, with the few records the layer reads
// reduced to the fields it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tvl::win {

using win_dword = uint32_t;   // 32-bit unsigned
using win_long = int32_t;     // 32-bit signed, also the SSPI status
using win_bool = int32_t;     // 0 false, anything else true
using win_handle = void*;     // kernel, user and registry handles
using win_u16 = char16_t;     // one UTF-16 unit

inline win_handle const WIN_INVALID_HANDLE_VALUE = reinterpret_cast<win_handle>(intptr_t{-1});

// ---- Error numbers (GetLastError, and the network and socket calls' results).
inline constexpr win_dword WIN_ERROR_SUCCESS = 0;
inline constexpr win_dword WIN_ERROR_FILE_NOT_FOUND = 2;
inline constexpr win_dword WIN_ERROR_ACCESS_DENIED = 5;
inline constexpr win_dword WIN_ERROR_INVALID_HANDLE = 6;
inline constexpr win_dword WIN_ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr win_dword WIN_ERROR_LOCK_VIOLATION = 33;
inline constexpr win_dword WIN_ERROR_INVALID_PARAMETER = 87;
inline constexpr win_dword WIN_ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr win_dword WIN_ERROR_ALREADY_EXISTS = 183;
inline constexpr win_dword WIN_ERROR_MORE_DATA = 234;
inline constexpr win_dword WIN_ERROR_NO_MORE_ITEMS = 259;
inline constexpr win_dword WIN_ERROR_NOT_LOCKED = 158;
inline constexpr win_dword WIN_NERR_NET_NAME_NOT_FOUND = 2310;
inline constexpr int WIN_WSAHOST_NOT_FOUND = 11001;

// ---- SSPI.
inline constexpr win_long WIN_SEC_E_OK = 0;
inline constexpr win_long WIN_SEC_I_CONTINUE_NEEDED = 0x00090312;
inline constexpr win_long WIN_SEC_I_COMPLETE_NEEDED = 0x00090313;
inline constexpr win_long WIN_SEC_I_COMPLETE_AND_CONTINUE = 0x00090314;
inline constexpr win_long WIN_SEC_E_INSUFFICIENT_MEMORY = static_cast<win_long>(0x80090300u);
inline constexpr win_long WIN_SEC_E_INVALID_HANDLE = static_cast<win_long>(0x80090301u);
inline constexpr win_long WIN_SEC_E_UNSUPPORTED_FUNCTION = static_cast<win_long>(0x80090302u);
inline constexpr win_long WIN_SEC_E_TARGET_UNKNOWN = static_cast<win_long>(0x80090303u);
inline constexpr win_long WIN_SEC_E_INTERNAL_ERROR = static_cast<win_long>(0x80090304u);
inline constexpr win_long WIN_SEC_E_SECPKG_NOT_FOUND = static_cast<win_long>(0x80090305u);
inline constexpr win_long WIN_SEC_E_NOT_OWNER = static_cast<win_long>(0x80090306u);
inline constexpr win_long WIN_SEC_E_INVALID_TOKEN = static_cast<win_long>(0x80090308u);
inline constexpr win_long WIN_SEC_E_LOGON_DENIED = static_cast<win_long>(0x8009030Cu);
inline constexpr win_long WIN_SEC_E_UNKNOWN_CREDENTIALS = static_cast<win_long>(0x8009030Du);
inline constexpr win_long WIN_SEC_E_NO_CREDENTIALS = static_cast<win_long>(0x8009030Eu);
inline constexpr win_long WIN_SEC_E_NO_AUTHENTICATING_AUTHORITY = static_cast<win_long>(0x80090311u);
inline constexpr win_long WIN_SEC_E_WRONG_PRINCIPAL = static_cast<win_long>(0x80090322u);
inline constexpr win_long WIN_SEC_E_SECURITY_QOS_FAILED = static_cast<win_long>(0x80090332u);

inline constexpr win_dword WIN_ISC_REQ_DELEGATE = 0x1;
inline constexpr win_dword WIN_ISC_REQ_MUTUAL_AUTH = 0x2;
inline constexpr win_dword WIN_ISC_REQ_REPLAY_DETECT = 0x4;
inline constexpr win_dword WIN_ISC_REQ_SEQUENCE_DETECT = 0x8;
inline constexpr win_dword WIN_ISC_REQ_CONFIDENTIALITY = 0x10;
inline constexpr win_dword WIN_ISC_REQ_ALLOCATE_MEMORY = 0x100;
inline constexpr win_dword WIN_ASC_REQ_DELEGATE = 0x1;
inline constexpr win_dword WIN_ASC_REQ_MUTUAL_AUTH = 0x2;
inline constexpr win_dword WIN_ASC_REQ_REPLAY_DETECT = 0x4;
inline constexpr win_dword WIN_ASC_REQ_SEQUENCE_DETECT = 0x8;
inline constexpr win_dword WIN_ASC_REQ_CONFIDENTIALITY = 0x10;
inline constexpr win_dword WIN_ASC_REQ_ALLOCATE_MEMORY = 0x100;
inline constexpr win_dword WIN_ASC_RET_DELEGATE = 0x1;
inline constexpr win_dword WIN_ASC_RET_MUTUAL_AUTH = 0x2;
inline constexpr win_dword WIN_SECURITY_NATIVE_DREP = 0x10;
inline constexpr win_dword WIN_SECPKG_CRED_INBOUND = 1;
inline constexpr win_dword WIN_SECPKG_CRED_OUTBOUND = 2;
inline constexpr win_dword WIN_SECBUFFER_TOKEN = 2;

// A credentials or context handle: two pointer-sized words, both 0 when unset.
struct sec_handle {
    uintptr_t lower = 0;
    uintptr_t upper = 0;
};
// One token buffer (WIN_SECBUFFER_TOKEN): with WIN_ISC_REQ_ALLOCATE_MEMORY the provider allocates an
// output token, freed with FreeContextBuffer.
struct sec_token {
    void* data = nullptr;
    win_dword size = 0;
};

// ---- Names.
inline constexpr int WIN_COMPUTER_NAME_DNS_DOMAIN = 2;

// ---- Text.
inline constexpr unsigned WIN_CP_ACP = 0;
inline constexpr win_dword WIN_MB_PRECOMPOSED = 0x1;

// ---- Object security: SIDs, ACLs and ACEs in their Windows layouts.
inline constexpr win_dword WIN_DACL_SECURITY_INFORMATION = 0x4;
inline constexpr win_dword WIN_ACL_REVISION = 2;
inline constexpr win_dword WIN_SECURITY_DESCRIPTOR_REVISION = 1;
inline constexpr int WIN_ACL_SIZE_INFORMATION = 2;  // AclSizeInformation
inline constexpr uint8_t WIN_ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr win_dword WIN_SECURITY_WORLD_RID = 0;
inline constexpr win_dword WIN_MAXDWORD = 0xFFFFFFFF;
// The world authority of the Everyone SID.
inline constexpr uint8_t WORLD_AUTHORITY[6] = {0, 0, 0, 0, 0, 1};
// Room for a security descriptor in its absolute form.
inline constexpr size_t SECURITY_DESCRIPTOR_ROOM = 64;

// The AclSizeInformation record.
struct acl_size_information {
    win_dword ace_count;
    win_dword bytes_in_use;
    win_dword bytes_free;
};

// ---- Window stations and desktops.
inline constexpr int WIN_UOI_NAME = 2;
inline constexpr win_dword WIN_DF_ALLOWOTHERACCOUNTHOOK = 0x1;

// ---- Named sections and mutexes.
inline constexpr win_dword WIN_PAGE_READWRITE = 0x04;
inline constexpr win_dword WIN_FILE_MAP_WRITE = 0x2;
inline constexpr win_dword WIN_FILE_MAP_ALL_ACCESS = 0xF001F;
inline constexpr win_dword WIN_SECTION_ALL_ACCESS = 0xF001F;
inline constexpr win_dword WIN_MUTEX_ALL_ACCESS = 0x1F0001;
inline constexpr win_dword WIN_SYNCHRONIZE = 0x100000;
inline constexpr win_dword WIN_WAIT_OBJECT_0 = 0;
inline constexpr win_dword WIN_WAIT_ABANDONED = 0x80;
inline constexpr win_dword WIN_WAIT_TIMEOUT = 0x102;
inline constexpr win_dword WIN_WAIT_FAILED = 0xFFFFFFFF;

// ---- Services and the event log.
inline constexpr win_dword WIN_SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr win_dword WIN_SERVICE_STOPPED = 1;
inline constexpr win_dword WIN_SERVICE_RUNNING = 4;
inline constexpr win_dword WIN_SERVICE_ACCEPT_STOP = 1;
inline constexpr win_dword WIN_SERVICE_CONTROL_STOP = 1;
inline constexpr uint16_t WIN_EVENTLOG_ERROR_TYPE = 0x1;
inline constexpr uint16_t WIN_EVENTLOG_WARNING_TYPE = 0x2;
inline constexpr uint16_t WIN_EVENTLOG_INFORMATION_TYPE = 0x4;

// The service status record, fields in the Windows order.
struct service_status {
    win_dword type;
    win_dword state;
    win_dword controls_accepted;
    win_dword win32_exit_code;
    win_dword specific_exit_code;
    win_dword check_point;
    win_dword wait_hint;
};
using service_main_fn = void (*)(win_dword argc, char** argv);
using service_handler_fn = void (*)(win_dword control);
// One entry of the service table; the table ends with an entry of null name.
struct service_entry {
    const char* name;
    service_main_fn main;
};

// ---- Processes and sockets.
using win_socket = uintptr_t;
inline constexpr win_socket WIN_INVALID_SOCKET = ~win_socket{0};
inline constexpr win_dword WIN_NORMAL_PRIORITY_CLASS = 0x20;
inline constexpr win_dword WIN_CREATE_NEW_CONSOLE = 0x10;
inline constexpr int WIN_SOL_SOCKET = 0xFFFF;
inline constexpr int WIN_SO_OPENTYPE = 0x7008;
inline constexpr int WIN_SO_SYNCHRONOUS_NONALERT = 0x20;
inline constexpr int WIN_SO_LINGER = 0x0080;
inline constexpr int WIN_SO_RCVTIMEO = 0x1006;  // a DWORD of milliseconds
inline constexpr int WIN_WSAETIMEDOUT = 10060;
inline constexpr int WIN_IPPROTO_TCP = 6;
inline constexpr int WIN_TCP_NODELAY = 1;
inline constexpr int WIN_WSAEINTR = 10004;

inline constexpr win_dword WIN_CREATE_SUSPENDED = 0x4;
inline constexpr win_dword WIN_STARTF_USESHOWWINDOW = 0x1;
inline constexpr win_dword WIN_STARTF_USESTDHANDLES = 0x100;
inline constexpr uint16_t WIN_SW_SHOW = 5;
inline constexpr uint16_t WIN_SW_SHOWMINNOACTIVE = 7;
inline constexpr win_dword WIN_STD_INPUT_HANDLE = static_cast<win_dword>(-10);
inline constexpr win_dword WIN_STD_OUTPUT_HANDLE = static_cast<win_dword>(-11);
inline constexpr win_dword WIN_STD_ERROR_HANDLE = static_cast<win_dword>(-12);
inline constexpr win_dword WIN_DUPLICATE_SAME_ACCESS = 0x2;
inline constexpr win_dword WIN_PROCESS_TERMINATE = 0x1;
inline constexpr win_dword WIN_PROCESS_VM_READ = 0x10;
inline constexpr win_dword WIN_PROCESS_QUERY_INFORMATION = 0x400;
inline constexpr win_dword WIN_PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr win_dword WIN_STILL_ACTIVE = 259;
inline constexpr win_dword WIN_TOKEN_ASSIGN_PRIMARY = 0x1;
inline constexpr win_dword WIN_TOKEN_DUPLICATE = 0x2;
inline constexpr win_dword WIN_TOKEN_IMPERSONATE = 0x4;
inline constexpr win_dword WIN_TOKEN_QUERY = 0x8;
inline constexpr win_dword WIN_TOKEN_READ = 0x20008;
inline constexpr win_dword WIN_TOKEN_ALL_ACCESS = 0xF01FF;
inline constexpr win_dword WIN_LOGON32_LOGON_NETWORK_CLEARTEXT = 8;
inline constexpr win_dword WIN_LOGON32_PROVIDER_DEFAULT = 0;
inline constexpr win_dword WIN_GENERIC_READ = 0x80000000;
inline constexpr win_dword WIN_SERVICE_QUERY_CONFIG = 0x1;
// The NT authority of the built-in Administrators SID (BUILTIN domain, Administrators alias).
inline constexpr uint8_t NT_AUTHORITY[6] = {0, 0, 0, 0, 0, 5};
inline constexpr win_dword WIN_SECURITY_BUILTIN_DOMAIN_RID = 32;
inline constexpr win_dword WIN_DOMAIN_ALIAS_RID_ADMINS = 544;
inline constexpr int WIN_SECURITY_IMPERSONATION = 2;  // SecurityImpersonation
inline constexpr int WIN_TOKEN_PRIMARY = 1;           // TokenPrimary
inline constexpr int WIN_TOKEN_USER = 1;  // TokenUser, the class of GetTokenInformation

// The start information of CreateProcessA reduced to the fields the layer sets (everything else
// zero): the STARTF_ flags, the show state, the desktop and the standard handles.
struct start_information {
    win_dword flags = 0;
    uint16_t show_window = 0;
    const char* desktop = nullptr;
    win_handle input = nullptr;
    win_handle output = nullptr;
    win_handle error = nullptr;
};

struct process_information {
    win_handle process;
    win_handle thread;
    win_dword process_id;
    win_dword thread_id;
};

// Kernel and user time of a process in 100-nanosecond units (GetProcessTimes).
struct process_times {
    uint64_t creation;
    uint64_t exit;
    uint64_t kernel;
    uint64_t user;
};

// ---- Registry and environment. The predefined root keys are handles of fixed values.
inline constexpr win_dword WIN_KEY_READ = 0x20019;
inline constexpr win_dword WIN_REG_SZ = 1;
inline constexpr win_dword WIN_REG_EXPAND_SZ = 2;
inline constexpr win_dword WIN_REG_DWORD = 4;
inline const win_handle WIN_HKEY_CLASSES_ROOT =
    reinterpret_cast<win_handle>(intptr_t{static_cast<int32_t>(0x80000000u)});
inline const win_handle WIN_HKEY_CURRENT_USER =
    reinterpret_cast<win_handle>(intptr_t{static_cast<int32_t>(0x80000001u)});
inline const win_handle WIN_HKEY_LOCAL_MACHINE =
    reinterpret_cast<win_handle>(intptr_t{static_cast<int32_t>(0x80000002u)});
inline const win_handle WIN_HKEY_USERS =
    reinterpret_cast<win_handle>(intptr_t{static_cast<int32_t>(0x80000003u)});

// ---- Files.
inline constexpr win_dword WIN_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr win_dword WIN_LOCKFILE_FAIL_IMMEDIATELY = 0x1;
inline constexpr win_dword WIN_LOCKFILE_EXCLUSIVE_LOCK = 0x2;
inline constexpr int WIN_SEEK_CUR = 1;  // _lseek's origin: from the current position
inline constexpr win_dword WIN_GENERIC_WRITE = 0x40000000;
inline constexpr win_dword WIN_FILE_SHARE_WRITE = 0x2;
inline constexpr win_dword WIN_OPEN_EXISTING = 3;
inline constexpr win_dword WIN_FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr int WIN__IONBF = 0x4;  // setvbuf's mode: unbuffered, as the C runtime numbers it

// The calls. Each returns what its Windows namesake returns; the last error is read with
// GetLastError (WSAGetLastError for the socket calls).
struct winapi_ops {
    // SSPI
    win_long (*QuerySecurityPackageInfoA)(const char* package);  // the package record is freed inside
    win_long (*AcquireCredentialsHandleA)(const char* principal, const char* package, win_dword use,
                                          sec_handle* credentials);
    win_long (*InitializeSecurityContextA)(sec_handle* credentials, sec_handle* context,
                                           const char* target, win_dword requirements,
                                           win_dword representation, const sec_token* input,
                                           sec_handle* new_context, sec_token* output,
                                           win_dword* attributes);
    win_long (*AcceptSecurityContext)(sec_handle* credentials, sec_handle* context,
                                      const sec_token* input, win_dword requirements,
                                      win_dword representation, sec_handle* new_context,
                                      sec_token* output, win_dword* attributes);
    win_long (*ImpersonateSecurityContext)(sec_handle* context);
    win_long (*RevertSecurityContext)(sec_handle* context);
    win_long (*DeleteSecurityContext)(sec_handle* context);
    win_long (*FreeCredentialsHandle)(sec_handle* credentials);
    win_long (*FreeContextBuffer)(void* buffer);
    // Names: gethostbyname gives the host's official name into `official` (size bytes): 0, or
    // -1 with the socket error number for WSAGetLastError; the others as Windows.
    int (*gethostbyname)(const char* host, char* official, int size);
    win_dword (*DsMakeSpnA)(const char* service_class, const char* service_name,
                            const char* instance, uint16_t port, const char* referrer,
                            win_dword* length, char* spn);
    win_bool (*GetComputerNameA)(char* buffer, win_dword* size);
    win_bool (*GetComputerNameExA)(int format, char* buffer, win_dword* size);
    // Files: the descriptor layer's calls and the byte-range locks (64-bit offset and length).
    intptr_t (*_get_osfhandle)(int fd);
    // A descriptor over a handle (the descriptor then owns it), its close, and a stream over it.
    int (*_open_osfhandle)(intptr_t handle, int flags);
    int (*_close)(int fd);
    FILE* (*_fdopen)(int fd, const char* mode);
    // The program's standard streams and the console: the descriptor of a stream (-2 when it has
    // none), a descriptor copied onto another, a stream reopened on a file, its buffering (mode
    // WIN__IONBF and the other Windows values), and a console for the process.
    int (*_fileno)(FILE* stream);
    int (*_dup2)(int fd, int target);
    FILE* (*freopen)(const char* path, const char* mode, FILE* stream);
    int (*setvbuf)(FILE* stream, char* buffer, int mode, size_t size);
    win_bool (*AllocConsole)();
    // Not a Windows call: the standard stream `standard` (stdin or stdout) takes over the stream
    // `opened` (from _fdopen), which the program then reads or writes through `standard`.
    void (*take_over_stream)(FILE* standard, FILE* opened);
    // No attributes and no template file.
    win_handle (*CreateFileA)(const char* name, win_dword access, win_dword share,
                              win_dword creation, win_dword flags);
    // An anonymous pipe of the default size; both ends inheritable or not.
    win_bool (*CreatePipe)(win_handle* read, win_handle* write, win_bool inherit, win_dword size);
    long (*_lseek)(int fd, long offset, int origin);
    win_bool (*LockFileEx)(win_handle file, win_dword flags, uint64_t offset, uint64_t length);
    win_bool (*UnlockFileEx)(win_handle file, uint64_t offset, uint64_t length);
    // Network shares: the level-502 record, of which only its security descriptor is handed out.
    win_dword (*NetShareGetInfo)(const win_u16* server, const win_u16* share, win_dword level,
                                 void** buffer, void** security_descriptor);
    win_dword (*NetApiBufferFree)(void* buffer);
    win_bool (*IsValidSecurityDescriptor)(void* descriptor);
    // Object security
    win_bool (*GetUserObjectSecurity)(win_handle object, win_dword* information, void* descriptor,
                                      win_dword length, win_dword* needed);
    win_bool (*SetUserObjectSecurity)(win_handle object, win_dword* information, void* descriptor);
    win_bool (*GetKernelObjectSecurity)(win_handle object, win_dword information, void* descriptor,
                                        win_dword length, win_dword* needed);
    win_bool (*SetKernelObjectSecurity)(win_handle object, win_dword information,
                                        void* descriptor);
    win_bool (*AllocateAndInitializeSid)(const uint8_t* authority, uint8_t count, win_dword sub0,
                                         win_dword sub1, win_dword sub2, win_dword sub3,
                                         win_dword sub4, win_dword sub5, win_dword sub6,
                                         win_dword sub7, void** sid);
    void* (*FreeSid)(void* sid);
    win_bool (*InitializeAcl)(void* acl, win_dword length, win_dword revision);
    win_bool (*AddAce)(void* acl, win_dword revision, win_dword start, void* aces,
                       win_dword length);
    win_bool (*GetAce)(void* acl, win_dword index, void** ace);
    win_bool (*GetAclInformation)(void* acl, void* information, win_dword length, int kind);
    win_bool (*GetSecurityDescriptorDacl)(void* descriptor, win_bool* present, void** dacl,
                                          win_bool* defaulted);
    win_bool (*InitializeSecurityDescriptor)(void* descriptor, win_dword revision);
    win_bool (*SetSecurityDescriptorDacl)(void* descriptor, win_bool present, void* dacl,
                                          win_bool defaulted);
    win_bool (*CopySid)(win_dword length, void* destination, void* source);
    win_bool (*EqualSid)(void* a, void* b);
    win_dword (*GetLengthSid)(void* sid);
    // Window stations and desktops (the window station and the thread's desktop are not closed)
    win_handle (*GetProcessWindowStation)();
    win_bool (*GetUserObjectInformationA)(win_handle object, int index, void* information,
                                          win_dword length, win_dword* needed);
    win_handle (*OpenDesktopA)(const char* name, win_dword flags, win_bool inherit,
                               win_dword access);
    win_handle (*CreateDesktopA)(const char* name, const char* device, void* mode, win_dword flags,
                                 win_dword access, void* attributes);
    win_bool (*SetThreadDesktop)(win_handle desktop);
    win_handle (*GetThreadDesktop)(win_dword thread);
    win_dword (*GetCurrentThreadId)();
    win_bool (*CloseDesktop)(win_handle desktop);
    // Named sections (backed by the paging file with WIN_INVALID_HANDLE_VALUE) and mutexes
    win_handle (*CreateFileMappingA)(win_handle file, void* attributes, win_dword protect,
                                     win_dword size_high, win_dword size_low, const char* name);
    win_handle (*OpenFileMappingA)(win_dword access, win_bool inherit, const char* name);
    void* (*MapViewOfFile)(win_handle section, win_dword access, win_dword offset_high,
                           win_dword offset_low, size_t bytes);
    win_bool (*UnmapViewOfFile)(const void* view);
    win_handle (*CreateMutexA)(void* attributes, win_bool initial_owner, const char* name);
    win_handle (*OpenMutexA)(win_dword access, win_bool inherit, const char* name);
    win_bool (*ReleaseMutex)(win_handle mutex);
    win_dword (*WaitForSingleObject)(win_handle object, win_dword milliseconds);
    win_bool (*CloseHandle)(win_handle object);
    win_dword (*GetTickCount)();
    void (*SetLastError)(win_dword number);
    // Services and the event log
    win_bool (*StartServiceCtrlDispatcherA)(const service_entry* table);
    win_handle (*RegisterServiceCtrlHandlerA)(const char* name, service_handler_fn handler);
    win_bool (*SetServiceStatus)(win_handle status_handle, const service_status* status);
    win_handle (*RegisterEventSourceA)(const char* server, const char* source);
    win_bool (*ReportEventA)(win_handle source, uint16_t type, uint16_t category, win_dword id,
                             void* user_sid, uint16_t count, win_dword data_size,
                             const char** strings, void* data);
    win_bool (*DeregisterEventSource)(win_handle source);
    // The service configuration record reduced to its start name (a pointer into the buffer,
    // null when it has none).
    win_handle (*OpenSCManagerA)(const char* machine, const char* database, win_dword access);
    win_handle (*OpenServiceA)(win_handle manager, const char* name, win_dword access);
    win_bool (*QueryServiceConfigA)(win_handle service, void* buffer, win_dword bytes,
                                    win_dword* needed, const char** start_name);
    win_bool (*CloseServiceHandle)(win_handle handle);
    // Processes and sockets: CreateProcessA with its start information reduced as above, no
    // attributes, the inherited environment and directory.
    win_bool (*CreateProcessA)(const char* application, char* command_line, win_bool inherit,
                               win_dword flags, const start_information* start,
                               process_information* out);
    win_bool (*CreateProcessAsUserA)(win_handle token, const char* application, char* command_line,
                                     win_bool inherit, win_dword flags,
                                     const start_information* start, process_information* out);
    win_dword (*ResumeThread)(win_handle thread);
    win_handle (*GetCurrentProcess)();
    win_handle (*GetStdHandle)(win_dword which);
    win_bool (*DuplicateHandle)(win_handle source_process, win_handle source,
                                win_handle target_process, win_handle* target, win_dword access,
                                win_bool inherit, win_dword options);
    win_handle (*OpenProcess)(win_dword access, win_bool inherit, win_dword process_id);
    win_bool (*GetExitCodeProcess)(win_handle process, win_dword* code);
    win_bool (*TerminateProcess)(win_handle process, unsigned exit_code);
    win_bool (*GetProcessTimes)(win_handle process, process_times* times);
    win_bool (*EnumProcesses)(win_dword* ids, win_dword bytes, win_dword* needed);
    win_bool (*EnumProcessModules)(win_handle process, win_handle* modules, win_dword bytes,
                                   win_dword* needed);
    win_dword (*GetModuleBaseNameA)(win_handle process, win_handle module, char* name,
                                    win_dword size);
    // Tokens and accounts: the TokenUser record starts with the pointer to the user's SID.
    win_bool (*OpenProcessToken)(win_handle process, win_dword access, win_handle* token);
    win_bool (*LogonUserA)(const char* user, const char* domain, const char* password,
                           win_dword type, win_dword provider, win_handle* token);
    win_bool (*ImpersonateLoggedOnUser)(win_handle token);
    win_bool (*RevertToSelf)();
    win_bool (*ExpandEnvironmentStringsForUserA)(win_handle token, const char* text, char* out,
                                                 win_dword size);
    win_handle (*GetCurrentThread)();
    win_bool (*OpenThreadToken)(win_handle thread, win_dword access, win_bool as_self,
                                win_handle* token);
    // No attributes: the new token's descriptor is the default one.
    win_bool (*DuplicateTokenEx)(win_handle token, win_dword access, int level, int type,
                                 win_handle* duplicate);
    win_bool (*GetTokenInformation)(win_handle token, int kind, void* information,
                                    win_dword length, win_dword* needed);
    win_bool (*LookupAccountSidA)(const char* system, void* sid, char* name, win_dword* name_size,
                                  char* domain, win_dword* domain_size, int* use);
    int (*WSAStartup)(uint16_t version);
    int (*setsockopt)(win_socket socket, int level, int name, const void* value, int length);
    int (*closesocket)(win_socket socket);
    // Registry and environment (results of the registry calls: an error number, 0 on success).
    win_long (*RegOpenKeyExA)(win_handle key, const char* subkey, win_dword options,
                              win_dword access, win_handle* opened);
    win_long (*RegEnumValueA)(win_handle key, win_dword index, char* name, win_dword* name_size,
                              win_dword* type, unsigned char* data, win_dword* data_size);
    win_long (*RegQueryValueExA)(win_handle key, const char* name, win_dword* type,
                                 unsigned char* data, win_dword* size);
    win_long (*RegCloseKey)(win_handle key);
    win_bool (*SetEnvironmentVariableA)(const char* name, const char* value);
    win_dword (*GetEnvironmentVariableA)(const char* name, char* buffer, win_dword size);
    win_dword (*ExpandEnvironmentStringsA)(const char* text, char* out, win_dword size);
    // The system's text of an error number in the user's default language, into size bytes:
    // the characters written, 0 when there is none.
    win_dword (*FormatMessageA)(win_dword number, char* buffer, win_dword size);
    // The process's command line, as it was started.
    const char* (*GetCommandLineA)();
    // Directories and files
    win_dword (*GetCurrentDirectoryA)(win_dword size, char* buffer);
    unsigned (*GetSystemDirectoryA)(char* buffer, unsigned size);
    win_dword (*GetFileAttributesA)(const char* path);
    // Text: converts `length` bytes (-1: up to and with the terminator) into at most `size`
    // units; the units written, 0 on failure.
    int (*MultiByteToWideChar)(unsigned code_page, win_dword flags, const char* text, int length,
                               win_u16* out, int size);
    // Errors
    win_dword (*GetLastError)();
    int (*WSAGetLastError)();
};

// The Windows calls themselves (win/windows/winapi_windows.cpp, in the Windows build only).
const winapi_ops* windows_api();

// Installs the table (kept by address) that every call of the layer goes through.
void set_winapi(const winapi_ops* ops);
// The installed table; the layer's entry points are registered only once one is installed.
const winapi_ops& api();

// A kernel handle closed (CloseHandle) when it goes; null is none.
class owned_handle {
public:
    owned_handle() = default;
    explicit owned_handle(win_handle h) : h_(h) {}
    ~owned_handle() {
        if (h_ != nullptr) api().CloseHandle(h_);
    }
    owned_handle(const owned_handle&) = delete;
    owned_handle& operator=(const owned_handle&) = delete;
    win_handle get() const { return h_; }
    win_handle* out() { return &h_; }

private:
    win_handle h_ = nullptr;
};

}  // namespace tvl::win
