// Registry of loaded object classes: real compiled class images in the STC folder of a
// temporary installation, loaded, shared, released, evicted and refused.
#include "comm/objreg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "comm/classes.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"
#include "store/build.h"
#include "store/grctx.h"
#include "store/image.h"
#include "support/cbu_table.h"
#include "support/sandbox_table.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "values/dcb.h"

namespace fs = std::filesystem;
using namespace tvltest;

namespace {

// Fixture that gives a case a fresh table, one named application and its own temporary root, and
// afterwards empties the process-wide registry. make_image and image_path resolve names with the
// same arguments, so an image lands exactly where the cases later look for it, remove it or copy
// it.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(fresh_cbu_table(1 << 18), 0);
        // The comma expression ends in true only so that a static can hold it: the three
        // initialisers run once per process, in this order, while the rest of SetUp runs again for
        // the next case.
        static const bool once = (ini_nul(), ini_tvf(8), cstdcb(), true);
        (void)once;
        selad(nullptr);  // the temporary root is the installation
        std::memset(Vnomap, 0, sizeof Vnomap);
        // The same name is passed to getFileCanonicalPath in the helpers below, so table and paths
        // must change together.
        std::strcpy(Vnomap[0], "DEMO");
        raz_err();
    }
    void TearDown() override {
        // The registry's rows live for the process: every row the case filled is let go through
        // the release callback of its program's group, so that the next case starts at row 1.
        const tvg::memory& m = tvlcMem();
        for (int slot = 1; slot < m.touchedSlots; ++slot)
            if ((m.groups[slot].flags & TVG_INUSE) != 0) obj_free(m.groups[slot].id);
        // The counter is a global too; a value left over would upset cases that expect exactly 0
        // or 1 kept programs.
        Objnpu = 0;
        std::memset(Vnomap, 0, sizeof Vnomap);
        // Closing here comes before the members are destroyed, so a trace file opened under root
        // is no longer open when root goes.
        tvl::log::close();
    }

    // Where the registry looks for a class, found as the registry resolves it.
    fs::path image_path(const std::string& name) {
        s_chf chf;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
        // this one returns a path.
        EXPECT_GE(getFileCanonicalPath(&chf, "STC", name.c_str(), "tvl", "DEMO", "", nullptr), 0);
        char physical[256] = {};
        EXPECT_GE(tvf_path(&chf, physical), 0) << chf.canonical;
        return physical;
    }
    // Saves a small class program as the class's image.
    void make_image(const std::string& name, char kind = 's') {
        // Builds the program in a memory group of its own, saves it, then frees the group, so the
        // only thing left for obj_load is the file. A failed ASSERT leaves just this helper, not
        // the calling test.
        const fs::path path = image_path(name);
        fs::create_directories(path.parent_path());
        const uint32_t g = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "image");
        auto* p = static_cast<grctx*>(tvg_malloc(g, sizeof(grctx)));
        ASSERT_EQ(init_pt_exp(p, g), 0);
        ASSERT_EQ(stfexp(p, 258, 0, 5, 300, 0, 0), 1);
        s_chf chf;
        getFileCanonicalPath(&chf, "STC", name.c_str(), "tvl", "DEMO", "", nullptr);
        ASSERT_EQ(Grammar_save(&chf, p, kind, 'S', "class", nullptr, nullptr, false), 0) << Errmes;
        tvg_free(g);
        ASSERT_TRUE(fs::exists(path)) << path;
    }

    // Must stay declared before sandbox, whose initialiser reads root.path(); members are built in
    // declaration order.
    TempRoot root;
    SandboxTable sandbox{{{root.path().string(), {}, {"*"}, false, true}}};
};

