// The selection box: a list of texts shown in a box of its own, from which the user picks one.
#include <algorithm>
#include <string>
#include <vector>

#include "comm/request.h"
#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/value.h"
#include "store/grctx.h"
#include "ui/dlgstmt.h"
#include "ui/identity.h"
#include "ui/inputbox.h"
#include "ui/mkgrlin.h"
#include "ui/request_body.h"
#include "ui/stmtargs.h"
#include "ui/uireq.h"
#include "ui/window.h"
#include "ui/listwin.h"
#include "values/convert.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

constexpr int SELBOX = 140;
constexpr char SEL_BOX[] = "_sel";
// Each item and the title in one slot of 256 units.
constexpr size_t ITEM_UNITS = 256;
// Item numbers travel as u16.
constexpr size_t ITEMS_MAX = 65535;
constexpr int LINE_MAX = 1501;
constexpr int ANSWER_SIZE = 511;
constexpr int WITH_CLAUSE = 94;
constexpr int BOX_KIND = 13, LIST_BASE = 8449, LIST_OPTION = 35, COLUMN_TYPE = 306;
constexpr int SCREEN = 14, LIST_BEGIN = 36, LIST_END = 37;

// Closes the box entry "_sel" however the statement ends.
struct sel_entry {
    int box = 0;
    ~sel_entry() {
        if (box > 0) cl_box(SELBOX, box, 0);
    }
};

// The texts of a list, each value in its text form and cut to its slot.
int list_texts(grctx* program, int node, std::vector<std::u16string>* out) {
    return for_each_value(program, node, "selb_i", [&](res_u* value) {
        if (out->size() == ITEMS_MAX) return err_tvl(55, "%s", "selb_i");
        if (value->type != TYP_CHAR && value->type != TYP_CLBFILE) {
            const int st = nbtostu(value);
            if (st < 0) return st;
        }
        out->push_back(resultToU16string(value));
        if (out->back().size() > ITEM_UNITS) out->back().resize(ITEM_UNITS);
        return 0;
    });
}

// The text column of an item: u16 length, the count byte 1, the text as a typed value.
int text_block(const std::u16string& text, std::vector<unsigned char>* out) {
    owned_value value;
    int st = resultAllocateVsu(value.get(), static_cast<int>(text.size()) + 1, "selb_i");
    if (st >= 0) st = resultCopyString16(value.get(), text.data(), static_cast<int>(text.size()));
    if (st < 0) return recorded();
    value.v.type = TYP_CLBFILE;
    unsigned char record[LINE_MAX];
    const int n = rs2akp(record, sizeof record, value.get(), 0);
    if (n < 0) return n;
    out->assign({static_cast<unsigned char>((n + 1) >> 8), static_cast<unsigned char>(n + 1), 1});
    out->insert(out->end(), record, record + n);
    return 0;
}

// The key column of item k: u16 5, then 1, '-', 2 and the item number.
std::vector<unsigned char> key_block(int k) {
    return {0, 5, 1, '-', 2, static_cast<unsigned char>(k >> 8), static_cast<unsigned char>(k)};
}

int send_body(const request_body& body) {
    if (body.cut) return err_tvl(26, "%s", "selb_i: request too long");
    return snd_rq(Tcomid, 0, body.data, body.length);
}

int list_bracket(int code, const s_mis& field) {
    request_body body;
    body.byte(SCREEN);
    body.byte(code);
    body.identity(Reqist, &field);
    return send_body(body);
}

// Creates the box and its list on the client; the list's field identity into field.
int show_box(int box, int row, int column, const std::u16string& title, size_t longest, int items,
             int protocol, s_mis* field) {
    const int height = 8 * items, width = 4 * static_cast<int>(longest);
    *field = s_mis{};
    field->text[0] = static_cast<char>(box);
    int st = 0;
    if (protocol <= 1) {
        const int list = box * 65536 + LIST_BASE;
        st = ioFunction.crebox(box, BOX_KIND, 0, row, column, height, width);
        if (st >= 0 && !title.empty()) st = boxtit(box, title.c_str());
        if (st >= 0) st = crelis(list, row, column, LIST_OPTION);
        const int column_width = std::max(static_cast<int>(longest), static_cast<int>(title.size()) - 1);
        if (st >= 0) st = crecls(list, 1, u"", COLUMN_TYPE, column_width);
        if (st >= 0) st = ioFunction.creblk(static_cast<uint32_t>(box), list, 0, 0);
        return st < 0 ? st : 0;
    }
    std::u16string content = title;
    const std::string size = ";" + std::to_string(height) + ";" + std::to_string(width);
    content.append(size.begin(), size.end());
    if ((st = winouv(field, u"&SELBOX", u"", u"", content.c_str())) < 0) return st;
    field->text[1] = '"';
    field->text[2] = 1;
    std::vector<unsigned char> empty;
    if ((st = text_block(u"", &empty)) < 0) return st;
    for (const int code : {1, 0})
        if ((st = ouclar(field, code, empty.data(), static_cast<int>(empty.size()))) < 0) return st;
    return 0;
}

