// What a remote exchange reads back from its peer, in process: the output records into the
// arguments passed by reference, the result head of a client exchange and the timing record. The
// test plays the peer on a socket pair that is the client channel and writes the bytes first.
#include "interchange/inexui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "tables/seqio.h"
#include "ui/peerui.h"
#include "interchange/execws.h"
#include "interp/classdecl.h"
#include "interp/objects.h"
#include "store/driver.h"
#include "support/cells.h"
#include "support/tmpdir.h"
#include "../interp/run_root.h"
#include "interp/debugvars.h"
#include "interp/errbuiltins.h"
#include "interp/optvllisten.h"
#include "support/case_name.h"
#include "foundation/utf.h"
#include "support/cbu_table.h"
#include "values/convert.h"
#include "values/dcb.h"
#include "values/layout.h"
#include "../ui/ui_channel.h"

namespace {

using namespace tvltest;

// An Integer record of the acknowledgement form.
Bytes integer(int v) { return bytes({0x2E, 4}) + be32(static_cast<uint32_t>(v)); }
// Two bytes, high byte first, so u16(300) is 1, 44.
Bytes u16(int v) { return bytes({(v >> 8) & 255, v & 255}); }
// The head of an output record: from protocol 68 the level first.
Bytes head(int protocol, int level, int rank, int index) {
    // Element 2 of the second argument is 0, 1, 0, 2 before protocol 68 and 0, 0, 0, 1, 0, 2 from
    // then on.
    return (protocol >= 68 ? u16(level) : Bytes{}) + u16(rank) + u16(index);
}
// The length in front does not count its own four bytes.
Bytes message(const Bytes& body) { return be32(static_cast<uint32_t>(body.size())) + body; }

// Serves both N and T: with no dimension the count of indexes is 0 and `index` plays no part.
int set_int(varan* var, int16_t index, int v) {
    tvl::result value{};
    value.type = TYP_INTEGER;
    value.int_val = v;
    return assign(var, &index, var->ndim == 0 ? 0 : 1, reinterpret_cast<res_u*>(&value));
}
// An error comes back as text, such as "error 26", so it shows up in the compared string instead
// of stopping the test.
std::string get_int(varan* var, int16_t index) {
    tvl::result value{};
    const int st = get_value(var, &index, var->ndim == 0 ? 0 : 1, reinterpret_cast<res_u*>(&value));
    return st < 0 ? "error " + std::to_string(-st) : std::to_string(value.int_val);
}

// Fixture holding the arguments of a remote call: N starts at 1 and T at 10, 11, 12, and `args_`
// describes them in the order that the ranks of the output records follow. A test queues the
// peer's bytes with `answer` before it calls the reader, then compares `values` with what it
// expects.
class PeerAnswers : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        ASSERT_EQ(fresh_cbu_table(1 << 16), 0);
        group_ = tvg_get(nullptr, nullptr, tvg::VARIABLES, "inexui test");
        ASSERT_NE(group_, 0u);
        cls_ = gen_class(group_, "ARGS", 0, 4096, 8, 1, 0);
        ASSERT_GT(cls_, 0) << Errmes;
        const int16_t three[1] = {3};
        ASSERT_EQ(cre_var(cls_, "N", TYP_INTEGER, 0, nullptr, nullptr, 0, nullptr, 0, 0), 0);
        ASSERT_EQ(cre_var(cls_, "T", TYP_INTEGER, 0, three, nullptr, 1, nullptr, 0, 0), 0);
        n_ = cher_var(cls_, "N");
        t_ = cher_var(cls_, "T");
        ASSERT_NE(n_, nullptr);
        ASSERT_NE(t_, nullptr);
        ASSERT_EQ(set_int(n_, 0, 1), 0);
        for (int16_t i = 0; i < 3; ++i) ASSERT_EQ(set_int(t_, i, 10 + i), 0);
        // N and T by reference, then a value.
        args_.assign(4, param{});
        // `args_` goes to read_outputs without a count. Ranks 0 and 1 lead to N and T, rank 2 to
        // the value argument, and rank 3 meets the entry left at its defaults, which is refused.
        args_[0].var = n_;
        args_[0].kind = 309;
        args_[1].var = t_;
        args_[1].kind = 309;
        args_[1].ndim = 1;
        // Three elements allow the indexes 0 to 2; a record for index 3 is refused.
        args_[1].size[0] = 3;
        args_[2].kind = 312;
        args_[2].value.type = TYP_INTEGER;
    }
    void TearDown() override {
        // The class is freed before the memory group it was generated in.
        free_class(cls_);
        tvg_free(group_);
        UiChannel::TearDown();
    }
    // N and the three elements of T on one line, "1 10 11 12" before a record has been read.
    std::string values() {
        return get_int(n_, 0) + " " + get_int(t_, 0) + " " + get_int(t_, 1) + " " + get_int(t_, 2);
    }

    uint32_t group_ = 0;
    int cls_ = 0;
    varan* n_ = nullptr;
    varan* t_ = nullptr;
    std::vector<param> args_;
};

