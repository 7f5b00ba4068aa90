// Regular-expression engine: recursive-descent compilation into a node array, then matching
// that walks the nodes once, each repetition deciding greedily when to stop by looking at the
// element that follows it.
#include "foundation/regex.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Character classification of the default locale; bytes of 128 and above belong to no class.
bool in_class(int (*test)(int), unsigned char c) { return c < 128 && test(c) != 0; }
bool blank(unsigned char c) { return in_class(isspace, c); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// ---- compilation

[[noreturn]] void trex_error(TRex* exp, const char* error) {
    if (exp->_error != nullptr) *exp->_error = error;
    std::longjmp(exp->_jmpbuf, 1);
}

int trex_newnode(TRex* exp, int type) {
    TRexNode node{type, -1, -1, -1};
    if (type == OP_EXPR) node.right = exp->_nsubexpr++;
    std::vector<TRexNode>& nodes = exp->_nodes;
    if (nodes.size() == nodes.capacity()) {
        nodes.reserve(std::max<size_t>(1, nodes.capacity() * 2));
        exp->_groups.reserve(nodes.capacity());
    }
    nodes.push_back(node);
    exp->_groups.push_back(TRexGroups{0, 0});
    return static_cast<int>(nodes.size()) - 1;
}

void trex_expect(TRex* exp, char c) {
    if (*exp->_p != c) trex_error(exp, "expected paren");
    exp->_p++;
}

// A decimal count of at most nine digits.
int trex_parsenumber(TRex* exp) {
    int value = 0;
    for (int digits = 1; digit(*exp->_p); ++digits, ++exp->_p) {
        if (digits > 9) trex_error(exp, "overflow in numeric constant");
        value = value * 10 + (*exp->_p - '0');
    }
    return value;
}

// A literal or an escape; inside a class \b and \B are plain letters.
int trex_charnode(TRex* exp, bool isclass) {
    unsigned char c = static_cast<unsigned char>(*exp->_p);
    if (c == '\\') {
        c = static_cast<unsigned char>(*++exp->_p);
        switch (c) {
        case '\0':  // a pattern ending in a backslash: nothing to escape
            trex_error(exp, "letter expected");
        case 'f': exp->_p++; return trex_newnode(exp, '\f');
        case 'n': exp->_p++; return trex_newnode(exp, '\n');
        case 'r': exp->_p++; return trex_newnode(exp, '\r');
        case 't': exp->_p++; return trex_newnode(exp, '\t');
        case 'v': exp->_p++; return trex_newnode(exp, '\v');
        case 'a': case 'A': case 'c': case 'C': case 'd': case 'D': case 'l': case 'p':
        case 'P': case 's': case 'S': case 'u': case 'w': case 'W': case 'x': case 'X': {
            exp->_p++;
            int node = trex_newnode(exp, OP_CCLASS);
            exp->_nodes[node].left = c;
            return node;
        }
        case 'b': case 'B':
            if (!isclass) {
                exp->_p++;
                int node = trex_newnode(exp, OP_WB);
                exp->_nodes[node].left = c;
                return node;
            }
            [[fallthrough]];
        default:
            exp->_p++;
            return trex_newnode(exp, c);
        }
    }
    if (!in_class(isprint, c)) trex_error(exp, "letter expected");
    exp->_p++;
    return trex_newnode(exp, c);
}

// The members of a class after its opening bracket, chained from the class node's left.
int trex_class(TRex* exp) {
    int ret;
    if (*exp->_p == '^') {
        exp->_p++;
        ret = trex_newnode(exp, OP_NCLASS);
    } else {
        ret = trex_newnode(exp, OP_CLASS);
    }
    if (*exp->_p == ']') trex_error(exp, "empty class");
    int last = -1;     // last member chained
    int pending = -1;  // last member if it is a single character that a "-" may turn into a range
    while (*exp->_p != ']' && *exp->_p != '\0') {
        if (*exp->_p == '-' && pending != -1) {
            exp->_p++;
            if (exp->_nodes[pending].type == OP_CCLASS)
                trex_error(exp, "cannot use character classes in ranges");
            if (*exp->_p == ']') trex_error(exp, "unfinished range");
            if (*exp->_p == '\0') break;  // the missing "]" is reported below
            int bound = trex_charnode(exp, true);
            int first = exp->_nodes[pending].type;
            int second = exp->_nodes[bound].type;
            if (second == OP_CCLASS) trex_error(exp, "cannot use character classes in ranges");
            if (first > second) trex_error(exp, "invalid range");
            exp->_nodes[pending] = TRexNode{OP_RANGE, first, second, -1};
            pending = -1;
            continue;
        }
        int member = trex_charnode(exp, true);
        if (last == -1)
            exp->_nodes[ret].left = member;
        else
            exp->_nodes[last].next = member;
        last = pending = member;
    }
    return ret;
}

int trex_list(TRex* exp);

// One element and its quantifier.
int trex_element(TRex* exp) {
    int groups = exp->_nsubexpr;  // first group number of this element
    int ret;
    switch (*exp->_p) {
    case '(': {
        exp->_p++;
        int group;
        if (*exp->_p == '?') {
            exp->_p++;
            trex_expect(exp, ':');
            group = trex_newnode(exp, OP_NOCAPEXPR);
        } else {
            group = trex_newnode(exp, OP_EXPR);
        }
        int contents = trex_list(exp);
        exp->_nodes[group].left = contents;
        trex_expect(exp, ')');
        ret = group;
        break;
    }
    case '[':
        exp->_p++;
        ret = trex_class(exp);
        trex_expect(exp, ']');
        break;
    case '$':
        exp->_p++;
        ret = trex_newnode(exp, OP_EOL);
        break;
    case '.':
        exp->_p++;
        ret = trex_newnode(exp, OP_DOT);
        break;
    case '\0':
        trex_error(exp, "letter expected");
    case '^': case ')': case '|': case '*': case '+': case '?': case '{': case '}': case ']':
        // a special character where an element must start
        trex_error(exp, "unexpected character");
    default:
        ret = trex_charnode(exp, false);
        break;
    }

    unsigned min, max;
    switch (*exp->_p) {
    case '*': exp->_p++; min = 0; max = TREX_UNLIMITED; break;
    case '+': exp->_p++; min = 1; max = TREX_UNLIMITED; break;
    case '?': exp->_p++; min = 0; max = 1; break;
    case '{':
        exp->_p++;
        if (!digit(*exp->_p)) trex_error(exp, "number expected");
        min = static_cast<uint16_t>(trex_parsenumber(exp));  // counts wrap to 16 bits
        if (*exp->_p == '}') {
            exp->_p++;
            max = min;
        } else if (*exp->_p == ',') {
            exp->_p++;
            max = TREX_UNLIMITED;
            if (digit(*exp->_p)) max = static_cast<uint16_t>(trex_parsenumber(exp));
            trex_expect(exp, '}');
        } else {
            trex_error(exp, ", or } expected");
        }
        break;
    default:
        return ret;
    }
    int node = trex_newnode(exp, OP_GREEDY);
    exp->_nodes[node].left = ret;
    exp->_nodes[node].right = static_cast<int>(min << 16 | max);
    exp->_groups[node] = TRexGroups{groups, exp->_nsubexpr};
    return node;
}

// Alternatives: an optional "^", a sequence of elements, then "|" and the next alternatives.
int trex_list(TRex* exp) {
    int groups = exp->_nsubexpr;  // first group number of this alternative
    int first = -1, last = -1;
    auto append = [&](int node) {
        if (last == -1)
            first = node;
        else
            exp->_nodes[last].next = node;
        last = node;
    };
    auto sequence_ends = [&] { return *exp->_p == '|' || *exp->_p == ')' || *exp->_p == '\0'; };
    if (*exp->_p == '^') {
        exp->_p++;
        append(trex_newnode(exp, OP_BOL));
    }
    while (first == -1 || !sequence_ends()) append(trex_element(exp));
    if (*exp->_p == '|') {
        exp->_p++;
        int alternation = trex_newnode(exp, OP_OR);
        exp->_groups[alternation] = TRexGroups{groups, exp->_nsubexpr};
        int right = trex_list(exp);
        exp->_nodes[alternation].left = first;
        exp->_nodes[alternation].right = right;
        return alternation;
    }
    return first;
}

int trex_savedsize(const TRex* exp, int n);

// Room for kept spans that a sequence from n needs at most.
int trex_savedsize_seq(const TRex* exp, int n) {
    int size = 0;
    for (; n != -1; n = exp->_nodes[n].next) size = std::max(size, trex_savedsize(exp, n));
    return size;
}

// Room for kept spans that matching node n needs at most: the groups of each repetition and
// left branch on the way down.
int trex_savedsize(const TRex* exp, int n) {
    const TRexNode& node = exp->_nodes[n];
    int own = exp->_groups[n].last - exp->_groups[n].first;
    switch (node.type) {
    case OP_GREEDY:
        return own + trex_savedsize(exp, node.left);
    case OP_OR:
        return std::max(own + trex_savedsize_seq(exp, node.left), trex_savedsize_seq(exp, node.right));
    case OP_EXPR:
    case OP_NOCAPEXPR:
        return trex_savedsize_seq(exp, node.left);
    default:
        return 0;
    }
}

// The whole compilation; false after an error (the error exit lands here).
bool trex_parse(TRex* exp) {
    if (setjmp(exp->_jmpbuf) != 0) return false;
    exp->_first = trex_newnode(exp, OP_EXPR);
    int contents = trex_list(exp);
    exp->_nodes[exp->_first].left = contents;
    if (*exp->_p != '\0') trex_error(exp, "unexpected character");
    return true;
}

// ---- matching

bool trex_matchcclass(int cclass, unsigned char c) {
    switch (cclass) {
    case 'a': return in_class(isalpha, c);
    case 'A': return !in_class(isalpha, c);
    case 'c': return in_class(iscntrl, c);
    case 'C': return !in_class(iscntrl, c);
    case 'd': return in_class(isdigit, c);
    case 'D': return !in_class(isdigit, c);
    case 'l': return in_class(islower, c);
    case 'p': return in_class(ispunct, c);
    case 'P': return !in_class(ispunct, c);
    case 's': return in_class(isspace, c);
    case 'S': return !in_class(isspace, c);
    case 'u': return in_class(isupper, c);
    case 'w': return in_class(isalnum, c) || c == '_';
    case 'W': return !(in_class(isalnum, c) || c == '_');
    case 'x': return in_class(isxdigit, c);
    case 'X': return !in_class(isxdigit, c);
    }
    return false;
}

bool trex_matchclass(const TRex* exp, int member, unsigned char c) {
    for (; member != -1; member = exp->_nodes[member].next) {
        const TRexNode& node = exp->_nodes[member];
        switch (node.type) {
        case OP_RANGE:
            if (c >= node.left && c <= node.right) return true;
            break;
        case OP_CCLASS:
            if (trex_matchcclass(node.left, c)) return true;
            break;
        default:
            if (c == node.type) return true;
        }
    }
    return false;
}

// \b: at the beginning before a non-blank, at the end after a non-blank, and before the end
// where the character and the one after it differ in being blank (past the last character
// counts as non-blank, like the text's terminator).
bool word_boundary(const TRex* exp, const char* str) {
    auto is_blank = [](const char* p) { return blank(static_cast<unsigned char>(*p)); };
    if (str == exp->_bol && str < exp->_eol && !is_blank(str)) return true;
    if (str == exp->_eol) return str > exp->_bol && !is_blank(str - 1);
    bool after = str + 1 < exp->_eol && is_blank(str + 1);
    return is_blank(str) != after;
}

const char* trex_matchnode(TRex* exp, int n, const char* str, int follow);

// Keeps the spans of groups before a part of the pattern that may fail while matching goes on;
// none during a look-ahead, which records nothing.
void trex_keep(TRex* exp, const TRexGroups& groups) {
    if (exp->_probe > 0) return;
    for (int g = groups.first; g < groups.last; ++g) exp->_saved[exp->_nsaved++] = exp->_matches[g];
}

// Ends trex_keep: puts the spans back when that part failed.
void trex_release(TRex* exp, const TRexGroups& groups, bool failed) {
    if (exp->_probe > 0) return;
    int count = groups.last - groups.first;
    exp->_nsaved -= count;
    if (failed)
        std::copy_n(exp->_saved.begin() + exp->_nsaved, count, exp->_matches.begin() + groups.first);
}

// A sequence of nodes from n; the last one is followed by follow.
const char* trex_matchseq(TRex* exp, int n, const char* str, int follow) {
    while (n != -1) {
        int next = exp->_nodes[n].next;
        str = trex_matchnode(exp, n, str, next != -1 ? next : follow);
        if (str == nullptr) return nullptr;
        n = next;
    }
    return str;
}

// Matches node n at str; follow is the node that comes after it in the pattern (-1 when none
// is known). Returns the end of the match, or null.
const char* trex_matchnode(TRex* exp, int n, const char* str, int follow) {
    if (--exp->_steps < 0) return nullptr;  // the budget is spent: everything fails from here
    const TRexNode node = exp->_nodes[n];
    switch (node.type) {
    case OP_GREEDY: {
        unsigned min = static_cast<unsigned>(node.right) >> 16;
        unsigned max = static_cast<unsigned>(node.right) & 0xFFFF;
        bool unlimited = max == TREX_UNLIMITED;
        // The stop test: the following element, unless it is a repetition that may match nothing.
        // It is tested with its own successor in the sequence, if any.
        int stop = follow;
        if (stop != -1 && exp->_nodes[stop].type == OP_GREEDY &&
            (static_cast<unsigned>(exp->_nodes[stop].right) >> 16) == 0)
            stop = -1;
        int stop_follow = stop != -1 ? exp->_nodes[stop].next : -1;
        unsigned count = 0;
        const char* s = str;
        const TRexGroups& groups = exp->_groups[n];
        while (unlimited || count < max) {
            trex_keep(exp, groups);
            const char* next = trex_matchnode(exp, node.left, s, follow);
            trex_release(exp, groups, next == nullptr);  // a failed try leaves no spans
            if (next == nullptr) break;
            ++count;
            bool empty = next == s;
            s = next;
            if (stop != -1 && count >= min) {
                ++exp->_probe;  // a look-ahead: its groups record nothing
                bool stops = trex_matchnode(exp, stop, s, stop_follow) != nullptr;
                --exp->_probe;
                if (stops) break;
            }
            if (empty) {
                // Every further repetition would match nothing here in the same way.
                count = std::max(count, min);
                break;
            }
            if (s >= exp->_eol) break;
        }
        if (count >= min && (unlimited || count <= max)) return s;
        return nullptr;
    }
    case OP_OR: {
        trex_keep(exp, exp->_groups[n]);
        const char* end = trex_matchseq(exp, node.left, str, follow);
        trex_release(exp, exp->_groups[n], end == nullptr);
        if (end != nullptr) return end;
        return trex_matchseq(exp, node.right, str, follow);
    }
    case OP_EXPR:
    case OP_NOCAPEXPR: {
        if (node.type == OP_NOCAPEXPR || exp->_probe > 0)
            return trex_matchseq(exp, node.left, str, follow);
        const char* end = trex_matchseq(exp, node.left, str, follow);
        if (end != nullptr) exp->_matches[node.right] = TRexMatch{str, static_cast<int>(end - str)};
        return end;
    }
    case OP_WB:
        return word_boundary(exp, str) == (node.left == 'b') ? str : nullptr;
    case OP_BOL:
        return str == exp->_bol ? str : nullptr;
    case OP_EOL:
        return str == exp->_eol ? str : nullptr;
    case OP_DOT:
        return str < exp->_eol ? str + 1 : nullptr;
    case OP_CLASS:
    case OP_NCLASS:
        if (str >= exp->_eol) return nullptr;
        if (trex_matchclass(exp, node.left, static_cast<unsigned char>(*str)) == (node.type == OP_CLASS))
            return str + 1;
        return nullptr;
    case OP_CCLASS:
        if (str < exp->_eol && trex_matchcclass(node.left, static_cast<unsigned char>(*str)))
            return str + 1;
        return nullptr;
    default:  // literal
        if (str < exp->_eol && static_cast<unsigned char>(*str) == node.type) return str + 1;
        return nullptr;
    }
}

void clear_matches(TRex* exp) {
    std::fill(exp->_matches.begin(), exp->_matches.end(), TRexMatch{});
    exp->_nsaved = 0;
    exp->_probe = 0;
}

}  // namespace

