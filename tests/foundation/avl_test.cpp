/*
 * Exercises the balanced tree on nodes embedded in elements that the caller owns. Most tests
 * create elements with make(), link them with add(), and compare return values, the in-order walk
 * and independently computed heights with what is expected. Elements that are made but not
 * inserted serve as search keys, range bounds or absent nodes. The rotation and rebalancing tests
 * bypass insertion and wire nodes by hand.
 */
#include "foundation/avl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>
#include "support/case_name.h"

namespace {

// An element: the node header first, then an ordering key and an identity.
struct item {
    avl node;
    int key;
    int id;
};

// The cast is valid only while node stays the first member of item, since the element and its
// header then share one address.
item* of(avl* n) { return reinterpret_cast<item*>(n); }

int comparisons = 0;
// Compares by key alone, so elements with different ids can be equal. The two tests give -1, 0 or
// 1 without a subtraction that could overflow: keys 3 and 5 give 0 - 1 = -1.
int by_key(avl* node, avl* key) {
    ++comparisons;
    return (of(node)->key > of(key)->key) - (of(node)->key < of(key)->key);
}

// Checks the balances against the real heights; returns the height of the subtree.
int check(avl* n, int& count) {
    if (n == nullptr) return 0;
    ++count;
    int l = check(n->left, count);
    int r = check(n->right, count);
    // The balance is right height minus left height, so a node with only a left leaf holds -1.
    EXPECT_EQ(n->balance, r - l) << "key " << of(n)->key;
    EXPECT_LE(std::abs(r - l), 1) << "key " << of(n)->key;
    return 1 + std::max(l, r);
}

void in_order(avl* n, std::vector<item*>& out) {
    if (n == nullptr) return;
    in_order(n->left, out);
    out.push_back(of(n));
    in_order(n->right, out);
}

class AvlTree : public testing::Test {
protected:
    // Elements live in a deque so that their addresses stay put.
    item* make(int key) {
        // The id is the deque's size before the element is appended, so ids count from 0 in order
        // of creation, including elements that are never inserted.
        items_.push_back(item{{}, key, static_cast<int>(items_.size())});
        return &items_.back();
    }
    item* add(int key) {
        item* e = make(key);
        avl_insert(&tree_, &e->node);
        return e;
    }
    std::vector<item*> elements() const {
        std::vector<item*> out;
        in_order(tree_.root, out);
        return out;
    }
    std::vector<int> keys() const {
        std::vector<int> out;
        for (item* e : elements()) out.push_back(e->key);
        return out;
    }
    // Verifies the balances and the order; returns the height.
    int verify() const {
        int count = 0;
        int height = check(tree_.root, count);
        std::vector<int> k = keys();
        // is_sorted accepts equal neighbours, so trees with duplicate keys pass as well.
        EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
        return height;
    }

