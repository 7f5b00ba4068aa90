// The generator base: texts through the language's parser and the exprcheck driver (the operator
// dispatch on real parse trees, refused texts with the generation entry's trace records), and in
// process the parts no text reaches (assignment operators in the base, walks of lists with gaps,
// default handlers, the vector helpers, a second generation).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codegen/generator.h"
#include "foundation/memgroup.h"
#include "parser/node.h"
#include "parser/tovrel_parser.h"
#include "store/grctx.h"
#include "support/catalogue_file.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

using namespace tvltest;
namespace fs = std::filesystem;
using grammar::Generator;
using grammar::Node;

namespace {

const std::string EXPRCHECK = TVL_EXPRCHECK;

struct GenCase {
    const char* name;
    const char* mode;      // gen: the base alone; walk: with handlers for values and operators
    const char* text;      // the script
    const char* expected;  // the driver's whole output (for a refusal, up to its status line)
    const char* refusal;   // the message traced for a refused text, or null
};

class Generation : public ::testing::TestWithParam<GenCase> {
protected:
    Output run(const GenCase& c) {
        const auto input = root_.path() / "script";
        std::ofstream(input) << c.text;
        return run_shell("EXPRCHECK_TRACE=512 " + EXPRCHECK + " " + c.mode + " < " + input.string(),
                         root_.tmp() / "err");
    }
    // The records of the driver's trace file, without their channel prefix.
    std::vector<std::string> records() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root_.tmp())) {
            if (e.path().filename().string().rfind("zqdiary_exprcheck_", 0) != 0) continue;
            std::istringstream text(read_file(e.path()));
            for (std::string line; std::getline(text, line);)
                if (line.rfind("<channel 512>", 0) == 0) out.push_back(line.substr(13));
                else if (!out.empty()) out.back() += "\n" + line;
        }
        return out;
    }
    TempRoot root_;
};

TEST_P(Generation, BuildsOrRefusesWithTheEntryTrace) {
    const GenCase& c = GetParam();
    const Output r = run(c);
    ASSERT_EQ(r.status, driver_status(r.out)) << r.err;
    // A refusal's error follows: the recorded error and its line when the refusal recorded it
    // first, then the message as the error's cause (the generation has no source name here).
    if (c.refusal == nullptr) {
        EXPECT_EQ(r.out, c.expected);
    } else {
        EXPECT_EQ(r.out.rfind(c.expected, 0), 0u) << r.out;
        const std::string cause = std::string(c.refusal) + "\n";
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), cause.size())), cause) << r.out;
    }
    const std::vector<std::string> trace = records();
    const auto at = std::find(trace.begin(), trace.end(),
                              std::string("Exception in Generator::generate:") +
                                  (c.refusal != nullptr ? c.refusal : ""));
    if (c.refusal == nullptr) {
        for (const std::string& record : trace)
            EXPECT_EQ(record.find("Exception in Generator::generate:"), std::string::npos) << record;
        return;
    }
    ASSERT_NE(at, trace.end()) << "no entry record for: " << c.refusal;
    ASSERT_GE(trace.end() - at, 3);
    EXPECT_EQ(*(at + 1), std::string("Script error:") + c.refusal);
    // The source record holds the whole text, line ends included.
    EXPECT_EQ(*(at + 2), std::string("Script source:") + c.text);
}

