// A small regular-expression engine for 8-bit texts: a pattern is compiled once into an array of
// nodes, then whole texts are matched or searched without backtracking into earlier elements.
// Used by the sandbox path patterns and the command whitelist.
#pragma once

#include <csetjmp>
#include <vector>

// Node types: 0..255 is a literal character, the operators follow.
enum TRexNodeType : int {
    OP_GREEDY = 256,  // repetition: left = repeated node, right = min << 16 | max
    OP_OR,            // alternation: left, right = the two branches
    OP_EXPR,          // capturing group: left = contents, right = subexpression number
    OP_NOCAPEXPR,     // non-capturing group: left = contents
    OP_DOT,           // any character
    OP_CLASS,         // class: left = first member
    OP_CCLASS,        // class escape: left = the escape letter
    OP_NCLASS,        // negated class: left = first member
    OP_RANGE,         // character range inside a class: left = first, right = last
    OP_EOL,           // end of text
    OP_BOL,           // beginning of text
    OP_WB             // word boundary: left = 'b' or 'B'
};

// A repetition's maximum of 65535 means no upper limit.
inline constexpr int TREX_UNLIMITED = 0xFFFF;

// Node visits one match or one search may take. Each repetition tries what follows it at every
// position it reaches, so nested repetitions take time growing with the text's length to the
// power of their depth: past this many visits the match or search fails (no match), so that a
// check built on a pattern refuses in bounded time instead of hanging on a long text.
inline constexpr long TREX_STEP_MAX = 1L << 24;

struct tagTRexNode {
    int type;
    int left;
    int right;
    int next;  // next node of the sequence, -1 at its end
};
using TRexNode = tagTRexNode;

// Span of one subexpression; a group that took no part in the match has a null begin.
struct TRexMatch {
    const char* begin;
    int len;
};

// Subexpression numbers first <= n < last.
struct TRexGroups {
    int first;
    int last;
};

// A compiled expression.
struct TRex {
    const char* _p;                   // parse position, during compilation only
    std::vector<TRexNode> _nodes;     // capacity starts at the pattern length, doubled as needed
    // Per node: for a repetition the groups of the repeated element, for an alternation those of
    // its left branch; their spans are put back when that part fails and matching goes on.
    std::vector<TRexGroups> _groups;
    int _first;                       // root node: the capturing group of the whole match
    int _nsubexpr;                    // subexpressions, the whole match being number 0
    std::vector<TRexMatch> _matches;  // span of each subexpression after the last match
    std::vector<TRexMatch> _saved;    // spans kept for putting back, sized at compilation
    int _nsaved;                      // spans in use in _saved
    int _probe;                       // depth of look-ahead tests that must not record spans
    long _steps;                      // node visits left to the current match or search
    const char* _bol;                 // subject text during a match
    const char* _eol;
    std::jmp_buf _jmpbuf;             // error exit of the compilation
    const char** _error;              // caller's error-text slot
};

// Compiles pattern; null on a syntax error, with a static error text stored through error.
TRex* trex_compile(const char* pattern, const char** error);
void trex_free(TRex* exp);
// 1 when the expression matches the whole text, 0 otherwise (past TREX_STEP_MAX visits too).
int trex_match(TRex* exp, const char* text);
// Leftmost match inside text (or inside [from, to)); 1 with its span, 0 when none (or past
// TREX_STEP_MAX visits over all the starting positions tried).
int trex_search(TRex* exp, const char* text, const char** out_begin, const char** out_end);
int trex_searchrange(TRex* exp, const char* from, const char* to, const char** out_begin,
                     const char** out_end);
int trex_getsubexpcount(TRex* exp);
// Span of subexpression n after the last match: 1 when 0 <= n < count, else 0.
int trex_getsubexp(TRex* exp, int n, TRexMatch* subexp);
