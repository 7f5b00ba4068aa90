// Writes a mask's image with the mask compiler stand-in (its text form in `root`/page.txt, the
// image into `root`/DEMO): the compiler's exit status and error text.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/shell_run.h"

namespace tvltest {

inline Output make_mask(const std::filesystem::path& root, const std::string& description) {
    const std::filesystem::path text = root / "page.txt";
    std::ofstream(text) << description;
    return run_shell(std::string(TVL_MASKGEN) + " " + shell_quoted(text.string()) + " " +
                         shell_quoted((root / "DEMO").string()),
                     root / "maskgen.err");
}

}  // namespace tvltest
