/*
 * Turns a condition given as text into filter text by walking a tree of numbered cells. toydata_f
 * checks its arguments and compiles the condition, toydata_translate has it analysed into a second
 * program, and toydata_ana then sends each cell to the handler that the Wydata table holds for its
 * code. Handlers append to one shared string and call toydata_ana again for their operands, so the
 * text grows from left to right. The two tables must be filled by toydata_ini before a
 * translation. A negative status stops the walk and leaves partial text in the string, which
 * toydata_f drops.
 */
#include "interp/toydata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/classes.h"
#include "eval/calc.h"
#include "eval/evalexpr.h"
#include "eval/evalvar.h"
#include "eval/strfn.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "tables/filsel.h"
#include "values/date.h"
#include "values/dcb.h"
#include "values/result.h"
#include "values/varan.h"

// Both tables are indexed by cell code. A null handler makes toydata_ana refuse the code; a null
// text is normal for codes whose handler spells the output itself, such as POWER or PAT.
yda_fn Wydata[YDA_CODES];
const char* Wydatastr[YDA_CODES];

namespace {

constexpr const char* SOURCE = "src/toydata";

constexpr int VARIABLE = 309;
constexpr int IDENTIFIER = 313;
constexpr int FIELD_CELL = 336;
constexpr int NOT = 257;
constexpr int OR = 264, AND = 266, GT = 267, GE = 268, LT = 269, LE = 270, EQ = 271, NE = 272;
constexpr int POWER = 262;
constexpr int MOD = 32, PAT = 65, FIND = 98;

// Cell numbers start at 1 and 0 marks the end of a chain or a missing operand, so both 0 and a
// number past the last cell give null.
s_exp* cell_at(const grctx* program, int n) {
    if (program == nullptr || n < 1 || static_cast<uint32_t>(n) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, n);
}

// An unknown code gives an empty text, never null, because the result goes straight into a "%s" of
// an error message.
const char* keyword(int code) {
    const char* k = recup_tok(1, code);
    return k != nullptr ? k : "";
}

// Going through unsigned char keeps a byte above 127 from being sign-extended: 0xE9 becomes the
// unit 0x00E9, not 0xFFE9.
void put(std::u16string* out, const char* ascii) {
    for (const char* p = ascii; *p != 0; ++p) out->push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
}

int located(int code, int line, const char* function) {
    return err_tvl(code, "%s:%d.%s", SOURCE, line, function);
}

// Whether the cell, looked through one leading not, is an or, an and or a comparison.
bool is_condition(const grctx* program, int node) {
    // Just one not is looked through: not (a = b) passes, but a double not, a bare field or a bare
    // pat or find call does not.
    const s_exp* c = cell_at(program, node);
    if (c != nullptr && c->code == NOT) c = cell_at(program, c->header);
    return c != nullptr && (c->code == OR || c->code == AND || (c->code >= GT && c->code <= NE));
}

// Writes "(" left text right ")"; a failure of the left is returned at once.
int binary(std::u16string* out, grctx* program, int left, const char* text, int right) {
    // The parentheses are written around every operation, so the result does not depend on the
    // precedence rules of the filter language.
    put(out, "(");
    int st = toydata_ana(out, program, left);
    if (st < 0) return st;
    put(out, text);
    st = toydata_ana(out, program, right);
    put(out, ")");
    return st;
}

// Writes the cells of the chain from `first`, separated by ", ".
int argument_list(std::u16string* out, grctx* program, int first) {
    // A chain of distinct cells cannot be longer than the program has cells, so a count beyond
    // this bound means the chain loops. A first cell of 0 is an empty list: nothing is written and
    // the answer is 0.
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    int count = 0;
    for (int a = first; a != 0; ++count) {
        const s_exp* arg = cell_at(program, a);
        if (arg == nullptr || count > most) return err_tvl(26, "toydata:inconsistant node");
        if (count > 0) put(out, ", ");
        // The link is read before the argument is translated, so arg is not used again after a
        // handler has run.
        const int next = arg->next;
        if (const int st = toydata_ana(out, program, a); st < 0) return st;
        a = next;
    }
    return 0;
}

// A text constant between quotes. The filter dialect has no escape: a text holding both kinds of
// quote, or a line end, could leave its literal and is refused.
int quoted_text(std::u16string* out, const std::u16string& text) {
    const bool dq = text.find(u'"') != std::u16string::npos;
    const bool sq = text.find(u'\'') != std::u16string::npos;
    const bool line_end = text.find_first_of(u"\r\n") != std::u16string::npos;
    if ((dq && sq) || line_end) return located(70, __LINE__, "yda_cst");
    // Double quotes are the default; single quotes serve a text that itself contains a double
    // quote, which would otherwise end the literal early.
    const char16_t quote = dq ? u'\'' : u'"';
    out->push_back(quote);
    out->append(text);
    out->push_back(quote);
    return 0;
}

// The Integer value of a constant cell that pat or find is compared with: 0 and *v, or an error
// (70 when the cell is no Integer or Decimal constant, 50 when a Decimal does not fit 32 bits).
int compared_constant(grctx* program, int node, int call_code, int64_t* v) {
    s_exp* c = cell_at(program, node);
    local_value value;
    if (c != nullptr && c->code == 302) {
        if (const int st = loadint(value.get(), program, c); st < 0) return st;
        *v = value.get()->int_val;
        return 0;
    }
    if (c == nullptr || c->code != 303) return err_tvl(70, "%s", keyword(call_code));
    if (const int st = loaddcb(value.get(), program, c); st < 0) return st;
    int32_t n = 0;
    // Whatever dcblng answers on failure, the caller gets error 50 with the keyword of the call,
    // so the message names pat or find.
    if (dcblng(&value.get()->dcb_val, &n) < 0) {
        raz_err();
        return err_tvl(50, "%s", keyword(call_code));
    }
    *v = n;
    return 0;
}

// Reduces a comparison of a call with a constant to a choice between the positive and the negative
// form. With the call on the left, find(...) > 0 arrives as GT with 0 and gives true; find(...) =
// 0 arrives as EQ with 0 and gives false, as does find(...) < 1, LT with 1.
bool positive(int op, int64_t v) {
    switch (op) {
    case NE: return v == 0;
    case EQ: return v != 0;
    case GT: return v >= 0;
    case GE: return v > 0;
    case LE: return v < 0;
    default: return v <= 0;  // less
    }
}

// The temporary descriptors of the two list variables, released on every path.
struct lists {
    // Both start null because toydata_f can return before the second, or even the first, is set,
    // and the destructor runs all the same.
    varan* vars[2] = {nullptr, nullptr};
    ~lists() {
        for (varan* v : vars) free_tmpvar(v);
    }
};

// The property mode of the where analysis for one analysis, switched off on every path.
struct property_mode {
    // The mode is state outside this object, so an instance must live just as long as the wh_ana
    // call it serves.
    property_mode(varan* designations, varan* names) { set_wan_prp(1, designations, names); }
    ~property_mode() { set_wan_prp(0, nullptr, nullptr); }
};

// A list argument: a plain variable reference without explicit class, of a Char type with at
// most one dimension.
int list_argument(grctx* program, int node, varan** out) {
    // The objectId is checked against the size of its table before gt_cid uses it; the tests must
    // stay in this order.
    s_exp* ref = cell_at(program, node);
    if (ref == nullptr || ref->code != VARIABLE || ref->objectId < 1 ||
        static_cast<uint32_t>(ref->objectId) > program->gr_cid.gc_cmx ||
        gt_cid(program, ref->objectId)->ci_class != 0)
        return located(70, __LINE__, "toydata_f");
    int count = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    if (const int st = getVariable(program, ref, out, &count, indexes); st < 0) return st;
    // The type can be tested only once the variable is resolved. By then *out is set, so a
    // variable refused here is still released by the caller's lists object.
    const unsigned type = (*out)->type;
    if ((type != TYP_CHAR && type != TYP_CHARU && type != TYP_CLBFILE) || (*out)->ndim > 1)
        return err_tvl(70, "%.64s", (*out)->name);
    return 0;
}

// Works after a failed compilation too: a group of 0, or one tvg_if does not confirm, is not
// freed. Setting gr_group to 0 makes a second call harmless.
void free_compiled(grctx* program) {
    if (program->gr_group != 0 && tvg_if(program->gr_group) != 0) Grammar_free(program);
    program->gr_group = 0;
}

}  // namespace

