// Variables inside expressions, the cases a cells file cannot show: the look-up cache in the
// class-identifier cell, classes of kind 9, member chains through object instances, arguments
// passed by reference, one character of a text, and ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "eval/infofn.h"
#include "eval/lists.h"
#include "eval/maxtab.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/cells.h"
#include "support/definitions.h"
#include "support/memory_use.h"
#include "support/var_fixture.h"
#include "support/case_name.h"

namespace {

constexpr int VARIABLE = 309, SYSTEM_VARIABLE = 310, MEMBER_CHAIN = 329, LITERAL = 302;
constexpr uint16_t OBJ_TYPE = 96;

// A program in its own group, the test class, and builders of its cells.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::eval_engine_start(), 0);
        raz_err();
        memory = tvltest::memory_in_use();
        klass = std::make_unique<tvltest::test_class>();
        ASSERT_GT(klass->cls(), 0);
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "variables test");
        ASSERT_NE(group, 0u);
        p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        ASSERT_EQ(init_pt_exp(p, group), 0);
    }
    void TearDown() override {
        tvg_free(group);
        klass.reset();
        EXPECT_EQ(tvltest::memory_in_use(), memory) << "memory or groups left behind";
    }

    // Declares a variable of the test class ("#let" text).
    void let(const std::string& text) {
        ASSERT_EQ(tvltest::let_variable(klass->cls(), text), 0) << text << ": " << Errmes;
    }
    int constant(int32_t v) { return st_cel(&p->gr_int, &v, 1); }
    int cid(const char* name, int class_cell = 0) {
        s_cid cell{};
        cell.ci_class = class_cell;
        cell.ci_iden = stfide(p, name);
        return st_cel(&p->gr_cid, &cell, 1);
    }
    int exp(int code, int type, int object, int header = 0, int tail = 0, int next = 0) {
        const s_exp e{code, type, object, header, tail, next};
        return st_cel(&p->gr_exp, &e, 1);
    }
    // A literal Integer cell, chained to next.
    int number(int32_t v, int next = 0) { return exp(LITERAL, 0, constant(v), 0, 0, next); }
    // A chain of literal cells for the values; its first node (0 for none).
    int numbers(const std::vector<int>& values) {
        int next = 0;
        for (auto it = values.rbegin(); it != values.rend(); ++it) next = number(*it, next);
        return next;
    }
    // A variable reference with its indexes and upper bounds.
    int ref(const char* name, const std::vector<int>& indexes = {},
            const std::vector<int>& uppers = {}, int next = 0) {
        const int h = numbers(indexes), t = numbers(uppers);
        return exp(VARIABLE, 0, cid(name), h, t, next);
    }
    // The evaluation of node as a result line.
    std::string eval(int node) { return tvltest::eval_line(p, node); }
    varan* var(const char* name) { return cher_var(klass->cls(), name); }

    tvltest::memory_use memory;
    std::unique_ptr<tvltest::test_class> klass;
    uint32_t group = 0;
    grctx* p = nullptr;
};

// --- The look-up cache --------------------------------------------------------------------------

TEST_F(Program, ASecondReadUsesTheCachedDescriptorUntilAListChanges) {
    let("Integer N = 1");
    let("Integer M = 2");
    const int node = ref("N");
    ASSERT_EQ(eval(node), "T=302 V=1");
    s_cid* cell = gt_cid(p, gt_exp(p, node)->objectId);
    EXPECT_EQ(reinterpret_cast<varan*>(cell->ci_reserved[0]), var("N"));
    EXPECT_EQ(cell->ci_reserved[1], Var_optim);
    // A descriptor planted with the current stamp is read without any look-up.
    for (int kind = 0; kind < DEF_KINDS; ++kind) {
        cell->ci_reserved[0] = reinterpret_cast<intptr_t>(var("M"));
        cell->ci_reserved[1] = Var_optim;
        EXPECT_EQ(eval(node), "T=302 V=2") << "kind " << kind;
        ASSERT_EQ(add_def(kind, 1000), 0);
        EXPECT_EQ(eval(node), "T=302 V=1") << "add_def of kind " << kind;
        ASSERT_EQ(rem_def(kind, 1000), 0);
    }
}

TEST_F(Program, ReplacingTheCurrentDefinitionForcesANewLookUp) {
    let("Integer N = 1");
    const uint32_t g = tvg_get(nullptr, nullptr, tvg::VARIABLES, "other class");
    const int other = gen_class(g, "W", 0, 256, 4, 1, 0);
    ASSERT_GT(other, 0);
    ASSERT_EQ(tvltest::let_variable(other, "Integer N = 2"), 0) << Errmes;
    const int node = exp(VARIABLE, 0, cid("N", 1));  // N of kind V's list
    EXPECT_EQ(eval(node), "T=302 V=1");
    ASSERT_EQ(rep_def(1, other), 0);
    EXPECT_EQ(eval(node), "T=302 V=2");
    ASSERT_EQ(rep_def(1, klass->cls()), 0);
    EXPECT_EQ(eval(node), "T=302 V=1");
    free_class(other);
    tvg_free(g);
}

// --- Classes of kind 9 ----------------------------------------------------------------------------

