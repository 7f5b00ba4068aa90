// Common ground of the internal-table driver tests: a fresh installation root with the application
// folder DEMO as the current folder (its "FIL" directory made), the sandbox switched off unless a
// case installs a table, fresh buffer and handle tables, and helpers that build open requests
// and read the table files back.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <functional>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "server/security.h"
#include "support/cbu_table.h"
#include "support/holder.h"
#include "support/tmpdir.h"
#include "tables/fsrdisp.h"
#include "tables/fsrhandle.h"
#include "tables/intfile.h"

namespace tvltest {

class InternalTables : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(fresh_cbu_table(16384), 0);
        std::memset(Vnomap, 0, sizeof Vnomap);
        std::memset(Hstapl, 0, sizeof Hstapl);
        selad(nullptr);
        std::strcpy(Vnomap[0], "DEMO");
        IsWhitelistDisabled = true;
        Secured_path = nullptr;
        std::fill(std::begin(Tfs), std::end(Tfs), nullptr);
        Nutmsk = 1023;
        std::filesystem::create_directories(fil());
        raz_err();
    }
    void TearDown() override {
        IsWhitelistDisabled = false;
        std::fill(std::begin(Tfs), std::end(Tfs), nullptr);
        std::memset(Vnomap, 0, sizeof Vnomap);
        Nutmsk = 255;
    }

    std::filesystem::path fil() const { return root_.path() / "DEMO" / "FIL"; }
    std::filesystem::path dat(const std::string& name) const { return fil() / (name + ".dat"); }
    std::string file(const std::string& name) const { return read_file(dat(name)); }
    void put_file(const std::string& name, const std::string& bytes) const {
        FILE* f = std::fopen(dat(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    // An open request in a group of its own, as the open decoder hands it over.
    s_opf request(const char* name, uint32_t record_length, int mode,
                  std::vector<fsw_column> columns = {}) {
        s_opf open{};
        open.group = tvg_get(nullptr, nullptr, 3, name);
        std::snprintf(open.name, sizeof open.name, "%s", name);
        open.mode = mode;
        open.record_length = record_length;
        open.columns = static_cast<int>(columns.size());
        if (!columns.empty()) {
            open.column = static_cast<fsw_column*>(
                tvg_malloc(open.group, sizeof(fsw_column) * columns.size()));
            std::copy(columns.begin(), columns.end(), open.column);
        }
        for (const fsw_column& c : columns)
            if (c.type == 380 || c.type == 381) open.large_objects = true;
        return open;
    }

    TempRoot root_;
};

// Runs the call under a file-size limit of bytes (the signal of a write past it ignored, so that
// the write fails instead): its status.
inline int with_file_size_limit(rlim_t bytes, const std::function<int()>& call) {
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    const int st = call();
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
    return st;
}

// In another process (forked and waited for): the table that open opens (its number) gets the
// record image written with the driver's write and is closed with its close. The first failing
// status, or 0.
inline int written_by_another_process(const std::function<int()>& open, const std::string& image,
                                      fsr_h_wr write, fsr_h_cl close) {
    Holder other([&] {
        const int h = open();
        if (h < 0) return h;
        std::memcpy(cbu_bu(Tfs[h]->record), image.data(), image.size());
        const int st = write(h, 0);
        const int closed = close(h, 9);
        return st < 0 ? st : closed;
    });
    const int st = other.result();
    other.end();
    return st;
}

// The driver row of a table type holds exactly these operations, fsr_f0 in every other slot.
inline void expect_row(int type, const std::vector<std::pair<int, afd_fn>>& slots) {
    for (int slot = 0; slot < FSR_SLOTS; ++slot) {
        afd_fn expected = fsr_f0(slot);
        for (const auto& [s, f] : slots)
            if (s == slot) expected = f;
        EXPECT_EQ(Trans_fn_fsrarq[type][slot], expected) << slot;
    }
}

}  // namespace tvltest
