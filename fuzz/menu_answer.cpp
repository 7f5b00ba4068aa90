// The menu selection's reading of the client's answers: the value and acknowledgement of each
// pass, the u16 length, code and text of a menu answer above protocol version 2 and the
// treatment name of an execute answer. The first byte chooses the protocol version (1, 2, 3, 7,
// 8 or 65); the rest is what the client sends, read pass after pass until it is used up.
// Properties: the text left in the parameter keeps at most 256 characters and the treatment name
// at most 254 bytes.
#include <cstdio>
#include <cstdlib>

#include "foundation/errors.h"
#include "foundation/signal.h"
#include "interp/uiservices.h"
#include "support.h"
#include "ui/dataentry.h"
#include "ui/uiclient.h"
#include "values/result.h"

namespace {

constexpr int ID = 1;
constexpr int VERSIONS[] = {1, 2, 3, 7, 8, 65};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tvlfuzz::start();
    static tvlfuzz::memory_channel channel(ID);
    tvlfuzz::next_input();
    channel.load(data + 1, size - 1, VERSIONS[data[0] % 6]);
    Tcomid = ID;
    const unsigned char request[] = {14, 30, 1, 0, 0, 0, 0, 0};
    tvl::result parameter{};
    for (int pass = 0; pass < 64; ++pass) {
        Sigflg = 0;
        menu_reply reply;
        const int st = menu_pass(request, pass == 0 ? 0 : sizeof request,
                                 reinterpret_cast<res_u*>(&parameter), &reply);
        if (resultLength(reinterpret_cast<res_u*>(&parameter)) > MENU_TEXT_MAX)
            tvlfuzz::property_failed("menu_answer", "answer text beyond 256 characters");
        if (reply.name.size() > EXEC_NAME_MAX)
            tvlfuzz::property_failed("menu_answer", "treatment name beyond 254 bytes");
        if (st < 0) break;
        raz_err();
    }
    parameter.releaseGroup();
    return 0;
}