    std::deque<item> items_;
    avl_tree tree_{nullptr, by_key};
};

TEST_F(AvlTree, InsertingInOrderStaysBalanced) {
    EXPECT_EQ(avl_insert(&tree_, &make(1)->node), 1);  // the height grows from 0 to 1
    for (int k = 2; k <= 1000; ++k) avl_insert(&tree_, &make(k)->node);
    int height = verify();
    // An AVL tree's height is bounded by about 1.44 times log2(n + 1). For 1000 elements that is
    // about 14.35, so at most 14 levels, where an unbalanced chain would have 1000.
    EXPECT_LE(height, 1.44 * std::log2(1001.0));
    std::vector<int> expected(1000);
    for (int k = 0; k < 1000; ++k) expected[k] = k + 1;
    EXPECT_EQ(keys(), expected);
}

TEST_F(AvlTree, InsertReportsGrowth) {
    add(2);
    EXPECT_EQ(avl_insert(&tree_, &make(1)->node), 1);  // 2 -> 1: height 2
    EXPECT_EQ(avl_insert(&tree_, &make(3)->node), 0);  // fills the other side
}

TEST_F(AvlTree, InsertClearsTheHeader) {
    item* e = make(1);
    e->node.left = e->node.right = &e->node;  // garbage that must not survive
    e->node.balance = 5;
    EXPECT_EQ(avl_insert(&tree_, &e->node), 1);
    EXPECT_EQ(e->node.left, nullptr);
    EXPECT_EQ(e->node.right, nullptr);
    EXPECT_EQ(e->node.balance, 0);
}

// Random insertions and removals, with duplicates, against a multiset of the keys.
TEST_F(AvlTree, RandomInsertAndRemoveKeepBalanceAndContents) {
    // The fixed seed makes each run repeat the same sequence, so a failing step can be reproduced.
    std::mt19937 random(12345);
    std::multiset<int> model;
    std::vector<item*> present;
    for (int step = 0; step < 4000; ++step) {
        // About two steps in three insert, so the tree tends to grow. With only 200 possible keys,
        // duplicates are frequent.
        if (present.empty() || random() % 3 != 0) {
            item* e = add(static_cast<int>(random() % 200));
            present.push_back(e);
            model.insert(e->key);
        } else {
            size_t i = random() % present.size();
            item* e = present[i];
            avl_remove(&tree_, &e->node);
            present.erase(present.begin() + static_cast<long>(i));
            // Erasing through the iterator drops one occurrence. Erasing by key would drop all the
            // equal ones, while the tree lost a single node.
            model.erase(model.find(e->key));
        }
        if (step % 97 == 0) {
            verify();
            ASSERT_EQ(keys(), std::vector<int>(model.begin(), model.end())) << "step " << step;
        }
    }
    // Draining the tree checks the balances after each removal, down to the empty tree.
    while (!present.empty()) {
        avl_remove(&tree_, &present.back()->node);
        present.pop_back();
        verify();
    }
    EXPECT_EQ(tree_.root, nullptr);
}

TEST_F(AvlTree, RemoveAndRemoverootReportShrinking) {
    add(2);
    item* one = add(1);
    item* three = add(3);
    EXPECT_EQ(avl_remove(&tree_, &one->node), 0);     // 3 still holds the height
    EXPECT_EQ(avl_remove(&tree_, &three->node), -1);  // now it shrinks
    EXPECT_EQ(keys(), std::vector<int>{2});
    // Removing the last node takes the height from 1 to 0, hence -1.
    EXPECT_EQ(avl_removeroot(&tree_), -1);
    EXPECT_EQ(tree_.root, nullptr);
    EXPECT_EQ(avl_removeroot(&tree_), 0);  // empty tree
}

TEST_F(AvlTree, EqualKeysGoRightAndAreAllVisitedByRange) {
    // Ids follow creation order, so the 5 added here has id 1. The two added next get ids 5 and 6,
    // and the expected order is 1, 5, 6.
    for (int k : {3, 5, 7, 1, 9}) add(k);
    item* first = add(5);
    item* second = add(5);
    verify();
    // New equals come after the older ones in tree order.
    std::vector<int> ids;
    for (item* e : elements())
        if (e->key == 5) ids.push_back(e->id);
    EXPECT_EQ(ids, (std::vector<int>{1, first->id, second->id}));

    EXPECT_EQ(avl_find(&tree_, &first->node), 1);
    // The visitor has no captures, so it can reach the list only because the list is static.
    static std::vector<int> seen;
    seen.clear();
    auto visit = [](avl* e) {
        seen.push_back(of(e)->id);
        return 1;
    };
    // The bounds match by key and not by address, so either duplicate used as both bounds must
    // yield all three elements.
    for (item* bound : {first, second}) {
        seen.clear();
        EXPECT_EQ(avl_range(&tree_, &bound->node, &bound->node, visit), 1);
        EXPECT_EQ(seen, ids);
    }
}

TEST_F(AvlTree, RemovesThatVeryNodeAmongEquals) {
    std::vector<item*> fives;
    for (int i = 0; i < 6; ++i) fives.push_back(add(5));
    for (int k : {1, 2, 8, 9}) add(k);
    // Whether the height shrinks depends on the shape, so both 0 and -1 are accepted. The
    // comparator cannot tell the six fives apart, so the node must be recognised by its address.
    EXPECT_LE(avl_remove(&tree_, &fives[2]->node), 0);
    verify();
    std::vector<item*> left = elements();
    EXPECT_EQ(std::count(left.begin(), left.end(), fives[2]), 0);
    for (int i : {0, 1, 3, 4, 5}) EXPECT_EQ(std::count(left.begin(), left.end(), fives[i]), 1);
}

TEST_F(AvlTree, RemovingAnAbsentNodeChangesNothing) {
    for (int k = 1; k <= 20; ++k) add(k);
    // Copies of the nodes are taken before the absent elements are made, so the loop below
    // compares just the 20 elements that are in the tree.
    std::vector<item> before(items_.begin(), items_.end());
    avl* root = tree_.root;
    item* absent_equal = make(7);   // compares equal to an element but is not in the tree
    item* absent_other = make(50);
    EXPECT_EQ(avl_remove(&tree_, &absent_equal->node), 0);
    EXPECT_EQ(avl_remove(&tree_, &absent_other->node), 0);
    EXPECT_EQ(tree_.root, root);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(items_[i].node.left, before[i].node.left) << i;
        EXPECT_EQ(items_[i].node.right, before[i].node.right) << i;
        EXPECT_EQ(items_[i].node.balance, before[i].node.balance) << i;
    }
}

