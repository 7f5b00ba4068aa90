#include "interp/tracelog.h"

#include <unistd.h>

#include <string>

#include "eval/calc.h"
#include "eval/calcarg.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/value.h"
#include "server/fsq.h"
#include "server/sandbox.h"
#include "server/sandbox_open.h"
#include "tables/qorlog.h"

namespace {

constexpr int CODE_OPENLOG = 213;
constexpr int CODE_CLOSELOG = 214;
constexpr int CODE_GETLOGNAME = 215;
constexpr int CODE_OPENLOGWITHLABEL = 241;
// The channel that also switches the table servers' SQL logs.
constexpr tvl::log::channel SQL_LOGS = tvl::log::TIMING;
constexpr size_t TEXT_MAX = 255;
constexpr size_t LABEL_MAX = 50;
constexpr size_t MESSAGE_MAX = 250;

int integer(res_u* value, int64_t n) {
    value->type = TYP_INTEGER;
    value->int_val = n;
    return 0;
}

// The text as 8-bit characters (the low byte of each unit), at most `limit` of them.
std::string low_bytes(const std::u16string& text, size_t limit) {
    std::string out;
    for (size_t i = 0; i < text.size() && out.size() < limit; ++i)
        out.push_back(static_cast<char>(text[i] & 0xFF));
    return out;
}

// The engine user's name, which names the trace files.
std::string user_name() {
    std::u16string user;
    for (const char16_t* c = Vtvlusr; *c != 0 && user.size() < TEXT_MAX; ++c) user.push_back(*c);
    return low_bytes(user, TEXT_MAX);
}

bool alphanumeric(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The first `limit` characters, each one that is not a letter or a digit (nor a blank, when
// blanks are kept) made "_".
std::string file_word(const std::u16string& text, size_t limit, bool keep_blanks) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        const char16_t c = text[i];
        out.push_back(alphanumeric(c) || (keep_blanks && c == u' ') ? static_cast<char>(c) : '_');
    }
    return out;
}

// Argument `index` of the call as the given type into value; the negative code when it is not.
int argument(res_u* value, grctx* program, s_exp* cell, int index, int type) {
    return Arg_get(value, program, cell, index, nullptr, type, cell->code, nullptr);
}

// Closes the current trace; with channel 8 on, the table servers close their SQL logs first
// (the requests go unanswered; a server that cannot be reached keeps no log to close).
void close_trace() {
    if (tvl::log::_channel == 0) return;
    if ((tvl::log::_channel & SQL_LOGS) != 0 && close_fil_log() < 0) raz_err();
    tvl::log::close();
}

// Opens a trace in place of the current one (`open` answers above 0 when the new file is open);
// the table servers then close the logs the former trace had asked for and take the folder.
// False when the new file could not be opened: the current trace and the servers' logs stay as
// they are.
template <typename Open>
bool replace_trace(const std::string& folder, Open open) {
    const bool server_logs = (tvl::log::_channel & SQL_LOGS) != 0;
    if (open() <= 0) return false;
    if (server_logs && close_fil_log() < 0) raz_err();
    set_qor_logdir(folder.c_str());
    return true;
}

// A trace file in a folder a script names is made as a sequential output is: the sandbox judges
// it as a write and the file judged is the one opened, a private file as every trace.
FILE* make_judged_trace(const std::string& path) {
    std::string checked;
    if (!check_secured_path(path.c_str(), "w", SANDBOX_LEVEL_ALL, checked)) return nullptr;
    int fd = -1;
    if (sandbox_open(checked.c_str(), tvl::log::private_file_flags(false), tvl::log::PRIVATE_FILE_MODE,
                     "w", SANDBOX_LEVEL_ALL, &fd) != 1)
        return nullptr;
    return tvl::log::private_stream(fd, false);
}

}  // namespace

int openlog_f(res_u* value, grctx* program, s_exp* cell) {
    owned_value directory, mask;
    int rc = argument(directory.get(), program, cell, 0, TYP_CLBFILE);
    if (rc < 0) return integer(value, rc);
    rc = argument(mask.get(), program, cell, 1, TYP_INTEGER);
    if (rc < 0) return integer(value, rc);
    const std::string folder = low_bytes(resultToU16string(directory.get()), TEXT_MAX);
    const auto channels = static_cast<tvl::log::channel>(mask.v.int_val) & tvl::log::OUTSIDE_MASK;
    if (channels == 0) {
        close_trace();
        return integer(value, 0);
    }
    // An untrusted program names no trace folder unless the user is the administrator.
    if (program->gr_untrusted != 0 && is_admin() == 0) return integer(value, 0);
    if (!replace_trace(folder, [&] {
            return tvl::log::open(channels, user_name(), getpid(), folder, make_judged_trace);
        }))
        return integer(value, 0);
    return integer(value, (channels & SQL_LOGS) != 0 ? log_open_qor_all() : 0);
}

int openlogwithlabel_f(res_u* value, grctx* program, s_exp* cell) {
    owned_value mask, label, text;
    int rc = argument(mask.get(), program, cell, 0, TYP_INTEGER);
    if (rc < 0) return integer(value, rc);
    tvl::log::channel channels =
        static_cast<tvl::log::channel>(mask.v.int_val) & tvl::log::OUTSIDE_MASK;
    if (channels == 0) return integer(value, 0);
    rc = argument(label.get(), program, cell, 1, TYP_CLBFILE);
    if (rc < 0) return integer(value, rc);
    rc = argument(text.get(), program, cell, 2, TYP_CLBFILE);
    if (rc < 0) return integer(value, rc);
    const bool opened = replace_trace("!logs", [&] {
        return tvl::log::open(channels, user_name(), getpid(), "!logs", "tovrel",
                              file_word(resultToU16string(label.get()), LABEL_MAX, false),
                              file_word(resultToU16string(text.get()), MESSAGE_MAX, true));
    });
    const bool servers = opened && (channels & SQL_LOGS) != 0;
    return integer(value, servers ? log_open_qor_all() : 0);
}

int closelog_f(res_u* value, grctx*, s_exp*) {
    close_trace();
    tvl::log::close();
    return integer(value, 0);
}

int getlogname_f(res_u* value, grctx*, s_exp*) {
    return clob_result(value, tvl::log::_name, "getlogname_f");
}

int bind_trace_log_functions() {
    int rc = bind_calculator(CODE_OPENLOG, openlog_f);
    if (rc >= 0) rc = bind_calculator(CODE_CLOSELOG, closelog_f);
    if (rc >= 0) rc = bind_calculator(CODE_GETLOGNAME, getlogname_f);
    if (rc >= 0) rc = bind_calculator(CODE_OPENLOGWITHLABEL, openlogwithlabel_f);
    return rc;
}
