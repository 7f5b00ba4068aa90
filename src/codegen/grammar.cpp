// The builder object, its program, cell views, expressions, constants, names, classes,
// class identifiers, variable and symbol references, and saving.
#include "codegen/grammar.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/md5.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "parser/grammar_exception.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/image.h"
#include "values/date.h"
#include "values/dcb.h"

namespace grammar {

namespace {

std::string dateText(int d, int m, int y) {
    return "Incorrect date [" + std::to_string(d) + "/" + std::to_string(m) + "/" +
           std::to_string(y) + "]";
}

// Literal kinds: expression code and the constant store of the kind.
struct literal_kind {
    int code;
    int (Grammar::*store)(const NodeValue&);
};

// By the node value's kind (NodeValue::TEXT to NodeValue::BOOLEAN).
constexpr literal_kind runtimeTypes[] = {
    {306, &Grammar::addString},    {302, &Grammar::addInteger}, {303, &Grammar::addDecimal},
    {307, &Grammar::addDate4GL},   {307, &Grammar::addDateYData}, {384, &Grammar::addDatetime},
    {384, nullptr},                {299, &Grammar::addBoolean},
};

}  // namespace

void clear(InstructionsBlock::children_list& blocks) { blocks.clear(); }

// A negative store result is a failure to report, never an index to link.
void Grammar::storeFailed(int r, const char* store) {
    throw grammar_exception(std::string(store) + " failed with error " + std::to_string(r));
}

// Only ASCII a to z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through unaltered.
std::string Grammar::upper(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// --- Class-identifier table -------------------------------------------------------------------

uint64_t IdentTable::hashOf(int cls, std::string_view name) {
    const auto classBits = static_cast<uint64_t>(static_cast<uint32_t>(cls));
    return TextHash{}(name) ^ (classBits * 0x9E3779B97F4A7C15ULL);
}

// Linear probing from the hash's home slot, returning either the matching entry or the free slot
// where it would go. It needs a power-of-two table with at least one free slot, or the loop
// wouldn't end; emplace ensures both by starting at 64, doubling, and staying at most half full.
size_t IdentTable::slotOf(uint64_t hash, int cls, std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Entry& e = slots_[i];
        if (e.cell == 0) return i;
        if (e.hash == hash && e.cls == cls &&
            std::string_view(names_.data() + e.offset, e.length) == name)
            return i;
    }
}

int IdentTable::find(int cls, std::string_view name) const {
    // Before the first emplace the table has no slots, and slotOf would index an empty vector.
    if (count_ == 0) return 0;
    return slots_[slotOf(hashOf(cls, name), cls, name)].cell;
}

void IdentTable::emplace(int cls, std::string_view name, int cell) {
    if (names_.size() + name.size() > UINT32_MAX) throw std::bad_alloc();
    // Growth comes before the slot is looked up, as the swap would leave a reference into the old
    // slots dangling. With 64 slots the 33rd entry triggers it: 33 * 2 = 66 exceeds 64, giving
    // 128.
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<Entry> grown(slots_.empty() ? 64 : slots_.size() * 2);
        const size_t mask = grown.size() - 1;
        for (const Entry& e : slots_) {
            if (e.cell == 0) continue;
            size_t i = static_cast<size_t>(e.hash) & mask;
            while (grown[i].cell != 0) i = (i + 1) & mask;
            grown[i] = e;
        }
        slots_.swap(grown);
    }
    const uint64_t hash = hashOf(cls, name);
    Entry& e = slots_[slotOf(hash, cls, name)];
    // The first cell recorded for a class and name stays; a later one under the same key is
    // dropped.
    if (e.cell != 0) return;
    const auto offset = static_cast<uint32_t>(names_.size());
    names_.append(name);
    e = Entry{hash, cls, cell, offset, static_cast<uint32_t>(name.size())};
    ++count_;
}

// --- Construction and program ----------------------------------------------------------------

