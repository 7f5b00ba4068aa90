// The compile driver.
#include "store/driver.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>

#include "foundation/catalogue.h"
#include "foundation/context.h"
#include "foundation/designation.h"
#include "foundation/encodings.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/log.h"
#include "foundation/md5.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "store/gramact.h"
#include "store/image.h"
#include "store/insact.h"
#include "store/pass2.h"
#include "store/scanner.h"
#include "store/source.h"
#include "store/ydata_grammar.h"
#include "store/ydata_scanner.h"
#include "values/date.h"

// The legacy grammars and the second pass of this layer are installed from the start.
compiler_parts Compiler_parts = {expression_grammar, script_grammar, object_grammar, ydata_grammar,
                                  yda_init, Grammar_pass2, nullptr, nullptr, nullptr, nullptr};

// Zero means that the letter has not been read yet. getTvlDefaultVersion fills it on first use and
// setTvlDefaultVersion overwrites it, so storing 0 makes the next query read the environment
// again.
char tvl_version = 0;
int NumCol = 0;
int Errtok = 0;
// The program that the running parser fills. val_anagram and anagram set it before parsing and
// clear it afterwards. While it is set, recover treats it as still to be freed, so whoever frees
// that program earlier must clear it too.
grctx* Pgct = nullptr;
// The shared program record of Script_validationEx and clb_valgct. The record itself is static and
// only its memory group is freed; gr_group at 0 marks it as holding nothing. Since there is just
// one, the two functions must not run at the same time or inside each other.
grctx Gct = {};
int Nbdir = 0;
// Values are kept from slot 1 to Max_loop and slot 0 stays unused, so the allocation has Siz_loop
// + 1 slots. The memory belongs to the group of the current program, which is why ini_pt_loop has
// to run again for each new program.
int32_t* Pt_loop = nullptr;
int Siz_loop = 0;
int Max_loop = 0;
// The value 1 makes anagram take the YData branch and makes legacy_error ignore the legacy
// scanner's last token.
int Ydata = 0;
std::vector<std::string> Ydata_fields;
std::vector<std::string> Ydata_classes;
int Nb_Ydata_fields = 0;
compile_error Compile_error;

