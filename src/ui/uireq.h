// The vocabulary of the requests the engine sends the UI client: request classes, the functions
// the engine's builders use, the object kinds of creation requests, and the builders of creation
// requests for clients of the oldest protocol versions (protocol version 1 or less), reached
// through the slots of ioFunction. Every request is one frame on Tcomid: the header code carries
// the window the request belongs to, the body starts with the class byte and the function byte;
// body integers are big-endian.
#pragma once

#include <cstdint>

#include "interp/uiservices.h"
#include "ui/request_body.h"

// Request classes.
inline constexpr int RQ_SCREEN = 14;
inline constexpr int RQ_TERMINAL = 17;
inline constexpr int RQ_PRINTER = 18;
inline constexpr int RQ_RESULT = 19;

// Screen functions (class 14).
inline constexpr int SC_CREATE = 1;          // creation request: kind byte and its fields
inline constexpr int SC_RATTACH = 2;         // attach to a parent; answered by a status byte
inline constexpr int SC_BUTTON_CODES = 3;    // a button's code
inline constexpr int SC_TEXT_BLOCK = 4;      // a field's text block
inline constexpr int SC_CLOSE_WINDOW = 20;   // close a window
inline constexpr int SC_CLOSE = 21;          // close the session with a code
inline constexpr int SC_CLOSE_BLOCK = 22;    // close a block window (old clients)
inline constexpr int SC_SESSION_END = 25;    // end the session, seventeen strings
inline constexpr int SC_NAP = 26;            // the nap text
inline constexpr int SC_EDIT = 30;           // ask for a field's value
inline constexpr int SC_ZONE_SWITCH = 31;    // activate, disable or grey a field
inline constexpr int SC_USER_TYPE = 34;      // a user input type: letter, types, characters
inline constexpr int SC_TITLE_OLD = 50;      // a box title (old clients)
inline constexpr int SC_TITLE = 51;          // a window or object title
inline constexpr int SC_STYLE = 52;          // an object's style name
inline constexpr int SC_ACTIVATE = 60;       // activate a box, answered by a status byte
inline constexpr int SC_FORMAT = 67;         // a field's new format
inline constexpr int SC_SETTING = 68;        // a one-byte setting of a field
inline constexpr int SC_SETTING_CELL = 69;   // the same for a table cell of an old client
inline constexpr int SC_BLOCK = 71;          // a counted block (the web session's opening)
inline constexpr int SC_HELP = 72;           // help texts: 72, 73; with line or column 74, 75
inline constexpr int SC_HELP_FIRST = 73;
inline constexpr int SC_HELP_AT = 74;
inline constexpr int SC_HELP_FIRST_AT = 75;

// Terminal functions (class 17).
inline constexpr int TM_INTERRUPT = 5;       // interruption query, answered by a status byte
inline constexpr int TM_CONNECT = 10;        // the port of a listener on the client's machine
inline constexpr int TM_EXCHANGE = 11;       // a user-interface exchange
inline constexpr int TM_EDIT = 18;           // the line edit, answered as a data entry
inline constexpr int TM_BLOCKS = 19;         // 16-bit values, answered by a count and values
inline constexpr int TM_VALUE = 70;          // a field's value
inline constexpr int TM_COLOUR = 67;         // a field's colour (pcolor)
inline constexpr int TM_LONG_VALUE = 71;     // a field's long value, its bytes behind the frame

// Printer functions (class 18).
inline constexpr int PR_OPEN = 1;
inline constexpr int PR_END = 2;
inline constexpr int PR_PROBE = 12;

// Object kinds of creation requests (14, 1, kind).
enum ui_object_kind : uint8_t {
    OU_SER = 1, OU_FEN = 2, OU_HLP = 3, OU_FN2 = 4, OU_MSB = 5, OU_BDG = 6, OU_FDG = 7,
    OU_B00 = 8, OU_BER = 10, OU_BAV = 11, OU_BQU = 12, OU_BSE = 13, OU_BIF = 14, OU_BEN = 15,
    OU_BUT = 20, OU_TBL = 21, OU_CTB = 22, OU_GRD = 23, OU_BRD = 24, OU_CMB = 25, OU_FRM = 26,
    OU_BOG = 27, OU_ONG = 28, OU_CSX = 29, OU_CRX = 30, OU_BPG = 31, OU_IMG = 32, OU_LST = 33,
    OU_CLS = 34, OU_LLS = 35, OU_JLB = 36, OU_PFN = 37, OU_FML = 39, OU_FLD = 40, OU_ARB = 41,
    OU_CAR = 42, OU_LAR = 43, OU_ASR = 71, OU_FND = 81, OU_WIN = 87, OU_OMC = 94, OU_MNC = 95,
    OU_OMA = 96, OU_OMN = 97, OU_MNA = 98, OU_MEN = 99,
};

