// A fresh installation root for one test: a temporary directory with tmp/ inside, set as TVLDIR
// for the life of the fixture and removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace tvltest {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path tmp() const { return root_ / "tmp"; }

private:
    std::filesystem::path root_;
    std::string old_tvldir_;
    bool had_tvldir_ = false;
};

// Reads a whole file into a string (empty when it cannot be read).
std::string read_file(const std::filesystem::path& p);

}  // namespace tvltest
