/*
 * Turns interpreter events (statements, entries, returns, assignments) into lines of the execution
 * log. The interpreter supplies two hooks: a view giving stack depth and declaration state, and a
 * position function mapping a program node to a line. Both are process-wide, and until they are
 * set the depth is 0 and posnod answers. Statement, entry and return events resolve their line
 * first, then test the log channel, then build the text from a shared prefix; assignments carry no
 * prefix and rely on the two text converters at the end.
 */
#include "store/exectrace.h"

#include <cstdio>
#include <cstring>

#include "foundation/dirwalk.h"
#include "foundation/log.h"
#include "foundation/uuid.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "values/date.h"
#include "values/dcb.h"
#include "values/result.h"
#include "values/varan.h"

namespace trace {

// When true, enter_method calls the position function even with the entry channels off.
bool report_to_xcov = false;

namespace {

using tvl::log::channel;
using tvl::log::enabled;

constexpr int PREFIX_WIDTH = 60;
// Caps the indentation at 80 * 3 = 240 characters, however deep the recursion.
constexpr int MAX_LEVELS = 80;
constexpr channel ENTRY_CHANNELS = tvl::log::EXEC_RETURN | tvl::log::EXEC_STATEMENT;

// Never null, so it is called without a test.
position_fn Position = posnod;
// Borrowed, not copied: the view must stay alive while it is installed. The view and each of its
// callbacks may be null.
const interpreter_view* View = nullptr;

int stack_level() { return View != nullptr && View->stack_level != nullptr ? View->stack_level() : 0; }
bool declaring() { return View != nullptr && View->declaring != nullptr && View->declaring(); }

const char* name_of(const grctx* program) { return program != nullptr ? program->gr_name : ""; }

// The line stays 0 if the position function sets nothing; the column is dropped.
int line_by(position_fn fn, const grctx* program, int node) {
    int line = 0, column = 0;
    fn(program, node, &line, &column);
    return line;
}

// The statements whose execution the entry events trace, and the codes never traced.
bool silent_code(int code) {
    switch (code) {
    case 0: case 254: case 12: case 99: case 100: case 167: case 169: case 180: case 214:
        return true;
    default:
        return false;
    }
}

}  // namespace

void set_interpreter_view(const interpreter_view* view) { View = view; }

// Null restores posnod.
void position(position_fn fn) { Position = fn != nullptr ? fn : posnod; }

position_fn current_position() { return Position; }

std::string prefix(const char* program_name, int line) {
    char head[PREFIX_WIDTH + 1];
    std::snprintf(head, sizeof head, "%s(%d)", program_name != nullptr ? program_name : "", line);
    std::string text(head);
    text.resize(PREFIX_WIDTH, ' ');
    int levels = stack_level();
    if (levels > MAX_LEVELS) levels = MAX_LEVELS;
    for (int i = 0; i < levels; ++i) text += " | ";
    return text;
}

void traced_node(const grctx* program, int node, int code) {
    // Silent codes and declarations leave before the position function is called, so an installed
    // one does not see them.
    if (silent_code(code) || declaring()) return;
    // Asked before the channel test: an installed position function is called for each traced
    // statement even when nothing is logged.
    const int line = line_by(Position, program, node);
    if (!enabled(tvl::log::EXEC_STATEMENT)) return;
    // Code 255 gets a fixed word instead of a token table lookup; a null keyword leaves the prefix
    // alone on the line.
    const char* keyword = code == 255 ? "Assign" : recup_tok(3, code);
    tvl::log::trace(tvl::log::EXEC_STATEMENT, "%s%s", prefix(name_of(program), line).c_str(),
                    keyword != nullptr ? keyword : "");
}

// With ask_position false the line comes straight from posnod, bypassing the installed function. A
// null or empty origin drops the "From" part.
void traced_entry(const grctx* program, int node, const char* word, const char* origin,
                  const char* name, bool ask_position) {
    const int line = line_by(ask_position ? Position : posnod, program, node);
    const int tick = get_tick();
    if (!enabled(ENTRY_CHANNELS)) return;
    const bool from = origin != nullptr && origin[0] != 0;
    tvl::log::trace(ENTRY_CHANNELS, "%s%s %s %s %s, tick:%d", prefix(name_of(program), line).c_str(),
                    word, name != nullptr ? name : "", from ? "From " : "", from ? origin : "", tick);
}

void traced_return(const grctx* program, int node, const char* text, bool ask_position) {
    const int line = line_by(ask_position ? Position : posnod, program, node);
    const int tick = get_tick();
    if (!enabled(tvl::log::EXEC_RETURN)) return;
    tvl::log::trace(tvl::log::EXEC_RETURN, "%s%s, tick:%d", prefix(name_of(program), line).c_str(),
                    text, tick);
}

void enter_method(const grctx* program, int node, const char* first, const char* second) {
    // The early exit needs both consumers off; the second channel test below then stops the output
    // when only report_to_xcov asked for the call.
    if (!report_to_xcov && !enabled(ENTRY_CHANNELS)) return;
    const int line = line_by(Position, program, node);
    const int tick = get_tick();
    if (!enabled(ENTRY_CHANNELS)) return;
    tvl::log::trace(ENTRY_CHANNELS, "%s%s %s %s, tick:%d", prefix(name_of(program), line).c_str(),
                    "Method", first != nullptr ? first : "", second != nullptr ? second : "", tick);
}

void leave_method(const grctx* program, int node) {
    if (returns_wanted()) traced_return(program, node, "End Method", true);
}

// Shows the variable's type, and adds the value's type in brackets when the two differ, except for
// a TYP_STRUCT value. A null value counts as type 0 and prints as NULL.
void assignment(const varan* var, const int16_t* indexes, int n, const res_u* value) {
    if (!assignments_traced() || var == nullptr) return;
    const unsigned value_type = value != nullptr ? value->type : 0;
    const bool differ = var->type != value_type && value_type != TYP_STRUCT;
    const char* type_name = type_to_string(var->type);
    // May point to the converter's static buffer; the type_to_string calls that follow return
    // literals and leave it intact.
    const char* text = result_to_string(value);
    if (n > 0 && indexes != nullptr) {
        if (differ)
            tvl::log::trace(tvl::log::ASSIGNMENT, "%s %s(%d) = %s [%s]", type_name, var->name,
                            indexes[0], text, type_to_string(value_type));
        else
            tvl::log::trace(tvl::log::ASSIGNMENT, "%s %s(%d) = %s", type_name, var->name,
                            indexes[0], text);
    } else if (differ) {
        tvl::log::trace(tvl::log::ASSIGNMENT, "%s %s = %s [%s]", type_name, var->name, text,
                        type_to_string(value_type));
    } else {
        tvl::log::trace(tvl::log::ASSIGNMENT, "%s %s = %s", type_name, var->name, text);
    }
}

}  // namespace trace

