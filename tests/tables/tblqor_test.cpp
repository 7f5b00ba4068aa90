// The table-server client against the database table-server stand-in, started as the engine
// starts a database table server (serverStart, the real tvllaunch in direct mode, the stand-in
// first on PATH): the frames of its request log are the ones the client's operations wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/request.h"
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
#include "store/build.h"
#include "store/grctx.h"
#include "tables/colsel.h"
#include "tables/fildesc.h"
#include "tables/fsreval.h"
#include "tables/fsrwire.h"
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

// The engine side with the stand-in first on PATH; slot 1 holds the table a case opens.
class StandInClient : public tvltest::Variables {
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

class StandIn : public StandInClient, public testing::WithParamInterface<WriteCase> {};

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

// --- Programs handed to the server: conditions, updates, column selections, statements -------

using Rows = std::vector<std::pair<std::string, int>>;

// STOCK at version 20 holding AA 1, BB 2, CC 5 and DD 4, written through the client; the
// stand-in forces the statuses of forced() (read when it starts) with the text "refused".
class Stock : public StandInClient {
protected:
    virtual const char* forced() const { return nullptr; }
    void SetUp() override {
        StandInClient::SetUp();
        if (forced() != nullptr) {
            setenv("TVLTEST_QOR_FORCE", forced(), 1);
            setenv("TVLTEST_QOR_ERRTEXT", "refused", 1);
        }
        std::ofstream(root_.tmp() / "vproto") << "";
        id_ = serverStart(TABLE_ORA, "", nullptr, "DEMO");
        ASSERT_GT(id_, 0) << Errmes;
        ASSERT_EQ(getProtocolVersion(id_), 20);
        d_ = stock(id_);
        const int number = tblouv(d_, 0);
        ASSERT_GT(number, 0) << Errmes;
        Vfilenume[1] = static_cast<uint16_t>(number + 1024 * id_);
        for (auto [code, qty] : Rows{{"AA", 1}, {"BB", 2}, {"CC", 5}, {"DD", 4}}) {
            put(code.c_str(), qty);
            ASSERT_EQ(wr_enr(1, 0), 0) << Errmes;
        }
    }

    unsigned char* record() { return cbu_bu(d_->record_buffer); }
    void put(const char* code, int qty) {
        std::memset(record(), 0, 8);
        std::memcpy(record(), code, std::min<size_t>(std::strlen(code), 4));
        tvl::result v{};
        v.type = TYP_INTEGER;
        v.int_val = qty;
        ASSERT_GE(rs2vad(record() + 4, d_->record_buffer, TYP_INTEGER, 0,
                         reinterpret_cast<res_u*>(&v), 0),
                  0);
    }
    std::string code() {
        const char* text = reinterpret_cast<const char*>(record());
        return std::string(text, strnlen(text, 4));
    }
    int qty() {
        tvl::result v{};
        EXPECT_GE(vad2rs(reinterpret_cast<res_u*>(&v), record() + 4, d_->record_buffer,
                         TYP_INTEGER, 0, 0),
                  0);
        return static_cast<int>(v.int_val);
    }
    // The records reads on the code key bring, first to last.
    Rows rows() {
        Rows out;
        int st = rd_enr(1, 1, 0, 0, 0, 0, nullptr, 0, 0, 0);
        while (st == 0 && out.size() < 10) {
            out.emplace_back(code(), qty());
            st = rd_enr(1, 1, 0, 0, 0, 2, nullptr, 0, 0, 0);
        }
        EXPECT_EQ(st, 4) << Errmes;
        return out;
    }
    int count() { return nbrecord(1, 0); }

    // Cells of a program on the table.
    grctx* program() {
        grctx* p = nullptr;
        EXPECT_EQ(Grammar_new(&p, nullptr, d_->group), 0);
        return p;
    }
    int qty_cell(grctx* p) { return stfexp(p, FSR_FIELD, Vfilenume[1], 4, 0, TYP_INTEGER, 0); }
    int code_cell(grctx* p) { return stfexp(p, FSR_FIELD, Vfilenume[1], 0, 4, TYP_CHAR, 0); }
    static int integer(grctx* p, int value) { return stfexp(p, 302, stfint(p, value), 0, 0, 0, 0); }
    // The condition QTY <op> value (268 at least, 271 equal) registered through request 13:
    // the server's slot number, or the error.
    int condition(int op, int value) {
        grctx* p = program();
        const int root = stfexp(p, op, 0, qty_cell(p), integer(p, value), 0, 0);
        return cr_sel(d_, p, root);
    }

