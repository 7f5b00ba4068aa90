#include "tables/tabsysvar.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/sysvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "tables/foldermap.h"
#include "values/result.h"

int32_t Mbfnbb = 0;

int ini_bm(int size) {
    Mbfnbb = size;
    return 0;
}

int io_tms(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_castu(v, ind, n, value, mode);
}

int io_map(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (n > 1 || (n == 1 && (ind == nullptr || ind[0] < 0 || ind[0] > 7)))
        return err_tvl(8, "%.64s", v->name);
    const int entry = (n == 1 ? ind[0] : 0) + 1;
    if (value != nullptr && mode == nullptr) {
        tvl::result* out = reinterpret_cast<tvl::result*>(value);
        int rc = out->allocateClob(FOLDER_NAME_SIZE, "system variable");
        if (rc >= 0) {
            value->type = TYP_CLBFILE;
            rc = out->copyStringUtf(
                std::string(Vnomap[entry], strnlen(Vnomap[entry], FOLDER_NAME_SIZE)));
        }
        return rc < 0 ? rc : 0;
    }
    std::string text;
    if (value != nullptr) {
        if (value->type != TYP_CLBFILE) return err_tvl(10, "%.64s", v->name);
        const int rc = resultToUtf8(value, &text);
        if (rc < 0) return rc;
    }
    if (text.empty()) {
        Vnomap[entry][0] = '\0';
        Hstapl[entry][0] = '\0';
        return 0;
    }
    s_chf chf;
    int rc = getFileCanonicalPath(&chf, "", ".users", "", text.c_str(), "", nullptr);
    if (rc < 0) return rc;
    const int rights = tvf_perm(&chf);
    if (rights <= 0 || (rights & 4) == 0) {
        raz_err();
        return err_tvl(73, "%s", text.c_str());
    }
    std::snprintf(Hstapl[entry], sizeof Hstapl[entry], "%s",
                  chf.host != nullptr ? chf.host : "");
    std::snprintf(Vnomap[entry], FOLDER_NAME_SIZE, "%s", chf.folder != nullptr ? chf.folder : "");
    return 0;
}

int io_mbm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_GetSet(v, ind, n, value, mode, ini_bm, nullptr);
}
