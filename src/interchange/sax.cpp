/*
 * Parses a UTF-16 XML text with expat and turns the parser's events into calls of labels in the
 * running program or in a script. saxset keeps one option text per event kind; sax_parse takes a
 * copy of them, hooks up the handlers they ask for and feeds the text. Each callback passes
 * through event_of, which runs a function that fills work variables in a class private to the
 * parse and hands them to the label by reference. A failure stops the parser and stays in Errtvl
 * and Errmes until sax_parse adds the position and records it again.
 */
#include "interchange/sax.h"

#include <bit>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "foundation/xmllib.h"
#include "interchange/xmlvalue.h"
#include "interp/calls.h"
#include "interp/cells.h"
#include "interp/target.h"
#include "interp/value.h"
#include "values/result.h"

namespace {

// One zero-terminated text per event kind, "label" or "script.label"; an empty one leaves the
// event off. The table outlives a parse and is shared by all of them.
char Vtvlsax[SAX_OPTIONS][SAX_ENTRY] = {};

// Event kinds, the indexes of their options.
enum event : int {
    // The values are also the indexes a program uses through io_sax, so renumbering them would
    // attach existing options to other events.
    DEFAULT_TEXT = 0,
    ELEMENT_START,
    ELEMENT_END,
    CHARACTERS,
    INSTRUCTION,
    COMMENT,
    NAMESPACE_START,
    NAMESPACE_END,
    DECLARATION,
    CDATA_START,
    CDATA_END
};

// Counted in UTF-16 units: the length the STRU0, STRU1, ATTR and VALUE variables are created with,
// and the length put_text cuts to.
constexpr int TEXT_UNITS = 255;
// Code c stands for 1024 << c bytes, so 20 allows a text of 1 GiB.
constexpr int MAX_SIZE_CODE = 20;
constexpr int CODE_VARIABLE = 309;

struct handler {
    bool on = false;
    std::string script;  // empty: the running program
    std::string label;
};

// The state of one parse, the parser's user data.
struct s_sax {
    const tvl::xmllib::expat_functions* x = nullptr;
    XML_Parser parser = nullptr;
    grctx* program = nullptr;
    sax_call call = nullptr;
    int cls = 0;
    handler handlers[SAX_OPTIONS];
    bool stopped = false;
};

varan* work_var(const s_sax* s, const char* name) { return cher_var(s->cls, name); }

int put_text(varan* var, const int16_t* at, int n, const std::string& text) {
    owned_value v;
    const int rc = clob_result(v.get(), text, "saxparse_i", true);
    return rc < 0 ? rc : assign(var, at, n, v.get());
}

int put_text(const s_sax* s, const char* name, const char* text) {
    varan* var = work_var(s, name);
    if (var == nullptr) return recorded();
    // Expat passes null for what a document leaves out, such as the prefix of a default namespace
    // or the encoding of a declaration; the label sees an empty text.
    std::string t = text != nullptr ? text : "";
    // Cut to what the variable shows, on a character boundary.
    std::u16string units = convert::utf8::utf16(t);
    if (units.size() > TEXT_UNITS) {
        units.resize(TEXT_UNITS);
        // A cut after unit 255 can separate the two halves of a surrogate pair. The lone high half
        // is dropped, which leaves 254 units, because it could not be converted back to UTF-8.
        if (units.back() >= 0xd800 && units.back() <= 0xdbff) units.pop_back();
        t = convert::utf16::utf8(units);
    }
    return put_text(var, nullptr, 0, t);
}

int put_integer(const s_sax* s, const char* name, int n) {
    varan* var = work_var(s, name);
    if (var == nullptr) return recorded();
    owned_value v;
    v.get()->type = TYP_INTEGER;
    v.get()->int_val = n;
    return assign(var, nullptr, 0, v.get());
}

// Calls the event's label with the named work variables as its arguments; 0 or its error.
int call(s_sax* s, int kind, const std::vector<const char*>& names) {
    // One element more than there are names: tvlprc receives no count, so the list ends with a
    // default-initialised param. The vector must live until the label returns.
    std::vector<param> arguments(names.size() + 1);
    for (size_t i = 0; i < names.size(); ++i) {
        varan* var = work_var(s, names[i]);
        if (var == nullptr) return recorded();
        const int rc = parinf(var, nullptr, nullptr, 0, &arguments[i]);
        if (rc < 0) return rc;
    }
    const handler& h = s->handlers[kind];
    return s->call(s->program, h.script.c_str(), h.label.c_str(), arguments.data());
}

// Ends the parse after a failure with status rc of the event's label: the error stays pending
// for saxparse_i. A label's run has shown its own error and cleared it: its code is recorded
// again, with the label as its text.
void stop(s_sax* s, int kind, int rc) {
    // The first failure wins; a later one must not replace its error.
    if (s->stopped) return;
    s->stopped = true;
    // A status of -8 is recorded as error 8. An error that is still pending is kept, since its
    // text says more than the label's name.
    if (Errtvl == 0)
        err_tvl(static_cast<int16_t>(rc < 0 ? -rc : 26), "%s", s->handlers[kind].label.c_str());
    // XML_FALSE makes the stop final rather than a suspension that could be resumed.
    s->x->stop(s->parser, XML_FALSE);
}

// Runs one event's work: a failure, or an exception out of the label, stops the parser.
template <typename F>
void event_of(void* data, int kind, F&& work) {
    auto* s = static_cast<s_sax*>(data);
    // Expat may still deliver some callbacks after it has been told to stop; they must not run
    // further labels.
    if (s->stopped || !s->handlers[kind].on) return;
    int rc = 0;
    // No exception may leave this function: its caller is expat's C code, which cannot unwind.
    try {
        rc = work(s);
    } catch (const std::exception& e) {
        rc = err_tvl(26, "Exception '%s' raised in function %s", e.what(), "saxparse_i");
    } catch (...) {
        rc = Errtvl != 0 ? -Errtvl : err_tvl(26, "saxparse_i");
    }
    if (rc < 0) stop(s, kind, rc);
}

// The size code of a Clbfile holding the text as UTF-16.
int size_code(size_t bytes) {
    // Doubling is the worst case, since one ASCII byte becomes a two-byte unit and longer UTF-8
    // sequences grow less. For 600 bytes 1200 are needed: code 0 gives 1024, code 1 gives 2048, so
    // the answer is 1. A text too long for every code gives MAX_SIZE_CODE + 1, which text_event
    // refuses.
    int c = 0;
    while (c <= MAX_SIZE_CODE && (size_t{1024} << c) < 2 * bytes) ++c;
    return c;
}

// A text event: the text in "LOB0", made for the call.
int text_event(s_sax* s, int kind, const char* text, size_t length) {
    const int c = size_code(length);
    if (c > MAX_SIZE_CODE) return err_tvl(50, "LOB0");
    int rc = cre_var(s->cls, "LOB0", TYP_CLBFILE, c, nullptr, nullptr, 0, nullptr, 0, 0);
    if (rc < 0) return rc;
    varan* lob = work_var(s, "LOB0");
    if (lob == nullptr) return recorded();
    // Expat's character data is not zero-terminated, so the length has to be used.
    rc = put_text(lob, nullptr, 0, std::string(text, length));
    if (rc >= 0) rc = call(s, kind, {"LOB0"});
    // The variable is looked up again by name because the label has run in between and the earlier
    // pointer may no longer hold. It is deleted after a failed call too, and a failure of the
    // deletion counts only when nothing failed before it.
    if (varan* still = work_var(s, "LOB0"); still != nullptr) {
        const int deleted = eff_var(still);
        if (rc >= 0) rc = deleted;
    } else if (rc >= 0) {
        rc = recorded();
    }
    return rc;
}

void hdldef(void* data, const XML_Char* text, int length) {
    event_of(data, DEFAULT_TEXT,
             [&](s_sax* s) { return text_event(s, DEFAULT_TEXT, text, length); });
}
void hdlchr(void* data, const XML_Char* text, int length) {
    event_of(data, CHARACTERS, [&](s_sax* s) { return text_event(s, CHARACTERS, text, length); });
}
void hdlcom(void* data, const XML_Char* text) {
    event_of(data, COMMENT,
             [&](s_sax* s) { return text_event(s, COMMENT, text, std::strlen(text)); });
}

// One text argument in "STRU0".
int hdl1st(s_sax* s, int kind, const char* a) {
    const int rc = put_text(s, "STRU0", a);
    return rc < 0 ? rc : call(s, kind, {"STRU0"});
}
// Two text arguments.
int hdl2st(s_sax* s, int kind, const char* a, const char* b) {
    int rc = put_text(s, "STRU0", a);
    if (rc >= 0) rc = put_text(s, "STRU1", b);
    return rc < 0 ? rc : call(s, kind, {"STRU0", "STRU1"});
}

void hdlend(void* data, const XML_Char* name) {
    event_of(data, ELEMENT_END, [&](s_sax* s) { return hdl1st(s, ELEMENT_END, name); });
}
void hdlpri(void* data, const XML_Char* target, const XML_Char* text) {
    event_of(data, INSTRUCTION, [&](s_sax* s) { return hdl2st(s, INSTRUCTION, target, text); });
}
void hdlsns(void* data, const XML_Char* prefix, const XML_Char* uri) {
    event_of(data, NAMESPACE_START,
             [&](s_sax* s) { return hdl2st(s, NAMESPACE_START, prefix, uri); });
}
void hdlens(void* data, const XML_Char* prefix) {
    event_of(data, NAMESPACE_END, [&](s_sax* s) { return hdl1st(s, NAMESPACE_END, prefix); });
}
void hdlscd(void* data) {
    event_of(data, CDATA_START, [&](s_sax* s) { return call(s, CDATA_START, {}); });
}
void hdlecd(void* data) {
    event_of(data, CDATA_END, [&](s_sax* s) { return call(s, CDATA_END, {}); });
}

// Two texts and an integer.
int hd2s1i(s_sax* s, int kind, const char* a, const char* b, int n) {
    int rc = put_text(s, "STRU0", a);
    if (rc >= 0) rc = put_text(s, "STRU1", b);
    if (rc >= 0) rc = put_integer(s, "INT0", n);
    return rc < 0 ? rc : call(s, kind, {"STRU0", "STRU1", "INT0"});
}

void hdlxdc(void* data, const XML_Char* version, const XML_Char* encoding, int standalone) {
    event_of(data, DECLARATION,
             [&](s_sax* s) { return hd2s1i(s, DECLARATION, version, encoding, standalone); });
}

// Element start: the name, the attribute count and two arrays of names and values made for the
// call (one element when there is no attribute).
int element_start(s_sax* s, const char* name, const char** attributes) {
    // Names and values alternate up to a null name: {"a", "1", "b", "2", null} gives 2.
    int count = 0;
    while (attributes[2 * count] != nullptr) ++count;
    if (count >= DYNAMIC_SIZE) return err_tvl(8, "ATTR");
    // Without attributes the arrays still have one element, so a label has to go by INT0, which is
    // then 0, and not by their dimension.
    const int16_t size = static_cast<int16_t>(count > 0 ? count : 1);
    int rc = put_text(s, "STRU0", name);
    if (rc >= 0) rc = put_integer(s, "INT0", count);
    if (rc >= 0)
        rc = cre_var(s->cls, "ATTR", TYP_CHARU, TEXT_UNITS, &size, nullptr, 1, nullptr, 0, 0);
    // Returning is possible only up to here, while neither array exists. From the next creation
    // on, failures run down to the loop that deletes what was made.
    if (rc < 0) return rc;
    rc = cre_var(s->cls, "VALUE", TYP_CHARU, TEXT_UNITS, &size, nullptr, 1, nullptr, 0, 0);
    varan* names = work_var(s, "ATTR");
    varan* values = rc >= 0 ? work_var(s, "VALUE") : nullptr;
    if (rc >= 0 && (names == nullptr || values == nullptr)) rc = recorded();
    for (int i = 0; i < count && rc >= 0; ++i) {
        const int16_t at = static_cast<int16_t>(i);
        rc = put_text(names, &at, 1, attributes[2 * i]);
        if (rc >= 0) rc = put_text(values, &at, 1, attributes[2 * i + 1]);
    }
    if (rc >= 0) rc = call(s, ELEMENT_START, {"STRU0", "INT0", "ATTR", "VALUE"});
    for (const char* made : {"ATTR", "VALUE"}) {
        varan* var = nullptr;
        // VALUE is missing when its creation failed, so each array is tested for before it is
        // deleted. One left behind would still be there when the next element start creates its
        // own.
        if (test_var(s->cls, made, &var) == 1) {
            const int deleted = eff_var(var);
            if (rc >= 0) rc = deleted;
        }
    }
    return rc;
}

void hdlstr(void* data, const XML_Char* name, const XML_Char** attributes) {
    event_of(data, ELEMENT_START, [&](s_sax* s) { return element_start(s, name, attributes); });
}

// The handlers named by the options, taken when the parse starts.
void take_options(s_sax* s) {
    // The handlers hold copies, so a label that changes an option during the parse affects the
    // next parse and not the current one. The first dot separates: "a.b" is label "b" of script
    // "a", "a.b.c" is label "b.c" of script "a", and "b" is a label of the running program.
    for (int k = 0; k < SAX_OPTIONS; ++k) {
        const std::string entry = Vtvlsax[k];
        handler& h = s->handlers[k];
        h.on = !entry.empty();
        const size_t dot = entry.find('.');
        h.script = dot == std::string::npos ? "" : entry.substr(0, dot);
        h.label = dot == std::string::npos ? entry : entry.substr(dot + 1);
    }
}

void install(const s_sax& s) {
    const auto* x = s.x;
    const handler* h = s.handlers;
    XML_Parser p = s.parser;
    // Handlers that expat sets in pairs are given null for the half that is off. Where a default
    // handler is installed, markup and text without a handler of their own go to it.
    x->element_handler(p, h[ELEMENT_START].on ? hdlstr : nullptr,
                       h[ELEMENT_END].on ? hdlend : nullptr);
    if (h[CHARACTERS].on) x->character_handler(p, hdlchr);
    if (h[INSTRUCTION].on) x->instruction_handler(p, hdlpri);
    if (h[COMMENT].on) x->comment_handler(p, hdlcom);
    x->namespace_handler(p, h[NAMESPACE_START].on ? hdlsns : nullptr,
                         h[NAMESPACE_END].on ? hdlens : nullptr);
    if (h[DECLARATION].on) x->declaration_handler(p, hdlxdc);
    x->cdata_handler(p, h[CDATA_START].on ? hdlscd : nullptr, h[CDATA_END].on ? hdlecd : nullptr);
    // A default handler also stops the expansion of internal entities, which then reach it.
    if (h[DEFAULT_TEXT].on) x->default_handler(p, hdldef);
}

// The work group and class of a parse, freed on every way out.
struct work_class {
    uint32_t group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "saxini");
    int cls = 0;
    // Exactly one of the two is released: the class once gen_class has made it, or the bare group
    // when that failed and cls is zero or negative.
    ~work_class() {
        if (cls > 0) {
            free_class(cls);
        } else if (group != 0) {
            tvg_free(group);
        }
    }
};