const GenCase CASES[] = {
    {"NoStatementHandler", "gen", "A = 1 + 2\nB = 3\n", "ENTRY 0\nSTATUS -5\n",
     "mapStatements found no function  for STATEMENT SET"},
    {"EmptyText", "gen", "", "ENTRY 0\nSTATUS 0\n", nullptr},
    {"AddTwoOperands", "walk", "A = 1 + 2",
     "I 1 107 0 0 3 0 0 Assign line 1\nE 1 302 0 1 0 0 0 LINTG\nE 2 302 0 2 0 0 0 LINTG\n"
     "E 3 258 0 0 1 2 0 DPLUS\nENTRY 0\nSTATUS 0\n",
     nullptr},
    {"ComparisonsAndLogic", "walk", "A = 1 < 2 AND 3 <> 4",
     "I 1 107 0 0 7 0 0 Assign line 1\nE 1 302 0 1 0 0 0 LINTG\nE 2 302 0 2 0 0 0 LINTG\n"
     "E 3 269 0 0 1 2 0 CLSTH\nE 4 302 0 3 0 0 0 LINTG\nE 5 302 0 4 0 0 0 LINTG\n"
     "E 6 272 0 0 4 5 0 CDIFF\nE 7 266 0 0 3 6 0 DAND\nENTRY 0\nSTATUS 0\n",
     nullptr},
    // Unary operators keep 0 in the tail; a unary plus adds no cell.
    {"UnaryOperators", "walk", "A = -B\nC = NOT B\nD = +B\n",
     "I 1 107 0 2 2 0 0 Assign line 1\nI 2 107 0 3 4 0 0 Assign line 2\n"
     "I 3 107 0 0 5 0 0 Assign line 3\nE 1 313 0 21 0 0 0 LIDEN\nE 2 256 0 0 1 0 0 UMINU\n"
     "E 3 313 0 21 0 0 0 LIDEN\nE 4 257 0 0 3 0 0 UNOT\nE 5 313 0 21 0 0 0 LIDEN\nENTRY 0\n"
     "STATUS 0\n",
     nullptr},
    // A range is its first bound, linked to the second.
    {"Range", "walk", "A = 3 .. 4",
     "I 1 107 0 0 1 0 0 Assign line 1\nE 1 302 0 1 0 0 2 LINTG\nE 2 302 0 2 0 0 0 LINTG\nENTRY 0\n"
     "STATUS 0\n", nullptr},
    {"ModuloIsNotManaged", "walk", "A = 7 % 2", "ENTRY 0\nSTATUS -5\n",
     "The operator MOD isn't managed"},
    {"NoExpressionHandler", "walk", "A = LEN(B)", "ENTRY 0\nSTATUS -5\n",
     "walkNode found no conversion for expression FCALL "},
    {"BadDateLiteral", "walk", "A = [29/2/2001]", "E 1 307 0 0 0 0 0 LDATE\nENTRY 0\nSTATUS -5\n",
     "Incorrect date [29/2/2001]"},
    {"DateLiteral", "walk", "A = [15/3/2024]",
     "I 1 107 0 0 1 0 0 Assign line 1\nE 1 307 0 4 0 0 0 LDATE\nENTRY 0\nSTATUS 0\n", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Texts, Generation, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// --- In process ------------------------------------------------------------------------------

// The base with the language's parser, integer literals and operators.
class Gen : public Generator {
public:
    Gen() {
        parser = &tovrel;
        expressionHandlers["INTEGER"] = [this](Node* n) { return grammar->addExpressionLiteral(n); };
        expressionHandlers["OP"] = [this](Node* n) { return manageOperator(n); };
    }
    using Generator::walkNodes;

private:
    grammar::TovrelParser tovrel;
};

class GeneratorBase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(start_compiler_runtime(1 << 20), 0);
        ASSERT_EQ(gen.generate("", nullptr), 0);
        program = gen.getGrammar()->getProgram();
    }
    Node* node(const std::string& tag, std::vector<Node*> args = {}) {
        auto* n = new Node(tag, 0, 1, 0);
        if (!args.empty()) n->args = new grammar::NodeList(args.begin(), args.end());
        keep.emplace_back(n);
        return n;
    }
    Node* integer(int v) {
        Node* n = node("INTEGER");
        n->value = v;
        return n;
    }
    int expressions() const { return static_cast<int>(program->gr_exp.gc_cmx); }

    Gen gen;
    grctx* program = nullptr;
    std::vector<std::unique_ptr<Node>> keep;
};

TEST_F(GeneratorBase, AssignmentOperatorsBuildNothingInTheBase) {
    for (const char* op : {"SET", "PLUSEQ", "MINUSEQ", "MULEQ", "DIVEQ"}) {
        Node* n = node("OP");
        n->op = op;
        n->left = node("IDENT");
        n->right = node("IDENT");
        EXPECT_EQ(gen.manageOperator(n), 0) << op;
        n->left = n->right = nullptr;  // owned by `keep`
    }
    EXPECT_EQ(expressions(), 0);
}

