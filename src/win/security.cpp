/*
 * Reads and extends the access lists of Windows objects. read_dacl copies an object's descriptor
 * and locates the DACL in it; grant_ace builds a larger list from that copy, adds one ACE and
 * writes it back, while chkwinsta only searches it. Failures travel as step names, which
 * setsecurity turns into either a raw Windows number or an engine error, so no other Windows call
 * should come between a failing step and that conversion.
 */
#include "win/security.h"

#include <cstring>
#include <vector>

#include "win/bytes.h"
#include "win/desktop.h"
#include "win/failures.h"

namespace tvl::win {

namespace {

constexpr size_t ACE_HEADER = 8;  // type, flags, size, mask; the SID follows

// The Everyone SID, freed with FreeSid.
class everyone_sid {
public:
    // A failed allocation leaves a null SID, which users of the class must test through get()
    // before going on.
    everyone_sid() {
        if (api().AllocateAndInitializeSid(WORLD_AUTHORITY, 1, WIN_SECURITY_WORLD_RID, 0, 0, 0, 0,
                                           0, 0, 0, &sid_) == 0)
            sid_ = nullptr;
    }
    ~everyone_sid() {
        if (sid_ != nullptr) api().FreeSid(sid_);
    }
    // A copy would free the same SID twice.
    everyone_sid(const everyone_sid&) = delete;
    everyone_sid& operator=(const everyone_sid&) = delete;
    void* get() const { return sid_; }

private:
    void* sid_ = nullptr;
};

int failed() { return last_windows_error("setsecurity"); }

// The raw Windows number of a failed ACE or SID copy; never 0, which would read as success.
int raw_failure() { return raw_windows_error(WIN_ERROR_INVALID_PARAMETER); }

// Reads low byte first: 0x14, 0x00 gives 20.
uint16_t u16_at(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// An object's DACL as read into a copy of its descriptor.
struct object_dacl {
    std::vector<unsigned char> descriptor;
    // Points into descriptor, so it is valid only as long as that buffer is neither resized nor
    // destroyed.
    void* dacl = nullptr;  // null: the object has none
    // The 8 bytes in use are the size of a bare ACL header, so grant_ace reserves room for the
    // header even when the object has no DACL.
    acl_size_information size{0, 8, 0};
};

// Reads the object's DACL; the failing step's name, null on success.
const char* read_dacl(win_handle object, bool kernel_object, object_dacl* out) {
    const winapi_ops& w = api();
    // A descriptor larger than this buffer makes the read fail; there is no second try with the
    // needed size.
    unsigned char buffer[DACL_BUFFER];
    win_dword information = WIN_DACL_SECURITY_INFORMATION;
    win_dword needed = 0;
    const win_bool read =
        kernel_object
            ? w.GetKernelObjectSecurity(object, information, buffer, sizeof buffer, &needed)
            : w.GetUserObjectSecurity(object, &information, buffer, sizeof buffer, &needed);
    if (read == 0) return "GetUserObjectSecurity";
    // Copied before the DACL is located, so that the pointer refers to the caller's buffer and not
    // to this local one.
    out->descriptor.assign(buffer, buffer + sizeof buffer);
    win_bool present = 0;
    win_bool defaulted = 0;
    if (w.GetSecurityDescriptorDacl(out->descriptor.data(), &present, &out->dacl, &defaulted) == 0)
        return "GetSecurityDescriptorDacl";
    // Windows does not set the DACL pointer when none is present.
    if (present == 0) out->dacl = nullptr;
    if (out->dacl != nullptr &&
        w.GetAclInformation(out->dacl, &out->size, sizeof out->size, WIN_ACL_SIZE_INFORMATION) == 0)
        return "GetAclInformation";
    return nullptr;
}

// The calls whose failure setsecurity reports as the raw Windows number.
bool raw_step(const char* step) {
    return strcmp(step, "GetAce") == 0 || strcmp(step, "AddAce") == 0 ||
           strcmp(step, "CopySid") == 0;
}

}  // namespace

// The old list is not changed in place: its ACEs go into a new list with room for one more, and
// the object is touched only by the last call.
const char* grant_ace(win_handle object, win_dword mask, void* sid, bool kernel_object) {
    const winapi_ops& w = api();
    object_dacl old;
    if (const char* step = read_dacl(object, kernel_object, &old)) return step;

    const win_dword sid_length = w.GetLengthSid(sid);
    const win_dword ace_size = sid_length + ACE_HEADER;
    // A SID with one subauthority, such as Everyone, takes 12 bytes, so its ACE takes 20; an old
    // list with 28 bytes in use then needs 48.
    std::vector<unsigned char> acl(old.size.bytes_in_use + ace_size);
    if (w.InitializeAcl(acl.data(), static_cast<win_dword>(acl.size()), WIN_ACL_REVISION) == 0)
        return "InitializeAcl";
    unsigned char descriptor[SECURITY_DESCRIPTOR_ROOM];
    if (w.InitializeSecurityDescriptor(descriptor, WIN_SECURITY_DESCRIPTOR_REVISION) == 0)
        return "InitializeSecurityDescriptor";
    if (old.dacl != nullptr) {
        // The maximum index appends at the end, which keeps the old ACEs in their order, and order
        // matters when Windows evaluates access.
        for (win_dword i = 0; i < old.size.ace_count; ++i) {
            void* ace = nullptr;
            if (w.GetAce(old.dacl, i, &ace) == 0) return "GetAce";
            const uint16_t size = u16_at(static_cast<unsigned char*>(ace) + 2);
            if (w.AddAce(acl.data(), WIN_ACL_REVISION, WIN_MAXDWORD, ace, size) == 0)
                return "AddAce";
        }
    }
    // The vector starts zeroed, so the flags byte stays 0 and the ACE is not inherited.
    std::vector<unsigned char> ace(ace_size);
    ace[0] = WIN_ACCESS_ALLOWED_ACE_TYPE;
    ace[2] = static_cast<unsigned char>(ace_size);
    ace[3] = static_cast<unsigned char>(ace_size >> 8);
    // The mask goes in low byte first: 0x000F01FF is stored as FF 01 0F 00.
    for (int i = 0; i < 4; ++i) ace[4 + i] = static_cast<unsigned char>(mask >> (8 * i));
    if (w.CopySid(sid_length, ace.data() + ACE_HEADER, sid) == 0) return "CopySid";
    if (w.AddAce(acl.data(), WIN_ACL_REVISION, WIN_MAXDWORD, ace.data(), ace_size) == 0)
        return "AddAce";
    // The descriptor keeps a pointer to acl rather than a copy, so acl must outlive the write
    // below.
    if (w.SetSecurityDescriptorDacl(descriptor, 1, acl.data(), 0) == 0)
        return "SetSecurityDescriptorDacl";
    win_dword information = WIN_DACL_SECURITY_INFORMATION;
    const win_bool written = kernel_object
                                 ? w.SetKernelObjectSecurity(object, information, descriptor)
                                 : w.SetUserObjectSecurity(object, &information, descriptor);
    return written == 0 ? "SetUserObjectSecurity" : nullptr;
}

int setsecurity(win_handle object, win_dword mask) {
    const everyone_sid everyone;
    if (everyone.get() == nullptr) return failed();
    const char* step = grant_ace(object, mask, everyone.get(), false);
    if (step == nullptr) return 0;
    // Failures can have either sign, so callers must test for nonzero, not just for a negative
    // value.
    return raw_step(step) ? raw_failure() : failed();
}

int chkwinsta(int* granted) {
    *granted = 0;
    const winapi_ops& w = api();
    const everyone_sid everyone;
    if (everyone.get() == nullptr) return failed();
    object_dacl station;
    if (read_dacl(w.GetProcessWindowStation(), false, &station) != nullptr) return failed();
    // No DACL counts as not granted, with success as the result.
    if (station.dacl == nullptr) return 0;
    for (win_dword i = 0; i < station.size.ace_count; ++i) {
        void* ace = nullptr;
        if (w.GetAce(station.dacl, i, &ace) == 0) return raw_failure();
        auto* bytes = static_cast<unsigned char*>(ace);
        // The mask must match exactly; an ACE granting Everyone a wider set of rights does not
        // count.
        if (bytes[0] == WIN_ACCESS_ALLOWED_ACE_TYPE && u32_at(bytes + 4) == WINSTA_EVERYONE_RIGHTS &&
            w.EqualSid(bytes + ACE_HEADER, everyone.get()) != 0) {
            *granted = 1;
            break;
        }
    }
    return 0;
}

}  // namespace tvl::win