// Sends the items' lines; a line longer than a request allows is left out. The text columns,
// item by item (empty for a line left out), into blocks.
int send_lines(const std::vector<std::u16string>& items, const s_mis& field, int protocol,
               std::vector<std::vector<unsigned char>>* blocks) {
    blocks->assign(items.size(), {});
    for (size_t i = 0; i < items.size(); ++i) {
        const int k = static_cast<int>(i) + 1;
        std::vector<unsigned char> text;
        int st = text_block(items[i], &text);
        if (st < 0) return st;
        request_body body;
        body.byte(SCREEN);
        body.byte(1);
        body.byte(protocol <= 1 ? 35 : 43);
        body.identity(Reqist, &field);
        body.u16(k);
        if (protocol <= 1) {
            body.u16(0);
        } else {
            body.byte(1);
            body.string16(u"");
        }
        for (const unsigned char b : text) body.byte(b);
        if (protocol >= 2) {
            for (const unsigned char b : key_block(k)) body.byte(b);
            // An empty parent key.
            body.u16(1);
            body.byte(0);
        }
        if (body.cut || body.length > LINE_MAX) continue;
        if ((st = send_body(body)) < 0) return st;
        (*blocks)[i] = std::move(text);
    }
    return 0;
}

// The item the client chose: from the key block of the answer (protocol version 2 and above) or
// by its text; 0 when the answer names none of the items.
int chosen_item(const unsigned char* answer, int protocol,
                const std::vector<std::vector<unsigned char>>& blocks) {
    const int count = static_cast<int>(blocks.size());
    if (protocol >= 2) {
        const int k = answer[5] << 8 | answer[6];
        return k >= 1 && k <= count ? k : 0;
    }
    // The returned line's text column: u16 length, the count byte, then the typed text.
    const int record = siz_kb(answer + 3);
    if (3 + record > ANSWER_SIZE) return 0;
    for (int k = 1; k <= count; ++k) {
        const std::vector<unsigned char>& b = blocks[k - 1];
        if (b.size() == static_cast<size_t>(3 + record) && std::equal(b.begin() + 3, b.end(), answer + 3))
            return k;
    }
    return 0;
}

bool ends_selection(int code) {
    return code == ACK_FIN2 || code == ACK_FABR || code == ACK_REWD || code == ACK_FRWD;
}

}  // namespace

int selb_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "selb_i");
    if (ins == nullptr) return recorded();
    const s_ins cell = *ins;
    const s_exp* box_cell = exp_at(program, cell.elt1, "selb_i");
    if (box_cell == nullptr) return recorded();
    const s_exp b = *box_cell;
    int st = 0, row = 0, column = 0;
    if (b.header != 0 && (st = excoor(&row, &column, program, b.header)) < 0) return st;
    std::u16string title;
    if (b.tail != 0) {
        st = text16_at(program, b.tail, &title, ITEM_UNITS);
        if (st == 1) return operand_error("selb_i", __LINE__);
        if (st < 0) return st;
    }
    std::vector<std::u16string> items;
    if (b.objectId != 0) {
        const s_exp* parts = exp_at(program, b.objectId, "selb_i");
        if (parts == nullptr) return recorded();
        if ((st = list_texts(program, parts->header, &items)) < 0) return st;
    }
    size_t longest = 0;
    for (const std::u16string& item : items) longest = std::max(longest, item.size());
    if (items.empty() || longest == 0) return cell.next;
    if (cell.elt2 != 0) {
        // The key texts are checked as the items are; they are not sent.
        const s_exp* keys = exp_at(program, cell.elt2, "selb_i");
        if (keys == nullptr) return recorded();
        std::vector<std::u16string> ignored;
        const int first = keys->code == WITH_CLAUSE ? keys->header : cell.elt2;
        if ((st = list_texts(program, first, &ignored)) < 0) return st;
    }
    int proposed = 1;
    if (cell.elt3 != 0 && (st = integer_at(program, cell.elt3, &proposed)) < 0) return st;

    sel_entry entry;
    entry.box = obifnot(SEL_BOX, 0, 0, 0, Pror.pr_level);
    if (entry.box < 0) return entry.box;
    const int protocol = getProtocolVersion(Tcomid);
    s_mis field{};
    if ((st = show_box(entry.box, row, column, title, longest, static_cast<int>(items.size()),
                       protocol, &field)) < 0)
        return st;
    boxact(entry.box, 0, '9');
    if ((st = list_bracket(LIST_BEGIN, field)) < 0) return st;
    std::vector<std::vector<unsigned char>> blocks;
    if ((st = send_lines(items, field, protocol, &blocks)) < 0) return st;
    if ((st = list_bracket(LIST_END, field)) < 0) return st;

    const int count = static_cast<int>(items.size());
    if (protocol <= 1) {
        if (proposed >= 1 && proposed <= count && !blocks[proposed - 1].empty())
            st = gt_lls(&field, blocks[proposed - 1].data(),
                        static_cast<int>(blocks[proposed - 1].size()), 0, 1);
    } else if (proposed >= 1) {
        const std::vector<unsigned char> key = key_block(std::min(proposed, count));
        st = gt_lls(&field, key.data(), static_cast<int>(key.size()), 0, 1);
    }
    if (st < 0) return st;

    unsigned char answer[ANSWER_SIZE] = {};
    int code = 0;
    // The list input may make this list the current left list: the one before comes back.
    char current_list[BOXCOU_LENGTH + 1] = {};
    getlbcou(current_list, sizeof current_list);
    do {
        std::fill(std::begin(answer), std::end(answer), 0);
        s_mis target{};
        code = inpwsl(&field, &target, answer, ANSWER_SIZE);
    } while (code >= 0 && !ends_selection(code));
    setlbcou(current_list);
    if (code < 0) return code;
    Vstatus = static_cast<int16_t>(code);
    const int item = code == ACK_FIN2 ? 0 : chosen_item(answer, protocol, blocks);
    if (cell.elt3 != 0 && (st = store_integer(program, cell.elt3, item)) < 0) return st;
    return cell.next;
}
