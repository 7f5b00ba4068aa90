// JSON documents held by instances of the root object class: ParseInstance's parse into an
// instance, the object functions select$, isValid$, Contains$, Get$, Add$, Remove$, Replace$
// over JSON Pointer paths and JSONPath queries, and the release of a document with its
// instance. The instance's hidden member "~\x81" (a handle) names its document in a table of
// this process, which records the instance owning each document: a handle copied into another
// instance (a clone) names no document there.
#pragma once

#include <cstdint>

struct grctx;
struct res_u;
struct s_exp;
struct varan;

// ParseInstance: parses the text into the document of the new instance (a text that is not JSON
// gives an empty object, traced, and no error).
int parse_instance_f(res_u* text, grctx* program, varan* variable, uint64_t instance);
// Deletes the instance's document; instances without one, or of another class, are left alone.
int json_free_parser(uint64_t instance, int cls);

// Object functions 246 to 252: 0 or minus an error code, the result in value.
int json_select_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
int json_isvalid_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
int json_contains_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
int json_get_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
int json_add_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
int json_remove_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
int json_replace_f(res_u* value, grctx* program, s_exp* cell, uint64_t instance, int cls);
