/*
 * Keeps parsed JSON documents for engine class instances and serves the functions that parse,
 * query, test, read, change and free them. A document lives in a table under a numeric handle; the
 * instance holds only that handle, in a hidden member, while the table entry names its owner, and
 * both must agree before the document is used. parse_instance_f creates the entry and
 * json_free_parser drops it; the functions in between find the document, evaluate the path
 * argument and then work on the JSON. Engine values enter a document through json_of_value and
 * leave it through value_of_json. A refused change is a positive status that ends as a false
 * result, an error a negative one.
 */
#include "interchange/jsondoc.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "comm/classes.h"
#include "comm/instvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/calcarg.h"
#include "eval/evalvar.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interchange/jsonpath.h"
#include "interchange/jsontext.h"
#include "interchange/jsonpointer.h"
#include "interp/target.h"
#include "interp/value.h"
#include "values/convert.h"
#include "values/dcb.h"

namespace {

using json = nlohmann::json;
using tvl::log::GENERAL;

constexpr const char* HIDDEN_MEMBER = "~\x81";

// Status of a change that did nothing because of what is (or is not) in the document.
constexpr int KEY_EXISTS = 6;
constexpr int KEY_MISSING = 5;

// The owner is the instance the document was parsed for; lookups compare it, so the handle alone
// gives no access to the entry.
struct document_entry {
    uint64_t owner;
    json doc;
};

// Keyed by handle. The table is built on the first call, so it does not depend on the order in
// which other static objects are set up.
std::unordered_map<int64_t, document_entry>& documents() {
    static std::unordered_map<int64_t, document_entry> table;
    return table;
}
// Incremented before use, so the first handle is 1 and 0 stays free to mean "no document". Handles
// are not reused after an erase, so a stale one finds nothing.
int64_t Last_handle = 0;

// The handle in the instance's hidden member, read and written in the instance buffer itself:
// instances of other classes have none, and an instance being freed is read without recording
// an error.
class hidden_member {
public:
    hidden_member(uint64_t instance, int cls) : instance_(instance) {
        // A member of the same name but another type is treated as absent, because read and write
        // assume an 8-byte handle at its offset.
        if (test_var(cls, HIDDEN_MEMBER, &var_) == 0 || var_->type != TYP_HANDLE) var_ = nullptr;
    }

    bool present() const { return var_ != nullptr; }
    // 0, or -1 when the instance buffer does not hold the member.
    int read(int64_t* handle) const {
        const unsigned char* at = place();
        if (at == nullptr) return -1;
        uint64_t v = 0;
        // The handle is stored high byte first, whatever the machine's own order: bytes
        // 0,0,0,0,0,0,1,2 give 258. write must keep the same order.
        for (int i = 0; i < 8; ++i) v = (v << 8) | at[i];
        *handle = static_cast<int64_t>(v);
        return 0;
    }
    int write(int64_t handle) const {
        unsigned char* at = place();
        if (at == nullptr) return err_tvl(133, "%s", HIDDEN_MEMBER);
        auto v = static_cast<uint64_t>(handle);
        // Filled from the last byte backwards, taking the low 8 bits each time: 258 puts 2 in byte
        // 7 and 1 in byte 6.
        for (int i = 7; i >= 0; --i, v >>= 8) at[i] = static_cast<unsigned char>(v);
        return 0;
    }

private:
    // Call only when present() is true, since var_ is dereferenced without a test. The address is
    // worked out again for each access instead of being kept.
    unsigned char* place() const {
        unsigned char* base = instance_ != 0 ? cbu_bu(instance_) : nullptr;
        const int length = base != nullptr ? cbu_len(instance_) : 0;
        // All 8 bytes must lie inside the buffer: in one of 40 bytes an offset of 32 passes (32 +
        // 8 = 40) and one of 33 gives null. An offset with a high part is refused as well.
        if (base == nullptr || var_->offset < 0 || var_->offset_high != 0 ||
            var_->offset + 8 > length)
            return nullptr;
        return base + var_->offset;
    }

