// The compile driver: the entry points that turn Tovrel source into a compiled program and, for
// scripts, into a compiled image on disk. A release letter chooses the path: up to 'R' the legacy
// path (generated grammars on the legacy scanner, then for scripts the second pass), from 'S' on
// the class-based parsers and generators. Also the emitters through which the legacy grammars'
// actions build cells, the recovery of a compilation stopped by a fatal error, the loop table of
// the legacy script and object grammars, and the lister of script sources.
//
// The legacy compiler's state is process-wide: one compilation at a time in a process.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/build.h"
#include "store/grctx.h"

struct s_chf;

// Kind of source compiled by Script_validation.
enum TypeScript : int {
    TS_TREATMENT = 0,  // directory "TRT", extension "src", compile letter 't', image type 't'
    TS_CLASS = 1,      // directory "STC", extension "stc", compile letter 'o', image type 's'
};

// The compiler parts the driver calls that are built elsewhere: the legacy grammars and second
// pass of this layer, and the class-based compilers of the layers above, which install
// themselves at start-up. A part not installed answers error 26 naming it.
struct compiler_parts {
    // Legacy grammars over the current source, building Pgct; the parser's result, 0 accepted
    // (the script grammar answers GRAMMAR_NO_STATEMENT for a script it accepted that holds
    // nothing to run).
    int (*expression_grammar)();
    int (*script_grammar)();
    int (*object_grammar)();
    int (*ydata_grammar)();
    void (*ydata_scanner_reset)();
    // The second pass over a program parsed by the script or object grammar (flag, letter).
    int (*pass2)(grctx* program, int flag, char letter);
    // Class-based path: compiles a script or class source and saves its image (kind, source,
    // compiled, release, image option); compiles a whole source text of that kind into a
    // program; a dictionary expression; a YData filter with its field-to-class map. Each
    // returns a negative error code on failure.
    int (*compile)(int kind, const s_chf* source, const s_chf* compiled, char release,
                   int image_option);
    int (*generate)(int kind, const std::string& text, grctx* program);
    int (*dictionary_generate)(const std::string& text, grctx* program);
    int (*ydata_translate)(const std::map<std::string, std::string>& fields,
                           const std::string& text, grctx* program);
};
extern compiler_parts Compiler_parts;

// The script grammar's answer for a text of blank lines and comments only: refused as an empty
// source (error 19), as the class-based generator refuses it.
inline constexpr int GRAMMAR_NO_STATEMENT = 3;

// --- State -----------------------------------------------------------------------------------

extern char tvl_version;  // the default release letter, 0 until first asked for
extern int NumCol;        // column of the syntax error
extern int Errtok;        // token read when the syntax error was found
extern grctx* Pgct;       // the program the legacy path is building, null between compilations
extern grctx Gct;         // the program of script compilations
extern int Nbdir;         // cleared before each script compilation
// Loop table of the legacy script and object grammars (1-based entries, 32 bits wide so that an
// instruction past 65,535 keeps its index) in the memory group of the program being compiled.
extern int32_t* Pt_loop;
extern int Siz_loop;  // entries allocated
extern int Max_loop;  // highest entry in use
// YData filter mode: the expression text is a filter over these fields and their classes.
extern int Ydata;
extern std::vector<std::string> Ydata_fields;
extern std::vector<std::string> Ydata_classes;
extern int Nb_Ydata_fields;

// The place and cause of the last refused compilation, cleared by each compile entry: the
// source's name (its path, or "<expression>" for an expression text), its line and column
// (1-based; 0 when the error has no place) and the front end's message, whole.
struct compile_error {
    std::string source;
    int line = 0;
    int column = 0;
    std::string message;
    int shift = 0;  // characters before the source's own text on its line 1 (an expression's kind)
};
extern compile_error Compile_error;

// The line of a legacy scanner position as the compile messages count it (a text's lines count
// from Start_line).
int text_line(int line);
// Starts the compile error record for a source.
void compile_error_start(const std::string& source, int shift = 0);
// Records a syntax error (code 5) of the source being compiled at a place, and returns -5. The
// error text is "NAME:LINE:COL: message excerpt": when it is longer than the error record, the
// excerpt is cut, then the name, never the message.
int compile_error_at(int line, int column, const std::string& message, const std::string& excerpt);
// Records the place of an error reported otherwise (its code and text stay those reported).
void compile_error_place(int line, int column);
// "NAME:LINE:COL: message" of the recorded compile error, or of the error reported at the
// recorded place, its message "TEXT : MEANING" (the error's text and its code's catalogue text;
// "NAME: message" without a place); empty when none is recorded.
std::string compile_error_text();

