// AVL tree: recursive insertion and removal that repair balances on the way back up.
#include "foundation/avl.h"

#include <cstdio>

namespace {

// Sides are 1 for the right subtree and -1 for the left one; a balance is the right height minus
// the left height.

// Rotates *pp back when its `side` subtree stands two levels taller: once when that child leans
// the same way (both end balanced), twice otherwise.
void rebalance(avl** pp, int side) {
    avl* n = *pp;
    avl** child = side > 0 ? &n->right : &n->left;
    avl* c = *child;
    const auto lift = side > 0 ? avl_swl : avl_swr;  // lifts the child on `side`
    if (c->balance == side) {
        lift(pp);
        n->balance = c->balance = 0;
    } else {
        (side > 0 ? avl_swr : avl_swl)(child);
        lift(pp);
        avl_nasty(*pp);
    }
}

// After the `side` subtree of *pp grew: 1 when the height of *pp grew too.
int grew_on(avl** pp, int side) {
    avl* n = *pp;
    n->balance += side;
    if (n->balance * side < 2) return n->balance * side;  // 0: absorbed, 1: taller
    rebalance(pp, side);
    return 0;
}

// After the `side` subtree of *pp shrank: -1 when the height of *pp shrank too.
int shrank_on(avl** pp, int side) {
    avl* n = *pp;
    const int heavy = -side;
    n->balance += heavy;
    if (n->balance == heavy) return 0;
    if (n->balance == 0) return -1;
    avl* c = heavy > 0 ? n->right : n->left;
    if (c->balance == 0) {  // a single rotation keeps the height
        (heavy > 0 ? avl_swl : avl_swr)(pp);
        n->balance = heavy;
        c->balance = side;
        return 0;
    }
    rebalance(pp, heavy);
    return -1;
}

int insert(avl** pp, avl* node, avl_compare c) {
    if (*pp == nullptr) {
        *pp = node;
        return 1;
    }
    if (c(*pp, node) <= 0) return insert(&(*pp)->right, node, c) ? grew_on(pp, 1) : 0;
    return insert(&(*pp)->left, node, c) ? grew_on(pp, -1) : 0;
}

// Detaches the rightmost (or leftmost) element of the subtree *pp into out.
int remove_rightmost(avl** pp, avl** out) {
    avl* n = *pp;
    if (n->right == nullptr) {
        *out = n;
        *pp = n->left;
        return -1;
    }
    return remove_rightmost(&n->right, out) ? shrank_on(pp, 1) : 0;
}

int remove_leftmost(avl** pp, avl** out) {
    avl* n = *pp;
    if (n->left == nullptr) {
        *out = n;
        *pp = n->right;
        return -1;
    }
    return remove_leftmost(&n->left, out) ? shrank_on(pp, -1) : 0;
}

int removeroot(avl** pp) {
    avl* root = *pp;
    if (root == nullptr) return 0;
    if (root->left == nullptr || root->right == nullptr) {
        *pp = root->left != nullptr ? root->left : root->right;
        return -1;
    }
    avl* heir;
    int shrank;
    bool from_left = root->balance == -1;
    if (from_left)
        shrank = remove_rightmost(&root->left, &heir);
    else
        shrank = remove_leftmost(&root->right, &heir);
    heir->left = root->left;
    heir->right = root->right;
    heir->balance = root->balance;
    *pp = heir;
    if (!shrank) return 0;
    return from_left ? shrank_on(pp, -1) : shrank_on(pp, 1);
}

// Removes node from the subtree *pp: found by comparison, then by identity among equals.
int remove(avl** pp, avl* node, avl_compare c, bool& found) {
    avl* n = *pp;
    if (n == nullptr) return 0;
    if (n == node) {
        found = true;
        return removeroot(pp);
    }
    int order = c(n, node);
    if (order <= 0) {
        int shrank = remove(&n->right, node, c, found);
        if (found) return shrank ? shrank_on(pp, 1) : 0;
    }
    if (order >= 0) {
        int shrank = remove(&n->left, node, c, found);
        if (found) return shrank ? shrank_on(pp, -1) : 0;
    }
    return 0;
}

avl* get(avl_tree* tree, avl* key) {
    avl* n = tree->root;
    while (n != nullptr) {
        int order = tree->compar(n, key);
        if (order == 0) return n;
        n = order < 0 ? n->right : n->left;
    }
    return nullptr;
}

// In-order walk of the elements between the bounds; false once a visit answered 0.
bool range(avl* n, avl* low, avl* high, avl_compare c, avl_visit visit, int& result) {
    if (n == nullptr) return true;
    bool after_high = c(n, high) >= 0;  // left subtree may hold elements at or after high
    bool before_low = c(n, low) <= 0;   // right subtree may hold elements at or before low
    if (after_high && !range(n->left, low, high, c, visit, result)) return false;
    if (after_high && before_low) {
        result = visit(n);
        if (result == 0) return false;
    }
    return !before_low || range(n->right, low, high, c, visit, result);
}

}  // namespace