namespace {

namespace lg = tvl::log;

constexpr const char* SOURCE = "src/store/driver";
constexpr int LOOP_STEP = 32;
constexpr int LOOP_GROWS_UNTIL = 65502;  // the table grows while it holds at most this many

uint32_t Loop_group = 0;

// Returns what err_tvl returns, so that an uninstalled part travels through the callers as an
// ordinary failed status and no null function pointer is called.
int missing_part(const char* part) {
    return err_tvl(26, "compiler part not built: %s", part);
}

// Frees a program whose record lies outside its group, unless its group is already gone (a
// compilation stopped by a fatal error has freed it).
void free_program(grctx* program) {
    if (program->gr_group != 0 && tvg_if(program->gr_group) != 0) Grammar_free(program);
    // Clearing the group makes a repeated call harmless. Script_validationEx relies on this: when
    // Grammar_validation fails it has already freed Gct, and the common exit frees it once more.
    program->gr_group = 0;
}

// A failed emitter: the chapter 13 message of the status, then the compilation stops.
[[noreturn]] void stop(grctx* program, int number) {
    // The number is the positive code; the emitters negate the status they received before passing
    // it here. The message is reported before gram_stop, because that call throws and does not
    // come back.
    gra_error(message(0, 13, number));
    gram_stop(program);
}

// Lets grammar rules pass null for an operand they do not have; the cell then holds 0 in that
// field.
int value_of(const gram_value* v) { return v != nullptr ? v->value : 0; }

// The text of the current source, for traces and messages.
std::string source_text() {
    switch (Lec_mode) {
        case LEC_TEXT:
            return Src_txt != nullptr ? Src_txt : "";
        case LEC_TEXT16:
            return Src_txt16 != nullptr ? char16tostring(Src_txt16) : "";
        default: {
            const char* name = Pfic != 0 ? tvf_nom(Pfic) : nullptr;
            return name != nullptr ? name : "";
        }
    }
}

// After a compilation stopped by a fatal error: the program is freed, the scanner reset.
void recover() {
    // gram_stop has already cleared Pgct when it freed this same program, so this frees only a
    // program that is still standing and avoids a second free.
    if (Pgct != nullptr) Grammar_free(Pgct);
    Pgct = nullptr;
    gra_init();
}

// Records a legacy grammar's syntax error at the place it marked, else at the last token the
// legacy scanner read (a refusal outside every recovery rule marks none; the YData scanner keeps
// its own tokens); -5.
int legacy_error(const std::string& message, const std::string& excerpt) {
    // In YData mode the recorded place is used even when Verrl is 0, because gra_lval would then
    // describe a token of some other parse. A line that is not positive makes compile_error_at
    // report the error without a place.
    const bool marked = Verrl > 0 || Ydata == 1;
    return compile_error_at(text_line(marked ? Verrl : gra_lval.line), marked ? NumCol : gra_lval.column,
                            message, excerpt);
}

char compile_letter(int kind) { return kind == TS_CLASS ? 'o' : 't'; }

// Removes the image of a refused compilation, when one was written.
void remove_image(const s_chf* compiled) {
    char path[256] = "";
    // The status 1 from tvf_path is treated as "the file exists". The result of the deletion is
    // dropped on purpose here, so the caller still returns the error that refused the program.
    if (tvf_path(compiled, path) == 1) tvl::file::delete_file(compiled);
}

// The source head of a script's header line (empty without one); 0 or minus an error code.
int source_head(const s_chf* source, char* head, size_t size) {
    const int handle = tvf_open(tvl_group(), source, "r", 1, READ_LOCK);
    if (handle < 0) return handle;
    tvl_header h{};
    const int lines = get_header(handle, &h);
    const int closed = tvf_close(handle);
    // The file is closed before either status is examined, so a bad header does not leave the
    // handle open. A header error takes precedence over a failed close.
    if (lines < 0) return lines;
    std::snprintf(head, size, "%s", h.head);
    return closed < 0 ? closed : 0;
}

}  // namespace

// --- Compile errors --------------------------------------------------------------------------

int text_line(int line) { return Lec_mode == LEC_TEXT ? line - Start_line : line; }

void compile_error_start(const std::string& source, int shift) {
    Compile_error = compile_error{source, 0, 0, "", shift};
}

int compile_error_at(int line, int column, const std::string& message, const std::string& excerpt) {
    if (line == 1 && column > Compile_error.shift) column -= Compile_error.shift;
    compile_error_place(line, column);
    Compile_error.message = message;
    std::string place = Compile_error.line == 0 ? "" : std::to_string(Compile_error.line) + ":" +
                                                          std::to_string(Compile_error.column);
    std::string name = Compile_error.source;
    if (!name.empty() && !place.empty()) name += ":";
    constexpr size_t room = sizeof Errmes - 1;
    // The 2 stands for the ": " in front of the message. If there were room for 100 characters,
    // with 40 taken by place, separator and message, a name of 80 would lose its first 20
    // characters; the message is not sacrificed for the name.
    const size_t fixed = place.size() + 2 + message.size();
    // A name too long keeps its end (the file name), then goes.
    if (name.size() + fixed > room) name = fixed >= room ? "" : name.substr(name.size() - (room - fixed));
    std::string text = name + place + (name.empty() && place.empty() ? "" : ": ") + message;
    // The excerpt comes last and takes only the space that is left, and it is dropped unless a
    // blank and at least one character fit. Compile_error.message keeps the full message without
    // the excerpt.
    if (!excerpt.empty() && text.size() + 1 < room) text += " " + excerpt.substr(0, room - text.size() - 1);
    // The text goes in as an argument and not as the format, because source names and messages may
    // contain percent signs.
    return err_tvl(5, "%s", text.c_str());
}

void compile_error_place(int line, int column) {
    Compile_error.line = line > 0 ? line : 0;
    // Columns count from 1: a place at the start of a line (or past the end of the text) is 1.
    Compile_error.column = line > 0 ? std::max(column, 1) : 0;
}

