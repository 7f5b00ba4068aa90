/*
 * Answers JSONPath queries over a parsed document. select first turns the whole query text into a
 * path of segments and selectors, then an evaluator walks the document segment by segment and
 * collects pointers to the matching nodes. Filters become expression trees whose operands may be
 * paths again, so path walking and filter testing call each other during evaluation. Both stages
 * give up by throwing query_error, which select turns into false and an error text. The resulting
 * pointers refer into the caller's document and hold only while it stays alive and unchanged.
 */
#include "interchange/jsonpath.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "foundation/utf.h"

namespace jsonpath {

namespace {

using json = nlohmann::json;

// Parentheses, negations and nested filters a query may open at most.
constexpr int NESTING_MAX = 64;
// Digits of an index or a slice bound.
constexpr int DIGITS_MAX = 15;

// Not derived from std::exception, so a handler for that type does not see it; select has to catch
// it by this type.
struct query_error {
    std::string text;
};

// Breaks a cycle of types: a selector owns an expr, whose operands hold paths, whose segments hold
// selectors.
struct expr;

struct selector {
    enum kind_e { NAME, INDEX, SLICE, WILDCARD, FILTER } kind = NAME;
    std::string name;
    int64_t index = 0;  // INDEX; SLICE: start
    // The defaults serve a slice that leaves parts out: step stays 1 when none is written, and end
    // counts only when has_end is set.
    int64_t end = 0, step = 1;
    // An omitted bound cannot be stored as 0, because what it stands for depends on the sign of
    // the step; see slice.
    bool has_start = false, has_end = false;
    std::unique_ptr<expr> filter;
};

// The selectors apply in turn to the same input node and their results are appended without
// removing duplicates: $[0,0] gives the first element twice.
struct segment {
    bool descendant = false;
    std::vector<selector> selectors;
};

// A path without segments selects its starting node, so the query $ alone gives the whole
// document.
struct path {
    bool relative = false;  // from "@" rather than "$"
    std::vector<segment> segments;
};

struct operand {
    bool is_path = false;
    path p;
    json literal;
};

// A chain of || or of && is one node holding its terms, so that neither its evaluation nor its
// release recurses once per term: only parentheses, negations and nested filters (all within the
// nesting bound) nest nodes.
struct expr {
    enum kind_e { OR, AND, NOT, COMPARE, EXISTS } kind = EXISTS;
    std::vector<std::unique_ptr<expr>> terms;  // OR, AND: the terms in order; NOT: the one negated
    // Set for COMPARE only, which uses both operands; EXISTS uses a alone, and there a is a path.
    std::string op;
    operand a, b;
};

[[noreturn]] void fail(std::string text) { throw query_error{std::move(text)}; }

// Bytes from 0x80 up are accepted so that UTF-8 names work after a dot; their encoding is not
// checked. A digit may also come first, while a name with a hyphen or a blank needs the quoted
// form, as in $['a-b'].
bool name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

// Recursive descent with a single cursor, pos_. The parser only views the query text, but the path
// it returns owns its strings and can outlive that text.
class parser {
public:
    explicit parser(std::string_view text) : q_(text) {}

