// Statement handlers run in-process on hand-built cells: class copies, the assignment kinds the
// compilers do not emit, declarations in counting mode, the interruption question and the
// built-in functions that name the error's program and message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comm/classcopy.h"
#include "comm/classes.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "interp/assign.h"
#include "interp/declare.h"
#include "interp/handlers.h"
#include "interp/progctx.h"
#include "interp/progerr.h"
#include "interp/uiservices.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "support/case_name.h"
#include "support/cells.h"
#include "support/definitions.h"
#include "support/trace_file.h"
#include "values/layout.h"

namespace {

constexpr int NEXT = 41;  // the node after the statement
constexpr int ASSIGNMENT = 255, SET_INSTANCE_NO_SYS = 172, DECLARE_INTEGER = 36,
              DECLARE_INSTANCE = 213;

class Cells : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "assignment test");
        ASSERT_NE(group, 0u);
        program = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(init_pt_exp(program, group), 0);
        ASSERT_GE(valpin(program), 0);
        s_ins zero{};
        st_cel(&program->gr_ins, &zero, 1);
        raz_err();
    }
    void TearDown() override {
        raz_err();
        tvg_unlock(group);
        tvg_free(group);
    }
    // A class cell naming the definition of kind 1 with that abbreviation.
    int class_cell(const char* abbreviation) {
        const s_cla cell{1, stfide(program, abbreviation)};
        return stfcla(program, &cell);
    }
    int integer(int n) {
        const int32_t v = n;
        const int at = st_cel(&program->gr_int, &v, 1);
        const s_exp cell{302, 0, at, 0, 0, 0};
        return st_cel(&program->gr_exp, &cell, 1);
    }
    // The instruction with its kind (flag) and parameters; its node.
    int statement(int code, int flag, int elt1, int elt2, int elt3) {
        const s_ins ins{code, static_cast<int16_t>(flag), NEXT, elt1, elt2, elt3, 0};
        return st_cel(&program->gr_ins, &ins, 1);
    }
    using handler_fn = int (*)(res_u*, grctx*, int);
    int run(handler_fn handler, int node) {
        tvl::result result{};
        const int rc = handler(reinterpret_cast<res_u*>(&result), program, node);
        result.releaseGroup();
        return rc;
    }

    uint32_t group = 0;
    grctx* program = nullptr;
};

// The value of a variable of the class as the result lines print it.
std::string value_of(int cls, const char* name) {
    varan* var = nullptr;
    if (test_var(cls, name, &var) <= 0 || var == nullptr) return "(none)";
    tvl::result value{};
    res_u* v = reinterpret_cast<res_u*>(&value);
    const std::string text = get_value(var, nullptr, 0, v) < 0 ? "(error)" : tvltest::value_text(v);
    value.releaseGroup();
    return text;
}

// Two classes A and B with a variable of the same name, a variable of each alone, and a
// variable that the system field list names.
class ClassCopy : public Cells {
protected:
    void SetUp() override {
        Cells::SetUp();
        // Made once the engine has started.
        a = std::make_unique<tvltest::test_class>();
        b = std::make_unique<tvltest::test_class>();
        da = std::make_unique<tvltest::test_definition>(1, "A", a->cls());
        db = std::make_unique<tvltest::test_definition>(1, "B", b->cls());
        for (const char* d : {"Integer N = 1", "Char(5) T = a", "Integer ONLYA = 5",
                              "Integer KEEP = 2"})
            ASSERT_EQ(tvltest::let_variable(A(), d), 0) << d;
        for (const char* d : {"Integer N = 7", "Char(5) T = b", "Integer ONLYB = 9",
                              "Integer KEEP = 8"})
            ASSERT_EQ(tvltest::let_variable(B(), d), 0) << d;
    }
    void TearDown() override {
        Vtvlsti[0] = nullptr;
        db.reset();
        da.reset();
        b.reset();
        a.reset();
        Cells::TearDown();
    }
    int A() const { return a->cls(); }
    int B() const { return b->cls(); }
    std::unique_ptr<tvltest::test_class> a, b;
    std::unique_ptr<tvltest::test_definition> da, db;
};