TRex* trex_compile(const char* pattern, const char** error) {
    if (pattern == nullptr) pattern = "";
    auto exp = std::make_unique<TRex>();
    exp->_p = pattern;
    exp->_error = error;
    exp->_first = -1;
    exp->_nsubexpr = 0;
    exp->_probe = 0;
    exp->_steps = 0;
    exp->_bol = exp->_eol = nullptr;
    exp->_nodes.reserve(std::max<size_t>(1, strlen(pattern)));
    exp->_groups.reserve(exp->_nodes.capacity());
    exp->_nsaved = 0;
    if (!trex_parse(exp.get())) return nullptr;
    exp->_p = nullptr;
    exp->_error = nullptr;
    exp->_matches.assign(exp->_nsubexpr, TRexMatch{nullptr, 0});
    exp->_saved.assign(trex_savedsize(exp.get(), exp->_first), TRexMatch{nullptr, 0});
    return exp.release();
}

void trex_free(TRex* exp) { delete exp; }

int trex_match(TRex* exp, const char* text) {
    exp->_bol = text;
    exp->_eol = text + strlen(text);
    exp->_steps = TREX_STEP_MAX;
    clear_matches(exp);
    if (trex_matchnode(exp, exp->_first, text, -1) == exp->_eol && exp->_steps >= 0) return 1;
    clear_matches(exp);
    return 0;
}

int trex_searchrange(TRex* exp, const char* from, const char* to, const char** out_begin,
                     const char** out_end) {
    if (from >= to) return 0;
    exp->_bol = from;
    exp->_eol = to;
    exp->_steps = TREX_STEP_MAX;
    for (const char* start = from; start < to && exp->_steps >= 0; ++start) {
        clear_matches(exp);
        const char* end = trex_matchnode(exp, exp->_first, start, -1);
        if (end != nullptr && exp->_steps >= 0) {
            if (out_begin != nullptr) *out_begin = start;
            if (out_end != nullptr) *out_end = end;
            return 1;
        }
    }
    clear_matches(exp);
    return 0;
}

int trex_search(TRex* exp, const char* text, const char** out_begin, const char** out_end) {
    return trex_searchrange(exp, text, text + strlen(text), out_begin, out_end);
}

int trex_getsubexpcount(TRex* exp) { return exp->_nsubexpr; }

int trex_getsubexp(TRex* exp, int n, TRexMatch* subexp) {
    if (n < 0 || n >= exp->_nsubexpr) return 0;
    *subexp = exp->_matches[n];
    return 1;
}