    uint64_t instance_;
    varan* var_ = nullptr;
};

void set_boolean(res_u* value, bool b) {
    value->type = TYP_BOOLEAN;
    value->bool_val = b ? 1 : 0;
    value->int_val = 0;
}

// The text goes in as an argument, not as the format, so percent signs in JSON data or parser
// messages are printed as they are; it is cut at 200 bytes.
int internal_error(const std::string& text) { return err_tvl(26, "%.200s", text.c_str()); }

// The error recorded by a failed engine step, or error 26 with the text.
int step_failed(const char* text) { return Errtvl != 0 ? -Errtvl : err_tvl(26, "%s", text); }

// The range test comes first so that gt_exp is reached only with a node between 1 and the
// program's gc_cmx.
bool is_variable(grctx* program, int node) {
    return node >= 1 && static_cast<uint32_t>(node) <= program->gr_exp.gc_cmx &&
           is_reference_cell(gt_exp(program, node));
}

// The path or query argument as UTF-8: 0, or minus the error (70 naming the function for a
// value that is not text).
int path_argument(grctx* program, s_exp* cell, const char* function, std::string* out) {
    owned_value v;
    int rc = evalue(v.get(), program, cell->header);
    if (rc < 0) return rc;
    if (v.get()->type != TYP_CLBFILE) return err_tvl(70, "%s", function);
    rc = resultToUtf8(v.get(), out);
    return rc < 0 ? rc : 0;
}

}  // namespace

// Null has two meanings that callers must tell apart through rc: negative when the class has no
// hidden member (error 6), 0 when the instance simply has no document. The pointer survives the
// insertion or removal of other entries, but not the erase of its own in parse_instance_f or
// json_free_parser.
json* json_document(uint64_t instance, int cls, int* rc) {
    *rc = 0;
    hidden_member member(instance, cls);
    if (!member.present()) {
        *rc = err_tvl(6, "%s", HIDDEN_MEMBER);
        return nullptr;
    }
    // An instance without room for the handle (a copy of a virtual class) has no document.
    int64_t handle = 0;
    if (member.read(&handle) < 0 || handle == 0) return nullptr;
    const auto it = documents().find(handle);
    // A handle copied from another instance names no document of this one.
    if (it == documents().end() || it->second.owner != instance) return nullptr;
    return &it->second.doc;
}

// --- Engine values into JSON ---------------------------------------------------------------

int json_of_value(const res_u* value, json* out) {
    // Returns 0 with out set, a negative status, or 1 for an object reference that is not null; in
    // that last case out is untouched and callers put nothing into the document.
    const uint16_t type = value->type;
    switch (type) {
    case TYP_BOOLEAN: *out = value->bool_val != 0; return 0;
    // The cast keeps the low byte as an unsigned number, so -1 becomes 255. The casts below cut to
    // 16 and 32 bits but keep the sign.
    case TYP_LIBELLE: *out = static_cast<uint8_t>(value->int_val); return 0;
    case TYP_SHORTINT: *out = static_cast<int16_t>(value->int_val); return 0;
    case TYP_INTEGER: *out = static_cast<int32_t>(value->int_val); return 0;
    case TYP_FLOAT:
    case TYP_DOUBLE: *out = value->dbl_val; return 0;
    case TYP_DECIMAL:
    case TYP_IBMDCB: {
        // A decimal becomes a JSON string, not a number, so its digits do not pass through a
        // double.
        char text[96];
        const int rc = dcbstr(&value->dcb_val, text, sizeof text - 1);
        if (rc < 0) return step_failed("Decimal text");
        *out = std::string(text);
        return 0;
    }
    case TYP_CHARU:
    case TYP_CLBFILE: {
        std::string text;
        const int rc = resultToUtf8(value, &text);
        if (rc < 0) return rc;
        *out = std::move(text);
        return 0;
    }
    default:
        if (isClassType(type)) {
            // A null reference is written as an empty object, {}, not as JSON null.
            if (value->obj_ref != 0) return 1;
            *out = json::object();
            return 0;
        }
        return err_tvl(26, "Not implemented (argument type: %d)", static_cast<int>(type));
    }
}

