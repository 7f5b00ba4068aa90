// JSON documents as ParseInstance and the object functions work on them, through the engine's
// own functions: the first line of the input is parsed by parse_instance_f into the document of
// an instance of a root object class (with the nesting bound; a text that is not JSON gives an
// empty object). Each further line is one operation, its first byte the operation:
//   g<pointer>                 a look-up (Get$), the value converted to each variable type
//   a<type><pointer>\t<text>   an add (Add$) of an engine value made from the text: type 'i'
//                              integer, 'd' double, 'm' decimal, 'b' boolean, any other a text
//   r<type><pointer>\t<text>   the same as a replace (Replace$)
//   A<pointer>                 an add of an empty array (Add$ of an array variable)
//   d<pointer>                 a remove (Remove$)
//   s<query>                   a query (select$)
//   S<n><head>\x01<unit>\x01<tail>  a query of head, unit repeated (n + 1) * 256 times, and
//                              tail, so that short inputs reach long filter chains and unions
// Properties: every failure is an engine error recorded as such, no exception escapes, and the
// document's nesting stays within the bound after every step.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/classes.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/jsondoc.h"
#include "interp/value.h"
#include "support.h"
#include "values/dcb.h"
#include "values/result.h"

namespace {

using json = nlohmann::json;

constexpr const char* NAME = "json_document";
// Bounds of one query here, so that each input runs in a short time.
constexpr size_t WORK = 200'000;
constexpr size_t RESULT_BYTES = 1 << 20;
constexpr size_t QUERY_BYTES = 1 << 20;
constexpr uint16_t OBJECT_TYPE = 96;

const unsigned TYPES[] = {TYP_BOOLEAN, TYP_LIBELLE, TYP_SHORTINT, TYP_INTEGER, TYP_FLOAT,
                          TYP_DOUBLE,  TYP_DECIMAL, TYP_IBMDCB,   TYP_CHARU,   TYP_CLBFILE};

// A root object class (its hidden handle member only) and one instance of it.
struct holder {
    int cls = 0;
    varan* member = nullptr;
    uint64_t instance = 0;
};

const holder& instance() {
    static const holder made = [] {
        tvlfuzz::start_instance_buffers();
        holder h;
        const uint32_t group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "fuzz JSON class");
        h.cls = gen_class(group, "R", 9, 1 << 16, 16, 1, 0);
        if (h.cls <= 0 || cre_var(h.cls, "~\x81", TYP_HANDLE, 0, nullptr, nullptr, 0, nullptr, 0, 0) < 0 ||
            test_var(h.cls, "~\x81", &h.member) == 0)
            tvlfuzz::property_failed(NAME, "the class cannot be made");
        s_cls* c = Class[h.cls];
        c->object_type = OBJECT_TYPE;
        cbu_free(c->values);
        c->values = 0;
        if (cbu_new(2, obj_tvg_get(nullptr, nullptr), static_cast<uint32_t>(c->used), &h.instance,
                    "fuzz JSON instance") != 0 ||
            cbu_set_obj_info(h.instance, h.cls, OBJECT_TYPE, 0) < 0)
            tvlfuzz::property_failed(NAME, "the instance cannot be made");
        return h;
    }();
    return made;
}

// A failure must be recorded as the engine error it returns; the next step starts clean.
void checked(int rc, const char* step) {
    if (rc < 0 && Errtvl != -rc) {
        std::fprintf(stderr, "%s: %s returned %d with error %d\n", NAME, step, rc, Errtvl);
        tvlfuzz::property_failed(NAME, "a failure that is not the recorded engine error");
    }
    raz_err();
}

void check_depth(const json& doc) {
    if (json_depth(doc) > JSON_DEPTH_MAX) tvlfuzz::property_failed(NAME, "nesting beyond the bound");
}

// An 8-bit text as a Clbfile value.
int text_value(std::string_view text, res_u* out) { return clob_result(out, text, NAME); }