std::string compile_error_text() {
    std::string text = Compile_error.source;
    // No recorded message and no error code means there is nothing to report, so the source name
    // is not returned on its own.
    if (Compile_error.message.empty() && Errtvl == 0) return "";
    if (Compile_error.line != 0)
        text += (text.empty() ? "" : ":") + std::to_string(Compile_error.line) + ":" +
                std::to_string(Compile_error.column);
    if (!Compile_error.message.empty()) return text + (text.empty() ? "" : ": ") + Compile_error.message;
    // An error reported otherwise: its text, then what the error's code means (the catalogue's
    // text, else the built-in one).
    std::string meaning = Errtvl != 0 ? message(0, 13, Errtvl) : "";
    // The code is used as an index, so both bounds are tested first; a code outside the built-in
    // table leaves the meaning empty.
    if (meaning.empty() && Errtvl > 0 && Errtvl < static_cast<int>(std::size(errorMessages)))
        meaning = errorMessages[Errtvl];
    const std::string detail = Errmes[0] == 0 ? meaning
                               : meaning.empty() ? std::string(Errmes)
                                                 : std::string(Errmes) + " : " + meaning;
    return text + (text.empty() ? "" : ": ") + detail;
}

// --- Release letters -------------------------------------------------------------------------

char getTvlDefaultVersion() {
    if (tvl_version == 0) {
        std::string value = environment::get_variable("TVL_VERSION");
        // Quotes are removed so that a value set as "S" with its quotation marks counts the same
        // as a bare S. The comparison that follows is exact: a lower-case s, an empty value or any
        // longer text selects 'R'.
        value.erase(std::remove_if(value.begin(), value.end(),
                                   [](char c) { return c == '\'' || c == '"'; }),
                    value.end());
        tvl_version = value == "S" ? 'S' : 'R';
        lg::trace(lg::GENERAL, "TVL default version:%c", tvl_version);
    }
    return tvl_version;
}

char setTvlDefaultVersion(char letter) {
    const char previous = getTvlDefaultVersion();
    // The previous letter was fetched through the getter and not from the variable, so the caller
    // receives a real letter to restore later, even if the default had never been read.
    tvl_version = letter;
    return previous;
}

// --- Scripts ---------------------------------------------------------------------------------

int Script_validation(const char* host, const char* folder, const char* name, int kind,
                      int image_option, char release, bool failover) {
    lg::trace(lg::GENERAL, "Script_validation tvl_version:%c", release);
    const char* directory = kind == TS_CLASS ? "STC" : "TRT";
    s_chf source;
    s_chf compiled;
    int st = getFileCanonicalPath(&source, directory, name, kind == TS_CLASS ? "stc" : "src",
                                  folder, "", host);
    if (st >= 0) st = getFileCanonicalPath(&compiled, directory, name, "tvl", folder, "", host);
    if (st < 0) return st;
    return Script_validationEx(&source, &compiled, kind, image_option, release, failover);
}