// Returns literals, so results can be kept or combined freely. Any code not listed, 0 included,
// reads "Instance".
const char* type_to_string(unsigned type) {
    switch (type) {
    case 299: return "Boolean";
    case 300: return "Tinyint";
    case 301: return "Shortint";
    case 302: return "Integer";
    case 303: case 308: return "Decimal";
    case 304: return "Float";
    case 305: return "Double";
    case 306: case 370: case 378: return "Char";
    case 307: return "Date";
    case 380: return "Blbfile";
    case 381: return "Clbfile";
    case 383: return "Uuident";
    case 384: return "Datetime";
    default: return "Instance";
    }
}

// Returns a literal or the static buffer, which the next call overwrites: use or copy the text
// before converting another value.
const char* result_to_string(const res_u* r) {
    static char text[256];
    if (r == nullptr) return "NULL";
    switch (r->type) {
    case 32: return "[REFR]";
    case 299: return r->bool_val != 0 ? "true" : "false";
    // Narrowed to the type's own width before printing: an int_val of -1 shows as 255 here, while
    // 65535 shows as -1 in the 16-bit case below.
    case 300: std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<uint8_t>(r->int_val))); break;
    case 301: std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int16_t>(r->int_val))); break;
    case 302: std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(r->int_val)); break;
    case 303: case 308: {
        char digits[100] = {};
        dcbstr(&r->dcb_val, digits, 99);
        std::snprintf(text, sizeof text, "%s", digits);
        break;
    }
    // Rounded to float first, so the trace shows single precision: 16777217 prints as
    // 16777216.000000.
    case 304: std::snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<float>(r->dbl_val))); break;
    case 305: std::snprintf(text, sizeof text, "%f", r->dbl_val); break;
    case 306: case 378: case 381:
        // Cleared first so that a null string gives empty text and not the previous call's.
        text[0] = 0;
        try {
            // A conversion that throws yields empty text; tracing must not interrupt the traced
            // program.
            if (r->vsu != nullptr) utf16ToBuffer(r->vsu->items, r->vsu->length, text, sizeof text);
        } catch (...) {
            text[0] = 0;
        }
        break;
    case 307: {
        char date[16] = {};
        datetoc(r->date_val, date);
        std::snprintf(text, sizeof text, "%s", date);
        break;
    }
    case 370: return "[STRC]";
    case 380: return "[BLOB]";
    case 383: tvluuid2str(r->uuid_val, text); break;
    case 384: {
        char stamp[DTM_TEXT_SIZE + 1] = {};
        timestamp2str(r->dtm_val, stamp);
        std::snprintf(text, sizeof text, "%s", stamp);
        break;
    }
    default: return "UNKNOWN";
    }
    return text;
}
