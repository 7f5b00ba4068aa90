// Object class declaration in process: class scripts compiled into DEMO/STC of a root of the
// test's own, declared through the class registry; the sizes, hidden variables, flag-area
// positions and constructor flag of the class, the context around the runs, and the security
// byte of programs.
#include "interp/classdecl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "comm/classes.h"
#include "comm/instvar.h"
#include "comm/objreg.h"
#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "foundation/designation.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/calls.h"
#include "interp/methods.h"
#include "interp/objects.h"
#include "interp/progctx.h"
#include "server/security.h"
#include "store/driver.h"
#include "run_root.h"
#include "support/cells.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "values/result.h"
#include "values/varan.h"

namespace fs = std::filesystem;

namespace {

// Each case writes a small class script into a temporary root, compiles it, declares it through
// the registry and compares what the class tables report with figures worked out from the script.
// Compiling must come before declaring, and the programs taken on the way are collected in the
// fixture so that teardown can give them back. The cases at the end need no script: they set the
// security byte of program contexts built on the stack and follow it through stacking, unstacking
// and the running program.
class ClassDeclaration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        root_ = std::make_unique<tvltest::TempRoot>();
        ASSERT_GE(tvltest::open_run_root(root_->path(), "DEMO", "STC"), 0) << Errmes;
        trace_ = tvltest::trace_into(root_->path() / "trace", tvl::log::GENERAL);
        // Errors left by starting the engine or opening the root are cleared, so a case that
        // checks Errtvl or prints Errmes sees its own.
        raz_err();
    }
    void TearDown() override {
        // A program stands in the list once per use taken, so one entered twice is released twice.
        for (grctx* program : held_) obunus(program);
        raz_err();
    }
    // Compiles class script NAME (a name of the case's own: the registry lives for the process).
    void compiled(const std::string& name, const std::string& source) {
        // The stream is a temporary that closes at the end of this statement, so the script is
        // fully on disk before validation reads it.
        std::ofstream(root_->path() / "DEMO" / "STC" / (name + ".stc")) << source;
        // A failed assertion leaves only this helper, not the case; the case then stops at its own
        // check of the class number.
        ASSERT_EQ(Script_validation(nullptr, "DEMO", name.c_str(), TS_CLASS, 0, 'S', false), 0)
            << Errmes;
    }
    // Declares the class; its class number (0 after a failure, recorded in rc_).
    int declared(const std::string& name, class_sizes* sizes = nullptr) {
        int type = 0, cls = 0;
        class_sizes own;
        rc_ = declareClass(name.c_str(), &type, &cls, sizes != nullptr ? sizes : &own);
        // Nothing has been added to held_ at this point, so a failed declaration leaves teardown
        // nothing to release.
        if (rc_ < 0) return 0;
        grctx* program = nullptr;
        obj_load(name.c_str(), &type, &program, nullptr, nullptr, nullptr);
        held_.push_back(program);  // the declaration's use and this one
        held_.push_back(program);
        return cls;
    }

    std::unique_ptr<tvltest::TempRoot> root_;
    fs::path trace_;
    std::vector<grctx*> held_;
    int rc_ = 0;
};

