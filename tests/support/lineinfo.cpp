/*
 * Looks for a .debug_line section in the running program's own ELF file and, by the answer, builds
 * the pattern that call-stack checks expect. A file that cannot be read or parsed counts as having
 * none.
 */
#include "support/lineinfo.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace tvltest {

bool has_line_info() {
    // The search runs once, at the first call; later calls reuse its answer.
    static const bool present = [] {
        std::ifstream in("/proc/self/exe", std::ios::binary);
        Elf64_Ehdr header{};
        if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
            std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
            return false;
        std::vector<Elf64_Shdr> sections(header.e_shnum);
        in.seekg(static_cast<std::streamoff>(header.e_shoff));
        if (!in.read(reinterpret_cast<char*>(sections.data()),
                     static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))) ||
            header.e_shstrndx >= sections.size())
            return false;
        const Elf64_Shdr& names = sections[header.e_shstrndx];
        // The extra zero byte ends the last name even if the table does not, so strcmp stays
        // inside the buffer.
        std::vector<char> text(names.sh_size + 1, '\0');
        in.seekg(static_cast<std::streamoff>(names.sh_offset));
        if (!in.read(text.data(), static_cast<std::streamsize>(names.sh_size))) return false;
        for (const Elf64_Shdr& s : sections)
            if (s.sh_name < names.sh_size && std::strcmp(text.data() + s.sh_name, ".debug_line") == 0)
                return true;
        return false;
    }();
    return present;
}

std::string at_line(const std::string& file_pattern) {
    // The pattern goes in unescaped, so callers escape their own dots.
    return has_line_info() ? " at .*" + file_pattern + "\\.\\d+" : "";
}

}  // namespace tvltest
