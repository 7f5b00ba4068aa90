// Running the rows of the input-format tables.
#include "support/formatrows.h"

#include <fstream>
#include <sstream>

#include "foundation/errors.h"
#include "foundation/utf.h"
#include "support/escapes.h"
#include "ui/forcat.h"
#include "ui/inpfmt.h"
#include "values/convert.h"
#include "values/date.h"
#include "values/result.h"

namespace tvltest {

namespace {

// The counts are of the fields after the operation's name: sep_tf with 3 and 3 needs seven fields
// in all.
struct operation {
    const char* name;
    size_t inputs;
    size_t outputs;
};
// These counts must agree with run, which reads its inputs by index and returns as many texts as
// there are outputs. A new entry also needs a branch in run, since an operation without one is
// treated as for_cat.
constexpr operation OPERATIONS[] = {
    {"sep_tf", 3, 3}, {"forgeant", 2, 5}, {"ver_in", 2, 2}, {"for_cat", 3, 3}};

const operation* operation_of(const std::string& name) {
    for (const operation& op : OPERATIONS)
        if (name == op.name) return &op;
    return nullptr;
}

// A character field: one character, 0xHHHH for its code, or 0.
int character(const std::string& field) {
    // Escapes are resolved first, so "\x41", "0x41" and "A" all give 65. An empty field gives 0.
    const std::string c = unescape(field);
    if (c == "0") return 0;
    if (c.size() > 2 && c[0] == '0' && c[1] == 'x') return static_cast<int>(std::stol(c, nullptr, 16));
    return static_cast<unsigned char>(c[0]);
}
std::string character_field(int c) {
    if (c == 0) return "0";
    // Space and codes outside printable ASCII are written in hex, so 32 becomes "0x20" and stays
    // visible in a message.
    if (c > 32 && c < 127) return std::string(1, static_cast<char>(c));
    std::ostringstream out;
    out << "0x" << std::uppercase << std::hex << c;
    return out.str();
}

// Holds a value record and releases its storage.
struct held_value {
    // The destructor covers every way out of run, including the early return for a value that
    // could not be made.
    tvl::result r{};
    ~held_value() { r.releaseGroup(); }
};

// Allocates one byte more than the text, for its terminating zero. The type is set only when both
// calls succeeded.
bool make_text(tvl::result& r, const std::string& s, uint16_t type) {
    res_u* v = reinterpret_cast<res_u*>(&r);
    if (resultAllocateVsu(v, static_cast<int>(s.size()) + 1, "format row") < 0 ||
        resultCopyString(v, s.c_str(), static_cast<int>(s.size())) < 0)
        return false;
    r.type = type;
    return true;
}

}  // namespace

// False for an unknown kind, for a failed conversion, and for text that std::stoll or std::stoi
// rejects by throwing, which the catch below absorbs.
bool make_format_value(tvl::result& r, const std::string& kind, const std::string& text) {
    try {
        if (kind == "integer") {
            r.type = TYP_INTEGER;
            r.int_val = std::stoll(text);
            return true;
        }
        // A number starts as text and is then converted in place by stutonb.
        if (kind == "number")
            return make_text(r, text, TYP_CLBFILE) && stutonb(reinterpret_cast<res_u*>(&r)) >= 0;
        if (kind == "text") return make_text(r, text, TYP_CLBFILE);
        if (kind == "char") return make_text(r, text, TYP_CHAR);
        if (kind == "no_date") {
            r.type = TYP_DATE;
            r.date_val = 0;
            return true;
        }
        if (kind == "date" || kind == "datetime") {
            const int n = std::stoi(text);
            int date = 0;
            // The text is YYYYMMDD: 20240315 splits into 2024, 3 and 15. An impossible date is
            // refused here, for a datetime as well.
            if (ltodate(&date, n / 10000, n / 100 % 100, n % 100, 0) < 0) return false;
            r.type = TYP_DATE;
            r.date_val = date;
            if (kind == "date") return true;
            s_dtm dtm{};
            dtm.year = static_cast<uint16_t>(n / 10000);
            dtm.month = static_cast<uint8_t>(n / 100 % 100);
            dtm.day = static_cast<uint8_t>(n % 100);
            // A datetime row carries only a day; its time is fixed at 10:00.
            dtm.hours = 10;
            r.type = TYP_DATETIME;
            return dtm2timestamp(&dtm, &r.dtm_val) >= 0;
        }
    } catch (const std::exception&) {
    }
    return false;
}

namespace {

// Relies on run_format_row having checked the number of fields. Setting *why fails the row even
// when the returned texts match.
std::vector<std::string> run(const std::vector<std::string>& f, std::string* why) {
    const std::string& op = f[0];
    if (op == "sep_tf") {
        char options[FORMAT_TEXT], tmpl[FORMAT_TEXT];
        const int kind = sep_tf(options, tmpl, unescape(f[1]).c_str(), std::stoi(f[2]),
                                std::stoi(f[3]), nullptr);
        return {options, tmpl, std::to_string(kind)};
    }
    if (op == "forgeant") {
        const std::string options = unescape(f[1]), tmpl = unescape(f[2]);
        s_inp record{};
        read_options(&record, options.c_str(), "DNKL", 1, false, Inpstc);
        forgeant(&record, tmpl.c_str());
        // Measures the same options and template a second time through ls_for. The result must
        // equal the total width that forgeant stored, and so must the visible width.
        const int measured = ls_for(options.c_str(), tmpl.c_str());
        if (measured != record.total_width || record.visible_width != record.total_width)
            *why = "ls_for " + std::to_string(measured) + ", visible width " +
                   std::to_string(record.visible_width) + ", total width " +
                   std::to_string(record.total_width);
        // A wanted template of "*" is handed back as it is, so the comparison accepts any
        // template.
        return {f[3] == "*" ? "*" : record.tmpl, std::to_string(record.positions),
                std::to_string(record.total_width), std::to_string(record.decimal_pos),
                record.all_f ? "1" : "0"};
    }
    if (op == "ver_in") {
        s_inp record{};
        const int tc = character(f[1]), c = character(f[2]);
        const int plain = ver_in(&record, tc, c, nullptr);
        // The second call repeats the check with no_case set, so one row covers both the exact and
        // the case-ignoring result.
        record.no_case = true;
        return {character_field(plain), character_field(ver_in(&record, tc, c, nullptr))};
    }
    held_value value;
    if (!make_format_value(value.r, f[1], unescape(f[2]))) {
        *why = "bad value " + f[1] + " " + f[2];
        return {};
    }
    // Filled beforehand so that a for_cat that writes nothing shows as "junk" and is not taken for
    // an empty result.
    char16_t out[64] = u"junk";
    const int mode = 0;
    raz_err();
    const int status = for_cat(out, 64, reinterpret_cast<res_u*>(&value.r), unescape(f[3]).c_str(), &mode, nullptr);
    // Read between the two clears: the first keeps older errors out of this row, the second keeps
    // this one from the next.
    const int error = get_last_errtvl();
    raz_err();
    return {convert::utf16::utf8(out), std::to_string(status), std::to_string(error)};
}

std::string joined(const std::vector<std::string>& fields) {
    std::string out;
    for (const std::string& f : fields) out += (out.empty() ? "[" : "] [") + f;
    return out + "]";
}

}  // namespace

std::vector<format_row> read_format_rows(std::istream& in) {
    std::vector<format_row> rows;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before comments and blank lines are skipped, so messages give the line's place
        // in the file.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        format_row row;
        row.line = number;
        std::istringstream fields(line);
        // The first column is only a label for messages; fields[0] is therefore the operation.
        std::getline(fields, row.name, '\t');
        for (std::string f; std::getline(fields, f, '\t');) row.fields.push_back(f);
        // A row that ends with an empty expected text keeps it.
        if (!line.empty() && line.back() == '\t') row.fields.emplace_back();
        rows.push_back(std::move(row));
    }
    return rows;
}

