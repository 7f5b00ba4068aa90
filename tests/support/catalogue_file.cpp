/*
 * Turns a sparse table of messages into a catalogue file and starts the runtime the compilers
 * need. The file carries no numbers: a message is known by its position alone, so write_catalogue
 * writes an empty line for each number the table leaves out. use_compiler_catalogue writes the
 * compilers' own table before it loads the language, while start_compiler_runtime keeps the result
 * of its single run.
 */
#include "support/catalogue_file.h"

#include <fstream>

#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "store/toktab.h"
#include "values/dcb.h"

namespace tvltest {

std::filesystem::path write_catalogue(const std::filesystem::path& root,
                                      const catalogue_lines& lines, const std::string& language) {
    const std::filesystem::path dir = root / "lan";
    std::filesystem::create_directories(dir);
    // The map is ordered, so its last key is the highest chapter. An empty table still gives
    // chapter 0 with one empty line.
    const int last = lines.empty() ? 0 : lines.rbegin()->first;
    std::string text;
    for (int chapter = 0; chapter <= last; ++chapter) {
        // The separator stands before each chapter but the first. With chapters 13 and 21 given,
        // the file has 21 separators, and chapter 0 is a single empty line.
        if (chapter > 0) text += "\f\n";
        const auto found = lines.find(chapter);
        const int count = found == lines.end() || found->second.empty()
                              ? 0
                              : found->second.rbegin()->first;
        for (int number = 0; number <= count; ++number) {
            if (found != lines.end()) {
                const auto line = found->second.find(number);
                if (line != found->second.end()) text += line->second;
            }
            text += "\n";
        }
    }
    const std::filesystem::path file = dir / language;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when its path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

const catalogue_lines& compiler_catalogue() {
    static const catalogue_lines lines = {
        {13,
         {{0, "Errors"},
          {2, "An opening parenthesis is missing"},
          {5, "Syntax error"},
          {19, "Invalid file format"},
          {25, "System error"},
          {26, "Internal Error"},
          {31, "No more memory"},
          {39, "Invalid label"},
          {50, "Invalid UTF-8 sequence"},
          {51, "Decimal conversion error"},
          {56, "Date Error Incorrect"},
          {134, "Abbreviation length out of boundaries"},
          {140, "MD5 Checksum cannot be computed on structures of size higher than 4096"},
          {159, "Token is too long"}}},
        {21,
         {{0, "Syntax messages"},
          {13, "Next without For"},
          {14, "For without Next"},
          {15, "Wend without While"},
          {16, "Else/Endif/Elsif without If"},
          {17, "Label already defined"},
          {18, "Syntax Error"},
          {19, "While without Wend"},
          {20, "If without Endif"},
          {25, "Unknown instruction"},
          {27, "Case without Endcase"},
          {29, "Repeat without Until"},
          {30, "+ / - in excess"},
          {31, "Incorrect Number of Arguments"},
          {32, "Too many loops"},
          {42, "Closing parenthesis missing"},
          {44, "Until without Repeat"},
          {45, "When without Case"},
          {48, "An equal sign is expected"},
          {49, "A Class is Expected"},
          {50, "An identifier or ' =expression' is expected"}}},
    };
    return lines;
}

int start_compiler_runtime(int memory) {
    // The first call's memory size is the one used. A failed start is remembered too and not tried
    // again.
    static const int started = [memory] {
        int st = ini_malloc(memory);
        if (st == 0) st = ini_nul();
        if (st == 0) st = ini_tvf(8);
        if (st == 0) st = cstdcb();
        // Only a negative result is a failure here; other values are not passed on, so that
        // success stays 0.
        if (st == 0 && iniTokTab() < 0) st = -1;
        return st;
    }();
    return started;
}

int use_compiler_catalogue(const std::filesystem::path& root) {
    write_catalogue(root, compiler_catalogue());
    selad(nullptr);
    return ini_mess("ENG");
}

}  // namespace tvltest
