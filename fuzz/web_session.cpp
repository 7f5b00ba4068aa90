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

namespace {

// True when no frame head of the input (walked as the reader walks them: head, then the payload
// it announces) announces more than the reader takes without ending the process, whatever was
// read before it.
bool within_limit(const uint8_t* data, size_t size) {
    for (size_t at = 0; at + 5 <= size;) {
        const auto length = static_cast<int32_t>((uint32_t{data[at]} << 24) |
                                                 (uint32_t{data[at + 1]} << 16) |
                                                 (uint32_t{data[at + 2]} << 8) | data[at + 3]);
        const int64_t payload = length > 1 ? int64_t{length} - 1 : 0;
        if (payload > VLQ_JSON_MAX - static_cast<int64_t>(size)) return false;
        at += 5 + static_cast<size_t>(payload);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvlfuzz::memory_channel channel(9);
    if (!within_limit(data, size)) return 0;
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
