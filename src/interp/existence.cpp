#include "interp/existence.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "comm/hostslot.h"
#include "eval/calcarg.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/fsqproto.h"
#include "foundation/log.h"
#include "interp/lookup.h"
#include "interp/value.h"

namespace {

constexpr int FILEXIST_CODE = 103;
constexpr int OBJECTEXIST_CODE = 151;
// Folders of the folder list the search may try: the tenth entry never is.
constexpr int SEARCHED_FOLDERS = 9;
constexpr int TEXT_SIZE = 1024;

using tvl::log::GENERAL;

// Case-blind equality of two byte strings of the same length.
bool same_ignoring_case(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

// The argument at index as a text; 10 when it is not one. With `need_storage`, a text without
// character storage is error 70.
int text_argument(grctx* program, s_exp* cell, int index, bool need_storage, std::string* out) {
    owned_value argument;
    const int rc = Arg_get(argument.get(), program, cell, index, nullptr, TYP_CLBFILE, cell->code,
                           nullptr);
    if (rc < 0) return rc;
    if (need_storage && argument.get()->vsu == nullptr)
        return err_tvl(70, "existSTCorTRT: file not defined");
    char text[TEXT_SIZE];
    const int copied = resultToUtf8Buffer(argument.get(), text, sizeof text);
    if (copied < 0) return copied;
    *out = text;
    return 0;
}

// A host naming this machine: empty, or the local host name in any letter case.
bool is_local(const std::string& host) {
    if (host.empty()) return true;
    char local[256] = "";
    gethstnm(1, local, sizeof local);
    return same_ignoring_case(host, local);
}

// A local treatment script through the script cache, which also knows the loaded scripts.
int find_local_script(const std::string& host, const std::string& folder, const std::string& name) {
    std::string designation = name;
    if (!folder.empty()) {
        std::string on = host;
        for (int i = 0; i < SEARCHED_FOLDERS && Vnomap[i][0] != '\0'; ++i) {
            if (same_ignoring_case(folder, Vnomap[i])) {
                on = Hstapl[i];
                break;
            }
        }
        designation = on + "@" + folder + ".TRT/" + name + "$tvl";
    }
    s_cachedGrammar* entry = nullptr;
    const int st = findScript(designation.c_str(), "TRT", &entry);
    const int found = st >= 0 ? 1 : 0;
    if (found != 0) {
        tvl::log::trace(GENERAL,
                        "existSTCorTRT - findScript(%s) => found in cache or fs %s:%i "
                        "frm->t_int:%lld",
                        designation.c_str(), "TRT", st, static_cast<long long>(found));
    } else {
        tvl::log::trace(GENERAL, "existSTCorTRT - findScript(%s) => not found in cache or fs %s:%i",
                        designation.c_str(), "TRT", st);
    }
    return found;
}

// The folders to try: the given one, or the folder list from the current folder, each once.
std::vector<std::string> folders_to_try(const std::string& folder) {
    if (!folder.empty()) return {folder};
    std::vector<std::string> list{Vnomap[0]};
    for (int i = 1; i < SEARCHED_FOLDERS && Vnomap[i][0] != '\0'; ++i) {
        bool listed = false;
        for (const std::string& f : list) listed = listed || f == Vnomap[i];
        if (!listed) list.emplace_back(Vnomap[i]);
    }
    return list;
}

// The compiled file of kind/name in each folder in turn; 1 at the first one of size above 0.
int find_file(const char* kind, const std::string& host, bool local, const std::string& folder,
              const std::string& name) {
    for (const std::string& f : folders_to_try(folder)) {
        s_chf chf;
        const int rc = getFileCanonicalPath(&chf, kind, name.c_str(), "tvl", f.c_str(), "",
                                            local ? nullptr : host.c_str());
        if (rc < 0) {
            tvl::log::trace(GENERAL, "existSTCorTRT getFileCanonicalPath(%s)=%i in error",
                            chf.canonical, rc);
            continue;
        }
        // The read check of the sandbox applies: a file the process may not read is not found.
        const int64_t size = tvf_info(&chf, INFO_SIZE, 1);
        if (size > 0) {
            tvl::log::trace(GENERAL, "existSTCorTRT tvf_info(%s)=%i found in file system",
                            chf.canonical, static_cast<int>(size));
            return 1;
        }
        tvl::log::trace(GENERAL, "existSTCorTRT tvf_info(%s)=%i not found in file system",
                        chf.canonical, static_cast<int>(size));
    }
    return 0;
}

}  // namespace

int existSTCorTRT(res_u* value, grctx* program, s_exp* cell, int code) {
    const char* kind = code == FILEXIST_CODE ? "TRT" : "STC";
    value->type = TYP_INTEGER;
    value->int_val = 0;
    std::string host, folder, name;
    int rc = text_argument(program, cell, 0, false, &host);
    if (rc >= 0) rc = text_argument(program, cell, 1, false, &folder);
    if (rc >= 0) rc = text_argument(program, cell, 2, true, &name);
    if (rc < 0) return rc;
    const bool local = is_local(host);
    tvl::log::trace(GENERAL, "existSTCorTRT(%s,%s,%s) (tvlType=%s , Function Token=%i)",
                    host.c_str(), folder.c_str(), name.c_str(), kind, code);
    const int found = std::strcmp(kind, "TRT") == 0 && local
                          ? find_local_script(host, folder, name)
                          : find_file(kind, host, local, folder, name);
    // A program not found is no error.
    raz_err();
    value->int_val = found;
    if (found == 0) {
        tvl::log::trace(GENERAL, "existSTCorTRT(%s,%s,%s) not found as %s", host.c_str(),
                        folder.c_str(), name.c_str(), kind);
    }
    return 0;
}

int filexist_f(res_u* value, grctx* program, s_exp* cell) {
    return existSTCorTRT(value, program, cell, FILEXIST_CODE);
}

int stcexist_f(res_u* value, grctx* program, s_exp* cell) {
    return existSTCorTRT(value, program, cell, OBJECTEXIST_CODE);
}
