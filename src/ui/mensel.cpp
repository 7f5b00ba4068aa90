#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "comm/request.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/utf.h"
#include "interp/progctx.h"
#include "interp/statements.h"
#include "interp/treatment.h"
#include "tables/tabsession.h"
#include "ui/ceputi.h"
#include "ui/dataentry.h"
#include "ui/inputbox.h"
#include "ui/mkfield.h"
#include "ui/uiclient.h"
#include "values/result.h"

namespace {

constexpr tvl::log::channel TRACE = tvl::log::GENERAL;

// Answer codes of this size and above choose the entry of that code minus CHOSEN.
constexpr int CHOSEN = 2048;
// The table servers' processes could not be released.
constexpr int RELEASE_FAILED = -2048;
// Room for the client's answer (u16 length, code, text).
constexpr int ANSWER_ROOM = 256;

// The menu field: window 1, no zone.
s_mis menu_field() {
    s_mis field{};
    field.text[0] = 1;
    return field;
}

// The execute answer: the boxes listed, the caches cleaned and the table servers' processes
// released, then the named treatment run at the remembered statement. 0, or RELEASE_FAILED.
int execute_answer(const std::string& name, grctx* program, int node) {
    const int boxes = fnxget();
    ini_pr(Prgmax);
    if (freeprc() < 0) return RELEASE_FAILED;
    if (name.empty()) return 0;
    s_chf chf;
    dcpcan(&chf, name.c_str());
    char script[256] = {};
    putnmf(script, &chf);
    tvl::log::trace(TRACE, "mensel: execute '%s'", script);
    return run_chosen_treatment(program, node, STMT_MEN, script, boxes);
}

// The text and code of a menu answer in the answer buffer; 1 when it holds none.
int answer_text(const unsigned char* answer, int size, res_u* parameter, int* code) {
    const int length = answer[0] << 8 | answer[1];
    if (length < 2) return 1;
    *code = (answer[2] << 8 | answer[3]) - ACK_BUTTON;
    const char* text = reinterpret_cast<const char*>(answer + 4);
    const size_t most = static_cast<size_t>(std::min(length - 1, size - 4));
    std::u16string units;
    try {
        units = convert::utf8::utf16(std::string_view(text, strnlen(text, most)));
    } catch (const std::range_error&) {
        units.clear();
    }
    if (parameter->vsu == nullptr) {
        const int st = resultAllocateVsu(parameter, MENU_TEXT_MAX, "chaine variable, mensel");
        if (st < 0) return st;
    }
    parameter->type = TYP_CLBFILE;
    resultCopyString16(parameter, units.data(), static_cast<int>(units.size()));
    return 0;
}

}  // namespace

int menu_pass(const unsigned char* request, int length, res_u* parameter, menu_reply* reply) {
    *reply = menu_reply{};
    s_mis field = menu_field();
    unsigned char answer[ANSWER_ROOM] = {};
    tvl::result value{};
    const int code = gt_inp(request, length, reinterpret_cast<res_u*>(&value), &field, answer,
                            sizeof answer);
    struct release {
        tvl::result& r;
        ~release() { r.releaseGroup(); }
    } released{value};
    if (code < 0) return code;
    reply->code = code;
    if (getProtocolVersion(Tcomid) <= 2) return 0;
    if (code == ACK_EXEC) {
        char name[EXEC_NAME_MAX + 1] = {};
        resultToShownBuffer(reinterpret_cast<res_u*>(&value), name, sizeof name);
        reply->execute = true;
        reply->name = name;
        return 0;
    }
    const int st = answer_text(answer, sizeof answer, parameter, &reply->code);
    if (st > 0) reply->code = ACK_BCLE;
    return st < 0 ? st : 0;
}

int mensel(res_u* parameter) {
    if (Tcomid == 0) {
        tvl::log::trace(TRACE, "mensel: no client channel, menu left");
        return 0;
    }
    s_mis field = menu_field();
    unsigned char request[64];
    const int length =
        clientBuildEditFieldRequest(reinterpret_cast<char*>(request), sizeof request, &field);
    grctx* const program = Dbgprgcur;
    const int node = Dbgnodcur;
    for (;;) {
        menu_reply reply;
        int st = menu_pass(request, length, parameter, &reply);
        if (st < 0) return st;
        if (reply.execute) {
            if ((st = execute_answer(reply.name, program, node)) < 0) return st;
            continue;
        }
        if (reply.code >= CHOSEN) return reply.code - CHOSEN;
    }
}
