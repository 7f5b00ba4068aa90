// Declaring object classes: the class script's compiled program is loaded into the class
// registry, its declarations are run once in counting mode to size an instance and once more to
// build the class of variables that describes an instance.
#pragma once

#include "store/grctx.h"

// Class sizes of an object class: data bytes and flag-area bytes (null-flag bytes plus one).
struct class_sizes {
    int data = 0;
    int flags = 0;
};

// Loads, sizes and declares the class: *type in the caller's type key (0 for none), out the
// type code; *cls the class of variables. -166 (not recorded) when the class attached to the
// registry row is no longer live; otherwise 0 or minus an error code.
int declareClass(const char* name, int* type, int* cls, class_sizes* sizes);
// Counting run of the declarations from node: sizes, variable count and whether the label
// CONSTRUCTOR is directly followed by End.
int obj_pre_compil(grctx* program, int node, class_sizes* sizes, int* count, int* empty);
// Declaring run: builds the class of variables of an instance (abbreviation "R", kind 9) and
// attaches it to the registry row; the class number in *cls.
int decla_run(const char* name, int type, int row, int* cls, grctx* program,
              const class_sizes& sizes, int count, int empty);
