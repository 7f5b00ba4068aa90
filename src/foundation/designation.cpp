// File designations and the paths of temporary files.
#include "foundation/designation.h"

#include <cstdlib>
#include <string>

#include "foundation/strings.h"

int getTempPath(const char* name, int size, char* out) {
    if (size <= 0) return 0;
    const char* root = std::getenv("TVLDIR");
    std::string path = root != nullptr ? std::string(root) + "/tmp" : std::string("/tmp");
    path += '/';
    path += name;
    tvlcop(out, path.c_str(), size);
    return 0;
}
