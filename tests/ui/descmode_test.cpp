// Setmode's switch of the described statements: with a list of names the description handlers
// take the statements' places and the names replace the variables' from the counter on (at most
// nine, up to the first element that is not a plain name); without operand the installed
// handlers come back and the names stay.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interp/execute.h"
#include "interp/lboxstmt.h"
#include "interp/statements.h"
#include "store/build.h"
#include "support/cells.h"
#include "support/scratch_program.h"
#include "ui/descmode.h"

namespace {

// The described statement codes, the handler each takes in description mode.
struct Switched {
    int code;
    instr_fn described;
};
const Switched SWITCHED[] = {{23, intradsap_i},  {25, intradsap_i},  {105, intradsap_i},
                             {34, intradsap_i},  {40, intradsap_i},  {131, intradsap_i},
                             {165, intradtcl_i}, {137, intradbox_i}, {138, intradbox_i}, {139, intradbox_i},
                             {141, intradbox_i}, {160, intradtxt_i}, {161, intradimg_i}, {98, intradflb_i},  {144, intradbxa_i},
                             {143, intradbxa_i}, {64, intradgrs_i},  {65, intradgrs_i},
                             {53, intraditm_i},  {156, intraditm_i}};

class SetmodeSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        s = std::make_unique<tvltest::scratch_program>("setmode test");
        ASSERT_NE(s->program, nullptr);
        std::memcpy(saved, Itdvnm, sizeof saved);
    }
    void TearDown() override {
        if (s == nullptr || s->program == nullptr) return;
        intradon_i(nullptr, s->program, statement({}));
        std::memcpy(Itdvnm, saved, sizeof saved);
    }
    // A plain name (313), or with number set an integer constant (302).
    struct Element {
        std::string name;
        bool number = false;
    };
    // Setmode with the elements (none: without operand); its node.
    int statement(const std::vector<Element>& elements) {
        int first = 0;
        for (auto e = elements.rbegin(); e != elements.rend(); ++e) {
            const s_exp cell{e->number ? 302 : 313, 0, e->number ? 0 : stfide(s->program, e->name.c_str()), 0,
                             0, first};
            first = st_cel(&s->program->gr_exp, &cell, 1);
        }
        const s_ins ins{132, 0, NEXT, first, 0, 0, 0};
        if (s->program->gr_ins.gc_cmx == 0) {
            const s_ins zero{};
            st_cel(&s->program->gr_ins, &zero, 1);
        }
        return st_cel(&s->program->gr_ins, &ins, 1);
    }
    std::vector<std::string> names() const {
        return std::vector<std::string>(std::begin(Itdvnm), std::end(Itdvnm));
    }
    static constexpr int NEXT = 41;
    std::unique_ptr<tvltest::scratch_program> s;
    char saved[DESCRIPTION_NAMES][DESCRIPTION_NAME_SIZE] = {};
};

TEST_F(SetmodeSwitch, SwitchesAndPutsBack) {
    EXPECT_EQ(Inst_set[132], intradon_i);
    ASSERT_EQ(intradon_i(nullptr, s->program, statement({{"CNT"}, {"ACT"}, {"ABV"}})), NEXT);
    for (const Switched& c : SWITCHED) EXPECT_EQ(Instruct[c.code], c.described) << c.code;
    const std::vector<std::string> renamed{"CNT",    "ACT",    "ABV",    "ITDZON", "ITDIND",
                                           "ITDCOM", "ITDRNG", "ITDCOD", "ITDRAC"};
    EXPECT_EQ(names(), renamed);
    ASSERT_EQ(intradon_i(nullptr, s->program, statement({})), NEXT);
    for (const Switched& c : SWITCHED) EXPECT_EQ(Instruct[c.code], Inst_set[c.code]) << c.code;
    EXPECT_EQ(Instruct[98], fillbox_i);
    EXPECT_EQ(Instruct[53], itm_i);
    EXPECT_EQ(names(), renamed);
}

TEST_F(SetmodeSwitch, NamesStopAtTheNinthAndAtTheFirstOtherElement) {
    std::vector<Element> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({"N" + std::to_string(i)});
    ASSERT_EQ(intradon_i(nullptr, s->program, statement(ten)), NEXT);
    EXPECT_EQ(names(), (std::vector<std::string>{"N0", "N1", "N2", "N3", "N4", "N5", "N6", "N7", "N8"}));
    ASSERT_EQ(intradon_i(nullptr, s->program, statement({{"A"}, {"", true}, {"B"}})), NEXT);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "N1", "N2", "N3", "N4", "N5", "N6", "N7", "N8"}));
    // A name of 64 characters is kept whole.
    const std::string longest(64, 'L');
    ASSERT_EQ(intradon_i(nullptr, s->program, statement({{longest}})), NEXT);
    EXPECT_EQ(names()[0], longest);
}

}  // namespace