// Pads with zeros to fixed widths: 2024, 3, 5 gives @2024-03-05@. The values are not checked here;
// yda_cst passes those that datetol produced.
std::string formatDate(int year, int month, int day) {
    char text[40];
    std::snprintf(text, sizeof text, "@%04d-%02d-%02d@", year, month, day);
    return text;
}

// The fields are printed as they come and the Z is a fixed letter: no time zone shift is made
// here.
std::string formatDatetime(const s_dtm& dtm) {
    char text[64];
    std::snprintf(text, sizeof text, "@%04d-%02d-%02dT%02d:%02d:%02dZ@", dtm.year, dtm.month, dtm.day,
                  dtm.hours, dtm.minutes, dtm.seconds);
    return text;
}

int toydata_ana(std::u16string* out, grctx* program, int node) {
    const s_exp* c = cell_at(program, node);
    if (c == nullptr) return err_tvl(26, "toydata:inconsistant node");
    // The range test must come before the table lookup, since the code is the index.
    if (c->code < 0 || c->code >= YDA_CODES || Wydata[c->code] == nullptr)
        return err_tvl(4, "%s", keyword(c->code));
    // Cells that loop back on themselves end here rather than exhaust the stack.
    static int depth = 0;
    if (depth >= 1000) return err_tvl(26, "toydata:inconsistant node");
    // The counter is shared by all nested calls. Handlers report failure by return value, so the
    // decrement below is reached on errors too; a return placed between the two would use up
    // levels for later translations.
    ++depth;
    const int st = Wydata[c->code](out, program, node);
    --depth;
    return st;
}

