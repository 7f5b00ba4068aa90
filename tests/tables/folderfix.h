// Common ground of the folder-table tests: the database table-server stand-in with folder DEMO,
// its "FIL" and "sem" directories and the version marker, path checks off, no open slots and an
// empty description cache at the start and the end, no registry files and no transaction left.
// Descriptions are written by the fixture writer; rows by the table client in this process.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fdefix.h"
#include "qorfix.h"
#include "server/registry.h"
#include "server/security.h"
#include "tables/filclo.h"
#include "tables/fildesc.h"
#include "tables/filouv.h"
#include "tables/rowcols.h"
#include "tables/tabsession.h"
#include "tables/tblcli.h"

namespace folderfix {

// Registers this process in registry file n of the root ("users$dat"): its id there.
inline int register_in(int n) {
    dcnusr(n);
    if (usrini("users$dat", n) < 0) return -Errtvl;
    usrmap(n);
    return usradd(n);
}

class FolderTables : public qorfix::QorStand {
protected:
    void SetUp() override {
        QorStand::SetUp();
        static const bool handles = (ini_nul(), ini_tvf(8), true);
        (void)handles;
        IsWhitelistDisabled = true;
        Secured_path = nullptr;
        std::filesystem::create_directories(root_.path() / "DEMO" / "FIL");
        std::filesystem::create_directories(root_.path() / "sem");
        std::ofstream(root_.tmp() / "vproto") << "";
        tvltest::empty_fde_cache();
        clear_slots();
        razusr();
        raz_err();
    }
    void TearDown() override {
        if (Traflg != 0) tra_rol();
        razusr();
        clear_slots();
        tvltest::empty_fde_cache();
        IsWhitelistDisabled = false;
        QorStand::TearDown();
    }
    static void clear_slots() {
        M_isam = 1023;
        c_file(0, 1, 0, -1);
        std::memset(Abvfil, 0, sizeof Abvfil);
        maxAbvfil = 0;
        M_isam = 25;
        raz_err();
    }
    // The description of table `name` of DEMO.
    void describe(const std::string& name, const std::string& json) {
        ASSERT_TRUE(tvltest::write_fde(root_.path() / "DEMO" / "FIL" / (name + ".fde"), json)) << json;
    }
    // Writes one row of the table: a value "#n" goes as the Integer n, any other as a text.
    void seed(const char* table, const std::vector<std::pair<const char*, std::string>>& columns) {
        const int s = ficouv(table, "seed", -1);
        ASSERT_GT(s, 0) << Errmes;
        for (const auto& [column, value] : columns) {
            if (!value.empty() && value[0] == '#')
                ASSERT_EQ(row_put_integer(s, column, std::stoi(value.substr(1))), 0) << column;
            else
                ASSERT_EQ(row_put_text(s, column, value), 0) << column;
        }
        ASSERT_EQ(wr_enr(s, 0), 0) << Errmes;
        ASSERT_EQ(tvg_free(gr_fil(s)), 0);
    }
    // The rows of the table in its first key's order, the columns joined by "|", a line each.
    std::string rows(const char* table, const std::vector<const char*>& columns) {
        const int s = ficouv(table, "look", -1);
        EXPECT_GT(s, 0) << Errmes;
        std::string out;
        for (int st = op_for(s, 1, 0, 0, 0, nullptr, nullptr, 0, 0, 0); st >= 0 && st <= 2;
             st = rd_enr(s, 1, 0, 0, 0, 18, nullptr, 0, 0, 0)) {
            for (size_t i = 0; i < columns.size(); ++i) {
                tvl::result value{};
                res_u* r = reinterpret_cast<res_u*>(&value);
                EXPECT_GE(row_get(s, columns[i], r), 0) << columns[i];
                std::string text;
                if (r->type == TYP_INTEGER)
                    text = std::to_string(r->int_val);
                else
                    resultToUtf8(r, &text);
                value.releaseGroup();
                out += (i > 0 ? "|" : "") + text;
            }
            out += "\n";
        }
        tvg_free(gr_fil(s));
        raz_err();
        return out;
    }
};

// This process registered in registry file 1 of DEMO, whose session table ASYSSMINTERN has
// SESSIONID Integer, ALOGIN and FONCTION Char(40), first key SESSIONID.
class OwnSession : public FolderTables {
protected:
    void SetUp() override {
        FolderTables::SetUp();
        session_ = register_in(1);
        ASSERT_GT(session_, 0) << Errmes;
        describe("ASYSSMINTERN",
                 R"({"type": 2, "abbrev": "ASYSSMIN", "fields": [["SESSIONID", 302, 4, 1],)"
                 R"( ["ALOGIN", 306, 40, 1], ["FONCTION", 306, 40, 1]], "keys": [{"name": "K1",)"
                 R"( "unique": 1, "parts": [[2, 0, 0, 0, 0]]}]})");
        raz_err();
    }
    void seed_session(int session, const std::string& login, const std::string& function) {
        seed("ASYSSMINTERN", {{"SESSIONID", "#" + std::to_string(session)}, {"ALOGIN", login},
                              {"FONCTION", function}});
    }
    int session_ = 0;
};

// Descriptions of the four session-manager tables, each keyed on its first column.
namespace session_tables {

inline const std::string COMMON =
    R"(["CREDATTIM", 384, 0, 1], ["UPDDATTIM", 384, 0, 1], ["AUUID", 383, 0, 1],)"
    R"( ["CREUSR", 306, 8, 1], ["UPDUSR", 306, 8, 1])";

inline std::string table(const std::string& abbrev, const std::string& fields) {
    return R"({"type": 2, "abbrev": ")" + abbrev + R"(", "fields": [)" + fields +
           R"(], "keys": [{"name": "K1", "unique": 1, "parts": [[2, 0, 0, 0, 0]]}]})";
}

inline const std::string INTERN = table(
    "SMIN", R"(["SESSIONID", 302, 4, 1], ["FOLD", 306, 12, 1], ["LAN", 306, 3, 1],)"
            R"( ["REMOTE", 306, 64, 1], ["SESSIONTYPE", 302, 4, 1], ["SYSTEMUSER", 306, 32, 1],)"
            R"( ["NATURE", 302, 4, 1], )" + COMMON + R"(, ["ALOGIN", 306, 32, 1], ["PEER", 306, 32, 1],)"
            R"( ["PROCESSTVL", 302, 4, 1])");
inline std::string dbasso(bool third) {
    return table("SMDB", R"(["SESSIONID", 302, 4, 1], ["DBIDENT1", 306, 64, 1], ["DBIDENT2", 306, 64, 1], )" +
                             std::string(third ? R"(["DBIDENT3", 306, 64, 1], )" : "") + COMMON);
}
// Process and extern rows keyed by their process id.
inline const std::string PROCES = table(
    "SMPR", R"(["PROCESSID", 302, 4, 1], ["SESSIONID", 302, 4, 1], ["SYSTEMID", 302, 4, 1],)"
            R"( ["PORT", 302, 4, 1], ["PROCESSNAME", 306, 32, 1], ["SERVER", 306, 64, 1], )" + COMMON);
inline const std::string EXTERN_ROWS = table(
    "SMEX", R"(["PROCESSID", 302, 4, 1], ["SESSIONID", 302, 4, 1], ["ESESSIONID", 302, 4, 1],)"
            R"( ["FOLD", 306, 12, 1], ["SERVER", 306, 64, 1], ["PORT", 302, 4, 1], )" + COMMON +
            R"(, ["ALOGIN", 306, 32, 1])");

}  // namespace session_tables

}  // namespace folderfix