// --- Release letters -------------------------------------------------------------------------

// The default release letter: TVL_VERSION read once, quotes removed, exactly "S" gives 'S',
// anything else (unset included) 'R'.
char getTvlDefaultVersion();
// Replaces the default letter (after reading the environment); returns the previous letter.
char setTvlDefaultVersion(char letter);

// --- Scripts ---------------------------------------------------------------------------------

// Compiles the source `name` of a folder (directory TRT or STC) into its image beside it
// (extension "tvl"). 0 or minus an error code.
int Script_validation(const char* host, const char* folder, const char* name, int kind,
                      int image_option, char release, bool failover);
// Compiles and saves. The existing image is deleted first, so a failed compilation or save
// leaves none. With failover, a save below release 'S' refused for its 16-bit sections (error
// 128; the image writer's error 85 cannot come first, every cell taking a byte) is done again
// with release 'S'.
int Script_validationEx(const s_chf* source, const s_chf* compiled, int kind, int image_option,
                        char release, bool failover);
// Clears and prepares the program, opens the source (whose header type must be '?' or
// header_type) and compiles it; a failure frees the program.
int Grammar_validation(grctx* program, const s_chf* source, char header_type, char letter);
// Compiles the current source into the program: through the class-based generator when the
// default letter (not the requested one) is above 'R', else the object grammar ('o') or the
// script grammar ('t').
int val_anagram(grctx* program, char letter);
// Compiles a UTF-16 script text into Gct; a failure frees Gct.
int clb_valgct(const char16_t* text, char ignored, char letter);
// Makes element 0 of each compile-time container exist; >= 0 or minus the first failure.
int valpin(grctx* program);

// --- Expressions and filters -----------------------------------------------------------------

// Compiles one expression text; the program's entry node or minus an error code.
int an_expr(grctx* program, const char* text);
// Compiles the current source as an expression, or as a YData filter when Ydata is 1.
int anagram(grctx* program);

// --- Emitters of the legacy grammars (a failure is reported, then the compilation stops) -----

// An expression cell {code, objectId, header, tail} from the value fields (a null operand is 0)
// with the code's source position; the code record with the cell's index as value.
gram_value stgexp(grctx* program, const gram_value* code, const gram_value* first,
                  const gram_value* second, const gram_value* third);
// The class cell of two name positions; the first record with the cell's index.
gram_value stgcla(grctx* program, const gram_value* name, const gram_value* second);
// A name stored among the program's identifiers as the scanner stores one; the record of
// `where` with the name's position as value.
gram_value stgide(grctx* program, const gram_value* where, const char* name);
// The class-identifier cell of a class and a name position; the class record with its index.
gram_value stgcid(grctx* program, const gram_value* cls, const gram_value* identifier);
// The day number of three integer literals (day 0 for 0/0/0) stored as an integer literal; its
// index, or 0 for a two-digit year or a date that does not exist (the caller reports it).
int stgdte(grctx* program, const gram_value* year, const gram_value* month,
           const gram_value* day);
int up_ptnx(grctx* program, const gram_value* expression, const gram_value* next);
int up_type(grctx* program, const gram_value* expression, int type);
int up_pthe(grctx* program, const gram_value* expression, const gram_value* header);
int up_ptta(grctx* program, const gram_value* expression, const gram_value* tail);
// Frees the program and stops the compilation (gram_stopped, caught by the compile entry).
[[noreturn]] void gram_stop(grctx* program);
// Appends a value to the loop table; its 1-based index. The table grows by 32 entries up to
// 65,504; one more entry, or a failed growth, is reported and stops the compilation.
int st_loop(int value);
// Allocates an empty 32-entry loop table in a group; 0 or minus the error.
int ini_pt_loop(uint32_t group);

// --- Listing ---------------------------------------------------------------------------------

// Names (without extension) of the sources of one kind in a folder whose file name matches the
// pattern (an ECMAScript regular expression whose first "*" stands for a run of letters, digits
// and "_"), in directory order. A missing directory or a bad pattern throws.
std::vector<std::string> listScripts(const char* folder, int kind, const char* pattern);
