// The mask information functions over a page built by maskgen and opened for real: each
// expression is compiled as the engine compiles a field designation, then evaluated.
#include "ui/opened_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "support/cells.h"
#include "support/object_class.h"
#include "support/var_fixture.h"
#include "ui/form_mask.h"
#include "ui/maskfn.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "values/varan.h"

namespace {


constexpr int MAP_ENTRY = 0, MAP_VISIBLE = 2;

class MaskFunctions : public tvltest::OpenedMask {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        // "[M:ABBR]" names the loaded page of that abbreviation, as in the engine.
        bind_mask_definitions();
        page_ = build_and_open(FORM, "FORM");
        ASSERT_GT(page_, 0);
        // The page's variables are found by their plain names, as once the mask is in use.
        ASSERT_GE(add_def(MASK_KIND, mk_rcl(page_)), 0);
    }
    void TearDown() override {
        if (page_ > 0) rem_def(MASK_KIND, mk_rcl(page_));
        OpenedMask::TearDown();
    }
    // The result line of the expression, compiled and evaluated once.
    std::string eval(const std::string& text) {
        compiled c;
        const int root = c.compile(text);
        return root < 0 ? "compile E=" + std::to_string(-root) : tvltest::eval_line(&c.program, root);
    }
    std::string page_text() const { return std::to_string(page_); }
    varan* variable(const char* name) {
        varan* var = nullptr;
        return test_var(mk_rcl(page_), name, &var) == 1 ? var : nullptr;
    }

    // A compiled expression in a group of its own.
    struct compiled {
        uint32_t group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "maskfn test");
        grctx program{};
        ~compiled() {
            tvg_free(group);
            raz_err();
        }
        int compile(const std::string& text) {
            if (group == 0) return -Vstat1;
            int st = init_pt_exp(&program, group);
            if (st >= 0) st = valpin(&program);
            const std::string expression = "@" + text;
            return st >= 0 ? an_expr(&program, expression.c_str()) : st;
        }
    };

    int page_ = 0;
};

struct row {
    std::string expression;
    std::string expected;
};

TEST_F(MaskFunctions, PageInformation) {
    const std::string p = page_text();
    const std::string size = std::to_string(tvg_siz(gr_msk(page_)));
    const std::string cls = std::to_string(mk_rcl(page_));
    // A slot that holds no page.
    const std::string free_slot = std::to_string(page_ + 1);
    const std::vector<row> rows = {
        {"masknbf([M:FRM])", "T=302 V=6"},
        {"masknbf(" + p + ")", "T=302 V=6"},
        {"masklev([M:FRM])", "T=302 V=0"},
        {"masknam([M:FRM])", "T=381 V=FORM"},
        {"maskabr(" + p + ")", "T=381 V=FRM"},
        {"maskcla([M:FRM])", "T=302 V=" + cls},
        {"masksiz(" + p + ")", "T=302 V=" + size},
        {"maskrk([M:FRM], 1)", "T=302 V=3"},
        {"maskrk([M:FRM], 5)", "T=302 V=3"},
        {"maskrk([M:FRM], -1)", "T=302 V=9"},
        {"maskrk([M:FRM], 0)", "T=302 V=0"},
        // A slot without a page.
        {"masknam(" + free_slot + ")", "T=381 V="},
        {"maskabr(0)", "T=381 V="},
        {"masknbf(" + free_slot + ")", "T=302 V=0"},
        {"maskcla(" + free_slot + ")", "T=302 V=0"},
        {"masksiz(" + free_slot + ")", "T=302 V=0"},
        // Without a page the second argument is not even evaluated.
        {"maskrk(" + free_slot + ", 1/0)", "T=302 V=0"},
        // Negative page numbers and unknown abbreviations.
        {"masknbf(-1)", "E=50 M=masknbf"},
        {"masknam(-3)", "E=50 M=masknam"},
        {"maskrk(-2, 1)", "E=50 M=maskrk"},
        {"masklev([M:NONE])", "E=7 M=[M:NONE]"},
    };
    for (const row& r : rows) EXPECT_EQ(eval(r.expression), r.expected) << r.expression;
}

// Argument forms the compiler does not write, and codes the handler does not serve.
TEST_F(MaskFunctions, ForeignCellsAreRefused) {
    struct cell_row {
        const char* expression;
        calc_fn handler;
        int code;  // 0 keeps the compiled code
        int type;  // 0 keeps the compiled type
        const char* expected;
    };
    const cell_row rows[] = {
        {"masknbf(1)", maskfn_f, 0, 313, "maskfn_f"},
        {"maskrk(1, 1)", maskrk_f, 0, 313, "maskrk"},
        {"masknbf(1)", maskfn_f, 110, 0, "maskfn_f"},
        {"masknbf(1)", maskfn_f, 122, 0, "maskfn_f"},
    };
    for (const cell_row& r : rows) {
        compiled c;
        const int root = c.compile(r.expression);
        ASSERT_GT(root, 0) << r.expression;
        s_exp cell = *gt_exp(&c.program, root);
        if (r.code != 0) cell.code = r.code;
        if (r.type != 0) cell.type = r.type;
        tvl::result value{};
        EXPECT_EQ(r.handler(reinterpret_cast<res_u*>(&value), &c.program, &cell), -26)
            << r.expression;
        EXPECT_STREQ(Errmes, r.expected) << r.expression;
        value.releaseGroup();
    }
}

