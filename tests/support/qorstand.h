// The database table-server stand-in (tests/tools/qorstand.cpp) as the tests put it in place:
// linked under the four program names of the database services into a bin folder put first on
// PATH, before the built programs (where the real tvllaunch that starts it is found), with its
// request log and database under a root of the case, and an installation root of its own, so
// that the "vproto" marker it leaves at its start never reaches the engine's root (a case puts
// the marker there itself). The environment is put back when it goes.
// Only for test programs, which get TVL_QORSTAND and TVL_BIN_DIR from the build.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace tvltest {

// One frame the stand-in received.
struct QorFrame {
    int code;  // the header code: 0 global, else the server table number
    std::vector<unsigned char> body;
    // The request code, -1 for a body without one.
    int request() const { return body.size() > 1 ? body[1] : -1; }
    // The connection text of an init request: after type, code, channel, u32 and the u16 pair.
    std::string init_text() const {
        return body.size() > 11 ? std::string(body.begin() + 11, body.end()) : "";
    }
};

// Every frame of a stand-in's request log, in the order received.
inline std::vector<QorFrame> qor_frames(const std::filesystem::path& log) {
    std::vector<QorFrame> out;
    std::istringstream in(read_file(log));
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        QorFrame f{std::stoi(line.substr(0, space)), {}};
        for (size_t i = space + 1; i + 1 < line.size(); i += 2)
            f.body.push_back(static_cast<unsigned char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        out.push_back(std::move(f));
    }
    return out;
}

// One condition the stand-in received: its root cell, its expression cells from 0 (code, type,
// object, header, tail, next) and its 32-bit constants from 0.
struct QorCondition {
    int root = 0;
    std::vector<std::vector<int32_t>> cells;
    std::vector<int32_t> integers;
};

// Every condition of a stand-in's conditions log, in the order received.
inline std::vector<QorCondition> qor_conditions(const std::filesystem::path& log) {
    std::vector<QorCondition> out;
    std::istringstream in(read_file(log));
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        const size_t bar = line.find('|');
        if (space == std::string::npos || bar == std::string::npos || bar < space) continue;
        QorCondition c;
        c.root = std::stoi(line.substr(0, space));
        std::istringstream cells(line.substr(space + 1, bar - space - 1));
        for (std::string cell; std::getline(cells, cell, ';');) {
            std::vector<int32_t> fields;
            std::istringstream values(cell);
            for (std::string v; std::getline(values, v, ',');) fields.push_back(std::stoi(v));
            c.cells.push_back(std::move(fields));
        }
        std::istringstream integers(line.substr(bar + 1));
        for (std::string v; std::getline(integers, v, ',');) c.integers.push_back(std::stoi(v));
        out.push_back(std::move(c));
    }
    return out;
}

class QorStandIn {
public:
    // The stand-in's variables set by a case (TVLTEST_QOR_...) are cleared here and when it goes.
    explicit QorStandIn(const std::filesystem::path& dir) : dir_(dir) {
        namespace fs = std::filesystem;
        fs::create_directories(bin());
        fs::create_directories(dir_ / "root" / "tmp");
        for (const char* name : {"qorcis", "qorora", "qoross", "qorudb"}) {
            fs::remove(bin() / name);
            fs::create_symlink(TVL_QORSTAND, bin() / name);
        }
        const char* path = getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        setenv("PATH", (bin().string() + ":" + TVL_BIN_DIR + ":" + old_path_).c_str(), 1);
        clear();
        setenv("TVLTEST_QOR_LOG", log().c_str(), 1);
        setenv("TVLTEST_QOR_CONDITIONS", (dir_ / "conditions.log").c_str(), 1);
        setenv("TVLTEST_QOR_DATA", (dir_ / "qor.db").c_str(), 1);
        setenv("TVLTEST_QOR_TVLDIR", (dir_ / "root").c_str(), 1);
    }
    ~QorStandIn() {
        setenv("PATH", old_path_.c_str(), 1);
        clear();
    }
    QorStandIn(const QorStandIn&) = delete;
    QorStandIn& operator=(const QorStandIn&) = delete;

    std::filesystem::path bin() const { return dir_ / "bin"; }
    std::filesystem::path log() const { return dir_ / "qor.log"; }

    // Every condition received so far, in order.
    std::vector<QorCondition> conditions() const { return qor_conditions(dir_ / "conditions.log"); }
    // Every frame logged so far, in the order received.
    std::vector<QorFrame> frames() const { return qor_frames(log()); }
    // The records of the stand-in's tables whose name as opened holds `table`, read from its
    // database file, one line each in the order written: printable bytes as they are, the others
    // as ".". A line "(unreadable: ...)" when the file cannot be read.
    std::string records(const std::string& table) const {
        static const char* const program = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
for (name,) in db.execute("select name from sqlite_master where type='table' and name like 't!_%' escape '!' order by name"):
    if sys.argv[2] not in bytes.fromhex(name[2:]).decode(errors="replace"):
        continue
    for (rec,) in db.execute("select rec from " + name + " order by id"):
        print("".join(chr(b) if 32 <= b < 127 else "." for b in rec))
)";
        std::ofstream(dir_ / "records.py") << program;
        const Output o = run_shell("python3 " + shell_quoted((dir_ / "records.py").string()) + " " +
                                       shell_quoted((dir_ / "qor.db").string()) + " " +
                                       shell_quoted(table),
                                   dir_ / "records.err");
        return o.status == 0 ? o.out : "(unreadable: " + o.err + ")";
    }
    // The request codes logged, in order.
    std::vector<int> requests() const {
        std::vector<int> out;
        for (const QorFrame& f : frames()) out.push_back(f.request());
        return out;
    }

private:
    static void clear() {
        for (const char* name : {"TVLTEST_QOR_LOG", "TVLTEST_QOR_CONDITIONS", "TVLTEST_QOR_VERSION", "TVLTEST_QOR_REFUSE_A",
                                 "TVLTEST_QOR_ERRTEXT", "TVLTEST_QOR_IDENT", "TVLTEST_QOR_DATA",
                                 "TVLTEST_QOR_FORCE", "TVLTEST_QOR_TVLDIR", "TVLTEST_QOR_SQL_ROWS"})
            unsetenv(name);
    }

    std::filesystem::path dir_;
    std::string old_path_;
};

}  // namespace tvltest