TEST_F(Registry, TheSameClassTwiceIsOneRowAndOneProgram) {
    make_image("CUSTOMER");
    int type = 0;
    grctx* first = nullptr;
    const int row = obj_load("CUSTOMER", &type, &first, nullptr, nullptr, nullptr);
    ASSERT_EQ(row, 1) << Errmes;
    ASSERT_NE(first, nullptr);
    // With 0 passed in, the code is derived from the class name: its sdbm_otype value plus 32.
    EXPECT_EQ(type, static_cast<int>(sdbm_otype("CUSTOMER")) + 32);
    EXPECT_EQ(first->gr_use, 1);
    EXPECT_EQ(Objnpu, 1);
    int again_type = 0;
    grctx* second = nullptr;
    EXPECT_EQ(obj_load("CUSTOMER", &again_type, &second, nullptr, nullptr, nullptr), row);
    EXPECT_EQ(second, first);
    EXPECT_EQ(again_type, type);
    // The second load raises the program's use count to 2, while Objnpu stays at 1 because it
    // counts kept programs, not loads.
    EXPECT_EQ(first->gr_use, 2);
    EXPECT_EQ(Objnpu, 1);
    // Found by type code and by name.
    char name[255] = {};
    int cls = -1, sizes[2] = {-1, -1};
    EXPECT_EQ(obj_get_info(type, &cls, sizes, name), row);
    EXPECT_STREQ(name, "CUSTOMER");
    EXPECT_EQ(cls, 0);
    int by_name = 0;
    EXPECT_EQ(obj_get_type("CUSTOMER", &by_name), row);
    EXPECT_EQ(by_name, type);
    // The two lookups report a miss differently: by code the result is OBJ_NOT_FOUND, by name it
    // is 0 and the output code is reset to 0.
    EXPECT_EQ(obj_get_info(type + 64, nullptr, nullptr, nullptr), OBJ_NOT_FOUND);
    EXPECT_EQ(obj_get_type("NOBODY", &by_name), 0);
    EXPECT_EQ(by_name, 0);
}

