// The talk script (fixtures/talk.py) as the tests drive it: frames in hex with the 3-byte or
// the 4-byte header, the plan's steps, and a run of the script over a plan.
#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "server/listen_fixture.h"

namespace talkfix {

using nlohmann::json;

inline const std::string TALK = std::string(TVL_SOURCE_DIR) + "/tests/tables/fixtures/talk.py";

inline std::string hx(const std::vector<unsigned char>& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
inline std::vector<unsigned char> unhx(const std::string& text) {
    std::vector<unsigned char> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// A frame with the 4-byte header of a negotiated version above 10, or the 3-byte one.
inline std::string frame4(int code, const std::string& body) {
    const auto b = unhx(body);
    std::vector<unsigned char> f = {static_cast<unsigned char>(code >> 8),
                                    static_cast<unsigned char>(code),
                                    static_cast<unsigned char>(b.size() >> 8),
                                    static_cast<unsigned char>(b.size())};
    f.insert(f.end(), b.begin(), b.end());
    return hx(f);
}
inline std::string frame3(int code, const std::string& body) {
    const auto b = unhx(body);
    std::vector<unsigned char> f = {static_cast<unsigned char>(code),
                                    static_cast<unsigned char>(b.size() >> 8),
                                    static_cast<unsigned char>(b.size())};
    f.insert(f.end(), b.begin(), b.end());
    return hx(f);
}

inline json send(const std::string& hex) { return {{"send", hex}}; }
inline json recv(const std::string& hex) { return {{"recv", hex}}; }
inline json ends(int status) { return {{"exit", status}}; }

// Runs the talk script over the plan in dir with the environment, each mark of the plan's text
// replaced by its value: the script's end ("exit N") and what it printed.
inline std::string run_talk(const json& plan, const std::filesystem::path& dir,
                            const std::vector<std::string>& env,
                            const std::vector<std::pair<std::string, std::string>>& marks,
                            std::string* said) {
    std::string text = plan.dump();
    for (const auto& [mark, value] : marks)
        for (size_t p = text.find(mark); p != std::string::npos; p = text.find(mark, p))
            text.replace(p, mark.size(), value);
    const std::filesystem::path file = dir / "plan.json";
    std::ofstream(file) << text;
    listentest::Spawn s;
    s.argv = {"/usr/bin/python3", TALK, file.string()};
    s.env = env;
    s.out_path = (dir / "talk.out").string();
    s.err_path = s.out_path;
    pid_t pid = listentest::spawn(s);
    const std::string status = listentest::wait_child(pid, 60000);
    *said = listentest::read_text(s.out_path);
    return status;
}

}  // namespace talkfix
