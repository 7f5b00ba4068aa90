// Script texts held in memory (the texts a running program compiles and executes at once),
// compiled in-process by the compile driver while the default release is above 'R': the driver
// hands them to the treatment-script generator, whose program the second pass then completes,
// and a refused text leaves no program behind.
#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/pass2.h"
#include "support/catalogue_file.h"
#include "support/tmpdir.h"

using namespace tvltest;

namespace {

class JitScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(start_compiler_runtime(1 << 20), 0);
        ASSERT_EQ(use_compiler_catalogue(root_.path()), 0);
        setTvlDefaultVersion('S');
        raz_err();
    }
    void TearDown() override {
        if (Gct.gr_group != 0) Grammar_free(&Gct);
    }
    TempRoot root_;
};

// The language's statements and the dialect's alike compile, and the second pass accepts the
// program as it does one of the legacy grammar.
TEST_F(JitScript, CompiledByTheTreatmentScriptGenerator) {
    const struct {
        const char16_t* text;
        uint32_t instructions;  // with the closing one
    } cases[] = {
        {u"X = 1\nY = X + 2\n", 3},
        {u"LOCAL MASK [M:ABCD]\nINFBOX 'Hello'\n", 3},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(clb_valgct(c.text, 0, 't'), 0) << Errmes;
        EXPECT_NE(tvg_if(Gct.gr_group), 0);
        EXPECT_EQ(Gct.gr_ins.gc_cmx, c.instructions);
        EXPECT_EQ(Gct.gr_entry, 1);
        EXPECT_GE(Grammar_pass2(&Gct, 1, 't'), 0) << Errmes;
        Grammar_free(&Gct);
    }
}

// A refused text, or one without a statement, answers its error and frees the program.
TEST_F(JitScript, RefusedTextsLeaveNoProgram) {
    const struct {
        const char16_t* text;
        int status;
    } cases[] = {
        {u"X = 1\nGENWS SVC\n", -5},
        {u"CHGFMT [M] X(7)(2) WITH 1\n", -5},
        {u"INFBOX [V]\n", -5},
        {u"\n", -19},
    };
    for (const auto& c : cases) {
        raz_err();
        EXPECT_EQ(clb_valgct(c.text, 0, 't'), c.status);
        EXPECT_EQ(tvg_if(Gct.gr_group), 0);
    }
}

}  // namespace