// A class of kind 9 holding "~H" and "P", reached from the default search list either as a
// class number or through the reference to kind 9's list.
struct HiddenCase {
    const char* name;
    bool listed_in_kind9;
    bool as_reference;  // 1014 in the default list, else the class number
    const char* plain;  // result of reading P
    const char* hidden; // result of reading ~H
};
void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class KindNine : public Program, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(KindNine, OnlyHiddenNamesAreSearchedThere) {
    const HiddenCase& c = GetParam();
    const uint32_t g = tvg_get(nullptr, nullptr, tvg::VARIABLES, "kind 9 class");
    const int k9 = gen_class(g, "K9", 0, 256, 4, 1, 0);
    ASSERT_GT(k9, 0);
    ASSERT_EQ(tvltest::let_variable(k9, "Integer ~H = 7"), 0) << Errmes;
    ASSERT_EQ(tvltest::let_variable(k9, "Integer P = 8"), 0) << Errmes;
    int32_t saved[DEF_ENTRIES + 1] = {};
    get_def(0, saved, DEF_ENTRIES + 1);
    if (c.listed_in_kind9) add_def(9, k9);
    add_def(0, c.as_reference ? 1014 : k9);
    EXPECT_EQ(eval(ref("P")), c.plain);
    EXPECT_EQ(eval(ref("~H")), c.hidden);
    set_def(0, saved);
    if (c.listed_in_kind9) rem_def(9, k9);
    free_class(k9);
    tvg_free(g);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KindNine,
    ::testing::Values(HiddenCase{"kind9_class_number", true, false, "E=6 M=P", "T=302 V=7"},
                      HiddenCase{"kind9_reference", true, true, "E=6 M=P", "T=302 V=7"},
                      HiddenCase{"other_class_number", false, false, "T=302 V=8", "T=302 V=7"},
                      HiddenCase{"empty_kind9_reference", false, true, "E=6 M=P", "E=6 M=~H"}),
    tvltest::case_name);

// --- Definitions of other kinds ----------------------------------------------------------------------

// Class W holds N = 2 and Q = 3 and is defined as "AB" of kind 5 (M) and as "CD" of kind 6 (F);
// the test class holds N = 1. A definition number is no class number, so every hit through a
// definition went through the kind's converter.
TEST_F(Program, DefinitionsOfOtherKindsResolveThroughTheirResolversAndConverter) {
    let("Integer N = 1");
    const uint32_t g = tvg_get(nullptr, nullptr, tvg::VARIABLES, "defined class");
    const int w = gen_class(g, "W", 0, 256, 4, 1, 0);
    ASSERT_GT(w, 0);
    ASSERT_EQ(tvltest::let_variable(w, "Integer N = 2"), 0) << Errmes;
    ASSERT_EQ(tvltest::let_variable(w, "Integer Q = 3"), 0) << Errmes;
    {
        const tvltest::test_definition module(5, "AB", w), form(6, "CD", w);
        ASSERT_NE(module.number(), 0);
        ASSERT_NE(form.number(), 0);
        const struct {
            const char* what;
            int kind;
            const char* abbreviation;  // null: none
            const char* name;
            const char* result;
        } cases[] = {
            {"kind and abbreviation", 5, "AB", "N", "T=302 V=2"},
            {"kind 6 and its abbreviation", 6, "CD", "Q", "T=302 V=3"},
            {"an abbreviation the kind does not resolve", 5, "ZZ", "N", "E=7 M=[M:ZZ]"},
            {"another kind's abbreviation", 5, "CD", "N", "E=7 M=[M:CD]"},
            {"a name the defined class does not hold", 5, "AB", "NOPE", "E=6 M=NOPE"},
            {"the kind's list", 5, nullptr, "N", "T=302 V=2"},
            {"kind 7 walks kind 6's list", 7, nullptr, "Q", "T=302 V=3"},
            {"an abbreviation alone, through a reference of the default list", 0, "AB", "Q",
             "T=302 V=3"},
            {"the default list reaches kind 5's list", 0, nullptr, "Q", "T=302 V=3"},
            {"the default list holds the test class before kind 5", 0, nullptr, "N", "T=302 V=1"},
        };
        for (const auto& c : cases) {
            s_cla cla{c.kind != 0 ? 2 * c.kind - 1 : 0,
                      c.abbreviation != nullptr ? stfide(p, c.abbreviation) : 0};
            const int class_cell = c.kind != 0 || c.abbreviation != nullptr
                                       ? st_cel(&p->gr_cla, &cla, 1)
                                       : 0;
            EXPECT_EQ(eval(exp(VARIABLE, 0, cid(c.name, class_cell))), c.result) << c.what;
        }
    }
    EXPECT_EQ(eval(ref("Q")), "E=6 M=Q") << "the definitions are gone";
    free_class(w);
    tvg_free(g);
}

// --- Member chains ----------------------------------------------------------------------------------

