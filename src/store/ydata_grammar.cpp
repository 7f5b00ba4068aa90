/*
 * Turns the fields and literals of a filter into cells and indexes of the compilation Pgct, and
 * starts the parse that asks for them. A field is looked up in Ydata_fields, and the entry at the
 * same index of Ydata_classes gives its class and variable. A refused name leaves a message and a
 * position and lets the caller abandon the parse, whereas a literal or keyword table that cannot
 * be had goes through gram_stop.
 */
#include "store/ydata_grammar.h"

#include <algorithm>
#include <cstring>

#include "foundation/catalogue.h"
#include "foundation/errors.h"
#include "store/driver.h"
#include "store/gramact.h"
#include "store/ydata_scanner.h"

namespace {

constexpr size_t CLASS_NAME_MAX = 8;
constexpr size_t COMPARED = 64;  // bytes of a field name that search_in_list compares

}  // namespace

void yda_refuse(int chapter, int number, const gram_value* where) {
    yda_error(message(0, chapter, number));
    if (where != nullptr) {
        Verrl = where->line;
        NumCol = where->column;
    }
}

int yda_long_class_name(const gram_value& name) {
    if (std::strlen(gt_cide(Pgct, name.value)) <= CLASS_NAME_MAX) return 0;
    yda_refuse(13, 134, &name);
    return 1;
}

int search_in_list(const std::vector<std::string>& list, int last, const char* name) {
    // Clamping to the list size keeps the index valid; an empty list gives -1, so the loop does
    // not run.
    const int highest = std::min(last, static_cast<int>(list.size()) - 1);
    for (int i = 0; i <= highest; ++i)
        if (std::strncmp(list[static_cast<size_t>(i)].c_str(), name, COMPARED) == 0) return i;
    return -1;
}

int get_cls_name(const std::string& mapping, std::string& abbreviation, std::string& cls) {
    abbreviation.clear();
    cls.clear();
    const size_t close = mapping.find(']');
    if (mapping.empty() || mapping[0] != '[' || close == std::string::npos) return 0;
    const size_t colon = mapping.find(':');
    // Only a colon inside the brackets separates the parts: "[CUST]a:b" has its colon at 7, after
    // the "]" at 5, so the class is CUST.
    if (colon != std::string::npos && colon < close) {
        abbreviation = mapping.substr(1, colon - 1);
        cls = mapping.substr(colon + 1, close - colon - 1);
    } else {
        cls = mapping.substr(1, close - 1);
    }
    return 1;
}

std::string get_fld_name(const std::string& mapping) {
    const size_t close = mapping.find(']');
    return close == std::string::npos ? mapping : mapping.substr(close + 1);
}

gram_value yda_field(const gram_value& identifier) {
    const std::string name = gt_cide(Pgct, identifier.value);
    // The two lists are read in parallel, so the search stops at the shorter one and a match is a
    // valid index in both.
    const int i = search_in_list(Ydata_fields,
                                 std::min(Nb_Ydata_fields, static_cast<int>(Ydata_classes.size())) - 1,
                                 name.c_str());
    const gram_value none = gram_at(0, identifier);
    if (i < 0) {
        gram_value id = stgcid(Pgct, &none, &identifier);
        id.line = identifier.line;
        id.column = identifier.column;
        return id;
    }
    const std::string& mapping = Ydata_classes[static_cast<size_t>(i)];
    std::string abbreviation;
    std::string cls;
    get_cls_name(mapping, abbreviation, cls);
    const gram_value a = abbreviation.empty() ? none : stgide(Pgct, &identifier, abbreviation.c_str());
    const gram_value c = cls.empty() ? none : stgide(Pgct, &identifier, cls.c_str());
    // The caller must test for -1, since no class-identifier cell has been built at this point.
    if (cls.size() > CLASS_NAME_MAX) {
        yda_refuse(13, 134, &identifier);
        return gram_at(-1, identifier);
    }
    const std::string field = get_fld_name(mapping);
    // A mapping such as "[CUST]" names no variable, so the filter's own field name is kept under
    // that class.
    const gram_value variable = stgide(Pgct, &identifier, field.empty() ? name.c_str() : field.c_str());
    const gram_value owner = a.value != 0 || c.value != 0 ? stgcla(Pgct, &a, &c) : none;
    gram_value id = stgcid(Pgct, &owner, &variable);
    id.line = identifier.line;
    id.column = identifier.column;
    return id;
}

int yda_integer(int value) {
    // A negative result is the error status with its sign changed.
    const int index = stfint(Pgct, value);
    if (index < 0) {
        err_tvl(-index, "stfint");
        gram_stop(Pgct);
    }
    return index;
}

int yda_null_datetime() {
    const int index = stflargeint(Pgct, 0);
    if (index < 0) {
        err_tvl(-index, "stflargeint");
        gram_stop(Pgct);
    }
    return index;
}

int ydata_grammar() {
    // Until the table is prepared Maxtok is -1, the binary search finds nothing and keywords would
    // be scanned as identifiers.
    if (ydata_scanner::Maxtok < 0) {
        const int st = iniTokTabYdata();
        if (st < 0) {
            err_tvl(-st, "iniTokTabYdata");
            gram_stop(Pgct);
        }
    }
    // Drops any look-ahead left by an earlier parse and restarts the line and column counts.
    yda_restart();
    const gram_stack_guard guard;
    return ydataparse();
}