    path query() {
        if (!take('$')) fail("a query starts with $");
        path p;
        segments(&p);
        // segments stops quietly at whatever it cannot continue with, so leftovers must be refused
        // here: "$ .a" fails at offset 1, since blanks are not skipped between segments.
        if (pos_ != q_.size()) unexpected();
        return p;
    }

private:
    [[noreturn]] void unexpected() {
        if (pos_ >= q_.size()) fail("unexpected end of query");
        fail("unexpected character at offset " + std::to_string(pos_));
    }
    bool at(char c) const { return pos_ < q_.size() && q_[pos_] == c; }
    bool take(char c) {
        if (!at(c)) return false;
        ++pos_;
        return true;
    }
    bool take(std::string_view word) {
        // pos_ never goes beyond the size of the text, which substr would answer with an
        // exception; at the very end it gives an empty view, which matches no word.
        if (q_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    void expect(char c) {
        if (!take(c)) unexpected();
    }
    void blanks() {
        while (pos_ < q_.size() && (q_[pos_] == ' ' || q_[pos_] == '\t' || q_[pos_] == '\n' ||
                                    q_[pos_] == '\r'))
            ++pos_;
    }
    // Bounds the recursion of the parser, and with it the depth of the tree that truth and the
    // destructors recurse through. The caller lowers depth_ again on success; after a failure the
    // parser is discarded, so nothing needs undoing.
    void enter() {
        if (++depth_ > NESTING_MAX) fail("query nested too deeply");
    }

    // Appends segments until the next character is neither a dot nor a bracket and leaves the
    // cursor there. In a filter the caller then looks for an operator or the end of the term.
    void segments(path* p) {
        for (;;) {
            segment s;
            if (take('.')) {
                s.descendant = take('.');
                // A bracket may follow two dots but not one: $..[0] is taken here, whereas $.[0]
                // goes on to dot_name and fails for lack of a name.
                if (s.descendant && at('[')) {
                    bracket(&s);
                } else if (take('*')) {
                    selector all;
                    all.kind = selector::WILDCARD;
                    s.selectors.push_back(std::move(all));
                } else {
                    selector n;
                    n.name = dot_name();
                    s.selectors.push_back(std::move(n));
                }
            } else if (at('[')) {
                bracket(&s);
            } else {
                return;
            }
            p->segments.push_back(std::move(s));
        }
    }

    std::string dot_name() {
        const size_t from = pos_;
        while (pos_ < q_.size() && name_byte(static_cast<unsigned char>(q_[pos_]))) ++pos_;
        if (pos_ == from) unexpected();
        return std::string(q_.substr(from, pos_ - from));
    }

    // At least one selector is required, and one after each comma, so both [] and [1,] are errors.
    void bracket(segment* s) {
        expect('[');
        do {
            blanks();
            s->selectors.push_back(one_selector());
            blanks();
        } while (take(','));
        expect(']');
    }

    selector one_selector() {
        selector s;
        if (at('\'') || at('"')) {
            s.name = quoted();
        } else if (take('*')) {
            s.kind = selector::WILDCARD;
        } else if (take('?')) {
            // The expression needs no parentheses of its own: [?@.a] and [?(@.a)] both parse. A
            // filter inside a filter's path comes through here again, one level deeper.
            s.kind = selector::FILTER;
            enter();
            blanks();
            s.filter = disjunction();
            --depth_;
        } else {
            // Whether this number is an index or the start of a slice is known only once the colon
            // has been looked for. [2] is an index, [1:5:2] has start 1, end 5 and step 2, and [:]
            // is a slice without bounds.
            s.has_start = integer(&s.index);
            blanks();
            if (!take(':')) {
                if (!s.has_start) unexpected();
                s.kind = selector::INDEX;
                return s;
            }
            s.kind = selector::SLICE;
            blanks();
            s.has_end = integer(&s.end);
            blanks();
            if (take(':')) {
                blanks();
                // integer leaves step untouched when no digits follow, so [1:5:] keeps step 1. A
                // step of 0 is refused because the loop in slice would never advance.
                if (integer(&s.step) && s.step == 0) fail("slice step 0");
            }
        }
        return s;
    }

    // An optional integer; true when there was one.
    bool integer(int64_t* out) {
        const size_t from = pos_;
        const bool negative = take('-');
        int64_t n = 0;
        int digits = 0;
        while (pos_ < q_.size() && q_[pos_] >= '0' && q_[pos_] <= '9') {
            // Leading zeros count as digits too. Values stay below 10^15, so negating one, adding
            // an array's size or stepping through a slice cannot overflow 64 bits.
            if (++digits > DIGITS_MAX) fail("index too large");
            n = n * 10 + (q_[pos_++] - '0');
        }
        if (digits == 0) {
            if (negative) unexpected();
            pos_ = from;
            return false;
        }
        *out = negative ? -n : n;
        return true;
    }

    // Expects the cursor on the opening quote, which the caller has checked. Only the same quote
    // ends the string, so the other kind can stand inside unescaped; other bytes are copied as
    // they are.
    std::string quoted() {
        const char quote = q_[pos_++];
        std::string out;
        for (;;) {
            if (pos_ >= q_.size()) fail("unterminated string");
            const char c = q_[pos_++];
            if (c == quote) return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= q_.size()) fail("unterminated string");
            switch (const char e = q_[pos_++]) {
            case '\'':
            case '"':
            case '\\':
            case '/': out.push_back(e); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': out += convert::utf16::utf8(code_units()); break;
            default: fail("invalid escape in string");
            }
        }
    }

    uint32_t hex4() {
        // All four digits must be present before the loop reads them, since the loop itself does
        // not check for the end of the text.
        if (pos_ + 4 > q_.size()) fail("invalid \\u escape");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = q_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
            else fail("invalid \\u escape");
        }
        return v;
    }

