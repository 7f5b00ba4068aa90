// The client side of the SSPI Kerberos handshake that authenticates a security-mode-2
// connection, with its service principal names and the process's outbound credentials.
//
// Wire format on the channel (all big-endian): a status word of 4 bytes whose low 16 bits say
// what follows (KRB_TOKEN or KRB_SERVER_TOKEN: a token frame when the sender's token is not empty;
// KRB_ERROR: an error-text frame, the engine error code in the high 16 bits; KRB_COMPLETE:
// nothing); a word with its top bit set is not a status and ends the handshake as it is.
#pragma once

#include <cstdint>

namespace tvl::win {

inline constexpr int SPN_SIZE = 256;     // a principal name and its terminator
inline constexpr int KRBTXT_SIZE = 256;  // the text buffer of krbtxt
// Context requirements of the client: delegation, mutual authentication, replay and sequence
// detection, confidentiality, tokens allocated by the provider.
inline constexpr uint32_t KRBCON_REQUIREMENTS = 0x11F;

// The engine code a peer's error status carries: its high 16 bits, 94 for a word without one
// (which must not pass for success).
int16_t peer_code(uint32_t word);
// Sends the error status of `code` and its text, then records the error, so that both sides
// report the same cause. A failed write ends the handshake with the channel's result.
int send_error(int ids, int code, const char* text);

// Text ("%s\n", or "Unknow code:<status>\n" for a status not in the table) and engine code (94,
// 95 or 96) of an SSPI status; text holds KRBTXT_SIZE bytes.
int krbtxt(int32_t status, char* text);

// The principal name of a host: "HOST/<official name>" for a named host, "<computer>@<DNS
// domain>" for the empty host (this machine); the service is not used. 0 or a negative engine
// error code; at most min(size - 1, 255) characters are written, terminated.
int krbn2s(char* out, const char* host, const char* service, int size);
int krbspn(char* out, const char* service, int size);

// Queries the Kerberos package and acquires the process's outbound credentials (a server started
// with -k); they serve every later krbcon. 0 or a negative engine error code.
int krbini();

// Runs the client side of the handshake on channel ids towards the principal: 0 when the server
// accepted, a negative engine error code (recorded), or the peer's word with its top bit set.
int krbcon(int ids, const char* principal);

// Releases the outbound credentials (which 0, when the security mode is 2) or the launcher's
// inbound ones (which 1). A failure records error 94 "libcrd".
int libcrd(int which);
// Deletes the security context left by the last handshake (which 0), or the launcher's accepting
// one (which 1); a failure records error 94 "libctx".
// Always 0: the connection's result does not depend on it.
int libctx(int which);

}  // namespace tvl::win