// Runs in stages, each skipped once the status is negative: delete the old image, compile, then
// write the new one. Letters above 'R' leave everything to the installed compile part. The others
// parse into Gct, run the second pass, compute the digest and save. A refused image is removed on
// both routes.
int Script_validationEx(const s_chf* source, const s_chf* compiled, int kind, int image_option,
                        char release, bool failover) {
    const char letter = compile_letter(kind);
    char source_path[256] = "";
    char compiled_path[256] = "";
    compile_error_start(source->canonical);
    int st = tvf_path(source, source_path);
    if (st >= 0) compile_error_start(source_path);
    const int exists = st < 0 ? st : tvf_path(compiled, compiled_path);
    if (exists < 0) return exists;
    // A compilation that fails must not leave an older image standing for this source.
    if (exists == 1 && (st = tvl::file::delete_file(compiled)) < 0) return st;
    lg::trace(lg::GENERAL, "Script_validationEx(%s,%s,type:%c,tvl_version:%c)", source_path,
              compiled_path, letter, release);

    // Letters are compared by character code, so 'S' and later go to the generator. This tests the
    // release asked for, while val_anagram further down tests the default version; the two can
    // differ.
    if (release > 'R') {
        Verrl = 0;
        st = Compiler_parts.compile != nullptr
                 ? Compiler_parts.compile(kind, source, compiled, release, image_option)
                 : missing_part(kind == TS_CLASS ? "class-script generator" : "script generator");
        lg::trace(lg::GENERAL, "Script_validationEx generator->compile:%i", st);
        // The generator's close points at the use of a program never declared.
        if (st < 0 && Compile_error.message.empty() && Verrl > 0) compile_error_place(Verrl, NumCol);
        // A generator may refuse a program after saving its image (one without a statement).
        if (st < 0) remove_image(compiled);
        return st;
    }

    raz_err();
    char head[256] = "";
    unsigned char digest[16] = {};
    st = Grammar_validation(&Gct, source, 'T', letter);
    if (st >= 0) {
        st = Compiler_parts.pass2 != nullptr ? Compiler_parts.pass2(&Gct, 1, letter)
                                             : missing_part("second compiler pass");
        // The pass points at the instruction it refused (a call of a label never defined).
        if (st < 0 && Verrl > 0) compile_error_place(text_line(Verrl), NumCol);
    }
    if (st >= 0) st = source_head(source, head, sizeof head);
    if (st >= 0) {
        const int bytes = static_cast<int>(Gct.gr_dsc.gc_cmx);
        lg::trace(lg::GENERAL, "md5 gct->gr_dsc->gc_cmx:%d", bytes);
        const unsigned char* descriptor = Gct.gr_dsc.gc_data != nullptr ? Gct.gr_dsc.gc_data + 1
                                                                         : digest;
        // The digest starts at byte 1 of the descriptor and covers gc_cmx bytes, so byte 0 is left
        // out. It has to be taken after the second pass and before Grammar_save, which stores it.
        if (md5(descriptor, bytes, digest) < 0) st = err_tvl(140, "%s", Gct.gr_name);
    }
    if (st >= 0) {
        // The image type of a class script is 's', although the same script is compiled under the
        // letter 'o' from compile_letter. Do not swap the two.
        const char type = kind == TS_CLASS ? 's' : 't';
        const unsigned char* md5_field = kind == TS_CLASS ? nullptr : digest;
        st = Grammar_save(compiled, &Gct, type, release, head, md5_field, "", image_option != 0);
        // Only status -128 from a release below 'S' leads to a second attempt, and only when the
        // caller allowed it. The compiled program in Gct is saved again as it stands, without
        // parsing the source a second time.
        if (failover && st == -128 && release < 'S') {
            lg::trace(lg::GENERAL,
                      "Failed to validate script in 16 bits. Failing over to 32 bits validation.");
            // Clears the error of the first attempt, so that it is not taken for the outcome of
            // the second.
            raz_err();
            st = Grammar_save(compiled, &Gct, type, 'S', head, md5_field, "", image_option != 0);
        }
        // The image writer leaves what it wrote of a refused image: remove it.
        if (st < 0) remove_image(compiled);
    }
    free_program(&Gct);
    lg::trace(lg::GENERAL, "Script_validationEx return:%d", st);
    return st;
}

// On success the program stays filled and the caller has to free it; on failure it is freed here.
// The loop table is created after init_pt_exp because it is allocated in the group of the program.
int Grammar_validation(grctx* program, const s_chf* source, char header_type, char letter) {
    char path[256] = "";
    compile_error_start(tvf_path(source, path) >= 0 ? path : source->canonical);
    lg::trace(lg::GENERAL, "Grammar_validation(%s) => path:%s", source->canonical, path);
    int st = init_pt_exp(program, 0);
    if (st >= 0) {
        set_program_name(program, source->canonical);
        st = ini_pt_loop(program->gr_group);
    }
    if (st >= 0) st = valpin(program);
    if (st >= 0) st = file_open(tvl_group(), source, 0, header_type, 1);
    if (st >= 0) {
        Verrl = 0;
        st = val_anagram(program, letter);
        // The source is closed whether or not it compiled. An error from closing counts only when
        // the compilation succeeded, otherwise it would hide the real cause.
        const int closed = file_close();
        if (st >= 0 && closed < 0) st = closed;
        if (st >= 0) return st;
    }
    free_program(program);
    lg::trace(lg::GENERAL, "Grammar_validation(%s) failed:%i", source->canonical, st);
    return st;
}