    // The UTF-16 units of a \u escape, a surrogate pair taken whole.
    std::u16string code_units() {
        const uint32_t high = hex4();
        if (high >= 0xDC00 && high <= 0xDFFF) fail("lone surrogate in string");
        if (high < 0xD800 || high > 0xDBFF) return {static_cast<char16_t>(high)};
        if (!take("\\u")) fail("lone surrogate in string");
        const uint32_t low = hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("lone surrogate in string");
        return {static_cast<char16_t>(high), static_cast<char16_t>(low)};
    }

    std::unique_ptr<expr> disjunction() { return chain(expr::OR); }

    // Terms joined by || (OR: each a chain of &&) or by && (AND: each a unary term); a single
    // term is returned as it is.
    std::unique_ptr<expr> chain(expr::kind_e kind) {
        // Building each OR term as an AND chain makes && bind tighter: a || b && c becomes an OR
        // of a and of an AND of b and c.
        const auto term = [&] { return kind == expr::OR ? chain(expr::AND) : unary(); };
        auto first = term();
        blanks();
        // Without an operator no node is added, so a lone comparison is not wrapped in an OR and
        // an AND of one term.
        if (!take(kind == expr::OR ? "||" : "&&")) return first;
        auto e = std::make_unique<expr>();
        e->kind = kind;
        e->terms.push_back(std::move(first));
        do {
            blanks();
            e->terms.push_back(term());
            blanks();
        } while (take(kind == expr::OR ? "||" : "&&"));
        return e;
    }

    // Each term passes through here and takes one level of nesting, given back at the end, so a
    // long chain of terms does not use up the bound. A negation covers the whole term after it:
    // !@.a == 1 negates the comparison.
    std::unique_ptr<expr> unary() {
        enter();
        std::unique_ptr<expr> e;
        if (take('!')) {
            blanks();
            e = std::make_unique<expr>();
            e->kind = expr::NOT;
            e->terms.push_back(unary());
        } else if (take('(')) {
            blanks();
            e = disjunction();
            blanks();
            expect(')');
        } else {
            e = comparison();
        }
        --depth_;
        return e;
    }

    std::unique_ptr<expr> comparison() {
        auto e = std::make_unique<expr>();
        e->a = one_operand();
        blanks();
        // The two-character operators come first; otherwise "<=" would be taken as "<" and the "="
        // would fail as the start of an operand.
        static const char* const OPERATORS[] = {"==", "!=", "<=", ">=", "<", ">"};
        for (const char* op : OPERATORS) {
            if (!take(std::string_view(op))) continue;
            e->kind = expr::COMPARE;
            e->op = op;
            blanks();
            e->b = one_operand();
            return e;
        }
        // A path alone asks whether it finds a node; a literal alone, as in [?true], has no such
        // meaning and is refused.
        if (!e->a.is_path) fail("a literal is not a test");
        e->kind = expr::EXISTS;
        return e;
    }

    operand one_operand() {
        operand o;
        if (at('@') || at('$')) {
            o.is_path = true;
            o.p.relative = q_[pos_++] == '@';
            segments(&o.p);
        } else if (at('\'') || at('"')) {
            o.literal = quoted();
        } else if (take("true")) {
            o.literal = true;
        } else if (take("false")) {
            o.literal = false;
        } else if (take("null")) {
            o.literal = nullptr;
        } else {
            // Whatever is not recognised above must be a number, so number reports the error for
            // any other character.
            o.literal = number();
        }
        return o;
    }

