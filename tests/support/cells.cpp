/*
 * Evaluates expressions stored as cells and gives each result back as one line of text. run_cells
 * reads a row file, store_line adds its cells to a program, and eval_line evaluates a node and
 * writes its value or its error. Variables live in a test_class, which enters the engine's search
 * list while it exists, and let_variable creates and fills them. The start functions build on one
 * another, and each keeps the status of its single run. The search list, Clacr and the pending
 * error are shared by the whole process, so the order of set-up and release matters.
 */
#include "support/cells.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <memory>
#include <sstream>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "foundation/catalogue.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "foundation/uuid.h"
#include "interp/execute.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "support/catalogue_file.h"
#include "support/definitions.h"
#include "support/engine_core.h"
#include "support/evalrows.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "values/convert.h"
#include "values/date.h"
#include "values/dcb.h"

namespace tvltest {

namespace {

// The catalogue of the evaluator's tests: month names (chapter 0), day names (chapter 1, Sunday
// first) and the engine error texts the evaluator reports (chapter 13).
const catalogue_lines& eval_catalogue() {
    static const catalogue_lines lines = {
        {0,
         {{0, "Months"}, {1, "January"}, {2, "February"}, {3, "March"}, {4, "April"}, {5, "May"},
          {6, "June"}, {7, "July"}, {8, "August"}, {9, "September"}, {10, "October"},
          {11, "November"}, {12, "December"}}},
        {1,
         {{0, "Days"}, {1, "Sunday"}, {2, "Monday"}, {3, "Tuesday"}, {4, "Wednesday"},
          {5, "Thursday"}, {6, "Friday"}, {7, "Saturday"}}},
        {13,
         {{0, "Errors"},
          {4, "Unknown function"},
          {6, "Non-existent variable"},
          {7, "Non-existent class"},
          {8, "Incorrect index"},
          {10, "Invalid calcul mode"},
          {13, "Numeric overflow"},
          {26, "Internal error"},
          {31, "No more memory"},
          {50, "Domain error"},
          {53, "Divide by zero error"},
          {55, "Too many dimensions"},
          {110, "Variable is not a structure"},
          {112, "Non-existent stc member"},
          {133, "Null or invalid reference"}}},
    };
    return lines;
}

// The default search list as the engine resets it: the current definition of kind 2, the
// references to kind 8, the current definition of kind 1, the references to kinds 5 and 6.
void reset_default_search() {
    // The definition numbers are looked up at the time of the call, so the list must be rebuilt
    // after each add_def or rem_def. The 0 ends it.
    const int32_t list[] = {find_dfnum(2), 1015, find_dfnum(1), 1018, 1017, 0};
    set_def(0, list);
    Clacr = find_dfnum(1);
}

}  // namespace

// Each step runs only if those before it returned 0. The first failure is kept and returned to
// later callers as well.
int eval_variables_start() {
    static const int st = [] {
        int r = obj_ini_malloc(1 << 16);
        if (r == 0) r = cbu_ini(512);
        int v = 0, s = 0;
        if (r == 0) r = ini_var(&v, &s);
        if (r == 0) {
            register_definitions();
            // The two numbers filled in by ini_var become the only definitions of kinds 1 and 2.
            // They must be registered before the default search list, which looks them up.
            const int32_t kind1[] = {v, 0}, kind2[] = {s, 0};
            set_def(1, kind1);
            set_def(2, kind2);
            reset_default_search();
        }
        // The pending error is cleared even after a failure; the returned status carries it.
        raz_err();
        return r;
    }();
    return st;
}

namespace {

// The test class of the "#let" lines of an expression-text row file.
std::unique_ptr<test_class> Row_class;

// Creates the class at the first "#let" and keeps it for the following ones until
// release_row_variables. -26 means that the set-up or the class failed, other negative values come
// from let_variable.
int let_row_variable(const std::string& declaration) {
    if (eval_variables_start() != 0) return -26;
    if (!Row_class) Row_class = std::make_unique<test_class>();
    if (Row_class->cls() == 0) return -26;
    return let_variable(Row_class->cls(), declaration);
}

// Dropping the pointer runs the destructor of test_class, which takes the class out of the search
// list again.
void release_row_variables() { Row_class.reset(); }

// The row runner declares its variables here.
const bool Row_hooks = (Let_declare = let_row_variable, Let_release = release_row_variables, true);

}  // namespace

int engine_start_core() {
    static const int st = [] {
        int r = engine_core_steps(1 << 16);
        if (r == 0) r = eval_variables_start();
        // The calculator is set whatever the steps gave, so the status alone tells whether the
        // engine can be used.
        Calculator = general_calculator();
        raz_err();
        return r;
    }();
    return st;
}

// The catalogue file must have been written before this call; eval_engine_start does so just
// before.
int engine_open_installation() {
    selad(nullptr);
    return ini_mess("ENG");
}

int eval_engine_start(bool frozen_clock) {
    static const int st = [] {
        int r = engine_start_core();
        if (r == 0) {
            // The installation lives as long as the process: the catalogue stays open on it.
            static TempRoot root;
            trace_into(root.path() / "trace", tvl::log::GENERAL);
            write_catalogue(root.path(), eval_catalogue());
            r = engine_open_installation();
        }
        // The default version is set after the catalogue is open, and only if all the steps
        // succeeded.
        if (r == 0) setTvlDefaultVersion('S');
        raz_err();
        return r;
    }();
    // This stands outside the one-time start, so a later call can still freeze the clock. A call
    // with false does not undo it.
    if (frozen_clock) Tvltest = 1;
    return st;
}

// Adds ini_trt to the evaluator's start and runs it only when that start succeeded.
int interp_engine_start() {
    static const int st = [] {
        int r = eval_engine_start();
        if (r == 0) r = ini_trt(nullptr);
        raz_err();
        return r;
    }();
    return st;
}

// Clacr is saved before anything changes it. If the group or the class cannot be made, the search
// list stays as it was, and callers find out by testing cls() for 0.
test_class::test_class() : former_clacr_(Clacr) {
    group_ = tvg_get(nullptr, nullptr, tvg::VARIABLES, "test class V");
    if (group_ == 0) return;
    cls_ = gen_class(group_, "V", 0, 4096, 16, 1, 0);
    if (cls_ <= 0) {
        // An error code is turned into 0, so that the destructor and the callers have one value to
        // test for "no class".
        cls_ = 0;
        return;
    }
    // The class has to be registered first, because the rebuilt list asks for the current
    // definition of kind 1.
    add_def(1, cls_);
    reset_default_search();
}

// The class leaves the definitions and the search list before it is freed, so that no list still
// names it. The group it was created in goes last.
test_class::~test_class() {
    if (cls_ > 0) {
        rem_def(1, cls_);
        reset_default_search();
        free_class(cls_);
    }
    // reset_default_search has just set Clacr, so the saved value is put back after it. Objects
    // whose lifetimes overlap must therefore be destroyed in reverse order of creation.
    Clacr = former_clacr_;
    if (group_ != 0) tvg_free(group_);
}

namespace {

// The type code and length of a type written as debugType writes it.
bool type_of(const std::string& text, unsigned* type, int* length) {
    static const int codes[] = {TYP_BOOLEAN, TYP_INTEGER, TYP_DECIMAL, TYP_DOUBLE, TYP_CHAR,
                                TYP_DATE,    TYP_CHARZ,   TYP_CHARU,   TYP_CLBFILE, TYP_DATETIME};
    int n = 0;
    const size_t open = text.find('(');
    // atoi stops at the closing parenthesis, so "(20)" gives 20. A type without parentheses keeps
    // length 0.
    if (open != std::string::npos) n = std::atoi(text.c_str() + open + 1);
    for (int code : codes) {
        char name[64] = {};
        // Each known code is printed with the length just read and compared without regard to
        // case. The accepted spellings are therefore those of debugType, with no second table of
        // names to maintain.
        debugType(code, n, name, sizeof name);
        if (strcasecmp(text.c_str(), name) == 0) {
            *type = static_cast<unsigned>(code);
            *length = n;
            return true;
        }
    }
    return false;
}

// Only spaces are removed; tabs stay. For "  ab " a is 2 and b is 3, so two characters are kept.
std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    const size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// A whole decimal number in 16 bits; false for anything else.
bool bound_of(const std::string& text, int* out) {
    const std::string t = trimmed(text);
    if (t.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "12x" leaves *end nonzero and is
    // refused. A number too large for long is clamped and then fails the range test.
    if (*end != 0 || v < -32768 || v > 32767) return false;
    *out = static_cast<int>(v);
    return true;
}

// The dimensions written "(low..high, ...)": one to four, each of at most 32766 elements; the
// first may be "low..*", a dynamic dimension. False for anything else.
bool dimensions_of(const std::string& text, std::vector<int16_t>* sizes,
                   std::vector<int16_t>* lows) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    std::istringstream in(text.substr(1, text.size() - 2));
    // getline gives no last empty item for "1..3,", so a trailing comma passes the loop unseen;
    // the final return looks for it.
    for (std::string item; std::getline(in, item, ',');) {
        const size_t dots = item.find("..");
        int low = 0, high = 0;
        if (dots == std::string::npos || !bound_of(item.substr(0, dots), &low)) return false;
        const std::string upper = trimmed(item.substr(dots + 2));
        int size = 0;
        // sizes is empty only for the first dimension, so a later "*" goes on to bound_of and is
        // refused.
        if (upper == "*" && sizes->empty()) {
            size = DYNAMIC_SIZE;
        } else if (bound_of(upper, &high) && high >= low && high - low + 1 < DYNAMIC_SIZE) {
            // Both bounds are included: "0..2" has 3 elements.
            size = high - low + 1;
        } else {
            return false;
        }
        sizes->push_back(static_cast<int16_t>(size));
        lows->push_back(static_cast<int16_t>(low));
    }
    // The number of dimensions is checked only here, after the whole list has been read.
    return !sizes->empty() && sizes->size() <= 4 && text[text.size() - 2] != ',';
}

// Steps indexes to the next element, the first index fastest as the engine's walks go (a dynamic
// first dimension never ends); false past the last element.
bool next_element(std::vector<int16_t>* at, const std::vector<int16_t>& sizes,
                  const std::vector<int16_t>& lows) {
    // With lows (1, 1) and sizes (2, 3) the walk goes (1,1), (2,1), (1,2): a full dimension
    // returns to its low bound and the next one moves on.
    for (size_t d = 0; d < at->size(); ++d) {
        const bool unbounded = d == 0 && static_cast<uint16_t>(sizes[0]) == DYNAMIC_SIZE;
        // The index less its low bound, plus 1, is the number of elements reached so far in this
        // dimension; it may move on while that is below the size.
        if (unbounded || (*at)[d] - lows[d] + 1 < sizes[d]) {
            ++(*at)[d];
            return true;
        }
        (*at)[d] = lows[d];
    }
    // All dimensions have wrapped by now, so the indexes are back at the first element.
    return false;
}

}  // namespace

// Takes "type name(dimensions) = value, value", where dimensions and values may be left out. Text
// that cannot be read gives -1, a refusal by the engine gives its negative status, and success
// gives 0. A failure among the values leaves the variable declared, with the earlier values
// assigned.
int let_variable(int cls, const std::string& text) {
    const size_t eq = text.find(" = ");
    std::istringstream head(text.substr(0, eq));
    std::string type_text, declared;
    // The type is the first word and so cannot contain a space, while the dimensions may: the rest
    // of the head is taken whole.
    if (!(head >> type_text) || !std::getline(head, declared)) return -1;
    declared = trimmed(declared);
    unsigned type = 0;
    int length = 0;
    if (!type_of(type_text, &type, &length)) return -1;
    const size_t open = declared.find('(');
    const std::string name = declared.substr(0, open);
    // The name ends right at the parenthesis, so "TAB (1..3)" is refused for the space after TAB.
    if (name.empty() || name.find(' ') != std::string::npos) return -1;
    std::vector<int16_t> sizes, lows;
    if (open != std::string::npos && !dimensions_of(declared.substr(open), &sizes, &lows))
        return -1;
    const int ndim = static_cast<int>(sizes.size());
    int rc = cre_var(cls, name.c_str(), type, length, ndim > 0 ? sizes.data() : nullptr,
                     ndim > 0 ? lows.data() : nullptr, ndim, nullptr, 0, 0);
    if (rc < 0) return rc;
    varan* var = cher_var(cls, name.c_str());
    if (var == nullptr) return -Errtvl;
    if (eq == std::string::npos) return 0;
    std::istringstream values(text.substr(eq + 3));
    std::vector<int16_t> at = lows;
    bool room = true;
    // Values are split at commas and trimmed, so a text value can contain no comma and no space at
    // its ends.
    for (std::string item; std::getline(values, item, ',');) {
        // room was computed after the previous value. For a variable without dimensions it is
        // false after the first one, so a second value is refused.
        if (!room) return -1;  // more values than elements
        item = trimmed(item);
        tvl::result value{};
        res_u* v = reinterpret_cast<res_u*>(&value);
        if (type == TYP_CHAR || type == TYP_CHARZ || type == TYP_CHARU || type == TYP_CLBFILE) {
            rc = value.allocateClob(static_cast<int>(item.size()) + 1, "let value");
            if (rc >= 0) rc = value.copyString(item);
        } else {
            value.type = TYP_DECIMAL;
            // Other types all start as a decimal, and the conversion to the variable's own type is
            // left to assign.
            rc = strdcb(&value.dcb_val, item.c_str());
        }
        if (rc >= 0) rc = assign(var, ndim > 0 ? at.data() : nullptr, ndim, v);
        // The value's group is released before the status is tested, so an assignment that fails
        // does not leak it.
        value.releaseGroup();
        if (rc < 0) return rc;
        room = ndim > 0 && next_element(&at, sizes, lows);
    }
    return 0;
}

namespace {

// The backslash is doubled so that a written \n cannot be mistaken for a line feed. Bytes from 128
// up pass unchanged, which keeps UTF-8 sequences whole.
std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c == 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A string's text, escaped; a surrogate without its pair (no UTF-8 form) shows as \uXXXX.
std::string string_text(const res_u* v) {
    if (v->type != TYP_CLBFILE) return {};
    const std::u16string units = resultToU16string(v);
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        const bool paired =
            high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
        if (paired) {
            out += escaped(convert::utf16::utf8(units.substr(i, 2)));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04X", static_cast<unsigned>(u));
            out += b;
        } else {
            out += escaped(convert::utf16::utf8(units.substr(i, 1)));
        }
    }
    return out;
}

}  // namespace

