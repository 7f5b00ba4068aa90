// The table-server client against the server's own request decoders: a child process serves the
// client's channel with the dispatch of the table server and a small driver that keeps one table
// in memory, so that every request the client writes is read back by the real decoders and every
// reply the client reads is written by them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "comm/automaton.h"
#include "comm/sysvar.h"
#include "store/grctx.h"
#include "support/case_name.h"
#include "tables/fsrdisp.h"
#include "tables/fsrhandle.h"
#include "tables/tblcli.h"
#include "tblfixture.h"
#include "values/result.h"

namespace {

constexpr int SERVER = 4;
constexpr int TYPE = 2;

// The driver of the child: one table whose record is what the last write sent.
s_fsr handle;

int op(s_opf* open) {
    handle = s_fsr{};
    if (op_tfs(&handle) <= 0) return -26;
    handle.group = open->group;
    if (cbu_new(1, handle.group, open->record_length, &handle.record, "served record") < 0) return -31;
    cbu_set_noextent(handle.record, 1);
    return handle.number;
}

int rd(int, int, int, int, int, unsigned char*, int32_t* list, int, uint32_t, int32_t*, char*) {
    list[0] = handle.number;
    return 0;
}

int of(int, int, int, int, unsigned char*, unsigned char*, int, int, int32_t* list, uint32_t, int32_t*,
       char*) {
    list[0] = handle.number;
    return 1;
}

int wr(int, int option) { return option; }

int ck(int, grctx* program, unsigned char*, int n, int, unsigned char* entries) {
    for (int i = 0; i < n; ++i) entries[i] = static_cast<unsigned char>(10 + i);
    gramlb(program);
    return 4;
}

int cs(int, grctx* program, int expression, int) {
    gramlb(program);
    return expression == 1 ? 0 : -26;
}

int up(int, grctx*, int, int32_t* updated) {
    *updated = 7;
    return 1;
}

int es(uint32_t, const char16_t* text, int32_t* rows) {
    *rows = static_cast<int32_t>(std::u16string(text).size());
    return 0;
}

int sq(int, int32_t, const char** text, int32_t* length) {
    static const char statement[] = "select\n1";
    *text = statement;
    *length = sizeof statement - 1;
    return 0;
}

[[noreturn]] void serve() {
    afd_fn row[FSR_SLOTS] = {};
    row[2] = afd_handler(op);
    row[13] = afd_handler(rd);
    row[14] = afd_handler(wr);
    row[15] = afd_handler(wr);
    row[24] = afd_handler(ck);
    row[25] = afd_handler(cs);
    row[30] = afd_handler(up);
    row[31] = afd_handler(of);
    row[35] = afd_handler(es);
    row[55] = afd_handler(wr);
    row[59] = afd_handler(sq);
    fsr_in(TYPE, row);
    Icomfs = SERVER;
    // A server that waits for ever ends, so that the client's read meets the end of the channel.
    alarm(60);
    while (rf_exe() >= 0) raz_err();
    _exit(0);
}

class RoundTrip : public tbltest::Client, public testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        Client::SetUp();
        ASSERT_EQ(i_tcom(SERVER, nullptr, group, COM_PIPE, server_fd, server_fd, server_fd, server_fd,
                         8, nullptr),
                  SERVER);
        version(GetParam());
        setProtocolVersion(SERVER, GetParam());
        sethdvcom(SERVER, GetParam());
        Nutmsk = GetParam() > 10 ? 1023 : 255;
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) serve();
    }
    void TearDown() override {
        Com[SERVER] = nullptr;
        shutdown(client_fd, SHUT_RDWR);
        int status = -1;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        Client::TearDown();
    }
    // A program of one field-access cell on the served table.
    grctx* program(s_cdf* d, int number) {
        grctx* p = nullptr;
        EXPECT_EQ(Grammar_new(&p, nullptr, d->group), 0);
        const s_exp field{336, TYP_INTEGER, number, 0, 4, 0};
        EXPECT_EQ(st_cel(&p->gr_exp, &field, 1), 1);
        return p;
    }
    pid_t child = -1;
};

TEST_P(RoundTrip, EveryRequestIsReadAsWrittenAndEveryReplyAsSent) {
    s_cdf* d = table(1, TYPE, {{"A", TYP_INTEGER, 4}, {"B", TYP_CHAR, 6}});
    key(d, 1, 0);
    const int number = tblouv(d, 0);
    ASSERT_GT(number, 0) << errmes();
    Vfilenume[1] = static_cast<uint16_t>(number + 1024 * CHANNEL);

    std::memcpy(record(d), "\x01\x02\x03\x04" "abcdef", 10);
    ASSERT_EQ(wr_enr(1, 2), GetParam() >= 10 ? 1 : 0) << errmes();
    std::memset(record(d), 0, 10);
    ASSERT_EQ(rd_enr(1, 1, 0, 0, 0, 1, nullptr, 0, 1, 0), 0) << errmes();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record(d)) + 4, 6), "abcdef");
    std::memset(record(d), 0, 10);
    const tbltest::Bytes low(FSW_KEY_MAX, 0);
    ASSERT_EQ(op_for(1, 1, 0, 0, 1, low.data(), low.data(), 2, 0, 0), 1) << errmes();
    EXPECT_EQ(record(d)[3], 4);

    grctx* p = program(d, Vfilenume[1]);
    const int32_t parts[] = {0, 1};
    unsigned char entries[2] = {};
    EXPECT_EQ(createSqlKey(d, p, parts, 2, entries), 4) << errmes();
    EXPECT_EQ(entries[0], 10);
    EXPECT_EQ(cr_sel(d, p, 1), 0) << errmes();
    EXPECT_EQ(up_enr(d, p, 1), 0) << errmes();
    EXPECT_EQ(Vupdcount, 7);
    EXPECT_EQ(Vfstat, 1);

    int32_t rows = -1;
    EXPECT_EQ(sqlexe(CHANNEL, TYPE, u"delete x", &rows), 0) << errmes();
    EXPECT_EQ(rows, 8);
    char* text = nullptr;
    uint32_t last = 0, total = 0;
    EXPECT_EQ(fsr_lsq(1, group, 0, &text, &last, &total), 0) << errmes();
    // Servers before version 9 are not asked.
    if (GetParam() < 9) {
        EXPECT_EQ(text, nullptr);
        return;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "select\n1");
}

// This server reads a written record as an instance-buffer transfer in every version, which
// clients send from version 7.
INSTANTIATE_TEST_SUITE_P(Versions, RoundTrip, testing::Values(7, 8, 10, 11, 20), tvltest::case_name);

}  // namespace