// An object class (QTY, and NEXT referencing the same class), one instance, and O in the test
// class designating it.
class Members : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        ogroup = tvg_get(nullptr, nullptr, tvg::VARIABLES, "object class");
        ocls = gen_class(ogroup, "ORDER", 9, 4096, 8, 1, 0);
        ASSERT_GT(ocls, 0);
        Class[ocls]->object_type = OBJ_TYPE;
        const int16_t one = 1, zero = 0;
        ASSERT_EQ(cre_var(ocls, "QTY", TYP_INTEGER, 0, &one, &zero, 1, nullptr, 0, 0), 0);
        ASSERT_EQ(cre_var(ocls, "NEXT", OBJ_TYPE, 0, &one, &zero, 1, nullptr, 0, 0), 0);
        s_cls* c = Class[ocls];
        const int used = c->used;
        cbu_free(c->values);
        c->values = 0;
        instances = obj_tvg_get(nullptr, nullptr);
        ASSERT_EQ(cbu_new(2, instances, static_cast<uint32_t>(used + 4), &instance, "order"), 0);
        ASSERT_EQ(cbu_set_obj_info(instance, ocls, OBJ_TYPE, 2), 0);
        varan* qty = cher_var(ocls, "QTY");
        qty->instance = instance;
        ASSERT_EQ(tvltest::put(qty, {0}, 5), 0) << Errmes;
        qty->instance = 0;
        let("Integer N = 3");
        ASSERT_EQ(cre_var(klass->cls(), "O", OBJ_TYPE, 0, &one, &zero, 1, nullptr, 0, 0), 0);
        tvl::result r{};
        r.type = TYP_STRUCT;
        r.obj_type = OBJ_TYPE;
        r.obj_ref = instance;
        const int16_t at = 0;
        ASSERT_EQ(assign(var("O"), &at, 1, reinterpret_cast<res_u*>(&r)), 0) << Errmes;
        raz_err();
    }
    void TearDown() override {
        if (instance != 0 && cbu_if(instance) != 0) cbu_free(instance);
        if (instances != 0) freeInstanceGroup(instances);
        free_class(ocls);
        tvg_free(ogroup);
        Program::TearDown();
    }
    // A chain of links (each a name, or a system-variable code written "#code"); the members
    // (one-element arrays of the instance) carry the index 0.
    int chain(const std::vector<std::string>& links) {
        int next = 0;
        for (auto it = links.rbegin(); it != links.rend(); ++it) {
            const int index = it + 1 != links.rend() ? number(0) : 0;
            if ((*it)[0] == '#')
                next = exp(SYSTEM_VARIABLE, 0, std::stoi(it->substr(1)), index, 0, next);
            else
                next = exp(VARIABLE, 0, cid(it->c_str()), index, 0, next);
        }
        return exp(MEMBER_CHAIN, 0, next);
    }

    uint32_t ogroup = 0;
    int ocls = 0;
    uint32_t instances = 0;  // the instances' group
    uint64_t instance = 0;
};

// type counts a variable of an object class as an object (524), whatever its class.
TEST_F(Members, TypeOfAnObjectVariableIsTheObjectNumber) {
    EXPECT_EQ(eval(exp(64, 0, 0, ref("O"))), "T=302 V=524");
    EXPECT_EQ(eval(exp(64, 0, 0, ref("N"))), "T=302 V=4");
}

TEST_F(Members, ReadThroughAnInstanceAndRefusedWithTheRightName) {
    const struct {
        std::vector<std::string> links;
        const char* result;
    } cases[] = {
        {{"O", "QTY"}, "T=302 V=5"},
        {{"O", "NOPE"}, "E=112 M=NOPE"},
        {{"O", "#86"}, "E=112 M=this"},
        {{"O", "NEXT", "QTY"}, "E=133 M=NEXT"},
        {{"N", "QTY"}, "E=110 M=N"},
        {{"O", "QTY", "QTY"}, "E=110 M=QTY"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(chain(c.links)), c.result) << c.links.back();
}

TEST_F(Members, AReleasedInstanceIsRefusedWithTheObjectVariablesName) {
    const int node = chain({"O", "QTY"});
    ASSERT_EQ(eval(node), "T=302 V=5");
    ASSERT_EQ(cbu_free(instance), 0);
    EXPECT_EQ(eval(node), "E=133 M=O");
}

// The object that owns the last member of a chain (the method's owner), or the last member
// itself when it is an object reference.
TEST_F(Members, TheOwnerOfAMethodIsTheLastObjectOfTheChain) {
    const struct {
        const char* base;
        std::vector<std::string> members;
        int rc;
        const char* object;  // name of the descriptor given back
        const char* text;
        int recorded;        // the error recorded
    } cases[] = {
        {"O", {"PRINT"}, 0, "O", "O.PRINT", 0},
        {"O", {"QTY"}, 0, "O", "O.QTY", 0},
        {"O", {"NEXT"}, 0, "NEXT", "NEXT", 0},
        {"O", {"NOPE", "PRINT"}, -112, nullptr, nullptr, 0},
        {"N", {"PRINT"}, -110, nullptr, nullptr, 110},
    };
    for (const auto& c : cases) {
        raz_err();
        std::vector<std::string> links{c.base};
        links.insert(links.end(), c.members.begin(), c.members.end());
        s_exp* link = var_fnxt(p, gt_exp(p, chain(links)));
        int16_t indexes[4] = {0};
        int count = 1;
        varan* object = nullptr;
        char text[260] = {};
        const int rc = give_mdvar(p, link, var(c.base), indexes, &count, &object, text);
        EXPECT_EQ(rc, c.rc) << c.members.front();
        EXPECT_EQ(Errtvl, c.recorded) << c.members.front();
        if (rc < 0) continue;
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->name, c.object);
        EXPECT_STREQ(text, c.text);
        free_tmpvar(object);
    }
}

// --- Argument lists ------------------------------------------------------------------------------------

// Releases what a caller of bldarg releases besides the list's group: the temporary
// descriptors' groups and the values' storage.
void release_arguments(param* list) {
    for (param* r = list; r != nullptr && r->kind != 0; ++r) {
        if (r->group != 0) tvg_free(r->group);
        reinterpret_cast<tvl::result*>(&r->value)->releaseGroup();
    }
}

