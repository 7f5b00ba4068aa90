// Test-only builder of compiled mask images: reads a small text description of one page and
// writes the mask program the engine loads, as "<FOLDER>/ECR/<NAME>.msk".
//
//   maskgen DESCRIPTION FOLDER [--release L] [--type T] [--level N] [--cut BYTES]
//
// --release and --type write another release or kind letter ('S' and 'v' by default), --level
// patches the format level of the header's trailer, --cut keeps only the first BYTES bytes of the
// file: the refusal cases. The last line of standard output is the image's path.
//
// Description lines (blank lines and lines starting with '#' are skipped); TEXT is one word or a
// double-quoted text, positions and sizes are LINE COL (lines in eighths, columns in
// characters), "in B" attaches a position to block B (1-based, in the order of the block lines):
//   mask NAME ABBREV                       file name and abbreviation (the header's short text)
//   window LINE COL HEIGHT WIDTH
//   block TITLE LINE COL HEIGHT WIDTH [in B] [kind 357]     TITLE "-" for none
//   tab LINE COL HEIGHT WIDTH
//   text TEXT LINE COL [in B] [size HEIGHT WIDTH]
//   button TEXT LINE COL [in B]
//   zone NAME TYPE LENGTH COUNT LINE COL RANK [in B] [node 344] [help TITLE TEXT1 TEXT2]
//        edit WIDTH FORMAT | display CODE[,CODE...] TEXT
//   table NAME LINES LINE COL RANK [in B] [id N] [options TEXT] [help TITLE TEXT1 TEXT2]
//   column NAME TYPE LENGTH [help TITLE TEXT1 TEXT2] edit WIDTH FORMAT | coded CODE TEXT
//                                          a column of the last table
//   cell LINE                              a cell of the cell list (tests/support/cellspec.h),
//                                          stored after the page's cells
//   patch CELL FIELD VALUE                 sets field 0 to 5 (code, operands 1 to 4, next) of
//                                          an expression cell once the page is built
//
// Cells laid out (s_exp fields type, objectId, header and tail are operands 1 to 4): root (tab,
// first zone node, first text, first button; next: a cell whose operand 2 is the window and
// operand 3 the first table node); window (operand 3 position, 4 size, next first block); zone
// nodes 340/344 (help, declaration, description, action code 0, next); declarations (literal
// indexes of the count, name offset, literal indexes of type and length); descriptions 313 (width,
// position, format, rank) or 314 (zone codes, position, text, rank); tables 341 with their
// description 328/329 (identifier, attach position, a cell of options, first column, lines pair
// and position; rank as operand 4); columns (help, declaration, description 345 code/-/text or
// 313); texts 337, buttons 338, blocks 339/357, tab 343, help 333. Integers are literal cells 302,
// texts 378.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "store/build.h"
#include "store/grctx.h"
#include "server/register.h"
#include "server/security.h"
#include "store/toktab.h"
#include "support/cellspec.h"

namespace {

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "maskgen: %s\n", why.c_str());
    std::exit(2);
}

int check(int status) {
    if (status < 0) die("error " + std::to_string(-status) + " " + Errmes);
    return status;
}

// Words of a description line; a double-quoted text is one word.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
        } else if (line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos) die("unclosed text: " + line);
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            size_t end = line.find_first_of(" \t", i);
            if (end == std::string::npos) end = line.size();
            out.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

int number(const std::string& w) {
    char* end = nullptr;
    const long v = std::strtol(w.c_str(), &end, 0);
    if (w.empty() || *end != '\0') die("not a number: " + w);
    return static_cast<int>(v);
}

struct help_text {
    bool given = false;
    std::string title, text1, text2;
};

struct place {
    int line = 0, col = 0, in = 0;
};

struct block_d {
    std::string title;
    place at;
    int height = 0, width = 0, kind = 339;
};

struct column_d {
    std::string name, format, text;
    int type = 0, length = 0, width = 0, code = 0;
    bool coded = false;
    help_text help;
};

struct zone_d {
    std::string name, format, text;
    int type = 0, length = 0, count = 1, rank = 0, width = 0, node = 340;
    place at;
    bool edit = true;
    std::vector<int> codes;
    help_text help;
};

struct table_d {
    std::string name, options;
    int lines = 1, rank = 0, id = -1;
    place at;
    help_text help;
    std::vector<column_d> columns;
};

struct item_d {
    std::string text;
    place at;
    int height = 0, width = 0;
};

struct patch_d {
    int cell, field, value;
};

