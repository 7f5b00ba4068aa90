// Variables and classes: the variable descriptor `varan`, the class record `s_cls` (a numbered
// block of variables with its value buffer, dimension table and reference table) and the
// process-wide class table. The operations on them live with the channels' slot tables, whose
// allocator hands out the class numbers (comm/classes.h, comm/varaccess.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct res_u;
struct grctx;
struct varan;

// Accessor of a variable: (descriptor, indexes, index count, value, mode). Both records given
// means write, only the value read, neither reset.
using var_accessor = int (*)(varan* var, int16_t* indexes, int n, res_u* value, res_u* mode);

// One variable.
struct varan {
    var_accessor accessor;  // every read, write and reset goes through it when set
    int32_t reserved;       // 0 in a class; a temporary copy holds its memory group here
    int32_t offset;         // bytes from the base of the values (low half of an outside distance)
    int32_t offset_high;    // high half of the distance to outside storage, else 0
    uint16_t class_index;
    uint16_t argument;      // 1-based argument number of a served web-service call, else 0
    uint32_t type;          // value type code
    uint16_t dim;           // one dimension: its size; two to four: first entry of the chain
    uint8_t guard;          // 1 reads, 2 writes may be refused by the access hook
    int16_t low;            // one dimension: lowest index; otherwise 0
    uint16_t ref;           // reference-table entry of a reference variable, else 0
    char name[65];          // at most 64 characters; "~" hides the variable
    uint8_t length;         // declared length
    uint8_t ndim;           // dimension count, 1 to 4
    uint8_t accessor_flags; // 1 GET method, 2 SET method
    uint64_t instance;      // instance buffer holding the values when the class has none
    uint16_t bit_offset;    // change-bit area of the variable in an object instance
    uint16_t row_width;     // dynamic array: elements per first-dimension index
    uint16_t tag;           // the creator's value, stored and compared only
    uint8_t outside;        // 1: made over outside storage, owns no bytes of the value buffer
};
static_assert(sizeof(varan) == 120);

// One entry of a class's dimension table; entry 0 heads the free list.
struct s_dim {
    int16_t low;
    uint16_t size;
    uint16_t next;
};

// One class.
struct s_cls {
    varan* vars;             // sorted by name (first 64 bytes)
    varan** refvars;         // null-terminated object-reference variables of an object class
    uint64_t values;         // the class's own value buffer, 0 when none
    s_dim* dims;             // dimension table (classes with a value buffer)
    varan* refs;             // reference table, entry 0 unused
    uint64_t link;           // instance buffer holding the values of a class without its own
    int32_t buffer_size;
    int32_t used;
    uint32_t group;          // group of the record and its tables; 0 once freed
    uint32_t instance_group; // instance group freed with the class, 0 when none
    uint16_t var_capacity, var_count;
    uint16_t dim_capacity;   // highest usable entry of dims
    uint16_t ref_capacity, ref_count;
    int16_t extensible;
    int32_t family;          // 0 system and global, 6 record, 8 accessor, 9 object classes
    char name[65];
    grctx* program;          // compiled program of an object class
    int32_t object_type;
    uint8_t storage_flags;   // flags of the stored-value conversions
    uint8_t hidden_count;    // variables whose name begins with "~"
    uint8_t object_kind;
};

inline constexpr int CLASS_ENTRIES = 1013;    // indexes 0 to 1012; 0 is never handed out
inline constexpr int VAR_NAME_MAX = 64;
inline constexpr uint16_t DYNAMIC_SIZE = 32767; // first size of a dynamic array

extern s_cls* Class[CLASS_ENTRIES];
extern int Varbsl;      // slot row of the class numbers
// Var_optim changes whenever a class or variable is created, deleted or freed, or a definition
// list changes; cached look-ups compare it. It takes a value it never had before at every change
// (move_var_optim), so that going back to an earlier value can never revive a look-up cached
// since; it reads as an int and cannot be incremented in place. Definition-list changes alone
// (move_list_optim) are told apart from everything else: a Call whose callee changed only the
// lists, which it then put back, gives its caller the stamp of before (optim_restore).
struct optim_mark {
    int optim;
    uint32_t others;  // changes other than definition lists so far
};
void move_var_optim();   // a class or variable created, deleted or freed, or any other change
void move_list_optim();  // a definition list changed, nothing else
// Inline, as every Call takes a mark and goes back to it.
inline optim_mark optim_now();
// Back to the mark's stamp when nothing but definition lists changed since it was taken; the
// caller must have put the lists back as they were at the mark. Otherwise a new stamp when
// `lists_changed` (the lists just put back differ from the ones left behind).
inline void optim_restore(const optim_mark& mark, bool lists_changed);

class optim_stamp {
public:
    operator int() const { return value_; }

private:
    friend void move_list_optim();
    friend void optim_restore(const optim_mark& mark, bool lists_changed);
    int value_ = 0;
};
extern optim_stamp Var_optim;
namespace optim_state {
extern uint32_t Others;  // changes other than definition lists (move_var_optim)
}  // namespace optim_state

inline optim_mark optim_now() { return {Var_optim, optim_state::Others}; }

inline void optim_restore(const optim_mark& mark, bool lists_changed) {
    if (mark.others == optim_state::Others)
        Var_optim.value_ = mark.optim;
    else if (lists_changed)
        move_list_optim();
}
extern int Clacr;       // class receiving the variables declared by default
extern int Cl_sys;      // class of the system variables
extern int Vclits;      // growth step of the descriptor and reference tables
extern int Vclibm;      // rounding step of a value buffer's growth
extern int Vclbbm, Vclbts;  // value buffer and descriptor count of the global class "V"
extern int Vclbls, Vclblm;  // descriptor count and value buffer of local classes

// The class record at an index, null for 0, an empty slot or an index outside the table.
s_cls* class_at(int cls);
// True for 0 or a class whose group is kept.
bool ClassIsValid(int cls);
// The class exists and its group is kept (creation, deletion and element access need this).
s_cls* kept_class(int cls);
// The class exists and its group is still alive, kept or not (look-ups need only this).
s_cls* live_class(int cls);