// The engine value an add or a replace puts: type letter and text.
int engine_value(char type, const std::string& text, res_u* out) {
    switch (type) {
    case 'i':
        out->type = TYP_INTEGER;
        out->int_val = std::strtoll(text.c_str(), nullptr, 10);
        return 0;
    case 'd':
        out->type = TYP_DOUBLE;
        out->dbl_val = std::strtod(text.c_str(), nullptr);
        return 0;
    case 'm':
        out->type = TYP_DECIMAL;
        return text.size() > 80 ? 1 : strdcb(&out->dcb_val, text.c_str()) < 0 ? 1 : 0;
    case 'b':
        out->type = TYP_BOOLEAN;
        out->bool_val = text == "1";
        return 0;
    default: return text_value(text, out);
    }
}

void look_up(const json& doc, std::string_view pointer) {
    json_pointer::tokens tokens;
    std::string error;
    if (!json_pointer::parse(pointer, &tokens, &error)) return;
    const json* found = json_pointer::find(doc, tokens, &error);
    if (found == nullptr) return;
    for (unsigned type : TYPES) {
        owned_value v;
        checked(value_of_json(*found, type, v.get()), "value_of_json");
    }
}

void change(json* doc, std::string_view rest, json_change how) {
    if (rest.empty()) return;
    const size_t tab = rest.find('\t');
    const std::string_view pointer = rest.substr(1, tab == std::string_view::npos ? tab : tab - 1);
    const std::string text(tab == std::string_view::npos ? "" : rest.substr(tab + 1));
    owned_value v;
    int rc = engine_value(rest[0], text, v.get());
    if (rc != 0) {
        checked(rc, "engine_value");
        return;
    }
    json converted;
    rc = json_of_value(v.get(), &converted);
    checked(rc, "json_of_value");
    if (rc != 0) return;
    std::string error;
    checked(json_change_status(json_put(doc, pointer, std::move(converted), how, &error), error),
            "json_change_status");
}

void query(const json& doc, std::string_view text) {
    owned_value v;
    checked(json_select_text(doc, text, v.get(), WORK, RESULT_BYTES), "json_select_text");
}

// The S form: (n + 1) * 256 repetitions of the unit between head and tail.
void repeated_query(const json& doc, std::string_view rest) {
    if (rest.empty()) return;
    const size_t count = (static_cast<unsigned char>(rest[0]) + 1u) * 256u;
    const std::string_view body = rest.substr(1);
    const size_t first = body.find('\x01');
    const size_t second = first == std::string_view::npos ? first : body.find('\x01', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view unit = body.substr(first + 1, second - first - 1);
    if (unit.size() * count > QUERY_BYTES) return;
    std::string text(body.substr(0, first));
    for (size_t i = 0; i < count; ++i) text += unit;
    text += body.substr(second + 1);
    query(doc, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    const holder& h = instance();
    tvlfuzz::next_input();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t line_end = input.find('\n');
    {
        owned_value text;
        checked(text_value(input.substr(0, line_end), text.get()), "text_value");
        checked(parse_instance_f(text.get(), nullptr, h.member, h.instance), "parse_instance_f");
    }
    int rc = 0;
    json* doc = json_document(h.instance, h.cls, &rc);
    checked(rc, "json_document");
    if (doc == nullptr) return 0;
    check_depth(*doc);
    // Operations on the document, at most 64 of them.
    for (int steps = 0; steps < 64 && line_end != std::string_view::npos; ++steps) {
        const size_t from = line_end + 1;
        line_end = input.find('\n', from);
        const std::string_view line = input.substr(from, line_end == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : line_end - from);
        if (line.empty()) continue;
        const std::string_view rest = line.substr(1);
        json_pointer::tokens tokens;
        std::string error;
        switch (line[0]) {
        case 'g': look_up(*doc, rest); break;
        case 'a': change(doc, rest, json_change::add); break;
        case 'r': change(doc, rest, json_change::replace); break;
        case 'A':
            checked(json_change_status(json_put(doc, rest, json::array(), json_change::add, &error),
                                       error),
                    "json_change_status");
            break;
        case 'd':
            if (json_pointer::parse(rest, &tokens, &error)) json_pointer::remove(*doc, tokens, &error);
            break;
        case 's': query(*doc, rest); break;
        case 'S': repeated_query(*doc, rest); break;
        default: break;
        }
        check_depth(*doc);
    }
    checked(json_free_parser(h.instance, h.cls), "json_free_parser");
    if (json_document(h.instance, h.cls, &rc) != nullptr)
        tvlfuzz::property_failed(NAME, "the document outlives its release");
    raz_err();
    return 0;
}
