/*
 * Runs a statement that calls a web service with three mask pages and stores the answer in the
 * third. callws_i evaluates the operands and finds the pages, callws_send sends the request, the
 * pages' grammars and two records for each page, and callws_answer reads the reply. The variables
 * are reached through getmkobj, which is given wsvaro to write them and wsvari to read them back.
 * These callbacks share the records, counters and read position through globals, and the memory of
 * a call lives in one group that call_group frees.
 */
#include "interchange/callws.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/connect.h"
#include "comm/request.h"
#include "comm/transfer.h"
#include "comm/varaccess.h"
#include "comm/wsmsg.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "interp/cells.h"
#include "interp/value.h"
#include "store/toktab.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "values/layout.h"
#include "values/varstr.h"

// Records of the page being sent: Rwstrp takes the dimensions and length of its variables, Rwsval
// the values of their elements.
ws_record Rwstrp, Rwsval;
// Bytes and items added to the two records since the last reset. Nbshrt counts 16-bit words, three
// for a variable, while Nbvalu counts elements.
int Lnshrt = 0, Nbshrt = 0, Lnvalu = 0, Nbvalu = 0;
// Memory group of the call in progress, 0 outside one. record_append allocates from it, so it must
// be set before a record grows.
uint32_t Wsgroup = 0;
// Results block of the reply, its length, and the offset of the next item to read. The block
// belongs to Wsgroup and is forgotten with it.
const unsigned char* Bufret = nullptr;
int Lnbret = 0;
int Curret = 0;