// With a default version above 'R' the source goes to the installed generator, otherwise to the
// legacy grammar for the letter. The legacy route can end in two ways, by a returned result or by
// gram_stopped thrown from an emitter, and both are turned into a negative status.
int val_anagram(grctx* program, char letter) {
    if (getTvlDefaultVersion() > 'R') {
        int st;
        if (Compiler_parts.generate == nullptr) {
            st = missing_part(letter == 't' ? "script generator" : "class-script generator");
        } else {
            st = Compiler_parts.generate(letter == 't' ? TS_TREATMENT : TS_CLASS, loadSource(),
                                         program);
        }
        lg::trace(lg::GENERAL, "val_anagram generator->generated:%i", st);
        if (st < 0) return st;
        gra_init();
        return 0;
    }
    int st;
    try {
        Nbdir = 0;
        Synt_err = 0;
        Verrl = 0;
        gra_lval = gram_value{};  // no token read yet: no place for a refusal before one
        Pgct = program;
        int (*grammar)() = nullptr;
        const char* part = nullptr;
        if (letter == 'o') {
            grammar = Compiler_parts.object_grammar;
            part = "object grammar";
        } else if (letter == 't') {
            grammar = Compiler_parts.script_grammar;
            part = "script grammar";
        }
        if (part == nullptr) {
            st = err_tvl(26, "illegal compilation type");
        } else if (grammar == nullptr) {
            st = missing_part(part);
        } else {
            const int result = grammar();
            st = 0;
            if (result == GRAMMAR_NO_STATEMENT && Synt_err == 0) {
                st = err_tvl(19, "%s", program->gr_name);
            } else if (result != 0 || Synt_err != 0) {
                lg::trace(lg::GENERAL, "val_anagram st:%d Synt_err:%d error:%s", result, Synt_err,
                          Errmes);
                // Read before legacy_error, which reports under code 5. The returned status thus
                // keeps the more specific code when there was one.
                const int code = Errtvl != 0 ? Errtvl : 5;
                legacy_error(Errmes[0] != 0 ? Errmes : "syntax error", "");
                st = -code;
            }
        }
        gra_init();
        Pgct = nullptr;
    } catch (const gram_stopped&) {
        // A stop counts as a syntax error only if it was both flagged and given a line; then the
        // current error code is kept, or 5 if there is none. Any other stop becomes 31.
        int code = Synt_err != 0 && Verrl != 0 ? Errtvl : 31;
        if (code == 0) code = 5;
        lg::trace(lg::GENERAL, "val_anagram Synt_err:%d Verrl:%d error:%s", Synt_err, Verrl,
                  Errmes);
        if (code == 5 || Synt_err != 0)
            legacy_error(Errmes[0] != 0 ? Errmes : "syntax error", "");
        st = err_tvl(static_cast<int16_t>(code), "%s", Errmes);
        recover();
    }
    if (st < 0) lg::trace(lg::GENERAL, "val_anagram(%c) failed:%d", letter, st);
    return st;
}

// Compiles text held in memory into Gct, without the second pass and without saving an image. On
// success Gct stays filled for the caller; on failure the program is freed and the source closed
// here.
int clb_valgct(const char16_t* text, char /*ignored*/, char letter) {
    int st = init_pt_exp(&Gct, 0);
    if (st >= 0) st = ini_pt_loop(Gct.gr_group);
    if (st >= 0) st = valpin(&Gct);
    if (st >= 0) {
        Verrl = 0;
        clbini(text);
        st = val_anagram(&Gct, letter);
    }
    if (st < 0) {
        free_program(&Gct);
        file_close();
    }
    return st;
}

