// Dbgcallstack: the interpreter call stack as "stack" elements naming each frame's script by a
// URI of the engine's own scheme.
#include <cstdio>
#include <string>

#include "comm/hostslot.h"
#include "comm/socket.h"
#include "eval/calc.h"
#include "eval/calcarg.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "interp/debugger.h"
#include "interp/debugvars.h"
#include "interp/dbgxml.h"
#include "interp/gosub.h"
#include "interp/value.h"
#include "store/toktab.h"
#include "values/convert.h"

namespace {

// Walks the call frames from a chosen depth down to frame 1, writes one XML element for each and
// hands the finished text to dbg_store_answer. The function's own value is the integer 0 set at
// the start, while errors travel in the return code.
constexpr int FN_CALLSTACK = 167;

// "zq://host/folder/name.ext" of a 't' or 's' program; empty for another kind.
std::string script_uri(const grctx* program) {
    const char* extension = program->gr_kind == 't' ? "src" : program->gr_kind == 's' ? "stc" : nullptr;
    if (extension == nullptr) return {};
    s_chf parts;
    dcpcan(&parts, program->gr_name);
    std::string host = parts.host != nullptr ? parts.host : "";
    if (host.empty()) {
        // A program name without a host takes Cmhost[2], or Cmhost[1] when that is empty. Only
        // this fallback gets a port added, and a port that is not positive becomes ":0".
        host = Cmhost[2][0] != 0 ? Cmhost[2] : Cmhost[1];
        const int port = getasr();
        host += ":" + std::to_string(port > 0 ? port : 0);
    }
    s_chf chf;
    getFileCanonicalPath(&chf, "", parts.name != nullptr ? parts.name : "", extension,
                         parts.folder != nullptr ? parts.folder : "", "", host.c_str());
    return "zq://" + host + "/" + (chf.folder != nullptr ? chf.folder : "") + "/" +
           (chf.name != nullptr ? chf.name : "") + "." + extension;
}

}  // namespace

int dbgcallstack_f(res_u* value, grctx* program, s_exp* cell) {
    value->type = TYP_INTEGER;
    value->int_val = 0;
    if (cell->code != FN_CALLSTACK) return err_tvl(26, "%s", recup_tok(1, cell->code));
    owned_value skip;
    const int node = arg_cell(program, cell, 0);
    int rc = node > 0 ? calcul(skip.get(), program, static_cast<unsigned>(node))
                      : err_tvl(26, "%s", recup_tok(1, cell->code));
    int k = 0;
    if (rc >= 0) rc = exintg(skip.get(), &k);
    if (rc < 0) return rc;
    // A negative k records error 26 yet returns 0, and no answer is stored.
    if (k < 0) {
        err_tvl(26, "%s", recup_tok(1, cell->code));
        return 0;
    }
    dbg_xml xml;
    if (!xml.ok()) return 0;
    const int count = call_frame_count();
    // Levels count back from the last frame: with 5 frames and k = 2, p runs 3, 2, 1 and the
    // levels are 2, 3, 4. With k at or above the frame count, no element is written but the text
    // is still stored.
    for (int p = count - k; p >= 1; --p) {
        const call_frame* frame = call_frame_at(p);
        bool ok = xml.start("stack") && xml.attribute("level", count - p) &&
                  xml.attribute("type", "file");
        if (ok && frame->program != nullptr) {
            const std::string uri = script_uri(frame->program);
            // A program of another kind keeps its element, without a filename.
            if (!uri.empty()) ok = xml.attribute("filename", uri);
        }
        // The command's begin and end name the line shown in "lineno".
        const std::string line = std::to_string(call_frame_line(frame) + Vdbglineoff);
        ok = ok && xml.attribute("lineno", line) &&
             xml.attribute("where", frame->label) && xml.attribute("cmdbegin", line + ":0") &&
             xml.attribute("cmdend", line + ":-1") && xml.end();
        // Returning here drops the whole text, so a partly written stack is not stored.
        if (!ok) return 0;
    }
    return dbg_store_answer(program, cell, 1, xml.text());
}