struct parser_holder {
    const tvl::xmllib::expat_functions* x;
    XML_Parser parser;
    ~parser_holder() {
        if (parser != nullptr) x->free(parser);
    }
};

}  // namespace

int saxget(int which, char* out) {
    if (which < 0 || which >= SAX_OPTIONS) return 0;
    std::memcpy(out, Vtvlsax[which], SAX_ENTRY);
    return 0;
}

// A null text switches the event off. The text is cut on a character boundary to leave room for
// the final zero, and the row is zeroed first so that nothing of a longer earlier text remains.
int saxset(int which, const char* text) {
    if (which < 0 || which >= SAX_OPTIONS) return 0;
    std::string kept = text != nullptr ? text : "";
    cut_utf8(&kept, SAX_ENTRY - 1);
    std::memset(Vtvlsax[which], 0, SAX_ENTRY);
    std::memcpy(Vtvlsax[which], kept.data(), kept.size());
    return 0;
}

// The arguments choose the operation: no value clears the option, a value without mode reads it
// into value, and both together store value. Without an index the option is number 0, the default
// text.
int io_sax(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (n > 1 || (n == 1 && ind != nullptr && (ind[0] < 0 || ind[0] >= v->dim)))
        return err_tvl(8, "%.64s", v->name);
    const int which = n == 1 && ind != nullptr ? ind[0] : 0;
    if (value == nullptr) return saxset(which, "");
    if (mode == nullptr) {
        char text[SAX_ENTRY];
        saxget(which, text);
        return clob_result(value, text, "system variable", true);
    }
    if (value->type != TYP_CLBFILE) return err_tvl(10, "%.64s", v->name);
    // Up to 255 bytes are given; saxset keeps what an option holds.
    char text[256];
    const int rc = resultToUtf8Buffer(value, text, sizeof text);
    return rc < 0 ? rc : saxset(which, text);
}

