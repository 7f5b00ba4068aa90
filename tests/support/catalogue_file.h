// Message catalogue files for tests: chapters of numbered lines written the way the catalogue
// layer reads them (chapters separated by form-feed lines, line 0 the chapter's head), and the
// lines of chapters 13 and 21 that the compilers report.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tvltest {

// Chapter -> line number -> text; lines not given are written empty.
using catalogue_lines = std::map<int, std::map<int, std::string>>;

// Writes root/lan/<language> holding the lines; returns its path.
std::filesystem::path write_catalogue(const std::filesystem::path& root,
                                      const catalogue_lines& lines,
                                      const std::string& language = "ENG");

// The compiler messages: chapter 13 (general errors) and chapter 21 (syntax messages).
const catalogue_lines& compiler_catalogue();

}  // namespace tvltest
