/*
 * Sends the request that positions a list on a line, and runs one input on a list's field. When
 * the client answers with a choice, inpwsl looks among the lists of the same box for the one the
 * answer names and positions it through gt_lls before handing back the acknowledgement.
 */
#include "ui/wslist.h"

#include <algorithm>
#include <cstring>

#include "comm/channel.h"
#include "foundation/errors.h"
#include "interp/lboxstmt.h"
#include "interp/value.h"
#include "ui/ceputi.h"
#include "ui/inputbox.h"
#include "ui/mkfield.h"
#include "ui/request_body.h"

namespace {

constexpr int SCREEN = 14;
constexpr int REQUEST_MAX = 1500;
constexpr int EDIT_REQUEST = 64;

bool same_field(const s_mis& a, const s_mis& b) {
    return std::strncmp(a.text, b.text, sizeof a.text) == 0;
}

}  // namespace

int gt_lls(const s_mis* field, const unsigned char* data, int length, int flags, int select) {
    const bool keyed = (flags & 1) != 0 || getProtocolVersion(Tcomid) >= 2;
    request_body body;
    body.byte(SCREEN);
    body.byte(keyed ? (select != 0 ? 46 : 49) : (select != 0 ? 40 : 41));
    body.identity(Reqist, field);
    // The head already written and the two length bytes come off the limit first: after a 30-byte
    // head, at most 1,468 data bytes go out. A negative length sends none.
    const int n = std::clamp(length, 0, REQUEST_MAX - 2 - body.length);
    body.u16(n);
    for (int i = 0; i < n; ++i) body.byte(data[i]);
    if (body.cut) return err_tvl(26, "%s", "gt_lls");
    return snd_rq(Tcomid, 0, body.data, body.length);
}

int inpwsl(const s_mis* field, s_mis* target, unsigned char* data, int capacity) {
    char request[EDIT_REQUEST];
    const int length = clientBuildEditFieldRequest(request, sizeof request, field);
    *target = *field;
    owned_value value;
    const int status = gt_inp(reinterpret_cast<const unsigned char*>(request), length,
                              value.get(), target, data, capacity);
    if (status != ACK_CLST && status != ACK_SLST && status != ACK_CABR && status != ACK_SABR)
        return status;
    const int box = static_cast<unsigned char>(field->text[0]);
    if (box <= 0 || box >= BOX_ENTRIES) return status;
    for (s_wsl* list : Inpbox[box].lists) {
        if (list == nullptr) break;
        if (!same_field(list->field, *target)) continue;
        // The prefix is big-endian, so 1 and 44 mean 300 bytes. The bound keeps gt_lls from
        // reading past the caller's buffer.
        const int n = std::min(data[0] << 8 | data[1], capacity - 2);
        const int st = gt_lls(&list->field, data + 2, n, list->flags, 1);
        return st < 0 ? st : status;
    }
    return status;
}
