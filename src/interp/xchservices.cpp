/*
 * Routes the interpreter's calls to the data interchange through one shared pointer to a table of
 * function pointers. set_interchange_services stores the address of that table, and the wrappers
 * in interchange_ops name their table member at compile time and pass their arguments to forward,
 * which tests the pointer and the entry before it calls. With no table, or a null entry, the
 * wrapper's result is that of err_tvl for error 26. The table therefore has to be set before the
 * first call that needs it.
 */
#include "interp/xchservices.h"

#include "foundation/errors.h"

namespace {

// Not owned: the address alone is kept, so the table must outlive its use, and a changed entry
// takes effect at the next call.
const interchange_services_ops* Interchange = nullptr;

// Calls the installed operation, or records that none is installed.
template <auto Member, typename... A>
int forward(const char* operation, A... args) {
    // The pointer is tested first because the member access would go through it. A table may be
    // partly filled: a null entry gives the same error as no table.
    if (Interchange == nullptr || Interchange->*Member == nullptr)
        return err_tvl(26, "%s: the operation is not registered", operation);
    // The arguments are held by value, pointers included, and the operation's own return code goes
    // back unchanged.
    return (Interchange->*Member)(args...);
}

}  // namespace

void set_interchange_services(const interchange_services_ops* ops) { Interchange = ops; }
const interchange_services_ops* get_interchange_services() { return Interchange; }

namespace interchange_ops {

int io_sax(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return forward<&interchange_services_ops::io_sax>("io_sax", v, ind, n, value, mode);
}
int wr_stdtrt_err(int code, const char* stack, int length) {
    return forward<&interchange_services_ops::wr_stdtrt_err>("wr_stdtrt_err", code, stack,
                                                             length);
}
int ini_ldap() { return forward<&interchange_services_ops::ini_ldap>("ini_ldap"); }
int parse_instance_f(res_u* text, grctx* program, varan* variable, uint64_t instance) {
    return forward<&interchange_services_ops::parse_instance_f>("parse_instance_f", text, program,
                                                               variable, instance);
}

int json_free_parser(uint64_t instance, int cls) {
    return forward<&interchange_services_ops::json_free_parser>("json_free_parser", instance,
                                                                cls);
}

// The JSON operations of the object functions, forwarded alike.
#define JSON_OPERATION(name)                                                                  \
    int name(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls) {         \
        return forward<&interchange_services_ops::name>(#name, value, program, cell, instance, \
                                                        cls);                                  \
    }
// The one name given supplies the wrapper, the table member and the text in the error, so the
// three cannot differ.
JSON_OPERATION(json_select_f)
JSON_OPERATION(json_isvalid_f)
JSON_OPERATION(json_contains_f)
JSON_OPERATION(json_get_f)
JSON_OPERATION(json_add_f)
JSON_OPERATION(json_remove_f)
JSON_OPERATION(json_replace_f)
#undef JSON_OPERATION

int xml_tra_open(int direction) {
    return forward<&interchange_services_ops::xml_tra_open>("xml_tra_open", direction);
}
int xml_tra_close() { return forward<&interchange_services_ops::xml_tra_close>("xml_tra_close"); }
int xml_tra_erx(const char* text) {
    return forward<&interchange_services_ops::xml_tra_erx>("xml_tra_erx", text);
}
int xml_put_value(void* writer, const res_u* value) {
    return forward<&interchange_services_ops::xml_put_value>("xml_put_value", writer, value);
}
int get_xerr(char* out, int size) {
    return forward<&interchange_services_ops::get_xerr>("get_xerr", out, size);
}

int do_remote_dialog(const char* channel, int end_node) {
    return forward<&interchange_services_ops::do_remote_dialog>("do_remote_dialog", channel,
                                                                end_node);
}

int setvlu(varan* v, int index) {
    return forward<&interchange_services_ops::setvlu>("setvlu", v, index);
}
}  // namespace interchange_ops