TEST_F(Registry, TheCallersKeyGivesTheTypeCode) {
    make_image("ORDER");
    // A nonzero input replaces the name-derived key, and the same 32 is added: 1000 becomes 1032.
    int type = 1000;
    ASSERT_GT(obj_load("ORDER", &type, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(type, 1032);
}

TEST_F(Registry, AReleasedProgramIsKeptAgainWithoutReadingTheFile) {
    make_image("INVOICE");
    grctx* p = nullptr;
    const int row = obj_load("INVOICE", nullptr, &p, nullptr, nullptr, nullptr);
    ASSERT_GT(row, 0);
    // Dropping the last use, 1 to 0, ends the keep and lowers Objnpu, but the row and its program
    // stay in memory.
    ASSERT_EQ(obunus(p), 0);
    EXPECT_EQ(p->gr_use, 0);
    EXPECT_EQ(Grammar_ikeep(p), 0);
    EXPECT_EQ(Objnpu, 0);
    EXPECT_EQ(count_inst_free("INVOICE"), 0);
    // With the file gone a read from disk could not succeed, so getting the same row and pointer
    // back proves the program was reused from memory.
    fs::remove(image_path("INVOICE"));
    grctx* again = nullptr;
    EXPECT_EQ(obj_load("INVOICE", nullptr, &again, nullptr, nullptr, nullptr), row);
    EXPECT_EQ(again, p);
    EXPECT_NE(Grammar_ikeep(p), 0);
    EXPECT_EQ(Objnpu, 1);
    EXPECT_EQ(count_inst_free("INVOICE"), 1);
}

TEST_F(Registry, SizesClassAndReleaseOfTheGroup) {
    make_image("ITEM");
    grctx* p = nullptr;
    const int row = obj_load("ITEM", nullptr, &p, nullptr, nullptr, nullptr);
    ASSERT_GT(row, 0);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "R");
    const int cls = gen_class(group, "R", 9, 0, 4, 0, 0);
    ASSERT_GT(cls, 0);
    const int sizes[2] = {120, 9};
    // Sizes, their count and the class number are stored on the row, and a later load of the same
    // class hands them back through its output pointers.
    ASSERT_EQ(obj_sts(row, sizes, 3), 0);
    ASSERT_EQ(obj_stc(row, cls), 0);
    // Row 256 is outside the table, so the call is refused with -26 and Errmes names the refusing
    // function.
    EXPECT_EQ(obj_sts(256, sizes, 3), -26);
    EXPECT_STREQ(Errmes, "obj_sts");
    int got_sizes[2] = {}, got_cls = 0, count = 0;
    EXPECT_EQ(obj_load("ITEM", nullptr, nullptr, &got_cls, got_sizes, &count), row);
    EXPECT_EQ(got_cls, cls);
    EXPECT_EQ(got_sizes[0], 120);
    EXPECT_EQ(got_sizes[1], 9);
    EXPECT_EQ(count, 3);
    // Releasing the program's group clears the row and gives the class number back.
    const int before = Var_optim;
    // The loaded program's group is locked, so it is unlocked before it is freed; the free then
    // triggers the callback that clears the row.
    ASSERT_EQ(tvg_unlock(p->gr_group), 0);
    ASSERT_EQ(tvg_free(p->gr_group), 0);
    EXPECT_EQ(obj_get_type("ITEM", nullptr), 0);
    EXPECT_EQ(class_at(cls), nullptr);
    EXPECT_GT(Var_optim, before);
    tvg_free(group);
}

TEST_F(Registry, FailuresKeepNoRowAndAreTraced) {
    const auto file = trace_into(root.tmp() / "reg.tra", tvl::log::GENERAL);
    // The trace is opened before the first failing load, so that the refusals below are recorded
    // in it.
    EXPECT_LT(obj_load("MISSING", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    make_image("SCRIPT", 't');  // not a class image
    const int rc = obj_load("SCRIPT", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, -19);
    const fs::path damaged = image_path("DAMAGED");
    fs::create_directories(damaged.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before obj_load reads it.
    std::ofstream(damaged) << "#<not an image\n";
    EXPECT_EQ(obj_load("DAMAGED", nullptr, nullptr, nullptr, nullptr, nullptr), -19);
    EXPECT_EQ(obj_get_type("SCRIPT", nullptr), 0);
    EXPECT_EQ(obj_get_type("DAMAGED", nullptr), 0);
    EXPECT_EQ(Objnpu, 0);
    const std::string trace = trace_text(file);
    EXPECT_NE(trace.find("obj_load failed to load SCRIPT error=-19"), std::string::npos) << trace;
    // The row left free serves the next class.
    make_image("GOOD");
    // Row 1 is still the first free one after three failed loads, so none of them used up a row.
    EXPECT_EQ(obj_load("GOOD", nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(Registry, With254KeptRowsANewClassIsError38) {
    make_image("C0");
    const fs::path model = image_path("C0");
    // Together with C0 this makes 255 identical images under different names, one more than the
    // 254 rows that get filled; C254 is the one left over.
    for (int i = 1; i <= 254; ++i) fs::copy_file(model, image_path("C" + std::to_string(i)));
    for (int i = 0; i < 254; ++i) {
        const std::string name = "C" + std::to_string(i);
        // Rows are handed out in order from 1, so C0 gets row 1 and C253 gets row 254.
        ASSERT_EQ(obj_load(name.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr), i + 1) << name;
    }
    EXPECT_EQ(obj_load("C254", nullptr, nullptr, nullptr, nullptr, nullptr), -38);
    EXPECT_STREQ(Errmes, "obj_load");
    // A row whose program is let go is reused.
    grctx* p = nullptr;
    // C7 was the eighth class loaded, hence row 8; loading it again is how the test obtains the
    // program pointer that obunus needs.
    ASSERT_EQ(obj_load("C7", nullptr, &p, nullptr, nullptr, nullptr), 8);
    ASSERT_EQ(obunus(p), 0);
    raz_err();
    EXPECT_EQ(obj_load("C254", nullptr, nullptr, nullptr, nullptr, nullptr), 8);
    // C254 has taken over row 8, so the old name must no longer lead to it.
    EXPECT_EQ(obj_get_type("C7", nullptr), 0);
}

}  // namespace