// --- JSON into engine values ---------------------------------------------------------------

namespace {

// A whole text read as a number; false when it does not read as one.
bool text_number(const std::string& text, double* out) {
    // strtod accepts an empty text without consuming anything and the end test below would then
    // pass, so it is refused here.
    if (text.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it on success, so an older value would
    // make a good number fail.
    errno = 0;
    *out = std::strtod(text.c_str(), &end);
    // The end test refuses "12abc", errno refuses "1e999", and isfinite refuses the words "inf"
    // and "nan", which strtod reads as numbers.
    return errno == 0 && *end == '\0' && std::isfinite(*out);
}

// Besides numbers, true and false count as 1 and 0, and a string counts when its whole text is a
// number: "12.5" gives 12.5. Null, arrays and objects are error 26.
int number_of(const json& v, double* out) {
    if (v.is_number()) {
        *out = v.get<double>();
        return 0;
    }
    if (v.is_boolean()) {
        *out = v.get<bool>() ? 1 : 0;
        return 0;
    }
    if (v.is_string() && text_number(v.get_ref<const std::string&>(), out)) return 0;
    return internal_error("Value is not a number: " + json_text(v).substr(0, 64));
}

int integer_of(const json& v, int bits, int64_t* out) {
    // This test must come first: the library also counts unsigned numbers as integers, and reading
    // one above INT64_MAX as int64_t would turn it negative.
    if (v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX) {
        return internal_error("Integer out of range");
    } else if (v.is_number_integer()) {
        *out = v.get<int64_t>();
    } else {
        double d = 0;
        const int rc = number_of(v, &d);
        if (rc < 0) return rc;
        // Fractions are refused, but a whole number in another form passes: 3.0 and "3" give 3,
        // 3.5 is an error. The limit lies just below 2^63 (about 9.223e18), so the cast that
        // follows cannot overflow.
        if (d != std::trunc(d) || std::fabs(d) > 9.2e18)
            return internal_error("Value is not an integer: " + json_text(v).substr(0, 64));
        *out = static_cast<int64_t>(d);
    }
    // A byte target wraps where the wider ones refuse: 300 gives 44 and -1 gives 255.
    if (bits == 8) {
        *out &= 0xFF;
        return 0;
    }
    // With 16 bits the accepted range is -32768 to 32767; the low end is taken as -high - 1 from
    // the same constant.
    const int64_t high = bits == 16 ? INT16_MAX : INT32_MAX;
    if (*out > high || *out < -high - 1) return internal_error("Integer out of range");
    return 0;
}

}  // namespace

// The type is that of the receiving variable, but out may carry a wider one: byte, Shortint and
// Integer all come back as TYP_INTEGER, already reduced or range-checked, and both floating types
// as TYP_DOUBLE. Conversion to the variable's own type is left to the assignment in json_get_f.
int value_of_json(const json& v, unsigned type, res_u* out) {
    switch (type) {
    case TYP_BOOLEAN:
        // Booleans are strict: the number 1 or the string "true" is an error here, although
        // number_of accepts true as 1.
        if (!v.is_boolean()) return internal_error("Value is not a boolean");
        set_boolean(out, v.get<bool>());
        return 0;
    case TYP_LIBELLE:
    case TYP_SHORTINT:
    case TYP_INTEGER: {
        int64_t n = 0;
        const int rc = integer_of(v, type == TYP_LIBELLE ? 8 : type == TYP_SHORTINT ? 16 : 32, &n);
        if (rc < 0) return rc;
        out->type = TYP_INTEGER;
        out->int_val = n;
        return 0;
    }
    case TYP_FLOAT:
    case TYP_DOUBLE: {
        double d = 0;
        const int rc = number_of(v, &d);
        if (rc < 0) return rc;
        out->type = TYP_DOUBLE;
        // A Float target is rounded to single precision at this point, so 0.1 becomes about
        // 0.100000001 while a Double keeps 0.1.
        out->dbl_val = type == TYP_FLOAT ? static_cast<double>(static_cast<float>(d)) : d;
        return 0;
    }
    case TYP_DECIMAL:
    case TYP_IBMDCB: {
        // Converted from the value's text, so a decimal held in a JSON string is not rounded
        // through a double. A text above 80 bytes is refused before strdcb sees it.
        const std::string text = json_text(v);
        if (text.size() > 80 || strdcb(&out->dcb_val, text.c_str()) < 0)
            return step_failed("Value is not a decimal");
        out->type = TYP_DECIMAL;
        return 0;
    }
    case TYP_CHARU:
    case TYP_CLBFILE: {
        const std::string text = json_text(v);
        int rc = clob_result(out, "", "json_get_f");
        if (rc >= 0) rc = resultCopyStringUtf(out, text);
        return rc < 0 ? rc : 0;
    }
    default: return err_tvl(26, "Not implemented (argument type: %d)", static_cast<int>(type));
    }
}

// --- Changes -------------------------------------------------------------------------------

int json_change_status(json_pointer::outcome done, const std::string& error) {
    // The two positive statuses record no error, and change_f turns them into 0 with a false
    // result. Other outcomes become error 26 with the text.
    if (done == json_pointer::outcome::done) return 0;
    if (done == json_pointer::outcome::exists) return KEY_EXISTS;
    if (done == json_pointer::outcome::missing) return KEY_MISSING;
    tvl::log::trace(GENERAL, "error: %s", error.c_str());
    return internal_error(error);
}

int json_select_text(const json& doc, std::string_view query, res_u* value, size_t work_max,
                     size_t result_max) {
    // The value is made an empty text first, so a query that cannot be run leaves a defined
    // result.
    int rc = clob_result(value, "", "json_select_f");
    if (rc < 0) return rc;
    std::vector<const json*> found;
    std::string error;
    // A query that select refuses is only traced: the caller gets the empty text and status 0, the
    // same as for a failure the program need not handle.
    if (!jsonpath::select(doc, query, &found, &error, work_max)) {
        tvl::log::trace(GENERAL, "error: %s", error.c_str());
        return 0;
    }
    std::string text;
    if (!json_result_text(found, result_max, &text))
        return err_tvl(26, "Query result exceeds %zu bytes", result_max);
    return clob_result(value, text, "json_select_f", true);
}

namespace {

using change = json_change;

// json_add and json_replace of an engine value.
int put_value(json* doc, const std::string& path, const res_u* value, change how) {
    json converted;
    const int rc = json_of_value(value, &converted);
    if (rc < 0) return rc;
    // A non-null object reference ends here with 0, leaving the document unchanged.
    if (rc == 1) return 0;
    std::string error;
    return json_change_status(json_put(doc, path, std::move(converted), how, &error), error);
}

// The elements of a one-dimension array variable without indexes: true with their range, false
// for any other designation.
bool array_range(const target& t, int* lowest, int* highest, int* rc) {
    *rc = 0;
    // A variable given with indexes, or with another number of dimensions, is handled by the
    // caller as a single value, as is a static array of one element.
    if (t.count != 0 || t.var->ndim != 1) return false;
    const bool dynamic = dynamic_or_static(t.var) == 1;
    if (!dynamic && t.var->dim <= 1) return false;
    *rc = givedim(t.var, -1, lowest);
    // A dynamic array gets its upper bound from maxtab_r; a static one from its size, so a lower
    // bound of 1 and a size of 3 give 1 to 3. True may come back with a negative rc, which the
    // caller must test before using the range.
    if (*rc >= 0 && dynamic) *rc = maxtab_r(t.var, *lowest, *lowest, highest);
    if (*rc >= 0 && !dynamic) *highest = *lowest + t.var->dim - 1;
    return true;
}

// Add$ and Replace$: the value of the second argument (each element of an array variable at
// "<path>/-") put into the document.
int change_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls,
             change how) {
    const char* function = how == change::add ? "Add$" : "Replace$";
    // The result is false from the start and turns true only at the successful ends, so each early
    // return leaves it false.
    set_boolean(value, false);
    int rc = 0;
    json* doc = json_document(instance, cls, &rc);
    if (rc < 0) return rc;
    if (doc == nullptr) return err_tvl(26, "Invalid JSON document");
    std::string path;
    if ((rc = path_argument(program, cell, function, &path)) < 0) return rc;
    tvl::log::trace(GENERAL, how == change::add ? "add query [%s]" : "replace query [%s]",
                    path.c_str());
    const int node = arg_cell(program, cell, 1);
    // An expression is evaluated and put as one value; only a variable goes on to the test for a
    // whole array.
    if (!is_variable(program, node)) {
        owned_value v;
        if ((rc = evalue(v.get(), program, node)) < 0) return rc;
        // A positive status (key already there or missing) becomes 0 and leaves the result false;
        // a negative one is passed on as the error.
        if ((rc = put_value(doc, path, v.get(), how)) != 0) return rc > 0 ? 0 : rc;
        set_boolean(value, true);
        return 0;
    }
    target t;
    rc = getVariable(program, gt_exp(program, node), &t.var, &t.count, t.indexes);
    if (rc < 0) return rc;
    int lowest = 0, highest = 0;
    if (!array_range(t, &lowest, &highest, &rc)) {
        owned_value v;
        if ((rc = get_value(t.var, t.indexes, t.count, v.get())) < 0) return rc;
        if ((rc = put_value(doc, path, v.get(), how)) != 0) return rc > 0 ? 0 : rc;
        set_boolean(value, true);
        return 0;
    }
    // array_range answered true, but finding the bounds may still have failed.
    if (rc < 0) return rc;
    if (how == change::replace) {
        // Replace$ puts the elements one at a time, so those put before a refusal stay in the
        // document. For the path "/a" each one goes to "/a/-".
        const std::string each = path + "/-";
        for (int i = lowest; i <= highest; ++i) {
            const int16_t index = static_cast<int16_t>(i);
            owned_value v;
            if ((rc = get_value(t.var, &index, 1, v.get())) < 0) return rc;
            if ((rc = put_value(doc, each, v.get(), how)) != 0) return rc > 0 ? 0 : rc;
        }
        set_boolean(value, true);
        return 0;
    }
    // Add$ gathers the elements first and adds them as one array, so that a refused add (a value
    // already there, an element that does not convert, the nesting bound) changes nothing.
    json elements = json::array();
    for (int i = lowest; i <= highest; ++i) {
        const int16_t index = static_cast<int16_t>(i);
        owned_value v;
        if ((rc = get_value(t.var, &index, 1, v.get())) < 0) return rc;
        json converted;
        if ((rc = json_of_value(v.get(), &converted)) < 0) return rc;
        // Elements for which json_of_value gives 1 are left out, so the JSON array can be shorter
        // than the variable. A range without elements adds an empty array.
        if (rc == 0) elements.push_back(std::move(converted));
    }
    std::string error;
    if ((rc = json_change_status(json_put(doc, path, std::move(elements), how, &error), error)) != 0)
        return rc > 0 ? 0 : rc;
    set_boolean(value, true);
    return 0;
}

// The start of Contains$, Get$ and Remove$: the document and the path, traced with label.
int lookup_start(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls,
                 const char* function, const char* label, json** doc, std::string* path) {
    // Status 0 guarantees a non-null document and a path in UTF-8; an instance without a document
    // is error 26. The label is used as the trace format, so it must hold exactly one %s for the
    // path.
    set_boolean(value, false);
    int rc = 0;
    *doc = json_document(instance, cls, &rc);
    if (rc < 0) return rc;
    if (*doc == nullptr) return err_tvl(26, "Invalid JSON document");
    if ((rc = path_argument(program, cell, function, path)) < 0) return rc;
    tvl::log::trace(GENERAL, label, path->c_str());
    return 0;
}

// The pointer failure traced and recorded as error 26.
int pointer_failed(const std::string& error) {
    tvl::log::trace(GENERAL, "error: %s", error.c_str());
    return internal_error(error);
}

}  // namespace