Grammar::Grammar(grctx* p) {
    if (p != nullptr) {
        program = p;
    } else {
        program = &ownProgram;
        const int r = init_pt_exp(&ownProgram, 0);
        if (r < 0) throw grammar_exception("init_pt_exp failed error:" + std::to_string(r));
        ownsProgram = true;
    }
    const int r = valpin(program);
    if (r < 0) {
        // The destructor doesn't run for a constructor that throws, so the program made above is
        // freed here.
        if (ownsProgram) Grammar_free(&ownProgram);
        throw grammar_exception("valpin failed error:" + std::to_string(r));
    }
    // Keys are an abbreviation, a colon and an empty name, as getClassKey builds them:
    // addClass("V", "") finds "V:" and returns 1 without storing a cell.
    classKeys = {{"V:", 1}, {"G:", 4}, {"M:", 5}, {"F:", 6}, {"S:", 7}, {"L:", 8}, {"R:", 9}};
    raz_err();
}

Grammar::~Grammar() {
    root.reset();
    currentBlock = nullptr;
    if (ownsProgram) Grammar_free(&ownProgram);
}

void Grammar::setFirstNode(int n) { program->gr_entry = n; }

std::string Grammar::getName() const { return program->gr_name; }

int Grammar::setError(int code, const std::string& text, int line, int column) {
    error = err_tvl(static_cast<int16_t>(code), "%s (line %i)", text.c_str(), line);
    // After the report: collecting a report's call stack in a running engine moves Verrl.
    Verrl = line;
    NumCol = column;
    return error;
}

// Replaces the file: an existing one is deleted before writing, and a negative status from the
// path lookup or the deletion is returned as is. Kind 0 writes with 't' and the digest, another
// kind with 's' and no digest.
int Grammar::save(const s_chf* file, int release, int kind, int passThrough,
                  const std::string& sourceHead) {
    char path[256] = "";
    const int exists = tvf_path(file, path);
    if (exists < 0) return exists;
    if (exists == 1) {
        const int st = tvl::file::delete_file(file);
        if (st < 0) return st;
    }
    const std::string head = sourceHead.substr(0, 255);
    unsigned char digest[16] = {};
    const s_gcl& dsc = program->gr_dsc;
    // The digest covers gc_cmx bytes of gr_dsc, starting after its first one. Without data the
    // length is 0, and digest serves merely as a non-null pointer.
    const unsigned char* bytes = dsc.gc_data != nullptr ? dsc.gc_data + 1 : digest;
    const int length = dsc.gc_data != nullptr ? static_cast<int>(dsc.gc_cmx) : 0;
    if (md5(bytes, length, digest) < 0) {
        Verrl = 0;
        error = err_tvl(140, "%s (line %i)", program->gr_name, 0);
        return error;
    }
    return Grammar_save(file, program, kind == 0 ? 't' : 's', static_cast<char>(release),
                        head.c_str(), kind == 0 ? digest : nullptr, "", passThrough != 0);
}

// --- Cells -----------------------------------------------------------------------------------

unsigned char* Grammar::getCellAt(s_gcl* container, int n) {
    return gcl_get_element_at(container, n);
}

Expression Grammar::getExpression(int n) {
    // Cells are numbered from 1 to gc_cmx; 0 stands for no cell and is refused here, so a caller
    // has to test for it before following a link.
    if (n < 1 || static_cast<uint32_t>(n) > program->gr_exp.gc_cmx)
        throw grammar_exception("no expression cell " + std::to_string(n));
    return Expression(gt_exp(program, n));
}

Instruction Grammar::getInstruction(int n) { return Instruction(ins(n)); }

s_ins* Grammar::ins(int n) {
    if (n < 1 || static_cast<uint32_t>(n) > program->gr_ins.gc_cmx)
        throw grammar_exception("no instruction cell " + std::to_string(n));
    return gt_ins(program, n);
}

Ident Grammar::getIdent(int n) {
    if (n < 1 || static_cast<uint32_t>(n) > program->gr_cid.gc_cmx)
        throw grammar_exception("no class-identifier cell " + std::to_string(n));
    return Ident(gt_cid(program, n));
}

int Grammar::getLastInstructionId() const { return static_cast<int>(program->gr_ins.gc_cmx); }