TEST_F(ClassCopy, CopiesLikeNamedVariablesIntoTheTarget) {
    const int node = statement(ASSIGNMENT, 1, class_cell("A"), class_cell("B"), 0);
    ASSERT_EQ(run(assign_i, node), NEXT) << Errmes;
    EXPECT_EQ(value_of(A(), "N"), "7");
    EXPECT_EQ(value_of(A(), "T"), "b");
    EXPECT_EQ(value_of(A(), "KEEP"), "8");
    EXPECT_EQ(value_of(A(), "ONLYA"), "5");
    EXPECT_EQ(value_of(A(), "ONLYB"), "(none)");
    EXPECT_EQ(value_of(B(), "N"), "7");
}

TEST_F(ClassCopy, NoSystemCopyLeavesTheListedVariables) {
    static char keep[] = "KEEP";
    Vtvlsti[0] = keep;
    const int node = statement(SET_INSTANCE_NO_SYS, 1, class_cell("A"), class_cell("B"), 0);
    ASSERT_EQ(run(assign_i, node), NEXT) << Errmes;
    EXPECT_EQ(value_of(A(), "N"), "7");
    EXPECT_EQ(value_of(A(), "KEEP"), "2");
}

TEST_F(ClassCopy, PlainAssignmentIgnoresTheSystemList) {
    static char keep[] = "KEEP";
    Vtvlsti[0] = keep;
    const int node = statement(ASSIGNMENT, 1, class_cell("A"), class_cell("B"), 0);
    ASSERT_EQ(run(assign_i, node), NEXT) << Errmes;
    EXPECT_EQ(value_of(A(), "KEEP"), "8");
}

struct KindCase {
    const char* name;
    int kind;
    int rc;
    const char* detail;  // the end of the error detail
};

class Kinds : public Cells, public ::testing::WithParamInterface<KindCase> {};