// Turns C++ exceptions into engine statuses so that they do not unwind into the calling engine
// code. bad_alloc is caught first because it is also a std::exception: it gives error 31, the
// others error 26 with their text. The body's own status passes through unchanged.
int json_guarded(const char* function, const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return err_tvl(31, "%s", function);
    } catch (const std::exception& e) {
        tvl::log::trace(GENERAL, "Exception '%s' raised in function %s (line %d)", e.what(),
                        function, 0);
        return internal_error(e.what());
    }
}

// Parses the text into a new document for the instance, replacing any earlier one. A text of the
// wrong type is error 10 and a null variable error 26, while an instance whose class has no hidden
// member is left alone with status 0.
int parse_instance_f(res_u* text, grctx*, varan* variable, uint64_t instance) {
    if (text == nullptr || text->type != TYP_CLBFILE) return err_tvl(10, "parse_instance_f");
    if (variable == nullptr) return err_tvl(26, "Inconsistent reference value");
    const int cls = class_of_instance(instance);
    return json_guarded("parse_instance_f", [&] {
        hidden_member member(instance, cls);
        if (cls <= 0 || !member.present()) return 0;
        std::string utf8;
        int rc = resultToUtf8(text, &utf8);
        if (rc < 0) return rc;
        json doc;
        std::string error;
        // A text that does not parse is traced, not refused: doc is stored in the state the parser
        // left it and still replaces the earlier document.
        if (!json_parse_document(utf8, &doc, &error))
            tvl::log::trace(GENERAL, "error: %s", error.c_str());
        int64_t old = 0;
        if (member.read(&old) < 0) return err_tvl(133, "%s", HIDDEN_MEMBER);
        // The old entry goes only if this instance owns it. A handle that arrived with bytes
        // copied from another instance must not delete that instance's document.
        if (const auto it = documents().find(old);
            it != documents().end() && it->second.owner == instance)
            documents().erase(it);
        const int64_t handle = ++Last_handle;
        documents().emplace(handle, document_entry{instance, std::move(doc)});
        // If the handle cannot be written, nothing would lead to the new entry, so it is taken out
        // again.
        if ((rc = member.write(handle)) < 0) documents().erase(handle);
        return rc;
    });
}