// A container grows by one step when a store finds it full, and each growth copies its whole
// block: a long script would copy its cells once per step. Every 32 cells built, a container
// with less than a quarter of its capacity free doubles instead (in whole steps, as a store grows
// it), while the memory limit leaves room for the new block twice over; the cells stored are the
// same, and a store still grows a container that fills up between two looks.
void Grammar::growNearlyFull() {
    builtSinceGrowth = 0;
    for (s_gcl* c : {&program->gr_exp, &program->gr_est, &program->gr_ins, &program->gr_ist,
                     &program->gr_int, &program->gr_ide, &program->gr_idx, &program->gr_stu,
                     &program->gr_cid, &program->gr_dcb}) {
        // A container without data is left alone. With gc_max 1000, 700 cells leave 300 free and
        // are passed over, while 760 leave 240, within the limit of 250, and lead to doubling.
        if (c->gc_data == nullptr || c->gc_max - c->gc_cmx > c->gc_max / 4) continue;
        // Computed in 64 bits, as the product may exceed 32. For gc_max 1000 and gc_len 20 the
        // doubled block takes 40000 bytes, and at least 80000 must be available.
        const uint64_t bytes = uint64_t{2} * c->gc_max * static_cast<uint32_t>(c->gc_len);
        // The comparison gives 0 once use has reached the limit, where a negative difference would
        // turn into a huge unsigned room.
        const uint64_t room = maxmem() > usemem() ? maxmem() - usemem() : 0;
        if (bytes > INT32_MAX / 2 || room < 2 * bytes) continue;
        gc_ext(c, static_cast<int>(c->gc_max));
    }
}

int Grammar::addExpression(int code, const Node* node, int objectLink, int header, int tail,
                           int type) {
    growAhead();
    const int e = stored(stfexp(program, code, objectLink, header, tail, type, 0), "stfexp");
    // One position record follows each stored expression, even for a null node, so gr_est grows in
    // step with gr_exp.
    storeLine(&program->gr_est, node);
    return e;
}

int Grammar::storeLine(s_gcl* container, const Node* node) {
    s_pos pos{0, 0};
    if (node != nullptr) {
        pos.t_line = static_cast<int32_t>(node->line) + 1;
        pos.t_char = node->column > 1 ? static_cast<int32_t>(node->column) - 1 : 0;
    }
    return stored(st_cel(container, &pos, 1), "storeLine");
}

// Returns the new tail, so a caller can pass the result back as first for the next link. With next
// 0 the tail is unchanged; otherwise first must be an existing cell, since getExpression throws on
// 0.
int Grammar::chainExpressions(int first, int next) {
    if (next == 0) return first;
    getExpression(first).setNext(next);
    return next;
}

// Returns the head of the chain, unlike the two-argument form, and skips zeros: 0, 5, 0, 7 links 5
// to 7 and returns 5.
int Grammar::chainExpressions(const std::vector<int>& expressions) {
    int first = 0;
    int previous = 0;
    for (int e : expressions) {
        if (e == 0) continue;
        if (previous != 0) getExpression(previous).setNext(e);
        else first = e;
        previous = e;
    }
    return first;
}

// --- Constants -------------------------------------------------------------------------------

int Grammar::addInteger(int value) { return stored(stfint(program, value), "stfint"); }

int Grammar::addInteger(const NodeValue& value) { return addInteger(value.integer); }

int Grammar::addLargeInteger(int64_t value) {
    return stored(stflargeint(program, value), "stflargeint");
}

int Grammar::addString(const NodeValue& value) {
    return stored(stfstr(program, value.toString().c_str()), "stfstr");
}

int Grammar::addDecimal(const NodeValue& value) {
    s_dcb d{};
    // A refused decimal text fails the generation: a negative constant link would compile.
    if (strdcb(&d, value.getDecimal().c_str()) < 0)
        throw grammar_exception("bad decimal " + value.getDecimal());
    return stored(stfdcb(program, &d), "stfdcb");
}