int avl_insert(avl_tree* tree, avl* node) {
    node->left = node->right = nullptr;
    node->balance = 0;
    return insert(&tree->root, node, tree->compar);
}

int avl_remove(avl_tree* tree, avl* node) {
    bool found = false;
    return remove(&tree->root, node, tree->compar, found);
}

int avl_removeroot(avl_tree* tree) { return removeroot(&tree->root); }

int avl_find(avl_tree* tree, avl* key) { return get(tree, key) != nullptr ? 1 : -1; }

int avl_get(avl_tree* tree, avl* key, avl** out) {
    avl* found = get(tree, key);
    if (found == nullptr) return -1;
    *out = found;
    return 1;
}

int avl_get_elmnt2(avl_tree* tree, avl* key, char_avl** out) {
    avl* found = get(tree, key);
    if (found == nullptr) return -1;
    *out = reinterpret_cast<char_avl*>(found);
    return 1;
}

int avl_get_elmnt(avl_tree* tree, avl* key, char_avl* copy) {
    avl* found = get(tree, key);
    if (found == nullptr) return -1;
    *copy = *reinterpret_cast<char_avl*>(found);
    return 1;
}

int avl_range(avl_tree* tree, avl* low, avl* high, avl_visit visit) {
    if (tree->root == nullptr) return 0;
    int result = 1;
    range(tree->root, low, high, tree->compar, visit, result);
    return result;
}

void avl_swl(avl** node) {
    avl* r = (*node)->right;
    (*node)->right = r->left;
    r->left = *node;
    *node = r;
}

void avl_swr(avl** node) {
    avl* l = (*node)->left;
    (*node)->left = l->right;
    l->right = *node;
    *node = l;
}

void avl_nasty(avl* node) {
    switch (node->balance) {
    case 0:
        node->left->balance = node->right->balance = 0;
        break;
    case 1:
        node->left->balance = -1;
        node->right->balance = 0;
        break;
    default:
        node->left->balance = 0;
        node->right->balance = 1;
        break;
    }
    node->balance = 0;
}

void list_tree_int(avl* node, int depth) {
    if (node == nullptr) return;
    list_tree_int(node->right, depth + 1);
    printf("%*s%d (%d)\n", depth * 3, "", reinterpret_cast<char_avl*>(node)->name, node->balance);
    list_tree_int(node->left, depth + 1);
}

void list_tree_string(const char* text, avl* node, int depth) {
    if (node == nullptr) return;
    list_tree_string(text, node->right, depth + 1);
    for (int i = 0; i < depth; ++i) fputs("\t  ", stdout);
    printf("%s (%d)\n", text + reinterpret_cast<char_avl*>(node)->name, node->balance);
    list_tree_string(text, node->left, depth + 1);
}
