// Statement handlers that talk to the client's windows without a mask input: message and
// selection boxes, box activation and titles, help references, enabling of numbered objects,
// information texts and images, formulas and free fields, and the style, titles, formats and
// combo entries of zones. Each takes the result record, the compiled program and the node of its
// instruction cell and returns the next node or a negative error status.
#pragma once

#include <string>

struct res_u;
struct grctx;

// Message boxes (Errbox, Wrnbox, Qstbox, Infbox, Endbox) and the selection box (Selbox).
int boite_i(res_u* result, grctx* program, int node);
int selb_i(res_u* result, grctx* program, int node);
// Boxclr and Boxact.
int boxact_i(res_u* result, grctx* program, int node);
int hlpbox_i(res_u* result, grctx* program, int node);
// Titled.
int boxmod_i(res_u* result, grctx* program, int node);
// Enable and Disable.
int grise_i(res_u* result, grctx* program, int node);

int inftxt_i(res_u* result, grctx* program, int node);
int infimg_i(res_u* result, grctx* program, int node);
// Formula and Field.
int formule_i(res_u* result, grctx* program, int node);
int field_i(res_u* result, grctx* program, int node);

// Chgstl; Chgtbk and Chgtfd; Chgtzn; Chgfmt; Discombo.
int chgstl_i(res_u* result, grctx* program, int node);
int chgtbk_i(res_u* result, grctx* program, int node);
int chgtzn_i(res_u* result, grctx* program, int node);
int chgfmt_i(res_u* result, grctx* program, int node);
int discmb_i(res_u* result, grctx* program, int node);

// Resolves the variable reference at node to the page (a definition of class kind `kind`, 5 for
// masks) that holds the variable, its name (257 bytes) and its line: its single index, 0 without
// one. Error 55 for more than one index, 7 with the class text when no definition holds it.
int var_info(grctx* program, int node, int* page, char* name, int* line, int kind);

// Evaluates the expression at node and the one of its next-field as integers (a box position:
// line and column). 0 or the negative error.
int excoor(int* line, int* column, grctx* program, int node);
// Finds or creates the box entry of that name and sends the formula text (UTF-8) for it. 0 or
// the box layer's negative status.
int formul(const char* box_name, const char* formula);
// Finds the box of that name and sends a free field for it: two 8-bit texts, a UTF-16 text, an
// integer and two UTF-16 texts. 0 or the negative status (error 36 for an unknown box).
int champs(const char* box_name, const char* text, const char* data, const char16_t* text16,
           int value, const char16_t* help1, const char16_t* help2);

// Installs the handlers above at their statement codes.
void reg_dialogue_statements();
