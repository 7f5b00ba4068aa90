// Fuzz target: the bytes as a script source, scanned by the legacy scanner to its end or to the
// stop of a refused token: once from a file (header line, zero bytes, read through the file
// layer) and once as an 8-bit text in memory. The program the scanner stores into is freed
// after each run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/scanner.h"
#include "store/source.h"
#include "store/toktab.h"

#include "support.h"

namespace {

// The source file, in a private directory made once per process.
const std::string& source_path() {
    static const std::string path = [] {
        char dir[] = "/tmp/legacy_scanner.XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        return std::string(dir) + "/source";
    }();
    return path;
}

void scan_all() {
    grctx program{};
    if (init_pt_exp(&program, 0) < 0 || valpin(&program) < 0) std::abort();
    Pgct = &program;
    gra_init();
    try {
        while (gra_lex() != 0) {
        }
    } catch (const gram_stopped&) {
        // A refused token: the stop freed the program.
    }
    if (Pgct != nullptr) Grammar_free(Pgct);
    Pgct = nullptr;
    raz_err();
    Synt_err = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tvlfuzz::start_compiler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(source_path().c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    s_chf chf;
    getFileCanonicalPath(&chf, "", source_path().c_str(), "", "", "", "");
    if (file_open(tvl_group(), &chf, 0, 'T', 1) == 0) {
        scan_all();
        file_close();
    }
    raz_err();

    const std::string text(reinterpret_cast<const char*>(data), size);
    Src_txt = text.c_str();
    inter_open();
    scan_all();
    Src_txt = nullptr;
    return 0;
}