// Like the other handlers, this one dereferences its cell without a null test and relies on
// toydata_ana having checked the number. The operand is in header; no parentheses are added, so
// minus 5 becomes " - 5".
int yda_una(std::u16string* out, grctx* program, int node) {
    const s_exp c = *cell_at(program, node);
    put(out, Wydatastr[c.code]);
    return toydata_ana(out, program, c.header);
}

// The left operand is in header and the right one in tail. With b * c nested on the right of a +,
// the text is (a + (b mul c)).
int yda_ope(std::u16string* out, grctx* program, int node) {
    const s_exp c = *cell_at(program, node);
    return binary(out, program, c.header, Wydatastr[c.code], c.tail);
}

int yda_boo(std::u16string* out, grctx* program, int node) {
    const s_exp c = *cell_at(program, node);
    // Both sides are tested before anything is written. A value such as a bare field cannot stand
    // beside and or or; it must be compared with something first.
    if (!is_condition(program, c.header) || !is_condition(program, c.tail))
        return located(168, __LINE__, "yda_boo");
    return binary(out, program, c.header, Wydatastr[c.code], c.tail);
}

int yda_cmp(std::u16string* out, grctx* program, int node) {
    const s_exp c = *cell_at(program, node);
    const s_exp* left = cell_at(program, c.header);
    const s_exp* right = cell_at(program, c.tail);
    auto is_call = [](const s_exp* e) { return e != nullptr && (e->code == PAT || e->code == FIND); };
    // Without a pat or find on either side this is a plain infix comparison. Otherwise the
    // operator and the constant vanish from the text and survive only as the polarity: pat(name,
    // "A*") = 0 becomes (name not like "A%").
    if (!is_call(left) && !is_call(right)) return binary(out, program, c.header, Wydatastr[c.code], c.tail);
    const bool call_left = is_call(left);
    const int call = call_left ? c.header : c.tail;
    const int call_code = cell_at(program, call)->code;
    int64_t v = 0;
    // With calls on both sides, the left one counts as the call and the right one is then refused
    // with error 70, as it is no constant.
    if (const int st = compared_constant(program, call_left ? c.tail : c.header, call_code, &v); st < 0)
        return st;
    const int polarity = positive(c.code, v) ? 1 : 0;
    return call_code == PAT ? yda_pat(out, program, call, polarity) : yda_find(out, program, call, polarity);
}

