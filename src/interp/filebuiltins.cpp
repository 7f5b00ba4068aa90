/*
 * Evaluates the arguments of four built-in calls, hands them to the file layer or to a remote file
 * server, and turns the outcome into the call's value. FILPATH and FILCOM share filpath, which
 * walks the argument chain cell by cell and builds one designation from it. FILINFO and DBGATTACH
 * evaluate their arguments themselves. Negative codes travel up unchanged as errors, except where
 * a handler clears the error and gives a value instead. The handlers can be reached by code only
 * after bind_file_functions has run.
 */
#include "interp/filebuiltins.h"

#include <cstdio>
#include <string>

#include "comm/connect.h"
#include "eval/calc.h"
#include "eval/calcarg.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/fsqproto.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "interp/errbuiltins.h"
#include "interp/fnresult.h"
#include "interp/value.h"
#include "server/fsclient.h"
#include "store/image.h"
#include "values/convert.h"

namespace {

constexpr int FILINFO = 106;
constexpr int FILCOM = 107;
constexpr int FILPATH = 108;
constexpr int DBGATTACH = 174;
constexpr const char* SOURCE = "interp/filebuiltins";
// Items of FILINFO: 0 mode to 10 change time, each the file attribute one above it.
constexpr int FILINFO_ITEM_MAX = 10;
// Entries of the folder map a folder number may name.
constexpr int FOLDER_NUMBER_MAX = 8;
constexpr size_t TEXT_BYTES = 256;
constexpr size_t EXTENSION_BYTES = 13;
constexpr size_t HOST_BYTES = 255;

using tvl::log::GENERAL;

// The designation's parts as texts kept beside it (the record points into them).
struct designation_parts {
    // Each part stays an empty text until its argument is read, so a part left out reaches the
    // designation as "". The extension holds at most 12 characters and the volume one, the last
    // byte being the terminator.
    char directory[TEXT_BYTES] = "";
    char name[TEXT_BYTES] = "";
    char extension[EXTENSION_BYTES] = "";
    char folder[TEXT_BYTES] = "";
    char volume[2] = "";
    char host[HOST_BYTES] = "";
};

}  // namespace

// The caller tells the two accepted outcomes apart by value->type: a text has been copied to
// buffer, while a number leaves buffer empty and stays in value. *node moves only on success, so
// after an error it still names the argument that failed.
int compute_node_name_and_type(res_u* value, grctx* program, int* node, char* buffer,
                               size_t size, int code) {
    buffer[0] = '\0';
    reinterpret_cast<tvl::result*>(value)->releaseGroup();
    resempty(value);
    int st = evalue(value, program, *node);
    if (st < 0) return st;
    if (value->type == TYP_CLBFILE) {
        st = resultToUtf8Buffer(value, buffer, static_cast<int>(size));
        if (st < 0) return st;
    } else if (code == 0 || !(value->type >= TYP_BOOLEAN && value->type <= TYP_DOUBLE)) {
        // Without a code only a text passes. With one, the types from TYP_BOOLEAN to TYP_DOUBLE
        // pass too, and the caller must convert the number itself.
        return err_tvl(10, "compute_node_name_and_type");
    }
    const s_exp* cell = gt_exp(program, static_cast<unsigned>(*node));
    *node = cell->next;
    return 0;
}

namespace {

// One optional argument of FILPATH: evaluated when present, its text in buffer.
int optional_part(grctx* program, int* node, char* buffer, size_t size, int code, res_u* value,
                  bool* given) {
    *given = *node != 0;
    // A node of 0 means the chain has ended. The result is then 0, with buffer and value
    // untouched, so callers must look at given before they read value.
    if (!*given) return 0;
    return compute_node_name_and_type(value, program, node, buffer, size, code);
}

}  // namespace