struct description {
    std::string name, abbrev;
    int window[4] = {0, 0, 24 * 8, 80};
    bool has_tab = false;
    int tab[4] = {};
    std::vector<block_d> blocks;
    std::vector<zone_d> zones;
    std::vector<table_d> tables;
    std::vector<item_d> texts, buttons;
    std::vector<std::string> cells;
    std::vector<patch_d> patches;
};

// Reads the optional words from `i` on: "in B", "node N", "kind N", "id N", "options T",
// "size H W", "help T A B"; stops at the first other word.
size_t optional_words(const std::vector<std::string>& w, size_t i, place* at, help_text* help,
                      int* node, int* id, std::string* options, int* size) {
    while (i < w.size()) {
        const std::string& k = w[i];
        const bool one = i + 1 < w.size();
        if (k == "in" && one && at != nullptr) {
            at->in = number(w[i + 1]);
            i += 2;
        } else if ((k == "node" || k == "kind") && one && node != nullptr) {
            *node = number(w[i + 1]);
            i += 2;
        } else if (k == "id" && one && id != nullptr) {
            *id = number(w[i + 1]);
            i += 2;
        } else if (k == "options" && one && options != nullptr) {
            *options = w[i + 1];
            i += 2;
        } else if (k == "size" && i + 2 < w.size() && size != nullptr) {
            size[0] = number(w[i + 1]);
            size[1] = number(w[i + 2]);
            i += 3;
        } else if (k == "help" && i + 3 < w.size() && help != nullptr) {
            *help = {true, w[i + 1], w[i + 2], w[i + 3]};
            i += 4;
        } else {
            break;
        }
    }
    return i;
}

// "edit WIDTH FORMAT" or "display CODES TEXT" / "coded CODE TEXT" from i.
void field_kind(const std::vector<std::string>& w, size_t i, zone_d* z, column_d* c) {
    const std::string& k = w[i];
    if (k == "edit") {
        if (z != nullptr) {
            z->width = number(w[i + 1]);
            z->format = w[i + 2];
        } else {
            c->width = number(w[i + 1]);
            c->format = w[i + 2];
        }
    } else if (k == "display" && z != nullptr) {
        z->edit = false;
        std::stringstream codes(w[i + 1]);
        for (std::string code; std::getline(codes, code, ',');) z->codes.push_back(number(code));
        z->text = w[i + 2];
    } else if (k == "coded" && c != nullptr) {
        c->coded = true;
        c->code = number(w[i + 1]);
        c->text = w[i + 2];
    } else {
        die("unknown field kind " + k);
    }
}

description read_description(const std::string& path) {
    std::ifstream in(path);
    if (!in) die("cannot read " + path);
    description d;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#') continue;
        const std::string& k = w[0];
        auto need = [&](size_t n) {
            if (w.size() < n) die("short line: " + line);
        };
        if (k == "mask") {
            need(3);
            d.name = w[1];
            d.abbrev = w[2];
        } else if (k == "window") {
            need(5);
            for (int i = 0; i < 4; ++i) d.window[i] = number(w[1 + i]);
        } else if (k == "tab") {
            need(5);
            d.has_tab = true;
            for (int i = 0; i < 4; ++i) d.tab[i] = number(w[1 + i]);
        } else if (k == "block") {
            need(6);
            block_d b{w[1], {number(w[2]), number(w[3]), 0}, number(w[4]), number(w[5]), 339};
            optional_words(w, 6, &b.at, nullptr, &b.kind, nullptr, nullptr, nullptr);
            if (b.at.in >= static_cast<int>(d.blocks.size()) + 1) die("block inside a later one");
            d.blocks.push_back(b);
        } else if (k == "text" || k == "button") {
            need(4);
            item_d t{w[1], {number(w[2]), number(w[3]), 0}, 0, 0};
            int size[2] = {};
            optional_words(w, 4, &t.at, nullptr, nullptr, nullptr, nullptr, size);
            t.height = size[0];
            t.width = size[1];
            (k == "text" ? d.texts : d.buttons).push_back(t);
        } else if (k == "zone") {
            need(10);
            zone_d z;
            z.name = w[1];
            z.type = number(w[2]);
            z.length = number(w[3]);
            z.count = number(w[4]);
            z.at = {number(w[5]), number(w[6]), 0};
            z.rank = number(w[7]);
            const size_t i = optional_words(w, 8, &z.at, &z.help, &z.node, nullptr, nullptr, nullptr);
            if (i + 3 > w.size()) die("short zone line: " + line);
            field_kind(w, i, &z, nullptr);
            d.zones.push_back(z);
        } else if (k == "table") {
            need(6);
            table_d t;
            t.name = w[1];
            t.lines = number(w[2]);
            t.at = {number(w[3]), number(w[4]), 0};
            t.rank = number(w[5]);
            optional_words(w, 6, &t.at, &t.help, nullptr, &t.id, &t.options, nullptr);
            d.tables.push_back(t);
        } else if (k == "column") {
            need(7);
            if (d.tables.empty()) die("column before any table");
            column_d c;
            c.name = w[1];
            c.type = number(w[2]);
            c.length = number(w[3]);
            const size_t i = optional_words(w, 4, nullptr, &c.help, nullptr, nullptr, nullptr, nullptr);
            if (i + 3 > w.size()) die("short column line: " + line);
            field_kind(w, i, nullptr, &c);
            d.tables.back().columns.push_back(c);
        } else if (k == "cell") {
            d.cells.push_back(line.substr(line.find("cell") + 4));
        } else if (k == "patch") {
            need(4);
            d.patches.push_back({number(w[1]), number(w[2]), number(w[3])});
        } else {
            die("unknown line: " + line);
        }
    }
    if (d.name.empty()) die("no mask line");
    return d;
}