// ---- Output records ---------------------------------------------------------------------------

struct OutputCase {
    // One block as the peer would send it, with what must be left in the variables. `status` is
    // written as a positive number and compared with its negative.
    const char* name;
    int protocol;
    Bytes block;        // after its u32 length
    int status;         // 0 or the error
    const char* after;  // N, T(0), T(1), T(2)
};

class Outputs : public PeerAnswers, public testing::WithParamInterface<OutputCase> {};

TEST_P(Outputs, LandOnlyInsideTheArgumentsPassedByReference) {
    const OutputCase& c = GetParam();
    ASSERT_EQ(setProtocolVersion(CLIENT, c.protocol), 0);
    // The bytes are queued before the read, so the exchange runs in one thread without waiting for
    // a peer.
    answer(message(c.block));
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "outputs");
    const int st = read_outputs(CLIENT, group, args_.data(), c.protocol);
    tvg_free(group);
    EXPECT_EQ(st, c.status == 0 ? 0 : -c.status) << Errmes;
    // Checked after a failure as well: records stored before the faulty one stay in place, and the
    // faulty one changes nothing.
    EXPECT_EQ(values(), c.after);
}

const int P65 = 65, P68 = 68, P69 = 69;

// A block is a count followed by its records, and the count has two bytes at protocols 65 and 68
// but four at 69. In the first case, rank 0 puts 9 into N and rank 1 with index 2 puts 8 into the
// last element of T, giving "9 10 11 8". Where three records are announced and one is sent, N
// already holds 9 when error 135 comes.
INSTANTIATE_TEST_SUITE_P(
    Records, Outputs,
    testing::Values(
        OutputCase{"v65_rank_and_index", P65,
                   u16(2) + head(P65, 0, 0, 0) + integer(9) + head(P65, 0, 1, 2) + integer(8), 0,
                   "9 10 11 8"},
        OutputCase{"v68_level_first", P68,
                   u16(2) + head(P68, 0, 1, 0) + integer(7) + head(P68, 0, 0, 0) + integer(6), 0,
                   "6 7 11 12"},
        OutputCase{"v69_count_of_four_bytes", P69, be32(1) + head(P69, 0, 1, 1) + integer(5), 0,
                   "1 10 5 12"},
        OutputCase{"v68_empty_value_leaves_the_element", P68,
                   u16(2) + head(P68, 0, 1, 0) + bytes({0, 0, 0}) + head(P68, 0, 1, 1) + integer(4),
                   0, "1 10 4 12"},
        OutputCase{"value_argument_takes_nothing", P68,
                   u16(2) + head(P68, 0, 2, 0) + integer(3) + head(P68, 0, 0, 0) + integer(2), 0,
                   "2 10 11 12"},
        OutputCase{"rank_past_the_arguments", P68,
                   u16(2) + head(P68, 0, 0, 0) + integer(9) + head(P68, 0, 3, 0) + integer(8), 135,
                   "9 10 11 12"},
        OutputCase{"index_past_the_dimension", P68,
                   u16(2) + head(P68, 0, 1, 1) + integer(9) + head(P68, 0, 1, 3) + integer(8), 135,
                   "1 10 9 12"},
        OutputCase{"member_level_without_an_instance", P68, u16(1) + head(P68, 1, 0, 0) + integer(9),
                   135, "1 10 11 12"},
        OutputCase{"record_past_the_block", P68,
                   u16(1) + head(P68, 0, 0, 0) + bytes({0x2E, 4, 0, 0}), 135, "1 10 11 12"},
        OutputCase{"more_records_announced_than_sent", P65,
                   u16(3) + head(P65, 0, 0, 0) + integer(9), 135, "9 10 11 12"},
        OutputCase{"no_type_record", P68, u16(1) + head(P68, 0, 0, 0) + bytes({0x05, 1, 1}), 135,
                   "1 10 11 12"},
        OutputCase{"block_without_its_count", P69, bytes({0, 0}), 135, "1 10 11 12"},
        // An instance handle from the peer is never stored.
        OutputCase{"returned_instance", P68,
                   u16(1) + head(P68, 0, 0, 0) + bytes({TYP_INSTANCE - 256, 0}) + be32(1) +
                       be32(0xFFFF),
                   135, "1 10 11 12"}),
    CaseName{});

