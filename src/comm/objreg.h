// Registry of the object classes loaded by this process: per class its compiled program (from
// folder "STC" of the application), the class of variables describing its instances, the
// instance sizes and the object type code. Rows 1 to 254; a program stays loaded while in use
// and becomes evictable when its last holder lets it go.
#pragma once

#include <cstdint>

struct grctx;

inline constexpr int OBJ_ROWS = 256;
inline constexpr int OBJ_NOT_FOUND = 255;

extern int Objnpu;   // programs kept by the registry
extern int Vobject;  // class of the root object class, never freed by the registry
extern uint32_t Tobject;  // type code of the root object class, 0 until it is declared

// Finds or loads a class. *type: in the caller's type key (0 for none), out the type code. The
// other outputs may be null. Row 1 to 254, or minus an engine code.
int obj_load(const char* name, int* type, grctx** program, int* cls, int* sizes, int* count);
// Releases one use of a registry program.
int obunus(grctx* program);
// Release callback of a program's group: clears its row.
int obj_free(uint32_t group);
// Frees the classes of rows whose program is no longer kept.
int free_Objects();
int obj_sts(int row, const int* sizes, int count);
int obj_stc(int row, int cls);
// Row of the class with that type code (its class, sizes and name, 254 characters, where
// asked), or 255.
int obj_get_info(int type, int* cls, int* sizes, char* name);
// Row of the loaded class with that name and its type code, or 0 (type 0).
int obj_get_type(const char* name, int* type);
// The program's use count while kept; otherwise frees its class and gives 0.
int count_inst_free(const char* name);