// --- Cells ---------------------------------------------------------------------------------

struct builder {
    grctx* p;
    std::vector<int> block_cells;  // cell of block n at n - 1

    // A cell with operands 1 to 4 and next.
    int cell(int code, int op1, int op2, int op3, int op4, int next) {
        return check(stfexp(p, code, op2, op3, op4, op1, next));
    }
    int lit(int v) { return check(stfint(p, v)); }
    int integer(int v) { return cell(302, 0, lit(v), 0, 0, 0); }
    int text(const std::string& t) { return cell(378, 0, check(stfstr(p, t.c_str())), 0, 0, 0); }
    void link(int from, int to) { gt_exp(p, from)->next = to; }
    // A pair of integers, line then column, the column's next the enclosing block.
    int pair(int line, int col, int in = 0) {
        const int l = integer(line), c = integer(col);
        link(l, c);
        link(c, in > 0 ? block_cells.at(static_cast<size_t>(in - 1)) : 0);
        return l;
    }
    int pos(const place& at) { return pair(at.line, at.col, at.in); }
    int help(const help_text& h) {
        if (!h.given) return 0;
        return cell(333, text(h.title), 0, text(h.text2), text(h.text1), 0);
    }
    int declaration(const std::string& name, int count, int type, int length) {
        return cell(0, lit(count), check(stfide(p, name.c_str())), lit(type), lit(length), 0);
    }
    // A chain of cells made by make(i), i from 0; its first cell, 0 when empty.
    template <typename F>
    int chain(size_t n, F make) {
        int first = 0, last = 0;
        for (size_t i = 0; i < n; ++i) {
            const int c = make(i);
            if (last != 0) link(last, c);
            if (first == 0) first = c;
            last = c;
        }
        return first;
    }
};