    json number() {
        const size_t from = pos_;
        take('-');
        const size_t digits = pos_;
        while (pos_ < q_.size() && q_[pos_] >= '0' && q_[pos_] <= '9') ++pos_;
        // Digits are required before the point, and below also after the point and in the
        // exponent: .5, 1. and 1e are all refused.
        if (pos_ == digits) unexpected();
        bool integral = true;
        if (take('.')) {
            integral = false;
            const size_t fraction = pos_;
            while (pos_ < q_.size() && q_[pos_] >= '0' && q_[pos_] <= '9') ++pos_;
            if (pos_ == fraction) unexpected();
        }
        if (at('e') || at('E')) {
            integral = false;
            ++pos_;
            if (!take('+')) take('-');
            const size_t exponent = pos_;
            while (pos_ < q_.size() && q_[pos_] >= '0' && q_[pos_] <= '9') ++pos_;
            if (pos_ == exponent) unexpected();
        }
        // strtoll and strtod need a terminated string, which a view into the query does not
        // promise.
        const std::string text(q_.substr(from, pos_ - from));
        // The count leaves out the minus sign. Eighteen digits always fit in 64 bits; a longer
        // integer becomes a double and may lose its last digits.
        if (integral && pos_ - digits <= 18) return std::strtoll(text.c_str(), nullptr, 10);
        return std::strtod(text.c_str(), nullptr);
    }

    std::string_view q_;
    size_t pos_ = 0;
    int depth_ = 0;
};

// Numbers compare numerically and strings by code point; other values of one type only for
// equality; values of different types are never equal.
bool compare(const json& a, const std::string& op, const json& b) {
    // The library has separate types for signed, unsigned and floating numbers, so types alone
    // would set apart a parsed 5 (unsigned) and the literal 5 (signed). Numbers are therefore
    // recognised as a group first.
    const bool ordered = (a.is_number() && b.is_number()) || (a.is_string() && b.is_string());
    const bool same = ordered || a.type() == b.type();
    if (op == "==") return same && a == b;
    if (op == "!=") return !same || a != b;
    // Equality has been dealt with, so the order operators are false for other types even when the
    // values are equal: true <= true is false.
    if (!ordered) return false;
    if (op == "<") return a < b;
    if (op == "<=") return a <= b;
    if (op == ">") return a > b;
    return a >= b;
}

// Serves a single query: work_ is never reset, so paths run inside filters draw on the same
// allowance as the main path.
class evaluator {
public:
    evaluator(const json& root, size_t work_max) : root_(root), max_(work_max) {}

    // Each segment maps the current nodes to the next ones: for $.a[*] the list goes from the root
    // to the value of a, then to its children. The lists are local because a filter calls run
    // again while an outer run is under way; out is appended to, not cleared.
    void run(const path& p, const json& start, std::vector<const json*>* out) {
        std::vector<const json*> current{&start}, next;
        for (const segment& s : p.segments) {
            next.clear();
            for (const json* node : current) {
                if (!s.descendant) {
                    for (const selector& sel : s.selectors) apply(sel, *node, &next);
                    continue;
                }
                // The node and its descendants in pre-order, without recursion.
                std::vector<const json*> stack{node};
                while (!stack.empty()) {
                    const json* n = stack.back();
                    stack.pop_back();
                    // Counts the visit even when no selector matches, so a search that finds
                    // nothing in a large document is bounded as well.
                    tick();
                    for (const selector& sel : s.selectors) apply(sel, *n, &next);
                    // Children are pushed last to first so that the first is popped first, which
                    // keeps document order. The test matters: iterating over a scalar yields the
                    // scalar itself, which would be pushed again and again.
                    if (n->is_structured())
                        for (auto it = n->crbegin(); it != n->crend(); ++it) stack.push_back(&*it);
                }
            }
            current.swap(next);
        }
        out->insert(out->end(), current.begin(), current.end());
    }

private:
    void tick() {
        if (++work_ > max_) fail("query needs too much work");
    }
    void push(const json& n, std::vector<const json*>* out) {
        tick();
        out->push_back(&n);
    }

    // A selector that does not suit the kind of node, such as a name on an array, selects nothing
    // and is no error.
    void apply(const selector& s, const json& node, std::vector<const json*>* out) {
        switch (s.kind) {
        case selector::NAME:
            if (node.is_object())
                if (auto it = node.find(s.name); it != node.end()) push(*it, out);
            return;
        case selector::INDEX:
            if (node.is_array()) {
                const int64_t size = static_cast<int64_t>(node.size());
                // Negative indexes count from the end: with 3 elements -1 becomes 2, while -4
                // becomes -1 and selects nothing.
                const int64_t i = s.index < 0 ? s.index + size : s.index;
                if (i >= 0 && i < size) push(node[static_cast<size_t>(i)], out);
            }
            return;
        case selector::WILDCARD:
            if (node.is_structured())
                for (const json& child : node) push(child, out);
            return;
        case selector::SLICE:
            if (node.is_array()) slice(s, node, out);
            return;
        case selector::FILTER:
            if (node.is_structured())
                for (const json& child : node) {
                    // The child is counted here whether or not it passes, and is then added
                    // directly, since push would count it a second time. Within the filter @ is
                    // this child, not the node holding it.
                    tick();
                    if (truth(*s.filter, child)) out->push_back(&child);
                }
            return;
        }
    }

