// Variable declarations: the declaration statements, and the counting mode in which a class
// script's declarations only add up the storage its variables need.
#pragma once

#include <cstdint>
#include <string>

#include "store/grctx.h"
#include "values/varan.h"

// The class script name of an Instance declaration: the text of the expression at node (a
// NewInstance cell through its operand); error 10 with the Instance keyword for another value.
int class_script_name(grctx* program, int node, std::string* name);

// Bytes, null-flag bytes and variables counted in counting mode.
extern int Struoct;
extern int Strubit;
extern int Strunbs;

// Turns each range expression of the list at node into a start and a size (at most four);
// the number of ranges, or minus an error code (8 for a size below 1 among the first
// declared ones, 55 for a fifth range).
int index_range(grctx* program, int name, int ranges, int declared, int16_t sizes[4],
                int16_t starts[4]);
// The declared length of a Char (30 by default), Blbfile or Clbfile (0 by default); 0 for other
// types; error 50 above 255.
int give_variable_length(grctx* program, const s_exp* reference, unsigned type, int qualified,
                         int* length);
// Enters and leaves counting mode; chgdecl1 writes the bytes, null-flag bytes and count.
int chgdecl0();
int chgdecl1(int* bytes, int* null_bytes, int* count);
// The variable creator of counting mode: adds up what the variable would take, creates nothing.
int nboctfn(int cls, const char* name, const char* class_name, unsigned type, int length,
            const int16_t* sizes, const int16_t* lows, int ndim, var_accessor accessor,
            uint16_t tag, uint8_t accessor_flags);
// Binds the Instance variable of the class to the class script: its type becomes the script's
// object type plus 32 (an empty reference to an object of that class).
int create_struct(int cls, const char* name, const char* class_name);
// The object type of a class script (the sdbm hash of its name) in object_type; with force set
// and a validation script named by the system variables, the script is asked first.
int val_object(const char* class_name, unsigned* object_type, int force);
