// List boxes, browsers, Pick and Choose over table T, against a UI client played by recording
// fakes: each request the statements make is written down with its arguments, and the client's
// answers come from the test's script.
#include "interp/lboxstmt.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "interp/recfixture.h"
#include "support/case_name.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "tables/filsel.h"
#include "values/varstr.h"

namespace {

using namespace rectest;

// Statement nodes are built by hand in the pools of a Program, run through the interpreter's
// functions, and judged by what reached the client. The fixture ListBoxes installs the table of
// fakes and a channel whose protocol version the test chooses; the fakes find the test's client
// through the pointer C, which is set only between SetUp and TearDown. A test scripts the answers
// first, runs the statement, then compares the log, the list handed over and the error state. A
// statement that succeeds returns program->end, the next node; one that fails returns its error
// number negated.
constexpr int LISTBOX = 24, PICKBOX = 152, TREEBOX = 154, PICK = 153, SETLBOX = 151,
              DISLBOX = 162, FILLBOX = 98, CHOOSE = 108, READ = 16;
constexpr int KEY_DEFINITION = 114;
// The number the fake obifnot hands out for a box. It comes back as the high part of the list ids,
// as the box argument of the requests and as the first byte of a box list's field text, so the
// expected logs below depend on it.
constexpr int BOX = 3;
constexpr int UI_CHANNEL = COM_IDS;

// Keeps only the low byte of each unit, so the result is faithful for ASCII alone. Tests with
// wider titles compare UiClient::title instead, which holds the units unchanged. A null pointer
// gives an empty string.
std::string utf8(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
    return out;
}
std::string hex2(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%#x", n);
    return b;
}
// A block as "count:length".
std::string block(const unsigned char* b) {
    // The first two bytes are a big-endian length that counts what follows them, the count byte
    // included. An empty block is therefore 0:1, and a block logged as 1:5 takes 7 bytes in all.
    return std::to_string(b[2]) + ":" + std::to_string(b[0] << 8 | b[1]);
}

// The client: what was asked of it, and the script of its answers.
struct UiClient {
    std::vector<std::string> log;
    // One entry is used up by each rd_ans, so a test that runs a creating statement twice must
    // script two. The value ends up in the list's field text: with 9 scripted, Listbox leaves 3
    // and 9 there.
    std::deque<int> answers;  // rd_ans
    std::deque<int> inputs;   // gt_inp statuses
    int answer_length = 2;    // the length gt_inp announces in its answer's first two bytes
    unsigned answer_sum = 0;  // the sum of the answer bytes ld_lab read, so that each one is read
    // A negative value plays a failed load, 0 an empty selection, and a positive value lines to
    // choose from.
    int loaded = 0;           // what ldwsel answers
    int final_status = 0;     // what winsel answers
    std::string box_name;
    // Borrowed: the fakes store the pointer the statement passes and give it back later, and never
    // free it.
    s_wsl* list = nullptr;
    s_wsl* loaded_list = nullptr;
    std::u16string title;        // the last box title or window text, whole
    int selection_at_load = -1;  // table T's selection while the lines were loaded
};
// The operations are plain function pointers, so the lambdas that fill them cannot capture the
// client and reach it through this pointer.
UiClient* C = nullptr;

void note(const std::string& s) { C->log.push_back(s); }
// An exhausted script answers -26 rather than blocking or repeating the last value, so a statement
// that asks more often than the test foresaw gets an error status.
int next_of(std::deque<int>& q) {
    if (q.empty()) return -26;
    const int v = q.front();
    q.pop_front();
    return v;
}

// The table is value-initialised, so an operation that gets no fake here stays null. The last test
// relies on the same state to see how a null operation is reported.
ui_services_ops fakes() {
    ui_services_ops ui{};
    ui.c_noma = [](int, int, int) { return 0; };
    // A close for box 0 is left out of the log, so the expected logs show only the closing of a
    // box that was really opened.
    ui.cl_box = [](int keyword, int box, int level) {
        if (box != 0) note("cl_box(" + std::to_string(keyword) + "," + std::to_string(box) + "," + std::to_string(level) + ")");
        return 0;
    };
    // Remembers the name so that finpob can find the box again. The level is logged because Choose
    // opens its box one level deeper, 2 where Listbox passes 1.
    ui.obifnot = [](const char* name, int level) {
        C->box_name = name;
        note(std::string("obifnot(") + name + "," + std::to_string(level) + ")");
        return BOX;
    };
    // Knows only the box obifnot was last asked for; another name gives 0, which the statements
    // turn into error 36.
    ui.finpob = [](const char* name) { return C->box_name == name ? BOX : 0; };
    ui.setboxlb = [](int box, s_wsl* list) {
        C->list = list;
        note("setboxlb(" + std::to_string(box) + ")");
        return 0;
    };
    ui.getboxlb = [](int) { return C->list; };
    // The client holds a single list, so the search by name is one comparison. An unknown name
    // sets the pointer to null and returns 0.
    ui.gtbtlb = [](int, const char* name, s_wsl** list) {
        *list = C->list != nullptr && std::string(C->list->name) == name ? C->list : nullptr;
        return *list != nullptr ? 1 : 0;
    };
    ui.crebox = [](int box, int kind, int style, int row, int column) {
        note("crebox(" + std::to_string(box) + "," + std::to_string(kind) + "," + std::to_string(style) + "," +
             std::to_string(row) + "," + std::to_string(column) + ")");
        return 0;
    };
    // The id is logged in hexadecimal because its parts show there: 0x32101 is box 3, then 0x21,
    // then number 1 in the box. Trees have 0x29 in the middle, and a browser created as number 2
    // ends in 02.
    ui.crelis = [](int list, int, int, int flag) {
        note("crelis(" + hex2(list) + "," + std::to_string(flag) + ")");
        return 0;
    };
    ui.crecls = [](int list, int column, const char16_t* title, int type, int width) {
        note("crecls(" + hex2(list) + "," + std::to_string(column) + "," + utf8(title) + "," +
             std::to_string(type) + "," + std::to_string(width) + ")");
        return 0;
    };
    ui.crearb = [](int list, int, int, int flag) {
        note("crearb(" + hex2(list) + "," + std::to_string(flag) + ")");
        return 0;
    };
    ui.crecar = [](int list, int which, const unsigned char* b) {
        note("crecar(" + hex2(list) + "," + std::to_string(which) + "," + block(b) + ")");
        return 0;
    };
    ui.boxtit = [](int box, const char16_t* title) {
        C->title = title;
        note("boxtit(" + std::to_string(box) + "," + utf8(title) + ")");
        return 0;
    };
    ui.boxact = [](int box, int zero, int code) {
        note("boxact(" + std::to_string(box) + "," + std::to_string(zero) + "," + std::to_string(code) + ")");
        return 0;
    };
    ui.winouv = [](const s_mis*, const char* type, const char16_t*, const char16_t*, const char16_t* text) {
        C->title = text;
        note(std::string("winouv(") + type + "," + utf8(text) + ")");
        return 0;
    };
    // The length logged after the block is the whole size sent, two more than the block's own
    // length field: 1:13 goes with 15.
    ui.ouclar = [](const s_mis*, int which, const unsigned char* b, int length) {
        note("ouclar(" + std::to_string(which) + "," + block(b) + "," + std::to_string(length) + ")");
        return 0;
    };
    ui.setlbtit = [](const s_mis*, const char16_t* title) {
        note("setlbtit(" + utf8(title) + ")");
        return 0;
    };
    ui.rd_ans = []() { return next_of(C->answers); };
    // The selection has to be read during the call, because Choose drops its temporary selection
    // before it returns and a test could not see it afterwards. Any nonzero option is logged as 1,
    // so the log does not depend on its exact value.
    ui.ldwsel = [](s_wsl* list, int hint_slot, int hint, grctx*, int option, unsigned char*, int*) {
        C->loaded_list = list;
        s_cdf* t = nullptr;
        C->selection_at_load = get_cdf(1, &t) >= 0 ? t->selection : -1;
        note("ldwsel(" + std::to_string(hint_slot) + "," + std::to_string(hint) + "," +
             std::to_string(option != 0) + ")");
        return C->loaded;
    };
    ui.winsel = [](s_wsl*) {
        note("winsel");
        return C->final_status;
    };
    ui.gt_lls = [](const s_mis*, const unsigned char*, int length, int flags, int select) {
        note("gt_lls(" + std::to_string(length) + "," + std::to_string(flags) + "," + std::to_string(select) + ")");
        return 0;
    };
    ui.rzwsel = [](s_wsl*) {
        note("rzwsel");
        return 0;
    };
    // Returns length 3 where gt_llb returns 4, so the length that later reaches gt_lls tells which
    // of the two built the line.
    ui.gt_ltb = [](s_wsl*, int, unsigned char* out) {
        note("gt_ltb");
        out[0] = 1;
        return 3;
    };
    ui.gt_llb = [](s_wsl*, int, unsigned char* out, int) {
        note("gt_llb");
        out[0] = 1;
        return 4;
    };
    // Writes the announced length big-endian into the first two bytes and leaves the rest of the
    // line alone, so a client can claim more bytes than it delivered. The status returned comes
    // from the inputs script and decides whether Pick asks again.
    ui.gt_inp = [](const unsigned char* request, int length, res_u*, const s_mis* field, unsigned char* line, int) {
        note("gt_inp(" + std::to_string(request[0]) + "," + std::to_string(length > 1 ? request[1] : -1) + "," +
             std::to_string(static_cast<unsigned char>(field->text[0])) + ")");
        line[0] = static_cast<unsigned char>(C->answer_length >> 8);
        line[1] = static_cast<unsigned char>(C->answer_length);
        return next_of(C->inputs);
    };
    ui.ld_lab = [](s_wsl*, const unsigned char* labels, int length) {
        note("ld_lab(" + std::to_string(length) + ")");
        // Touching every byte up to the length turns a length past the caller's buffer into a real
        // read out of bounds, which a memory checker can report.
        for (int i = 0; i < length; ++i) C->answer_sum += labels[i];
        return 0;
    };
    ui.majvarsap = [](int action, const char* abbreviation, const char* zone, int index,
                      const char* com, int rng, int cod, int rac) {
        note("majvarsap " + std::to_string(action) + " " + abbreviation + " [" + zone + "] " +
             std::to_string(index) + " [" + com + "] " + std::to_string(rng) + " " +
             std::to_string(cod) + " " + std::to_string(rac));
        return 0;
    };
    ui.ld_llb = [](s_wsl*, int skip, const unsigned char*) {
        note("ld_llb(" + std::to_string(skip) + ")");
        return 0;
    };
    return ui;
}

// Table T of the record statements, a UI client of a chosen protocol version and the fakes.
class ListBoxes : public RecordStatements {
protected:
    // The base fixture comes first because table T and its group d are needed for the Program
    // built at the end. The global state is saved before it is replaced, so that TearDown can put
    // it back.
    void SetUp() override {
        RecordStatements::SetUp();
        wh_ini();
        client = UiClient{};
        C = &client;
        ui = fakes();
        former_ui = get_ui_services();
        set_ui_services(&ui);
        former_channel = Com[UI_CHANNEL];
        channel = s_com{};
        Com[UI_CHANNEL] = &channel;
        former_tcomid = Tcomid;
        Tcomid = UI_CHANNEL;
        protocol(1);
        former_level = Pror.pr_level;
        // A known starting level: statements are expected to open boxes at 1, and the Choose tests
        // check that the level is 1 again however the statement ended.
        Pror.pr_level = 1;
        program = std::make_unique<Program>(d->group);
    }
    // The program goes first, while the group it was built on still exists; the base fixture is
    // taken down last. C is cleared only after the former services are back, so no installed fake
    // is left with a null client.
    void TearDown() override {
        program.reset();
        Pror.pr_level = former_level;
        Tcomid = former_tcomid;
        Com[UI_CHANNEL] = former_channel;
        set_ui_services(former_ui);
        C = nullptr;
        RecordStatements::TearDown();
    }
    // The statements look at the version when they run, so a test may create its box under
    // protocol 1 and then raise the version to change only the requests of the statement under
    // test.
    void protocol(int v) { channel.com_vproto = v; }
    grctx* p() { return program->p; }
    int text(const char* s) {
        tvltest::Value v;
        tvltest::text(v, s);
        return stfcst(p(), v.get());
    }
    int field(const char* name) {
        s_cid cid{program->table("T"), stfide(p(), name), {0, 0}};
        return stfexp(p(), KEY_REFERENCE, stfcid(p(), &cid), 0, 0, 0, 0);
    }
    // A column: its value, title and second text.
    int column(int value, const char* title, const char* second = nullptr) {
        // The cell holds the second text before the title, the reverse of this function's
        // parameters. A missing text is stored as 0, which is how a column without title is made.
        return stfexp(p(), 0, value, second != nullptr ? text(second) : 0, title != nullptr ? text(title) : 0, 0, 0);
    }
    // A list named LST over T with these columns, and a key instruction (0: none).
    int list(std::vector<int> columns, int key_instruction = 0, const char* name = "LST") {
        // The cell points at the first column only; the others are chained behind it in order. An
        // empty vector stores 0 as the first column.
        for (size_t i = 1; i < columns.size(); ++i) upepnx(p(), columns[0], columns[i]);
        s_cid cid{program->table("T"), stfide(p(), name), {0, 0}};
        return stfexp(p(), 0, stfcid(p(), &cid), columns.empty() ? 0 : columns[0], 0, key_instruction, 0);
    }
    int key_read(const char* key) { return program->ins(READ, program->key("T", key), 0, 0, 0); }
    int statement(int code, int e1, int e2, int e3, int flag = 0) { return program->ins(code, e1, e2, e3, flag); }
    // A box list made by Listbox (or Pickbox) for the statements that use one.
    void make_box(int code = LISTBOX) {
        // The 9 answers the creation request. The list built here takes the box's name, BOX, not
        // the LST of its cell, so later statements find it under BOX.
        client.answers = {9};
        const int node = statement(code, list({column(field("A"), "Code"), column(field("B"), "Amount")}), 0,
                                   program->table("BOX"));
        // A fatal assertion leaves only this helper, not the test that called it, so after a
        // failure here the test goes on and may report further failures.
        ASSERT_EQ(listbox_i(nullptr, p(), node), program->end) << errmes();
        // Drops the creation requests, so that a test's expected log starts with the statement it
        // examines.
        client.log.clear();
    }
    std::string log() const {
        std::string all;
        for (const std::string& s : client.log) all += s + " ";
        return all;
    }