// Having nothing to free is not an error: no hidden member, no room for the handle, handle 0 or an
// entry owned by another instance all return 0. Only an owned entry is erased.
int json_free_parser(uint64_t instance, int cls) {
    hidden_member member(instance, cls);
    if (!member.present()) return 0;
    int64_t handle = 0;
    if (member.read(&handle) < 0 || handle == 0) return 0;
    const auto it = documents().find(handle);
    if (it == documents().end() || it->second.owner != instance) return 0;
    documents().erase(it);
    tvl::log::trace(GENERAL, "json_free_parser(%llx)", static_cast<unsigned long long>(instance));
    // Clearing the handle makes a second call stop at the zero test above.
    return member.write(0);
}

int json_select_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls) {
    return json_guarded("json_select_f", [&] {
        int rc = clob_result(value, "", "json_select_f");
        if (rc < 0) return rc;
        const json* doc = json_document(instance, cls, &rc);
        if (rc < 0) return rc;
        if (doc == nullptr) return err_tvl(26, "Invalid JSON document");
        std::string query;
        // Error 26 from evaluating the query is cleared and gives the empty text set at the start;
        // other errors are passed on. The test matches the exact status -26.
        if ((rc = path_argument(program, cell, "select$", &query)) < 0) {
            if (rc != -26) return rc;
            raz_err();
            return 0;
        }
        tvl::log::trace(GENERAL, "query path [%s]", query.c_str());
        return json_select_text(*doc, query, value);
    });
}

