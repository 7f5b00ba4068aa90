// What the interpreter needs of the remote UI dialogue, which lives above it: the client link's
// flags and channel, and a table of the dialogue's operations that the UI layer installs at
// start-up (register_ui_services). An operation nobody installed records error 26 naming it.
#pragma once

#include <cstdint>

struct res_u;
struct varan;

// Client link's mode flags, set when the UI client connects: bit 1 (value 2) keeps the client
// connection across a restart of the engine, bit 2 (value 4) makes Inter and Nointer do nothing.
extern int Pipcom;
// Channel of the UI client, 0 when none.
extern int Tcomid;
// Mask status of the client's last screen; non-zero while the mask asks to stay.
extern int Vmkstat;

struct ui_services_ops {
    int (*closePrinters)(int which);
    int (*cloter)(int code);
    int (*rebter)(const char* text);
    int (*imp_err)(int code);
    int (*imp_errm)(const char* text);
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
    int (*cr_tsu)(int number, const char* text);
    const char* (*gt_tsu)(int number);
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
    int (*blkedt)(int count, int16_t* values);
    int (*rcl_mk)(int cls);
    varan* (*clientGridGetBottomPageVariable)(int row, varan* column);
    int (*clientGridSetVaran)(int row, varan* column, int (*append)(varan* var));
    int (*flmvmk)(varan* var, int index);
    int (*init_optvllistentfn)();
    int (*optvllisten_trap)(int on);
    int (*rqloop)(int cid, int end_node);
};

// Installs the operations (kept by address); null uninstalls.
void set_ui_services(const ui_services_ops* ops);
// The installed table, null when none (a host that replaces some entries copies it first).
const ui_services_ops* get_ui_services();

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
// Shows a text (newlines kept) in an error box.
int imp_errm(const char* text);
// Sends the menu title to the client.
int amen(const char* title);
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
// Sets client setting number to the text, and reads it ("" when unset or not installed).
int cr_tsu(int number, const char* text);
const char* gt_tsu(int number);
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
// number of groups.
int blkedt(int count, int16_t* values);
// The grid row of a loaded mask that shows the variables of a class, 0 when none.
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
}  // namespace ui_ops
