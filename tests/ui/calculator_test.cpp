// The calculator key runs a Tovrel script inside the engine: "!calculette", label CALCULETTE, or
// the script and label a program put into tvlkpg and tvlksp. The scripts are compiled into a root
// of the case's own.
#include "ui/calculator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "comm/sysvar.h"
#include "foundation/errors.h"
#include "store/driver.h"
#include "support/catalogue_file.h"
#include "support/cells.h"
#include "support/tmpdir.h"
#include "ui/sapvars.h"
#include "../interp/run_root.h"

namespace {

class Calculator : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        if (sysvar(22) == nullptr) {
            ASSERT_GE(ini_ca(), 0) << Errmes;
        }
        root_ = std::make_unique<tvltest::TempRoot>();
        ASSERT_GE(tvltest::open_run_root(root_->path(), "DEMO", "TRT"), 0) << Errmes;
        tvltest::write_catalogue(root_->path(), {{13, {{0, "Errors"}}}});
        // The installed calculator: its label hands the key over to a second label, which fails.
        compile("sys", "calculette",
                "CALCULETTE:\nTvlksp = \"SECOND\"\nEnd\nSECOND:\nInteger A\nA = 1 / 0\nEnd\n");
        compile("DEMO", "OTHER", "CALCULETTE:\nTvlkpg = \"!calculette\"\nEnd\n");
        std::strcpy(Vtvlkpg, "!calculette");
        std::strcpy(Vtvlksp, "CALCULETTE");
        raz_err();
    }
    void TearDown() override {
        std::strcpy(Vtvlkpg, "!calculette");
        std::strcpy(Vtvlksp, "CALCULETTE");
        raz_err();
    }
    void compile(const char* folder, const char* name, const char* source) {
        std::filesystem::create_directories(root_->path() / folder / "TRT");
        std::ofstream(root_->path() / folder / "TRT" / (std::string(name) + ".src")) << source;
        ASSERT_EQ(Script_validation(nullptr, folder, name, TS_TREATMENT, 0, 'R', false), 0)
            << Errmes;
    }
    std::unique_ptr<tvltest::TempRoot> root_;
};

TEST_F(Calculator, TheKeyRunsTheScriptAndLabelOfItsVariables) {
    // The installed script's label changes tvlksp: the next press runs the other label.
    ASSERT_EQ(calculette(nullptr, ACK_CALC), 0) << Errmes;
    EXPECT_STREQ(Vtvlksp, "SECOND");
    // Its failure is the key's status.
    EXPECT_LT(calculette(nullptr, ACK_CALC), 0);
    raz_err();
    // Another script named in tvlkpg runs instead.
    std::strcpy(Vtvlkpg, "OTHER");
    std::strcpy(Vtvlksp, "CALCULETTE");
    ASSERT_EQ(calculette(nullptr, ACK_CALC), 0) << Errmes;
    EXPECT_STREQ(Vtvlkpg, "!calculette");
}

TEST_F(Calculator, AScriptThatDoesNotLoadIsTheKeysError) {
    std::strcpy(Vtvlkpg, "NOSUCH");
    EXPECT_LT(calculette(nullptr, ACK_CALC), 0);
    EXPECT_NE(Errtvl, 0);
}

}  // namespace
