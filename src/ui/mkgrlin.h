// Grid lines on the client and the creation requests of list windows and trees.
//
// A grid holds up to its line count of lines here, while the client holds lines of its own,
// normally with one extra empty "false last line" for input while the grid is not full. These
// functions keep the client's line count (`t_ncl`) in step, bracket the entry of a grid with its
// start and end requests, and build the requests that create lists, list columns, trees and
// their lines, and the grey switch of a list item.
#pragma once

#include <cstdint>

#include "interp/uiservices.h"

struct mktbl;
struct stpg;

// Line operations of the client's grid.
inline constexpr int FN_SLT = 10;  // delete lines
inline constexpr int FN_ALT = 11;  // add lines

// The grid's identity (page prefix and identifier, line and column 0) encoded by `Reqist`: its
// length in buffer.
int tblinst(const mktbl* table, char* buffer, int size);
// Sets the lines in use to n, kept within 0 and the line count; returns them.
int chgnlstb(mktbl* table, int n);
// Deletes (FN_SLT) or adds (FN_ALT) count lines at position on the client, keeping the count of
// lines the client holds; any other operation is sent as given. 0 or the send's status.
int tblchl(mktbl* table, int operation, int position, int count);
// Sends the start (option 0) or end (option 1) bracket of the entry of the state page's grid t
// (1-based), or option 3 (the lines past the first page), then adds on the client the lines in
// use it lacks. 0, error 35 for a grid the page does not have, or the send's status.
int tabac(stpg* state, int t, int option);

// List and tree requests; 0 or the send's status, error 26 when a block does not fit a request.
int crelis(int list, int a, int b, int c);
int crecls(int list, int column, const char16_t* title, int type, int width);
int crearb(int tree, int a, int b, int c);
// block: a u16 length and that many bytes.
int crecar(int tree, int column, const unsigned char* block);
int ouclar(const s_mis* identity, int column, const unsigned char* data, int length);
int grise(uint32_t id, int value);
