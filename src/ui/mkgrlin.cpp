/*
 * Builds and sends the requests that create lists and trees and keep a grid's lines on the client
 * in step with the page. Line changes go through tblchl, which updates t_ncl, the client's line
 * count, before the request for them leaves, and adds or drops the false last line as the grid
 * stops or starts being full. tabac counts nested brackets in t_brackets, so an inner one is
 * counted but not sent, and ends by asking tblchl for the lines in use the client lacks.
 */
#include "ui/mkgrlin.h"

#include <algorithm>
#include <string>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "ui/identity.h"
#include "ui/mkges.h"
#include "ui/mkload.h"
#include "ui/pageinput.h"
#include "ui/request_body.h"

namespace {

using tvl::log::UI;

constexpr const char* SOURCE = "src/mkgrlin";
// Longest column title of a list column request. (An identity, at most 20 bytes, always fits.)
constexpr int TITLE_MAX = 244;
// Request codes.
constexpr int TM_TABLE = 14, TM_NO_ACTION = 17;
constexpr int TM_CREATE = 1, TM_BRACKET = 38, TM_GREY = 64, TM_NO_ACTION_TABLE = 21;
constexpr int CREATE_LIST = 33, CREATE_LIST_COLUMN = 34, CREATE_TREE = 41, TREE_LINE = 42;
// The width field of a list column whose values are dates or times.
constexpr int DATE_WIDTH_FIELD = 32;

bool date_column(int type) { return (type >= 300 && type <= 305) || type == 307; }

// A cut body ends here as error 26 and nothing is sent; line is the caller's own, so the message
// points at the request that was too long.
int send(const request_body& body, int line) {
    if (body.cut) return err_tvl(26, "%s:%d.%s", SOURCE, line, "request too long");
    return snd_rq(Tcomid, 0, body.data, body.length);
}

s_mis table_field(const mktbl* table) {
    s_mis id{};
    const std::string text = page_prefix(table->page) + table->ident;
    text.copy(id.text, sizeof id.text - 1);
    return id;
}

void table_identity(request_body& body, const mktbl* table) {
    const s_mis id = table_field(table);
    body.identity(Reqist, &id);
}

// A count below 1 sends nothing and is a success, so callers may pass a computed count without
// testing it.
int line_request(const mktbl* table, int operation, int position, int count) {
    if (count < 1) return 0;
    tvl::log::trace(UI, "Envoi demande au client - opt %d - rng %d - nbl %d ", operation,
                    position, count);
    request_body body;
    body.byte(TM_TABLE);
    body.byte(operation);
    table_identity(body, table);
    body.u16(position);
    body.u16(count);
    return send(body, __LINE__);
}

int delete_lines(mktbl* t, int position, int count) {
    tvl::log::trace(UI, "Sup. lignes (FN_SLT)");
    // A full client grid has no false last line, so one is added before the deletion: with t_nbl
    // 10 and t_ncl 10, deleting 2 lines at 3 sends FN_ALT at 10 for 1, then FN_SLT at 3 for 2, and
    // t_ncl becomes 8.
    if (t->t_ncl >= t->t_nbl) {
        tvl::log::trace(UI, "Ajouter fausse derniere - Envoi demande au client");
        if (const int st = line_request(t, FN_ALT, t->t_nbl, 1); st < 0) return st;
    }
    t->t_ncl = static_cast<int16_t>(std::max(0, t->t_ncl - count));
    return line_request(t, FN_SLT, position, count);
}

int add_lines(mktbl* t, int position, int count) {
    tvl::log::trace(UI, "Ajout lignes (FN_ALT)");
    const int v = t->t_ncl, w = t->t_nbl;
    // The comparison is strict because reaching w uses up the false last line; below that it stays
    // and just the new lines are sent.
    if (v + count < w) {
        t->t_ncl = static_cast<int16_t>(v + count);
        return line_request(t, FN_ALT, position, count);
    }
    count = w - v;
    if (count <= 0) return 0;
    if (v > 0 && position < w) {
        tvl::log::trace(UI, "Virer la fausse derniere - Envoi demande au client");
        if (const int st = line_request(t, FN_SLT, v + 1, 1); st < 0) return st;
        position = std::min<int>(position, t->t_ncl);
        t->t_ncl = static_cast<int16_t>(v + count);
        return line_request(t, FN_ALT, position, count);
    }
    // The false last line becomes a real one.
    t->t_ncl = static_cast<int16_t>(w);
    // One line fewer is asked for, as the false line counts as the last: from v 0 to w 10 the
    // request is for 9, and when a single line is missing nothing is sent.
    return line_request(t, FN_ALT, position, count - 1);
}

// A list or tree creation: 14, 1, what, the id, two u16 and a byte.
int create(int what, int id, int a, int b, int c) {
    request_body body;
    body.byte(TM_TABLE);
    body.byte(TM_CREATE);
    body.byte(what);
    body.u32(static_cast<uint32_t>(id));
    body.u16(a);
    body.u16(b);
    body.byte(c);
    return send(body, __LINE__);
}

}  // namespace

int tblinst(const mktbl* table, char* buffer, int size) {
    const s_mis id = table_field(table);
    return Reqist(buffer, size, &id);
}

int chgnlstb(mktbl* table, int n) {
    table->t_nls = static_cast<int16_t>(std::clamp<int>(n, 0, std::max<int>(0, table->t_nbl)));
    return table->t_nls;
}

