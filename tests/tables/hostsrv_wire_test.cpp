// The system server's cursors, conditions and column selections over real pipes: the built
// tvlhostsrv serves a command-output table, and this program is its client. Requests are built
// with the table-server field codecs; the programs they carry are built with the cell stores and
// sent after the frame by the client's program transfer, as a client session does. Every reply
// is checked byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "comm/transfer.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/tmpdir.h"
#include "support/wait.h"
#include "tables/fsreval.h"
#include "tables/fsrwire.h"
#include "values/result.h"

namespace {

namespace fs = std::filesystem;
using tvltest::Bytes;
using tvltest::hex;
using tvltest::operator+;

// The client's channel to the server.
constexpr int CLIENT = 5;
// Columns of the command-output table: two of 255 bytes.
constexpr int COLUMN = 255;
// Cell codes of conditions: comparisons, and, pat, literals.
constexpr int EQUAL = 271;
constexpr int DIFFERENT = 272;
constexpr int AND = 266;
constexpr int PAT = 65;
constexpr int INTEGER = 302;
constexpr int LEN = 37;
constexpr int STRING_OF = 53;
constexpr int INSTR = 54;
// The table number the server gives the first open.
constexpr int TABLE = 1;

const char* const COMMAND = "printf 'a  b\\nc\\n'";

// Status 0 and a record of two columns.
Bytes record(const std::string& c1, const std::string& c2) {
    Bytes r(1 + 2 * COLUMN, 0);
    std::copy(c1.begin(), c1.end(), r.begin() + 1);
    std::copy(c2.begin(), c2.end(), r.begin() + 1 + COLUMN);
    return r;
}
// Status 0 and a sub-record of one column.
Bytes subrecord(const std::string& c) {
    Bytes r(1 + COLUMN, 0);
    std::copy(c.begin(), c.end(), r.begin() + 1);
    return r;
}
Bytes status(int byte) { return {static_cast<unsigned char>(byte)}; }
// Status 0 and a record of n zero bytes: a table with no usable column.
Bytes empty_record(size_t n) { return Bytes(1 + n, 0); }

// One request of a case and the exact reply it gets (nothing for an empty reply).
struct Step {
    enum Kind {
        READ,       // read in mode `number`
        CURSOR,     // open cursor, key number `number`, key flag `flag`
        CONDITION,  // condition C1 = `text` through link `link`
        DROP,       // drop condition `number`
        SELECT,     // column selection of C2 through link `link`
        UNSELECT,   // drop the column selection of link `link`
        RAW,        // the body `raw` as it is, with header code `number`
        LEAVE,      // close both pipes, the server must end
        PEAK,       // the server's peak memory so far is below `number` KiB
        KEY,        // key request (12) of one part, `number` times, with a program of 24 KB
        LINKS,      // link request (15) of one link, `number` times, with a program of 24 KB
    } kind;
    int number = 0;
    std::string text;
    int link = 0;
    int flag = 0;
    Bytes reply;
    Bytes raw{};
    // A condition sent with a fault of its program or of its frame.
    enum Flaw {
        NONE,
        ROOT_BEYOND,     // the root names a cell the program does not have
        TEXT_BEYOND,     // the literal names a text the program does not have
        FIELD_OUTSIDE,   // the field lies past the end of the record
        LOOP,            // the root's operand is the root itself
        PART_CELL,       // the expression section is one byte longer than its cells
        CUT,             // the frame ends before the link byte, the sections follow
    } flaw = NONE;
    // A condition of another form than C1 = text: one that never holds, or one whose work grows
    // with `number` levels of and(y, y), each operand the level below.
    enum Form {
        FIELD_EQUALS,
        NEVER,         // 1 = 2
        SHARED_ANDS,   // x <> x, x the levels over C1 = C1
        SHARED_PATS,   // x <> x, x the levels over not pat(12,000 "a", "*" 6,000 "a" "b")
        LONGEST_TEXT,  // len(string$(2^24, 97)) = 0
        LONG_SEARCH,   // instr(1, string$(100,000, 97), 2,000 "a" "b") = 1
    } form = FIELD_EQUALS;
};

Step read(int mode, Bytes reply) { return {Step::READ, mode, "", 0, 0, std::move(reply)}; }
Step cursor(int key, int flag, Bytes reply) {
    return {Step::CURSOR, key, "", 0, flag, std::move(reply)};
}
Step condition(const std::string& value, Bytes reply, int link = 0) {
    return {Step::CONDITION, 0, value, link, 0, std::move(reply)};
}
Step faulty(Step::Flaw flaw, Bytes reply) {
    Step s = condition("c", std::move(reply));
    s.flaw = flaw;
    return s;
}
Step shaped(Step::Form form, int levels, Bytes reply) {
    Step s = condition("", std::move(reply));
    s.form = form;
    s.number = levels;
    return s;
}
Step peak_below(int kib) { return {Step::PEAK, kib, "", 0, 0, {}}; }
// The client closes both pipes: the server ends soon, whatever the request under way.
Step leave() { return {Step::LEAVE, 0, "", 0, 0, {}}; }
// Requests whose program a driver with no operation for them must not keep: each answers
// `reply`.
Step keys(int times, Bytes reply) { return {Step::KEY, times, "", 0, 0, std::move(reply)}; }
Step links(int times, Bytes reply) { return {Step::LINKS, times, "", 0, 0, std::move(reply)}; }
Step drop(int number, Bytes reply) { return {Step::DROP, number, "", 0, 0, std::move(reply)}; }
Step select(int link, Bytes reply) { return {Step::SELECT, 0, "", link, 0, std::move(reply)}; }
Step unselect(int link, Bytes reply) {
    return {Step::UNSELECT, 0, "", link, 0, std::move(reply)};
}
Step raw(int code, Bytes body, Bytes reply) {
    Step s{Step::RAW, code, "", 0, 0, std::move(reply)};
    s.raw = std::move(body);
    return s;
}

// The table a case opens: the command, the columns and record length the open announces.
struct Table {
    const char* command = COMMAND;
    int columns = 2;
    int record_length = 2 * COLUMN;
    Bytes reply = tvltest::bytes({0, 0, TABLE});  // the open's
};

struct WireCase {
    const char* name;
    std::vector<Step> steps;
    Table table = {};
    // Members added to the configuration: the request bounds.
    const char* settings = "";
};
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

const std::vector<WireCase> CASES = {
    {"CursorRefusesAKeyFlagOrAKeyAboveOne",
     {cursor(0, 1, status(0xEB)), cursor(2, 0, status(0xEB)), cursor(255, 0, status(0xEB)),
      cursor(0, 0, record("a", "b")), read(2, record("c", "")), read(2, status(4)),
      cursor(1, 0, record("a", "b"))}},
    {"CursorGivesTheFirstRecordThatPasses",
     {condition("c", status(1)), cursor(0, 0, record("c", "")), read(2, status(4))}},
    {"CursorWithoutPassingRecordAnswersEnd",
     {condition("x", status(1)), cursor(0, 0, status(4)), drop(1, status(0)),
      cursor(0, 0, record("a", "b"))}},
    {"ConditionSkipsRecordsInModes0And2",
     {condition("c", status(1)), read(0, record("c", "")), read(2, status(4)),
      read(0, record("c", "")), read(3, status(4))}},
    {"FifthConditionRefusedTheFourOthersHold",
     {condition("c", status(1)), condition("c", status(2)), condition("c", status(3)),
      condition("c", status(4)), condition("a", status(0xE1)), read(0, record("c", "")),
      read(2, status(4))}},
    {"DroppedConditionLetsEveryLineThrough",
     {condition("c", status(1)), read(0, record("c", "")), drop(1, status(0)),
      read(0, record("a", "b")), read(2, record("c", "")), read(2, status(4))}},
    {"DroppingTheSecondOfTwoConditionsKeepsTheFirst",
     {condition("c", status(1)), condition("c", status(2)), drop(2, status(0)),
      read(0, record("c", ""))}},
    {"ConditionThroughAnotherLinkIsNotTheTables",
     {condition("c", status(1), 1), read(0, record("a", "b"))}},
    {"ColumnSelectionGivesTheSelectedColumn",
     {select(0, status(0)), read(0x10, subrecord("b")), read(0x12, subrecord("")),
      read(0, record("a", "b")), unselect(0, status(0)), read(0x10, record("a", "b"))}},
    {"ColumnSelectionThroughALinkIsRefused",
     {select(1, status(0xE6)), read(0x10, record("a", "b")), unselect(1, status(0xE6))}},
    // Faults found when the request is read: refused with error 26, nothing of the condition
    // stays on the handle, and the next frame is read where the client put it.
    {"ConditionRootBeyondTheProgram",
     {faulty(Step::ROOT_BEYOND, status(0xE6)), read(0, record("a", "b")), condition("c", status(1)),
      read(0, record("c", ""))}},
    // Faults found when the program is evaluated: the condition is kept, each read through it
    // answers error 26, and dropping it lets the reads through again.
    {"ConditionTextBeyondTheProgram",
     {faulty(Step::TEXT_BEYOND, status(1)), read(0, status(0xE6)), cursor(0, 0, status(0xE6)),
      drop(1, status(0)), read(0, record("a", "b"))}},
    {"ConditionFieldPastTheRecord",
     {faulty(Step::FIELD_OUTSIDE, status(1)), read(0, status(0xE6)), drop(1, status(0)),
      read(0, record("a", "b"))}},
    {"ConditionThatLoops",
     {faulty(Step::LOOP, status(1)), read(0, status(0xE6)), drop(1, status(0)), read(0, record("a", "b"))}},
    {"ConditionSectionNotWholeCells", {faulty(Step::PART_CELL, status(0xE6)), read(0, record("a", "b"))}},
    // A link byte left out at the end of the frame reads as link 0.
    {"ConditionFrameCutBeforeItsLink", {faulty(Step::CUT, status(1)), read(0, record("c", ""))}},
    // An update (request 18), which the command-output driver does not serve, is refused: it
    // never reports success for records it left as they were.
    {"UpdateNoDriverServesIsRefused",
     {raw(TABLE, tvltest::bytes({3, 18, 1}) + Bytes(16, 0), status(0xFC)), read(0, record("a", "b"))}},
    // Fields left out at the end of a body read as zero or empty: a read cut after its mode word
    // is a read in mode 0 without key.
    {"ReadCutAfterItsModeWord", {raw(TABLE, tvltest::bytes({3, 1, 0, 0, 0, 0, 0}), record("a", "b")),
                                 read(2, record("c", ""))}},
    // Global request 7 takes strings of at most 255 bytes: a longer one is refused and the
    // frame after it is read where the client put it.
    {"TwoStringsOver255BytesRefused",
     {raw(0, tvltest::bytes({3, 7, 0x01, 0x02, 0x01, 0x00}) + Bytes(256, 'x') + tvltest::bytes({0, 2, 0, 0}),
          status(0xE6)),
      raw(0, tvltest::bytes({3, 7, 0, 2, 0, 0}) + tvltest::bytes({0x01, 0x92, 0x01, 0x90}) + Bytes(400, 'y'),
          status(0xE6)),
      // 255 bytes reach the driver, which answers 4 to this request.
      raw(0, tvltest::bytes({3, 7, 0x01, 0x01, 0x00, 0xFF}) + Bytes(255, 'x') + tvltest::bytes({0, 2, 0, 0}),
          status(4)),
      read(0, record("a", "b"))}},
    {"CursorWithASelectionGivesSubrecords",
     {select(0, status(0)), cursor(0, 0, subrecord("b")), read(0x12, subrecord(""))}},
    // Tables with no usable column read as records of no column, and every read moves on or
    // ends with 4, also when no record passes.
    {"NoColumns",
     {read(0, empty_record(2 * COLUMN)), read(2, empty_record(2 * COLUMN)), read(2, status(4)),
      read(2, status(4)), shaped(Step::NEVER, 0, status(1)), read(0, status(4)), read(2, status(4)),
      cursor(0, 0, status(4))},
     {COMMAND, 0}},
    // A record of no byte is refused at the open.
    {"RecordLength0", {}, {COMMAND, 2, 0, status(0xE6)}},
    {"RecordLength254",
     {read(0, empty_record(254)), read(2, empty_record(254)), read(2, status(4)),
      shaped(Step::NEVER, 0, status(1)), read(0, status(4)), read(3, status(4)),
      cursor(0, 0, status(4))},
     {COMMAND, 2, 254}},
    {"RecordLength255",
     {read(0, subrecord("a")), read(2, subrecord("c")), read(2, status(4)),
      shaped(Step::NEVER, 0, status(1)), read(0, status(4)), cursor(0, 0, status(4))},
     {COMMAND, 2, 255}},
    // One request's conditions share a budget of work and time: past it the read answers error
    // 26, and the server goes on in step.
    {"ConditionWorkOverTheRequestsSteps",
     {shaped(Step::SHARED_ANDS, 15, status(1)), read(0, status(0xE6)), cursor(0, 0, status(0xE6)),
      drop(1, status(0)), read(0, record("a", "b"))},
     {}, R"("requestSteps": 100000,)"},
    {"ConditionWorkOverTheRequestsTime",
     {shaped(Step::SHARED_ANDS, 21, status(1)), read(0, status(0xE6)), drop(1, status(0)),
      read(0, record("a", "b"))},
     {}, R"("requestMilliseconds": 20,)"},
    {"PatternMatchingCountsAgainstTheSteps",
     {shaped(Step::SHARED_PATS, 12, status(1)), read(0, status(0xE6)), drop(1, status(0)),
      read(0, record("a", "b"))},
     {}},
    // The work inside one cell counts too: the units a search compares and those a text is
    // built of, charged as they go, so that the time limit holds inside the cell.
    {"SearchWorkCountsAgainstTheSteps",
     {shaped(Step::LONG_SEARCH, 0, status(1)), read(0, status(0xE6)), drop(1, status(0)),
      read(0, record("a", "b"))},
     {}, R"("requestSteps": 1000000,)"},
    {"SearchWorkOverTheRequestsTime",
     {shaped(Step::LONG_SEARCH, 0, status(1)), read(0, status(0xE6)), drop(1, status(0)),
      read(0, record("a", "b"))},
     {}, R"("requestSteps": 100000000000, "requestMilliseconds": 20,)"},
    {"TextBuildingCountsAgainstTheSteps",
     {shaped(Step::LONGEST_TEXT, 0, status(1)), read(0, status(0xE6)), drop(1, status(0)),
      read(0, record("a", "b"))},
     {}, R"("requestSteps": 1000000,)"},
    // The same shape within the bounds: every record is tested and none passes.
    {"ConditionWithinTheBudget",
     {shaped(Step::SHARED_ANDS, 4, status(1)), read(0, status(4)), read(2, status(4))},
     {}},
    // A client that leaves during a long walk: the server notices between two records and ends.
    {"ClientLeavesDuringTheWalk",
     {shaped(Step::SHARED_ANDS, 21, status(1)), read(0, {}), leave()},
     {"printf '%s\\n' a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a"},
     R"("requestSteps": 100000000000, "requestMilliseconds": 100000000,)"},
    // The system server keeps no key and no link: their programs are freed at once, so that
    // requests beyond what the server's memory holds at a time still answer 0.
    {"KeyAndLinkProgramsAreNotKept",
     {keys(40, tvltest::bytes({0, 0})), links(40, status(0)), read(0, record("a", "b"))}},
    // The longest text a condition may make is built in the memory the server bounds: refused
    // for want of memory before the server holds it.
    {"LongestTextInACondition",
     {shaped(Step::LONGEST_TEXT, 0, status(1)), read(0, status(0xE1)), peak_below(16 * 1024),
      drop(1, status(0)), read(0, record("a", "b"))}},
    // Output over the spool limit: the open answers an error and leaves no spool.
    {"CommandOutputOverTheLimit", {},
     {"printf '%0499d\\n' 0 0 1", 2, 2 * COLUMN, status(0xE6)}, R"("commandOutputBytes": 1000,)"},
    // A command whose output never ends is stopped at the limit.
    {"EndlessCommandOutput", {}, {"yes", 2, 2 * COLUMN, status(0xE6)}, R"("commandOutputBytes": 100000,)"},
    // A client that leaves while an endless output is spooled: the server notices, stops the
    // command and removes the spool, long before the limit.
    {"ClientLeavesDuringTheOpen", {leave()}, {"yes", 2, 2 * COLUMN, {}},
     R"("commandOutputBytes": 300000000,)"},
    {"CommandOutputAtTheLimit",
     {read(0, record(std::string(255, '0'), "")), read(2, record(std::string(255, '0'), "")),
      read(2, status(4))},
     {"printf '%0499d\\n' 0 0"}, R"("commandOutputBytes": 1000,)"},
};

class HostServerWire : public ::testing::TestWithParam<WireCase> {
protected:
    void SetUp() override {
        static const bool managers = (ini_malloc(4096), obj_ini_malloc(4096), true);
        (void)managers;
        const fs::path bin = fs::path(TVL_BIN_DIR) / "tvlhostsrv";
        if (!fs::exists(bin)) GTEST_SKIP() << "tvlhostsrv is not built";
        for (const char* d : {"cfg", "lan", "spool"}) fs::create_directories(root_.path() / d);
        fs::copy_file(fs::path(TVL_SOURCE_DIR) / "scripts/lan/ENG", root_.path() / "lan/ENG");
        std::ofstream(root_.path() / "cfg/configRuntime.json")
            << "{" << GetParam().settings
            << R"("IsWhitelistDisabled": false, "sandbox": {"spawn": [{"pattern": "printf .*"}, {"pattern": "yes"}]}})";
        start(bin);
        group_ = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "hostsrv wire test");
        ASSERT_NE(group_, 0u);
        ASSERT_EQ(i_tcom(CLIENT, nullptr, group_, COM_PIPE, to_, from_, to_, from_, 20, nullptr),
                  CLIENT);
        // The first frame has the 3-byte header; the server keeps what it is offered up to its
        // own version, 20, and reads 4-byte headers from then on.
        ASSERT_TRUE(tvltest::put(to_, tvltest::bytes({0, 0, 6, 3, 0x16}) + tvltest::be32(20)));
        ASSERT_EQ(hex(reply(5)), hex(tvltest::bytes({0, 0, 0, 0, 20})));
        ASSERT_EQ(open(GetParam().table), hex(GetParam().table.reply));
    }