int json_isvalid_f(res_u* value, grctx*, s_exp*, uint64_t instance, int cls) {
    set_boolean(value, false);
    int rc = 0;
    const json* doc = json_document(instance, cls, &rc);
    if (rc < 0) return rc;
    // Strings need their own test because the library's empty() is false for them, even for "". So
    // {}, [] and "" give false, while [0], numbers, booleans and null give true.
    const bool empty = doc == nullptr || ((doc->is_structured() || doc->is_string()) &&
                                          (doc->is_string() ? doc->get_ref<const std::string&>().empty()
                                                            : doc->empty()));
    set_boolean(value, !empty);
    return 0;
}

int json_contains_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls) {
    return json_guarded("json_contains_f", [&] {
        set_boolean(value, false);
        int rc = 0;
        const json* doc = json_document(instance, cls, &rc);
        // Unlike Get$ and Remove$, a missing document is no error here: rc is 0 and the answer
        // stays false. Only a class without the hidden member fails.
        if (rc < 0 || doc == nullptr) return rc;
        std::string path;
        if ((rc = path_argument(program, cell, "Contains$", &path)) < 0) {
            if (rc != -26) return rc;
            raz_err();
            return 0;
        }
        tvl::log::trace(GENERAL, "lookup query [%s]", path.c_str());
        json_pointer::tokens tokens;
        std::string error;
        // The empty path, which in JSON Pointer names the whole document, answers false. A
        // malformed or unmatched path also answers false, and its message is dropped without
        // recording an error.
        set_boolean(value, !path.empty() && json_pointer::parse(path, &tokens, &error) &&
                               json_pointer::find(*doc, tokens, &error) != nullptr);
        return 0;
    });
}