int yda_find(std::u16string* out, grctx* program, int node, int polarity) {
    const s_exp c = *cell_at(program, node);
    const s_exp* first = cell_at(program, c.header);
    if (first == nullptr) return err_tvl(26, "toydata:inconsistant node");
    // The first argument is the value looked for and the rest of its chain is the list: find(x, 1,
    // 2) becomes (x in (1, 2)), or (x not in (1, 2)) with polarity 0.
    const int rest = first->next;
    put(out, "(");
    if (const int st = toydata_ana(out, program, c.header); st < 0) return st;
    put(out, polarity == 1 ? " in (" : " not in (");
    if (const int st = argument_list(out, program, rest); st < 0) return st;
    put(out, "))");
    return 0;
}

int yda_pat(std::u16string* out, grctx* program, int node, int polarity) {
    const s_exp c = *cell_at(program, node);
    const s_exp* value = cell_at(program, c.header);
    // The pattern is the argument chained after the value. It must be a text constant, because its
    // wildcards have to be rewritten here.
    s_exp* pattern = value != nullptr ? cell_at(program, value->next) : nullptr;
    if (pattern == nullptr || (pattern->code != 378 && pattern->code != 381)) return err_tvl(70, "pat");
    local_value text;
    if (const int st = loadstu(text.get(), program, pattern); st < 0) return st;
    std::u16string units = reinterpret_cast<tvl::result*>(text.get())->toU16string();
    // A pattern given between double quotes is kept as it stands; any other double quote, or a
    // line end, would leave the literal.
    const bool quoted = !units.empty() && units.front() == u'"';
    // The length test catches a lone quote, which is both first and last character; without it the
    // subtraction in the next statement would wrap below zero.
    if (quoted && (units.size() < 2 || units.back() != u'"')) return err_tvl(70, "pat");
    const std::u16string inside = quoted ? units.substr(1, units.size() - 2) : units;
    if (inside.find_first_of(u"\"\r\n") != std::u16string::npos) return err_tvl(70, "pat");
    // Rewrites the wildcards: A*1? becomes A%1_. Quotes around the pattern are untouched, so the
    // quoted flag still holds below.
    for (char16_t& u : units) u = u == u'*' ? u'%' : (u == u'?' ? u'_' : u);
    put(out, "(");
    if (const int st = toydata_ana(out, program, c.header); st < 0) return st;
    put(out, polarity == 1 ? " like " : " not like ");
    if (!quoted) out->push_back(u'"');
    out->append(units);
    if (!quoted) out->push_back(u'"');
    put(out, ")");
    return 0;
}

int yda_fnc(std::u16string* out, grctx* program, int node) {
    const s_exp c = *cell_at(program, node);
    switch (c.code) {
    // A pat or find that reaches this handler stands outside a comparison, as yda_cmp handles its
    // own calls directly, so it takes the positive form.
    case PAT: return yda_pat(out, program, node, 1);
    case FIND: return yda_find(out, program, node, 1);
    // An operator in the condition but a function in the filter: the operands come from header and
    // tail, and a power b gives pow(a, b).
    case POWER: {
        put(out, "pow(");
        int st = toydata_ana(out, program, c.header);
        if (st < 0) return st;
        put(out, ", ");
        st = toydata_ana(out, program, c.tail);
        put(out, ")");
        return st;
    }
    // The reverse of the power case: a function whose two arguments are chained by next, written
    // as an infix operator. A missing second argument is cell 0, which toydata_ana refuses with
    // error 26.
    case MOD: {
        const s_exp* first = cell_at(program, c.header);
        if (first == nullptr) return err_tvl(26, "toydata:inconsistant node");
        return binary(out, program, c.header, " mod ", first->next);
    }
    default: break;
    }
    if (c.code < 0 || c.code >= YDA_CODES || Wydatastr[c.code] == nullptr)
        return err_tvl(4, "%s", keyword(c.code));
    put(out, Wydatastr[c.code]);
    put(out, "(");
    if (const int st = argument_list(out, program, c.header); st < 0) return st;
    put(out, ")");
    return 0;
}

