// JSON documents held by instances of the root object class: ParseInstance's parse into an
// instance, the object functions select$, isValid$, Contains$, Get$, Add$, Remove$, Replace$
// over JSON Pointer paths and JSONPath queries, and the release of a document with its
// instance. The instance's hidden member "~\x81" (a handle) names its document in a table of
// this process, which records the instance owning each document: a handle copied into another
// instance (a clone) names no document there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "interchange/jsonpath.h"
#include "interchange/jsonpointer.h"
#include "interchange/jsontext.h"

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

// The work of the functions once their arguments are evaluated (callable without a compiled
// program). Each returns 0 or minus an engine error it recorded.

// The instance's document: null with *rc 0 when it has none (a null handle, or one copied from
// another instance), null with the error in *rc for an instance of a class without the member.
nlohmann::json* json_document(uint64_t instance, int cls, int* rc);
// The JSON form of an engine value: 0, 1 for a non-null object reference (nothing to add), or
// minus the error.
int json_of_value(const res_u* value, nlohmann::json* out);
// The JSON value as an engine value for a variable of the type, into out: error 26 for a value
// that does not convert.
int value_of_json(const nlohmann::json& v, unsigned type, res_u* out);
// The outcome of a change as Add$ and Replace$ answer it: 0, 6 (a value already there), 5 (none
// there to replace), or the failure traced and recorded as error 26.
int json_change_status(json_pointer::outcome done, const std::string& error);
// select$'s result into value: the text of the nodes the query matches; a query error is traced
// and gives the empty text; a text past result_max bytes is error 26.
int json_select_text(const nlohmann::json& doc, std::string_view query, res_u* value,
                     size_t work_max = jsonpath::WORK_MAX, size_t result_max = JSON_RESULT_MAX);
// Runs body, an exception out of a library turned into error 31 (memory) or 26 (any other).
int json_guarded(const char* function, const std::function<int()>& body);
