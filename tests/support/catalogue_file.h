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

// Starts the runtime as a compiling process must, once per process: memory groups of `memory`
// KiB, the null-device reserve, file handles, decimal constants and the keyword table. 0, or the
// first step's failure.
int start_compiler_runtime(int memory);

// Writes the compiler catalogue under root, makes root the installation in use and loads its
// English catalogue; 0 or the catalogue's error.
int use_compiler_catalogue(const std::filesystem::path& root);

}  // namespace tvltest
