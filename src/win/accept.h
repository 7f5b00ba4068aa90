// The accepting side of the SSPI Kerberos handshake, run by the launcher for a security-mode-2
// client: the launcher's inbound credentials, the handshake on a channel, and the client's
// primary token that the service is started with. The wire format is the client side's
// (win/sspi.h).
#pragma once

#include <cstdint>

#include "win/winapi.h"

namespace tvl::win {

// Result flags of krbacc.
inline constexpr int KRBACC_NO_DELEGATION = 2;
inline constexpr int KRBACC_NO_MUTUAL = 4;
// Context requirements of the accepting side: delegation, mutual authentication, replay and
// sequence detection, confidentiality, tokens allocated by the provider.
inline constexpr uint32_t KRBACC_REQUIREMENTS = 0x11F;

// Acquires the launcher's inbound credentials for its own principal name. A failure is kept
// (code and text) for krbacc to send the client after its first token. 0 or the error.
int acquire_inbound();

// Runs the accepting side on channel ids: 0 with the client's account (user and domain, in
// buffers of *user_size and *domain_size bytes, the lengths written back), the client's token
// kept as the start token and the flags set; a negative engine error code (recorded, and sent
// to the client when the handshake got that far); or the client's word with its top bit set.
int krbacc(int ids, char* user, int user_size, char* domain, int domain_size, int* flags);

// Releases the inbound credentials and the accepting context: a failure records error 94
// "libcrd" or "libctx".
int release_inbound();
int release_accept_context();

// The primary token the service is started with (null when none), and its end.
win_handle start_token();
void set_start_token(win_handle token);
void close_start_token();

}  // namespace tvl::win