class Arguments : public Members {
protected:
    // An argument written as: a number; "#code" a system variable; "A.B" a member chain;
    // "N(i)" a reference with an index; "X/Y" or "X-Y" the operation over two arguments;
    // otherwise a plain reference.
    int argument(const std::string& text) {
        const size_t op = text.find_first_of("/-", 1);
        if (op != std::string::npos)
            return exp(text[op] == '/' ? 261 : 259, 0, 0, argument(text.substr(0, op)),
                       argument(text.substr(op + 1)));
        if (std::isdigit(static_cast<unsigned char>(text[0]))) return number(std::stoi(text));
        if (text[0] == '#') return exp(SYSTEM_VARIABLE, 0, std::stoi(text.substr(1)));
        if (text.find('.') != std::string::npos) {
            std::vector<std::string> links;
            std::istringstream in(text);
            for (std::string link; std::getline(in, link, '.');) links.push_back(link);
            return chain(links);
        }
        const size_t open = text.find('(');
        if (open == std::string::npos) return ref(text.c_str());
        return ref(text.substr(0, open).c_str(), {std::stoi(text.substr(open + 1))});
    }
    // The arguments written with blanks between them, chained; the first node.
    int arguments(const std::string& text) {
        std::istringstream in(text);
        std::vector<int> nodes;
        for (std::string word; in >> word;) nodes.push_back(argument(word));
        for (size_t i = 0; i + 1 < nodes.size(); ++i) gt_exp(p, nodes[i])->next = nodes[i + 1];
        return nodes.front();
    }
};

// Each list is built in a group of its own; once the caller has released it, or once a failing
// argument ended it, nothing is left behind.
TEST_F(Arguments, AListGivesTheLastArgumentsResultAndKeepsNothingWhenAnArgumentFails) {
    let("Integer A(1..3) = 4, 5, 6");
    let("Char(10) T = ab");
    const struct {
        const char* what;
        const char* arguments;
        int rc;
        const char* records;  // per record: v a value, r the variable's own descriptor, t a
                              // temporary descriptor; or the error text
    } cases[] = {
        {"a value last", "7 A(2) 9", 302, "vrv"},
        {"a reference last", "7 A", 1, "vr"},
        {"a text value last", "A T-T", 381, "rv"},
        {"a member chain and a system variable", "O.QTY #26", 1, "tt"},
        {"a failing first argument", "NOPE 7", -6, "NOPE"},
        {"an unknown variable after a chain, a system variable and a text", "O.QTY #26 T-T NOPE",
         -6, "NOPE"},
        {"a failing value after them", "O.QTY #26 T-T 1/0", -53, "src/calcdiv:242.div_exp"},
        {"a failing member after a system variable", "#26 O.NOPE", -112, "NOPE"},
    };
    for (const auto& c : cases) {
        raz_err();
        const int first = arguments(c.arguments);
        const tvltest::memory_use before = tvltest::memory_in_use();
        const uint32_t list_group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "arguments");
        ASSERT_NE(list_group, 0u);
        param* list = nullptr;
        param* end = nullptr;
        const int rc = bldarg(p, static_cast<unsigned>(first), list_group, 0, nullptr, &list, &end);
        EXPECT_EQ(rc, c.rc) << c.what << ": " << Errmes;
        if (rc < 0) {
            EXPECT_STREQ(Errmes, c.records) << c.what;
            EXPECT_EQ(list, nullptr) << c.what;
            EXPECT_EQ(end, nullptr) << c.what;
        } else {
            std::string records;
            for (param* r = list; r != nullptr && r->kind != 0; ++r)
                records += r->kind == 312 ? 'v' : r->kind != VARIABLE ? '?' : r->group ? 't' : 'r';
            EXPECT_EQ(records, c.records) << c.what;
            EXPECT_EQ(end, list + records.size()) << c.what;
            release_arguments(list);
        }
        tvg_free(list_group);
        EXPECT_EQ(tvltest::memory_in_use(), before) << c.what;
    }
    param* list = nullptr;
    param* end = nullptr;
    EXPECT_EQ(bldarg(p, 0, group, 0, nullptr, &list, &end), 0) << "no argument";
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(end, nullptr);
}

TEST_F(Arguments, TheRecordsDescribeWhatEachArgumentDesignates) {
    let("Integer A(1..3) = 4, 5, 6");
    param* list = nullptr;
    param* end = nullptr;
    ASSERT_EQ(bldarg(p, static_cast<unsigned>(arguments("7 A(2) O.QTY #26 9")), group, 0, nullptr,
                     &list, &end),
              302)
        << Errmes;
    EXPECT_EQ(list[0].value.int_val, 7);
    EXPECT_EQ(list[1].var, var("A"));
    EXPECT_EQ(list[1].low[0], 2);
    EXPECT_EQ(list[1].size[0], 0) << "an index pins its dimension";
    // The member is a descriptor bound to the instance O designates.
    EXPECT_STREQ(list[2].var->name, "QTY");
    EXPECT_EQ(list[2].var->instance, instance);
    // The system variables' values live in their class's instance: a copy bound to it.
    const s_cls* system = live_class(Cl_sys);
    ASSERT_NE(system, nullptr);
    EXPECT_NE(list[3].group, 0u);
    EXPECT_EQ(list[3].var->instance, system->link);
    EXPECT_EQ(list[3].var->class_index, Cl_sys);
    EXPECT_EQ(list[4].value.int_val, 9);
    EXPECT_EQ(end, &list[5]);
    EXPECT_EQ(end->kind, 0);
    release_arguments(list);
}

// --- Arguments by reference ---------------------------------------------------------------------------

