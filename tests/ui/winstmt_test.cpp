// The window statements over instruction cells built by hand, as a damaged or foreign compiled
// program may hold them: shapes that neither compiler makes are refused with error 5 before any
// mask is loaded or any box created, and so are instruction codes Boxinp does not run.
#include "ui/winstmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/case_name.h"
#include "support/scratch_program.h"
#include "ui/inputbox.h"
#include "ui/mkges.h"
#include "ui/ui_channel.h"

namespace {

using namespace tvltest;

constexpr int MASK_LIST = 314, MASK_CELL = 21, TITLED = 32, WINDOW = 326;

// The cells of one window statement: W (the window), D (its description), the main mask list,
// the further masks. Which shape a row gives them is in `shape`.
enum class Shape { TwoMainMasks, NoMainMask, FurtherOfAnotherCode, FurtherMaskOfAnotherCode };

struct Row {
    const char* name;
    Shape shape;
    const char* check;  // the function whose check refuses it, at the end of the detail
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Cells : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        made = std::make_unique<scratch_program>("winstmt");
        program = made->program;
        ASSERT_NE(program, nullptr);
        // Names start past the first 20 positions of the pool, which stand for class letters.
        const char pad[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
        ASSERT_GT(st_cel(&program->gr_ide, pad, sizeof pad), 0);
    }
    void TearDown() override {
        cl_box(0, 0, 0);
        UiChannel::TearDown();
    }
    // A plain class name.
    int name(const char* text) {
        const int at = st_cel(&program->gr_ide, text, static_cast<int>(std::strlen(text)) + 1);
        const s_cla cls{at, 0};
        return st_cel(&program->gr_cla, &cls, 1);
    }
    int exp(int code, int object, int header = 0, int tail = 0, int next = 0) {
        const s_exp cell{code, 0, object, header, tail, next};
        return st_cel(&program->gr_exp, &cell, 1);
    }
    int ins(int code, int elt1, int elt3 = 0) {
        const s_ins cell{code, 0, 9, elt1, 0, elt3, 0};
        return st_cel(&program->gr_ins, &cell, 1);
    }
    int run(int (*handler)(res_u*, grctx*, int), int node) {
        tvl::result result{};
        return handler(reinterpret_cast<res_u*>(&result), program, node);
    }

    std::unique_ptr<scratch_program> made;
    grctx* program = nullptr;
};

class WindowShapes : public Cells, public testing::WithParamInterface<Row> {};

TEST_P(WindowShapes, AreRefusedBeforeAnythingIsMade) {
    const Row& row = GetParam();
    const int second = exp(MASK_LIST, 0);
    const int first = exp(MASK_LIST, 0, 0, 0, row.shape == Shape::TwoMainMasks ? second : 0);
    const int description = exp(MASK_CELL, row.shape == Shape::NoMainMask ? 0 : first);
    int further = 0;
    if (row.shape == Shape::FurtherOfAnotherCode) further = exp(99, exp(MASK_CELL, second));
    if (row.shape == Shape::FurtherMaskOfAnotherCode) further = exp(TITLED, second);
    const int window = exp(WINDOW, description, further, name("WIN"));
    EXPECT_EQ(run(dfen_i, ins(135, window)), -5);
    const std::string detail = Errmes;
    EXPECT_EQ(detail.rfind("src/ui/winstmt:", 0), 0u) << detail;
    EXPECT_EQ(detail.substr(detail.find('.') + 1), row.check) << detail;
    for (const mkpg& page : Pg) EXPECT_EQ(page.group, 0u) << page.name;
    for (const box_entry& box : Inpbox) EXPECT_EQ(box.number, 0) << box.name;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, WindowShapes,
    testing::Values(Row{"TwoMainMasks", Shape::TwoMainMasks, "tldwmk"},
                    Row{"NoMainMask", Shape::NoMainMask, "tldwmk"},
                    Row{"FurtherOfAnotherCode", Shape::FurtherOfAnotherCode, "dfen_i"},
                    Row{"FurtherMaskOfAnotherCode", Shape::FurtherMaskOfAnotherCode, "dfen_i"}),
    CaseName{});

// Boxinp runs under its own code and those of display (23) and erase (25) only; a window without
// a name is no open window.
TEST_F(Cells, BoxinpRefusesOtherCodesAndEmptyNames) {
    ASSERT_GT(obifnot("BX", 0, 0, 0, 1), 0);
    EXPECT_EQ(run(boxinp_i, ins(146, name("BX"))), -5);
    EXPECT_STREQ(Errmes, "BOXINP");
    raz_err();
    EXPECT_EQ(run(boxinp_i, ins(145, name(""))), -36);
}

}  // namespace
