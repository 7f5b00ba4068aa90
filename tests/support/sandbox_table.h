// A sandbox directory table installed as Secured_path, with the whitelist switched on, for the life
// of the object; the switch and table in place before are put back afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/security.h"

namespace tvltest {

struct SandboxEntry {
    std::string path;
    std::vector<std::string> patterns;
    std::vector<std::string> extensions;
    bool secured = false;
    bool writable = false;
};

class SandboxTable {
public:
    explicit SandboxTable(const std::vector<SandboxEntry>& entries);
    ~SandboxTable();
    SandboxTable(const SandboxTable&) = delete;
    SandboxTable& operator=(const SandboxTable&) = delete;

private:
    std::vector<std::unique_ptr<SandboxEntry>> texts_;
    std::vector<s_secpath> entries_;
    std::vector<TRex*> compiled_;
    const s_secpath* previous_table_;
    bool previous_disabled_;
};

}  // namespace tvltest