int tblchl(mktbl* table, int operation, int position, int count) {
    tvl::log::trace(UI, "tblchl(opt:%i, rng:%i, nbl:%i)", operation, position, count);
    // A negative count moves nothing.
    count = std::max(0, count);
    switch (operation) {
        case FN_SLT: return delete_lines(table, position, count);
        case FN_ALT: return add_lines(table, position, count);
        default: return line_request(table, operation, position, count);
    }
}

int tabac(stpg* state, int t, int option) {
    tvl::log::trace(UI, "tabac num tableau: %u - option: %u", static_cast<unsigned>(t),
                    static_cast<unsigned>(option));
    mkpg* page = state != nullptr ? state->p_mkp : nullptr;
    if (page == nullptr || page->tables == nullptr || t < 1 || t > page->table_count)
        return err_tvl(35, "%s:%d.%s", SOURCE, __LINE__, "tabac");
    mktbl* table = &page->tables[t - 1];
    request_body body;
    if (state->p_fkl != 0) {
        if (option == 1) {
            tvl::log::trace(UI, "return cas 1 - opt==1");
            return 0;
        }
        body.byte(TM_NO_ACTION);
        body.byte(TM_NO_ACTION_TABLE);
        table_identity(body, table);
        // A failed send returns before the count changes, so the bracket is not taken as open.
        if (table->t_brackets == 0)
            if (const int st = send(body, __LINE__); st < 0) return st;
        ++table->t_brackets;
    } else {
        tvl::log::trace(UI, "tabac - Dans if (pc->p_fkl == 0) ");
        int sent_option = option, lines = 0;
        if (table->t_lpp >= table->t_nls || table->t_sent != 0) {
            // Option 3 counts what lies past the first page, so t_nls 25 and t_lpp 10 give 15; the
            // other options count all lines in use.
            lines = option == 3 ? std::max(0, table->t_nls - table->t_lpp) : table->t_nls;
            table->t_sent = 1;
        } else {
            // There is more than one page of lines and t_sent is still 0: the count is one page,
            // and a start goes out as option 2 instead of 0.
            lines = table->t_lpp;
            if (option == 0) sent_option = 2;
        }
        body.byte(TM_TABLE);
        body.byte(TM_BRACKET);
        table_identity(body, table);
        body.byte(sent_option);
        if (getProtocolVersion(Tcomid) >= 4) body.u16(lines);
        if ((table->t_brackets == 0 && option != 1) || (table->t_brackets == 1 && option == 1)) {
            tvl::log::trace(UI, "Envoi demande au client (impri_ec)");
            if (const int st = send(body, __LINE__); st < 0) return st;
        }
        // An end without its start leaves the count at 0.
        table->t_brackets = static_cast<int16_t>(
            option == 1 ? std::max(0, table->t_brackets - 1) : table->t_brackets + 1);
    }
    // With t_ncl 3 and t_nls 7 this adds 4 lines from position 4.
    if (table->t_ncl < table->t_nls)
        return tblchl(table, FN_ALT, table->t_ncl + 1, table->t_nls - table->t_ncl);
    return 0;
}

int crelis(int list, int a, int b, int c) { return create(CREATE_LIST, list, a, b, c); }
int crearb(int tree, int a, int b, int c) { return create(CREATE_TREE, tree, a, b, c); }

int crecls(int list, int column, const char16_t* title, int type, int width) {
    request_body body;
    body.byte(TM_TABLE);
    body.byte(TM_CREATE);
    body.byte(CREATE_LIST_COLUMN);
    body.u32(static_cast<uint32_t>(list));
    body.byte(column);
    // Date and time types ignore width; the others send four times it, 12 giving 48.
    body.u16(date_column(type) ? DATE_WIDTH_FIELD : 4 * width);
    body.byte(0);
    body.byte(type & 0xFF);
    body.string16(title, TITLE_MAX);
    return send(body, __LINE__);
}

int crecar(int tree, int column, const unsigned char* block) {
    if (block == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "crecar");
    request_body body;
    body.byte(TM_TABLE);
    body.byte(TM_CREATE);
    body.byte(TREE_LINE);
    body.u32(static_cast<uint32_t>(tree));
    body.byte(column);
    // The length is high byte first and the loop copies its two bytes as well: a block starting 0,
    // 3 sends five bytes. The loop ends early once the body is cut, and send then reports it.
    const int n = block[0] << 8 | block[1];
    for (int i = 0; i < 2 + n && !body.cut; ++i) body.byte(block[i]);
    return send(body, __LINE__);
}

int ouclar(const s_mis* identity, int column, const unsigned char* data, int length) {
    // Null data is accepted with length 0; the upper limit is what the u16 written before the data
    // can hold.
    if (identity == nullptr || (data == nullptr && length > 0) || length < 0 || length > 0xFFFF)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "ouclar");
    request_body body;
    body.byte(TM_TABLE);
    body.byte(TM_CREATE);
    body.byte(TREE_LINE);
    body.identity(Reqist, identity);
    body.byte(column);
    body.u16(length);
    for (int i = 0; i < length && !body.cut; ++i) body.byte(data[i]);
    return send(body, __LINE__);
}

int grise(uint32_t id, int value) {
    request_body body;
    body.byte(TM_TABLE);
    body.byte(TM_GREY);
    body.u32(id);
    body.byte(value);
    return send(body, __LINE__);
}
