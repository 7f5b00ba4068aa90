/*
 * Builds a text report of memory use, writes it to a numbered file and hands back that file's
 * path. dump_heap checks the running dump count, makes the file name, has report assemble the
 * whole text in memory, then writes it with a single call. The built-in functions at the end each
 * pass a zeroed path buffer to a dump routine and give its status and path to path_result, so a
 * failed dump reaches the script as empty text.
 */
#include "interp/heapdump.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "comm/classes.h"
#include "foundation/catalogue.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/tvf.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "interp/allocgroup.h"
#include "interp/execute.h"
#include "interp/gosub.h"
#include "interp/scriptcache.h"
#include "interp/value.h"
#include "server/fsq.h"
#include "tables/fde.h"
#include "values/varan.h"

namespace {

// Goes up when a file name is built, before the file is opened, so a dump whose open fails uses up
// a number too. Numbers run from 0 to 50.
int Dump_count = 0;
const std::string DASHES(65, '-');
constexpr int CLASS_COLUMN = 40;
constexpr int ERROR_CHAPTER = 13;

// The user name as a file-name part: characters that could leave the directory or split the
// name become "_".
std::string file_part(const std::string& text) {
    std::string out;
    for (const char c : text.substr(0, 255)) {
        // The test works on UTF-8 bytes, so an accented letter of two bytes gives two underscores.
        // A point is replaced only in first place: "..a" becomes "_.a".
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        out += plain && !(c == '.' && out.empty()) ? c : '_';
    }
    return out;
}

// "Class " and the program name padded or cut to 40 characters in all.
std::string class_column(const s_cls* c) {
    // The prefix takes 6 of the 40 characters, which leaves 34 for the name. A null class or
    // program gives a blank name, and the figures after it stay aligned.
    std::string text = "Class ";
    text += c != nullptr && c->program != nullptr ? c->program->gr_name : "";
    text.resize(CLASS_COLUMN, ' ');
    return text;
}

std::string report(const std::string& user, const char* class_name, uint32_t used) {
    std::string r = "----------------------- OBJECTS MEMORY MAP ----------------------\n";
    r += "Created by : " + user + "\n";
    r += "HEAP MAXMEM: " + std::to_string(obj_maxmem()) +
         " bytes, HEAP MEMORY USED : " + std::to_string(used) + " bytes\n";
    if (class_name != nullptr) r += std::string("Object trying to create : ") + class_name + "\n";
    char context[256] = {};
    get_script_context(context);
    r += std::string("Context : ") + context + "\n";
    const int code = get_last_errtvl();
    r += "Last error number : " + std::to_string(code) + " ";
    if (code != 0) r += message(0, ERROR_CHAPTER, code);
    r += "\n";
    r += std::string("Last error information : ") + get_last_errmes() + "\n";
    r += "Stack :" + gen_stack(0) + "\n";
    r += DASHES + "\n\n";
    r += "COMMON MAXMEM: " + std::to_string(maxmem()) +
         " bytes, COMMON MEMORY USED : " + std::to_string(usemem()) + " bytes\n";
    r += "INSTANCES UNITS: " + std::to_string(cbu_get_maxi()) + " Units, " +
         std::to_string(tvg_siz(cbu_get_grp())) + " bytes\n";
    r += DASHES + "\n\n";
    for (int index = 1; index <= ALL_ENTRIES; ++index) {
        s_all* all = All_tbl[index];
        if (all == nullptr) continue;
        const int size = obj_tvg_siz(all->instances);
        // Widened to 64 bits before the multiplication: 50,000,000 bytes times 100 would overflow
        // an int. The division cuts, so 1 byte of 3 shows 33%. A negative size counts as 0, and a
        // zero total gives 0 instead of a division by zero.
        const uint64_t percent = used != 0 ? static_cast<uint64_t>(size > 0 ? size : 0) * 100 / used
                                           : 0;
        r += std::string("Allocation group : ") + (all->name[0] == ' ' ? "default" : all->name) +
             ", Memory used : " + std::to_string(size) + " bytes : " + std::to_string(percent) +
             "%\n" + DASHES + "\n";
        cbu_upd_mem(all->instances, all->used);
        for (const s_sus* use = all->used; use != nullptr; use = use->next)
            r += class_column(class_at(use->cls)) + ": " + std::to_string(use->count) +
                 " instances, " + std::to_string(use->size) + " bytes\n";
        r += "\n";
    }
    return r;
}

}  // namespace

int dump_heap(char* path, const char* class_name, const char* kind) {
    path[0] = 0;
    // Read before the dump takes a group of its own, and passed on to report so that the printed
    // total and the percentages rest on the same figure.
    const uint32_t used = obj_usemem();
    if (Dump_count > DUMP_LIMIT) return 0;
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::DEBUG_BUFFERS, "dump_heap");
    if (group == 0) return Vstat1 != 0 ? -Vstat1 : -31;
    const std::string user = convert::utf16::utf8(Vtvlusr);
    char name[400];
    std::snprintf(name, sizeof name, "objectdmp_%s_%s_%d_%d", kind, file_part(user).c_str(),
                  static_cast<int>(::getpid()), Dump_count++);
    // Through the file layer, so that a folder on another host gets the report there.
    s_chf chf;
    int rc = getFileCanonicalPath(&chf, "TRA", name, "tra", Vnomap[0], Hstapl[0], nullptr);
    // A negative rc is carried into handle, so the else branch below serves both a path that could
    // not be built and a file that could not be opened.
    const int handle = rc >= 0 ? tvf_open(group, &chf, "w+", 1, NO_LOCK) : rc;
    if (handle >= 0) {
        char physical[264] = {};
        rc = tvf_path(&chf, physical);
        if (rc >= 0) {
            // path is filled before the write, so it still names the file when the write fails; a
            // caller must look at the status before using it.
            std::snprintf(path, 264, "%s", physical);
            const std::string text = report(user, class_name, used);
            rc = tvf_fwrite(handle, text.data(), static_cast<int>(text.size()));
        }
        const int closed = tvf_close(handle);
        // The close runs whatever happened to the write, but its status counts only if nothing
        // failed earlier, so the first error is the one returned.
        if (rc >= 0) rc = closed;
    } else {
        rc = handle;
    }
    // A failed open has already released the group.
    if (tvg_if(group) != 0) tvg_free(group);
    return rc < 0 ? rc : 0;
}

namespace {

// The path a dump gave as text of at most 255 characters; a failed dump gives empty text and
// leaves no error behind: the functions that ask for dumps always succeed.
int path_result(res_u* value, int rc, const char* path, const char* label) {
    // Reaching the dump limit is not a failure: rc is then 0 and path empty, which gives empty
    // text without touching the error state.
    if (rc < 0) raz_err();
    return clob_result(value, rc < 0 ? std::string() : std::string(path).substr(0, 255), label);
}

}  // namespace

int heapdmp_f(res_u* value, grctx*, s_exp*) {
    char path[264] = {};
    // With a null class name the report leaves out its line on the object being created.
    const int rc = dump_heap(path, nullptr, "user");
    return path_result(value, rc, path, "Fonction heapdmp");
}

int dumptvl_f(res_u* value, grctx*, s_exp*) {
    char path[264] = {};
    const int rc = dumptvl(path);
    return path_result(value, rc, path, "Fonction dumptvl");
}

int dumpfde_f(res_u* value, grctx*, s_exp*) {
    char path[264] = {};
    const int rc = dumpfde(path);
    return path_result(value, rc, path, "Fonction dumpfde");
}