// ---- The result head ----------------------------------------------------------------------------

struct HeadCase {
    const char* name;
    Bytes head;
    // The first two bytes read as one number, high byte first: 0x13, 1 gives 0x1301 and 0, 7 gives
    // 7. A head of fewer than two bytes gives 0.
    int result;           // what read_result_head returns
    int remote;           // Verrnremote afterwards
    const char* message;  // the kept remote error's text (message, ":", a line feed and the empty
                          // location), empty for none
};

class ResultHead : public PeerAnswers, public testing::WithParamInterface<HeadCase> {};

// A reply head: the fixed mark, status, line, the script text, the flag, the message.
Bytes reply_head(int status, const std::string& script, const std::string& text) {
    // The mark takes 8 bytes, so the status is at bytes 8 and 9 and the line, here 4, at 10 and
    // 11. The flag byte is 1 when the status is not zero.
    return bytes({0x13, 1, 1, 0, 0, 0, 0, 0}) + u16(status) + u16(4) + str(script) +
           bytes({status != 0}) + str(text);
}

TEST_P(ResultHead, RegistersANonZeroErrorNumber) {
    const HeadCase& c = GetParam();
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "head");
    // The list of remote errors is global. The test swaps in an empty one allocated in its own
    // group and restores the saved one before freeing that group, so the global does not keep
    // pointing into freed memory.
    const s_gcl saved = Optvllisten_errors;
    ini_cl(&Optvllisten_errors, group, sizeof(remote_error), 4, false);
    // Cleared first, so that a 0 afterwards means that this head registered no error.
    Verrnremote = 0;
    EXPECT_EQ(read_result_head(c.head.data(), static_cast<int>(c.head.size())), c.result);
    EXPECT_EQ(Verrnremote, c.remote);
    char16_t text[REMOTE_ERROR_UNITS] = {};
    optvllisten_handle_remote_errors(&Optvllisten_errors, text, REMOTE_ERROR_UNITS);
    // An error without a message still leaves ":" and a line feed, so an empty string means that
    // no error was kept.
    EXPECT_EQ(convert::utf16::utf8(text), c.message);
    Optvllisten_errors = saved;
    tvg_free(group);
}

// The short head has its error number at bytes 2 and 3, the long form at 8 and 9. The 9-byte head
// stops in the middle of that field and registers nothing. When a text length runs past the 17
// bytes, error 5 is still kept, with an empty message.
INSTANTIATE_TEST_SUITE_P(
    Heads, ResultHead,
    testing::Values(HeadCase{"reply_head_without_error", reply_head(0, "P", ""), 0x1301, 0, ""},
                    HeadCase{"reply_head_with_error", reply_head(12, "P", "boom"), 0x1301, 12,
                             "boom:\n"},
                    HeadCase{"short_head_number_at_bytes_2_and_3",
                             bytes({0, 7, 0, 12, 0, 0}), 7, 12, ":\n"},
                    HeadCase{"long_head_cut_before_its_status", bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}),
                             0x0102, 0, ""},
                    HeadCase{"message_longer_than_the_head",
                             bytes({0x13, 1, 1, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 9, 0, 7, 'a'}), 0x1301,
                             5, ":\n"},
                    HeadCase{"one_byte", bytes({9}), 0, 0, ""},
                    HeadCase{"empty", Bytes{}, 0, 0, ""}),
    CaseName{});

// ---- The timing record --------------------------------------------------------------------------