TEST_F(GeneratorBase, ListWalksBreakTheChainAtAGap) {
    grammar::NodeList list{integer(1), nullptr, integer(2), integer(3)};
    const std::vector<int> r = gen.walkNodes(&list, true, false, nullptr);
    ASSERT_EQ(r, (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(gt_exp(program, 1)->next, 0);
    EXPECT_EQ(gt_exp(program, 2)->next, 3);
    EXPECT_TRUE(gen.walkNodes(nullptr, true, false, nullptr).empty());

    const std::vector<int> unchained = gen.walkNodes(&list, false, false, nullptr);
    EXPECT_EQ(gt_exp(program, unchained[2])->next, 0);
}

TEST_F(GeneratorBase, NullNodesGoToTheDefaultHandler) {
    EXPECT_EQ(gen.walkNode(nullptr), 0);
    const Generator::Handler fallback = [](Node* n) { return n == nullptr ? 42 : -1; };
    EXPECT_EQ(gen.walkNode(nullptr, &fallback), 42);
    EXPECT_EQ(gen.walkNode(integer(5), &fallback), 1);
}

TEST(GeneratorVectors, FirstLastAndAt) {
    const std::vector<int> v{4, 5, 6};
    EXPECT_EQ(Generator::getFirst(v), 4);
    EXPECT_EQ(Generator::getLast(v), 6);
    EXPECT_EQ(Generator::getFirst({}), 0);
    EXPECT_EQ(Generator::getLast({}), 0);
    const std::pair<int, int> at[] = {{0, 4}, {2, 6}, {3, 0}, {-1, 0}};
    for (const auto& [index, value] : at) EXPECT_EQ(Generator::getAt(v, index), value) << index;
}

TEST_F(GeneratorBase, ASecondGenerationFreesTheFirstProgram) {
    const uint32_t first = program->gr_group;
    ASSERT_NE(tvg_if(first), 0);
    ASSERT_EQ(gen.generate("", nullptr), 0);
    EXPECT_EQ(tvg_if(first), 0);
}

TEST_F(GeneratorBase, ACallersProgramOutlivesTheGenerations) {
    grctx own{};
    ASSERT_EQ(init_pt_exp(&own, 0), 0);
    ASSERT_EQ(gen.generate("", &own), 0);
    ASSERT_EQ(gen.generate("", nullptr), 0);
    EXPECT_NE(tvg_if(own.gr_group), 0);
    Grammar_free(&own);
}

// A generator whose close gives the first statement, as the language's generators do.
class EntryGen : public Gen {
public:
    explicit EntryGen(const std::string& jump) {
        statementHandlers["STATEMENT"] = [this, jump](Node* n) {
            if (jump.empty()) return grammar->addInstruction(107, n, 0, 0, 0, 0, 0);
            grammar->addGo(n, 11, jump, 0, 0);
            return 0;
        };
        statementHandlers["ENDOFFILE"] = [](Node*) { return 0; };
    }
    int close(Node* root) override {
        const int r = Generator::close(root);
        return r < 0 ? r : grammar->getRootBlock()->firstStatement;
    }
};

TEST(GenerationEntry, TheCloseResultBecomesTheEntryUnlessNegative) {
    ASSERT_EQ(start_compiler_runtime(1 << 20), 0);
    grctx program{};
    ASSERT_EQ(init_pt_exp(&program, 0), 0);
    program.gr_entry = -7;
    EntryGen jumps("NOPE");
    EXPECT_EQ(jumps.generate("A = 1\n", &program), -39);
    EXPECT_EQ(program.gr_entry, -7);

    EntryGen plain("");
    EXPECT_EQ(plain.generate("A = 1\nB = 2\n", &program), 2);
    EXPECT_EQ(program.gr_entry, 2);  // after the refused generation's cell
    Grammar_free(&program);
}

}  // namespace
