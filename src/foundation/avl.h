// Intrusive height-balanced (AVL) binary search tree: the node header sits at the start of the
// caller's element record, the order comes from a comparison function given with the tree, and
// the tree allocates nothing.
#pragma once

// Node header at the start of every element.
struct avl {
    avl* left;
    avl* right;
    signed char balance;  // -1 left subtree one level higher, 0 even, +1 right one level higher
};

// c(node, key): negative, zero or positive. The key is itself an element whose compared fields
// are filled. A new element e goes right of node n when c(n, e) <= 0, so equal elements are all
// kept, each new one to the right of its equals.
using avl_compare = int (*)(avl* node, avl* key);
using avl_visit = int (*)(avl* element);

struct avl_tree {
    avl* root;  // null for an empty tree
    avl_compare compar;
};

// Element of the file server's name indexes.
struct char_avl {
    avl node;
    int name;            // offset of the name in a text buffer
    int value;
    unsigned char flag;
};

// Clears the node's header and inserts it; 1 when the height of the tree grew, else 0.
int avl_insert(avl_tree* tree, avl* node);
// Removes that very node; -1 when the height shrank, else 0. A node not in the tree changes
// nothing.
int avl_remove(avl_tree* tree, avl* node);
// Removes the root; same result as avl_remove.
int avl_removeroot(avl_tree* tree);
// 1 when some element compares equal to key, -1 otherwise.
int avl_find(avl_tree* tree, avl* key);
// First element met that compares equal to key: 1 with it in out, -1 when none.
int avl_get(avl_tree* tree, avl* key, avl** out);
int avl_get_elmnt2(avl_tree* tree, avl* key, char_avl** out);
// Copies the header and fields of the element found into copy; 1, or -1 when none.
int avl_get_elmnt(avl_tree* tree, avl* key, char_avl* copy);
// Visits in tree order every element e with c(e, low) <= 0 and c(e, high) >= 0; a visit answering
// 0 ends the walk. 0 when ended that way or the tree is empty, else the last visit's result (1
// when nothing was visited).
int avl_range(avl_tree* tree, avl* low, avl* high, avl_visit visit);

// Single rotations (balances unchanged): avl_swl lifts the right child into the node's place,
// avl_swr the left child.
void avl_swl(avl** node);
void avl_swr(avl** node);
// Balances after a double rotation whose new subtree root is node.
void avl_nasty(avl* node);

// Print a subtree of char_avl elements sideways on standard output, right subtree first.
void list_tree_int(avl* node, int depth);
void list_tree_string(const char* text, avl* node, int depth);