struct ByRefCase {
    const char* name;
    std::vector<int> firsts, uppers;
    int rc;
    std::vector<int> low, size;  // per dimension when rc >= 0
};
void PrintTo(const ByRefCase& c, std::ostream* os) { *os << c.name; }

class ByReference : public Program, public ::testing::WithParamInterface<ByRefCase> {};

// A(1..5, 0..2) passed with the case's indexes and upper bounds.
TEST_P(ByReference, DescribesTheCoveredPart) {
    const ByRefCase& c = GetParam();
    const int16_t sizes[2] = {5, 3}, lows[2] = {1, 0};
    ASSERT_EQ(cre_var(klass->cls(), "A", TYP_INTEGER, 0, sizes, lows, 2, nullptr, 0, 0), 0);
    param out{};
    const int rc = parexp_info(p, gt_exp(p, ref("A", c.firsts, c.uppers)), &out);
    ASSERT_EQ(rc, c.rc) << Errmes;
    if (rc < 0) {
        EXPECT_STREQ(Errmes, "A");
        return;
    }
    EXPECT_EQ(out.var, var("A"));
    EXPECT_EQ(out.kind, VARIABLE);
    for (size_t d = 0; d < c.low.size(); ++d) {
        EXPECT_EQ(out.low[d], c.low[d]) << "dimension " << d;
        EXPECT_EQ(out.size[d], c.size[d]) << "dimension " << d;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ByReference,
    ::testing::Values(ByRefCase{"whole", {}, {}, 2, {1, 0}, {5, 3}},
                      ByRefCase{"first_index_pins", {3}, {}, 2, {3, 0}, {0, 3}},
                      ByRefCase{"range", {2}, {4}, 2, {2, 0}, {3, 3}},
                      ByRefCase{"both_ranges", {2, 1}, {5, 2}, 2, {2, 1}, {4, 2}},
                      ByRefCase{"negative_size", {4}, {2}, -50, {}, {}},
                      ByRefCase{"one_element_range", {4}, {4}, 2, {4, 0}, {1, 3}},
                      ByRefCase{"range_to_the_end", {4}, {5}, 2, {4, 0}, {2, 3}},
                      ByRefCase{"range_past_the_end", {4}, {6}, -8, {}, {}},
                      ByRefCase{"first_at_lowest", {1}, {}, 2, {1, 0}, {0, 3}},
                      ByRefCase{"first_below_lowest", {0}, {}, -8, {}, {}},
                      ByRefCase{"pinned_last", {5}, {}, 2, {5, 0}, {0, 3}},
                      ByRefCase{"pinned_past_the_end", {6}, {}, -8, {}, {}},
                      ByRefCase{"three_on_two_dimensions", {1, 0, 0}, {}, -55, {}, {}}),
    tvltest::case_name);

TEST_F(Program, DeclaredRangesMapOntoTheArgumentsFreeDimensions) {
    param argument{};
    argument.ndim = 2;
    argument.low[0] = 3;   // pinned
    argument.low[1] = 0;
    argument.size[1] = 3;
    int16_t lowest[4], sizes[4], positions[4];
    // P(10..12) matches the free dimension; P(0..1) does not; two ranges are one too many.
    EXPECT_EQ(decla_par(p, gt_exp(p, ref("P", {10}, {12})), &argument, lowest, sizes, positions), 1);
    EXPECT_EQ(lowest[0], 10);
    EXPECT_EQ(sizes[0], 3);
    EXPECT_EQ(positions[0], 1);
    EXPECT_EQ(decla_par(p, gt_exp(p, ref("P", {0}, {1})), &argument, lowest, sizes, positions), -8);
    raz_err();
    EXPECT_EQ(decla_par(p, gt_exp(p, ref("P", {0, 0}, {2, 2})), &argument, lowest, sizes, positions),
              -55);
    raz_err();
    EXPECT_EQ(decla_par(p, gt_exp(p, ref("P")), &argument, lowest, sizes, positions), 1);
    EXPECT_EQ(lowest[0], 0);
    EXPECT_EQ(sizes[0], 3);
    // First indexes without upper bounds (or the reverse) is a corrupt reference.
    EXPECT_EQ(decla_par(p, gt_exp(p, ref("P", {10})), &argument, lowest, sizes, positions), -26);
    EXPECT_STREQ(Errmes, "P");
    raz_err();
    EXPECT_EQ(decla_par(p, gt_exp(p, ref("P", {}, {12})), &argument, lowest, sizes, positions),
              -26);
    raz_err();
}

// --- One character, ranges ----------------------------------------------------------------------------

TEST_F(Program, OneCharacterOfATextElement) {
    let("Clbfile T = hello");
    let("Integer N = 1");
    const struct {
        int position;
        const char* text;
    } cases[] = {{1, "h"}, {5, "o"}, {0, ""}, {6, ""}, {-1, ""}};
    for (const auto& c : cases) {
        tvl::result r{};
        ASSERT_EQ(getcvar(reinterpret_cast<res_u*>(&r), var("T"), nullptr, 0, c.position), 0);
        EXPECT_EQ(r.type, TYP_CLBFILE);
        EXPECT_EQ(r.toString(), c.text) << c.position;
        r.releaseGroup();
    }
    tvl::result r{};
    EXPECT_EQ(getcvar(reinterpret_cast<res_u*>(&r), var("N"), nullptr, 0, 1), -10);
    EXPECT_STREQ(Errmes, "N");
}

TEST_F(Program, RangesOfAOneDimensionVariable) {
    let("Integer A(2..6) = 1, 2, 3, 4, 5");
    // D(1..) is dynamic; its highest element is 40.
    const int16_t dynamic = DYNAMIC_SIZE, low = 1;
    ASSERT_EQ(cre_var(klass->cls(), "D", TYP_INTEGER, 0, &dynamic, &low, 1, nullptr, 0, 0), 0);
    ASSERT_EQ(tvltest::put(var("D"), {40}, 7), 0) << Errmes;
    const struct {
        const char* name;
        std::vector<int> firsts, uppers;
        int first, last;
    } cases[] = {{"A", {}, {}, 2, 6},   {"A", {3}, {}, 3, 3}, {"A", {3}, {5}, 3, 5},
                 {"D", {}, {}, 1, 40},  {"D", {5}, {}, 5, 40}};
    for (const auto& c : cases) {
        varan* v = nullptr;
        int16_t first = 0, last = 0;
        ASSERT_EQ(varmul(p, ref(c.name, c.firsts, c.uppers), &v, &first, &last, nullptr), 0)
            << Errmes;
        EXPECT_EQ(v, var(c.name));
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
    varan* v = nullptr;
    int16_t first = 0, last = 0;
    tvl::result value{};
    EXPECT_EQ(varmul(p, number(4), &v, &first, &last, reinterpret_cast<res_u*>(&value)), -10);
    raz_err();
    EXPECT_EQ(varmul(p, number(4), &v, &first, &last, nullptr), -26);
    EXPECT_STREQ(Errmes, "Null result on varmul");
}

}  // namespace

namespace {

// The first dimension of static and dynamic arrays, and of a variable whose class is gone.
TEST_F(Program, FirstDimensionOfStaticAndDynamicArrays) {
    let("Integer A(2..6)");
    const int16_t dynamic = DYNAMIC_SIZE, low = 1;
    ASSERT_EQ(cre_var(klass->cls(), "D", TYP_INTEGER, 0, &dynamic, &low, 1, nullptr, 0, 0), 0);
    const auto answer = [](int (*fn)(res_u*, varan*), varan* v) {
        tvl::result r{};
        const int rc = fn(reinterpret_cast<res_u*>(&r), v);
        return rc < 0 ? rc : static_cast<int>(r.int_val);
    };
    EXPECT_EQ(answer(maxtab2, var("A")), 5);
    EXPECT_EQ(answer(maxtab3, var("A")), 6);
    EXPECT_EQ(answer(maxtab2, var("D")), 0) << "an empty dynamic array: lowest index - 1";
    EXPECT_EQ(answer(maxtab3, var("D")), 0);
    ASSERT_EQ(tvltest::put(var("D"), {40}, 7), 0) << Errmes;
    EXPECT_EQ(answer(maxtab2, var("D")), 40);
    EXPECT_EQ(answer(maxtab3, var("D")), 40);
    varan copy = *var("A");
    copy.class_index = 0;
    EXPECT_EQ(answer(maxtab2, &copy), -7);
}

}  // namespace

namespace {

// --- List walks ---------------------------------------------------------------------------------------

// The list function of code over the arguments from node first, as a result line.
std::string list_line(grctx* p, int code, int first) {
    s_exp call{code, 0, 0, first, 0, 0};
    const int node = st_cel(&p->gr_exp, &call, 1);
    return tvltest::eval_line(p, node);
}

TEST_F(Program, ATwoDimensionArrayIsWalkedFirstIndexFastest) {
    const int16_t sizes[2] = {2, 3}, lows[2] = {1, 0};
    ASSERT_EQ(cre_var(klass->cls(), "M", TYP_CLBFILE, 0, sizes, lows, 2, nullptr, 0, 0), 0);
    const char* letters = "abcdef";
    int k = 0;
    for (int16_t j = 0; j <= 2; ++j)
        for (int16_t i = 1; i <= 2; ++i)
            ASSERT_EQ(tvltest::put(var("M"), {i, j}, std::string(1, letters[k++])), 0) << Errmes;
    EXPECT_EQ(list_line(p, 75, ref("M")), "T=381 V=abcdef");
    EXPECT_EQ(list_line(p, 75, ref("M", {1, 1}, {2, 2})), "T=381 V=cdef");
    EXPECT_EQ(list_line(p, 75, ref("M", {2, 0}, {1, 2})), "T=381 V=") << "an empty range";
}

TEST_F(Members, ElementsOfReleasedInstancesAreSkippedAndCountInPositions) {
    // OS(0..2) designates this instance, a second one that is then released, and this one.
    const int16_t three = 3, zero = 0;
    ASSERT_EQ(cre_var(klass->cls(), "OS", OBJ_TYPE, 0, &three, &zero, 1, nullptr, 0, 0), 0);
    uint64_t gone = 0;
    const uint32_t gone_group = obj_tvg_get(nullptr, nullptr);
    ASSERT_EQ(cbu_new(2, gone_group, 64, &gone, "gone"), 0);
    ASSERT_EQ(cbu_set_obj_info(gone, ocls, OBJ_TYPE, 2), 0);
    const uint64_t targets[3] = {instance, gone, instance};
    for (int16_t i = 0; i < 3; ++i) {
        tvl::result r{};
        r.type = TYP_STRUCT;
        r.obj_type = OBJ_TYPE;
        r.obj_ref = targets[i];
        ASSERT_EQ(assign(var("OS"), &i, 1, reinterpret_cast<res_u*>(&r)), 0) << Errmes;
    }
    ASSERT_EQ(cbu_free(gone), 0);
    ASSERT_EQ(freeInstanceGroup(gone_group), 0);
    // OS(0..2).QTY: the range on the first link, the member reached per element.
    const auto chain = [&] {
        const int qty = exp(VARIABLE, 0, cid("QTY"), number(0), 0, 0);
        const int os = exp(VARIABLE, 0, cid("OS"), number(0), number(2), qty);
        return exp(MEMBER_CHAIN, 0, os);
    };
    EXPECT_EQ(list_line(p, 75, chain()), "T=302 V=10");
    EXPECT_EQ(list_line(p, 79, chain()), "T=302 V=3") << "the repeated value is third";
    EXPECT_EQ(list_line(p, 98, number(5, chain())), "T=302 V=1");
}

TEST_F(Program, CollectingStepsGatherTheValues) {
    let("Char(10) T = xyz");
    // 1, T, 2147483647 * 2 (a Decimal beyond 32 bits), 3, 4.
    const int beyond = exp(260, 0, 0, number(2147483647), number(2), number(3, number(4)));
    const int args = number(1, exp(VARIABLE, 0, cid("T"), 0, 0, beyond));
    tmpstru t{};
    int empty = 0;
    char16_t buffer[600] = {};
    // numstk: integers while slots remain; a value beyond 32 bits is passed over.
    Txt = buffer;
    Ntx = 3;
    tvl::result acc{};
    EXPECT_EQ(lispro(p, args, numstk, reinterpret_cast<res_u*>(&acc), &t, &empty), 5);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 0) << "a text that is no number reads as 0";
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(buffer[3], 0) << "no slot was left for 4";
    EXPECT_EQ(Errtvl, 0);
    // txtstk: one 256-unit slot per text; strstk: line feed and the text cut to what remains.
    std::fill(std::begin(buffer), std::end(buffer), u'\0');
    Txt = buffer;
    Ntx = 5;
    EXPECT_EQ(lispro(p, args, txtstk, reinterpret_cast<res_u*>(&acc), &t, &empty), 5);
    EXPECT_EQ(std::u16string(buffer), u"xyz");
    EXPECT_EQ(Ntx, 4);
    std::fill(std::begin(buffer), std::end(buffer), u'\0');
    Txt = buffer;
    Ntx = 5;
    Ltx = 3;
    EXPECT_EQ(lispro(p, args, strstk, reinterpret_cast<res_u*>(&acc), &t, &empty), 5);
    EXPECT_EQ(std::u16string(buffer), u"\nxy");
    Txt = nullptr;
    // concatenate_clob: texts each followed by a line feed; a number is refused.
    tvl::result joined{};
    const int texts = exp(VARIABLE, 0, cid("T"), 0, 0, exp(VARIABLE, 0, cid("T")));
    EXPECT_EQ(lispro(p, texts, concatenate_clob, reinterpret_cast<res_u*>(&joined), &t, &empty), 2);
    EXPECT_EQ(joined.toString(), "xyz\nxyz\n");
    joined.releaseGroup();
    EXPECT_EQ(lispro(p, args, concatenate_clob, reinterpret_cast<res_u*>(&joined), &t, &empty), -10);
    joined.releaseGroup();
}

}  // namespace

