// Running a peer program from a benchmark: the lines it prints.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// The lines a shell command prints on its standard output (none when it cannot start).
inline std::vector<std::string> command_lines(const std::string& command) {
    std::vector<std::string> lines;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string s(line);
            if (!s.empty() && s.back() == '\n') s.pop_back();
            lines.push_back(s);
        }
        pclose(pipe);
    }
    return lines;
}

}  // namespace bench