std::string value_text(res_u* v) {
    char b[64] = {};
    switch (v->type) {
    case TYP_BOOLEAN: return std::to_string(v->bool_val);
    case TYP_INTEGER:
    case TYP_HANDLE: return std::to_string(v->int_val);
    // Fifteen significant digits hide the last binary rounding: 0.1 + 0.2 prints as 0.3.
    case TYP_DOUBLE: std::snprintf(b, sizeof b, "%.15g", v->dbl_val); return b;
    case TYP_DECIMAL: {
        // The conversion to text works in place, so it is done on a copy and the caller's value
        // stays a decimal. The copy's group is released once the string is taken.
        tvl::result copy{};
        copy.type = TYP_DECIMAL;
        copy.dcb_val = v->dcb_val;
        nbtostu(reinterpret_cast<res_u*>(&copy));
        std::string s = copy.toString();
        copy.releaseGroup();
        return s;
    }
    case TYP_DATE: {
        char16_t d[256] = {};
        toolddate(v->date_val, d);
        std::string s;
        for (int i = 0; d[i] != 0; ++i) s += static_cast<char>(d[i]);
        return s;
    }
    case TYP_DATETIME: return std::to_string(v->dtm_val);
    case TYP_UUIDENT: {
        char text[UUID_TEXT_SIZE];
        tvluuid2str(v->uuid_val, text);
        return text;
    }
    case TYP_CHARU:
    case TYP_CLBFILE: return string_text(v);
    // A type with no rendering here shows as "?", so the row's comparison sees it and nothing
    // stops.
    default: return "?";
    }
}

