// The built-in function toydata (code 216): a Tovrel condition given as text becomes the text of
// a YData filter. The condition is compiled, analysed by the where analysis in its property mode
// (tables/filsel.h: references become the property names two lists give), and the analysed
// cells are written out by one translation handler per cell code.
#pragma once

#include <cstdint>
#include <string>

struct grctx;
struct res_u;
struct s_dtm;
struct s_exp;
struct varan;

inline constexpr int YDA_CODES = 387;

// A translation handler: appends the cell's filter text; 0 or minus the error.
using yda_fn = int (*)(std::u16string* out, grctx* program, int node);
extern yda_fn Wydata[YDA_CODES];
extern const char* Wydatastr[YDA_CODES];

// Fills Wydata and Wydatastr; 0.
int toydata_ini();
// Fills the tables and binds toydata to code 216 of the general evaluation table.
int bind_toydata();

// toydata(designations, property names, condition text): the filter as a Clbfile.
int toydata_f(res_u* value, grctx* program, s_exp* cell);
// The filter text of the condition at `root` of `source`: analysed in property mode with the two
// lists (null: no list, every reference named after its class) into a program of a temporary
// group "toydata_f", then written out; 0 or minus the error.
int toydata_translate(grctx* source, int root, varan* designations, varan* properties,
                      std::u16string* out);
// Writes one cell through its handler: a cell outside the program is error 26
// "toydata:inconsistant node", a code without handler error 4 with its keyword.
int toydata_ana(std::u16string* out, grctx* program, int node);

int yda_una(std::u16string* out, grctx* program, int node);
int yda_ope(std::u16string* out, grctx* program, int node);
int yda_boo(std::u16string* out, grctx* program, int node);
int yda_cmp(std::u16string* out, grctx* program, int node);
int yda_fnc(std::u16string* out, grctx* program, int node);
int yda_cst(std::u16string* out, grctx* program, int node);
int yda_prp(std::u16string* out, grctx* program, int node);
// A find or pat call in its positive (polarity 1) or negative form.
int yda_find(std::u16string* out, grctx* program, int node, int polarity);
int yda_pat(std::u16string* out, grctx* program, int node, int polarity);

// The date literals: "@yyyy-mm-dd@", "@yyyy-mm-ddThh:mm:ssZ@".
std::string formatDate(int year, int month, int day);
std::string formatDatetime(const s_dtm& dtm);