// A file that cannot be opened gives no rows, the same as an empty one.
std::vector<format_row> format_rows_of(const std::string& path) {
    std::ifstream in(path);
    return read_format_rows(in);
}

// An empty string means the row passed; otherwise the text says what differed.
std::string run_format_row(const format_row& row) {
    const operation* op = row.fields.empty() ? nullptr : operation_of(row.fields[0]);
    if (op == nullptr || row.fields.size() != 1 + op->inputs + op->outputs)
        return "line " + std::to_string(row.line) + ": not a row of a known operation";
    std::string why;
    const std::vector<std::string> gave = run(row.fields, &why);
    // Skips the operation's name and its inputs: for sep_tf the wanted texts start at index 4.
    std::vector<std::string> wanted(row.fields.begin() + 1 + static_cast<long>(op->inputs),
                                    row.fields.end());
    // Wanted texts are brought to the form run returns. For ver_in, "a" and "0x61" both become
    // "a", so either spelling matches.
    for (std::string& w : wanted)
        w = op->name == std::string("ver_in") ? character_field(character(w)) : unescape(w);
    if (why.empty() && gave == wanted) return "";
    return "line " + std::to_string(row.line) + " " + row.name + ": gave " + joined(gave) +
           ", wanted " + joined(wanted) + (why.empty() ? "" : " (" + why + ")");
}

}  // namespace tvltest
