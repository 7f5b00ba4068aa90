// What the interpreter needs of the remote UI dialogue, which lives above it: the client link's
// flags and channel, and a table of the dialogue's operations that the UI layer installs at
// start-up (register_ui_services). An operation nobody installed records error 26 naming it.
#pragma once

#include <cstdint>

struct grctx;
struct res_u;
struct s_wsl;
struct varan;

// Session mode flags, set when the UI session starts, named by value: 1 the engine started the
// front-end program itself (the close path sends the close request and a restart keeps the
// client connection), 2 the batch session's start notice, 4 a batch session without a client
// (Inter and Nointer do nothing).
extern int Pipcom;
// Channel of the UI client, 0 when none.
extern int Tcomid;
// Mask status of the client's last screen (mkstat); non-zero while the mask asks to stay.
extern int16_t Vmkstat;
// Data entry's current table line (nolign) and the name of the current zone's variable (zoncou,
// at most 64 characters).
extern int16_t Vnolign;
inline constexpr int ZONCOU_LENGTH = 64;
extern char Vzoncou[ZONCOU_LENGTH + 1];

// Field identity of a field, table cell, window or box on the client: for a window or box the
// first text byte is its number.
struct s_mis {
    char text[14];
    uint16_t line;
    uint16_t column;
};

struct ui_services_ops {
    int (*closePrinters)(int which);
    int (*cloter)(int code);
    int (*rebter)(const char* text);
    int (*imp_err)(int code);
    int (*imp_errm)(const char* text, const char* caller);
    int (*amen)(const char* title);
    int (*mensel)(res_u* parameter);
    int (*napter)(const char* text);
    int (*editmode)(int mode, char* name);
    int (*fnxget)();
    int (*fnxpur)(int kept);
    int (*c_noma)(int a, int b, int c);
    int (*appitm)(int menu, int entry, int kind, int n4, int n1, int n2, const char16_t* label,
                  const char16_t* text1, const char16_t* text2);
    uint32_t (*gr_msk)(int page);
    int (*cr_tsu)(int letter, const char* types, const char* chars);
    int (*ridint)();
    int (*im_boi)(int kind, const char16_t* title, const char16_t* text, int buttons);
    int (*clientGridTransClass)(int cls, uint64_t instance, int page, int line, int direction,
                                int skip_system);
    int (*cl_box)(int keyword, int box, int level);
    int (*openPrinter)(const char* destination, int code);
    int (*sendToPrinter)(const res_u* value);
    int (*imp_flush)();
    int (*rep_imp)(res_u* value);
    int (*imp_rdval)(res_u* value);
    int (*imp_uget)(char* buffer, int size);
    int (*imp_repstat)(int code, int* status, res_u* content);
    int (*blkedt)(int count, int16_t* values, int capacity);
    int (*rcl_mk)(int cls);
    varan* (*clientGridGetBottomPageVariable)(int row, varan* column);
    int (*clientGridSetVaran)(int row, varan* column, int (*append)(varan* var));
    int (*flmvmk)(varan* var, int index);
    int (*init_optvllistentfn)();
    int (*optvllisten_trap)(int on);
    int (*rqloop)(int cid, int end_node);
    int (*poselt)(grctx* program, int node, int* row, int* column);
    int (*obifnot)(const char* name, int level);
    int (*finpob)(const char* name);
    int (*setboxlb)(int box, s_wsl* list);
    s_wsl* (*getboxlb)(int box);
    int (*gtbtlb)(int box, const char* name, s_wsl** list);
    int (*crebox)(int box, int kind, int style, int row, int column);
    int (*crelis)(int list, int row, int column, int flag);
    int (*crecls)(int list, int column, const char16_t* title, int type, int width);
    int (*crearb)(int list, int row, int column, int flag);
    int (*crecar)(int list, int which, const unsigned char* block);
    int (*boxtit)(int box, const char16_t* title);
    int (*boxact)(int box, int zero, int code);
    int (*winouv)(const s_mis* field, const char* type, const char16_t* text1,
                  const char16_t* text2, const char16_t* text);
    int (*ouclar)(const s_mis* field, int which, const unsigned char* block, int length);
    int (*setlbtit)(const s_mis* field, const char16_t* title);
    int (*rd_ans)();
    int (*ldwsel)(s_wsl* list, int hint_slot, int hint, grctx* program, int option,
                  unsigned char* line, int* room);
    int (*winsel)(s_wsl* list);
    int (*gt_lls)(const s_mis* field, const unsigned char* data, int length, int flags,
                  int select);
    int (*rzwsel)(s_wsl* list);
    int (*gt_ltb)(s_wsl* list, int key_parts, unsigned char* out);
    int (*gt_llb)(s_wsl* list, int skip, unsigned char* out, int capacity);
    int (*gt_inp)(const unsigned char* request, int length, res_u* value, const s_mis* field,
                  unsigned char* line, int room);
    int (*ld_lab)(s_wsl* list, const unsigned char* data, int length);
    int (*ld_llb)(s_wsl* list, int skip, const unsigned char* line);
    int (*majvarsap)(int action, const char* abbreviation, const char* zone, int index,
                     const char* com, int rng, int cod, int rac);
};

