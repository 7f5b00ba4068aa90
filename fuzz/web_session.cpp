// The web front-end server's handshake on its front-end channel, traced: the connection prolog,
// then the session request (header and body frames, their JSON) and the check of its signature
// fields against the installation's keys, with the replies each step sends.
//
// A frame announcing more than the JSON limit makes the reader answer 400 and end the process, by
// design: such inputs are left out, since an ending process is no finding.
#include <string>

#include "comm/velquist.h"
#include "comm/velquist_session.h"
#include "foundation/errors.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvlfuzz::memory_channel channel(9);
    if (!tvlfuzz::frames_within_limit(data, size)) return 0;
    tvlfuzz::next_input();
    channel.load(data, size, 19);
    Scomid = channel.id();
    waited_opt[0] = u'A';
    waited_opt[1] = u'F';

    VelquistProlog prolog;
    int st = prolog.Read();
    if (st < 0) {
        wr_prolog_err(st, Errmes);
        return 0;
    }
    static constexpr char challenge[] = "Zml4ZWQgY2hhbGxlbmdlIG9mIHRoZSBmdXp6IHJ1bnMh";
    std::string language = prolog.acceptLanguage;
    wr_prolog_ok(1, challenge, language.data());
    VelquistSession session;
    st = session.Read();
    if (st < 0 || session.sessionType < 0) {
        wr_session_err(400, Errmes);
        return 0;
    }
    st = session.Authenticate(challenge);
    if (st < 0)
        wr_session_err(verify_reply_status(), Errmes);
    else
        wr_session_ok(1);
    return 0;
}