Bytes text378(const std::string& ascii) {
    // The type byte, the count of characters in one byte, two bytes for each character and two
    // zero bytes: "first" has the count 5 and ten bytes of text. Subtracting 256 from the type
    // code leaves its low byte as it was.
    Bytes b = bytes({TYP_CHARU - 256, static_cast<int>(ascii.size())});
    for (char ch : ascii) b = b + u16(static_cast<unsigned char>(ch));
    return b + u16(0);
}
// The record is made by the engine's own conversion and writer, so the test does not spell out the
// decimal format.
Bytes decimal(int v) {
    tvl::result value{};
    value.type = TYP_INTEGER;
    value.int_val = v;
    auto* r = reinterpret_cast<res_u*>(&value);
    EXPECT_GE(convdcb(r), 0);
    unsigned char record[64];
    const int n = rs2akp(record, sizeof record, r, 0);
    EXPECT_GT(n, 0);
    // A negative count, already reported above, gives an empty record instead of a range that runs
    // backwards.
    return Bytes(record, record + std::max(n, 0));
}

class TimingSlots : public PeerAnswers {
protected:
    void SetUp() override {
        PeerAnswers::SetUp();
        int v = 0, s = 0;
        // The variables are set up before ini_dbg, which prepares the debug arrays that these
        // tests read.
        ASSERT_GE(ini_var(&v, &s), 0);
        ASSERT_GE(ini_dbg(), 0) << Errmes;
    }
    // Sends the slots as one block with its length in front and returns the status of read_timing.
    // The memory group lasts for this one read.
    int timing(const Bytes& slots) {
        answer(message(slots));
        const uint32_t group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "timing");
        const int st = read_timing(CLIENT, group);
        tvg_free(group);
        return st;
    }
    // A null element reads as empty text, so one that was cleared and one that was never set look
    // the same.
    static std::string log(int i) {
        return Vdbglogg[i] != nullptr ? convert::utf16::utf8(Vdbglogg[i]) : "";
    }
    static std::string duration(int i) {
        char digits[100] = {};
        // At most 99 digits go into 100 zeroed bytes, which leaves a terminating zero.
        dcbstr(&Vdbgdurt[i], digits, 99);
        return digits;
    }
};

TEST_F(TimingSlots, EachSlotGoesToItsElement) {
    // Slot 0 → dbglog(1), slot 1 (total) → dbgduration(2), slot 2 (run) → dbgduration(1),
    // slot 3 → dbglog(2).
    ASSERT_EQ(timing(u16(4) + text378("first") + decimal(12) + decimal(3) + text378("last")), 0)
        << Errmes;
    EXPECT_EQ(log(0), "first");
    EXPECT_EQ(log(1), "last");
    // The arrays count from 0 here, so dbgduration(2), the total, is index 1 and dbgduration(1),
    // the run, is index 0.
    EXPECT_EQ(duration(1), "12");
    EXPECT_EQ(duration(0), "3");
    // Empty slots clear their elements.
    ASSERT_EQ(timing(u16(4) + u16(0) + decimal(5) + u16(0) + u16(0)), 0) << Errmes;
    EXPECT_EQ(log(0), "");
    EXPECT_EQ(log(1), "");
    EXPECT_EQ(duration(1), "5");
    EXPECT_EQ(duration(0), "0");
}

TEST_F(TimingSlots, ASlotOfAnotherTypeNamesItsVariable) {
    // An Integer is refused in a text slot, and below a text is refused in a duration slot. Both
    // give error 10, and the message tells which variable was meant.
    EXPECT_EQ(timing(u16(4) + integer(1) + u16(0) + u16(0) + u16(0)), -10);
    EXPECT_NE(std::string(Errmes).find("dbglog"), std::string::npos) << Errmes;
    raz_err();
    EXPECT_EQ(timing(u16(4) + u16(0) + text378("x") + u16(0) + u16(0)), -10);
    EXPECT_NE(std::string(Errmes).find("dbgduration"), std::string::npos) << Errmes;
    raz_err();
    // A record running past the block.
    EXPECT_EQ(timing(u16(4) + bytes({TYP_CHARU - 256, 9, 0})), -135);
}

// ---- Older clients ------------------------------------------------------------------------------