namespace {

int grid_accessor(varan*, int16_t*, int, res_u* value, res_u*) {
    if (value != nullptr) {
        value->type = TYP_INTEGER;
        value->int_val = 0;
    }
    return 0;
}

// type counts a variable served by the screen dialogue's grid accessor as T8, other variables
// by their own type.
// clanam of a class given by its number: its abbreviation with its kind, nothing for a class
// that has no abbreviation.
TEST_F(Program, ClassNameOfAClassWithoutAbbreviationIsEmpty) {
    const uint32_t g = tvg_get(nullptr, nullptr, tvg::VARIABLES, "unnamed class");
    const int unnamed = gen_class(g, "", 0, 256, 4, 1, 0);
    ASSERT_GT(unnamed, 0);
    const auto clanam = [&](int cls) { return eval(exp(129, 312, 0, number(cls))); };
    EXPECT_EQ(clanam(unnamed), "T=381 V=");
    EXPECT_EQ(clanam(klass->cls()), "T=381 V=[V:V]");
    free_class(unnamed);
    tvg_free(g);
}

TEST_F(Program, TypeOfAGridVariableIsT8) {
    ASSERT_EQ(cre_var(klass->cls(), "G", TYP_INTEGER, 0, nullptr, nullptr, 0, grid_accessor, 0, 0),
              0);
    const int call = exp(64, 0, 0, ref("G"));
    EXPECT_EQ(eval(call), "T=302 V=4");
    Io_vbp = grid_accessor;
    EXPECT_EQ(eval(call), "T=302 V=8");
    Io_vbp = nullptr;
}

}  // namespace