int yda_cst(std::u16string* out, grctx* program, int node) {
    s_exp* c = cell_at(program, node);
    local_value v;
    res_u* r = v.get();
    switch (c->code) {
    case 302: {
        if (const int st = loadint(r, program, c); st < 0) return st;
        put(out, std::to_string(r->int_val).c_str());
        return 0;
    }
    case 303: {
        if (const int st = loaddcb(r, program, c); st < 0) return st;
        // Room for the longest text of a decimal, so that none is cut.
        char text[DCB_MAX_TEXT + 1] = {};
        if (const int st = dcbstr(&r->dcb_val, text, DCB_MAX_TEXT); st < 0) return st;
        const char* start = text;
        while (*start == ' ') ++start;
        put(out, start);
        return 0;
    }
    case 307: {
        if (const int st = loaddte(r, program, c); st < 0) return st;
        int year = 0, month = 0, day = 0;
        // A zero or unconvertible date is not a failure: it is written as the empty literal @@ and
        // the translation goes on. The datetime case follows the same rule.
        if (r->date_val == 0 || datetol(r->date_val, &year, &month, &day) < 0) {
            raz_err();
            put(out, "@@");
        } else {
            put(out, formatDate(year, month, day).c_str());
        }
        return 0;
    }
    case 384: {
        if (const int st = loaddtm(r, program, c); st < 0) return st;
        s_dtm dtm{};
        if (r->dtm_val == 0 || timestamp2dtm(r->dtm_val, &dtm) < 0) {
            raz_err();
            put(out, "@@");
        } else {
            put(out, formatDatetime(dtm).c_str());
        }
        return 0;
    }
    case 378:
    case 381: {
        if (const int st = loadstu(r, program, c); st < 0) return st;
        return quoted_text(out, reinterpret_cast<tvl::result*>(r)->toU16string());
    }
    // Codes 306 and 383 are given this handler by toydata_ini but have no case above, so they end
    // here with error 70 instead of error 4 for a code without handler.
    default: return err_tvl(70, "%s", keyword(c->code));
    }
}

int yda_prp(std::u16string* out, grctx* program, int node) {
    const s_exp c = *cell_at(program, node);
    // The name is reached in two steps: objectId of the field cell is the number of an identifier
    // cell, whose own objectId is the index of the name. Both are checked before use.
    const s_exp* name = cell_at(program, c.objectId);
    if (name == nullptr || name->code != IDENTIFIER || name->objectId < 1 ||
        static_cast<uint32_t>(name->objectId) > program->gr_ide.gc_cmx)
        return err_tvl(26, "toydata:inconsistant node");
    const char* property = gt_cide(program, name->objectId);
    const int s = c.header, n = c.tail;
    char text[400];
    // Header and tail select a part of the property, and both 0 means the whole. The order of the
    // tests matters: 1 and 5 give left(P, 5), 3 and 4 give substring(P, 3, 4), and 1 with 255 is
    // still a left.
    if (s == 0 && n == 0)
        std::snprintf(text, sizeof text, "%s", property);
    else if (s == 1)
        std::snprintf(text, sizeof text, "left(%s, %d)", property, n);
    else if (n == 255)
        std::snprintf(text, sizeof text, "right(%s, %d)", property, s);
    else
        std::snprintf(text, sizeof text, "substring(%s, %d, %d)", property, s, n);
    put(out, text);
    return 0;
}

int toydata_ini() {
    // Clearing first makes a repeated call give the same tables, with null for each code not set
    // below.
    std::fill(std::begin(Wydata), std::end(Wydata), nullptr);
    std::fill(std::begin(Wydatastr), std::end(Wydatastr), nullptr);
    Wydata[256] = Wydata[NOT] = yda_una;
    Wydatastr[256] = " - ";
    Wydatastr[NOT] = " not ";
    // The blanks belong to the operator texts: binary puts none between an operand and its
    // operator.
    const struct {
        int code;
        const char* text;
    } operators[] = {{258, " + "}, {259, " - "}, {260, " mul "}, {261, " div "}};
    for (const auto& o : operators) {
        Wydata[o.code] = yda_ope;
        Wydatastr[o.code] = o.text;
    }
    Wydata[POWER] = yda_fnc;
    Wydata[OR] = Wydata[AND] = yda_boo;
    Wydatastr[OR] = " or ";
    Wydatastr[AND] = " and ";
    // The order must follow the codes from GT to NE, since the index is the code minus GT: EQ is
    // 271, so 271 - 267 = 4 picks " eq ".
    const char* comparisons[] = {" gt ", " ge ", " lt ", " le ", " eq ", " ne "};
    for (int code = GT; code <= NE; ++code) {
        Wydata[code] = yda_cmp;
        Wydatastr[code] = comparisons[code - GT];
    }
    const struct {
        int code;
        const char* name;
    } functions[] = {{30, "abs"},   {33, "round"}, {37, "length"}, {39, "ascii"}, {40, "year"},
                     {41, "month"}, {42, "day"},   {47, "char"},   {95, "upper"}, {96, "lower"}};
    for (const auto& f : functions) {
        Wydata[f.code] = yda_fnc;
        Wydatastr[f.code] = f.name;
    }
    Wydata[MOD] = Wydata[PAT] = Wydata[FIND] = yda_fnc;
    for (int code : {302, 303, 307, 378, 381, 384, 306, 383}) Wydata[code] = yda_cst;
    Wydata[FIELD_CELL] = yda_prp;
    return 0;
}