int sax_parse(grctx* program, const char16_t* text, int units, sax_call call) {
    const tvl::xmllib::expat_functions* x = tvl::xmllib::expat();
    if (x == nullptr) return err_tvl(26, "%s", tvl::xmllib::expat_failure().c_str());
    // The parser takes its length in bytes as an int, so the units must still fit after doubling:
    // at most 1073741823 of them.
    if (units < 0 || units > INT32_MAX / 2) return err_tvl(26, "saxparse_i: text too long");
    // The machine's unit order given explicitly: a text that starts with a blank reads the same
    // as one that starts with "<".
    const char* encoding = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    // With ':' as separator, element a of namespace urn:x reaches its label as "urn:x:a". The
    // holder is declared before the work class and is therefore destroyed after it.
    parser_holder holder{x, x->create_ns(encoding, ':')};
    if (holder.parser == nullptr) return err_tvl(31, "saxparse_i");
    work_class work;
    if (work.group == 0) return recorded();
    work.cls = gen_class(work.group, "L", 8, Vclblm, 4, 1, 0);
    if (work.cls <= 0) return work.cls < 0 ? work.cls : err_tvl(26, "saxparse_i");
    const int16_t one = 1;
    // STRU0, STRU1 and INT0 last for the whole parse and are overwritten by each event that uses
    // them, whereas LOB0, ATTR and VALUE are made anew for an event because their size depends on
    // it.
    int rc = cre_var(work.cls, "STRU0", TYP_CHARU, TEXT_UNITS, &one, nullptr, 1, nullptr, 0, 0);
    if (rc >= 0)
        rc = cre_var(work.cls, "STRU1", TYP_CHARU, TEXT_UNITS, &one, nullptr, 1, nullptr, 0, 0);
    if (rc >= 0) rc = cre_var(work.cls, "INT0", TYP_INTEGER, 4, &one, nullptr, 1, nullptr, 0, 0);
    if (rc < 0) return rc;
    s_sax s;
    s.x = x;
    s.parser = holder.parser;
    s.program = program;
    s.call = call;
    s.cls = work.cls;
    take_options(&s);
    install(s);
    // An older error must be cleared here: stop and the check after the parse take a nonzero
    // Errtvl as raised by this parse.
    raz_err();
    x->set_user_data(holder.parser, &s);
    const XML_Status status =
        x->parse(holder.parser, reinterpret_cast<const char*>(text), units * 2, XML_FALSE);
    // A label that failed stopped the parse, whatever the parser answers for the rest.
    if (status != XML_STATUS_ERROR && !s.stopped) return 0;
    // Message and position belong to the parser and have to be read before the holder frees it.
    // Expat counts lines from 1 and columns from 0.
    const char* message = x->error_string(x->error_code(holder.parser));
    const long line = static_cast<long>(x->line(holder.parser));
    const long column = static_cast<long>(x->column(holder.parser));
    if (s.stopped || Errtvl != 0) {
        const int code = Errtvl != 0 ? Errtvl : 26;
        // Errmes is copied into the new text before raz_err clears it. The result reads
        // message(line,column),label's error, cut to 255 bytes, under the code of the original
        // error.
        std::string text_of_error = std::string(message != nullptr ? message : "") + "(" +
                                    std::to_string(line) + "," + std::to_string(column) + ")," +
                                    Errmes;
        cut_utf8(&text_of_error, 255);
        raz_err();
        return err_tvl(static_cast<int16_t>(code), "%s", text_of_error.c_str());
    }
    // Here no label failed and the XML itself was refused, which is reported as error 5.
    return err_tvl(5, "%s(%ld,%ld)", message != nullptr ? message : "", line, column);
}