namespace {

constexpr int HEADER = 6;          // u32 length and u16 count in front of a record's items
constexpr int TEXT_PARAMETER = 259;  // a request string of at most 255 UTF-8 bytes
constexpr int TYPED_RECORD_MAX = 1024;

const char* keyword() { return recup_tok(3, CALLWS_CODE); }

int bad_answer(const char* what) { return err_tvl(WS_SERIALIZATION, "callws_i: %s", what); }

// Numbers travel with the high byte first, whatever the machine's order: the bytes 1 and 2 read as
// 258.
unsigned get_u16(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }
uint32_t get_u32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Only the low 16 bits are written, so a count that may be larger has to be checked first, as
// record_close does.
void put_u16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
void put_u32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Appends n bytes to a record, growing it in the call's group by whole steps.
int record_append(ws_record& r, const void* bytes, int n) {
    if (r.length + n > r.capacity) {
        // Rounds up to a multiple of the step: if the step were 1000, a need of 1001 bytes would
        // give 2000.
        const int wanted = (r.length + n + WS_RECORD_STEP - 1) / WS_RECORD_STEP * WS_RECORD_STEP;
        void* grown = r.data == nullptr ? tvg_malloc(Wsgroup, static_cast<size_t>(wanted))
                                        : tvg_realloc(Wsgroup, r.data, static_cast<size_t>(wanted));
        if (grown == nullptr) return memoryStatus();
        // The record takes the new block and capacity only once the allocation has succeeded.
        r.data = static_cast<unsigned char*>(grown);
        r.capacity = wanted;
    }
    std::memcpy(r.data + r.length, bytes, static_cast<size_t>(n));
    r.length += n;
    return 0;
}

// Empties a record down to its header, which the page's walk fills in at its end.
int record_reset(ws_record& r) {
    // Block and capacity are kept, so the next page writes into the memory the previous one has
    // already obtained.
    r.length = 0;
    const unsigned char header[HEADER] = {};
    return record_append(r, header, HEADER);
}

// Writes the header: the length of what follows the length word (items + 2) and the count.
int record_close(ws_record& r, int item_bytes, int count) {
    // The count has to fit its 16-bit field. Two variables in Rwstrp make 12 item bytes and 6
    // words: the length word holds 14, and the whole record is 18 bytes.
    if (count > 0xFFFF) return err_tvl(50, "callws_i: %d items in one record", count);
    put_u32(r.data, static_cast<uint32_t>(item_bytes + 2));
    put_u16(r.data + 4, static_cast<unsigned>(count));
    return 0;
}

// Types whose record carries a 32-bit length; the other accepted types have a single length byte.
bool long_record_type(unsigned code) { return code == TYP_BLBFILE || code == TYP_CLBFILE; }

bool typed_record_type(unsigned code) {
    switch (code) {
    case TYP_BOOLEAN: case TYP_LIBELLE: case TYP_SHORTINT: case TYP_INTEGER: case TYP_DECIMAL:
    case TYP_FLOAT: case TYP_DOUBLE: case TYP_CHAR: case TYP_DATE: case TYP_IBMDCB:
    case TYP_CHARZ: case TYP_CHARU: case TYP_UUIDENT: case TYP_DATETIME: case TYP_HANDLE:
        return true;
    default: return false;
    }
}

// The page's variable of that name, refused when it has two or more dimensions.
int page_variable(mkpg* page, const char* name, varan** out) {
    // At most one dimension is allowed, as an item of the answer has room for one index word only.
    varan* var = cher_var(page->cls, name);
    if (var == nullptr) return err_tvl(6, "%.64s", name);
    if (var->ndim >= 2) return err_tvl(4, "%.64s", var->name);
    *out = var;
    return 0;
}

// The page variable of that name with its elements: its dimension (one without dimension),
// its index count and its first index.
struct elements {
    int count, indexes;
    int16_t low;
};
int page_elements(mkpg* page, const char* name, varan** var_out, elements* e) {
    const int st = page_variable(page, name, var_out);
    if (st < 0) return st;
    const varan* var = *var_out;
    // A variable without dimension is handled as one element reached with no index. With a
    // dimension of 3 and a first index of -1, the elements are -1, 0 and 1.
    e->indexes = var->ndim == 0 ? 0 : 1;
    e->count = var->ndim == 0 ? 1 : var->dim;
    e->low = 0;
    if (e->indexes == 0) return 0;
    int16_t size = 0;
    return give_vrange(*var_out, &size, &e->low, 1, 0);
}

// One value item of an element: a long record for a blob or clob variable, else a typed record.
int append_value(varan* var, res_u* value) {
    // The variable's type selects the form of the record, and Lnvalu grows by the same n bytes
    // that are appended, so that record_close can write the right length.
    if (long_record_type(var->type)) {
        std::string record;
        const int n = wl_clb(record, value);
        if (n < 0) return n;
        Lnvalu += n;
        return record_append(Rwsval, record.data(), n);
    }
    unsigned char record[TYPED_RECORD_MAX];
    const int n = rs2akp(record, sizeof record, value, 0);
    if (n < 0) return n;
    // A conversion that yields no bytes is an error: an empty item would be counted in Nbvalu
    // without being in the record.
    if (n == 0) return err_tvl(50, "%.64s", var->name);
    Lnvalu += n;
    return record_append(Rwsval, record, n);
}

// A call text: the value of an expression that must be a text, as UTF-8 of at most 255 bytes.
int call_text(grctx* program, int node, std::string* out) {
    out->clear();
    // An operand that was left out has node 0 and gives an empty text, not an error.
    if (node == 0) return 0;
    const int rc = eval_text(program, node, out);
    // The evaluation reports a value that is not a text with 1, which becomes error 70 here;
    // negative codes are passed on.
    if (rc == 1) return err_tvl(70, "%s", keyword());
    if (rc < 0) return rc;
    cut_utf8(out, 255);
    return 0;
}

// The cells of a list from `first`, at most `most` + 1 of them counted.
int list_length(grctx* program, int first, int most, int* nodes) {
    int n = 0;
    for (int node = first; node != 0; ++n) {
        const s_exp* cell = exp_at(program, node, "callws_i");
        if (cell == nullptr) return recorded();
        // Ends the walk at the first surplus cell, before nodes would overflow: with most at 3, a
        // list of ten cells returns 4. Callers only need to know that it is too long.
        if (n >= most) return n + 1;
        nodes[n] = node;
        node = cell->next;
    }
    return n;
}

// Frees the call's group and forgets what lived in it, on every way out of the statement.
struct call_group {
    explicit call_group(uint32_t g) { Wsgroup = g; }
    ~call_group() {
        tvg_free(Wsgroup);
        Wsgroup = 0;
        // The blocks went with the group. A stale capacity would make record_append write into
        // freed memory during the next call.
        Rwstrp = Rwsval = ws_record{};
        Bufret = nullptr;
        Lnbret = Curret = 0;
    }
    // A copy would free the same group a second time.
    call_group(const call_group&) = delete;
    call_group& operator=(const call_group&) = delete;
};

}  // namespace

// Measures the record at the start of room bytes, without converting it. Gives -1 when the type is
// not accepted or the record would pass the end, so a caller can check before wsassign reads it.
int ws_record_size(const unsigned char* record, int room) {
    if (room < 2) return -1;
    const unsigned code = record[0] + 256u;
    if (long_record_type(code)) {
        if (room < 6) return -1;
        const uint32_t n = get_u32(record + 2);
        // Compared as unsigned numbers, so a length with its top bit set is refused and does not
        // turn negative. With a room of 10, a length of 4 gives size 10 and a length of 5 gives
        // -1.
        return n > static_cast<uint32_t>(room - 6) ? -1 : static_cast<int>(n) + 6;
    }
    if (!typed_record_type(code)) return -1;
    const int size = 2 + noct(code, record[1]);
    return size > room ? -1 : size;
}