int bind_toydata() {
    // The tables are filled before the function is bound, so no call can arrive through the
    // evaluator while they are still empty.
    toydata_ini();
    return bind_calculator(216, toydata_f);
}

int toydata_translate(grctx* source, int root, varan* designations, varan* properties,
                      std::u16string* out) {
    const uint32_t group = tvg_get(nullptr, nullptr, 0, "toydata_f");
    if (group == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "toydata_f");
    // Declared before the constant, so it is destroyed after it: the group goes last, on every
    // return below.
    struct freed {
        uint32_t group;
        ~freed() { tvg_free(group); }
    } release{group};
    grctx* analysed = nullptr;
    if (const int st = Grammar_new(&analysed, nullptr, group); st < 0) return st;
    local_value constant;
    {
        // The inner block ends the property mode as soon as the analysis returns, before any text
        // is written.
        property_mode mode(designations, properties);
        // From here root numbers a cell of analysed, not of source. A negative value is an error,
        // and 0 means that no tree is left and the outcome is in constant.
        root = wh_ana(analysed, nullptr, source, root, constant.get());
    }
    if (root < 0) return root;
    if (root > 0) {
        if (!is_condition(analysed, root)) return err_tvl(168, "Operator required");
        return toydata_ana(out, analysed, root);
    }
    const int type = constant.get()->type;
    const bool number = type == TYP_BOOLEAN || type == TYP_INTEGER || type == TYP_DECIMAL ||
                        type == TYP_DOUBLE || type == TYP_SHORTINT || type == TYP_LIBELLE ||
                        type == TYP_FLOAT;
    if (!number) return err_tvl(10, "%s", keyword(216));
    const int truth = to_boolean(constant.get());
    if (truth < 0) return truth;
    // A condition with a constant outcome still needs a valid filter, so it becomes a comparison
    // that is always true or always false.
    put(out, constant.get()->bool_val != 0 ? "(1 eq 1)" : "(1 eq 0)");
    return 0;
}

int toydata_f(res_u* value, grctx* program, s_exp* cell) {
    const s_exp* first = cell_at(program, cell->header);
    const s_exp* second = first != nullptr ? cell_at(program, first->next) : nullptr;
    // All three arguments must be present; the third is only known to be there by the link of the
    // second.
    if (second == nullptr || second->next == 0) return located(70, __LINE__, "toydata_f");
    const int designations = cell->header, names = first->next, condition = second->next;
    lists l;
    if (const int st = list_argument(program, designations, &l.vars[0]); st < 0) return st;
    if (const int st = list_argument(program, names, &l.vars[1]); st < 0) return st;
    grctx local{};
    const int root = prep_eval(program, condition, '@', &local);
    std::u16string text;
    const int st = root < 0 ? root : toydata_translate(&local, root, l.vars[0], l.vars[1], &text);
    // Freed before the status is tested, so that failure and success both release it. The text is
    // already in a string of its own and does not need the compiled program.
    free_compiled(&local);
    if (st < 0) return st;
    auto* out = reinterpret_cast<tvl::result*>(value);
    // One unit more than the text is reserved. If the allocation fails, the recorded error is
    // preferred to its plain return code.
    if (const int rc = out->allocateClob(static_cast<int>(text.size()) + 1, "toydata"); rc < 0)
        return Errtvl != 0 ? -Errtvl : rc;
    value->type = TYP_CLBFILE;
    const int rc = out->copyString16(std::u16string_view(text));
    return rc < 0 ? rc : 0;
}
