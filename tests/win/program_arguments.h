// How a Windows console program's C runtime cuts its command line into arguments: blanks and tabs
// separate arguments outside double quotes; 2n backslashes before a double quote give n
// backslashes and the quote opens or closes a quoted part, 2n + 1 give n backslashes and a
// literal quote; inside a quoted part two double quotes give one literal quote; other
// backslashes are plain characters. The launcher reads its command mode's argument this way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvltest {

inline std::vector<std::string> program_arguments(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) return args;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                size_t run = 0;
                while (i < line.size() && line[i] == '\\') ++run, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(run / 2, '\\');
                    if (run % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(run, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        args.push_back(arg);
    }
}

}  // namespace tvltest