namespace {

// A label of the running program or of a script, as a Call runs it.
int call_label(grctx* program, const char* script, const char* label, param* arguments) {
    return tvlprc(program, script, label, arguments, nullptr);
}

}  // namespace

int saxparse_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "saxparse_i");
    if (ins == nullptr) return recorded();
    const s_exp* operand = ins->elt1 != 0 ? exp_at(program, ins->elt1, "saxparse_i") : nullptr;
    if (operand == nullptr || operand->code != CODE_VARIABLE) return err_tvl(70, "Saxparse");
    target t;
    int rc = resolve_target(program, ins->elt1, 0, &t);
    if (rc < 0) return rc;
    // The type is checked on the resolved variable, before its value is loaded, because sax_parse
    // needs the UTF-16 units of a Clbfile.
    if (t.var->type != TYP_CLBFILE) return err_tvl(70, "%.64s", t.var->name);
    owned_value text;
    rc = get_value(t.var, t.indexes, t.count, text.get());
    if (rc < 0) return rc;
    const varstu* units = text.get()->vsu;
    // A value without units is parsed as an empty text. The parser reads straight from the items,
    // so the loaded value has to stay alive until sax_parse returns.
    rc = sax_parse(program, units != nullptr ? units->items : u"",
                   units != nullptr ? static_cast<int>(units->length) : 0, call_label);
    return rc < 0 ? rc : ins->next;
}
