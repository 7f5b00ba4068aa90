// Parse-tree nodes: the registry of live nodes as the trace shows it, freeing shared nodes once,
// absent and empty child lists, literal values and the exception text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "parser/grammar_exception.h"
#include "parser/node.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"

// GCC pairs `new Node` (the global operator new replaced below) with Node's destroying delete and
// takes them for a mismatch; both ends are right: the destroying delete frees with the global one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Allocations made while `counting` is set, through every operator new of this program.
bool counting = false;
long allocations = 0;

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using grammar::Node;
using grammar::NodeList;

// The registry records of a trace: tag -> the set of ids listed for it, in the order written.
struct Registry {
    std::vector<std::string> tags;
    std::vector<std::set<int>> ids;
    std::vector<std::string> totals;
};

Registry registry_records(const std::string& trace) {
    Registry r;
    std::istringstream in(trace);
    std::string line;
    const std::string head = "<channel 512>allocated nodes for ";
    while (std::getline(in, line)) {
        if (line.rfind(head, 0) == 0) {
            const std::string rest = line.substr(head.size());
            const size_t colon = rest.rfind(':');
            r.tags.push_back(rest.substr(0, colon));
            std::set<int> ids;
            std::istringstream list(rest.substr(colon + 1));
            std::string id;
            while (std::getline(list, id, ',')) ids.insert(std::stoi(id));
            r.ids.push_back(ids);
        } else if (line.rfind("<channel 512>Wanning total of allocated nodes:", 0) == 0) {
            r.totals.push_back(line.substr(line.find(':') + 1));
        }
    }
    return r;
}

class NodeRegistry : public ::testing::Test {
protected:
    void SetUp() override { grammar::allocatedNodes.clear(); }
    void TearDown() override {
        tvl::log::close();
        grammar::allocatedNodes.clear();
    }
    tvltest::TempRoot root_;
};

TEST_F(NodeRegistry, LiveNodesAreWrittenPerTagInOrderThenTheRegistryIsCleared) {
    const auto file = tvltest::trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    Node* ident = new Node("IDENT", 0, 1, 0);
    Node* op = new Node("OP", 0, 1, 0);
    Node* gone = new Node("STRING", 0, 1, 0);
    Node* retagged = new Node("FCALL", 0, 1, 0);
    retagged->setTag("EVALUE");
    retagged->setTag("SIGMA");
    delete gone;
    Node::logAllocatedNodes();
    EXPECT_TRUE(grammar::allocatedNodes.empty());
    Node::logAllocatedNodes();  // an empty registry writes nothing more

    const Registry r = registry_records(tvltest::trace_text(file));
    ASSERT_EQ(r.tags, (std::vector<std::string>{"IDENT", "OP", "SIGMA"}));
    EXPECT_EQ(r.ids[0], std::set<int>{ident->debugId});
    EXPECT_EQ(r.ids[1], std::set<int>{op->debugId});
    EXPECT_EQ(r.ids[2], std::set<int>{retagged->debugId});
    EXPECT_EQ(r.totals, std::vector<std::string>{"3"});
    // Nothing of the registry reaches standard output.
    delete ident;
    delete op;
    delete retagged;
}

TEST_F(NodeRegistry, SeveralLiveNodesOfOneTagShareOneRecord) {
    const auto file = tvltest::trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    Node* a = new Node("IDENT", 0, 1, 0);
    Node* b = new Node("IDENT", 0, 1, 0);
    Node* c = new Node("IDENT", 0, 1, 0);
    delete b;
    Node::logAllocatedNodes();
    const Registry r = registry_records(tvltest::trace_text(file));
    ASSERT_EQ(r.tags, std::vector<std::string>{"IDENT"});
    EXPECT_EQ(r.ids[0], (std::set<int>{a->debugId, c->debugId}));
    EXPECT_EQ(r.totals, std::vector<std::string>{"2"});
    delete a;
    delete c;
}

TEST_F(NodeRegistry, WithTheGeneralChannelOffNothingIsKeptOrWritten) {
    const auto file = tvltest::trace_into(root_.tmp() / "trace", tvl::log::SQL);
    Node* n = new Node("IDENT", 0, 1, 0);
    n->setTag("SYMBOL");
    EXPECT_TRUE(grammar::allocatedNodes.empty());
    Node::logAllocatedNodes();
    delete n;
    EXPECT_TRUE(grammar::allocatedNodes.empty());
    EXPECT_EQ(tvltest::trace_text(file), "");
}

