// Directory walk with caller-given selection and storing functions, the standard file selection,
// timestamp files of application folders, and the millisecond tick of the access traces.
#pragma once

#include <filesystem>

struct s_glg;

// Selection function: non-zero selects the entry.
using glg_select_fn = int (*)(s_glg* glg, const char* name, int kind, unsigned long mtime);
// Storing function: fills one result element; a negative result refuses the entry.
using glg_store_fn = int (*)(void* element, const char* root, const char* name, int kind,
                             unsigned long mtime, int flag);

// Selection record of a walk; results accumulate in a growable array of the record's group.
struct s_glg {
    int group;                    // memory group holding the result array
    int capacity;                 // elements allocated
    int count;                    // elements stored (or counted, without a store function)
    const char* const* patterns;  // null-terminated list of fnpat patterns; may be null or empty
    void* results;                // result array
    int element_size;             // bytes per result element
    glg_select_fn select;
    glg_store_fn store;           // null: selected entries are only counted
    unsigned char skip_directories;
    unsigned char skip_files;
    unsigned char store_flag;     // passed unchanged to the store function
    unsigned char recursive;
    unsigned char with_times;     // read each entry's modification time (seconds), else 0
    unsigned char extended;       // 1 allows bytes of 128 and above in names
};

// Walks a directory (depth first with `recursive`, symbolic links to directories not followed;
// entries in the order the system lists them). A root that cannot be opened is an empty walk.
// Returns 0, or error 20 when a subdirectory cannot be read (entries stored so far stay).
int parcours(const char* root, s_glg* glg);

// Hands one entry to the selection and storing functions. Returns 0, or the negative result of
// the array growth or of the store function.
int walkDirectoryEntry(const char* root, const std::filesystem::directory_entry& entry,
                       s_glg* glg);

// Standard selection: refuses forbidden characters before the last ".", bytes of 128 and above
// (unless `extended` is 1) and names that fail a pattern; kind 0 is a file, kind 1 a directory.
// Returns 1 selected, 0 refused.
int adl_sel(s_glg* glg, const char* name, int kind, unsigned long mtime);

// Makes room for one more result element: grows by max(64, count - capacity + 1). 0 or an
// internal error.
int gl_ext(s_glg* glg);

// Rewrites <folder>/<name>.timestamp with 16 random bytes; *time receives its modification time
// (0 on failure) and `uuid`, when not null, the bytes written. Returns 0 or the error.
int writeTimestamp(const char* folder, const char* name, int* time, unsigned char* uuid);

// Milliseconds since the first call in the process (the first call returns 0), 32 bits.
int get_tick();