// Converts one record and stores it in the variable's element. It gets no room to check against,
// so the record must have been measured by ws_record_size. A negative result is an error;
// otherwise it is the converted size, which for a blob leaves out the two leading bytes.
int wsassign(varan* var, int16_t* index, const unsigned char* record, int count) {
    const unsigned code = record[0] + 256u;
    // A negative count takes the number of indexes from the variable itself.
    const int n = count >= 0 ? count : var->ndim == 0 ? 0 : 1;
    tvl::result value{};
    auto* v = reinterpret_cast<res_u*>(&value);
    int size;
    if (code == TYP_BLBFILE) {
        // The long record holds the bytes after its length; the value's block has the length in
        // front.
        const uint32_t bytes = get_u32(record + 2);
        value.res_group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "wsassign");
        value.blob = value.res_group == 0 ? nullptr
                                          : static_cast<unsigned char*>(tvg_malloc(
                                                value.res_group, static_cast<size_t>(bytes) + 4));
        if (value.blob == nullptr) {
            value.releaseGroup();
            return memoryStatus();
        }
        // Copies the length word along with the data: for 3 bytes of data, 7 bytes are copied.
        std::memcpy(value.blob, record + 2, static_cast<size_t>(bytes) + 4);
        value.type = TYP_BLBFILE;
        size = static_cast<int>(bytes) + 4;
    } else {
        size = akp2rs(v, record, code == TYP_CLBFILE ? VAD_UTF8 : 0);
    }
    int st = size < 0 ? size : 0;
    // Blob and clob variables are written through their address, obtained for writing; other types
    // go through assign, whatever the type of the record.
    if (st >= 0 && long_record_type(var->type)) {
        uint64_t holder = 0;
        unsigned char* at = recup_var(var, index, n, 'w', &holder);
        st = at == nullptr ? err_tvl(8, "%.64s", var->name)
                           : rs2vad(at, holder, var->type, var->length, v, 0);
    } else if (st >= 0) {
        st = assign(var, index, n, v);
    }
    // Reached after a failure too, so the value's group is released on either path.
    value.releaseGroup();
    return st < 0 ? st : size;
}

// Called for a variable of a page being sent. Adds one item to Rwstrp and one value record per
// element to Rwsval, so both records keep the variables in the same order.
int wsvaro(mkpg* page, int, const char* name, int, int, int) {
    varan* var = nullptr;
    elements e{};
    int st = page_elements(page, name, &var, &e);
    if (st < 0) return st;
    unsigned char item[6];
    // The dimension is written twice, then the length: a variable of dimension 3 and length 10
    // gives the words 3, 3 and 10, and one without dimension starts with 1 and 1.
    const unsigned dimension = var->ndim == 0 ? 1 : var->dim;
    put_u16(item, dimension);
    put_u16(item + 2, dimension);
    put_u16(item + 4, var->length);
    if ((st = record_append(Rwstrp, item, sizeof item)) < 0) return st;
    Lnshrt += 6;
    Nbshrt += 3;
    for (int i = 0; i < e.count; ++i) {
        int16_t index = static_cast<int16_t>(e.low + i);
        owned_value value;
        st = get_value(var, &index, e.indexes, value.get());
        if (st >= 0) st = append_value(var, value.get());
        if (st < 0) return st;
        ++Nbvalu;
    }
    return 0;
}

// Takes from the results block as many items as the variable has elements, starting at Curret,
// which carries on from one variable to the next. The answer must therefore follow the order in
// which getmkobj visits the variables. Elements stored before a failure keep their new values.
int wsvari(mkpg* page, int, const char* name, int, int, int) {
    varan* var = nullptr;
    elements e{};
    int st = page_elements(page, name, &var, &e);
    if (st < 0) return st;
    for (int i = 0; i < e.count; ++i) {
        // The four bytes of the item head must be there before the index is read. In a block
        // shorter than four bytes the limit is negative, so the test fails at once.
        if (Curret < 0 || Curret > Lnbret - 4)
            return bad_answer("results block ends in an item head");
        int16_t index = static_cast<int16_t>(get_u16(Bufret + Curret + 2));
        // With a first index of 1 and three elements, 1 to 3 are accepted, in whatever order they
        // come. Without a dimension the index word is not looked at.
        if (e.indexes != 0 && (index < e.low || index - e.low >= e.count))
            return bad_answer("index word outside the variable");
        const int size = ws_record_size(Bufret + Curret + 4, Lnbret - Curret - 4);
        if (size < 0) return bad_answer("value record past the results block");
        if ((st = wsassign(var, &index, Bufret + Curret + 4)) < 0) return st;
        // Steps over head and record: from offset 2, a record of 8 bytes leads to 14.
        Curret += 4 + size;
    }
    return 0;
}