    void slice(const selector& s, const json& array, std::vector<const json*>* out) {
        const int64_t n = static_cast<int64_t>(array.size());
        // Counts a negative bound from the end, then clamps it to the given range, so bounds
        // beyond the array shorten the slice instead of failing. With 5 elements [-2:] starts at 3
        // and gives elements 3 and 4.
        const auto bound = [n](int64_t v, int64_t low, int64_t high) {
            if (v < 0) v += n;
            return v < low ? low : v > high ? high : v;
        };
        if (s.step > 0) {
            const int64_t start = s.has_start ? bound(s.index, 0, n) : 0;
            const int64_t end = s.has_end ? bound(s.end, 0, n) : n;
            for (int64_t i = start; i < end; i += s.step) push(array[static_cast<size_t>(i)], out);
        } else {
            // Going backwards, -1 is the position before the first element, so that element 0 can
            // be included. With 5 elements [::-1] runs from 4 down to 0, and [10:1:-2] starts at 4
            // and gives 4 and 2. An empty array starts at -1 and gives nothing.
            const int64_t start = s.has_start ? bound(s.index, -1, n - 1) : n - 1;
            const int64_t end = s.has_end ? bound(s.end, -1, n - 1) : -1;
            for (int64_t i = start; i > end; i += s.step) push(array[static_cast<size_t>(i)], out);
        }
    }

    // The operand's one value, or null when a path yields no node or several.
    const json* value(const operand& o, const json& current, std::vector<const json*>* scratch) {
        if (!o.is_path) return &o.literal;
        scratch->clear();
        run(o.p, o.p.relative ? current : root_, scratch);
        // A null pointer means there is no single value; a JSON null in the document is a node
        // like any other, so @.a == null holds only where a exists and is null.
        return scratch->size() == 1 ? scratch->front() : nullptr;
    }

    // Every term evaluated counts against the work bound, literal comparisons included.
    bool truth(const expr& e, const json& current) {
        tick();
        switch (e.kind) {
        case expr::OR:
            // Stops at the first term that decides the result, so later terms cost no work; AND
            // does the same with the first false one.
            for (const auto& term : e.terms)
                if (truth(*term, current)) return true;
            return false;
        case expr::AND:
            for (const auto& term : e.terms)
                if (!truth(*term, current)) return false;
            return true;
        case expr::NOT: return !truth(*e.terms.front(), current);
        case expr::EXISTS: {
            std::vector<const json*> nodes;
            run(e.a.p, e.a.p.relative ? current : root_, &nodes);
            // Only presence counts: a member whose value is false or null still passes.
            return !nodes.empty();
        }
        case expr::COMPARE: {
            std::vector<const json*> left_nodes, right_nodes;
            const json* a = value(e.a, current, &left_nodes);
            const json* b = value(e.b, current, &right_nodes);
            // An operand without a single value makes every comparison false, != included: @.a !=
            // 1 does not select an object that lacks a.
            return a != nullptr && b != nullptr && compare(*a, e.op, *b);
        }
        }
        return false;
    }

    const json& root_;
    size_t max_;
    size_t work_ = 0;
};

}  // namespace

// error is written only on failure, and out is empty then. work_max limits the evaluation, not the
// parsing. Exceptions other than query_error, such as running out of memory, pass through to the
// caller.
bool select(const json& doc, std::string_view query, std::vector<const json*>* out,
            std::string* error, size_t work_max) {
    out->clear();
    try {
        // The query is parsed completely before the document is touched, so a syntax error is
        // reported whatever the document holds.
        const path p = parser(query).query();
        evaluator(doc, work_max).run(p, doc, out);
        return true;
    } catch (const query_error& e) {
        out->clear();
        *error = e.text;
        return false;
    }
}

}  // namespace jsonpath