TEST_F(MaskFunctions, VarinitFollowsStoresAndResets) {
    varan* nom = variable("NOM");
    varan* qte = variable("QTE");
    ASSERT_NE(nom, nullptr);
    ASSERT_NE(qte, nullptr);
    // An opened page is all due for initialisation.
    EXPECT_EQ(eval("varinit(NOM)"), "T=302 V=0");
    ASSERT_EQ(tvltest::put(nom, {0}, "Smith"), 0) << Errmes;
    ASSERT_EQ(tvltest::put(qte, {1}, 4), 0) << Errmes;
    const std::vector<row> stored = {
        {"varinit(NOM)", "T=302 V=1"},   {"varinit(QTE(1))", "T=302 V=1"},
        {"varinit(QTE(2))", "T=302 V=0"}, {"varinit(QTE, 1)", "T=302 V=1"},
        {"varinit(QTE, 2)", "T=302 V=0"}, {"varinit(QTE(7))", "E=8 M=QTE"},
        {"varinit(QTE, 40000)", "E=8 M=varinit"}, {"varinit(QTE, 1, 1, 1, 1, 1)", "E=55 M=varinit"},
    };
    for (const row& r : stored) EXPECT_EQ(eval(r.expression), r.expected) << r.expression;
    const int16_t element = 0;
    ASSERT_EQ(raz_var(nom, &element, 1), 0) << Errmes;
    EXPECT_EQ(eval("varinit(NOM)"), "T=302 V=0");
    EXPECT_EQ(eval("varinit(QTE(1))"), "T=302 V=1");
}

TEST_F(MaskFunctions, VarmodeReadsTheEntryMapTheFormatAndTheVisibleMap) {
    struct mode_row {
        const char* zone;
        int entry, visible;
        const char* expected;
    };
    const mode_row rows[] = {
        // Entry not allowed: 1 whatever the visibility and the format.
        {"NOM", 0, 1, "T=302 V=1"}, {"NOM", 0, 0, "T=302 V=1"}, {"SHO", 0, 1, "T=302 V=1"},
        // Display-only format 3, protected 1, then the visible map.
        {"SHO", 1, 1, "T=302 V=3"}, {"PRO", 1, 1, "T=302 V=1"}, {"PRO", 1, 0, "T=302 V=1"},
        {"NOM", 1, 1, "T=302 V=0"}, {"NOM", 1, 0, "T=302 V=2"},
    };
    for (const mode_row& r : rows) {
        const int v = nu_vam(page_, r.zone);
        ASSERT_GT(v, 0) << r.zone;
        ASSERT_EQ(vam(MAP_ENTRY, page_, v, 0, r.entry), 0);
        ASSERT_EQ(vam(MAP_VISIBLE, page_, v, 0, r.visible), 0);
        EXPECT_EQ(eval(std::string("varmode(") + r.zone + ")"), r.expected)
            << r.zone << " entry " << r.entry << " visible " << r.visible;
    }
    // The element's own bits count: QTE(2) apart from QTE(1).
    const int q = nu_vam(page_, "QTE");
    ASSERT_EQ(vam(MAP_ENTRY, page_, q, 1, 1), 0);
    ASSERT_EQ(vam(MAP_ENTRY, page_, q, 2, 0), 0);
    EXPECT_EQ(vam(MAP_VISIBLE, page_, q, 1, 0), 0);
    EXPECT_EQ(eval("varmode(QTE(1))"), "T=302 V=2");
    EXPECT_EQ(eval("varmode(QTE(2))"), "T=302 V=1");
}

TEST_F(MaskFunctions, OtherClassesOfVariables) {
    tvltest::test_class plain;
    ASSERT_EQ(tvltest::let_variable(plain.cls(), "Integer N = 4"), 0) << Errmes;
    EXPECT_EQ(eval("varinit(N)"), "E=50 M=varinit");
    EXPECT_EQ(eval("varmode(N)"), "E=50 M=varinit");

    // A class of the objects' family keeps a defined bit per element in the object.
    tvltest::object_class objects;
    objects.declare({{"OQ", TYP_INTEGER, 0, 2}}, "maskfn objects");
    ASSERT_GT(objects.cls, 0);
    // The object holds the values and, after them, the change bits.
    cbu_free(objects.object);
    ASSERT_EQ(cbu_new(2, objects.object_group, static_cast<uint32_t>(Class[objects.cls]->used + 8),
                      &objects.object, "maskfn object"),
              0);
    varan* oq = nullptr;
    ASSERT_EQ(test_var(objects.cls, "OQ", &oq), 1);
    oq->instance = objects.object;
    ASSERT_GE(add_def(0, objects.cls), 0);
    const int16_t one = 1;
    ASSERT_GE(setvbit(oq, 1, &one), 0) << Errmes;
    EXPECT_EQ(eval("varinit(OQ(1))"), "T=302 V=1");
    EXPECT_EQ(eval("varinit(OQ(0))"), "T=302 V=0");
    EXPECT_EQ(eval("varmode(OQ(1))"), "E=50 M=varmode");
    rem_def(0, objects.cls);
    oq->instance = 0;
    objects.release();
}

}  // namespace