int json_get_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls) {
    return json_guarded("json_get_f", [&] {
        json* doc = nullptr;
        std::string path;
        int rc = lookup_start(value, program, cell, instance, cls, "Get$", "get query [%s]", &doc,
                              &path);
        if (rc < 0) return rc;
        const int node = arg_cell(program, cell, 1);
        // The second argument receives the value, so it must name a variable; an expression is
        // error 70.
        if (!is_variable(program, node)) return err_tvl(70, "%s", "Get$");
        target t;
        rc = getVariable(program, gt_exp(program, node), &t.var, &t.count, t.indexes);
        if (rc < 0) return rc;
        json_pointer::tokens tokens;
        std::string error;
        const json* found = json_pointer::parse(path, &tokens, &error)
                                ? json_pointer::find(*doc, tokens, &error)
                                : nullptr;
        // A path that leads nowhere is error 26 here, not a false result, so programs that want a
        // quiet test use Contains$.
        if (found == nullptr) return pointer_failed(error);
        // recup_ovar2 gets copies of the indexes and their count, so that assign below still works
        // with the designation as the program gave it.
        int16_t indexes[VAR_MAX_INDEXES] = {};
        std::copy(t.indexes, t.indexes + VAR_MAX_INDEXES, indexes);
        int n = t.count;
        const varan* original = recup_ovar2(t.var, indexes, &n);
        if (original == nullptr) return step_failed("json_get_f");
        owned_value v;
        // Converted into a temporary first: a value that does not fit the variable's type returns
        // before assign and leaves the variable as it was.
        if ((rc = value_of_json(*found, original->type, v.get())) < 0) return rc;
        if (assign(t.var, t.indexes, t.count, v.get()) < 0) return step_failed("json_get_f");
        set_boolean(value, true);
        return 0;
    });
}

int json_add_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls) {
    return json_guarded("json_add_f",
                   [&] { return change_f(value, program, cell, instance, cls, change::add); });
}

int json_replace_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls) {
    return json_guarded("json_replace_f",
                   [&] { return change_f(value, program, cell, instance, cls, change::replace); });
}

int json_remove_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls) {
    return json_guarded("json_remove_f", [&] {
        json* doc = nullptr;
        std::string path;
        int rc = lookup_start(value, program, cell, instance, cls, "Remove$", "remove query [%s]",
                              &doc, &path);
        if (rc < 0) return rc;
        json_pointer::tokens tokens;
        std::string error;
        // Each outcome other than done is error 26, so removing a missing key fails, whereas
        // Replace$ reports a missing key as false.
        if (!json_pointer::parse(path, &tokens, &error) ||
            json_pointer::remove(*doc, tokens, &error) != json_pointer::outcome::done)
            return pointer_failed(error);
        set_boolean(value, true);
        return 0;
    });
}