TEST_F(PeerAnswers, FunciuWithAClientBefore65LeavesItsResultAndSendsNothing) {
    ASSERT_EQ(setProtocolVersion(CLIENT, 64), 0);
    tvl::result value{};
    value.type = TYP_INTEGER;
    // A value preset to 41 shows whether the call wrote over its result, since the status is 0 in
    // any case.
    value.int_val = 41;
    s_exp cell{FUNCIU_CODE, 0, 0, 1, 0, 0};
    EXPECT_EQ(fuciu_f(reinterpret_cast<res_u*>(&value), nullptr, &cell), 0);
    EXPECT_EQ(value.type, TYP_INTEGER);
    EXPECT_EQ(value.int_val, 41);
    EXPECT_EQ(rest(), Bytes{});
}

// ---- Object references sent ------------------------------------------------------------------

// Instances of a compiled object class (A and B Integers, N a reference to the same class),
// serialised from a variable of three references.
class SentReferences : public ::testing::Test {
protected:
    // The class is written out as source, compiled, then declared, and its type number is needed
    // to create R in the holder class. The counter gives each test a new class name, so a
    // declaration from an earlier test is not met again.
    void SetUp() override {
        ASSERT_EQ(interp_engine_start(), 0);
        root_ = std::make_unique<TempRoot>();
        ASSERT_GE(open_run_root(root_->path(), "DEMO", "TRT"), 0) << Errmes;
        static int next = 0;
        name_ = "UIO" + std::to_string(++next);
        const auto folder = root_->path() / "DEMO" / "STC";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / (name_ + ".stc"))
            << "INTEGER A\nINTEGER B\nINSTANCE N USING " << name_
            << "\n%%\nMETHOD Constructor\nEND\n";
        ASSERT_EQ(Script_validation(nullptr, "DEMO", name_.c_str(), TS_CLASS, 0, 'S', false), 0)
            << Errmes;
        int type = 0;
        class_sizes sizes;
        ASSERT_GE(declareClass(name_.c_str(), &type, &cls_, &sizes), 0) << Errmes;
        type_ = static_cast<uint32_t>(type);
        group_ = tvg_get(nullptr, nullptr, tvg::VARIABLES, "references test");
        instances_ = obj_tvg_get(nullptr, nullptr);
        ASSERT_NE(instances_, 0u);
        holder_ = gen_class(group_, "HOLDER", 0, 4096, 4, 1, 0);
        ASSERT_GT(holder_, 0) << Errmes;
        const int16_t three[1] = {3};
        ASSERT_EQ(cre_var(holder_, "R", type_, 0, three, nullptr, 1, nullptr, 0, 0), 0) << Errmes;
        refs_ = cher_var(holder_, "R");
        ASSERT_NE(refs_, nullptr);
        raz_err();
    }
    void TearDown() override {
        free_class(holder_);
        tvg_free(group_);
        freeInstanceGroup(instances_);
        raz_err();
    }
    // A is marked defined and B is not, although both hold a number. The serialiser must tell them
    // apart by the mark, not by the value.
    uint64_t make(int a, int b) {
        tvl::result made{};
        EXPECT_GE(new_object_by_name(instances_, name_.c_str(), reinterpret_cast<res_u*>(&made)), 0)
            << Errmes;
        member(made.obj_ref, "A", a, true);
        member(made.obj_ref, "B", b, false);
        return made.obj_ref;
    }
    void ref(uint64_t instance, tvl::result* r) const {
        r->type = TYP_STRUCT;
        r->obj_type = type_;
        r->obj_ref = instance;
    }
    // Writes member `name` of the instance, marked defined when asked.
    void member(uint64_t instance, const char* name, int v, bool defined) {
        tvl::result value{};
        value.type = TYP_INTEGER;
        value.int_val = v;
        bound(instance, name, &value, defined);
    }
    // N is set without being marked defined, and the serialiser follows it all the same, as the
    // cycle test shows.
    void link(uint64_t instance, uint64_t target) {
        tvl::result value{};
        ref(target, &value);
        bound(instance, "N", &value, false);
    }
    // Members are shared by the instances of the class, so `m` is pointed at this one for the
    // write and the mark, then given its earlier instance back.
    void bound(uint64_t instance, const char* name, tvl::result* value, bool defined = true) {
        varan* m = cher_var(cls_, name);
        ASSERT_NE(m, nullptr);
        const uint64_t saved = m->instance;
        m->instance = instance;
        EXPECT_GE(assign(m, nullptr, 0, reinterpret_cast<res_u*>(value)), 0) << Errmes;
        if (defined) {
            EXPECT_GE(setvbit(m, 0, nullptr), 0) << Errmes;
        }
        m->instance = saved;
    }
    void hold(int16_t index, uint64_t instance) {
        tvl::result value{};
        ref(instance, &value);
        ASSERT_GE(assign(refs_, &index, 1, reinterpret_cast<res_u*>(&value)), 0) << Errmes;
    }
    // `entry` is the class's place in the class table, counted from 1. `mark` is 0xFFFF when an
    // instance is sent for the first time and its number after that; 0 and 0 stand for a null
    // reference.
    static Bytes record(uint32_t entry, uint32_t mark) {
        return bytes({WS_REFERENCE - 256, 0}) + be32(entry) + be32(mark);
    }
    // The name padded with zeros to 255 bytes, then the 16 bytes of the program's MD5, 271 in
    // total.
    Bytes entry() const {
        std::string e = name_;
        e.resize(255, '\0');
        e.append(reinterpret_cast<const char*>(Class[cls_]->program->gr_md5), 16);
        return Bytes(e.begin(), e.end());
    }

    std::unique_ptr<TempRoot> root_;
    std::string name_;
    int cls_ = 0;
    uint32_t type_ = 0;
    uint32_t group_ = 0;
    uint32_t instances_ = 0;
    int holder_ = 0;
    varan* refs_ = nullptr;
};