TEST_P(Kinds, RefusedWithTheirError) {
    const KindCase& c = GetParam();
    const int node = statement(ASSIGNMENT, c.kind, integer(1), integer(2), 0);
    EXPECT_EQ(run(assign_i, node), c.rc);
    const std::string detail = Errmes;
    ASSERT_GE(detail.size(), std::string(c.detail).size()) << detail;
    EXPECT_EQ(detail.substr(detail.size() - std::string(c.detail).size()), c.detail) << detail;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Kinds,
    ::testing::Values(KindCase{"kind_4_not_allowed", 4, -50, "assign_i"},
                      KindCase{"unknown_kind", 8, -26, "assign_i"},
                      KindCase{"unknown_operator", '%', -26, "assign_i"}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(Cells, ObjectReferenceOfANumberIsNotAStructure) {
    tvltest::test_class c;
    ASSERT_EQ(tvltest::let_variable(c.cls(), "Integer N = 3"), 0);
    const int reference = an_expr(program, "@N");
    ASSERT_GT(reference, 0) << Errmes;
    int cls = -1;
    uint64_t instance = 1;
    EXPECT_EQ(gt_class_vbf(program, reference, &cls, &instance), -110);
    EXPECT_STREQ(Errmes, "N");
    EXPECT_EQ(cls, 0);
    EXPECT_EQ(instance, 0u);
}

// `N += literal` and `N -= literal` read the literal as its evaluation would: one step against
// the request's budget, whether the sum is made in place (an Integer, bound from the first run on)
// or on the general road (a Decimal); without a step left nothing is changed.
TEST_F(Cells, AddingALiteralCountsOneEvaluationStep) {
    struct row {
        const char* what;
        const char* declaration;
        int kind;
        long budget;
        int rc;
        const char* after;  // two runs later
    } rows[] = {
        {"Integer with a step left", "Integer N = 3", '+', 1, NEXT, "11"},
        {"Integer without a step left", "Integer N = 3", '+', 0, -26, "3"},
        {"Decimal with a step left", "Decimal N = 3", '-', 1, NEXT, "-5"},
        {"Decimal without a step left", "Decimal N = 3", '-', 0, -26, "3"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        tvltest::test_class c;
        ASSERT_EQ(tvltest::let_variable(c.cls(), r.declaration), 0);
        const int node = statement(ASSIGNMENT, r.kind, an_expr(program, "@N"), integer(4), 0);
        for (int run_number = 0; run_number < 2; ++run_number) {
            long left = -1;
            int rc = 0;
            {
                const calc_budget budget(r.budget, 60000);
                rc = run(assign_i, node);
                left = calc_work_left();
            }
            EXPECT_EQ(rc, r.rc) << Errmes;
            if (r.rc == NEXT) {
                EXPECT_EQ(left, 0);
            }
            raz_err();
        }
        EXPECT_EQ(value_of(c.cls(), "N"), r.after);
    }
}

// Counting mode adds up what the declarations would take and creates nothing.
TEST_F(Cells, CountingModeAddsUpAndCreatesNothing) {
    tvltest::test_class c;
    const int array = statement(DECLARE_INTEGER, TYP_INTEGER, 0, 0, an_expr(program, "@T(10)"));
    const int scalar = statement(DECLARE_INTEGER, TYP_INTEGER, 0, 0, an_expr(program, "@S"));
    ASSERT_EQ(chgdecl0(), 0);
    EXPECT_EQ(run(decla_i, array), NEXT) << Errmes;
    EXPECT_EQ(run(decla_i, scalar), NEXT) << Errmes;
    int bytes = -1, null_bytes = -1, count = -1;
    ASSERT_EQ(chgdecl1(&bytes, &null_bytes, &count), 0);
    // The scalar takes one element's storage and a null-flag byte, as an instance holds it.
    EXPECT_EQ(bytes, 11 * noct(TYP_INTEGER, 0));
    EXPECT_EQ(null_bytes, 3);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(value_of(c.cls(), "T"), "(none)");
    EXPECT_EQ(value_of(c.cls(), "S"), "(none)");
    // Out of counting mode the same statement creates the variable.
    EXPECT_EQ(run(decla_i, array), NEXT) << Errmes;
    EXPECT_EQ(value_of(c.cls(), "T"), "0");
}

// In a class script's declarations a SET label of the variable's name marks its writer.
TEST_F(Cells, ClassScriptDeclarationFindsAccessorLabels) {
    tvltest::test_class c;
    const int with_set = statement(DECLARE_INTEGER, TYP_INTEGER, 0, 0, an_expr(program, "@P"));
    const int without = statement(DECLARE_INTEGER, TYP_INTEGER, 0, 0, an_expr(program, "@Q"));
    stfelb(program, stfide(program, "SET"), with_set, stfide(program, "P"));
    Declobjmod = 1;
    EXPECT_EQ(run(decla_i, with_set), NEXT) << Errmes;
    EXPECT_EQ(run(decla_i, without), NEXT) << Errmes;
    Declobjmod = 0;
    varan* p = nullptr;
    varan* q = nullptr;
    ASSERT_GT(test_var(c.cls(), "P", &p), 0);
    ASSERT_GT(test_var(c.cls(), "Q", &q), 0);
    EXPECT_EQ(p->accessor_flags, 2);
    EXPECT_EQ(q->accessor_flags, 0);
}

// An open first dimension counts the 4 bytes of its reference whatever its size.
TEST_F(Cells, CountingModeOpenDimension) {
    const int reference = an_expr(program, "@O(5)");
    ASSERT_GT(reference, 0) << Errmes;
    const s_exp open{385, 0, 0, 0, 0, 0};
    gt_exp(program, reference)->tail = st_cel(&program->gr_exp, &open, 1);
    const int node = statement(DECLARE_INTEGER, TYP_INTEGER, 0, 0, reference);
    ASSERT_EQ(chgdecl0(), 0);
    EXPECT_EQ(run(decla_i, node), NEXT) << Errmes;
    int bytes = -1, null_bytes = -1, count = -1;
    ASSERT_EQ(chgdecl1(&bytes, &null_bytes, &count), 0);
    EXPECT_EQ(bytes, 4);
    EXPECT_EQ(null_bytes, 0);
    EXPECT_EQ(count, 1);
}

// A declaration that only checks a parameter: the variable must exist with the declared type.
TEST_F(Cells, ParameterDeclarationChecksTheType) {
    tvltest::test_class c;
    ASSERT_EQ(tvltest::let_variable(c.cls(), "Decimal D = 4"), 0);
    const int as_decimal = statement(DECLARE_INTEGER, TYP_DECIMAL, integer(1), 0,
                                     an_expr(program, "@D"));
    const int as_integer = statement(DECLARE_INTEGER, TYP_INTEGER, integer(1), 0,
                                     an_expr(program, "@D"));
    const int missing = statement(DECLARE_INTEGER, TYP_INTEGER, integer(1), 0,
                                  an_expr(program, "@M"));
    EXPECT_EQ(run(decla_i, as_decimal), NEXT) << Errmes;
    EXPECT_EQ(value_of(c.cls(), "D"), "4");
    EXPECT_EQ(run(decla_i, as_integer), -10);
    EXPECT_STREQ(Errmes, "D");
    raz_err();
    EXPECT_EQ(run(decla_i, missing), -6);
    EXPECT_EQ(value_of(c.cls(), "M"), "(none)");
}

TEST_F(Cells, InstanceClassNameMustBeAText) {
    tvltest::test_class c;
    const int node = statement(DECLARE_INSTANCE, TYP_INSTANCE, integer(5), 0,
                               an_expr(program, "@X"));
    EXPECT_EQ(run(decla_i, node), -10);
    EXPECT_STREQ(Errmes, "Instance");
    EXPECT_EQ(value_of(c.cls(), "X"), "(none)");
}

TEST_F(Cells, InstanceWithoutClassNameCannotBeBound) {
    tvltest::test_class c;
    const int16_t sizes[4] = {1}, lows[4] = {};
    EXPECT_EQ(cre_var_ex(c.cls(), "X", "", TYP_INSTANCE, 0, sizes, lows, 1, nullptr, 0, 0), -26);
    EXPECT_STREQ(Errmes, "create_struct (cname undefined)");
}

// The interruption question: the box of kind 4, and the answers that stop the program.
class Interruption : public Cells {
protected:
    void SetUp() override {
        Cells::SetUp();
        saved = get_ui_services();
        if (saved != nullptr) table = *saved;
        table.im_boi = [](int kind, const char16_t*, const char16_t* text, int) {
            Asked_kind = kind;
            Asked_text = text;
            return Answer;
        };
        set_ui_services(&table);
    }
    void TearDown() override {
        set_ui_services(saved);
        Prgcur = nullptr;
        Cells::TearDown();
    }
    static inline int Answer = 0, Asked_kind = 0;
    static inline std::u16string Asked_text;
    const ui_services_ops* saved = nullptr;
    ui_services_ops table{};
};

TEST_F(Interruption, AnswersFourAndFiveStopOthersContinue) {
    Prgcur = nullptr;
    const std::vector<std::pair<int, int>> answers = {{4, 0}, {5, 0}, {1, 1}, {6, 1}, {-7, -7}};
    for (const auto& [answer, rc] : answers) {
        Answer = answer;
        Asked_kind = 0;
        EXPECT_EQ(stdinter(NEXT), rc) << answer;
        EXPECT_EQ(Asked_kind, 4) << answer;
    }
}

TEST_F(Interruption, NodeEntryAsksLikeTheProgramEntry) {
    Answer = 1;
    Prgcur = program;
    Nodcur = 0;
    ASSERT_EQ(stdinter(program, 1), 1);
    const std::u16string with_line = Asked_text;
    ASSERT_EQ(stdinter(0), 1);
    EXPECT_EQ(Asked_text, with_line);
    ASSERT_EQ(stdinter(program, 0), 1);
    const std::u16string without_line = Asked_text;
    Prgcur = nullptr;
    ASSERT_EQ(stdinter(0), 1);
    EXPECT_EQ(Asked_text, without_line);
}

// The error's program, byte for byte or decoded from UTF-8, and the current error's text.
TEST_F(Cells, ErrorProgramAndMessageFunctions) {
    std::snprintf(Verrp, sizeof Verrp, "%s", "PR\xc3\xa9G");
    tvl::result value{};
    res_u* v = reinterpret_cast<res_u*>(&value);
    ASSERT_EQ(errprgp(v, program, nullptr), 0);
    EXPECT_EQ(value.type, TYP_CLBFILE);
    EXPECT_EQ(value.toU16string(), u"PR\u00e9G");
    value.releaseGroup();
    tvl::result bytes{};
    ASSERT_EQ(errp_f(reinterpret_cast<res_u*>(&bytes), program, nullptr), 0);
    EXPECT_EQ(bytes.toU16string().size(), 5u);
    bytes.releaseGroup();
    err_tvl(53, "d\xc3\xa9tail");
    tvl::result message{};
    ASSERT_EQ(errprgm(reinterpret_cast<res_u*>(&message), program, nullptr), 0);
    EXPECT_EQ(message.toU16string().rfind(u"d\u00e9tail", 0), 0u);
    message.releaseGroup();
    Verrp[0] = 0;
}

}  // namespace

namespace {

// Class script resolution: the object type is the name's hash whether or not the class is
// validated; validation on demand needs the force flag and both the script and its label named
// (running it is not part of this build: error 4 naming the validation).
struct ObjectCase {
    const char* name;
    int force;
    const char* script;
    const char* label;
    int rc;
    const char* traced;  // "" when "Vtvlovf:" is not traced
};

class ValObject : public Cells, public ::testing::WithParamInterface<ObjectCase> {};

TEST_P(ValObject, TypeIsTheHashOfTheName) {
    const ObjectCase& c = GetParam();
    static int serial = 0;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("val_object" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".tra");
    const auto trace = tvltest::trace_into(file, tvl::log::GENERAL);
    std::snprintf(Vtvlovs, sizeof Vtvlovs, "%s", c.script);
    std::snprintf(Vtvlovf, sizeof Vtvlovf, "%s", c.label);
    unsigned type = 0;
    EXPECT_EQ(val_object("CUSTOMER", &type, c.force), c.rc) << Errmes;
    Vtvlovs[0] = Vtvlovf[0] = 0;
    EXPECT_EQ(type, sdbm_otype("CUSTOMER"));
    const std::string text = tvltest::trace_text(file);
    const std::string entry = "val_object(name:CUSTOMER, force:" + std::to_string(c.force) + ") ";
    EXPECT_NE(text.find(entry), std::string::npos) << text;
    if (c.traced[0] != 0) {
        EXPECT_NE(text.find(c.traced), std::string::npos) << text;
    } else {
        EXPECT_EQ(text.find("Vtvlovf:"), std::string::npos) << text;
    }
    if (c.rc == -20) {
        EXPECT_NE(text.find("val_obj(CUSTOMER) return:-20"), std::string::npos) << text;
    }
    std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ValObject,
    ::testing::Values(
        ObjectCase{"not_forced", 0, "VALID", "CHECK", 0, ""},
        ObjectCase{"forced_without_script", 1, "", "CHECK", 0, "Vtvlovf:CHECK Vtvlovs:"},
        ObjectCase{"forced_without_label", 1, "VALID", "", 0, "Vtvlovf: Vtvlovs:VALID"},
        // The validation script is not there: its load fails.
        ObjectCase{"forced_and_named", 1, "VALID", "CHECK", -20, "Vtvlovf:CHECK Vtvlovs:VALID"}),
    tvltest::case_name);

}  // namespace
