// The system variables a Tovrel text can name, with the numbers the evaluator serves them by.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "codegen/grammar.h"

namespace grammar {

// Returns the variable's number, or -1 when the name is none. The name must come in upper case: no
// table entry starts with a lower-case letter, so "filename" already fails the first-byte test.
int Grammar::isSystemVariable(const std::string& name) {
    // The numbers are fixed by hand and have gaps at 14, 98 and 129, so they cannot be derived
    // from the position of a row.
    static const TextMap<int> systemVariables = {
    {"FILENAME", 1}, {"FILENUME", 2}, {"FILEABRE", 3}, {"NBZON", 4}, {"NBIND", 5}, {"TAIREC", 6},
    {"KEYNAME", 7}, {"KEYUNIQ", 8}, {"CURRIND", 9}, {"RECKEY", 10}, {"MENCHOIX", 11},
    {"TVLSCA", 12}, {"TVLUPREC", 13}, {"TVLLIG", 15}, {"LOCKWAIT", 16}, {"QORMEM", 17},
    {"NOMAP", 18}, {"TVLMDA", 19}, {"SECMOD", 20}, {"TVLCPW", 21}, {"TVLKPG", 22}, {"TVLKSP", 23},
    {"DCLKEY", 24}, {"STATUS", 25}, {"STAT1", 26}, {"TVLMSO", 27}, {"TITRE", 28}, {"CTXINFO", 29},
    {"TVLLOG", 30}, {"TVLSES", 31}, {"TVLTUL", 32}, {"TVLTUT", 33}, {"TVLTUC", 34},
    {"EXTSIZE", 35}, {"TVLSQLREC", 36}, {"COLLABORATIONBASEURL", 37}, {"INDICE", 38},
    {"TVLDWEEK", 39}, {"TVLMTO", 40}, {"FSTAT", 41}, {"LOCFSHOST", 42}, {"LOCFSQPORT", 43},
    {"LOCFSQON", 44}, {"DATESYST", 45}, {"PASSWORD", 46}, {"INDCUM", 47}, {"MAXMEM", 48},
    {"DBGMODE", 49}, {"TVLTCT", 50}, {"MAXHEAP", 51}, {"TVLORIGINALUSER", 52}, {"TVLTLK", 53},
    {"TVLSTI", 54}, {"TVLMUA", 55}, {"TVLDCS", 56}, {"NOLIGN", 57}, {"TVLPEERADR", 58},
    {"TVLENVSYS", 59}, {"TVLSECUREDENVIRONMENT", 60}, {"TVLFMT2", 61}, {"TVLFMT", 62},
    {"ZONCOU", 63}, {"MKSTAT", 64}, {"ZONSUI", 65}, {"TVLMXL", 66}, {"ZONSOR", 67},
    {"TVLROB", 68}, {"TVLMBM", 69}, {"TVLMPR", 70}, {"TVLTMS", 71}, {"TVLFTL", 72},
    {"TVLWRB", 73}, {"SNAPSHOT", 74}, {"SYSSNAPSHOT", 75}, {"SNAPSHOTENABLED", 76},
    {"TVLUSR", 77}, {"SYSSNAPSHOTENABLED", 78}, {"TVLCTX", 79}, {"NOLIGN1", 80},
    {"SETACCESSORENABLED", 81}, {"CURRLEN", 82}, {"TVLGTB", 83}, {"CURRBOX", 84},
    {"ISREADONLY", 85}, {"THIS", 86}, {"UPDTICK", 87}, {"TVLDIR", 88}, {"GETACCESSORENABLED", 89},
    {"ACTIHGUP", 90}, {"ZC", 91}, {"WSNOLIGN", 92}, {"TVLIUM", 93}, {"TVLIFS", 94},
    {"TVLIRS", 95}, {"TVLDLREC", 96}, {"TVLFNAME", 97}, {"KEYLEN", 99}, {"SNAPSHOTFILTER", 100},
    {"ACCESSORFILTER", 101}, {"TVLOVS", 102}, {"TVLOVF", 103}, {"BASEURL", 104}, {"DBGLONG", 105},
    {"DBGSTR", 106}, {"DBGEXCEPT", 107}, {"DBGDURATION", 108}, {"DBGLOG", 109},
    {"DBGLINEOFFSET", 110}, {"TVLMOTHER", 111}, {"ISOMESS", 112}, {"MESSNAME", 113},
    {"TVLTRP", 114}, {"TVLTRL", 115}, {"PCOLOR", 116}, {"TVLTRO", 117}, {"TVLCUS", 118},
    {"TVLSAX", 119}, {"TVLDPG", 120}, {"TVLDBO", 121}, {"TVLDBX", 122}, {"TVLDBC", 123},
    {"TVLMPGPRO", 124}, {"TVLMPGTRT", 125}, {"TVLMAXVSTR", 126}, {"TVLMAXCOL", 127},
    {"TVLKEEPFOCUSINBLOCK", 128}, {"TVLSQLFAST", 130},
    };
    // Most names looked up are the script's own: a name whose first byte and length no system
    // variable has is answered without the table.
    static const auto lengthBit = [](size_t length) {
        // Lengths of 31 and more share the top bit, because shifting a 32-bit value by 32 or more
        // is undefined. Length 6 gives 64.
        return uint32_t{1} << std::min<size_t>(length, 31);
    };
    static const auto starts = [] {
        // One mask per first byte. The names in Z have lengths 6 and 2, so their mask is 64 + 4 =
        // 68. ZONE, with length 4 and bit 16, is therefore rejected without hashing.
        std::array<uint32_t, 256> bits{};
        // The cast to unsigned char keeps bytes above 127 from becoming negative indexes where
        // char is signed.
        for (const auto& [text, number] : systemVariables)
            bits[static_cast<unsigned char>(text[0])] |= lengthBit(text.size());
        // Built once, on the first call, after the table it reads, since function statics are
        // initialised in the order they are reached.
        return bits;
    }();
    if (name.empty() || (starts[static_cast<unsigned char>(name[0])] & lengthBit(name.size())) == 0)
        return -1;
    // Passing the mask proves nothing yet: an unknown six-letter name in Z gets this far and is
    // turned down here.
    const auto found = systemVariables.find(name);
    return found != systemVariables.end() ? found->second : -1;
}

}  // namespace grammar