TEST_F(SentReferences, AnInstanceSentTwiceCarriesItsNumberTheSecondTime) {
    const uint64_t x = make(3, 4);
    hold(0, x);
    hold(1, x);  // element 2 stays null
    ui_call_blocks blocks;
    ASSERT_EQ(serialize_variable(refs_, 3, nullptr, 68, blocks), 0) << Errmes;
    auto as_bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // A, defined, goes as the typed value record of the engine's own form; B, never marked
    // defined, as three zero bytes.
    Bytes a, b = bytes({0, 0, 0});
    {
        tvl::result v{};
        v.type = TYP_INTEGER;
        unsigned char r[16];
        v.int_val = 3;
        a.assign(r, r + rs2akp(r, sizeof r, reinterpret_cast<res_u*>(&v), 0));
    }
    // The second occurrence has the mark 1 but still repeats the members. The closing null record
    // is element 2 of R, and the null after each B is that instance's N.
    EXPECT_EQ(hex(as_bytes(blocks.values)),
              hex(record(1, 0xFFFF) + a + b + record(0, 0) + record(1, 1) + a + b + record(0, 0) +
                  record(0, 0)));
    // An occurrence has four records, the reference, A, B and N, so two of them and the null
    // element make 9.
    EXPECT_EQ(blocks.value_count, 9);
    EXPECT_EQ(hex(as_bytes(blocks.classes)), hex(entry()));
    // A, B and N of each occurrence: one element each.
    EXPECT_EQ(hex(as_bytes(blocks.structures)), hex(u16(1) + u16(1) + u16(1) + u16(1) + u16(1) + u16(1)));
}

TEST_F(SentReferences, ACycleOfReferencesIsASerializationError) {
    const uint64_t x = make(1, 2);
    const uint64_t y = make(5, 6);
    // The chain x, y, x comes back to an instance still being walked. Holding x in two elements,
    // as in the test above, is no cycle because the first walk has ended by then.
    link(x, y);
    link(y, x);
    hold(0, x);
    ui_call_blocks blocks;
    EXPECT_EQ(serialize_variable(refs_, 1, nullptr, 68, blocks), -135);
    EXPECT_NE(std::string(Errmes).find("reference cycle"), std::string::npos) << Errmes;
    // The path of instances being walked is emptied on the error return too.
    EXPECT_TRUE(blocks.path.empty());
    raz_err();
    // An instance referring to itself.
    link(y, y);
    // Relinking y to itself replaced its reference to x, so this cycle has a single step.
    hold(0, y);
    ui_call_blocks again;
    EXPECT_EQ(serialize_variable(refs_, 1, nullptr, 68, again), -135);
    EXPECT_NE(std::string(Errmes).find("reference cycle"), std::string::npos) << Errmes;
}

TEST_F(SentReferences, ReferencesNeedProtocol68) {
    hold(0, make(1, 2));
    ui_call_blocks blocks;
    EXPECT_EQ(serialize_variable(refs_, 1, nullptr, 67, blocks), -135);
    // The refusal comes before a record is written, so no half-built block is left behind.
    EXPECT_TRUE(blocks.values.empty());
}