int Grammar::addDatetime(const NodeValue& value) {
    const int d = value.time.tm_mday;
    const int m = value.time.tm_mon + 1;
    // The month above counts from 0, as in the C library, but tm_year is taken as the full year,
    // with no 1900 offset.
    const int y = value.time.tm_year;
    // Checked before the fields are narrowed into the record, where a month of 257 would read 1.
    int number = 0;
    // The day number is discarded; the call just validates the date.
    if (ltodate(&number, y, m, d, 0) < 0) throw grammar_exception(dateText(d, m, y));
    s_dtm dtm{};
    dtm.seconds = static_cast<uint8_t>(value.time.tm_sec);
    dtm.minutes = static_cast<uint8_t>(value.time.tm_min);
    dtm.hours = static_cast<uint8_t>(value.time.tm_hour);
    dtm.day = static_cast<uint8_t>(value.time.tm_mday);
    dtm.month = static_cast<uint8_t>(value.time.tm_mon + 1);
    dtm.year = static_cast<uint16_t>(value.time.tm_year);
    // A time of day out of range would roll into the next day: refused like a bad date.
    if (value.time.tm_hour > 23 || value.time.tm_min > 59 || value.time.tm_sec > 59)
        throw grammar_exception("Incorrect time [" + std::to_string(value.time.tm_hour) + ":" +
                                std::to_string(value.time.tm_min) + ":" +
                                std::to_string(value.time.tm_sec) + "]");
    uint64_t seconds = 0;
    if (dtm2timestamp(&dtm, &seconds) < 0) throw grammar_exception(dateText(d, m, y));
    return addLargeInteger(static_cast<int64_t>(seconds));
}

// Stores day, month, year and day number, in that order, and returns the link of the number: 31
// December 2024 stores 31, 12, 2024 and then its number. The date is checked first, so a refused
// one adds no constant.
int Grammar::addDate4GL(const NodeValue& value) {
    const int d = value.time.tm_mday;
    const int m = value.time.tm_mon + 1;
    const int y = value.time.tm_year;
    int number = 0;
    if (ltodate(&number, y, m, d, 0) < 0) throw grammar_exception(dateText(d, m, y));
    addInteger(d);
    addInteger(m);
    addInteger(y);
    return addInteger(number);
}

int Grammar::addDateYData(const NodeValue& value) {
    const int d = value.time.tm_mday;
    const int m = value.time.tm_mon + 1;
    const int y = value.time.tm_year;
    int number = 0;
    if (ltodate(&number, y, m, d, 0) < 0) throw grammar_exception(dateText(d, m, y));
    // Year, month, day: the reverse of addDate4GL, with the day number still last and still the
    // one linked to.
    addInteger(y);
    addInteger(m);
    addInteger(d);
    return addInteger(number);
}

int Grammar::addBoolean(const NodeValue& value) { return value.boolean ? 210 : 209; }

int Grammar::addExpressionLiteral(const Node* node) {
    const int kind = node != nullptr ? node->value.kind : -1;
    // A null node arrives as kind -1 and throws here, as does a kind past the end of runtimeTypes,
    // whose rows must keep the order of the NodeValue kinds.
    if (kind < 0 || static_cast<size_t>(kind) >= std::size(runtimeTypes))
        throw grammar_exception("no runtime found for node value's type " + std::to_string(kind));
    const literal_kind& found = runtimeTypes[kind];
    const int e = addExpression(found.code, node, 0, 0, 0, 0);
    // The empty date of the filter dialect carries no number: it is stored as 0.
    const int object =
        found.store != nullptr ? (this->*found.store)(node->value) : addLargeInteger(0);
    // The link is set afterwards through a fresh view, because the expression cell is added before
    // its constant.
    getExpression(e).linkToObject(object);
    return e;
}

// --- Names and classes -----------------------------------------------------------------------

void Grammar::captureIdentifier(const std::string& text) { capturedIdentifier = upper(text); }

// Upper-cases the text, whereas the const char* overload stores it as given; a string literal
// picks that other overload.
int Grammar::addIdentifier(const std::string& text) {
    return stored(stfide(program, upper(text).c_str()), "stfide");
}

int Grammar::addIdentifier(const char* text) { return stored(stfide(program, text), "stfide"); }

std::string Grammar::getClassKey(const std::string& abbreviation, const std::string& name) {
    return abbreviation + ":" + name;
}

int Grammar::addClass(int namePosition) {
    // No abbreviation: the position is the class name.
    const s_cla cell{0, namePosition};
    return stored(stfcla(program, &cell), "stfcla");
}

