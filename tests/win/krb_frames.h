// The bytes of the Kerberos handshake as the tests write and expect them.
#pragma once

#include <initializer_list>
#include <string>

namespace tvltest {

using Bytes = std::string;

inline Bytes b(std::initializer_list<unsigned char> bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// The client's first token, a token status without a token (the client's "go on" and final
// "accepted"), and the server's completing token.
inline const Bytes CLIENT_TOKEN = b({0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x06}) + "AP-REQ";
inline const Bytes TOKEN_STATUS = b({0x00, 0x00, 0x04, 0x00});
inline const Bytes SERVER_TOKEN = b({0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x06}) + "AP-REP";

// An error status of `code` and its text frame (texts below 256 bytes).
inline Bytes error_status(int code, const std::string& text) {
    return b({0x00, static_cast<unsigned char>(code), 0x10, 0x00, 0x00,
              static_cast<unsigned char>(text.size())}) +
           text;
}

}  // namespace tvltest
