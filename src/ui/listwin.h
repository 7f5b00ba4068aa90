// List windows on the client: the lines of a table loaded by key, where clause, hint and an
// optional default-line condition and sent to a list or tree window; a list cleared or
// positioned on a line; the selection loop of a selection box and the input on a box's left
// lists; the line the user chose loaded back into the table's record and into variables; the
// name of the current left list (Vboxcou).
//
// A line block (the unit a line's columns travel in, both ways) is a u8 count n and n typed value
// records (rs2akp). A key value is a u8 part count followed by the parts, in KEY_VALUE_MAX bytes.
#pragma once

#include "interp/lboxstmt.h"
#include "ui/cepage.h"

struct grctx;

inline constexpr int BOXCOU_LENGTH = 64;
// The name of the current left list, at most 64 characters.
extern char Vboxcou[BOXCOU_LENGTH + 1];

// Status codes of the list dialogue (a quick choice, ACK_SLRP, is the field cycle's).
inline constexpr int ACK_CLST = 27;  // a line chosen in a list
inline constexpr int ACK_SLST = 28;
inline constexpr int ACK_CABR = 36;  // a tree line chosen
inline constexpr int ACK_SABR = 37;
inline constexpr int ACK_FABR = 40;
inline constexpr int ACK_DABR = 38;  // a tree node opened: its children are asked for
inline constexpr int ACK_FPCK = 44;
inline constexpr int ACK_REWD = 48;
inline constexpr int ACK_FRWD = 49;

// Loads the list's lines from its table and sends them: hint1 and hint2 the hint values,
// `program` the program of the condition cell (0: no default-line condition). `key` (KEY_VALUE_MAX
// bytes) holds the positioning or parent key on the way in and the default line on the way out
// (its first byte 0 when none), *length that line's length. The number of lines sent, or minus
// the error (the end request sent and the view deleted once the cursor was open).
int ldwsel(s_wsl* list, int hint1, int hint2, grctx* program, int condition, unsigned char* key,
           int* length);
// Clears the client's list: 0 or the send error.
int rzwsel(s_wsl* list);
// Positions the client's list on the line whose data is given (select 1 selects, 0 unselects),
// the data cut to what fits one request: 0 or the send error.
int gt_lls(const s_mis* field, const unsigned char* data, int length, int flags, int select);
// The line block of the table's current record from the column expressions after the first
// `skip`, within capacity bytes (a value that does not fit ends the block): its length, or minus
// the evaluation error.
int gt_llb(s_wsl* list, int skip, unsigned char* out, int capacity);
// Sends the browse-line request of the current record as line n.
int envllb(s_wsl* list, int n);
// The key value of the current record, the list's key, first `key_parts` parts (0: all), in
// KEY_VALUE_MAX bytes: its length.
int gt_ltb(s_wsl* list, int key_parts, unsigned char* out);
// The text of column `level` (1-based, 0 the first) as a string parameter (reqstu): its length.
int gt_etb(s_wsl* list, int level, unsigned char* out, int capacity);
// Evaluates condition cell `cell` of the program with table `table`'s record in scope: 0 when it
// holds or there is no cell, 1 when it does not, or minus the error.
int ev_cnd(int table, grctx* program, int cell);

// Loads a line block of `length` bytes into the table's record and variables, the first `skip`
// columns passed over. A block whose count or value lengths pass the length is refused with error
// 26 and nothing is stored. 0 or the first failure.
int ld_llb(s_wsl* list, int skip, const unsigned char* block, int length);
// Loads a chosen tree line (part count, key parts, then a line block) of `length` bytes: the key
// parts into the record (and the record read by them from protocol version 3), the rest with
// ld_llb. Refused with error 26, nothing stored, as ld_llb.
int ld_lab(s_wsl* list, const unsigned char* data, int length);

// One input on a list: the edit request on its field; the field where input ended into target and
// the answer (u16 length, data) into data. The status; a list of the same box named by the
// target is positioned on the returned line for CLST, SLST, CABR and SABR.
int inpwsl(const s_mis* field, s_mis* target, unsigned char* data, int capacity);
// The length an answer's u16 prefix gives its data, bounded by the rest of the `capacity` bytes.
int answer_length(const unsigned char* data, int capacity);
// The selection loop of a selection box, until FIN2, SLST, REWD, FRWD or SLRP; the chosen line is
// loaded back but for SLRP. The final status, also in Vstatus.
int winsel(s_wsl* list);
// Input on the box's left list that the target names (0 when none): the last status.
int inp_lb(int box, const s_mis* target);

// The 1-based index of the box's list whose identity starts with the field's text (the list in
// *list), 0 when none.
int iswslist(int box, const s_mis* field, s_wsl** list);
// The list's field identity into field: 1.
int gtwslist(const s_wsl* list, s_mis* field);
// The 1-based index of the box's list of that name (the empty name: Vboxcou), the list in *list;
// 0 when none.
int gtbtlb(int box, const char* name, s_wsl** list);
// Sends the pending creation requests and reads the client's answer byte (the list's number on
// the client): the byte, or the read error.
int rd_ans();
// Sets Vboxcou (cut to 64 characters; null clears it); reads it into out (capacity bytes, ended).
void setlbcou(const char* name);
int getlbcou(char* out, int capacity);
