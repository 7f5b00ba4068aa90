// The mail tool's SMTP dialogue and MIME writer: sends the message tree of the input (melin.h)
// to an SMTP server, announcing the sender and every recipient, then writing the headers and
// the MIME body (a multipart container, text parts, attached files in base64 or
// quoted-printable).
#pragma once

#include <cstdio>

namespace tvlpost {

// The connection: two streams over one TCP socket.
struct s_mtp {
    FILE* in = nullptr;
    FILE* out = nullptr;
};

// One reply line.
struct s_rpy {
    int code = 0;
    int length = 0;
    char text[1024] = {};  // at most 1,023 characters
    bool more = false;     // the code was followed by "-": more lines follow
};

// Sends the message whose root node is `root`: the server (empty: this host), the sender
// (empty: the user at this host). 0, or a negative error code.
int meline(const char* server, const char* sender, int root);

// -v: echo the dialogue on standard output.
void dbgmtp(bool on);

}  // namespace tvlpost