// ---- An engine server on a link -----------------------------------------------------------------

// A link "LNK" bound to the client channel's id: what the exchange writes on the link goes to a
// file of the case's own; the peer's requests and answers come from the socket the test holds.
class Link : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        ASSERT_GE(ini_io(), 0);
        ASSERT_GE(open_run_root(root_.path(), "DEMO", "TRT"), 0) << Errmes;
        file_ = root_.path() / "link.out";
        // The file must be open under the name LNK before set_cid can tie that name to the client
        // channel.
        ASSERT_GE(op_iof(file_.c_str(), 0, "LNK", 0, 2, 0), 0) << Errmes;
        ASSERT_GE(set_cid("LNK", CLIENT), 0) << Errmes;
        ASSERT_GE(init_optvllistentfn(), 0);
        ASSERT_EQ(setProtocolVersion(CLIENT, 68), 0);
    }
    void TearDown() override {
        // The link gives up the channel id and is closed before the base class takes the channel
        // down.
        reset_cid("LNK");
        cl_ioa("LNK");
        UiChannel::TearDown();
    }
    Bytes written() const {
        const std::string all = tvltest::read_file(file_);
        return Bytes(all.begin(), all.end());
    }
    TempRoot root_;
    std::filesystem::path file_;
};

TEST_F(Link, TheCallGoesOnTheLinkAndThePeersAnswersFollowItsEndOfCall) {
    ui_call_blocks blocks;
    // The lengths are given because the data holds zero bytes, at which a plain literal would end.
    // The octal \56 is the 0x2E in the expected bytes below.
    blocks.descriptors = std::string("\0\4\0\1\0\1\0\0\1\56", 10);
    blocks.values = std::string("\0\1\56\0\0\0\0\5", 8);
    blocks.classes = "C";
    blocks.structures = std::string("\0\1", 2);
    // The peer ends the call with its reply head (status 0) and sends its return value at once,
    // as a served call does: the value arrives behind the request the loop reads.
    const Bytes reply_head = bytes({0x13, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + str("") +
                             bytes({0}) + str("");
    answer(frame(0, reply_head) + message(integer(42)));
    tvl::result value{};
    // The label's UTF-8 text travels encoded once.
    ASSERT_EQ(execui_serv2serv("LNK", nullptr, "L\xc3\x89", 6, blocks,
                               reinterpret_cast<res_u*>(&value)),
              0)
        << Errmes;
    EXPECT_EQ(value.type, TYP_INTEGER);
    EXPECT_EQ(value.int_val, 42);
    // The 5-byte head, the body (4, the function's code 54, the empty identity, the label, the
    // log mask), then each block after its u32 length: descriptors, class table, structures,
    // values.
    const Bytes body = bytes({4, 54, 0, 0, 0, 0, 0, 0}) + bytes({0, 5, 0, 2, 'L', 0xc3, 0x89}) +
                       be32(6);
    // The body is 8 + 7 + 4 = 19 bytes, the number in the 5-byte head. In the label, 5 covers the
    // two-byte count and three bytes of text, and 2 is the number of characters, since the
    // accented letter takes two bytes.
    const Bytes expected = bytes({0, 0, 0}) + u16(static_cast<int>(body.size())) + body +
                           message(bytes({0, 4, 0, 1, 0, 1, 0, 0, 1, 0x2e})) +
                           message(bytes({'C'})) + message(bytes({0, 1})) +
                           message(bytes({0, 1, 0x2e, 0, 0, 0, 0, 5}));
    // The class table and the structures go out ahead of the values, which is not the order in
    // which the blocks were filled above.
    EXPECT_EQ(hex(written()), hex(expected));
    // The dialogue after the call runs until the peer asks for its next call (14/30).
    answer(frame(0, bytes({14, 30, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(do_remote_dialog("LNK", 115), 0) << Errmes;
}

TEST_F(Link, ANameWithoutAnOpenChannelIsError131) {
    ui_call_blocks blocks;
    // The name is refused before the result is needed, so a null result does no harm here.
    EXPECT_EQ(execui_serv2serv("NOLINK", nullptr, "LAB", 0, blocks, nullptr), -131);
    EXPECT_EQ(do_remote_dialog("NOLINK", 115), -131);
}

}  // namespace