// A tree whose deletion must free each node once: every node's registry entry ends dead, and
// under the sanitizers a second free or a read of a freed node fails the test.
TEST_F(NodeRegistry, ANodeReachableTwiceIsFreedOnce) {
    const auto file = tvltest::trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    struct Case {
        const char* what;
        void (*share)(Node* root, Node* shared);
    };
    const Case cases[] = {
        {"list and slot", [](Node* root, Node* shared) {
             root->args = new NodeList{shared};
             root->left = shared;
         }},
        {"two lists", [](Node* root, Node* shared) {
             root->args = new NodeList{shared};
             root->values = new NodeList{shared, nullptr};
         }},
        {"twice in one list", [](Node* root, Node* shared) { root->items = new NodeList{shared, shared}; }},
        {"slot and a grandchild's slot", [](Node* root, Node* shared) {
             root->exp = shared;
             root->right = new Node("OP", 0, 1, 0);
             root->right->args = new NodeList{shared};
         }},
        {"link back to the root", [](Node* root, Node* shared) {
             root->exp = shared;
             shared->next = root;  // links never own
             shared->parent = root;
         }},
    };
    for (const Case& c : cases) {
        Node* root = new Node("SCRIPT", 0, 1, 0);
        Node* shared = new Node("IDENT", 0, 1, 0);
        shared->args = new NodeList{new Node("INTEGER", 0, 1, 0)};
        c.share(root, shared);
        delete root;
        for (const auto& [tag, ids] : grammar::allocatedNodes)
            for (const auto& [id, live] : ids) EXPECT_FALSE(live) << c.what << ": " << tag << " " << id;
    }
    Node::logAllocatedNodes();
    EXPECT_EQ(tvltest::trace_text(file), "");
}

TEST_F(NodeRegistry, CleaningAListFreesItsNodesOnceAndEmptiesIt) {
    tvltest::trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    Node* shared = new Node("IDENT", 0, 1, 0);
    Node* holder = new Node("OP", 0, 1, 0);
    holder->args = new NodeList{shared};
    NodeList list{holder, shared, nullptr};
    Node::cleanVectorOfNodes(&list);
    EXPECT_TRUE(list.empty());
    for (const auto& [tag, ids] : grammar::allocatedNodes)
        for (const auto& [id, live] : ids) EXPECT_FALSE(live) << tag << " " << id;
    Node::cleanVectorOfNodes(nullptr);  // an absent list: nothing to do
}

// A chain far deeper than the call stack could follow recursively.
TEST(NodeTree, AVeryDeepChainIsFreedWithoutRecursion) {
    Node* root = new Node("OP", 0, 1, 0);
    Node* at = root;
    for (int i = 0; i < 200000; ++i) {
        at->args = new NodeList{new Node("OP", 0, 1, 0)};
        at = at->args->front();
    }
    delete root;
}

// Freeing allocates nothing (so that it works when memory has run out): a tree of nodes made
// alone with shared nodes and a deep chain, a list cleaned, and an arena with the registry on
// after the registry was written and cleared.
TEST_F(NodeRegistry, FreeingAllocatesNothing) {
    tvltest::trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    Node* root = new Node("SCRIPT", 0, 1, 0);
    Node* shared = new Node("IDENT", 0, 1, 0);
    root->args = new NodeList{shared, shared};
    root->left = shared;
    Node* at = root;
    for (int i = 0; i < 10000; ++i) {
        at->right = new Node("OP", 0, 1, 0);
        at = at->right;
    }
    Node* holder = new Node("OP", 0, 1, 0);
    holder->args = new NodeList{new Node("INTEGER", 0, 1, 0)};
    NodeList list{holder, holder->args->front()};
    grammar::NodeArena arena;
    for (int i = 0; i < 1000; ++i) {
        Node* n = arena.make("STATEMENT", static_cast<uint32_t>(i), 1, 0);
        n->left = arena.make("IDENT", static_cast<uint32_t>(i), 1, 0);
        n->args = new NodeList{n->left, arena.make("INTEGER", static_cast<uint32_t>(i), 5, 0)};
        n->op = "a text too long for the string's own buffer";
    }
    Node::logAllocatedNodes();  // clears the registry: freeing must not add entries again
    allocations = 0;
    counting = true;
    delete root;
    Node::cleanVectorOfNodes(&list);
    arena.clear();
    counting = false;
    EXPECT_EQ(allocations, 0);
}

TEST(NodeTree, ListSizesAreZeroForAbsentLists) {
    Node n("FCALL", 3, 7, 2);
    EXPECT_EQ(n.argsSize(), 0u);
    n.args = new NodeList;
    EXPECT_EQ(n.argsSize(), 0u);
    EXPECT_NE(n.args, nullptr);
    n.args->push_front(nullptr);
    n.args->push_back(new Node("INTEGER", 3, 7, 2));
    EXPECT_EQ(n.argsSize(), 2u);
    EXPECT_EQ(Node::listSize(n.values), 0u);
    EXPECT_EQ(n.line, 3u);
    EXPECT_EQ(n.column, 7);
    EXPECT_EQ(n.level, 2);
    EXPECT_TRUE(n.noHint);
    EXPECT_TRUE(n.alive);
}