// Reads the reply in the order it arrives: a three-byte frame with the length of the head, the
// head, the returned block, then the results block. The third page is filled before a status other
// than 0 is reported.
int callws_answer(int ids, mkpg* page) {
    unsigned char frame[3];
    int st = rl_ack(ids, frame, sizeof frame);
    if (st < 0) return st;
    const int length = static_cast<int>(get_u16(frame + 1));
    // The extra byte keeps the request above zero when the head is empty.
    auto* head = static_cast<unsigned char*>(tvg_malloc(Wsgroup, static_cast<size_t>(length) + 1));
    if (head == nullptr) return memoryStatus();
    if ((st = rl_ack(ids, head, length)) < 0) return st;
    // The status occupies bytes 8 and 9, so the head needs at least ten. The texts behind it may
    // be absent, and the message then stays empty.
    if (length < 10) return bad_answer("reply head without its status");
    const int status = static_cast<int>(get_u16(head + 8));
    // Behind the error line: the program name, a flag byte, the message (request strings).
    std::string message;
    int at = 12;
    for (int part = 0; part < 2 && at + 4 <= length; ++part) {
        // The size word counts two bytes in front of the text. A program name with size 5 at
        // offset 12 has 3 bytes of text, and the message follows at 12 + 2 + 5 + 1 = 20.
        const int size = static_cast<int>(get_u16(head + at));
        if (size < 2 || at + 2 + size > length) return bad_answer("reply head text past its end");
        if (part == 1) message.assign(reinterpret_cast<const char*>(head + at + 4),
                                      static_cast<size_t>(size - 2));
        at += 2 + size + (part == 0 ? 1 : 0);
    }

    // A length with its top bit set comes back as a negative number without any error recorded.
    auto message_failure = [](int n) {
        // The number is passed on as an error code only when an error is recorded and it is above
        // -1000; otherwise it is taken for a bad length.
        return Errtvl != 0 && n > -1000 ? n : bad_answer("block length");
    };
    unsigned char* returned = nullptr;
    // This block comes before the results on the link, so it has to be read to reach them.
    const int returned_length = recv_ZQ_protocol_msg(ids, Wsgroup, &returned);
    if (returned_length < 0) return message_failure(returned_length);
    unsigned char* results = nullptr;
    const int results_length = recv_ZQ_protocol_msg(ids, Wsgroup, &results);
    if (results_length < 0) return message_failure(results_length);
    if (results_length < 2) return bad_answer("results block without its count");
    Bufret = results;
    Lnbret = results_length;
    // The first two bytes are the count; the items start behind them.
    Curret = 2;
    st = getmkobj(page, nullptr, nullptr, nullptr, nullptr, nullptr, wsvari, nullptr, nullptr);
    if (st < 0) return st;
    // Reported last, so an error met while storing the results takes precedence over the service's
    // status.
    if (status != 0) return err_tvl(status, "%s", message.c_str());
    return 0;
}