struct RootRemoval {
    std::vector<int> keys;
    int new_root;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter.
void PrintTo(const RootRemoval& c, std::ostream* os) {
    for (int k : c.keys) *os << k << " ";
}

class AvlRemoveRoot : public AvlTree, public testing::WithParamInterface<RootRemoval> {};

// The heir is the rightmost element of the left subtree when the root leans left, else the
// leftmost of the right subtree.
TEST_P(AvlRemoveRoot, PicksTheHeirByTheRootsBalance) {
    for (int k : GetParam().keys) add(k);
    avl_removeroot(&tree_);
    ASSERT_NE(tree_.root, nullptr);
    EXPECT_EQ(of(tree_.root)->key, GetParam().new_root);
    verify();
}

// None of these insertion orders causes a rotation, so 5 is the root in each case. In the last one
// the left side is 3 high and the right side 2, so the heir is 4, the rightmost key on the left.
INSTANTIATE_TEST_SUITE_P(Shapes, AvlRemoveRoot,
                         testing::Values(RootRemoval{{5, 3, 7, 2, 4}, 4},    // leans left
                                         RootRemoval{{5, 3, 7}, 7},          // even
                                         RootRemoval{{5, 3, 7, 6, 8}, 6},    // leans right
                                         RootRemoval{{5, 3, 8, 2, 4, 7, 9, 1}, 4}),
    tvltest::case_name);

TEST_F(AvlTree, FindAndGet) {
    for (int k : {10, 20, 30}) add(k);
    item* key = make(20);
    item* missing = make(25);
    EXPECT_EQ(avl_find(&tree_, &key->node), 1);
    EXPECT_EQ(avl_find(&tree_, &missing->node), -1);
    avl* out = nullptr;
    ASSERT_EQ(avl_get(&tree_, &key->node, &out), 1);
    EXPECT_EQ(of(out)->key, 20);
    // The key is a separate element with the same value, so the result must be the tree's own node
    // and not the key handed in.
    EXPECT_NE(out, &key->node);
    // The pointer starts at a known address to show that a failed search leaves the output as it
    // was.
    avl* untouched = &key->node;
    EXPECT_EQ(avl_get(&tree_, &missing->node, &untouched), -1);
    EXPECT_EQ(untouched, &key->node);
    avl_tree empty{nullptr, by_key};
    EXPECT_EQ(avl_find(&empty, &key->node), -1);
}

// Name index elements: ordered by the text at their offset in a buffer.
const char names[] = "delta\0alpha\0charlie\0bravo";
// Both arguments hold offsets into names: delta is at 0, alpha at 6, charlie at 12 and bravo at
// 20.
int by_name(avl* node, avl* key) {
    return strcmp(names + reinterpret_cast<char_avl*>(node)->name,
                  names + reinterpret_cast<char_avl*>(key)->name);
}

TEST(AvlCharElements, GetElementByPointerAndByCopy) {
    char_avl e[4] = {{{}, 0, 40, 1}, {{}, 6, 10, 0}, {{}, 12, 30, 1}, {{}, 20, 20, 0}};
    avl_tree tree{nullptr, by_name};
    for (char_avl& x : e) avl_insert(&tree, &x.node);
    char_avl key{{}, 12, 0, 0};  // "charlie"
    char_avl* found = nullptr;
    ASSERT_EQ(avl_get_elmnt2(&tree, &key.node, &found), 1);
    EXPECT_EQ(found, &e[2]);
    char_avl copy{};
    ASSERT_EQ(avl_get_elmnt(&tree, &key.node, &copy), 1);
    EXPECT_EQ(copy.name, 12);
    EXPECT_EQ(copy.value, 30);
    EXPECT_EQ(copy.flag, 1);
    // The copy includes the node header, so its links point at the children of the original
    // element.
    EXPECT_EQ(copy.node.left, e[2].node.left);
    EXPECT_EQ(copy.node.right, e[2].node.right);
    EXPECT_EQ(copy.node.balance, e[2].node.balance);

    // An offset inside a word is still a valid string: 3 lands in "delta" and reads "ta", which
    // equals none of the four names.
    char_avl absent{{}, 3, 0, 0};  // "ta": not a name in the tree
    char_avl unchanged{{}, 99, 99, 9};
    EXPECT_EQ(avl_get_elmnt(&tree, &absent.node, &unchanged), -1);
    EXPECT_EQ(unchanged.value, 99);
    EXPECT_EQ(avl_get_elmnt2(&tree, &absent.node, &found), -1);
    EXPECT_EQ(found, &e[2]);
}

TEST(AvlCharElements, ListsTheTreeSideways) {
    char_avl e[4] = {{{}, 0, 0, 0}, {{}, 6, 0, 0}, {{}, 12, 0, 0}, {{}, 20, 0, 0}};
    avl_tree tree{nullptr, by_name};
    for (char_avl& x : e) avl_insert(&tree, &x.node);
    testing::internal::CaptureStdout();
    // The right subtree is printed before the node and the left one after it, so the listing is
    // the tree turned on its side, with the greatest name on top.
    list_tree_string(names, tree.root, 0);
    std::string text = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    list_tree_int(tree.root, 0);
    std::string numbers = testing::internal::GetCapturedStdout();

    // Inserting delta, alpha, charlie rotates charlie to the root; bravo goes under alpha.
    EXPECT_EQ(text, "\t  delta (0)\n"
                    "charlie (-1)\n"
                    "\t  \t  bravo (0)\n"
                    "\t  alpha (1)\n");
    // The order is the same, with each number right-aligned to four columns per level: 20, two
    // levels down, ends in column 8.
    EXPECT_EQ(numbers, "   0 (0)\n"
                       "12 (-1)\n"
                       "      20 (0)\n"
                       "   6 (1)\n");
}

// ---- range walks

class AvlRange : public AvlTree {
protected:
    void SetUp() override {
        for (int k = 1; k <= 100; ++k) add(k);
        // The visitor's variables are static and survive from one test to the next, so each test
        // has to start by resetting them.
        seen.clear();
        stop_after = 0;
    }
    // The first argument bounds the visited keys from above and the second from below, so
    // range(20, 10) covers 10 to 20. Both bounds are made but not inserted.
    int range(int low, int high) {
        return avl_range(&tree_, &make(low)->node, &make(high)->node, [](avl* e) {
            seen.push_back(of(e)->key);
            // A stop_after of 0 means no early stop. Otherwise the visit that reaches the count
            // answers 0.
            if (stop_after != 0 && static_cast<int>(seen.size()) == stop_after) return 0;
            // Adding 1000 keeps a visit's answer apart from the 0 of a stopped walk and the 1 of a
            // walk without visits.
            return of(e)->key + 1000;
        });
    }
    static inline std::vector<int> seen;
    static inline int stop_after = 0;
};

// Visited: every e with c(e, low) <= 0 and c(e, high) >= 0, i.e. from high up to low in tree order.
TEST_F(AvlRange, VisitsFromHighToLowInTreeOrder) {
    EXPECT_EQ(range(20, 10), 1020);  // the last visit's result
    std::vector<int> expected;
    for (int k = 10; k <= 20; ++k) expected.push_back(k);
    EXPECT_EQ(seen, expected);
    seen.clear();
    // A key would have to be at most 10 and at least 20 to be visited.
    EXPECT_EQ(range(10, 20), 1);  // nothing lies in between: no visit
    EXPECT_TRUE(seen.empty());
}

TEST_F(AvlRange, StopsAtTheFirstVisitAnsweringZero) {
    stop_after = 3;
    EXPECT_EQ(range(60, 40), 0);
    EXPECT_EQ(seen, (std::vector<int>{40, 41, 42}));
}

TEST_F(AvlRange, DoesNotEnterSubtreesOutsideTheBounds) {
    int height = verify();
    // The insertions of SetUp have already been counted, so the counter restarts here. A balanced
    // tree of 100 elements is at most 9 high, which keeps the limit at 54 or below, while two
    // comparisons on every element would take 200.
    comparisons = 0;
    EXPECT_EQ(range(50, 50), 1050);
    EXPECT_EQ(seen, std::vector<int>{50});
    // Two comparisons per node on the path to 50 and the edges of its subtrees, not a walk of
    // all 100 elements.
    EXPECT_LE(comparisons, 2 * 3 * height);
}

TEST(AvlRangeEmpty, AnswersZero) {
    avl_tree tree{nullptr, by_key};
    item key{{}, 1, 0};
    // An empty tree answers 0, unlike a filled tree with no element between the bounds, which
    // answers 1.
    EXPECT_EQ(avl_range(&tree, &key.node, &key.node, [](avl*) { return 1; }), 0);
}

// ---- rotations

TEST(AvlRotations, SingleRotationsMoveTheChildUpAndKeepBalances) {
    item a{{nullptr, nullptr, 0}, 1, 0}, c{{nullptr, nullptr, 0}, 3, 0};
    // The balances are deliberately not the real ones: b has two leaves and yet holds 1. A
    // rotation that recomputed them would therefore show.
    item b{{&a.node, &c.node, 1}, 2, 0};
    item d{{&b.node, nullptr, -1}, 4, 0};
    avl* root = &d.node;
    // The rotation receives the address of the link to the subtree, so it can make that link point
    // at the new top node.
    avl_swr(&root);  // b up, d becomes its right child with c as its left
    EXPECT_EQ(root, &b.node);
    EXPECT_EQ(b.node.left, &a.node);
    EXPECT_EQ(b.node.right, &d.node);
    EXPECT_EQ(d.node.left, &c.node);
    EXPECT_EQ(b.node.balance, 1);
    EXPECT_EQ(d.node.balance, -1);
    // The left rotation is the exact inverse: d rises again, b becomes its left child, and c
    // returns to the right of b.
    avl_swl(&root);  // and back
    EXPECT_EQ(root, &d.node);
    EXPECT_EQ(d.node.left, &b.node);
    EXPECT_EQ(b.node.right, &c.node);
}

struct NastyCase {
    signed char root, left, right;
};

// The balance is a signed char, which a stream would print as a character, hence the conversion to
// int.
void PrintTo(const NastyCase& c, std::ostream* os) { *os << "balance " << int(c.root); }

class AvlNasty : public testing::TestWithParam<NastyCase> {};

TEST_P(AvlNasty, SetsTheChildrenFromTheNewRoot) {
    // The value 7 is not a possible balance, so a child that was not written would be noticed.
    avl l{nullptr, nullptr, 7}, r{nullptr, nullptr, 7};
    avl n{&l, &r, GetParam().root};
    avl_nasty(&n);
    EXPECT_EQ(n.balance, 0);
    EXPECT_EQ(l.balance, GetParam().left);
    EXPECT_EQ(r.balance, GetParam().right);
}

// After a double rotation the new root's former subtrees have gone to its two children. With
// balance 1 its left subtree was the shorter one, and the left child received it on its right
// side, so that child leans left with -1 while the right child is even. Balance -1 is the mirror
// image.
INSTANTIATE_TEST_SUITE_P(Balances, AvlNasty,
                         testing::Values(NastyCase{0, 0, 0}, NastyCase{1, -1, 0},
                                         NastyCase{-1, 0, 1}),
    tvltest::case_name);

}  // namespace