// The start of a creation request: class 14, function 1 and the object kind.
request_body creation(int kind);

// The creation builders for old clients. Each sends its request on Tcomid (header code 0 unless
// said) and returns the send status, unless said otherwise.
int creblk(uint32_t a, int b, int d, int v);
int creong(uint32_t a, int b, int d);
// Sends the part window, then attaches it (slot ratreq with p, b, 0, 0): that answer.
int crparbox(uint32_t p, uint32_t b, int v, int d, int e);
int crefond(uint32_t a, int b, int d, const char16_t* text);
int crecol(uint32_t a, uint32_t b, int d, int v, const char16_t* text, int w);
int cretbk(const s_mis* id, const char16_t* text);
// Help texts of a field: each non-empty text in its own request.
int crehlp(const char16_t* text1, const char16_t* text2, const s_mis* id);
int crebut(uint32_t a, const char16_t* label, const char16_t* text, int code);
int cretab(uint32_t a, int b, int d, const char* text, int v);
// Creates the object of a mask field from its input format: the option letters `format` (a
// leading '+' or '/' skipped) choose a check box (LO), a radio group and its items (LR, Lr, the
// label set named after them), a combo box (L), a progress bar (p), an image (i, "H/W" in `data`)
// or an edit field showing `edit`. A width of 0 is derived from the format and returned through
// `width`. Returns the object kind sent, 0 when nothing is sent ('-' sets the width to 0; an
// image without its size), or the send's negative status.
int credit(uint32_t zone, int* width, const char16_t* edit, const char* data, const char* format,
           const char16_t* label);
// Sends the tab, then attaches it (slot ratreq with p, b, 0, 0): that answer.
int ou_ong(uint32_t p, uint32_t b, const char16_t* text);
// Creates a window or box object of the kind in `window` (the header code): the low 16 bits of
// a, b, c and d, then v.
int crebox(int window, int kind, int v, int a, int b, int c, int d);
// Attaches an object and returns the client's status byte (or the read's negative status).
int ratreq(uint32_t a, uint32_t b, int d, int e);
// The formula text window of `window`: a creation request for old clients, a window of its own
// ("&FORMULA") from protocol version 2.
int ou_frm(int window, const char* text);
// The help text of a field of `window`; the body length, or a negative status.
int ou_fld(int window, const char* text, const char* data, const char16_t* text16, int value,
           const char16_t* help1, const char16_t* help2);

struct s_but;

// The builder slots, in their order. Mask loading, boxes, grids and lists call them; from
// protocol version 2 every slot is cretin, so the per-object creation requests are not sent.
struct io_functions {
    int (*creblk)(uint32_t a, int b, int d, int v);
    int (*crefond)(uint32_t a, int b, int d, const char16_t* text);
    int (*credit)(uint32_t zone, int* width, const char16_t* edit, const char* data,
                  const char* format, const char16_t* label);
    int (*crebut)(uint32_t a, const char16_t* label, const char16_t* text, int code);
    int (*cretab)(uint32_t a, int b, int d, const char* text, int v);
    int (*crecol)(uint32_t a, uint32_t b, int d, int v, const char16_t* text, int w);
    int (*creong)(uint32_t a, int b, int d);
    int (*cretbk)(const s_mis* id, const char16_t* text);
    int (*crehlp)(const char16_t* text1, const char16_t* text2, const s_mis* id);
    int (*butcod)(const s_but* buttons);
    int (*crparbox)(uint32_t p, uint32_t b, int v, int d, int e);
    int (*crebox)(int window, int kind, int v, int a, int b, int c, int d);
    int (*ratreq)(uint32_t a, uint32_t b, int d, int e);
    int (*ou_ong)(uint32_t p, uint32_t b, const char16_t* text);
    int (*boxtit)(int box, const char16_t* title);
};
extern io_functions ioFunction;

// Does nothing and returns 0: the slot of a builder the client does not take.
template <typename... A>
int cretin(A...) {
    return 0;
}
// Every slot cretin.
void iniIoFunctions();
// Every slot cretin, then the builders when Tcomid's protocol version is 1 or less. A button
// row's codes (butcod) have no builder in this build (button rows are not kept yet): that slot
// stays cretin.
void iniCreateTable();