int callws_send(const char* host, const char* const texts[5], mkpg* const pages[3],
                uint32_t group) {
    // From here on the group belongs to this function and is freed on every return, even when the
    // connection fails. The caller must not free it.
    call_group owner(group);
    int ids = 0;
    int st = serverInitialize(host, nullptr, SERVICE_WEBSERVICE, nullptr, &ids);
    if (st < 0) return st;

    std::string body(1, '\1');
    for (int i = 0; i < 5; ++i) {
        char parameter[TEXT_PARAMETER];
        // The text may be UTF-8 or 8-bit; bytes that are not valid UTF-8 are widened one by one
        // and do not fail the call.
        const std::u16string units = convert::utf8::utf16_or_8bit(texts[i]);
        const int n = reqstu(parameter, sizeof parameter, units.c_str());
        if (n < 0) return n;
        body.append(parameter, static_cast<size_t>(n));
    }
    unsigned char tables[3][16] = {};
    int largest = 0;
    const int containers = nb_containers_gr(ids);
    for (int p = 0; p < 3; ++p) {
        int size = 0;
        if ((st = getGrammarSize(&pages[p]->program, tables[p], &size, ids)) < 0) return st;
        // One work buffer serves the three pages in turn, so it needs the size of the largest.
        largest = std::max(largest, size);
        // Two bytes are sent for each container; a table of 16 bytes has room for eight.
        body.append(reinterpret_cast<const char*>(tables[p]), 2 * static_cast<size_t>(containers));
    }
    // The entries follow in a loop of their own, because the request holds the three tables first
    // and then the three entries.
    for (int p = 0; p < 3; ++p) {
        unsigned char entry[2];
        put_u16(entry, static_cast<unsigned>(pages[p]->program.gr_entry));
        body.append(reinterpret_cast<const char*>(entry), 2);
    }
    if ((st = wr_req(ids, 0, static_cast<int>(body.size()), body.data())) < 0) return st;

    auto* work = static_cast<unsigned char*>(
        tvg_malloc(Wsgroup, static_cast<size_t>(std::max(largest, 1))));
    if (work == nullptr) return memoryStatus();
    for (int p = 0; p < 3; ++p)
        if ((st = sendGrammarElements(ids, tables[p], &pages[p]->program, work)) < 0) return st;

    for (mkpg* page : {pages[0], pages[1], pages[2]}) {
        // Counters and records start afresh for each page, as record_close writes the totals of
        // one page only.
        Lnshrt = Nbshrt = Lnvalu = Nbvalu = 0;
        if ((st = record_reset(Rwstrp)) < 0 || (st = record_reset(Rwsval)) < 0) return st;
        st = getmkobj(page, nullptr, nullptr, nullptr, nullptr, nullptr, wsvaro, nullptr, nullptr);
        // The headers can be written only now that the totals are known. Each step runs only if
        // the one before succeeded, and the dimensions are sent ahead of the values.
        if (st >= 0) st = record_close(Rwstrp, Lnshrt, Nbshrt);
        if (st >= 0) st = record_close(Rwsval, Lnvalu, Nbvalu);
        if (st >= 0) st = wl_req(ids, Rwstrp.data, Rwstrp.length);
        if (st >= 0) st = wl_req(ids, Rwsval.data, Rwsval.length);
        if (st < 0) return st;
    }
    return callws_answer(ids, pages[2]);
}

// Returns the node of the next statement on success and a negative code on error. The number of
// pages is checked before a text is evaluated, and the group is obtained last, so the earlier
// returns have nothing to free.
int callws_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "callws_i");
    if (ins == nullptr) return recorded();
    int page_nodes[3] = {};
    int count = list_length(program, ins->elt2, 3, page_nodes);
    if (count < 0) return count;
    if (count != 3) return err_tvl(69, "%s", keyword());

    // first, second and host, then a, b and c.
    std::string given[6];
    int text_nodes[3] = {};
    count = list_length(program, ins->elt1, 3, text_nodes);
    if (count < 0) return count;
    if (count > 3) return err_tvl(69, "%s", keyword());
    int st = 0;
    // One to three texts may be given; those missing stay empty in given.
    for (int i = 0; i < count && st >= 0; ++i) st = call_text(program, text_nodes[i], &given[i]);
    if (st >= 0 && ins->elt3 != 0) {
        const s_exp* triple = exp_at(program, ins->elt3, "callws_i");
        if (triple == nullptr) return recorded();
        const int parts[3] = {triple->objectId, triple->header, triple->tail};
        for (int i = 0; i < 3 && st >= 0; ++i) st = call_text(program, parts[i], &given[3 + i]);
    }
    if (st < 0) return st;

    mkpg* pages[3] = {};
    for (int i = 0; i < 3; ++i) {
        const int number = give_gnum(program, gt_exp(program, page_nodes[i])->code, MASK_KIND);
        if (number < 0) return number;
        pages[i] = loaded_page(number);
        if (pages[i] == nullptr) return err_tvl(7, "%s: mask page %d", keyword(), number);
    }
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "callws_i");
    if (group == 0) return memoryStatus();
    // Order of the request: first, second, c, a, b. The host, given[2], is not among them and only
    // selects the server. The pointers stay valid because given outlives the call.
    const char* const texts[5] = {given[0].c_str(), given[1].c_str(), given[5].c_str(),
                                  given[3].c_str(), given[4].c_str()};
    st = callws_send(given[2].c_str(), texts, pages, group);
    return st < 0 ? st : ins->next;
}
