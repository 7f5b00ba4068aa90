// The table-server client against the database table-server stand-in, started as the engine
// starts a database table server (serverStart, the real tvllaunch in direct mode, the stand-in
// first on PATH): the frames of its request log are the ones the client's operations wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <string>

#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/socket.h"
#include "comm/sysvar.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "server/registry.h"
#include "support/case_name.h"
#include "support/channels.h"
#include "support/qorstand.h"
#include "support/tmpdir.h"
#include "support/var_fixture.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/mirrored.h"
#include "tables/srvstart.h"
#include "tables/tabtypes.h"
#include "tables/tblcli.h"
#include "tables/zqsm.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct WriteCase {
    const char* name;
    const char* version;  // the stand-in's version
    Bytes body;           // the write request's body
};

class StandIn : public tvltest::Variables, public testing::WithParamInterface<WriteCase> {
protected:
    void SetUp() override {
        static const int memory = ini_malloc(1 << 20);
        ASSERT_EQ(memory, 0);
        Variables::SetUp();
        int v = 0;
        int s = 0;
        ASSERT_EQ(ini_var(&v, &s), 0) << Errmes;
        ASSERT_EQ(st_sys(17, &Qormem, TYP_INTEGER, 4, 1, io_long), 0) << Errmes;
        ASSERT_EQ(tvltest::start_channels(), 0);
        std::fill(std::begin(Opro), std::end(Opro), s_opro{});
        std::fill(std::begin(Srvpid), std::end(Srvpid), 0);
        Pidenf = 0;
        Qormem = 64;
        snprintf(Vnomap[0], sizeof Vnomap[0], "DEMO");
        selad(nullptr);
        setasr("");
        M_isam = 1023;
        c_file(0, 1, 0, -1);
        std::memset(Vfilenume, 0, sizeof Vfilenume);
        M_isam = 25;
        raz_err();
    }
    void TearDown() override {
        set_cdf(1, nullptr);
        closeServers();
        for (int pid : Srvpid)
            if (pid > 0) waitpid(pid, nullptr, 0);
        tvltest::close_all_channels();
        raz_err();
    }

    // Table "STOCK" of the server on `channel`: CODE Char(4), QTY Integer, key 1 unique on CODE.
    s_cdf* stock(int channel) {
        const uint32_t g = tvg_get(nullptr, nullptr, 3, "STOCK");
        auto* d = static_cast<s_cdf*>(tvg_malloc(g, sizeof(s_cdf)));
        std::memset(d, 0, sizeof *d);
        d->group = g;
        d->base_slot = 1;
        d->table_type = TABLE_ORA;
        d->server = static_cast<int16_t>(channel);
        snprintf(d->abbrev, sizeof d->abbrev, "ST");
        snprintf(d->name, sizeof d->name, "STOCK");
        d->fields = static_cast<varan*>(tvg_malloc(g, 2 * sizeof(varan)));
        d->fields[0] = varan{};
        snprintf(d->fields[0].name, sizeof d->fields[0].name, "CODE");
        d->fields[0].type = TYP_CHAR;
        d->fields[0].length = 4;
        d->fields[1] = varan{};
        snprintf(d->fields[1].name, sizeof d->fields[1].name, "QTY");
        d->fields[1].type = TYP_INTEGER;
        d->fields[1].offset = 4;
        d->field_count = 2;
        d->record_size = 8;
        auto* k = static_cast<k_cst*>(tvg_malloc(g, sizeof(k_cst)));
        std::memset(k, 0, sizeof *k);
        snprintf(k->name, sizeof k->name, "BYCODE");
        k->unique = 1;
        k->number = 1;
        k->part_count = k->part_count2 = 1;
        k->part_field[0] = 1;
        k->part_type[0] = TYP_CHAR;
        k->part_length[0] = 4;
        d->desc_keys = k;
        d->desc_key_count = 1;
        d->keys[0] = k;
        d->key_count = 1;
        EXPECT_EQ(cbu_new(1, g, 8, &d->record_buffer, "STOCK record"), 0);
        cbu_set_noextent(d->record_buffer, 1);
        EXPECT_EQ(set_cdf(1, d), 0);
        return d;
    }

    tvltest::TempRoot root_;
    tvltest::QorStandIn qor_{root_.path() / "qor"};
};

TEST_P(StandIn, AWriteWithFlags3CarriesItsOptionByteFromVersion10) {
    const WriteCase& c = GetParam();
    std::ofstream(root_.tmp() / "vproto") << "";
    setenv("TVLTEST_QOR_VERSION", c.version, 1);
    const int id = serverStart(TABLE_ORA, "", nullptr, "DEMO");
    ASSERT_GT(id, 0) << Errmes;
    s_cdf* d = stock(id);
    const int number = tblouv(d, 0);
    ASSERT_GT(number, 0) << Errmes;
    Vfilenume[1] = static_cast<uint16_t>(number + 1024 * id);

    std::memcpy(cbu_bu(d->record_buffer), "AB\0\0\0\0\0\x05", 8);
    ASSERT_EQ(wr_enr(1, 3), 0) << Errmes;
    // The record is there: a read by its key brings it back.
    std::memset(cbu_bu(d->record_buffer), 0, 8);
    unsigned char key[500] = {1, TYP_CHAR - 256, 2, 'A', 'B'};
    EXPECT_EQ(rd_enr(1, 1, 0, 0, 0, 5, key, 0, 0, 0), 0) << Errmes;
    EXPECT_EQ(cbu_bu(d->record_buffer)[7], 5);

    bool seen = false;
    for (const tvltest::QorFrame& f : qor_.frames())
        if (f.request() == 34) {
            seen = true;
            EXPECT_EQ(f.code, number);
            EXPECT_EQ(f.body, c.body);
        }
    EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(Versions, StandIn,
                         testing::Values(WriteCase{"v10_option_byte", "10", {0x02, 0x22, 0x01}},
                                         WriteCase{"v9_no_option_byte", "9", {0x02, 0x22}}),
                         tvltest::case_name);

}  // namespace