int filpath(s_chf* file, grctx* program, int first, int code) {
    designation_parts held;
    designation_parts* parts = &held;
    int node = first;
    owned_value v;
    // The three required parts are read in argument order, each call moving node to the next cell.
    // After a failure the remaining ones are skipped, because node no longer points where they
    // would expect it.
    int st = compute_node_name_and_type(v.get(), program, &node, parts->directory,
                                        sizeof parts->directory, 0);
    if (st >= 0)
        st = compute_node_name_and_type(v.get(), program, &node, parts->name, sizeof parts->name, 0);
    if (st >= 0)
        st = compute_node_name_and_type(v.get(), program, &node, parts->extension,
                                        sizeof parts->extension, 0);
    if (st < 0) return st;
    bool given = false;
    st = optional_part(program, &node, parts->folder, sizeof parts->folder, code, v.get(), &given);
    if (st < 0) return st;
    // A number names an entry of the folder map. The type is tested only when the argument was
    // given, since v otherwise still holds the extension.
    if (given && v.get()->type != TYP_CLBFILE) {
        st = convlong(v.get());
        if (st < 0) return st;
        const int64_t number = v.get()->int_val;
        // The order of the tests matters: the range is checked before Vnomap is indexed, and -1
        // skips both tests because it stands for no folder. So 3 is accepted only if Vnomap[3] is
        // not empty, and 9 is refused without a lookup.
        if (number != -1 &&
            (number < 0 || number > FOLDER_NUMBER_MAX || Vnomap[number][0] == '\0'))
            return err_tvl(50, "%s", fn_keyword(code));
        if (number == -1)
            parts->folder[0] = '\0';
        else
            std::snprintf(parts->folder, sizeof parts->folder, "%s", Vnomap[number]);
    }
    char volume[TEXT_BYTES] = "";
    st = optional_part(program, &node, volume, sizeof volume, 0, v.get(), &given);
    if (st < 0) return st;
    // The argument is read into a full-size buffer and only its first character is kept: "data"
    // gives "d". The second byte of the part stays zero and ends the text.
    parts->volume[0] = volume[0];
    bool host_given = false;
    st = optional_part(program, &node, parts->host, sizeof parts->host, 0, v.get(), &host_given);
    if (st < 0) return st;
    // A host left out is passed as null, while one given as an empty text is passed as "", so
    // getFileCanonicalPath can tell the two apart.
    return getFileCanonicalPath(file, parts->directory, parts->name, parts->extension,
                                parts->folder, parts->volume, host_given ? parts->host : nullptr);
}

// Wrong argument types and an item outside 0 to 10 are errors of the call. Once the arguments are
// accepted, trouble with the file itself comes back as a negative number in value.
int filinfo_f(res_u* value, grctx* program, s_exp* cell) {
    char name[TEXT_BYTES] = "";
    int node = cell->header;
    owned_value v;
    int st = evalue(v.get(), program, node);
    if (st < 0) return st;
    if (v.get()->type != TYP_CLBFILE) return err_tvl(10, "%s", fn_keyword(FILINFO));
    st = resultToUtf8Buffer(v.get(), name, sizeof name);
    if (st < 0) return st;
    owned_value item;
    st = evalue(item.get(), program, arg_cell(program, cell, 1));
    if (st < 0) return st;
    if (item.get()->type != TYP_INTEGER) return err_tvl(10, "%s", fn_keyword(FILINFO));
    const int64_t n = item.get()->int_val;
    if (n < 0 || n > FILINFO_ITEM_MAX) return err_tvl(50, "%s", name);
    s_chf file;
    st = getFileCanonicalPath(&file, "", name, "", "", "", "");
    // A designation that cannot be built leaves its negative code here and tvf_info is skipped.
    // Otherwise item n asks for attribute n + 1: item 0 reads attribute 1 and item 10 reads
    // attribute 11.
    int64_t attribute = st;
    // The sandbox's read check applies, as it does to every other look at a file.
    if (st >= 0) attribute = tvf_info(&file, static_cast<int>(n) + 1, 1);
    // A file that cannot be examined gives its negative code as the value, not an error.
    raz_err();
    return integer_result(value, attribute);
}