namespace {

// A program in its own group, freed with it.
struct program {
    uint32_t group = 0;
    grctx* p = nullptr;
    program() {
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "cells program");
        if (group == 0) return;
        p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        // If the set-up fails, p is null while group stays set, so the destructor still frees the
        // memory. run_cells tests p before it uses the program.
        if (p != nullptr && init_pt_exp(p, group) != 0) p = nullptr;
    }
    ~program() {
        if (group == 0) return;
        tvg_unlock(group);
        tvg_free(group);
    }
    // A copy would hold the same group, and the group would be freed twice.
    program(const program&) = delete;
    program& operator=(const program&) = delete;
};

// Adds one cell to the table named by the verb. False means an unknown verb, text that cannot be
// read or a cell that could not be stored; run_cells turns each of these into a BAD row.
bool store_line(grctx* p, const std::string& verb, const std::string& rest) {
    std::istringstream in(rest);
    if (verb == "int") {
        long long v;
        if (!(in >> v)) return false;
        // The number is read in 64 bits and its low 32 are kept, so 4294967295 is stored as -1.
        const int32_t cell = static_cast<int32_t>(v);
        return st_cel(&p->gr_int, &cell, 1) > 0;
    }
    if (verb == "dcb") {
        s_dcb d{};
        if (strdcb(&d, rest.c_str()) < 0) return false;
        return st_cel(&p->gr_dcb, &d, 1) > 0;
    }
    if (verb == "str") {
        std::u16string units;
        // Each byte becomes one UTF-16 unit, with no UTF-8 decoding. The closing zero is stored
        // and counted as part of the cell.
        for (unsigned char c : rest) units += static_cast<char16_t>(c);
        units += u'\0';
        return st_cel(&p->gr_stu, units.data(), static_cast<int>(units.size())) > 0;
    }
    if (verb == "cla") {
        std::string a_text, p_text;
        if (!(in >> a_text)) return false;
        in >> p_text;
        // The position of a letter gives an odd code, 2 * (position + 1) - 1: V is 1, S is 3, C is
        // 5. The ? only fills the place of code 7, so a "?" in the row is stored as a name. A "-"
        // leaves the class at 0.
        static const std::string LETTERS = "VSC?MFGLRX";
        s_cla cell{};
        const size_t letter = a_text.size() == 1 ? LETTERS.find(a_text[0]) : std::string::npos;
        if (letter != std::string::npos && a_text != "?")
            cell.ca_class = static_cast<int32_t>(2 * (letter + 1) - 1);
        else if (a_text != "-")
            cell.ca_class = stfide(p, a_text.c_str());
        if (!p_text.empty()) cell.ca_sclas = stfide(p, p_text.c_str());
        // A negative number from stfide means that the name could not be stored, so no cell is
        // added.
        if (cell.ca_class < 0 || cell.ca_sclas < 0) return false;
        return st_cel(&p->gr_cla, &cell, 1) > 0;
    }
    if (verb == "cid") {
        int c = 0;
        std::string name;
        if (!(in >> c >> name)) return false;
        s_cid cell{};
        cell.ci_class = c;
        cell.ci_iden = stfide(p, name.c_str());
        return cell.ci_iden > 0 && st_cel(&p->gr_cid, &cell, 1) > 0;
    }
    if (verb == "exp") {
        s_exp e{};
        // All six numbers are required, in this order.
        if (!(in >> e.code >> e.type >> e.objectId >> e.header >> e.tail >> e.next)) return false;
        return st_cel(&p->gr_exp, &e, 1) > 0;
    }
    return false;
}

}  // namespace