// Installs the operations (kept by address); null uninstalls.
void set_ui_services(const ui_services_ops* ops);
// The installed table, null when none (a host that replaces some entries copies it first).
const ui_services_ops* get_ui_services();

// The deepest Call levels holding a mask page and an input box: none is held deeper. The screens
// library keeps them (raised when one takes a level, lowered once a close from a level on has
// walked every one), so that a Call's return asks it only to close what may be there.
struct ui_held_levels {
    int masks = 0;
    int boxes = 0;
};
extern ui_held_levels Ui_held;

// The operations under their own names.
namespace ui_ops {
// Sends the close request to the client's printer channel and frees it.
int closePrinters(int which);
// Sends the client the close request with the code and closes the client channel.
int cloter(int code);
// Sends the client the restart request with the text and closes the client channel.
int rebter(const char* text);
// Shows the pending error message completed with the catalogue text of the code, then clears
// the error state.
int imp_err(int code);
// Shows a text (newlines kept) in an error box; the caller's name goes into the trace of an
// empty text.
int imp_errm(const char* text, const char* caller = __builtin_FUNCTION());
// Sends the menu title to the client.
int amen(const char* title);
// Appends a description row of object-description mode (texts UTF-8); 0.
int majvarsap(int action, const char* abbreviation, const char* zone, int index, const char* com,
              int rng, int cod, int rac);
// Lets the user choose in the menu: the chosen entry, its parameter in parameter; 0 when left.
int mensel(res_u* parameter);
// Shows the text in the client's status line.
int napter(const char* text);
// Runs the program editor on the client; the name the user leaves with goes back into name.
int editmode(int mode, char* name);
// The count of open input boxes, and closing those from index kept on.
int fnxget();
int fnxpur(int kept);
// Frees the mask pages of the selection given (0, 0, 0: all).
int c_noma(int a, int b, int c);
// Sends a menu entry to the client.
int appitm(int menu, int entry, int kind, int n4, int n1, int n2, const char16_t* label,
           const char16_t* text1, const char16_t* text2);
// Memory group of mask page 1 to 80, 0 when none.
uint32_t gr_msk(int page);
// Sends the user input type of the letter (its type letters and further characters) to the
// client; 1.
int cr_tsu(int letter, const char* types, const char* chars);
// Asks the client whether the user requested an interruption: > 0 pending, 0 not, negative on
// a link failure.
int ridint();
// Shows a message box of the kind with the title, text and buttons; the button chosen.
int im_boi(int kind, const char16_t* title, const char16_t* text, int buttons);
// Copies one line of a grid of mask page between the class's variables and the object instance:
// direction '<' (60) from the grid line into the instance, '>' (62) the other way; skip_system
// passes over the variables named in tvlsti.
int clientGridTransClass(int cls, uint64_t instance, int page, int line, int direction,
                         int skip_system);
// Closes the input boxes of a keyword (0: every kind) at a level and deeper, or box `box`; 0.
int cl_box(int keyword, int box, int level);
// Opens the client's printer channel for a destination (null: none) and sends the printer
// header with the statement code; negative on failure.
int openPrinter(const char* destination, int code);
// Sends a text value on the printer channel.
int sendToPrinter(const res_u* value);
// Sends the pending printer buffer and the end marker.
int imp_flush();
// Reads a 16-bit status from the printer channel into an Integer value.
int rep_imp(res_u* value);
// Reads one value from the printer channel, then the acknowledgement and its data block (Askui).
int imp_rdval(res_u* value);
// Reads one line (UTF-8, at most size - 1 bytes, zero-ended) from the printer channel: positive
// while a line was read, 0 at the end, negative on failure.
int imp_uget(char* buffer, int size);
// Reads the report status (16-bit for code 230, 32-bit for 231) and the report's large object.
int imp_repstat(int code, int* status, res_u* content);
// Sends the client `count` groups of four 16-bit values and reads its answer into them; the new
// number of groups. `capacity` is the number of values the array holds: the answer fills at most
// that many (the rest of a longer answer is read and dropped). A count of more groups than the
// array holds, or a negative one, is error 26 "blkedt" and nothing is sent.
int blkedt(int count, int16_t* values, int capacity);
// The mask page (slot 1 to 80, kept or cached) whose class is cls, 0 when none.
int rcl_mk(int cls);
// The bottom-page variable of a grid column, null when the grid keeps none.
varan* clientGridGetBottomPageVariable(int row, varan* column);
// Hands each page variable of a grid column to `append`; 0 or the first failure.
int clientGridSetVaran(int row, varan* column, int (*append)(varan* var));
// Marks element `index` of a variable modified for the screen masks showing it.
int flmvmk(varan* var, int index);
// Fills the dialogue table of links to another engine server.
int init_optvllistentfn();
// With on, puts the error trap into that table's error slot (each remote error kept in
// Optvllisten_errors); without, puts back what the slot held. 0.
int optvllisten_trap(int on);
// Serves the requests on channel cid through that table until the end node; negative on failure.
int rqloop(int cid, int end_node);

// List boxes and selection lists.
// Evaluates a position operand into row and column.
int poselt(grctx* program, int node, int* row, int* column);
// The number of the input box of that name at the level, created when there is none; finpob
// only finds it (0 when none).
int obifnot(const char* name, int level);
int finpob(const char* name);
// Attaches a list window to a box; the box's first list window (null when none); the 1-based
// index of the box's list of that name in *list, 0 when none.
int setboxlb(int box, s_wsl* list);
s_wsl* getboxlb(int box);
int gtbtlb(int box, const char* name, s_wsl** list);
// Creation requests: a box of a kind and style at a position; a list or a tree with its flag
// byte; a list's column (number, title, type byte, width); a tree's block (1 the second texts,
// 0 the titles: a 16-bit big-endian length and its bytes).
int crebox(int box, int kind, int style, int row, int column);
int crelis(int list, int row, int column, int flag);
int crecls(int list, int column, const char16_t* title, int type, int width);
int crearb(int list, int row, int column, int flag);
int crecar(int list, int which, const unsigned char* block);
// Sets a box's title; activates a box (0, code).
int boxtit(int box, const char16_t* title);
int boxact(int box, int zero, int code);
// Opens a window of a type with its text; sends a list's block (1 second texts, 0 titles);
// sets a list's title.
int winouv(const s_mis* field, const char* type, const char16_t* text1, const char16_t* text2,
           const char16_t* text);
int ouclar(const s_mis* field, int which, const unsigned char* block, int length);
int setlbtit(const s_mis* field, const char16_t* title);
// Sends the pending creation requests and reads the client's answer byte.
int rd_ans();
// Loads the lines of the list from its table and sends them (line: in the positioning key, out
// the default line, *room its length): the count of lines, 0 when none was loaded.
int ldwsel(s_wsl* list, int hint_slot, int hint, grctx* program, int option, unsigned char* line,
           int* room);
// Runs the selection dialogue: the client's final status (7: the table's links are reset).
int winsel(s_wsl* list);
// Positions the client's list on a line (select 1) or sends it again (select 0).
int gt_lls(const s_mis* field, const unsigned char* data, int length, int flags, int select);
// Clears the client's list.
int rzwsel(s_wsl* list);
// The key value (gt_ltb) or the line block (gt_llb) of the table's current record: its length.
int gt_ltb(s_wsl* list, int key_parts, unsigned char* out);
int gt_llb(s_wsl* list, int skip, unsigned char* out, int capacity);
// Sends an input request for the field and reads the answer (its data into line): the client's
// status.
int gt_inp(const unsigned char* request, int length, res_u* value, const s_mis* field,
           unsigned char* line, int room);
// Loads a chosen tree line (key parts, then columns) or a plain line block into the table's
// record and variables.
int ld_lab(s_wsl* list, const unsigned char* data, int length);
int ld_llb(s_wsl* list, int skip, const unsigned char* line);
}  // namespace ui_ops