    void TearDown() override {
        if (group_ != 0) {
            Com[CLIENT] = nullptr;
            Sizreq[CLIENT] = 0;
            Nbcreq[CLIENT] = 0;
            tvg_free(group_);
        }
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0 && tvltest::wait_child(pid_) == -1) {
            kill(pid_, SIGKILL);
            tvltest::wait_child(pid_);
        }
    }

    // The server on two pipes, in the case's installation root.
    void start(const fs::path& bin) {
        int requests[2];
        int replies[2];
        ASSERT_EQ(pipe2(requests, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(replies, O_CLOEXEC), 0);
        const std::string root = root_.path().string();
        const std::string spool = (root_.path() / "spool").string();
        const std::string path = std::string("PATH=") + TVL_BIN_DIR + ":/usr/bin:/bin";
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(requests[0], 0);
            dup2(replies[1], 1);
            setenv("TVLDIR", root.c_str(), 1);
            setenv("TMPDIR", spool.c_str(), 1);
            putenv(const_cast<char*>(path.c_str()));
            unsetenv("TVLHOSTSRV_TRACE");
            execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(requests[0]);
        ::close(replies[1]);
        to_ = requests[1];
        from_ = replies[0];
    }

    // A frame with the 4-byte header of a version above 10.
    void send(int code, const Bytes& body) {
        const size_t n = body.size();
        ASSERT_TRUE(tvltest::put(to_, tvltest::bytes({code >> 8, code & 255, int(n >> 8), int(n & 255)}) +
                                          body));
    }
    Bytes reply(size_t n) { return tvltest::read_exact(from_, n); }

    std::string open(const Table& t) {
        unsigned char body[1024];
        wire_out out = wire_writer(body, sizeof body);
        fsw_open o{};
        std::snprintf(o.name, sizeof o.name, "%s", t.command);
        std::snprintf(o.abbreviation, sizeof o.abbreviation, "SYS");
        o.columns = static_cast<uint16_t>(t.columns);
        o.record_length = static_cast<uint32_t>(t.record_length);
        wire_put_u8(out, 3);
        wire_put_u8(out, 2);
        EXPECT_TRUE(fsw_put_open(out, o, 20));
        for (int k = 0; k < t.columns; ++k) {
            fsw_column c{};
            c.position = static_cast<uint32_t>(k * COLUMN);
            c.type = TYP_CHAR;
            c.length = COLUMN;
            c.dimension = 1;
            std::snprintf(c.name, sizeof c.name, "C%d", k + 1);
            c.storage = COLUMN;
            EXPECT_TRUE(fsw_put_column(out, c));
        }
        // The column entries follow the frame: the frame's length is the request's alone.
        const size_t request = static_cast<size_t>(out.cur - body) - t.columns * FSW_COLUMN_SIZE;
        send(0, Bytes(body, body + request));
        if (t.columns > 0) {
            EXPECT_TRUE(tvltest::put(to_, Bytes(body + request, out.cur)));
        }
        return hex(reply(t.reply.size()));
    }

    // The request body: table type 3, the request code, the fields written by `fields`.
    template <typename F>
    Bytes body(int code, F fields) {
        unsigned char b[2048];
        wire_out out = wire_writer(b, sizeof b);
        wire_put_u8(out, 3);
        wire_put_u8(out, static_cast<uint8_t>(code));
        EXPECT_TRUE(fields(out));
        return Bytes(b, out.cur);
    }

    // A program holding one field cell of this table: column C1 or C2.
    grctx* program(int column, int* field) {
        grctx* p = nullptr;
        EXPECT_EQ(Grammar_new(&p, nullptr, group_), 0);
        *field = stfexp(p, FSR_FIELD, TABLE, column * COLUMN, COLUMN, TYP_CHAR, 0);
        return p;
    }

    // Sends a request whose fields hold the program's section sizes, then the program.
    // A PART_CELL flaw announces one more expression byte and sends it after the program.
    template <typename F>
    void send_with_program(int code, grctx* p, F fields, Step::Flaw flaw = Step::NONE) {
        unsigned char table[16];
        int largest = 0;
        ASSERT_EQ(getGrammarSize(p, table, &largest, CLIENT), 0);
        fsw_sizes sizes{};
        for (int i = 0; i < FSW_SECTIONS; ++i) sizes.size[i] = static_cast<uint16_t>(table[2 * i] << 8 | table[2 * i + 1]);
        if (flaw == Step::PART_CELL) ++sizes.size[0];
        send(TABLE, body(code, [&](wire_out& out) { return fields(out, sizes); }));
        std::vector<unsigned char> work(static_cast<size_t>(largest));
        ASSERT_EQ(sendGrammarElements(CLIENT, table, p, work.data()), 0);
        if (flaw == Step::PART_CELL) {
            ASSERT_TRUE(tvltest::put(to_, tvltest::bytes({0})));
        }
    }

    void run(const Step& s) {
        switch (s.kind) {
            case Step::READ: {
                fsw_read r{};
                r.mode = static_cast<uint16_t>(s.number);
                r.with_fast = true;
                r.fast = 1;
                send(TABLE, body(1, [&](wire_out& out) { return fsw_put_read(out, r, 20); }));
                break;
            }
            case Step::CURSOR: {
                fsw_cursor c{};
                c.hint_kind = static_cast<uint8_t>(s.flag);
                c.key = static_cast<uint8_t>(s.number);
                c.with_fast = true;
                c.fast = 1;
                send(TABLE, body(19, [&](wire_out& out) { return fsw_put_cursor(out, c, 20); }));
                break;
            }
            case Step::CONDITION: {
                int field = 0;
                grctx* p = program(0, &field);
                if (s.form != Step::FIELD_EQUALS) {
                    send_condition(p, shaped_root(p, s, field), s);
                    break;
                }
                if (s.flaw == Step::FIELD_OUTSIDE) {
                    ASSERT_EQ(upephe(p, field, COLUMN + 1), 0);
                }
                const int text = s.flaw == Step::TEXT_BEYOND ? 99 : stfstr(p, s.text.c_str());
                const int literal = stfexp(p, TYP_CHAR, text, 0, 0, 0, 0);
                int root = stfexp(p, EQUAL, 0, field, literal, 0, 0);
                if (s.flaw == Step::LOOP) {
                    ASSERT_EQ(upephe(p, root, root), 0);
                }
                if (s.flaw == Step::ROOT_BEYOND) root = 99;
                send_condition(p, root, s);
                break;
            }
            case Step::SELECT: {
                int field = 0;
                grctx* p = program(1, &field);
                send_with_program(23, p, [&](wire_out& out, const fsw_sizes& sizes) {
                    return fsw_put_sizes(out, sizes, 20) && wire_put_u8(out, static_cast<uint8_t>(field)) &&
                           wire_put_u8(out, 0) && wire_put_u8(out, static_cast<uint8_t>(s.link));
                });
                break;
            }
            case Step::DROP:
                send(TABLE, tvltest::bytes({3, 17, s.number}));
                break;
            case Step::UNSELECT:
                send(TABLE, tvltest::bytes({3, 24, s.link}));
                break;
            case Step::RAW:
                send(s.number, s.raw);
                break;
            case Step::KEY:
            case Step::LINKS: {
                const std::u16string big(12000, u'k');
                for (int i = 0; i < s.number; ++i) {
                    int field = 0;
                    grctx* p = program(0, &field);
                    const int literal = stfexp(p, TYP_CHAR, stfstu(p, big.c_str()), 0, 0, 0, 0);
                    const int root = stfexp(p, EQUAL, 0, field, literal, 0, 0);
                    if (s.kind == Step::KEY) {
                        send_with_program(12, p, [&](wire_out& out, const fsw_sizes& sizes) {
                            return fsw_put_sizes(out, sizes, 20) && wire_put_u8(out, 1) &&
                                   wire_put_u8(out, 0) && wire_put_u8(out, static_cast<uint8_t>(root));
                        });
                    } else {
                        send_with_program(15, p, [&](wire_out& out, const fsw_sizes& sizes) {
                            return wire_put_u8(out, 1) && fsw_put_sizes(out, sizes, 20) &&
                                   fsw_put_tabno(out, TABLE, 20) && wire_put_u8(out, 0) &&
                                   wire_put_u8(out, 0);
                        });
                    }
                    // Every request but the last answers here; the last is the step's.
                    if (i + 1 < s.number) {
                        EXPECT_EQ(hex(reply(s.reply.size())), hex(s.reply)) << "request " << i + 1;
                    }
                }
                break;
            }
            case Step::PEAK: {
                std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
                std::string line;
                long kib = -1;
                while (std::getline(status, line))
                    if (line.rfind("VmHWM:", 0) == 0) kib = std::stol(line.substr(6));
                ASSERT_GE(kib, 0) << "no peak memory for the server";
                EXPECT_LT(kib, s.number) << "the server's peak memory in KiB";
                break;
            }
            case Step::LEAVE: {
                ::close(to_);
                ::close(from_);
                to_ = from_ = -1;
                const int ended = tvltest::wait_child(pid_, 3000);
                EXPECT_NE(ended, -1) << "the server goes on after its client left";
                if (ended != -1) pid_ = -1;
                EXPECT_TRUE(ended == -1 || fs::is_empty(root_.path() / "spool")) << "a spool file stayed";
                break;
            }
        }
    }

    void send_condition(grctx* p, int root, const Step& s) {
        send_with_program(
            13, p,
            [&](wire_out& out, const fsw_sizes& sizes) {
                const bool head =
                    fsw_put_sizes(out, sizes, 20) && wire_put_u16(out, static_cast<uint16_t>(root));
                return s.flaw == Step::CUT ? head
                                           : head && wire_put_u8(out, static_cast<uint8_t>(s.link));
            },
            s.flaw);
    }

    // The root of a condition of the step's form over the field cell.
    static int shaped_root(grctx* p, const Step& s, int field) {
        if (s.form == Step::LONGEST_TEXT) {
            const int count = stfexp(p, INTEGER, stfint(p, 1 << 24), 0, 0, 0, 0);
            const int text = stfexp(p, STRING_OF, 0, count, stfexp(p, INTEGER, stfint(p, 97), 0, 0, 0, 0), 0, 0);
            return stfexp(p, EQUAL, 0, stfexp(p, LEN, 0, text, 0, 0, 0),
                          stfexp(p, INTEGER, stfint(p, 0), 0, 0, 0, 0), 0, 0);
        }
        if (s.form == Step::LONG_SEARCH) {
            const std::u16string sought = std::u16string(2000, u'a') + u"b";
            const int m = stfexp(p, TYP_CHAR, stfstu(p, sought.c_str()), 0, 0, 0, 0);
            const int count = stfexp(p, INTEGER, stfint(p, 100000), 0, 0, 0, 0);
            const int text = stfexp(p, STRING_OF, 0, count, stfexp(p, INTEGER, stfint(p, 97), 0, 0, 0, 0), 0, m);
            const int start = stfexp(p, INTEGER, stfint(p, 1), 0, 0, 0, text);
            return stfexp(p, EQUAL, 0, stfexp(p, INSTR, 0, start, 0, 0, 0),
                          stfexp(p, INTEGER, stfint(p, 1), 0, 0, 0, 0), 0, 0);
        }
        if (s.form == Step::NEVER)
            return stfexp(p, EQUAL, 0, stfexp(p, INTEGER, stfint(p, 1), 0, 0, 0, 0),
                          stfexp(p, INTEGER, stfint(p, 2), 0, 0, 0, 0), 0, 0);
        int x = 0;
        if (s.form == Step::SHARED_ANDS) {
            x = stfexp(p, EQUAL, 0, field, field, 0, 0);
        } else {
            const std::u16string text(12000, u'a');
            const std::u16string pattern = u"*" + std::u16string(6000, u'a') + u"b";
            const int t = stfexp(p, TYP_CHAR, stfstu(p, text.c_str()), 0, 0, 0, 0);
            const int m = stfexp(p, TYP_CHAR, stfstu(p, pattern.c_str()), 0, 0, 0, 0);
            x = stfexp(p, PAT, 0, t, m, 1, 0);  // type 1: the negated test
        }
        for (int level = 0; level < s.number; ++level) x = stfexp(p, AND, 0, x, x, 0, 0);
        return stfexp(p, DIFFERENT, 0, x, x, 0, 0);
    }

    tvltest::TempRoot root_;
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    uint32_t group_ = 0;
};

TEST_P(HostServerWire, AnswersEachRequestExactly) {
    int n = 0;
    for (const Step& s : GetParam().steps) {
        ++n;
        ASSERT_NO_FATAL_FAILURE(run(s));
        if (s.kind == Step::LEAVE) return;
        if (s.kind == Step::PEAK) continue;
        EXPECT_EQ(hex(reply(s.reply.size())), hex(s.reply)) << "step " << n;
    }
    // Nothing more came, the server still reads its frames where the client put them and ends
    // as asked.
    send(0, tvltest::bytes({3, 10}));
    EXPECT_EQ(hex(reply(2)), hex(tvltest::bytes({0, 0})));
    send(0, tvltest::bytes({3, 8}));
    const int ended = tvltest::wait_child(pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 1) << ended;
    EXPECT_TRUE(fs::is_empty(root_.path() / "spool")) << "a spool file stayed";
}

INSTANTIATE_TEST_SUITE_P(Requests, HostServerWire, ::testing::ValuesIn(CASES), tvltest::CaseName{});

}  // namespace