namespace {

// --- Changes since a snapshot -------------------------------------------------------------------------

class Snapshots : public Members {
protected:
    void SetUp() override {
        Members::SetUp();
        const int16_t three = 3, one = 1;
        ASSERT_EQ(cre_var(klass->cls(), "NAMES", TYP_CHARU, 10, &three, &one, 1, nullptr, 0, 0), 0);
        ASSERT_EQ(cre_var(klass->cls(), "IDX", TYP_INTEGER, 0, &three, &one, 1, nullptr, 0, 0), 0);
        cher_var(ocls, "NEXT")->bit_offset = 1;
    }
    // Enables snapshots of type 1, takes one and marks QTY(0) changed in it.
    void change_qty() {
        ASSERT_EQ(cbu_snap_enable(instance, 1), 0);
        uint64_t snap = 0;
        ASSERT_EQ(cbu_snap_create(instance, 1, &snap), 0) << Errmes;
        varan bound = *cher_var(ocls, "QTY");
        bound.instance = snap;
        const int16_t at = 0;
        ASSERT_EQ(setvbit(&bound, 1, &at), 0) << Errmes;
    }
    // getmodified (O(0)[, receivers...]).
    std::string getmodified(const std::vector<int>& receivers) {
        int next = 0;
        for (auto it = receivers.rbegin(); it != receivers.rend(); ++it) {
            gt_exp(p, *it)->next = next;
            next = *it;
        }
        const int object = ref("O", {0}, {}, next);
        return eval(exp(187, 0, 0, object));
    }
};

TEST_F(Snapshots, GetModifiedWritesTheChangedMembersIntoTheReceivers) {
    char refused[80];
    std::snprintf(refused, sizeof refused, "E=148 M=get_modified:O  Cbu[%llx]:%llx",
                  static_cast<unsigned long long>(instance >> 32),
                  static_cast<unsigned long long>(instance & 0xFFFFFFFF));
    EXPECT_EQ(getmodified({ref("NAMES"), ref("IDX")}), refused) << "snapshots not enabled";
    change_qty();
    EXPECT_EQ(getmodified({ref("NAMES"), ref("IDX")}), "T=302 V=1");
    EXPECT_EQ(tvltest::read(var("NAMES"), {1}), "QTY");
    EXPECT_EQ(tvltest::read(var("IDX"), {1}), "0");
    EXPECT_EQ(tvltest::read(var("NAMES"), {2}), "");
    EXPECT_EQ(getmodified({}), "E=69 M=Get(Sys)Modified");
    EXPECT_EQ(getmodified({ref("IDX")}), "E=70 M=IDX");
    EXPECT_EQ(getmodified({ref("NAMES"), ref("NAMES")}), "E=70 M=NAMES");
}

TEST_F(Snapshots, GetModifiedStopsAtTheEndOfTheReceivers) {
    const int16_t one = 1;
    ASSERT_EQ(cre_var(klass->cls(), "ONE", TYP_CHARU, 10, &one, &one, 1, nullptr, 0, 0), 0);
    change_qty();
    uint64_t snap = 0;
    ASSERT_EQ(cbu_snap_get(instance, 1, &snap), 0);
    varan next = *cher_var(ocls, "NEXT");
    next.instance = snap;
    const int16_t at = 0;
    ASSERT_EQ(setvbit(&next, 1, &at), 0) << Errmes;
    EXPECT_EQ(getmodified({ref("NAMES")}), "T=302 V=2");
    EXPECT_EQ(getmodified({ref("ONE")}), "T=302 V=1");
    EXPECT_EQ(tvltest::read(var("ONE"), {1}), tvltest::read(var("NAMES"), {1}));
}

TEST_F(Snapshots, ModifiedReadsOneElementsBit) {
    const auto modified = [&](const char* member) {
        const int link = exp(VARIABLE, 0, cid(member), number(0), 0, 0);
        const int base = exp(VARIABLE, 0, cid("O"), number(0), 0, link);
        return eval(exp(184, 0, 0, exp(MEMBER_CHAIN, 0, base)));
    };
    EXPECT_EQ(modified("QTY"), "T=302 V=0") << "no snapshot yet";
    change_qty();
    EXPECT_EQ(modified("QTY"), "T=302 V=1");
    EXPECT_EQ(modified("NEXT"), "T=302 V=0");
    EXPECT_EQ(eval(exp(187, 0, 0, ref("N"))), "E=110 M=N 302");
}

}  // namespace

