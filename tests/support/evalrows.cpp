/*
 * Turns a stream of row text into result rows. Setup lines change process-wide state such as the
 * clock and the angle unit, so their place among the rows matters. Every other line that is not
 * skipped is split at its tabs and goes through eval_text once per admitted release letter, each
 * call building, compiling, evaluating and freeing a program of its own. eval_text_start comes
 * before any of this, since it starts the runtime and sets the evaluation table. A separate pair
 * of functions puts the type's name into a value line and takes it out again.
 */
#include "support/evalrows.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "eval/angle.h"
#include "eval/calc.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "store/codenames.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "support/catalogue_file.h"
#include "values/date.h"

namespace tvltest {

int (*Let_declare)(const std::string& declaration) = nullptr;
void (*Let_release)() = nullptr;

int eval_text_start() {
    // The static's initialiser runs on the first call only. A failed start is kept too: later
    // calls return the same status without trying again.
    static const int st = [] {
        int r = start_compiler_runtime(1 << 20);
        if (r != 0) return r;
        if (std::getenv("TVLDIR") != nullptr) {
            selad(nullptr);
            ini_mess("ENG");
        }
        Calculator = general_calculator();
        return eval_variables_start();
    }();
    return st;
}

bool new_path_available() { return Compiler_parts.dictionary_generate != nullptr; }

std::string eval_text(const std::string& text, char release) {
    // The release is a process-wide setting and is not put back, so it stays at the letter of the
    // last call.
    setTvlDefaultVersion(release);
    raz_err();
    grctx program{};
    if (init_pt_exp(&program, 0) != 0 || valpin(&program) < 0) {
        Grammar_free(&program);
        return "BAD no program";
    }
    const std::string source = "@" + text;
    const int entry = an_expr(&program, source.c_str());
    std::string line;
    if (entry < 0) {
        // A negative entry is the error code with its sign turned: -12 gives "E=12 M=...". The
        // message is copied into the line before raz_err clears the error state.
        line = "E=" + std::to_string(-entry) + " M=" + Errmes;
        raz_err();
    } else {
        line = eval_line(&program, entry);
    }
    Grammar_free(&program);
    return line;
}

bool eval_matches(const std::string& result, const std::string& expected) {
    // An expected "E=12" accepts "E=12" and "E=12 M=text" but not "E=123", because " M=" must
    // follow the code directly.
    if (expected.rfind("E=", 0) == 0 && expected.find(" M=") == std::string::npos)
        return result == expected || result.rfind(expected + " M=", 0) == 0;
    return result == expected;
}

namespace {

// The name of a value line's type and the end of its "T=CODE" field; null for another line.
const char* type_name(const std::string& line, size_t* end) {
    *end = line.find(' ');
    if (line.rfind("T=", 0) != 0 || *end == std::string::npos) return nullptr;
    return expression_code_name(std::atoi(line.c_str() + 2));
}

}  // namespace

// In "T=302 V=14" the first space is at 5, so the name goes in between "T=302" and " V=14".
std::string named_result(const std::string& result) {
    size_t end;
    const char* name = type_name(result, &end);
    return name != nullptr ? result.substr(0, end) + " " + name + result.substr(end) : result;
}

std::string unnamed_result(const std::string& line) {
    size_t end;
    const char* name = type_name(line, &end);
    const std::string named = name != nullptr ? " " + std::string(name) : "";
    // The name is removed only where it stands right after the code, so a line that never had one
    // comes back unchanged.
    if (name == nullptr || line.compare(end, named.size(), named) != 0) return line;
    return line.substr(0, end) + line.substr(end + named.size());
}

namespace {

// Splits a line at its tabs.
std::vector<std::string> fields(const std::string& line) {
    // Adjacent tabs give empty fields, and a line without tabs gives one field.
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        out.push_back(line.substr(start, tab - start));
    out.push_back(line.substr(start));
    return out;
}

// Applies a setup line; false for one it does not know or that fails.
bool setup(const std::string& line) {
    if (line.rfind("#let ", 0) == 0)
        return Let_declare != nullptr && Let_declare(line.substr(5)) >= 0;
    if (line == "#fixed-date") {
        Tvltest = 1;
        return true;
    }
    if (line.rfind("#clock ", 0) == 0) {  // "#clock YYYY-MM-DD hh:mm:ss"
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        char end = 0;
        // The trailing %c catches text after the seconds: "10:20:30x" converts seven items instead
        // of six and is refused.
        if (std::sscanf(line.c_str() + 7, "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &end) != 6 ||
            h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
            return false;
        int date = 0;
        if (ltodate(&date, y, mo, d, 0) < 0) return false;
        // Set only after every check has passed, so a refused line leaves the clock alone. The
        // time is in seconds of the day: 01:02:03 gives 3723.
        Fixed_clock = s_fixed_clock{true, date, h * 3600 + mi * 60 + s};
        return true;
    }
    if (line.rfind("#unit ", 0) == 0) {
        int unit = 0;
        std::istringstream in(line.substr(6));
        return static_cast<bool>(in >> unit) && ini_modang(unit) == 0;
    }
    return false;
}

}  // namespace

std::vector<cells_row> run_eval_rows(std::istream& in, const std::string& releases) {
    // The clock and the angle unit a file sets are its own: restored after its last row.
    struct restore {
        int clock = Tvltest;
        s_fixed_clock fixed = Fixed_clock;
        int unit = Modang;
        ~restore() {
            Tvltest = clock;
            Fixed_clock = fixed;
            Modang = unit;
        }
    } saved;
    std::vector<cells_row> rows;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string at = "line " + std::to_string(number);
        // Only a lone "#" or "# " is a comment. Any other line starting with "#" goes to setup, so
        // a misspelt one shows up as a BAD row.
        if (line.empty() || line == "#" || line.rfind("# ", 0) == 0) continue;
        if (line[0] == '#') {
            if (!setup(line)) rows.push_back({at, "BAD " + line, ""});
            continue;
        }
        const std::vector<std::string> f = fields(line);
        const std::string path = f.size() > 2 ? f[2] : "both";
        if (f.size() < 2 || f.size() > 3 || f[0].empty() ||
            (path != "both" && path != "new" && path != "legacy")) {
            rows.push_back({at, "BAD " + line, ""});
            continue;
        }
        for (char letter : releases) {
            // With releases "RS", a row marked both runs twice, one marked new only for S and one
            // marked legacy only for R.
            if ((path == "new" && letter < 'S') || (path == "legacy" && letter >= 'S')) continue;
            rows.push_back({at + " (" + letter + ")", eval_text(f[0], letter), f[1]});
        }
    }
    if (Let_release != nullptr) Let_release();
    return rows;
}

}  // namespace tvltest
