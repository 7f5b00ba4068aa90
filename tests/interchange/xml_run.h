// Treatment scripts of the XML statements run by the test engine host: each case lays out its own
// installation (security configuration, a catalogue with the XML errors, folder DEMO with a data
// folder for XML files), compiles DEMO/TRT/MAIN.src with the legacy compiler (the only one that
// knows these statements) and runs it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "interp/run_root.h"
#include "interp/tvlrun_case.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

// The script tables' own fixture is not used here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace xml_run {

namespace fs = std::filesystem;

// The catalogue of the script tables, with the texts of the XML errors.
inline const tvltest::catalogue_lines& catalogue() {
    static const tvltest::catalogue_lines lines = [] {
        tvltest::catalogue_lines all = tvlrun_case::catalogue();
        all[13].insert({{20, "File not found"},
                        {66, "Invalid file name"},
                        {116, "No current XML object"},
                        {118, "Unknown abbreviation"},
                        {119, "Abbreviation already exists"},
                        {120, "Too many XML files open"},
                        {121, "Too many attributes for node"},
                        {122, "No file name"},
                        {123, "No abbreviation"},
                        {124, "No node name"},
                        {125, "No node exists"},
                        {139, "XML conversion error"},
                        {144, "Parser error"}});
        return all;
    }();
    return lines;
}

// One installation per case.
class Root {
  public:
    Root() { tvltest::lay_out_run_root(root_.path(), catalogue()); }

    const fs::path& path() const { return root_.path(); }

    void write(const fs::path& relative, const std::string& text) const {
        fs::create_directories((root_.path() / relative).parent_path());
        std::ofstream(root_.path() / relative, std::ios::binary) << text;
    }

    // Writes DEMO/TRT/<name>.src for each script, MAIN last, compiles them all, runs MAIN with
    // the further options (--print ...).
    tvltest::Output run(
        const std::string& main, const std::string& options = "",
        const std::vector<std::pair<std::string, std::string>>& scripts = {}) const {
        std::string compile;
        for (const auto& [name, source] : scripts) {
            write(fs::path("DEMO") / "TRT" / (name + ".src"), source);
            compile += " --compile " + name;
        }
        write(fs::path("DEMO") / "TRT" / "MAIN.src", main);
        return tvltest::run_shell(
            std::string("cd ") + tvltest::shell_quoted(root_.path().string()) +
                " && TVL_VERSION=R " + TVL_TVLRUN + " --tvldir " +
                tvltest::shell_quoted(root_.path().string()) + " --folder DEMO" + compile +
                " --compile MAIN --run MAIN " + options,
            root_.path() / "stderr");
    }

  private:
    tvltest::TempRoot root_;
};

// The first line of the error display, "" when there is none.
inline std::string first_error(const tvltest::Output& r) {
    return r.err.substr(0, r.err.find('\n'));
}

// The line matches the pattern whole, or, with "...", by its text before (the start of the line)
// and after (the end of the line).
inline bool matches(const std::string& line, const std::string& pattern) {
    const size_t dots = pattern.find("...");
    if (dots == std::string::npos) return line == pattern;
    const std::string head = pattern.substr(0, dots), tail = pattern.substr(dots + 3);
    return line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// True when a line of the text matches the pattern.
inline bool has_line(const std::string& text, const std::string& pattern) {
    for (const std::string& line : tvlrun_case::lines_of(text))
        if (matches(line, pattern)) return true;
    return false;
}

}  // namespace xml_run