namespace {

// --- Sequential channels ------------------------------------------------------------------------------

// The table layer's answers: LISTENER is channel 2 with a connection, IDLE channel 3 without.
int channel_named(const char* name) {
    if (std::strcmp(name, "LISTENER") == 0) return 2;
    return std::strcmp(name, "IDLE") == 0 ? 3 : 0;
}
int channel_attribute(int channel, int kind) { return channel == 2 && kind == 3 ? 7 : 0; }

TEST_F(Program, IsOpenLooksTheChannelUpByItsFirstEightCharacters) {
    const auto text = [&](const std::string& s) {
        std::u16string units(s.begin(), s.end());
        units += u'\0';
        const int at = st_cel(&p->gr_stu, units.data(), static_cast<int>(units.size()));
        return exp(378, 0, at);
    };
    const auto isopen = [&](int argument, int type = 312) {
        return eval(exp(156, type, 0, argument));
    };
    EXPECT_EQ(isopen(text("LISTENER")), "E=26 M=gt_ioa") << "no table layer";
    Channel_queries = {channel_named, channel_attribute};
    const struct {
        const char* name;
        const char* result;
    } cases[] = {{"LISTENER", "T=302 V=1"},
                 {"LISTENERX", "T=302 V=1"},
                 {"IDLE", "T=302 V=0"},
                 {"NONE", "T=302 V=0"}};
    for (const auto& c : cases) EXPECT_EQ(isopen(text(c.name)), c.result) << c.name;
    EXPECT_EQ(isopen(number(1)), "E=10 M=isopen_f");
    const s_cla listener{0, stfide(p, "LISTENERX")};
    EXPECT_EQ(isopen(st_cel(&p->gr_cla, &listener, 1), 314), "T=302 V=1");
    Channel_queries = {};
}

}  // namespace
