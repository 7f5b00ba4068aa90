// Fuzz target: the bytes as a compiled image file, loaded through the image reader as a
// treatment program and as a class program; each program is freed after the load.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codegen/class_generator.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "server/security.h"
#include "store/grctx.h"
#include "store/image.h"
#include "tables/zqsm.h"
#include "values/dcb.h"

namespace {

// The image file, in a private directory made once per process.
const std::string& image_path() {
    static const std::string path = [] {
        char dir[] = "/tmp/image_load.XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        return std::string(dir) + "/image";
    }();
    return path;
}

bool start() {
    register_engine_layers();
    if (ini_malloc(1 << 18) < 0 || ini_nul() < 0 || ini_tvf(8) < 0 || cstdcb() < 0) std::abort();
    // The image lies in a private directory outside any installation: no sandbox table applies.
    IsWhitelistDisabled = true;
    return true;
}

void load_as(const s_chf& chf, char type) {
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "fuzz");
    if (group == 0) std::abort();
    grctx* program = nullptr;
    if (Grammar_new(&program, &chf, group) == 0) {
        // A failed load leaves the program partly filled: the caller frees it.
        Grammar_load(program, &chf, IMAGE_LEVEL, type, nullptr, 0);
        Grammar_free(program);
    } else {
        tvg_free(group);
    }
    raz_err();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = start();
    (void)started;
    FILE* f = std::fopen(image_path().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    s_chf chf;
    getFileCanonicalPath(&chf, "", image_path().c_str(), "", "", "", "");
    load_as(chf, 't');
    load_as(chf, 's');
    return 0;
}