// Prepares the containers before any cell is added. It stops at the first one that cannot be
// extended and undoes nothing itself; Grammar_validation and clb_valgct free the whole program on
// a negative status.
int valpin(grctx* program) {
    s_gcl* containers[] = {&program->gr_int, &program->gr_dcb, &program->gr_stu,
                           &program->gr_ide, &program->gr_cla, &program->gr_cid,
                           &program->gr_exp, &program->gr_ins, &program->gr_la,
                           &program->gr_ist, &program->gr_est};
    for (s_gcl* c : containers) {
        const int st = gc_ext(c, 1);
        if (st < 0) {
            lg::trace(lg::GENERAL, "Exception '%s' raised in function %s (line %d)", Errmes,
                      "valpin", __LINE__);
            err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "valpin");
            return st;
        }
    }
    return 0;
}

// --- Expressions and filters -----------------------------------------------------------------

int an_expr(grctx* program, const char* text) {
    // The shift of 1 allows for one leading character that is not part of the user's expression.
    // anagram leaves out the same character when it quotes the text in an error.
    compile_error_start("<expression>", 1);
    // Only the pointer is stored, so the caller's text must stay valid until parsing has finished.
    Src_txt = text;
    inter_open();
    int st = anagram(program);
    if (st < 0) {
        lg::trace(lg::GENERAL, "anagram return:%d", st);
        return st;
    }
    int methods = 0;
    st = fmet_pass(program, &methods);
    if (st < 0) {
        lg::trace(lg::GENERAL, "fmet_pass return:%d", st);
        return st;
    }
    return program->gr_entry;
}

// Picks one of four parsers from two questions: YData filter or plain expression, and generator or
// legacy grammar. Success is 0 whatever the parser answered; an_expr takes the entry node from the
// program instead.
int anagram(grctx* program) {
    // Copied before parsing, because the error excerpts below are built after gra_init or recover
    // has reset the scanner.
    const std::string text = source_text();
    int result = 0;
    try {
        Synt_err = 0;
        Verrl = 0;
        gra_lval = gram_value{};  // no token read yet: no place for a refusal before one
        Pgct = program;
        lg::trace(lg::GENERAL, "anagram(%s)", text.c_str());
        const bool generators = getTvlDefaultVersion() >= 'S';
        if (Ydata == 1 && generators) {
            if (Compiler_parts.ydata_translate == nullptr) {
                Pgct = nullptr;
                return missing_part("YData filter translator");
            }
            std::map<std::string, std::string> fields;
            // The declared count and both lists may disagree, and the smallest bounds the loop:
            // with 5 declared, 4 names and 3 classes, only 3 fields are passed on. If a name
            // occurs twice, the later class replaces the earlier one.
            const int count = std::min({Nb_Ydata_fields, static_cast<int>(Ydata_fields.size()),
                                        static_cast<int>(Ydata_classes.size())});
            for (int i = 0; i < count; ++i) fields[Ydata_fields[i]] = Ydata_classes[i];
            result = Compiler_parts.ydata_translate(fields, loadSource(), program);
        } else if (Ydata == 1) {
            if (Compiler_parts.ydata_grammar == nullptr) {
                Pgct = nullptr;
                return missing_part("YData filter grammar");
            }
            result = Compiler_parts.ydata_grammar();
            if (Compiler_parts.ydata_scanner_reset != nullptr) Compiler_parts.ydata_scanner_reset();
        } else if (generators) {
            if (Compiler_parts.dictionary_generate == nullptr) {
                Pgct = nullptr;
                return missing_part("dictionary-expression generator");
            }
            result = Compiler_parts.dictionary_generate(loadSource(), program);
        } else {
            if (Compiler_parts.expression_grammar == nullptr) {
                Pgct = nullptr;
                return missing_part("expression grammar");
            }
            result = Compiler_parts.expression_grammar();
        }
        gra_init();
        Pgct = nullptr;
    } catch (const gram_stopped&) {
        const bool syntax = Synt_err != 0 && Verrl != 0;
        const int st = syntax ? legacy_error(Errmes[0] != 0 ? Errmes : "syntax error",
                                                 "in '" + text.substr(std::min<size_t>(1, text.size())) + "'")
                              : err_tvl(31, "%s:%d.%s", SOURCE, __LINE__, "anagram");
        lg::trace(lg::GENERAL, "anagram return %d", st);
        recover();
        return st;
    }
    // Generators answer their entry node, grammars 0: only a negative result or a flagged
    // syntax error fails.
    if (result >= 0 && Synt_err == 0) return 0;
    // A generator records its own error, with its place for a syntax error.
    if (result < 0 && !Compile_error.message.empty()) return -5;
    if (result < 0 && Errtvl != 0) return result;
    // Result 2 is the grammar's parser out of stack; any other refusal is a syntax error.
    const std::string cause = result == 2 ? "memory exhausted" : Errmes[0] != 0 ? Errmes : "syntax error";
    stopFlushContext();
    const int st = legacy_error(cause,
                                    "in '" + text.substr(std::min<size_t>(1, text.size())) + "'");
    startFlushContext();
    return st;
}

