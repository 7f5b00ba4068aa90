// Accessors of object properties: the GET and SET methods a property may have, run through a
// hook the interactive engine installs, with the instance's snapshots, read-only and frozen
// states and its stack of running methods.
#pragma once

#include <cstdint>

#include "comm/classes.h"
#include "values/varan.h"

struct res_u;

// Runs a class method by name: (method name, class, class of the parameters or 0, parameters,
// result, instance, link word of the class); its status.
using tvl_accessor_fn = int (*)(const char* method, int cls, int param_cls, param* params,
                                res_u* result, uint64_t instance, uint64_t link);

extern tvl_accessor_fn pfTvlaccessor;  // null until installed: methods are then not run
extern res_u* Voldval;                 // the previous value during a SET method
extern int16_t Vindex;                 // first index of the element a method serves
extern uint8_t No_accessor;            // non-zero: no GET or SET method runs
extern const char* const Accname[3];   // method suffixes: "", "GET", "SET"

void setPfTvlaccessor(tvl_accessor_fn fn);

// 'w' with both records, 'r' with the value only, 'z' without value.
char get_io_mode(const res_u* value, const res_u* mode);

// Runs the GET (kind 1) or SET (kind 2) method of the property for the instance when the
// descriptor has that kind; a method already running on the instance is error 149.
int exec_accessor(varan* v, const int16_t* ind, uint64_t instance, int kind, res_u* previous);

// Accessor of VOLDVAL: a read copies Voldval; writes and resets do nothing.
int io_oldval_accessor(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// Accessor of a parameter passed by reference: reads, writes and resets reach the covered part of
// the target (over the instance the reference recorded); a failure of the target is reported
// again with its code and the reference's name.
int io_param(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// Accessor of a property of an object instance.
int ioClassField(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// Appends count units to the text of an instance's property in place, as a write of the
// property: refused as a write is (133, 155, 152, 147), the enabled snapshots taken first and
// their change bits set after; the instance buffer holds the extents (values/layout.h
// append_vad). Only for a property without GET and SET methods, which see whole values (error
// 26 otherwise). The units appended or a negative status.
int append_class_field(varan* v, int16_t* ind, int n, const char16_t* units, size_t count);
// Read-only accessor used while references are walked.
int io_chpstc_read(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
