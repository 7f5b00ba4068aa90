// toydata: conditions given as text become YData filter texts. The rows (tests/interp/rows/
// toydata.tsv) run in this process with the interpreter's functions bound as the engine binds
// them; the handlers' own checks are called directly.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/toydata.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/catalogue_file.h"
#include "support/evalrows.h"
#include "support/memory_use.h"
#include "support/tmpdir.h"
#include "tables/filsel.h"
#include "values/date.h"

namespace {

const std::string ROWS = std::string(TVL_SOURCE_DIR) + "/tests/interp/rows/toydata.tsv";

int start() {
    static tvltest::TempRoot* root = [] {
        auto* r = new tvltest::TempRoot;
        tvltest::write_catalogue(r->path(), tvltest::compiler_catalogue());
        return r;
    }();
    (void)root;
    wh_ini();
    return tvltest::eval_text_start();
}

TEST(ToydataRows, EveryRowGivesItsFilterOrErrorAndKeepsNoMemory) {
    ASSERT_EQ(start(), 0);
    std::ifstream in(ROWS);
    ASSERT_TRUE(in.good()) << ROWS;
    const auto before = tvltest::memory_in_use();
    const auto rows = tvltest::run_eval_rows(in, tvltest::new_path_available() ? "RS" : "R");
    EXPECT_EQ(tvltest::memory_in_use(), before) << "memory or groups left behind";
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows)
        EXPECT_TRUE(tvltest::eval_matches(row.result, row.expected))
            << row.where << ": got " << row.result << ", expected " << row.expected;
}

// The handlers' tables and an empty program, in a group freed with it, for cells built by hand.
struct Cells {
    uint32_t group = 0;
    grctx* program = nullptr;
    Cells() {
        if (start() != 0) return;
        toydata_ini();
        group = tvg_get(nullptr, nullptr, 0, "toydata test");
        if (group != 0 && Grammar_new(&program, nullptr, group) != 0) program = nullptr;
    }
    ~Cells() {
        raz_err();
        if (group != 0) tvg_free(group);
    }
    Cells(const Cells&) = delete;
    Cells& operator=(const Cells&) = delete;
};

TEST(Toydata, CellsOutsideTheProgramAreInconsistentNodes) {
    Cells cells;
    grctx* program = cells.program;
    ASSERT_NE(program, nullptr);
    const int root = stfexp(program, 271, 0, 0, 0, 0, 0);
    gt_exp(program, root)->header = root + 5;
    std::u16string out;
    for (int node : {0, root + 1, root + 5}) {
        raz_err();
        EXPECT_EQ(toydata_ana(&out, program, node), -26);
        EXPECT_STREQ(Errmes, "toydata:inconsistant node");
    }
    raz_err();
    EXPECT_EQ(toydata_ana(&out, program, root), -26);
    EXPECT_STREQ(Errmes, "toydata:inconsistant node");
    // A not that names itself.
    const int loop = stfexp(program, 257, 0, 0, 0, 0, 0);
    gt_exp(program, loop)->header = loop;
    raz_err();
    EXPECT_EQ(toydata_ana(&out, program, loop), -26);
    EXPECT_STREQ(Errmes, "toydata:inconsistant node");
    // A cell of a code without handler.
    raz_err();
    EXPECT_EQ(toydata_ana(&out, program, stfexp(program, 11, 0, 0, 0, 0, 0)), -4);
    EXPECT_STREQ(Errmes, "sin");
}

// Char (306) and Uuident (383) constants have no filter literal; the analysis itself writes its
// texts as 378 cells, so only a program built here holds them.
TEST(Toydata, CharAndUuidentConstantsAreRefused) {
    Cells cells;
    grctx* program = cells.program;
    ASSERT_NE(program, nullptr);
    for (int code : {306, 383}) {
        std::u16string out = u"(a eq ";
        raz_err();
        EXPECT_EQ(toydata_ana(&out, program, stfexp(program, code, 1, 0, 0, 0, 0)), -70) << code;
        EXPECT_EQ(out, u"(a eq ") << code;
    }
}

TEST(Toydata, DateLiteralsHaveFixedWidths) {
    EXPECT_EQ(formatDate(2024, 3, 15), "@2024-03-15@");
    EXPECT_EQ(formatDate(987, 1, 2), "@0987-01-02@");
    s_dtm dtm{0, 5, 8, 15, 3, 0, 2024};
    EXPECT_EQ(formatDatetime(dtm), "@2024-03-15T08:05:00Z@");
}

}  // namespace
