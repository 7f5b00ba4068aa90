// Describing a loaded mask page to the UI client: a tree of blocks under a root block,
// background texts, edit zones, tables with their columns, buttons, a tab, help texts and block
// titles. Every object is created, then attached to its enclosing block; the attach answer is one
// character that extends the block's identifier, and those identifiers make the field
// identities. The requests go through the slots of ioFunction: from protocol version 2 every
// slot sends nothing, so loading then only evaluates the texts, zone codes and table data into
// the page.
//
// Client object ids, slot = the page's slot: root block (slot << 16) + 0x1A00, block n + n; tab
// + 0x1B01; background text i (0-based) + 0x5101 + i; button i + 0x1401 + i; edit zone k (from 1)
// + 0x1E01 + k; table t + 0x1500 + t; column k of table t + 0x8000 + t * 256 + k.
#pragma once

#include <cstdint>
#include <string>

struct grctx;
struct s_blk;
struct varan;

inline constexpr uint32_t CID_ROOT = 0x1A00;
inline constexpr uint32_t CID_TAB = 0x1B01;
inline constexpr uint32_t CID_TEXT = 0x5101;
inline constexpr uint32_t CID_BUTTON = 0x1401;
inline constexpr uint32_t CID_EDIT = 0x1E01;
inline constexpr uint32_t CID_TABLE = 0x1500;
inline constexpr uint32_t CID_COLUMN = 0x8000;

// The page prefix of field identities: the identifier of the page's root block, empty before
// the page is attached to a window or for a page not loaded.
std::string page_prefix(int page);

// Sends the whole page: 0, or a negative error of the window size or of the block table.
int mk_fnd(int page);
// Places object `id` at the attach position `cell` (line offset added), attached to the block
// that follows the position: the attach answer, or a negative error. `ident` (66 bytes), when
// given, receives the enclosing block's identifier (at most 11 characters) and the answer.
int rattache(int page, uint32_t id, grctx* program, int cell, int line_offset, char* ident);
int rattache(int page, uint32_t id, grctx* program, int cell);
// The steps of mk_fnd: blocks, background texts, zones and tables, one table, buttons, the tab.
int ld_mbk(int page, grctx* program, int first);
int ld_mfd(int page, grctx* program, int first);
int loadMaskZones(int page, grctx* program);
int ld_mtb(int page, int zone_index);
int ld_mbt(int page, grctx* program, int first);
int ld_mbo(int page, grctx* program, int tab);
// The format (256 bytes), its template and options (FORMAT_TEXT bytes), the second text of a
// check box (256 units) and the width of the edit-field node `node` for the variable `var`: 1
// for a zone node (340 or 344), else 0.
int getEditParam(grctx* program, int node, char* format, char* tmpl, char* options,
                 char16_t* text, const varan* var, int* width);
// Attaches the page's root block to a window or box container and makes `prefix` and the answer
// the page prefix (at most 65 characters); the page's input box becomes `box`. The answer.
int mskrat(int box, uint32_t container, const char* prefix, int page);
// Attaches the page's tab to a container: `out` (3 bytes) and the tab's identifier become the
// container's low byte and the answer ('#' for 0). 0 or a negative error.
int gtcbog(uint32_t container, int page, char* out);
// Sends the help texts of the page's zones and columns, and the titles of its blocks.
int mskhlp(int page);
int msktbk(int page);
// Appends a block to the page's block table: its number, or a negative error.
int stfblk(int page, const s_blk* block);
