/*
 * Creates the temporary root and points TVLDIR at it; the destructor restores the variable first,
 * then deletes the tree.
 */
#include "support/tmpdir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tvltest {

TempRoot::TempRoot() {
    // mkdtemp replaces the X's in place, so it needs a writable string.
    std::string templ = (std::filesystem::temp_directory_path() / "tvltest.XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    std::filesystem::create_directory(root_ / "tmp");
    if (const char* old = getenv("TVLDIR")) {
        // Tells an unset variable from an empty one.
        had_tvldir_ = true;
        old_tvldir_ = old;
    }
    setenv("TVLDIR", root_.c_str(), 1);
}

TempRoot::~TempRoot() {
    if (had_tvldir_)
        setenv("TVLDIR", old_tvldir_.c_str(), 1);
    else
        unsetenv("TVLDIR");
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tvltest