// --- Emitters --------------------------------------------------------------------------------

gram_value stgexp(grctx* program, const gram_value* code, const gram_value* first,
                  const gram_value* second, const gram_value* third) {
    const int index = stfexp(program, code->value, value_of(first), value_of(second),
                             value_of(third), 0, 0);
    if (index < 0) stop(program, -index);
    const s_pos position{code->line, code->column};
    // The source position is stored once per emitted expression, right after its cell, so both
    // containers must be filled here together.
    const int st = st_cel(&program->gr_est, &position, 1);
    if (st < 0) stop(program, -st);
    // Starts from a copy of the code token so that line and column pass on to the enclosing rule;
    // only the value changes, from the code to the index of the new cell.
    gram_value result = *code;
    result.value = index;
    return result;
}

gram_value stgcla(grctx* program, const gram_value* name, const gram_value* second) {
    const s_cla cell{name->value, value_of(second)};
    const int index = stfcla(program, &cell);
    if (index < 0) stop(program, -index);
    gram_value result = *name;
    result.value = index;
    return result;
}

gram_value stgide(grctx* program, const gram_value* where, const char* name) {
    const int position = stfide(program, name);
    if (position < 0) stop(program, -position);
    gram_value result = *where;
    result.value = position;
    return result;
}

gram_value stgcid(grctx* program, const gram_value* cls, const gram_value* identifier) {
    s_cid cell{cls->value, value_of(identifier), {0, 0}};
    const int index = stfcid(program, &cell);
    if (index < 0) stop(program, -index);
    gram_value result = *cls;
    result.value = index;
    return result;
}

// The three operands hold indexes into the integer container, not the numbers themselves, so each
// must lie between 1 and gc_cmx before it is read. An index outside that range stops the
// compilation, whereas a date that cannot be built merely returns 0.
int stgdte(grctx* program, const gram_value* year, const gram_value* month,
           const gram_value* day) {
    const auto count = static_cast<int>(program->gr_int.gc_cmx);
    for (const gram_value* v : {year, month, day})
        if (v == nullptr || v->value < 1 || v->value > count || program->gr_int.gc_data == nullptr)
            stop(program, 26);
    const int y = gt_int(program, year->value);
    // Years 1 to 99 give no constant, since the century is not stated: 99 returns 0 here, while
    // 100 goes on to ltodate.
    if (y >= 1 && y <= 99) return 0;
    int number = 0;
    if (ltodate(&number, y, gt_int(program, month->value), gt_int(program, day->value), 0) < 0)
        return 0;
    const int index = stfint(program, number);
    if (index < 0) stop(program, -index);
    return index;
}

// Like the three functions after it, this changes an expression that has already been emitted. A
// failure is reported as error 26 whatever the status was, and does not return to the grammar.
int up_ptnx(grctx* program, const gram_value* expression, const gram_value* next) {
    const int st = upepnx(program, expression->value, value_of(next));
    if (st < 0) stop(program, 26);
    return st;
}

