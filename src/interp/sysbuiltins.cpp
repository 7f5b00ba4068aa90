/*
 * Implements built-in functions as handlers sharing one form: evaluate the argument cells of a
 * call, check them, ask an engine service, and store the answer in the result value. A handler
 * returns 0 when the result is set and a negative code on failure, so most steps run only while rc
 * is not negative. Small helpers carry the shared work of reading integers, names and class
 * numbers, building texts, and applying the trust check before file operations. The handlers take
 * effect once bind_system_functions has entered them at their codes, and some serve several codes
 * and branch on the cell's own code.
 */
#include "interp/sysbuiltins.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/hostslot.h"
#include "comm/socket.h"
#include "comm/varaccess.h"
#include "eval/evalvar.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/tvf.h"
#include "foundation/version.h"
#include "interp/seqstmt.h"
#include "interp/value.h"
#include "server/registry.h"
#include "tables/zqsm.h"
#include "server/sandbox.h"
#include "store/toktab.h"
#include "tables/seqio.h"
#include "values/convert.h"
#include "values/layout.h"

namespace {

constexpr const char* SOURCE = "src/interp/sysbuiltins";
// Longest file name, class name and text result.
constexpr int NAME_MAX_BYTES = 255;
// Compared with the length() of the finished result, whereas NAME_MAX_BYTES bounds UTF-8 bytes;
// the two limits share a number but not a unit.
constexpr size_t TEXT_MAX_UNITS = 255;

// The notice of COP$, kept scrambled: see copd_f for how it is put together.
constexpr unsigned char Cop0[] = {0x55, 0x70, 0x77, 0x73, 0x66, 0x6d};
constexpr unsigned char Cop1[] = {0x48, 0x74, 0x6c, 0x75, 0x75, 0x6c, 0x65, 0x66, 0x75, 0x79};
constexpr unsigned char Cop2[] = {0x31, 0x31, 0x33, 0x2d, 0x32, 0x30, 0x34, 0x32};
constexpr unsigned char Cop4[] = {
    0x2b, 0x38, 0x1f, 0x47, 0x2c, 0x6f, 0x4e, 0x7d, 0x71, 0x75, 0x5d, 0x6e, 0x66, 0x52, 0x69, 0x52,
    0x61, 0x64, 0x54, 0x49, 0x62, 0x7d, 0x57, 0x73, 0x65, 0x71, 0x1f, 0x26, 0x71, 0x62, 0x41, 0x26,
    0x6e, 0x3e, 0x62, 0x6d, 0x7b, 0x22, 0x73, 0x6a, 0x5c, 0x71, 0x3d, 0x27, 0x68, 0x51, 0x3e, 0x61,
    0x2c, 0x61, 0x74, 0x73, 0x57, 0x73, 0x39, 0x3e, 0x6e, 0x3b, 0x55, 0x71, 0x36, 0x48, 0x72};
constexpr char COP_WORD[] = " Tovrel";
// Seven characters and the terminator; copd_f appends the word by its terminator, not by a length.
static_assert(sizeof COP_WORD == 8);

// The fallback matters because the result goes straight into "%s" formats and into the
// std::string-based checks, where a null pointer would be undefined behaviour.
const char* keyword(const s_exp* cell) {
    const char* k = recup_tok(1, cell->code);
    return k != nullptr ? k : "";
}

int domain_error(const s_exp* cell) { return err_tvl(50, "%s", keyword(cell)); }

// The line is a parameter so that the message points at the check that failed; untrusted()
// likewise takes the line of its caller and hands it on.
int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

int integer(res_u* value, int64_t n) {
    value->type = TYP_INTEGER;
    value->int_val = n;
    return 0;
}

// A text result (UTF-8 in), cut to 255 characters.
int text(res_u* value, const std::string& utf8, const char* label) {
    auto* out = reinterpret_cast<tvl::result*>(value);
    int rc = out->allocateClob(static_cast<int>(TEXT_MAX_UNITS) + 1, label);
    // An error already recorded in Errtvl takes precedence over the bare status of the allocation,
    // and is returned negated like other failures.
    if (rc < 0) return Errtvl != 0 ? -Errtvl : rc;
    value->type = TYP_CLBFILE;
    rc = out->copyStringUtf(utf8);
    // The text is copied whole first and shortened afterwards, so an overlong text yields its
    // first 255 units and not an error.
    if (rc >= 0 && out->length() > static_cast<int>(TEXT_MAX_UNITS))
        rc = resultTruncate(value, static_cast<int>(TEXT_MAX_UNITS));
    return rc < 0 ? rc : 0;
}

// Evaluates node into a 32-bit integer.
int integer_at(grctx* program, int node, int* out) {
    *out = 0;
    owned_value v;
    // Evaluation and conversion can each fail, and either negative status comes back unchanged;
    // callers test it before they look at the integer.
    const int rc = evalue(v.get(), program, node);
    return rc < 0 ? rc : exintg(v.get(), out);
}

// The n-th argument cell of a call whose arguments are linked (1-based), 0 when there is none.
int argument(const grctx* program, const s_exp* cell, int n) {
    // Walks the next links from the header: n = 1 takes no step, n = 2 takes one. Each node number
    // is checked against gc_cmx before it is followed, and the last one again before it is
    // returned, so a number beyond the cell table is not handed out.
    int node = cell->header;
    for (int i = 1; i < n && node > 0; ++i) {
        if (static_cast<uint32_t>(node) > program->gr_exp.gc_cmx) return 0;
        node = gt_exp(program, node)->next;
    }
    return node > 0 && static_cast<uint32_t>(node) <= program->gr_exp.gc_cmx ? node : 0;
}

// A value that must be a text, as UTF-8 of at most 255 bytes: error 10 naming `function` for
// another type, error 50 naming it for a longer text (a cut name would designate another file).
int text_of(res_u* v, const char* function, std::string* out) {
    // The limit is on UTF-8 bytes, not characters: 255 bytes pass and 256 are refused, so a name
    // with multi-byte letters reaches it with fewer characters.
    if (v->type != TYP_CLBFILE) return err_tvl(10, "%s", function);
    const int rc = resultToUtf8(v, out);
    if (rc < 0) return rc;
    if (out->size() > static_cast<size_t>(NAME_MAX_BYTES)) return err_tvl(50, "%s", function);
    return 0;
}

// A file designation of a name with every other part empty.
int designation(const std::string& name, s_chf* chf) {
    const int rc = getFileCanonicalPath(chf, "", name.c_str(), "", "", "", nullptr);
    return rc < 0 ? rc : 0;
}

// The file functions are refused to an untrusted program unless the user is the administrator.
int untrusted(const grctx* program, int line, const char* function) {
    // Callers run this before evaluating their arguments, so a refused call has no side effects
    // from argument expressions.
    if (program->gr_untrusted == 0 || is_admin() != 0) return 0;
    return internal(27, line, function);
}

// The status of a file operation as the Integer result; what it recorded is cleared.
int file_status(res_u* value, int status) {
    // A failed file operation is an answer here, not a failed call: a status of -3 becomes the
    // Integer -3 and the handler returns 0, while 0 or a positive status becomes 0. The recorded
    // error is cleared so that it does not outlive a call that reports success. Bad arguments
    // still fail the call, since they are found earlier.
    raz_err();
    return integer(value, status < 0 ? status : 0);
}

// Evaluates the two name arguments of a file function (header and tail), then checks both.
int two_names(grctx* program, const s_exp* cell, const char* function, s_chf* from, s_chf* to) {
    owned_value first, second;
    // Both arguments are evaluated before either is checked, so the second expression runs even
    // when the first turns out to have the wrong type. After that the first failure stops the
    // chain and is the one reported.
    int rc = evalue(first.get(), program, cell->header);
    if (rc >= 0) rc = evalue(second.get(), program, cell->tail);
    std::string a, b;
    if (rc >= 0) rc = text_of(first.get(), function, &a);
    if (rc >= 0) rc = text_of(second.get(), function, &b);
    if (rc >= 0) rc = designation(a, from);
    if (rc >= 0) rc = designation(b, to);
    return rc < 0 ? rc : 0;
}

// The bytes 0x01 0x02 with n = 2 give 0x0102, that is 258. The result holds 32 bits, so n must not
// exceed 4.
uint32_t big_endian(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The bytes of the further extents of a Clbfile element stored at `at` in buffer holder: each
// extent's length less its 4-byte head, following the chain from the number in the element's
// header; a chain longer than the buffer's extent slots is a loop and ends there.
int64_t clob_extents(const unsigned char* at, uint64_t holder) {
    int64_t total = 0;
    // The two bytes at offset 4 of the element's header number the first further extent; 0 means
    // there is none.
    int number = static_cast<int>(big_endian(at + 4, 2));
    // Without a holder there are no slots, so the loop does not run and the total stays 0.
    const int slots = holder != 0 ? cbu_max_ext(holder) : 0;
    for (int step = 0; number != 0 && step < slots; ++step) {
        unsigned char* data = nullptr;
        uint32_t bytes = 0;
        // An extent that cannot be read, or is too short for its 4-byte head, ends the walk with
        // the total gathered so far; the raz_err below drops whatever error that left.
        if (cbu_extent(holder, number, &data, &bytes) < 0 || data == nullptr || bytes < 4) break;
        // Two extents of 1004 and 504 bytes add 1000 and 500, giving 1500. The first two bytes of
        // each extent then name the next one.
        total += static_cast<int64_t>(bytes) - 4;
        number = static_cast<int>(big_endian(data, 2));
    }
    raz_err();
    return total;
}

// These cell codes are the ones lobsize_f accepts as designating a variable; other expressions
// have no storage to measure.
bool is_reference(const s_exp* cell) {
    return cell->code == 309 || cell->code == 310 || cell->code == 329;
}

// Compares the elements of two variables of equal index ranges in index order: 1 at the first
// unequal pair, 0 when all are equal.
int compare_elements(varan* a, varan* b, int ndim, const int16_t* sizes, const int16_t* lows) {
    // Room for four indexes, so ndim must not be above 4; clacmp_f clamps it before calling.
    int16_t index[4] = {};
    for (int d = 0; d < ndim; ++d) {
        // A dimension without elements means there is nothing to compare, which counts as equal.
        if (sizes[d] <= 0) return 0;
        index[d] = lows[d];
    }
    for (;;) {
        owned_value x, y;
        int rc = get_value(a, index, ndim, x.get());
        if (rc >= 0) rc = get_value(b, index, ndim, y.get());
        int order = 0;
        if (rc >= 0) rc = cmp_exp(x.get(), y.get(), &order);
        if (rc < 0) return rc;
        if (order != 0) return 1;
        int d = ndim - 1;
        // Advances like an odometer, the last index fastest: with sizes 2 and 3 and lows of 1 the
        // order is (1,1), (1,2), (1,3), (2,1) and so on. An index past its range returns to its
        // low and carries to the left. When the carry leaves the first dimension, d is -1 and all
        // pairs were equal; a variable without dimensions gets there after its single comparison.
        while (d >= 0 && ++index[d] >= lows[d] + sizes[d]) {
            index[d] = lows[d];
            --d;
        }
        if (d < 0) return 0;
    }
}

// True when a reference of type `type` may stand for one of type `expected`: the same type, or
// the root object type (find_inherit).
bool accepts(uint32_t type, uint32_t expected) {
    // The test has a direction; cast_f calls it both ways round to allow either type to stand for
    // the other.
    return type == expected || find_inherit(type, expected) != 0;
}

// The class number of a class argument, error 7 when it does not exist or its group is gone.
int class_number(grctx* program, int c) {
    const int cls = give_gnum(program, c, 0);
    if (cls < 0) return cls;
    // The range test has to come before the Class lookups, because the number is used as an index
    // into that table.
    if (cls <= 0 || cls >= CLASS_ENTRIES || Class[cls] == nullptr || Class[cls]->group == 0)
        return internal(7, __LINE__, "clacmp_f");
    return cls;
}

}  // namespace

// The selector picks the form of the answer. Selector 4 differs from the others in returning a
// Date, so it leaves before the common text result; selectors outside 0 to 4 give error 50.
int verd_f(res_u* value, grctx* program, s_exp* cell) {
    int selector = 0;
    int rc = integer_at(program, cell->header, &selector);
    if (rc < 0) return rc;
    char area[128] = "";
    switch (selector) {
    case 0: version(area, sizeof area, 0); break;
    case 1: version(area, sizeof area, 3); break;
    case 2: version(area, sizeof area, 9); break;
    case 3: break;
    case 4:
        value->type = TYP_DATE;
        value->date_val = 0;
        return 0;
    default: return domain_error(cell);
    }
    return text(value, area, "chaine variable, verd_f");
}

int copd_f(res_u* value, grctx*, s_exp*) {
    std::string notice;
    for (const unsigned char b : Cop0) notice += static_cast<char>(b - 1);
    notice += ' ';
    // Each step covers two neighbouring bytes of Cop1 and is subtracted, so a negative step raises
    // the byte. The table must therefore hold exactly two bytes for each step.
    const int steps[] = {5, -4, 3, -2, 1};
    for (int pair = 0; pair < 5; ++pair)
        for (int i = 0; i < 2; ++i) notice += static_cast<char>(Cop1[2 * pair + i] - steps[pair]);
    // Overwrites the last character taken from Cop1, making it the separator before the next part.
    notice.back() = ' ';
    // Two neighbouring bytes make one character: they are added and one '0' is taken off, which
    // turns a pair of digit characters into the character of their sum. The 8 bytes give 4
    // characters.
    for (size_t i = 0; i + 1 < sizeof Cop2; i += 2)
        notice += static_cast<char>(Cop2[i] + Cop2[i + 1] - '0');
    notice += COP_WORD;
    // Only the third byte of each group of three is read, raised by one; the 63 bytes give 21
    // characters. Adding or removing a byte in the table shifts every later group.
    for (size_t i = 2; i < sizeof Cop4; i += 3) notice += static_cast<char>(Cop4[i] + 1);
    return text(value, notice, "chaine variable, copd_f");
}

// The count comes from one of two sources depending on mode 2, and a negative count from either is
// returned as the failure instead of becoming the result.
int nbrusr_f(res_u* value, grctx*, s_exp*) {
    int n = 0;
    if (zqsm_get_mode(2) != 0) {
        const int st = zqsm_nbruser(&n);
        if (st < 0) return st;
    } else {
        n = nbrusr(2);
    }
    return n < 0 ? n : integer(value, n);
}

int tvlmac_f(res_u* value, grctx* program, s_exp* cell) {
    int selector = 0;
    const int rc = integer_at(program, cell->header, &selector);
    if (rc < 0) return rc;
    if (selector < -2 || selector > 8) return domain_error(cell);
    // Selectors 0 to 8 index Hstapl directly. The length is bounded by the slot size, so an entry
    // that fills its slot without a terminator is not read past its end.
    if (selector >= 0)
        return text(value, std::string(Hstapl[selector], strnlen(Hstapl[selector], sizeof Hstapl[0])),
                    "chaine variable, tvlmac_f");
    char host[HOST_NAME_SIZE] = "";
    // Maps the two negative selectors onto the service's own numbers: -2 asks for 0 and -1 for 1.
    gethstnm(selector + 2, host, sizeof host);
    return text(value, host, "chaine variable, tvlmac_f");
}

int tvluid_f(res_u* value, grctx* program, s_exp* cell) {
    int n = 0;
    const int rc = integer_at(program, cell->header, &n);
    if (rc < 0) return rc;
    if (n != 1 && n != 2) return domain_error(cell);
    return integer(value, tvluid(n));
}

int fsqfn_f(res_u* value, grctx* program, s_exp* cell) {
    if (cell->objectId != 1) return err_tvl(5, "%s", keyword(cell));
    int handle = 0;
    const int rc = integer_at(program, cell->header, &handle);
    if (rc < 0) return rc;
    const char* name = tvf_nom(handle);
    // A handle without a name gives a null pointer, which must not reach the std::string parameter
    // of text.
    return text(value, name != nullptr ? name : "", "chaine variable, fsqfn_f");
}

// Serves three codes that share the way a channel is found, by name for a text and by number for a
// numeric value, and differ only in what they report about it.
int iofn_f(res_u* value, grctx* program, s_exp* cell) {
    if (cell->code != 71 && cell->code != 72 && cell->code != 127) return err_tvl(26, "iofn_f");
    if (cell->objectId != 1) return err_tvl(5, "%s", keyword(cell));
    owned_value given;
    int rc = evalue(given.get(), program, cell->header);
    if (rc < 0) return rc;
    int channel = 0;
    if (given.v.type == TYP_CLBFILE) {
        std::string name;
        rc = text_of(given.get(), keyword(cell), &name);
        if (rc < 0) return rc;
        channel = gt_ioa(name.c_str());
    } else if (given.v.type <= TYP_DOUBLE) {
        int n = 0;
        rc = exintg(given.get(), &n);
        if (rc < 0) return rc;
        if (n < 0) return domain_error(cell);
        channel = getioch(n);
    } else {
        return err_tvl(10, "%s", keyword(cell));
    }
    if (cell->code == 127) {
        char name[16] = "";
        if (channel > 0) infioa(channel, name, sizeof name);
        return text(value, name, "chaine variable, iofn_f");
    }
    // Code 72 asks infion for item 1 and code 71 for item 2. When no channel was found the answer
    // is 0, not an error.
    return integer(value, channel > 0 ? infion(channel, cell->code == 72 ? 1 : 2) : 0);
}

int null_f(res_u* value, grctx*, s_exp*) {
    // No class either: a null reference may be stored in a reference of any class.
    value->type = TYP_STRUCT;
    value->obj_type = 0;
    value->obj_ref = 0;
    return 0;
}

int nulluuid_f(res_u* value, grctx*, s_exp*) {
    value->type = TYP_UUIDENT;
    std::memset(value->uuid_val, 0, sizeof value->uuid_val);
    return 0;
}

// The argument is not evaluated: it must be a variable reference, which is resolved to its storage
// so that the size can be asked of the variable itself. Once getVariable has succeeded, every way
// out must pass through free_tmpvar(var), and the message that uses var->name is built before
// that.
int lobsize_f(res_u* value, grctx* program, s_exp* cell) {
    const int node = cell->header;
    if (node <= 0 || static_cast<uint32_t>(node) > program->gr_exp.gc_cmx ||
        !is_reference(gt_exp(program, node)))
        return err_tvl(70, "%s", keyword(cell));
    varan* var = nullptr;
    int count = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int rc = getVariable(program, gt_exp(program, node), &var, &count, indexes);
    if (rc < 0) return rc;
    varan* target = recup_ovar2(var, indexes, &count);
    if (target == nullptr) {
        free_tmpvar(var);
        return Errtvl != 0 ? -Errtvl : internal(26, __LINE__, "lobsize_f");
    }
    if (target->type != TYP_BLBFILE && target->type != TYP_CLBFILE) {
        rc = err_tvl(70, "%.64s", var->name);
        free_tmpvar(var);
        return rc;
    }
    int64_t size = varanLobSize(target);
    const s_cls* c = Class[target->class_index];
    const bool direct = c != nullptr && (c->storage_flags & VAD_DIRECT) != 0;
    // The chain of extents is added only for a clob stored in the ordinary way, with no accessor
    // and no direct-storage class. If the element cannot be located, the size from varanLobSize
    // stands and the error is cleared.
    if (size >= 0 && target->type == TYP_CLBFILE && target->accessor == nullptr && !direct) {
        uint64_t holder = 0;
        const unsigned char* at = recup_var(target, indexes, count, 'r', &holder);
        if (at != nullptr) size += clob_extents(at, holder);
        raz_err();
    }
    free_tmpvar(var);
    // A negative size is an error status and is returned as such, not stored as the result.
    return size < 0 ? static_cast<int>(size) : integer(value, size);
}

int ordsys_f(res_u* value, grctx* program, s_exp* cell) {
    if (cell->code != 175 && cell->code != 176) return err_tvl(26, "ordsys_f");
    int rc = untrusted(program, __LINE__, "ordsys_f");
    if (rc < 0) return rc;
    s_chf from, to;
    // Code 176 takes two names, from the header and the tail; code 175 takes one, from the header.
    if (cell->code == 176) {
        rc = two_names(program, cell, keyword(cell), &from, &to);
        return rc < 0 ? rc : file_status(value, tvf_rename(&from, &to));
    }
    owned_value name;
    rc = evalue(name.get(), program, cell->header);
    std::string text;
    if (rc >= 0) rc = text_of(name.get(), keyword(cell), &text);
    if (rc >= 0) rc = designation(text, &from);
    return rc < 0 ? rc : file_status(value, tvf_eff(&from));
}

int copfile_f(res_u* value, grctx* program, s_exp* cell) {
    int rc = untrusted(program, __LINE__, "copfile_f");
    s_chf from, to;
    // A refusal skips both the arguments and the copy, since each later step needs a non-negative
    // rc.
    if (rc >= 0) rc = two_names(program, cell, keyword(cell), &from, &to);
    return rc < 0 ? rc : file_status(value, tvf_copy(&from, &to));
}

int movfile_f(res_u* value, grctx* program, s_exp* cell) {
    int rc = untrusted(program, __LINE__, "movfile_f");
    s_chf from, to;
    if (rc >= 0) rc = two_names(program, cell, keyword(cell), &from, &to);
    return rc < 0 ? rc : file_status(value, tvf_move(&from, &to));
}

int cast_f(res_u* value, grctx* program, s_exp* cell) {
    owned_value given;
    // The class name, in the tail, is evaluated and checked before the reference in the header,
    // which is computed directly into value.
    int rc = evalue(given.get(), program, cell->tail);
    if (rc < 0) return rc;
    std::string name;
    if (given.v.type != TYP_CLBFILE) return err_tvl(10, "cast");
    rc = resultToUtf8(given.get(), &name);
    if (rc < 0) return rc;
    if (name.size() > static_cast<size_t>(NAME_MAX_BYTES)) name.resize(NAME_MAX_BYTES);
    rc = calcul(value, program, static_cast<unsigned>(cell->header));
    if (rc < 0) return rc;
    if (value->type != TYP_STRUCT) return err_tvl(10, "cast");
    s_chf chf;
    const bool root = name == "OBJECT";
    rc = getFileCanonicalPath(&chf, "STC", name.c_str(), "tvl", root ? "" : Vnomap[0], "", nullptr);
    if (rc < 0) return rc;
    unsigned type = 0;
    rc = getStcType(&chf, name.c_str(), &type);
    if (rc < 0) return rc;
    if (type == 0) return err_tvl(166, "%s", name.c_str());
    // References carry their class as TYP_STRUCT plus the class's number, so the number found must
    // be shifted before it can be compared with obj_type.
    const uint32_t target = type + TYP_STRUCT;
    const uint32_t current = value->obj_type;
    // Casting works up and down the inheritance, so one type accepting the other is enough. Only
    // the type is rewritten; the object referred to stays the same.
    if (accepts(current, target) || accepts(target, current)) {
        value->obj_type = target;
        return 0;
    }
    return err_tvl(10,
                   "cast(name:%s application:%s type:%i (is%s a class) reference type:%i (is%s a "
                   "class))",
                   name.c_str(), Vnomap[0], static_cast<int>(target),
                   isClassType(static_cast<uint16_t>(target)) ? "" : "'nt",
                   static_cast<int>(current),
                   isClassType(static_cast<uint16_t>(current)) ? "" : "'nt");
}

// Answers 0 for equal classes, 1 when only values differ, and 2 when the declarations differ in
// number, name, type or index ranges. Variables are matched by position, so the same variables in
// another order give 2.
int clacmp_f(res_u* value, grctx* program, s_exp* cell) {
    const int first = class_number(program, cell->header);
    if (first < 0) return first;
    const int second = class_number(program, cell->tail);
    if (second < 0) return second;
    const s_cls* a = Class[first];
    const s_cls* b = Class[second];
    if (a->var_count != b->var_count) return integer(value, 2);
    int answer = 0;
    for (int i = 0; i < a->var_count; ++i) {
        varan* x = &a->vars[i];
        varan* y = &b->vars[i];
        if (std::strncmp(x->name, y->name, 64) != 0 || x->ndim != y->ndim || x->type != y->type)
            return integer(value, 2);
        // For a variable of class type the name, dimensions and type are enough; its contents are
        // not compared.
        if (isClassType(static_cast<uint16_t>(x->type))) continue;
        const int ndim = std::min<int>(x->ndim, 4);
        int16_t xs[4] = {}, xl[4] = {}, ys[4] = {}, yl[4] = {};
        int rc = give_vrange(x, xs, xl, ndim, 0);
        if (rc >= 0) rc = give_vrange(y, ys, yl, ndim, 0);
        if (rc < 0) return rc;
        // Ranges must agree before values are read, because compare_elements applies the ranges of
        // the first variable to both.
        for (int d = 0; d < ndim; ++d)
            if (xs[d] != ys[d] || xl[d] != yl[d]) return integer(value, 2);
        // After a first difference in values no more are read, but the loop goes on, since a later
        // difference in declaration still overrides the 1. If variable 1 differs in value and
        // variable 3 in type, the answer is 2.
        if (answer == 0) {
            rc = compare_elements(x, y, ndim, xs, xl);
            if (rc < 0) return rc;
            answer = rc;
        }
    }
    return integer(value, answer);
}

int normpath_f(res_u* value, grctx* program, s_exp* cell) {
    owned_value given;
    int rc = evalue(given.get(), program, cell->header);
    if (rc < 0) return rc;
    std::string path;
    rc = text_of(given.get(), "normalizePath", &path);
    s_chf chf;
    if (rc >= 0) rc = designation(path, &chf);
    char normal[256] = "";
    if (rc >= 0) rc = tvf_normalize(&chf, normal);
    if (rc < 0) return rc;
    return text(value, normal, "chaine variable, normpath_f");
}

int checkpath_f(res_u* value, grctx* program, s_exp* cell) {
    owned_value given, flag;
    // The arguments of this call are linked cells, found by position through argument(), unlike
    // the header and tail pair of the file functions.
    int rc = evalue(given.get(), program, argument(program, cell, 1));
    if (rc < 0) return rc;
    std::string path;
    rc = text_of(given.get(), "checkPath", &path);
    if (rc < 0) return rc;
    rc = evalue(flag.get(), program, argument(program, cell, 2));
    if (rc < 0) return rc;
    if (flag.v.type != TYP_INTEGER) return err_tvl(10, "checkPath");
    s_chf chf;
    rc = designation(path, &chf);
    if (rc < 0) return rc;
    rc = tvf_checkpath(&chf, flag.v.int_val != 0 ? "w" : "r");
    // A non-negative outcome is passed on as it is, not reduced to 0 as file_status does.
    return rc < 0 ? rc : integer(value, rc);
}

int service_f(res_u* value, grctx*, s_exp*) {
    const int port = getasr();
    return port < 0 ? port : integer(value, port);
}

// A handler listed under several codes tells them apart by cell->code, so giving iofn_f or
// ordsys_f another code also means extending the check at its start.
int bind_system_functions() {
    const struct {
        int code;
        calc_fn handler;
    } rows[] = {
        {66, verd_f},       {67, copd_f},      {88, nbrusr_f},     {138, tvlmac_f},
        {139, tvluid_f},    {70, fsqfn_f},     {71, iofn_f},       {72, iofn_f},
        {127, iofn_f},      {148, null_f},     {192, nulluuid_f},  {153, lobsize_f},
        {175, ordsys_f},    {176, ordsys_f},   {242, copfile_f},   {243, movfile_f},
        {194, cast_f},      {203, clacmp_f},   {222, normpath_f},  {223, checkpath_f},
        {SERVICE_CODE, service_f},
    };
    for (const auto& row : rows) {
        const int rc = bind_calculator(row.code, row.handler);
        // Stops at the first failure; rows before it stay bound.
        if (rc < 0) return rc;
    }
    return 0;
}
