// Rights for Everyone on the listener's user objects: its window station and desktop, and the
// shared counter sections and their mutexes. Services of several accounts share these objects,
// so Everyone is granted its rights on them by design.
#pragma once

#include <cstdint>

#include "win/winapi.h"

namespace tvl::win {

inline constexpr size_t DACL_BUFFER = 256;  // the descriptor read of an object, at most

// Grants `mask` to Everyone on the object: its DACL (when it has one) with an access-allowed ACE
// for Everyone appended. 0; a positive Windows error number when copying an ACE or the SID
// fails; otherwise a negative engine error ("setsecurity").
int setsecurity(win_handle object, win_dword mask);

// Appends an access-allowed ACE of `mask` for the SID to the DACL of the object (a kernel object,
// or a user object such as a desktop). Null, or the name of the failing step (the Windows error
// is then the last one): "GetUserObjectSecurity" (reading the object's security),
// "GetSecurityDescriptorDacl", "GetAclInformation", "InitializeAcl",
// "InitializeSecurityDescriptor", "GetAce", "AddAce", "CopySid", "SetSecurityDescriptorDacl",
// "SetUserObjectSecurity" (writing it).
const char* grant_ace(win_handle object, win_dword mask, void* sid, bool kernel_object);

// Sets *granted to 1 when the process's window station already allows WINSTA_EVERYONE_RIGHTS
// to Everyone. 0, a positive Windows error number when an ACE cannot be read, or a negative
// engine error ("setsecurity").
int chkwinsta(int* granted);

}  // namespace tvl::win