// Gives "E=number M=message" for a failure and "T=type V=value" otherwise. A status of -53 shows
// as E=53, followed by the text in Errmes.
std::string eval_line(grctx* program, int node) {
    raz_err();
    tvl::result value{};
    res_u* v = reinterpret_cast<res_u*>(&value);
    const int st = evalue(v, program, node);
    std::string line;
    if (st < 0) {
        line = "E=" + std::to_string(-st) + " M=" + escaped(Errmes);
    } else {
        line = "T=" + std::to_string(st) + " V=" + value_text(v);
        // An error can be pending although a value came back; it is added as R= so that the
        // expected line can check it.
        if (Errtvl != 0) line += " R=" + std::to_string(Errtvl);
    }
    // The text has been built by now; the value's group and the pending error are then cleared for
    // the next evaluation.
    value.releaseGroup();
    raz_err();
    return line;
}

// Reads the file line by line and does not stop at a bad one: it adds a row whose result starts
// with BAD, so the comparison fails there and the later cases still run.
std::vector<cells_row> run_cells(std::istream& in) {
    std::vector<cells_row> rows;
    std::string name = "(none)";
    // Each case has its program and its test class; the class goes first.
    auto prog = std::make_unique<program>();
    auto cls = std::make_unique<test_class>();
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A comment is "# " or a lone "#". A test for the first character alone would also skip
        // the "#let" lines.
        if (line.empty() || line.rfind("# ", 0) == 0 || line == "#") continue;
        const std::string where = "case " + name + ", line " + std::to_string(number);
        const size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "case") {
            name = rest;
            prog.reset();
            // The old class is destroyed before the new one is built. Assigning straight away
            // would build the new one first, and the old destructor would then put back an
            // outdated Clacr.
            cls.reset();
            cls = std::make_unique<test_class>();
            prog = std::make_unique<program>();
            continue;
        }
        if (verb == "=>") {
            // The expected text goes to the latest row if that has none yet. A "=>" with no row
            // waiting for it becomes a BAD row.
            if (!rows.empty() && rows.back().expected.empty()) rows.back().expected = rest;
            else rows.push_back({where, "BAD " + line, ""});
            continue;
        }
        if (prog->p == nullptr) {
            rows.push_back({where, "BAD no program", ""});
            continue;
        }
        if (verb == "eval") {
            int node = 0;
            std::istringstream n(rest);
            if (!(n >> node)) {
                rows.push_back({where, "BAD " + line, ""});
                continue;
            }
            rows.push_back({where, eval_line(prog->p, node), ""});
            continue;
        }
        if (verb == "#let") {
            // Errmes is copied into the row before raz_err clears the error.
            if (cls->cls() == 0 || let_variable(cls->cls(), rest) < 0)
                rows.push_back({where, "BAD " + line + " (" + Errmes + ")", ""});
            raz_err();
            continue;
        }
        // A cell that is stored adds no row; only "eval" lines and failures do.
        if (!store_line(prog->p, verb, rest)) rows.push_back({where, "BAD " + line, ""});
    }
    prog.reset();
    cls.reset();
    return rows;
}

}  // namespace tvltest