int filpath_f(res_u* value, grctx* program, s_exp* cell) {
    s_chf file;
    int st = filpath(&file, program, cell->header, FILPATH);
    if (st < 0) return st;
    char physical[TEXT_BYTES] = "";
    st = tvf_path(&file, physical);
    if (st < 0) return st;
    std::string text;
    const bool host = file.host != nullptr && file.host[0] != '\0';
    // The "@" appears when the designation has a host, or when Hstapl[0] is not empty even though
    // no host was given. Host "srv" with path "/a/b" gives "srv@/a/b"; without a host the second
    // case gives "@/a/b".
    if (host || Hstapl[0][0] != '\0') text = std::string(file.host != nullptr ? file.host : "") + "@";
    text += physical;
    return text_from_bytes(value, text.c_str());
}

int filcom_f(res_u* value, grctx* program, s_exp* cell) {
    s_chf file;
    int st = filpath(&file, program, cell->header, FILCOM);
    if (st < 0) return st;
    // A file that cannot be opened fails the call. Once it is open, a header that cannot be read
    // only clears the error and leaves head empty, so the call gives an empty text and the handle
    // is still closed.
    const int handle = tvf_open(tvl_group(), &file, "r", 1, NO_LOCK);
    if (handle < 0) return handle;
    tvl_header header{};
    char head[TEXT_BYTES] = "";
    if (get_header(handle, &header) > 0)
        std::snprintf(head, sizeof head, "%s", header.head);
    else
        raz_err();
    tvf_close(handle);
    return text_from_utf8(value, head);
}

namespace {

// The attach request for process pid through the file server at host:port; 0 or its error.
int attach_through(const char* host, int port, int32_t pid) {
    char address[TEXT_BYTES] = "";
    std::snprintf(address, sizeof address, "%s:%d", host, port);
    tvl::log::trace(GENERAL, "Connection to %s...", address);
    int cid = 0;
    int st = serverInitialize(address, nullptr, SERVICE_FILE, nullptr, &cid);
    if (st < 0) {
        tvl::log::trace(GENERAL, "Connection failed with error %d", -st);
        return st;
    }
    tvl::log::trace(GENERAL, "Connection ok");
    tvl::log::trace(GENERAL, "Attachement sending request...");
    st = hf_attach_debug(cid, pid);
    if (st < 0) return st;
    tvl::log::trace(GENERAL, "Attachement request sent");
    return 0;
}

}  // namespace

int dbgattach_f(res_u* value, grctx* program, s_exp* cell) {
    tvl::log::trace(GENERAL, "dbg attach request");
    owned_value host;
    int st = evalue(host.get(), program, cell->header);
    if (st < 0) return st;
    if (host.get()->type != TYP_CLBFILE)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "dbgattach_f");
    char text[HOST_BYTES] = "";
    st = resultToUtf8Buffer(host.get(), text, sizeof text);
    if (st >= 0) tvl::log::trace(GENERAL, "host parameter : %s", text);
    int numbers[2] = {};
    // Argument 1 is the port and argument 2 the process number. The loop condition carries st, so
    // a failed host conversion or a failed first number skips the rest and reaches the common
    // failure trace below.
    for (int k = 0; st >= 0 && k < 2; ++k) {
        owned_value n;
        st = evalue(n.get(), program, arg_cell(program, cell, k + 1));
        if (st >= 0) st = convlong(n.get());
        if (st >= 0) numbers[k] = static_cast<int>(n.get()->int_val);
    }
    const int port = static_cast<uint16_t>(numbers[0]);
    if (st >= 0) {
        tvl::log::trace(GENERAL, "port parameter : %d", port);
        tvl::log::trace(GENERAL, "pid parameter : %d", numbers[1]);
        st = attach_through(text, port, numbers[1]);
    }
    if (st < 0) {
        tvl::log::trace(GENERAL, "Attachement request failed with error %d", -st);
        return st;
    }
    return integer_result(value, 0);
}

int bind_file_functions() {
    const struct {
        int code;
        calc_fn handler;
    } table[] = {{FILINFO, filinfo_f}, {FILPATH, filpath_f}, {FILCOM, filcom_f},
                 {DBGATTACH, dbgattach_f}};
    // Binding stops at the first failure, and the entries bound before it stay bound.
    for (const auto& entry : table) {
        const int st = bind_calculator(entry.code, entry.handler);
        if (st < 0) return st;
    }
    return 0;
}