int Grammar::addClass(const std::string& abbreviation, const std::string& name) {
    const std::string key = getClassKey(abbreviation, name);
    if (const auto k = classKeys.find(key); k != classKeys.end()) return k->second;
    std::vector<int> ids;
    if (abbreviation != "?") ids.push_back(addIdentifier(abbreviation));
    ids.push_back(addIdentifier(name));
    const s_cla cell{ids[0], ids.size() > 1 ? ids[1] : 0};
    const int c = stored(stfcla(program, &cell), "stfcla");
    // The latest cell replaces an earlier one under this key. addClass itself doesn't look here,
    // so a caller wanting reuse calls findClass first.
    addedClasses[key] = c;
    return c;
}

int Grammar::findClass(const std::string& abbreviation, const std::string& name) const {
    // Looks just at the classes stored by addClass; a predefined key such as "V:" gives 0.
    const auto found = addedClasses.find(getClassKey(abbreviation, name));
    return found != addedClasses.end() ? found->second : 0;
}

// Takes exactly one upper-case letter; an empty or longer text, or a letter outside the list,
// gives 0.
int Grammar::getFamilyClassId(const std::string& letter) {
    if (letter.size() != 1) return 0;
    switch (letter[0]) {
    case 'V': return 1;
    case 'S': return 7;
    case 'C': return 3;
    case 'M': return 5;
    case 'F': return 6;
    case 'L': return 8;
    case 'R': return 9;
    case 'X': return 10;
    default: return 0;
    }
}

int Grammar::addClassIdentifier(const std::string& name, const std::string& letter, int cls,
                                int nameId) {
    const int classField = cls != 0 ? cls : getFamilyClassId(letter);
    // A negative nameId asks for the name to be stored here as given, so declVariable and
    // getVariable upper-case it beforehand.
    if (nameId < 0) nameId = stored(stfide(program, name.c_str()), "stfide");
    // captureIdentifier upper-cased the captured text, so a match needs an upper-case name.
    if (!capturedIdentifier.empty() && capturedIdentifier == name) memberIdentifier = nameId;
    s_cid cell{classField, nameId, {0, 0}};
    const int c = stored(stfcid(program, &cell), "stfcid");
    identIds.emplace(cls, name, c);
    return c;
}

int Grammar::getIdentId(const std::string& name, const std::string& letter, int cls) {
    // Resolving the letter before the search makes letter "V" with cls 0 and an explicit class 1
    // share one cell per name.
    if (cls == 0) cls = getFamilyClassId(letter);
    if (const int found = identIds.find(cls, name); found != 0) return found;
    return addClassIdentifier(name, letter, cls, -1);
}

int Grammar::declVariable(const Node* node, const std::string& name, int type,
                          const std::string& letter) {
    const int a = addClassIdentifier(upper(name), letter, 0, -1);
    const int e = addExpression(309, node, 0, 0, 0, 0);
    Expression x = getExpression(e);
    x.linkToObject(a);
    x.setType(type);
    return e;
}

int Grammar::getVariable(const Node* node, const std::string& name, const std::string& letter,
                         int cls) {
    const int family = cls != 0 ? cls : getFamilyClassId(letter);
    // With no name the result is the class number itself, not an expression cell, so it can't be
    // linked as one.
    if (name.empty()) return family;
    const std::string NAME = upper(name);
    const int v = isSystemVariable(NAME);
    // A system variable needs no identifier cell: its number is the object link and the family
    // goes in the type field. A negative number means the name is an ordinary variable.
    if (v >= 0) return addExpression(310, node, v, 0, 0, family);
    return addExpression(309, node, getIdentId(NAME, letter, cls), 0, 0, 0);
}

int Grammar::addSymbol(const Node* node, const std::string& name) {
    if (isSystemVariable(name) > 0) return getVariable(node, name, "", 0);
    return addExpression(313, node, addIdentifier(name), 0, 0, 0);
}

int Grammar::addSymbolExpression(const Node* node) {
    // Two cells result: the symbol is added first so that the outer cell can link to it, and the
    // outer index is returned.
    const int s = addSymbol(node, node != nullptr ? node->value.toString() : std::string());
    return addExpression(315, node, s, 0, 0, 0);
}

}  // namespace grammar
