// Archive index and debugger attach: the file server's remaining operations of an older archive
// scheme (a list of archive folders, and per-row indexes of keyed entries held in AVL trees) and
// the request that signals a process so that its debugger attaches.
//
// The operations reached from the request table take the parameters their decoders read
// (comm/automaton.h): the request's file number first (the row of the open-file operations), then
// the decoded values; the decoder writes the reply.
#pragma once

#include <cstdint>

#include "foundation/avl.h"

inline constexpr int ATX_ROWS = 256;
inline constexpr int ATX_KEY_MAX = 30;     // characters kept of a key
inline constexpr int ATX_SEARCH_MAX = 31;  // characters of a search key
inline constexpr int ATX_NAMES_STEP = 1024;
inline constexpr int ATX_NODES_STEP = 60;

// One node of the archive folder list.
struct s_archfold {
    int indice;            // first node 1, each new node the last index plus 1
    char folderName[255];  // at most 254 characters
    s_archfold* next;
};
extern s_archfold* pArchiveFolders;

// One row of the archive index; every block lives in memory group 0.
struct s_atxrow {
    avl_tree Atx_avl;                  // root and the row's key-text comparison
    char* Subcurs;                     // names buffer: the keys, each ended by a zero
    int Subcurp;                       // fill position of the names buffer
    int Subsize;                       // size of the names buffer
    char Subname[ATX_SEARCH_MAX + 1];  // search key
    char_avl* Subtree;                 // node array
    int Subtrsz;                       // nodes allocated
    int Subtrnb;                       // nodes in use
};
extern s_atxrow Atx[ATX_ROWS];

// Operation 16 (xndst2): the index of a folder, appending it when new; -26 when no node can be
// allocated. The first text is not used.
int obsolete_atx_ini(int nob, char* text, char* folder);
// A new folder node with that index (at most 254 characters of the name), or null.
s_archfold* allocArchiveFolder(int indice, const char* folderName);
// Open-file operation 17 (xndst1), index = the file number: 1 when TRT/<name>$tvl exists in the
// first folder, -20 with no folder list or index 0, else the information error.
int obsolete_avl_indfind(int indice, char* fileName);
// Open-file operation 18 (xndatm): 0.
int obsolete_ini_avlatx(int indice);
// Open-file operation 20 (xndsl2): kind 1 adds key with value (flag set), 2 clears and 3 sets the
// flag of the key's entry (the search result, or 0 when not found); other kinds error 26.
int avl_updtree(int row, char* key, int32_t value, int32_t kind);
// 1 found with the flag set, 2 found with the flag cleared, else the search result.
int avl_indfind(int row, const char* key);
// Open-file operation 19 (xstctyp): searches "_" + key; 1 with the value (0 when the entry's flag
// is cleared), error 107 when not found.
int avl_get_stctyp(int row, char* key, int32_t* value);
// Clean-up callback of the file server: releases the index memory and the folder list.
int avl_grpfree(int unused);
// Operation 18 (read_pid): sends SIGUSR1 to the process when a peer may signal it (fsq.h
// peer_may_signal: the server's children, the account's registered sessions), 0 whatever the
// outcome of the signal; error 27 with the id for any other process.
int dbg_attach(int32_t pid);