    int id_ = 0;
    s_cdf* d_ = nullptr;
};

const Rows ALL{{"AA", 1}, {"BB", 2}, {"CC", 5}, {"DD", 4}};

struct ConditionCase {
    const char* name;
    int op;
    int value;
    const char* force;  // TVLTEST_QOR_FORCE
    int registered;     // what request 13 answers
    Rows passing;       // what reads and the count see while the condition holds
};
void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.name; }

class Conditions : public Stock, public testing::WithParamInterface<ConditionCase> {
    const char* forced() const override { return GetParam().force; }
};

TEST_P(Conditions, ReadsAndCountsSeeOnlyThePassingRecordsUntilTheConditionIsDropped) {
    const ConditionCase& c = GetParam();
    ASSERT_EQ(condition(c.op, c.value), c.registered) << Errmes;
    if (c.registered < 0) {
        EXPECT_STREQ(Errmes, "refused");
    }
    raz_err();
    EXPECT_EQ(rows(), c.passing);
    EXPECT_EQ(count(), static_cast<int>(c.passing.size())) << Errmes;
    if (c.registered > 0) {
        EXPECT_EQ(dl_sel(d_, c.registered), 0) << Errmes;
    }
    EXPECT_EQ(rows(), ALL);
    EXPECT_EQ(count(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    QorStandIn, Conditions,
    testing::Values(ConditionCase{"AtLeastThree", 268, 3, nullptr, 1, {{"CC", 5}, {"DD", 4}}},
                    ConditionCase{"Equal", 271, 2, nullptr, 1, {{"BB", 2}}},
                    ConditionCase{"NoRecordPasses", 271, 99, nullptr, 1, {}},
                    ConditionCase{"RefusedByTheServer", 268, 3, "T13=-30", -30, ALL}),
    tvltest::case_name);

// Request 17 drops the condition it names and leaves the others; a delete then takes every
// record that still passes.
TEST_F(Stock, DroppingOneConditionKeepsTheOtherAndADeleteTakesWhatPasses) {
    const int at_least = condition(268, 2);
    const int equal = condition(271, 5);
    ASSERT_EQ(at_least, 1) << Errmes;
    ASSERT_EQ(equal, 2) << Errmes;
    EXPECT_EQ(rows(), (Rows{{"CC", 5}}));
    ASSERT_EQ(dl_sel(d_, equal), 0) << Errmes;
    EXPECT_EQ(rows(), (Rows{{"BB", 2}, {"CC", 5}, {"DD", 4}}));
    ASSERT_GE(del_enr(1, 0), 0) << Errmes;
    EXPECT_EQ(Vdelcount, 3);
    ASSERT_EQ(dl_sel(d_, at_least), 0) << Errmes;
    EXPECT_EQ(rows(), (Rows{{"AA", 1}}));
}

struct UpdateCase {
    const char* name;
    int op;  // of the condition, 0 for none
    int value;
    bool on_code;       // the assignment sets CODE to "ZZ", else QTY <operator> 10
    int operation;      // 0 set, '+', '*'
    const char* force;  // TVLTEST_QOR_FORCE
    int result;         // what up_enr answers
    int fstat;          // Vfstat after it
    int updated;        // Vupdcount
    Rows after;
};
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class Updates : public Stock, public testing::WithParamInterface<UpdateCase> {
    const char* forced() const override { return GetParam().force; }
};

TEST_P(Updates, TheAssignmentsReachEveryPassingRecordOrNone) {
    const UpdateCase& c = GetParam();
    const int slot = c.op != 0 ? condition(c.op, c.value) : 0;
    ASSERT_GE(slot, 0) << Errmes;
    grctx* p = program();
    const int zz = stfexp(p, 378, stfstr(p, "ZZ"), 0, 0, 0, 0);
    const int assignment = c.on_code
                               ? stfexp(p, 255, code_cell(p), zz, 0, 0, 0)
                               : stfexp(p, 255, qty_cell(p), integer(p, 10), 0, c.operation, 0);
    Vfstat = 9;
    EXPECT_EQ(up_enr(d_, p, assignment), c.result) << Errmes;
    if (c.result < 0) {
        EXPECT_STREQ(Errmes, "refused");
    } else {
        EXPECT_EQ(Vfstat, c.fstat);
    }
    EXPECT_EQ(Vupdcount, c.updated);
    raz_err();
    if (slot > 0) {
        ASSERT_EQ(dl_sel(d_, slot), 0) << Errmes;
    }
    EXPECT_EQ(rows(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    QorStandIn, Updates,
    testing::Values(
        UpdateCase{"AddToEveryRecord", 0, 0, false, '+', nullptr, 0, 0, 4,
                   {{"AA", 11}, {"BB", 12}, {"CC", 15}, {"DD", 14}}},
        UpdateCase{"SetWherePassing", 268, 3, false, 0, nullptr, 0, 0, 2,
                   {{"AA", 1}, {"BB", 2}, {"CC", 10}, {"DD", 10}}},
        UpdateCase{"NoRecordPasses", 271, 99, false, '*', nullptr, 0, 0, 0, ALL},
        // CC becomes ZZ, then DD cannot: the unique code key undoes the whole update.
        UpdateCase{"DuplicateKeyUndoesEveryRow", 268, 3, true, 0, nullptr, 0, 3, 0, ALL},
        UpdateCase{"RefusedByTheServer", 0, 0, false, '+', "T18=-30", -30, 0, 0, ALL}),
    tvltest::case_name);

// A column selection (request 23) makes reads bring only the selected columns when the read or
// the selection asks, spread over the record buffer; request 24 drops it at the server.
TEST_F(Stock, ASelectionBringsOnlyItsColumnsUntilItIsDropped) {
    ASSERT_EQ(noct(TYP_INTEGER, 0), 4);
    const unsigned char cc[FSW_KEY_MAX] = {1, TYP_CHAR - 256, 2, 'C', 'C'};
    struct Case {
        const char* name;
        int selection_flag;  // the descriptor's: every read asks
        int read_flags;      // 0x10: this read asks
        bool sub;
    } cases[] = {
        {"AskedByTheRead", 0, 0x10, true},
        {"AskedByTheSelection", 1, 0, true},
        {"NotAsked", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(column_start(d_), 0);
        ASSERT_EQ(column_add(d_, 1, 4, 0, TYP_INTEGER, 4), 1);
        d_->selection_flag = static_cast<int16_t>(c.selection_flag);
        ASSERT_EQ(cr_select(d_), 0) << Errmes;
        put("ZZZZ", 99);
        ASSERT_EQ(rd_enr(1, 1, 0, 0, 0, 5, cc, c.read_flags, 0, 0), 0) << Errmes;
        EXPECT_EQ(code(), c.sub ? "ZZZZ" : "CC");
        EXPECT_EQ(qty(), 5);
        // A cursor brings the selected columns whenever there is a selection.
        put("ZZZZ", 99);
        ASSERT_EQ(op_for(1, 1, 0, 0, 1, cc, cc, 0, 0, 0), 0) << Errmes;
        EXPECT_EQ(code(), "ZZZZ");
        EXPECT_EQ(qty(), 5);
    }
    ASSERT_EQ(dl_select(d_), 0) << Errmes;
    column_drop(d_);
    put("ZZZZ", 99);
    ASSERT_EQ(rd_enr(1, 1, 0, 0, 0, 5, cc, 0x10, 0, 0), 0) << Errmes;
    EXPECT_EQ(code(), "CC");
    EXPECT_EQ(qty(), 5);
    std::vector<int> requests;
    for (const tvltest::QorFrame& f : qor_.frames())
        if (f.request() == 23 || f.request() == 24) requests.push_back(f.request());
    EXPECT_EQ(requests, (std::vector<int>{23, 23, 23, 24}));
}

// Request 37 answers the statement of the last Read (kind 0) or the last For (kind 1), each
// kept apart from the other.
TEST_F(Stock, TheLastStatementOfAReadAndOfAForAreKeptApart) {
    char* text = nullptr;
    uint32_t last = 0;
    uint32_t total = 0;
    EXPECT_EQ(fsr_lsq(1, d_->group, 0, &text, &last, &total), 0) << Errmes;
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(rd_enr(1, 1, 0, 0, 0, 1, nullptr, 0, 0, 0), 0) << Errmes;
    EXPECT_EQ(code(), "DD");
    const unsigned char bb[FSW_KEY_MAX] = {1, TYP_CHAR - 256, 2, 'B', 'B'};
    const unsigned char cc[FSW_KEY_MAX] = {1, TYP_CHAR - 256, 2, 'C', 'C'};
    ASSERT_EQ(op_for(1, 1, 0, 0, 1, bb, cc, 0, 0, 0), 0) << Errmes;
    EXPECT_EQ(code(), "BB");
    EXPECT_EQ(count(), 4);  // not a statement of either kind
    struct Case {
        const char* name;
        int kind;
        const char* holds;
        const char* lacks;
    } cases[] = {
        {"Read", 0, "ORDER BY k1 DESC", ">="},
        {"For", 1, "ORDER BY k1 ASC", "ORDER BY k1 DESC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text = nullptr;
        ASSERT_EQ(fsr_lsq(1, d_->group, c.kind, &text, &last, &total), 0) << Errmes;
        ASSERT_NE(text, nullptr);
        const std::string statement = text;
        EXPECT_NE(statement.find("FROM t_53544f434b "), std::string::npos) << statement;
        EXPECT_NE(statement.find(c.holds), std::string::npos) << statement;
        EXPECT_EQ(statement.find(c.lacks), std::string::npos) << statement;
    }
}

}  // namespace
