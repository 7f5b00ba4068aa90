// Folder common variables: variables shared by every process of the folder and kept in the
// table named by the system variable tvltct, one record per element (columns COMNOM, COMIND,
// COMTYP, COMLEN, COMFLD; first key (COMNOM, COMIND)). ini_com creates one variable per name in
// the class "C" (the current class of kind 5 in the program context); every access goes to the
// element's record through io_com, so values are always the folder's current ones.
#pragma once

#include <cstdint>

#include "values/result.h"
#include "values/varan.h"

// The creation function get_com calls once per variable: (class, name, type, length, element
// count, storage, accessor), as cre_vet.
using common_creator = int (*)(int cls, const char* name, unsigned type, int length, int count,
                               void* address, var_accessor accessor);

// Creates the class "C" in a memory group of category 5 named "C", makes it the current class of
// kind 5 and loads the declarations into it. 0, or minus the error.
int ini_com();
// Loads the declarations into class cls: per name of the table, in its first key's order, one
// call of create with the COMTYP and COMLEN of its first record and the COMIND of its last plus
// one as element count. Nothing with tvltct empty. 0, or minus the error.
int get_com(int cls, common_creator create);
// The accessor of every common variable: a value with mode writes it as text in COMFLD of the
// element's record (fstat takes the rewrite status), a value alone reads COMFLD converted to the
// variable's type, no value clears the element written or, without an index, every element.
// Error 6 with the name when tvltct is empty or the table has no such variable, 8 "NAME(i)" for
// an index without record, 45 "io_com" for a gap while clearing.
int io_com(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