    UiClient client;
    ui_services_ops ui{};
    const ui_services_ops* former_ui = nullptr;
    s_com channel{};
    s_com* former_channel = nullptr;
    int former_tcomid = 0;
    int16_t former_level = 0;
    std::unique_ptr<Program> program;
};

TEST_F(ListBoxes, ListboxCreatesAListWithItsColumns) {
    client.answers = {9};
    const int node = statement(LISTBOX, list({column(field("A"), "Code"), column(field("B"), "Amount of it")}),
                               0, program->table("BOX"));
    ASSERT_EQ(listbox_i(nullptr, p(), node), program->end) << errmes();
    // The widths come from the titles: Code has 4 characters and is raised to the minimum of 5,
    // while Amount of it has 12 and keeps 12. The list must be tied to the box before the final
    // boxact.
    EXPECT_EQ(log(), "obifnot(BOX,1) crebox(3,7,14,0,0) crelis(0x32101,97) crecls(0x32101,1,Code,46,5) "
                     "crecls(0x32101,2,Amount of it,46,12) setboxlb(3) boxtit(3,) boxact(3,0,57) ");
    ASSERT_NE(client.list, nullptr);
    EXPECT_EQ(std::string(client.list->name), "BOX");
    // The box list is addressed by two bytes: the box number from obifnot, then the answer 9 that
    // rd_ans gave.
    EXPECT_EQ(client.list->field.text[0], BOX);
    EXPECT_EQ(client.list->field.text[1], 9);
    EXPECT_EQ(client.list->column_count, 2);
    EXPECT_EQ(client.list->table, 1);
    // Protocol 1 and no flags: the blocks stay empty.
    EXPECT_EQ(block(client.list->header), "0:1");
}

// The trees of Pickbox and Treebox: their flag byte by the key instruction, their blocks.
struct TreeCase {
    const char* name;
    int code;
    bool keyed;
    std::string box, tree;
};
// GoogleTest finds PrintTo by argument-dependent lookup and prints the case's name in a failure
// message instead of the bytes of the structure.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class Trees : public ListBoxes, public ::testing::WithParamInterface<TreeCase> {};

// Entry 0 of the log is obifnot, so the box creation is entry 1, the tree entry 2 and its two
// blocks entries 3 and 4. Only the column count of the blocks is compared, since the closing
// length depends on their contents.
TEST_P(Trees, TreeWithItsBlocks) {
    const TreeCase& c = GetParam();
    client.answers = {4};
    const int node = statement(c.code, list({column(field("A"), "Code", "c"), column(field("B"), "Amount", "a")},
                                            c.keyed ? key_read("K1") : 0),
                               0, program->table("BOX"));
    ASSERT_EQ(listbox_i(nullptr, p(), node), program->end) << errmes();
    // With a key instruction no column shows a key part; without, the one part of K1 does.
    const std::string blocks = c.keyed ? "2:" : "1:";
    EXPECT_EQ(client.log.at(1), c.box);
    EXPECT_EQ(client.log.at(2), c.tree);
    const std::string second = "crecar(0x32901,1," + blocks, titles = "crecar(0x32901,0," + blocks;
    EXPECT_EQ(client.log.at(3).substr(0, second.size()), second);
    EXPECT_EQ(client.log.at(4).substr(0, titles.size()), titles);
    EXPECT_EQ(client.list->flags, 1);
}

// The key instruction shows as 16 in the tree's flag byte: 69 without it, 85 with it. Pickbox and
// Treebox share these flags and differ in the box style, 14 against 6.
INSTANTIATE_TEST_SUITE_P(
    ListBoxes, Trees,
    ::testing::Values(TreeCase{"pickbox_keyed", PICKBOX, true, "crebox(3,7,14,0,0)", "crearb(0x32901,85)"},
                      TreeCase{"pickbox", PICKBOX, false, "crebox(3,7,14,0,0)", "crearb(0x32901,69)"},
                      TreeCase{"treebox_keyed", TREEBOX, true, "crebox(3,7,6,0,0)", "crearb(0x32901,85)"},
                      TreeCase{"treebox", TREEBOX, false, "crebox(3,7,6,0,0)", "crearb(0x32901,69)"}),
    tvltest::case_name);

// Column A is the part of the current key and is left out of the blocks. As it is the only column,
// both blocks shrink to their count byte: count 0, length 1. They are still sent.
TEST_F(ListBoxes, KeyColumnsOnlyLeaveTheBlocksEmpty) {
    client.answers = {4};
    const int node = statement(PICKBOX, list({column(field("A"), "Code", "c")}), 0, program->table("BOX"));
    ASSERT_EQ(listbox_i(nullptr, p(), node), program->end) << errmes();
    EXPECT_EQ(client.log.at(3), "crecar(0x32901,1,0:1)");
    EXPECT_EQ(client.log.at(4), "crecar(0x32901,0,0:1)");
}

// Widths: the longer of the value and the title, at least 5; a constant column is Char (378).
struct WidthCase {
    const char* name;
    const char* title;
    bool constant;
    int type, width;
};
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class Widths : public ListBoxes, public ::testing::WithParamInterface<WidthCase> {};

// Calls gt_wsl directly, without a box or any request, so the computed types, widths and titles
// are read straight from the list it builds.
TEST_P(Widths, ColumnWidth) {
    const WidthCase& c = GetParam();
    s_wsl* w = nullptr;
    const int value = c.constant ? program->integer(7) : field("A");
    ASSERT_EQ(gt_wsl(0, p(), list({column(value, c.title)}), &w, 0), 0) << errmes();
    // The list keeps one byte of the type, so the expected types are masked with 0xff as well.
    EXPECT_EQ(w->types[0], c.type);
    EXPECT_EQ(w->widths[0], c.width);
    EXPECT_EQ(utf8(w->titles[0]), c.title != nullptr ? c.title : "");
}

INSTANTIATE_TEST_SUITE_P(
    ListBoxes, Widths,
    ::testing::Values(WidthCase{"integer_without_title", nullptr, false, TYP_INTEGER & 0xff, 5},
                      WidthCase{"short_title", "Qty", false, TYP_INTEGER & 0xff, 5},
                      WidthCase{"title_of_six", "Amount", false, TYP_INTEGER & 0xff, 6},
                      WidthCase{"long_title", "A rather long title", false, TYP_INTEGER & 0xff, 19},
                      WidthCase{"constant_is_char", "X", true, TYP_CHARU & 0xff, 5}),
    tvltest::case_name);

// What a list may not hold.
struct RefusalCase {
    const char* name;
    int error;
    const char* detail;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public ListBoxes, public ::testing::WithParamInterface<RefusalCase> {};

// The case name selects the set-up as well as the expected error, so a renamed case must be
// renamed here too; otherwise its list is built with no columns.
TEST_P(Refusals, ListRefused) {
    const RefusalCase& c = GetParam();
    const std::string name = c.name;
    std::vector<int> columns;
    int flags = 0;
    if (name == "eighteen_columns")
        for (int i = 0; i < 18; ++i) columns.push_back(column(field("A"), "x"));
    // Three titles of 200 units, 600 in all, overrun the shared title area although the number of
    // columns is acceptable.
    if (name == "titles_past_the_area") {
        const std::string long_title(200, 't');
        for (int i = 0; i < 3; ++i) columns.push_back(column(field("A"), long_title.c_str()));
    }
    // Two titles of 250 units need protocol 2 to reach this limit: under protocol 1 a list without
    // flags leaves its blocks empty, so there would be nothing to overflow.
    if (name == "blocks_past_their_room") {
        protocol(2);
        const std::string long_title(250, 'b');
        for (int i = 0; i < 2; ++i) columns.push_back(column(field("A"), long_title.c_str()));
    }
    // Built without the column helper, because the title slot has to hold an integer constant
    // where a text is expected.
    if (name == "title_no_text") columns.push_back(stfexp(p(), 0, field("A"), 0, program->integer(3), 0, 0));
    if (name == "equality_without_left")
        columns.push_back(stfexp(p(), 0, stfexp(p(), 271, 0, 0, program->integer(1), 0, 0), 0, 0, 0, 0));
    // A flagged list looks at the current key, here number 2. One column is too few for it, and
    // the error names the key, K2, rather than the list.
    if (name == "more_key_columns_than_columns") {
        d->current_key = 2;
        flags = 1;
        columns.push_back(column(field("A"), "a"));
    }
    // Takes the default table away. The cell used below has 0 in place of its table and list name,
    // so gt_wsl has nowhere to find a table.
    if (name == "no_table") {
        const int32_t none[] = {0};
        set_def(TABLE_KIND, none);
    }
    s_wsl* w = nullptr;
    const int cell = name == "no_table" ? stfexp(p(), 0, 0, column(field("A"), "a"), 0, 0, 0) : list(columns);
    EXPECT_EQ(gt_wsl(0, p(), cell, &w, flags), -c.error);
    EXPECT_EQ(errmes(), c.detail);
    // A refused list leaves the caller's pointer null, so there is no half-built list to use or
    // release.
    EXPECT_EQ(w, nullptr);
    // The list functions are off again: a func call is no longer analysed as a list column.
    EXPECT_EQ(Whan[80], nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    ListBoxes, Refusals,
    ::testing::Values(RefusalCase{"eighteen_columns", 55, "LST"},
                      RefusalCase{"titles_past_the_area", 55, "list titles"},
                      RefusalCase{"blocks_past_their_room", 55, "list titles"},
                      RefusalCase{"title_no_text", 10, "gt_wsl"},
                      RefusalCase{"equality_without_left", 26, "ld_wsl"},
                      RefusalCase{"more_key_columns_than_columns", 8, "K2"},
                      RefusalCase{"no_table", 7, "[F]"}),
    tvltest::case_name);

// Columns that load their value into a variable when a line is picked: the target cells (349:
// the name, the class, the index cell 348 of a variable of two or more dimensions, the first
// index), and the target's type and length where the value gives none.
struct TargetCase {
    const char* name;
    const char* target;
    std::vector<int> indexes;
    bool constant;
    int error;  // 0: built
    int type, width;
    bool index_cell;
};
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

// Global because the function registered with ini_fcl is a lambda without captures and has to find
// the class somewhere outside the fixture.
int Record_class = 0;

class Targets : public ListBoxes, public ::testing::WithParamInterface<TargetCase> {
protected:
    void SetUp() override {
        ListBoxes::SetUp();
        Record_class = make_class("TREC", 256, 4, true, 6);
        ASSERT_GT(Record_class, 0);
        // Three variables for three situations: a plain integer, a text of 12 whose type and
        // length a constant can take over, and a two by three table whose targets need an index
        // cell.
        make_var(Record_class, "B", TYP_INTEGER, 4);
        make_var(Record_class, "S", TYP_CHAR, 12);
        make_var(Record_class, "M", TYP_INTEGER, 4, {2, 3});
        ini_fcl(TABLE_KIND, abbreviation_slot, [](int) { return Record_class; });
    }
    // Chains the index constants behind the first one and hangs that one on the reference. Without
    // indexes the head stays 0, which marks a plain variable.
    int target(const char* name, const std::vector<int>& indexes) {
        int head = 0;
        for (int i : indexes) {
            const int cell = program->integer(i);
            if (head == 0) head = cell; else upepnx(p(), head, cell);
        }
        s_cid cid{program->table("T"), stfide(p(), name), {0, 0}};
        return stfexp(p(), KEY_REFERENCE, stfcid(p(), &cid), head, 0, 0, 0);
    }
};

TEST_P(Targets, TargetCells) {
    const TargetCase& c = GetParam();
    const int value = c.constant ? program->integer(7) : field("A");
    // The target stands on the left of the equality and the value on the right; the same code 271
    // with an empty left side is what the refusal test gets error 26 for.
    const int equality = stfexp(p(), 271, 0, target(c.target, c.indexes), value, 0, 0);
    s_wsl* w = nullptr;
    const int st = gt_wsl(0, p(), list({column(equality, "t")}), &w, 0);
    if (c.error != 0) {
        EXPECT_EQ(st, -c.error);
        EXPECT_EQ(errmes(), c.target);
        return;
    }
    ASSERT_EQ(st, 0) << errmes();
    EXPECT_EQ(w->types[0], c.type & 0xff);
    EXPECT_EQ(w->widths[0], c.width);
    // The column's value is replaced by a cell 346 that leads to two others: its header is the
    // cell 347 and its tail the target 349. A target without the tail would never be loaded, hence
    // the fatal check.
    const s_exp column_cell = *gt_exp(w->program, w->first_column);
    EXPECT_EQ(column_cell.code, 346);
    EXPECT_EQ(gt_exp(w->program, column_cell.header)->code, 347);
    ASSERT_NE(column_cell.tail, 0);
    const s_exp to = *gt_exp(w->program, column_cell.tail);
    EXPECT_EQ(to.code, 349);
    // The first index is kept in the target cell itself, 0 when there is none. For M with indexes
    // 1 and 2 the cell 349 holds 1, and the index cell behind it holds 1 and 2.
    EXPECT_EQ(to.type, c.indexes.empty() ? 0 : c.indexes[0]);
    EXPECT_EQ(to.tail != 0, c.index_cell);
    if (c.index_cell) {
        const s_exp index = *gt_exp(w->program, to.tail);
        EXPECT_EQ(index.code, 348);
        EXPECT_EQ(index.objectId, c.indexes[0]);
        EXPECT_EQ(index.header, c.indexes[1]);
    }
}

// A field keeps its own type and the minimum width 5, whatever the target. The constant 7 would be
// Char on its own; assigned to S it becomes a text of width 12.
INSTANTIATE_TEST_SUITE_P(
    ListBoxes, Targets,
    ::testing::Values(TargetCase{"field_into_a_variable", "B", {}, false, 0, TYP_INTEGER, 5, false},
                      TargetCase{"constant_takes_the_target_type", "S", {}, true, 0, TYP_CHAR, 12, false},
                      TargetCase{"two_dimensions_index_cell", "M", {1, 2}, false, 0, TYP_INTEGER, 5, true},
                      TargetCase{"more_indexes_than_declared", "B", {1, 1}, false, 55, 0, 0, false}),
    tvltest::case_name);

// Browsers in a dialogue box: ids and flag bytes by kind, key compare cell and protocol.
struct BrowserCase {
    const char* name;
    int kind;
    bool keyed;
    int protocol;
    std::string created;  // the first request, "" when nothing is created
};
void PrintTo(const BrowserCase& c, std::ostream* os) { *os << c.name; }

class Browsers : public ListBoxes, public ::testing::WithParamInterface<BrowserCase> {};

// crebrw answers 1 on success, not 0 or a node.
TEST_P(Browsers, Created) {
    const BrowserCase& c = GetParam();
    protocol(c.protocol);
    client.answers = {6};
    const int cell = list({column(field("A"), "Code")}, c.keyed ? key_read("K1") : 0);
    ASSERT_EQ(crebrw(BOX, 2, c.kind, "BRW", 0, p(), cell), 1) << errmes();
    // From protocol 2 on no creation request is sent, so the first thing logged is the list being
    // tied to its box. The answer 6 is still read, as the field text checked below shows.
    if (c.created.empty()) {
        EXPECT_EQ(client.log.at(0), "setboxlb(3)") << log();
    } else {
        EXPECT_EQ(client.log.at(0), c.created) << log();
    }
    ASSERT_NE(client.list, nullptr);
    // A browser is addressed by its name followed by the answer byte, unlike a box list, whose
    // text starts with the box number. The comparison stops at the first zero byte, so it also
    // proves that the text ends there.
    EXPECT_EQ(std::string(client.list->field.text), "BRW\x06");
    EXPECT_EQ(std::string(client.list->name), "BRW");
    const bool sent_second = log().find("ouclar(1,") != std::string::npos;
    EXPECT_EQ(sent_second, c.protocol > 65);
}

// The flag bytes add up from parts: 16 for a key instruction (65 becomes 81), 64 for kind 152 over
// kind 154 (1 becomes 65), and a further 128 for kind 66 (65 becomes 193). The two protocol cases
// expect no creation at all.
INSTANTIATE_TEST_SUITE_P(
    ListBoxes, Browsers,
    ::testing::Values(BrowserCase{"pick_keyed", 152, true, 1, "crearb(0x32902,81)"},
                      BrowserCase{"pick", 152, false, 1, "crearb(0x32902,65)"},
                      BrowserCase{"kind_66_keyed", 66, true, 1, "crearb(0x32902,209)"},
                      BrowserCase{"kind_66", 66, false, 1, "crearb(0x32902,193)"},
                      BrowserCase{"tree_keyed", 154, true, 1, "crearb(0x32902,17)"},
                      BrowserCase{"tree", 154, false, 1, "crearb(0x32902,1)"},
                      BrowserCase{"plain_list", 24, false, 1, "crelis(0x32102,33)"},
                      BrowserCase{"protocol_2_creates_nothing", 152, true, 2, ""},
                      BrowserCase{"protocol_66_sends_the_second_block", 24, false, 66, ""}),
    tvltest::case_name);

// Pick: the request form by flags and protocol, and the answers it waits for.
struct PickCase {
    const char* name;
    int code;
    int protocol;
    std::deque<int> inputs;
    int result;  // 0 the next node
    int asked;
    std::string request, load;
};
void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class Picks : public ListBoxes, public ::testing::WithParamInterface<PickCase> {};

TEST_P(Picks, AskedUntilAccepted) {
    const PickCase& c = GetParam();
    // The box is made before the protocol changes, so that every case starts from a list created
    // under protocol 1 and only the Pick request varies.
    make_box(c.code);
    protocol(c.protocol);
    client.inputs = c.inputs;
    // A value no accepted input has, so the check below proves that Pick stored the final status.
    Vstatus = -1;
    const int node = statement(PICK, program->table("BOX"), 0, 0);
    const int st = pick_i(nullptr, p(), node);
    EXPECT_EQ(st, c.result == 0 ? program->end : c.result) << errmes();
    // One gt_inp for each time the client was asked, plus the load that follows an accepted
    // status. After a failed exchange nothing is loaded, so only the requests count.
    ASSERT_EQ(static_cast<int>(client.log.size()), c.asked + (c.load.empty() ? 0 : 1)) << log();
    EXPECT_EQ(client.log.at(0), c.request);
    if (!c.load.empty()) {
        EXPECT_EQ(client.log.back(), c.load);
        EXPECT_EQ(Vstatus, c.inputs.back());
    }
}

// Statuses 1, 0 and 5 make Pick ask again, while 7, 28, 37, 41 and 43 end it. A plain list under
// protocol 1 sends 23 and loads a line with ld_llb; a flagged list or protocol 2 sends 24 and
// loads labels with ld_lab, whose length 2 is the one the fake announced.
INSTANTIATE_TEST_SUITE_P(
    ListBoxes, Picks,
    ::testing::Values(PickCase{"plain_list", LISTBOX, 1, {7}, 0, 1, "gt_inp(17,23,3)", "ld_llb(0)"},
                      PickCase{"plain_list_protocol_2", LISTBOX, 2, {28}, 0, 1, "gt_inp(17,24,3)", "ld_lab(2)"},
                      PickCase{"flagged_list", PICKBOX, 1, {37}, 0, 1, "gt_inp(17,24,3)", "ld_lab(2)"},
                      PickCase{"repeated_until_41", LISTBOX, 1, {1, 0, 5, 41}, 0, 4, "gt_inp(17,23,3)", "ld_llb(0)"},
                      PickCase{"status_43", PICKBOX, 1, {43}, 0, 1, "gt_inp(17,24,3)", "ld_lab(2)"},
                      // A failed exchange ends the statement with its status.
                      PickCase{"failed_exchange", LISTBOX, 1, {2, -32}, -32, 2, "gt_inp(17,23,3)", ""}),
    tvltest::case_name);

// The length a client announces in its Pick answer is bounded by the answer buffer (1,501 bytes, two of
// them the length): the labels loaded never reach past it, whatever the client claims.
struct AnswerCase {
    const char* name;
    int announced, loaded;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class PickAnswers : public ListBoxes, public ::testing::WithParamInterface<AnswerCase> {};

// Uses a flagged list, because only the label form passes the announced length on to a load. A
// length of 0 still makes the call, with nothing to read.
TEST_P(PickAnswers, LengthBoundedByTheBuffer) {
    const AnswerCase& c = GetParam();
    make_box(PICKBOX);
    protocol(1);
    client.inputs = {37};
    client.answer_length = c.announced;
    const int node = statement(PICK, program->table("BOX"), 0, 0);
    ASSERT_EQ(pick_i(nullptr, p(), node), program->end) << errmes();
    EXPECT_EQ(client.log.back(), "ld_lab(" + std::to_string(c.loaded) + ")") << log();
}

INSTANTIATE_TEST_SUITE_P(ListBoxes, PickAnswers,
                         ::testing::Values(AnswerCase{"empty", 0, 0}, AnswerCase{"largest_that_fits", 1499, 1499},
                                           AnswerCase{"first_that_does_not", 1500, 1499},
                                           AnswerCase{"largest_announced", 65535, 1499}),
                         tvltest::case_name);

// Fillbox described: one row with the statement code, the box's and the list's names, and
// nothing asked of the client; a box named by a two-part class is error 7.
TEST_F(ListBoxes, FillboxDescriptionRow) {
    // Clears the log and the error state before each statement, so one fixture can serve several
    // rows. The result is the status, with the next node written as 0, followed by the logged
    // lines.
    const auto row = [&](int box, int list) {
        client.log.clear();
        raz_err();
        const int rc = intradflb_i(nullptr, p(), statement(FILLBOX, box, list, 0));
        std::string log;
        for (const std::string& line : client.log) log += line + "\n";
        return std::to_string(rc == program->end ? 0 : rc) + "\n" + log;
    };
    EXPECT_EQ(row(program->table("BOX"), program->table("LIST")),
              "0\nmajvarsap 98 BOX [LIST] 0 [] 0 0 0\n");
    EXPECT_EQ(row(program->table("BOX"), 0), "0\nmajvarsap 98 BOX [] 0 [] 0 0 0\n");
    // A class name of two parts: both parts lie past the pool's first 20 bytes.
    for (int i = 0; i < 4; ++i) stfide(p(), "PADDINGNAME");
    const s_cla two{stfide(p(), "FOLDER"), stfide(p(), "BOXES")};
    EXPECT_EQ(row(stfcla(p(), &two), program->table("LIST")), "-7\n");
    EXPECT_EQ(Errtvl, 7);
}

// The two failures share error 36 and differ in the name they report, which shows whether the box
// or the list was missing. The error state is cleared between them so that the second message is
// not the first one left over.
TEST_F(ListBoxes, BoxOrListThatDoesNotExist) {
    make_box();
    EXPECT_EQ(pick_i(nullptr, p(), statement(PICK, program->table("NOBOX"), 0, 0)), -36);
    EXPECT_EQ(errmes(), "NOBOX");
    raz_err();
    EXPECT_EQ(fillbox_i(nullptr, p(), statement(FILLBOX, program->table("BOX"), program->table("NOLIST"), 0)), -36);
    EXPECT_EQ(errmes(), "NOLIST");
    // The list by its name, which Listbox made the box's.
    const int node = statement(SETLBOX, program->table("BOX"), program->table("BOX"), 0);
    EXPECT_EQ(setlbox_i(nullptr, p(), node), program->end) << errmes();
}

// Setlbox selects the current record's line, Dislbox sends it unselected; a flagged list sends
// its key.
struct SetCase {
    const char* name;
    int list_code, code, protocol;
    std::string log;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class Sets : public ListBoxes, public ::testing::WithParamInterface<SetCase> {};

// The flagged list comes from Pickbox and the plain one from Listbox; as with Pick, the protocol
// is changed only once the box exists.
TEST_P(Sets, LineSent) {
    const SetCase& c = GetParam();
    make_box(c.list_code);
    protocol(c.protocol);
    const int node = statement(c.code, program->table("BOX"), 0, 0);
    ASSERT_EQ(setlbox_i(nullptr, p(), node), program->end) << errmes();
    EXPECT_EQ(log(), c.log);
}

// The line's length tells how it was built: 4 from gt_llb for a plain list under protocol 1, 3
// from gt_ltb for a flagged list or protocol 2. The second number of gt_lls is the list's flags,
// and the third is 1 for Setlbox and 0 for Dislbox.
INSTANTIATE_TEST_SUITE_P(
    ListBoxes, Sets,
    ::testing::Values(SetCase{"setlbox_plain", LISTBOX, SETLBOX, 1, "gt_llb gt_lls(4,0,1) "},
                      SetCase{"dislbox_plain", LISTBOX, DISLBOX, 1, "gt_llb gt_lls(4,0,0) "},
                      SetCase{"setlbox_protocol_2", LISTBOX, SETLBOX, 2, "gt_ltb gt_lls(3,0,1) "},
                      SetCase{"setlbox_flagged", PICKBOX, SETLBOX, 1, "gt_ltb gt_lls(3,1,1) "}),
    tvltest::case_name);

TEST_F(ListBoxes, FillboxClearsAndLoads) {
    make_box();
    client.loaded = 3;
    tvltest::TempRoot root;
    const auto trace = tvltest::trace_into(root.tmp() / "trace", tvl::log::UI);
    const int node = statement(FILLBOX, program->table("BOX"), 0, 0);
    ASSERT_EQ(fillbox_i(nullptr, p(), node), program->end) << errmes();
    // The trace is read first and the log closed after it, while the temporary directory that
    // holds the file still exists.
    const std::string traced = tvltest::trace_text(trace);
    tvl::log::close();
    EXPECT_NE(traced.find("<channel 32>libtrt.sapex.fillbox_i - Liste gauche ou picking"), std::string::npos)
        << traced;
    // The list is emptied before it is loaded; in the reverse order the new lines would be wiped.
    EXPECT_EQ(log(), "rzwsel ldwsel(0,0,0) ");
    EXPECT_EQ(client.loaded_list, client.list);
    // Nohint reaches the load as hint -2.
    client.log.clear();
    // Cell 176 in the third element stands for Nohint. The second run repeats the whole sequence,
    // clearing included, with -2 in place of hint 0.
    const int nohint = stfexp(p(), 176, 0, 0, 0, 0, 0);
    const int again = statement(FILLBOX, program->table("BOX"), 0, nohint);
    ASSERT_EQ(fillbox_i(nullptr, p(), again), program->end) << errmes();
    EXPECT_EQ(log(), "rzwsel ldwsel(0,-2,0) ");
}

// Choose over T: the table part (code 321: class, where clause, order) and its list.
class Chooses : public ListBoxes {
protected:
    // The table part takes the first slot of the list cell, where an ordinary list has its table
    // and name. Order and where are cell numbers, and 0 leaves them out.
    int choose(int order = 0, int where = 0) {
        const int part = stfexp(p(), 321, program->table("T"), where, order, 0, 0);
        const int columns = column(field("A"), "Code");
        const int cell = stfexp(p(), 0, part, columns, 0, 0, 0);
        return statement(CHOOSE, cell, text("Pick one"), 0);
    }
};

// With no line loaded, winsel is never called: the box is closed straight after the load. Choose
// still succeeds and reports the empty selection through Vfstat 4.
TEST_F(Chooses, AnEmptySelection) {
    client.answers = {5};
    client.loaded = 0;
    // Both variables start from a value the statement does not produce, so the checks prove that
    // it wrote them.
    Vfstat = 99;
    Vstatus = 99;
    const int node = choose();
    ASSERT_EQ(choose_i(nullptr, p(), node), program->end) << errmes();
    EXPECT_EQ(Vfstat, 4);
    EXPECT_EQ(Vstatus, 0);
    EXPECT_EQ(log(), "obifnot(_sel,2) crebox(3,6,2,0,0) crelis(0x32101,35) crecls(0x32101,1,Code,46,5) "
                     "boxtit(3,Pick one) setboxlb(3) boxact(3,0,57) ldwsel(0,0,0) cl_box(0,3,0) ");
    EXPECT_EQ(Pror.pr_level, 1);
}

// The box, list and title requests give way to one window text, the title with ;0;0 appended, and
// two blocks. No rd_ans answer is scripted, so one read here would return -26.
TEST_F(Chooses, ProtocolTwoOpensAWindow) {
    protocol(2);
    client.loaded = 2;
    client.final_status = 0;
    const int node = choose();
    ASSERT_EQ(choose_i(nullptr, p(), node), program->end) << errmes();
    EXPECT_EQ(Vfstat, 0);
    EXPECT_EQ(log(), "obifnot(_sel,2) winouv(&CHOOSE,Pick one;0;0) ouclar(1,1:5,7) ouclar(0,1:13,15) "
                     "setboxlb(3) boxact(3,0,57) ldwsel(0,0,0) winsel cl_box(0,3,0) ");
}

// A final status of 7 resets the table's links: the record variables are cleared.
TEST_F(Chooses, FinalSevenResetsTheLinks) {
    // The class needs to be the table's record class before Choose runs, since its variables are
    // the ones cleared. B is set to 42 so that clearing it is visible.
    const int record = make_class("TREC", 256, 4, true, 6);
    ASSERT_GT(record, 0);
    varan* b = make_var(record, "B", TYP_INTEGER, 4);
    d->record_class = static_cast<int16_t>(record);
    // One answer for each of the two runs of the same node. The first run ends with status 0 and
    // must leave 42 alone, which shows that the clearing comes from the 7 and not from Choose
    // itself.
    client.answers = {5, 5};
    client.loaded = 1;
    ASSERT_EQ(tvltest::put(b, {}, 42), 0);
    client.final_status = 0;
    const int node = choose();
    ASSERT_EQ(choose_i(nullptr, p(), node), program->end) << errmes();
    EXPECT_EQ(tvltest::read(b, {}), "42");
    client.final_status = 7;
    ASSERT_EQ(choose_i(nullptr, p(), node), program->end) << errmes();
    EXPECT_EQ(tvltest::read(b, {}), "0");
    // Unties the table from the class once the check is done, so that d is left without a record
    // class.
    d->record_class = 0;
    EXPECT_EQ(Pror.pr_level, 1);
}

// Choose sorts by a temporary key and must then restore the table's own state. The current key 2
// and length 1 are set beforehand so that a lost or reset value would show.
TEST_F(Chooses, AnOrderLeavesNoTemporaryKey) {
    k_cst* description = describe_keys();
    d->current_key = 2;
    d->current_length = 1;
    client.answers = {5};
    client.loaded = 0;
    // The key object 1 with the key's number 7, its sort; then the release of object 1.
    answer(hex("01 07 00 00"));
    const int order = stfexp(p(), KEY_DEFINITION, stfide(p(), "K2"), 0, 0, 0, 0);
    const int node = choose(order);
    ASSERT_EQ(choose_i(nullptr, p(), node), program->end) << errmes();
    EXPECT_EQ(d->key_ctx, 0);
    EXPECT_EQ(d->selection, 0);
    EXPECT_EQ(d->key_count, 2);
    // Compared by address: the table must point at its original key description again, not at a
    // copy or at the temporary one.
    EXPECT_EQ(d->keys[1], &description[1]);
    EXPECT_EQ(d->current_key, 2);
    EXPECT_EQ(d->current_length, 1);
    EXPECT_EQ(Pror.pr_level, 1);
}

// A where clause is a selection of the server's for the time of the statement only: installed
// while the lines load, dropped after, whether Choose succeeds or fails.
TEST_F(Chooses, AWhereClauseLeavesNoTemporarySelection) {
    const struct {
        const char* name;
        int loaded, final_status, status;
    } cases[] = {{"lines_chosen", 1, 0, 0}, {"load_fails", -31, 0, -31}, {"selection_fails", 2, -32, -32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client.log.clear();
        client.answers = {5};
        client.loaded = c.loaded;
        client.final_status = c.final_status;
        // Reset for each case, so that a run which never reached the load could not pass with the
        // 6 recorded by the case before.
        client.selection_at_load = -1;
        d->selection = 0;
        // The server numbers the selection 6, then acknowledges its drop.
        answer(hex("06"));
        answer(hex("00"));
        const int where = stfexp(p(), 271, 0, field("A"), program->integer(1), 0, 0);
        const int node = choose(0, where);
        EXPECT_EQ(choose_i(nullptr, p(), node), c.status == 0 ? program->end : c.status) << errmes();
        EXPECT_EQ(client.selection_at_load, 6);
        EXPECT_EQ(d->selection, 0);
        const Bytes requests = sent();
        const Bytes drop = frame(5, hex("02 11 06"), 10);
        // Guards the subtraction below: with fewer bytes than the drop request, the iterator would
        // lie before the start of the buffer.
        ASSERT_GE(requests.size(), drop.size());
        // The drop, which ends with the selection's number 6, must be the last thing sent.
        // Matching the tail of the requests proves both that it was sent and that nothing followed
        // it.
        EXPECT_TRUE(std::equal(drop.begin(), drop.end(), requests.end() - static_cast<long>(drop.size())))
            << tvltest::hex(requests);
        EXPECT_EQ(Pror.pr_level, 1);
    }
}

// A failure ends Choose with its status, the box closed and the level back.
struct ChooseFailure {
    const char* name;
    int loaded, final_status;
    bool bad_title;
    int error;
};
void PrintTo(const ChooseFailure& c, std::ostream* os) { *os << c.name; }

class ChooseFailures : public Chooses, public ::testing::WithParamInterface<ChooseFailure> {};

TEST_P(ChooseFailures, BoxClosedAndLevelBack) {
    const ChooseFailure& c = GetParam();
    client.answers = {5};
    client.loaded = c.loaded;
    client.final_status = c.final_status;
    int node = choose();
    // The statement is built normally and its title then replaced by an integer constant, so that
    // everything but the title is valid.
    if (c.bad_title) gt_ins(p(), node)->elt2 = program->integer(3);
    EXPECT_EQ(choose_i(nullptr, p(), node), -c.error);
    // The close has to be the last request even when the title fails, before any line was loaded;
    // otherwise the box would stay open on the client.
    EXPECT_EQ(client.log.back(), "cl_box(0,3,0)");
    EXPECT_EQ(Pror.pr_level, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Chooses, ChooseFailures,
    ::testing::Values(ChooseFailure{"title_no_text", 1, 0, true, 10},
                      ChooseFailure{"load_fails", -31, 0, false, 31},
                      ChooseFailure{"selection_fails", 2, -32, false, 32}),
    tvltest::case_name);

// The titles of a list and of Choose: 255 units and the terminator fit whole, one unit more is
// refused naming what did not fit; units count, not the bytes of the text.
struct TitleCase {
    const char* name;
    bool choose;
    int protocol;
    std::u16string title;
    const char* refused;  // nullptr: shown whole
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class Titles : public Chooses, public ::testing::WithParamInterface<TitleCase> {
protected:
    int text16(const std::u16string& s) {
        tvltest::Value v;
        tvltest::text(v, s);
        return stfcst(p(), v.get());
    }
};

TEST_P(Titles, WholeOrRefused) {
    const TitleCase& c = GetParam();
    protocol(c.protocol);
    client.answers = {5};
    int st = 0;
    if (c.choose) {
        const int node = choose();
        // Replaces the fixed title of the helper with the case's own units, so the choose and list
        // cases differ only in the statement that shows the title.
        gt_ins(p(), node)->elt2 = text16(c.title);
        st = choose_i(nullptr, p(), node);
        EXPECT_EQ(client.log.back(), "cl_box(0,3,0)");
        EXPECT_EQ(Pror.pr_level, 1);
    } else {
        // The indirect list form: the title, then the list it designates.
        const int cell = stfexp(p(), 0, list({column(field("A"), "a")}), text16(c.title), 0, 334, 0);
        st = listbox_i(nullptr, p(), statement(LISTBOX, cell, 0, program->table("BOX")));
    }
    if (c.refused != nullptr) {
        EXPECT_EQ(st, -55);
        EXPECT_EQ(errmes(), c.refused);
        // Neither boxtit nor winouv received anything: a title one unit too long is refused before
        // it is sent, not cut to fit.
        EXPECT_EQ(client.title, u"");
        return;
    }
    ASSERT_EQ(st, program->end) << errmes();
    // The limit applies to the title alone. Under protocol 2 a title of 255 units is still
    // accepted although the window text, with ;0;0 appended, has 259.
    EXPECT_EQ(client.title, c.protocol < 2 ? c.title : c.title + u";0;0");
}

const std::u16string U255(255, u'x'), U256(256, u'x');
// 255 units that take 510 bytes as UTF-8.
const std::u16string WIDE255(255, u'\u00e9');

INSTANTIATE_TEST_SUITE_P(
    Chooses, Titles,
    ::testing::Values(TitleCase{"list_255_units", false, 1, U255, nullptr},
                      TitleCase{"list_255_wide_units", false, 1, WIDE255, nullptr},
                      TitleCase{"list_256_units", false, 1, U256, "list title"},
                      TitleCase{"choose_255_units", true, 1, U255, nullptr},
                      TitleCase{"choose_255_units_window", true, 2, U255, nullptr},
                      TitleCase{"choose_256_units", true, 1, U256, "Choose title"},
                      TitleCase{"choose_256_units_window", true, 2, U256, "Choose title"}),
    tvltest::case_name);

// The missing list is reported as error 5, and the level is still 1 afterwards.
TEST_F(Chooses, WithoutItsListIsASyntaxError) {
    EXPECT_EQ(choose_i(nullptr, p(), statement(CHOOSE, 0, 0, 0)), -5);
    EXPECT_EQ(Pror.pr_level, 1);
}

TEST_F(ListBoxes, AbbreviationOfTheClass) {
    // Only the class in the first element matters here; the node is never run.
    const char* abv = ex_abv(p(), statement(LISTBOX, program->table("ABC"), 0, 0));
    ASSERT_NE(abv, nullptr);
    EXPECT_STREQ(abv, "ABC");
    // A class name past the kind codes, and a second part.
    stfide(p(), "A_NAME_THAT_MOVES_THE_NEXT_ONES_FURTHER");
    const s_cla two{stfide(p(), "ONE"), stfide(p(), "TWO")};
    // A class with two parts has no single abbreviation, so the result is null and error 7 is
    // recorded. Callers have to test the pointer before using it.
    EXPECT_EQ(ex_abv(p(), statement(LISTBOX, stfcla(p(), &two), 0, 0)), nullptr);
    EXPECT_EQ(Errtvl, 7);
}

// An operation no layer installed records error 26 naming it.
TEST_F(ListBoxes, AnOperationNobodyInstalled) {
    // Every operation in this table is null. Pick needs finpob first, to find its box, so that is
    // the name reported, and no box has to exist for the test.
    ui_services_ops none{};
    set_ui_services(&none);
    const int node = statement(PICK, program->table("BOX"), 0, 0);
    EXPECT_EQ(pick_i(nullptr, p(), node), -26);
    EXPECT_EQ(errmes(), "finpob: the operation is not registered");
}

}  // namespace