// Named slots are stored only when set, each apart from the others: children, lists and texts
// set in any order read back, a slot copied from another node's slot takes its pointer, null
// and empty stay unset, and the texts and lists go with the node (the sanitizer build checks
// that nothing leaks), whether it was made alone or in an arena.
TEST(NodeTree, NamedSlotsReadBackWhatWasSetAndOnlyThat) {
    grammar::NodeArena arena;
    for (const bool inArena : {false, true}) {
        SCOPED_TRACE(inArena ? "arena" : "alone");
        Node* n = inArena ? arena.make("OP", 0, 1, 0) : new Node("OP", 0, 1, 0);
        Node* a = inArena ? arena.make("IDENT", 0, 1, 0) : new Node("IDENT", 0, 1, 0);
        Node* b = inArena ? arena.make("IDENT", 0, 1, 0) : new Node("IDENT", 0, 1, 0);
        n->cond = nullptr;  // stores nothing
        n->op = "";         // stores nothing
        n->right = b;
        n->type = "a text longer than a string's own buffer";
        n->args = new NodeList{a};
        n->left = n->right;  // copied from the other slot
        n->right = nullptr;
        n->exp = a;
        n->exp = nullptr;
        n->label += "L";
        n->label += '1';
        n->sleepNode = b;
        n->next = a;  // a link: not freed through it
        EXPECT_EQ(n->left, b);
        EXPECT_EQ(n->right, nullptr);
        EXPECT_EQ(n->exp, nullptr);
        EXPECT_EQ(n->cond, nullptr);
        EXPECT_EQ(n->sleepNode, b);
        EXPECT_EQ(n->next, a);
        EXPECT_EQ(n->args->front(), a);
        EXPECT_EQ(n->values, nullptr);
        EXPECT_EQ(n->type, "a text longer than a string's own buffer");
        EXPECT_EQ(n->label, "L1");
        EXPECT_TRUE(n->op.empty());
        EXPECT_TRUE(n->header.empty());
        n->label.clear();
        EXPECT_EQ(n->label.str(), "");
        // A child and a list, owned once each: b through two slots, a through the list and a link.
        delete n;
    }
    // A node costs a statement a small part of its 1.5 KB (an assignment `A = A + 1` makes six).
    EXPECT_LE(sizeof(Node), 192u);
}

TEST(NodeTree, DebugIdsIncreaseFromTheProcessCounter) {
    const int before = grammar::gDebugId;
    Node a("A", 0, 1, 0);
    Node b("B", 0, 1, 0);
    EXPECT_EQ(a.debugId, before + 1);
    EXPECT_EQ(b.debugId, before + 2);
    EXPECT_EQ(grammar::gDebugId, before + 2);
}

TEST(NodeValueTest, EachAssignmentSetsItsKind) {
    grammar::NodeValue v;
    EXPECT_EQ(v.kind, 0);
    EXPECT_EQ(v.toString(), "");
    v = "ABC";
    EXPECT_EQ(v.kind, grammar::NodeValue::TEXT);
    EXPECT_EQ(v.toString(), "ABC");
    v = int32_t{42};
    EXPECT_EQ(v.kind, grammar::NodeValue::INTEGER);
    EXPECT_EQ(v.integer, 42);
    EXPECT_EQ(v.toString(), "");  // only a text value has a text
    v = true;
    EXPECT_EQ(v.kind, grammar::NodeValue::BOOLEAN);
    EXPECT_TRUE(v.boolean);
    v.setDecimal("2147483647");
    EXPECT_EQ(v.kind, grammar::NodeValue::DECIMAL);
    EXPECT_EQ(v.getDecimal(), "2147483647");
    EXPECT_EQ(v.toString(), "");
    std::tm t{};
    t.tm_mday = 31;
    t.tm_mon = 11;
    t.tm_year = 2024;
    v = t;
    EXPECT_EQ(v.kind, grammar::NodeValue::DATE);
    EXPECT_EQ(v.time.tm_mday, 31);
    EXPECT_EQ(v.time.tm_year, 2024);
}

TEST(GrammarException, CarriesItsTextAsAStandardException) {
    try {
        throw grammar::grammar_exception("bad line pos 0 near line 1:");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "bad line pos 0 near line 1:");
    }
}

}  // namespace