TEST_F(ClassDeclaration, DeclaringTwiceCountsAndDeclaresOnce) {
    compiled("TWICE1", "INTEGER A\nINTEGER B\n%%\n");
    class_sizes first;
    const int cls = declared("TWICE1", &first);
    ASSERT_GT(cls, 0) << rc_ << Errmes;
    // Sizes recorded in the registry are taken as they are from now on.
    int type = 0;
    const int row = obj_load("TWICE1", &type, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GT(row, 0);
    // The planted sizes differ from what counting would give. Two integers take 8 bytes of data
    // and 3 flag positions, so 48 and 6 are written; a second count would bring back 8 and 3.
    const int planted[2] = {first.data + 40, first.flags + 3};
    ASSERT_EQ(obj_sts(row, planted, 2), 0);
    class_sizes second;
    EXPECT_EQ(declared("TWICE1", &second), cls) << "the class is built once";
    EXPECT_EQ(second.data, first.data + 40) << "the declarations are counted once";
    EXPECT_EQ(second.flags, first.flags + 3);
}

TEST_F(ClassDeclaration, HiddenVariablesFollowTheDeclaredOnes) {
    compiled("HIDDEN1", "INTEGER A\nCHAR T(8)\n%%\n");
    const int cls = declared("HIDDEN1");
    ASSERT_GT(cls, 0) << rc_ << Errmes;
    // Two declared variables and nine hidden ones make 11; the next check reads the nine alone.
    EXPECT_EQ(cl_inf(cls, 1), 11);
    EXPECT_EQ(cl_inf(cls, 8), 9);
    const s_cls* c = class_at(cls);
    for (const char* name : {"~J", "~V", "~K", "~L", "~N", "~Q", "~Y", "~U", "~W"}) {
        varan* v = nullptr;
        ASSERT_EQ(test_var(cls, name, &v), 1) << name;
        // The letter after the tilde selects the type: ~W is an integer, ~J, ~V and ~K carry the
        // object type of this very class, and the remaining five are TYP_LIBELLE.
        const unsigned expected = name[1] == 'W'                    ? TYP_INTEGER
                                  : std::strchr("JVK", name[1]) != nullptr
                                      ? static_cast<unsigned>(c->object_type)
                                      : TYP_LIBELLE;
        EXPECT_EQ(v->type, expected) << name;
    }
    // Names are numbered from 1, so 3 is the first place after A and T.
    EXPECT_STREQ(cla_var(cls, 1), "A");
    EXPECT_STREQ(cla_var(cls, 3), "") << "hidden variables are not counted";
}

TEST_F(ClassDeclaration, AClassWithoutVariablesGetsNoHiddenOnes) {
    compiled("BARE1", "%%\nMETHOD M\nEND\n");
    const int cls = declared("BARE1");
    ASSERT_GT(cls, 0) << rc_ << Errmes;
    // The count stays 0 instead of becoming 9: a method alone does not bring in the hidden
    // variables.
    EXPECT_EQ(cl_inf(cls, 1), 0);
}

TEST_F(ClassDeclaration, FlagPositionsAdvanceByElementsOverEightPlusOne) {
    compiled("FLAGS1", "INTEGER A\nINTEGER B(20)\nINTEGER C\n%%\n");
    class_sizes sizes;
    const int cls = declared("FLAGS1", &sizes);
    ASSERT_GT(cls, 0) << rc_ << Errmes;
    // Positions start at 1 and each variable takes elements / 8 + 1 with integer division. A takes
    // 1 / 8 + 1 = 1, so B is at 2; B takes 20 / 8 + 1 = 3, so C is at 5.
    const struct {
        const char* name;
        int position;
    } expected[] = {{"A", 1}, {"B", 2}, {"C", 5}};
    for (const auto& e : expected) {
        varan* v = nullptr;
        ASSERT_EQ(test_var(cls, e.name, &v), 1) << e.name;
        EXPECT_EQ(v->bit_offset, e.position) << e.name;
    }
    // 1 + 20 + 1 elements of 4 bytes give 88; the hidden variables add nothing to this size.
    EXPECT_EQ(sizes.data, 22 * 4);
    // The steps of A, B and C, plus the one position skipped at the start, give 6.
    EXPECT_EQ(sizes.flags, 1 + 3 + 1 + 1);
}

TEST_F(ClassDeclaration, ConstructorOfOnlyEndIsMarkedEmpty) {
    compiled("EMPTY1", "INTEGER A\n%%\nMETHOD Constructor\nEND\n");
    // One statement before END is enough for the constructor to count as not empty.
    compiled("FULL1", "INTEGER A\n%%\nMETHOD Constructor\n[R]A = 1\nEND\n");
    const int empty = declared("EMPTY1");
    const int full = declared("FULL1");
    ASSERT_GT(empty, 0) << Errmes;
    ASSERT_GT(full, 0) << Errmes;
    EXPECT_EQ(cl_inf(empty, 10), 1);
    EXPECT_EQ(cl_inf(full, 10), 0);
}

TEST_F(ClassDeclaration, TheRunsLeaveTheContextAsTheyFoundIt) {
    compiled("CTX1", "INTEGER A\nINTEGER B(3)\n%%\n");
    const int clacr = Clacr;
    const int level = Pror.pr_level;
    // A recognisable label is planted because a label that was already empty would not show
    // whether the runs had overwritten it.
    std::snprintf(Pror.pr_errlab, sizeof Pror.pr_errlab, "MINE");
    const int object = current_definition(9);
    ASSERT_GT(declared("CTX1"), 0) << rc_ << Errmes;
    EXPECT_EQ(Declobjmod, 0);
    EXPECT_EQ(Dbgdbg, 0);
    EXPECT_EQ(Clacr, clacr);
    EXPECT_EQ(Pror.pr_level, level);
    EXPECT_STREQ(Pror.pr_errlab, "MINE");
    EXPECT_EQ(current_definition(9), object);
    // Pror outlives the case, so the planted label is removed.
    Pror.pr_errlab[0] = 0;
}

TEST_F(ClassDeclaration, ADeadAttachedClassIsInvalidWithoutAnError) {
    compiled("DEAD1", "INTEGER A\n%%\n");
    int type = 0;
    const int row = obj_load("DEAD1", &type, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GT(row, 0) << Errmes;
    // The row is given a class number with no live class behind it, which makes the attachment
    // dead.
    ASSERT_EQ(obj_stc(row, CLASS_ENTRIES - 1), 0);
    int cls = 0;
    class_sizes sizes;
    // Only the return code reports the dead class; Errtvl stays 0, so a caller has to test the
    // code.
    EXPECT_EQ(declareClass("DEAD1", &type, &cls, &sizes), -166);
    EXPECT_EQ(Errtvl, 0);
    // The registry outlives the case, so the dead number is taken out of the row again.
    obj_stc(row, 0);
}

// Creating an instance by name when the registry row names a class that is gone (-166): the
// class is validated once more on demand (the label of Vtvlovs/Vtvlovf) and declared again; a
// validation that refuses it is the creation's failure.
TEST_F(ClassDeclaration, AnInvalidObjectIsValidatedOnceMoreThenCreated) {
    // Opening an output stream does not create directories, so the treatment's directory must
    // exist first.
    fs::create_directories(root_->path() / "DEMO" / "TRT");
    std::ofstream(root_->path() / "DEMO" / "TRT" / "VALID.src")
        << "End\nFunprog CHECK(C)\nEnd 1\nFunprog REFUSE(C)\nEnd 0\n";
    ASSERT_EQ(Script_validation(nullptr, "DEMO", "VALID", TS_TREATMENT, 0, 'S', false), 0)
        << Errmes;
    struct Case {
        const char* name;
        const char* label;
        bool created;
        const char* traced;
    };
    // The status that the label ends with decides the outcome: CHECK ends with 1 and the instance
    // is created, REFUSE ends with 0 and the creation fails.
    for (const Case& c : {Case{"DEAD2", "CHECK", true, "run VALID.CHECK : OK (status=1)"},
                          Case{"DEAD3", "REFUSE", false, "run VALID.REFUSE : ERROR (status=0)"}}) {
        SCOPED_TRACE(c.name);
        compiled(c.name, "INTEGER A\n%%\n");
        int type = 0;
        const int row = obj_load(c.name, &type, nullptr, nullptr, nullptr, nullptr);
        ASSERT_GT(row, 0) << Errmes;
        ASSERT_EQ(obj_stc(row, CLASS_ENTRIES - 1), 0);
        std::snprintf(Vtvlovs, sizeof Vtvlovs, "VALID");
        std::snprintf(Vtvlovf, sizeof Vtvlovf, "%s", c.label);
        const uint32_t instances = obj_tvg_get(nullptr, nullptr);
        tvl::result made{};
        const int rc = new_object_by_name(instances, c.name, reinterpret_cast<res_u*>(&made));
        // Cleared before the assertions, since a failing one leaves the case at once and the
        // validation label would stay set for later cases.
        Vtvlovs[0] = Vtvlovf[0] = 0;
        const std::string text = tvltest::trace_text(trace_);
        EXPECT_NE(text.find(std::string("val_object(name:") + c.name + ", force:1)"),
                  std::string::npos);
        EXPECT_NE(text.find(c.traced), std::string::npos) << text;
        if (c.created) {
            // On success the return value is the number of the newly declared class, which the
            // instance must also report.
            ASSERT_GT(rc, 0) << Errmes;
            EXPECT_EQ(made.type, TYP_STRUCT);
            EXPECT_EQ(class_of_instance(made.obj_ref), rc);
            EXPECT_NE(cher_var(rc, "A"), nullptr) << "the class of the recompiled program";
            // The program of the new class goes to held_ so that teardown releases it.
            held_.push_back(class_at(rc)->program);
            cbu_free(made.obj_ref);
        } else {
            // A refusal gives -165, distinct from the -166 that declaring a dead class returns.
            EXPECT_EQ(rc, -165) << Errmes;
            obj_stc(row, 0);
        }
        freeInstanceGroup(instances);
        raz_err();
    }
}

TEST_F(ClassDeclaration, TheRootClassHoldsTheHiddenDocument) {
    compiled("OBJECT", "%%\n");
    const int cls = declared("OBJECT");
    ASSERT_GT(cls, 0) << rc_ << Errmes;
    EXPECT_EQ(Vobject, cls);
    EXPECT_EQ(Tobject, static_cast<uint32_t>(class_at(cls)->object_type));  // the whole code
    // The script declares no variable, yet the count is 1, where any other class without variables
    // has 0.
    EXPECT_EQ(cl_inf(cls, 1), 1);
    varan* document = nullptr;
    ASSERT_EQ(test_var(cls, "~\x81", &document), 1);
    EXPECT_EQ(document->type, TYP_HANDLE);
}

// One row of the table: the caller's and callee's bytes before the call, and the callee's byte
// expected between stacking and unstacking. With caller false a null caller is passed and
// caller_byte has no effect.
struct security_case {
    const char* name;
    bool caller;
    uint8_t caller_byte;
    uint8_t callee_byte;
    uint8_t stacked;
};

class SecurityByte : public ::testing::TestWithParam<security_case> {};

TEST_P(SecurityByte, StackingCountsOnlyForASecuredCaller) {
    const security_case& c = GetParam();
    grctx caller{}, callee{};
    caller.gr_untrusted = c.caller_byte;
    callee.gr_untrusted = c.callee_byte;
    stackSecurityFlag(c.caller ? &caller : nullptr, &callee);
    EXPECT_EQ(callee.gr_untrusted, c.stacked);
    // Unstacking gets the same caller as stacking, and the callee must return to its first value
    // whether or not it was raised.
    unstackSecurityFlag(c.caller ? &caller : nullptr, &callee);
    EXPECT_EQ(callee.gr_untrusted, c.callee_byte);
}

// The callee's byte rises by one only in the second row, where 3 becomes 4 under a caller of 1. A
// caller of 0 or no caller leaves it alone, and 255 stays 255, where adding one to a uint8_t would
// wrap to 0.
INSTANTIATE_TEST_SUITE_P(Cases, SecurityByte,
                         ::testing::Values(security_case{"TrustedCaller", true, 0, 3, 3},
                                           security_case{"SecuredCaller", true, 1, 3, 4},
                                           security_case{"FixedCallee", true, 2, 255, 255},
                                           security_case{"NoCaller", false, 0, 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecurityByteOfTheRun, NoProgramRunningIs255) {
    // Prgcur is put back at the end because it would otherwise point to a local that no longer
    // exists; the checks are EXPECT, so a failure still reaches that line.
    grctx* former = Prgcur;
    Prgcur = nullptr;
    EXPECT_EQ(get_last_gmr_sec(), 255);
    grctx running{};
    running.gr_untrusted = 7;
    Prgcur = &running;
    EXPECT_EQ(get_last_gmr_sec(), 7);
    Prgcur = former;
}

}  // namespace