int build_page(builder& b, const description& d) {
    for (const block_d& k : d.blocks) {
        const int title = k.title == "-" ? 0 : b.text(k.title);
        const int at = b.pos(k.at), size = b.pair(k.height, k.width);
        b.block_cells.push_back(b.cell(k.kind, title, 0, at, size, 0));
    }
    for (size_t i = 1; i < b.block_cells.size(); ++i) b.link(b.block_cells[i - 1], b.block_cells[i]);

    const int zones = b.chain(d.zones.size(), [&](size_t i) {
        const zone_d& z = d.zones[i];
        const int decl = b.declaration(z.name, z.count, z.type, z.length);
        int desc;
        if (z.edit) {
            desc = b.cell(313, b.lit(z.width), b.pos(z.at), b.text(z.format), b.lit(z.rank), 0);
        } else {
            const int codes = b.chain(z.codes.size(), [&](size_t c) { return b.integer(z.codes[c]); });
            desc = b.cell(314, codes, b.pos(z.at), b.text(z.text), b.lit(z.rank), 0);
        }
        return b.cell(z.node, b.help(z.help), decl, desc, 0, 0);
    });
    const int tables = b.chain(d.tables.size(), [&](size_t i) {
        const table_d& t = d.tables[i];
        const int columns = b.chain(t.columns.size(), [&](size_t j) {
            const column_d& c = t.columns[j];
            const int decl = b.declaration(c.name, t.lines, c.type, c.length);
            const int desc = c.coded ? b.cell(345, b.integer(c.code), 0, b.text(c.text), 0, 0)
                                     : b.cell(313, b.lit(c.width), 0, b.text(c.format), 0, 0);
            return b.cell(c.coded ? 1 : 340, b.help(c.help), decl, desc, 0, 0);
        });
        const int inner = b.cell(0, b.text(t.options), columns, b.pair(t.lines, 0), b.pos(t.at), 0);
        const int desc = b.cell(t.id >= 0 ? 328 : 329, t.id >= 0 ? b.lit(t.id) : 0, b.pos(t.at),
                                inner, b.lit(t.rank), 0);
        return b.cell(341, b.help(t.help), b.declaration(t.name, 1, 301, 2), desc, 0, 0);
    });
    const int texts = b.chain(d.texts.size(), [&](size_t i) {
        const item_d& t = d.texts[i];
        const int size = t.height != 0 || t.width != 0 ? b.pair(t.height, t.width) : 0;
        return b.cell(337, size, b.text(t.text), b.pos(t.at), 0, 0);
    });
    const int buttons = b.chain(d.buttons.size(), [&](size_t i) {
        return b.cell(338, 0, b.text(d.buttons[i].text), b.pos(d.buttons[i].at), 0, 0);
    });
    const int tab = d.has_tab ? b.cell(343, 0, 0, b.pair(d.tab[2], d.tab[3]), b.pair(d.tab[0], d.tab[1]), 0)
                              : 0;
    const int window = b.cell(0, 0, 0, b.pair(d.window[0], d.window[1]),
                              b.pair(d.window[2], d.window[3]),
                              b.block_cells.empty() ? 0 : b.block_cells[0]);
    const int second = b.cell(0, 0, window, tables, 0, 0);
    return b.cell(0, tab, zones, texts, buttons, second);
}

void patch(grctx* p, const patch_d& at) {
    if (at.cell < 1 || at.cell > static_cast<int>(p->gr_exp.gc_cmx)) die("patch of no cell");
    s_exp* e = gt_exp(p, at.cell);
    int32_t* fields[] = {&e->code, &e->type, &e->objectId, &e->header, &e->tail, &e->next};
    if (at.field < 0 || at.field > 5) die("patch of no field");
    *fields[at.field] = at.value;
}

// Sets the format level in the header's trailer: after the first line end, the short text (8
// bytes from release 'O', 4 before), then the level, big-endian.
void set_level(const std::string& path, char release, int level) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string head(512, '\0');
    f.read(head.data(), static_cast<std::streamsize>(head.size()));
    const size_t eol = head.find('\n');
    if (eol == std::string::npos) die("no header line in " + path);
    f.clear();
    f.seekp(static_cast<std::streamoff>(eol + 1 + (release >= 'O' ? 8 : 4)));
    const char bytes[2] = {static_cast<char>(level >> 8), static_cast<char>(level & 0xFF)};
    f.write(bytes, 2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) die("usage: maskgen DESCRIPTION FOLDER [--release L] [--type T] [--level N] [--cut BYTES]");
    cellspec::save_options o;
    o.type = 'v';
    int level = -1;
    long cut = -1;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--release") o.release = v[0];
        else if (a == "--type") o.type = v[0];
        else if (a == "--level") level = number(v);
        else if (a == "--cut") cut = number(v);
        else die("unknown option " + a);
    }
    const description d = read_description(argv[1]);
    register_server_operations();
    check(ini_malloc(1 << 20));
    check(ini_nul());
    check(ini_tvf(8));
    check(iniTokTab());
    selad(nullptr);
    IsWhitelistDisabled = true;

    grctx program;
    check(init_pt_exp(&program, 0));
    builder b{&program, {}};
    program.gr_entry = build_page(b, d);
    for (const std::string& line : d.cells) {
        std::string why;
        if (check(cellspec::store_line(&program, line, &why)) > 0) die(why);
    }
    for (const patch_d& at : d.patches) patch(&program, at);
    program.gr_kind = 'v';
    o.text = d.abbrev;

    const std::filesystem::path dir = std::filesystem::path(argv[2]) / "ECR";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (d.name + ".msk")).string();
    s_chf chf;
    check(getFileCanonicalPath(&chf, "", std::filesystem::absolute(path).c_str(), "", "", "", ""));
    check(cellspec::save(&chf, &program, o));
    if (level >= 0) set_level(path, o.release, level);
    if (cut >= 0) std::filesystem::resize_file(path, static_cast<uintmax_t>(cut));
    std::printf("%s\n", path.c_str());
    return 0;
}