int up_type(grctx* program, const gram_value* expression, int type) {
    const int st = upetyp(program, expression->value, type);
    if (st < 0) stop(program, 26);
    return st;
}

int up_pthe(grctx* program, const gram_value* expression, const gram_value* header) {
    const int st = upephe(program, expression->value, value_of(header));
    if (st < 0) stop(program, 26);
    return st;
}

int up_ptta(grctx* program, const gram_value* expression, const gram_value* tail) {
    const int st = upepta(program, expression->value, value_of(tail));
    if (st < 0) stop(program, 26);
    return st;
}

// Never returns. The program is freed first and the globals that refer to it are cleared, so that
// neither recover nor free_program frees it again after the exception is caught.
void gram_stop(grctx* program) {
    if (program != nullptr) {
        Grammar_free(program);
        if (program == Pgct) Pgct = nullptr;
        if (program == &Gct) Gct.gr_group = 0;
    }
    throw gram_stopped();
}

int st_loop(int value) {
    if (Pt_loop == nullptr) stop(Pgct, 26);
    if (Max_loop >= Siz_loop) {
        // The size grows 32, 64, 96 and so on. At 65472 it may still grow, to 65504, which is over
        // the limit; the value that no longer fits then stops the compilation.
        if (Siz_loop > LOOP_GROWS_UNTIL) {
            gra_error(message(0, 21, 32));
            gram_stop(Pgct);
        }
        // The extra slot makes up for the unused slot 0: growing from 32 to 64 values asks for 65
        // slots.
        const auto slots = static_cast<size_t>(Siz_loop + LOOP_STEP + 1);
        auto* grown = static_cast<int32_t*>(tvg_realloc(Loop_group, Pt_loop, slots * sizeof *Pt_loop));
        if (grown == nullptr) stop(Pgct, Vstat1 != 0 ? Vstat1 : 31);
        Pt_loop = grown;
        Siz_loop += LOOP_STEP;
    }
    // Incremented before use, so the first value lands in slot 1, and the returned index is never
    // 0.
    Pt_loop[++Max_loop] = value;
    return Max_loop;
}

// Needs a live group and must be called before st_loop, which stops the compilation when there is
// no table. A failed allocation leaves the globals as they were and returns minus the memory
// error, or -31 when none is recorded.
int ini_pt_loop(uint32_t group) {
    auto* table = static_cast<int32_t*>(tvg_malloc(group, (LOOP_STEP + 1) * sizeof(int32_t)));
    if (table == nullptr) return -(Vstat1 != 0 ? Vstat1 : 31);
    Pt_loop = table;
    Siz_loop = LOOP_STEP;
    Max_loop = 0;
    Loop_group = group;
    return 0;
}

// --- Listing ---------------------------------------------------------------------------------

std::vector<std::string> listScripts(const char* folder, int kind, const char* pattern) {
    const bool classes = kind == TS_CLASS;
    s_chf directory;
    getFileCanonicalPath(&directory, classes ? "STC" : "TRT", "", "", folder, "", nullptr);
    char path[256] = "";
    tvf_path(&directory, path);
    std::string expression = pattern;
    // Only the first star is a wildcard; the rest of the pattern is read as a regular expression.
    // For scripts, "AB*" becomes "AB[a-zA-Z_0-9]*\.src" once the extension is added.
    if (const size_t star = expression.find('*'); star != std::string::npos)
        expression.replace(star, 1, "[a-zA-Z_0-9]*");
    expression += classes ? "\\.stc" : "\\.src";
    const std::regex matcher(expression, std::regex::ECMAScript);
    std::vector<std::string> names;
    // Throws when the directory is absent or cannot be read. Entries come in no particular order,
    // so a caller that needs sorted names must sort them.
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (!entry.is_regular_file()) continue;
        const std::string file = entry.path().filename().string();
        // The whole file name has to match, not just a part of it. Both extensions are four
        // characters long with the dot, so "AB1.src" is returned as "AB1".
        if (std::regex_match(file, matcher)) names.push_back(file.substr(0, file.size() - 4));
    }
    return names;
}
