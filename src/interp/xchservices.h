// What the interpreter needs of the data interchange, which lives above it: a table of its
// operations that the interchange layer installs at start-up (register_interchange_services).
// An operation nobody installed records error 26 naming it.
#pragma once

#include <cstdint>

#include "values/varan.h"

struct grctx;
struct res_u;
struct s_exp;

// A JSON operation on the document of an object instance: (result, program, function cell,
// instance, class).
using json_operation = int (*)(res_u* value, grctx* program, s_exp* cell, uint64_t instance,
                               int cls);

struct interchange_services_ops {
    int (*io_sax)(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
    int (*wr_stdtrt_err)(int code, const char* stack, int length);
    int (*ini_ldap)();
    int (*parse_instance_f)(res_u* text, grctx* program, varan* variable, uint64_t instance);
    int (*json_free_parser)(uint64_t instance, int cls);
    json_operation json_select_f, json_isvalid_f, json_contains_f, json_get_f, json_add_f,
        json_remove_f, json_replace_f;
    int (*xml_tra_open)(int direction);
    int (*xml_tra_close)();
    int (*xml_tra_erx)(const char* text);
    int (*xml_put_value)(void* writer, const res_u* value);
    int (*get_xerr)(char* out, int size);
    int (*do_remote_dialog)(const char* channel, int end_node);
    int (*setvlu)(varan* v, int index);
};

// Installs the operations (kept by address); null uninstalls.
void set_interchange_services(const interchange_services_ops* ops);
// The installed table, null when none (a host that replaces some entries copies it first).
const interchange_services_ops* get_interchange_services();

// The operations under their own names.
namespace interchange_ops {
// Accessor of the system variable tvlsax (the XML parser's options).
int io_sax(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// Sends the web front-end an HTTP 500 JSON error reply with the pending error message and the
// stack text (length bytes).
int wr_stdtrt_err(int code, const char* stack, int length);
// Initialises the slot table of open LDAP connections.
int ini_ldap();
// Parses a JSON text into the object instance that the receiving variable is to hold.
int parse_instance_f(res_u* text, grctx* program, varan* variable, uint64_t instance);
// Releases the parsed document attached to an instance about to be freed.
int json_free_parser(uint64_t instance, int cls);
// The JSON operations of object functions 246 to 252, in this order.
int json_select_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
int json_isvalid_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
int json_contains_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
int json_get_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
int json_add_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
int json_remove_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
int json_replace_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
// The XML trace: opens it for a direction, closes it, writes an error line to it.
int xml_tra_open(int direction);
int xml_tra_close();
int xml_tra_erx(const char* text);
// Writes a typed value as the text content of the element open in writer (an xmlTextWriter).
int xml_put_value(void* writer, const res_u* value);
// The last XML library error, "code : message" or "no error", into out (size bytes); 0.
int get_xerr(char* out, int size);
// Serves the requests a remote engine sends on the sequential channel through the dialogue table
// of such links until the end node; negative on failure.
int do_remote_dialog(const char* channel, int end_node);
// Marks element index of a web-service parameter variable as set; any other variable is left
// alone.
int setvlu(varan* v, int index);
}  // namespace interchange_ops
