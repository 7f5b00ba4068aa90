// Test driver of classes and variables: reads one command per line on standard input and prints
// one line per command on standard output.
//
//   class NAME ext|fixed BUFFER COUNT        a class; prints "class NAME INDEX"
//   var CLASS NAME TYPE LENGTH [SIZE:LOW]...  a variable; prints "ok"
//   set CLASS NAME [INDEX]... VALUE           an element (a number is an Integer, else a text)
//   get CLASS NAME [INDEX]...                 prints the element's value
//   reset CLASS NAME [INDEX]...               resets an element, or the whole variable
//   del CLASS NAME                            deletes the variable
//   chunks CLASS NAME                         prints the chunk indexes of a dynamic array
//   info CLASS KIND                           prints the class information of that kind
//
// A failure prints "error CODE DETAIL". The exit status is 0 after the last line, 1 when a
// command failed, 2 with the usage for an argument (0 for --help).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/class_generator.h"
#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "store/toktab.h"
#include "tables/zqsm.h"
#include "values/dcb.h"
#include "values/result.h"

namespace {

std::map<std::string, int> Classes;
uint32_t Group = 0;

struct Value {
    tvl::result r{};
    ~Value() { r.releaseGroup(); }
    res_u* get() { return reinterpret_cast<res_u*>(&r); }
};

std::string failure(int rc) {
    return "error " + std::to_string(rc < 0 ? -rc : Errtvl) + " " + Errmes;
}

bool number(const std::string& s, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtol(s.c_str(), &end, 10);
    return *end == 0;
}

// The class and variable named by words 1 and 2; null with the message in *out.
varan* variable(const std::vector<std::string>& w, std::string* out) {
    if (w.size() < 3 || Classes.count(w[1]) == 0) {
        *out = "error usage";
        return nullptr;
    }
    varan* v = cher_var(Classes[w[1]], w[2].c_str());
    if (v == nullptr) *out = failure(-Errtvl);
    return v;
}

// Indexes from words first to last (exclusive); false when one is not a number.
bool indexes(const std::vector<std::string>& w, size_t first, size_t last, std::vector<int16_t>* out) {
    for (size_t i = first; i < last; ++i) {
        long n;
        if (!number(w[i], &n)) return false;
        out->push_back(static_cast<int16_t>(n));
    }
    return true;
}

std::string text_of(Value& v) {
    if (v.r.type == TYP_CLBFILE) return v.r.toString();
    if (v.r.type == TYP_DECIMAL) {
        char digits[100] = {};
        dcbstr(&v.r.dcb_val, digits, 99);
        return digits;
    }
    if (v.r.type == TYP_DOUBLE || v.r.type == TYP_FLOAT) return std::to_string(v.r.dbl_val);
    return std::to_string(v.r.int_val);
}

std::string chunks(varan* v) {
    uint64_t holder = 0;
    const unsigned char* slot = recup_var(v, nullptr, 0, 'z', &holder);
    if (slot == nullptr) return failure(-Errtvl);
    if (!dynamic_or_static(v)) return "error not a dynamic array";
    int number = (slot[0] << 24) | (slot[1] << 16) | (slot[2] << 8) | slot[3];
    std::string out;
    for (int steps = 0; number != 0 && steps < 32; ++steps) {
        unsigned char* data = nullptr;
        uint32_t length = 0;
        cbu_extent(holder, number, &data, &length);
        if (data == nullptr || length < 12) return "error damaged chain";
        int32_t index, next;
        std::memcpy(&index, data, 4);
        std::memcpy(&next, data + 4, 4);
        out += (out.empty() ? "" : " ") + std::to_string(index);
        number = next;
    }
    return out;
}

std::string run(const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    std::string out;
    if (verb == "class" && w.size() == 5) {
        long buffer, count;
        if (!number(w[3], &buffer) || !number(w[4], &count) || (w[2] != "ext" && w[2] != "fixed"))
            return "error usage";
        const int cls = gen_class(Group, w[1].c_str(), 0, static_cast<int32_t>(buffer),
                                  static_cast<int>(count), w[2] == "ext" ? 1 : 0, 0);
        if (cls < 0) return failure(cls);
        Classes[w[1]] = cls;
        return "class " + w[1] + " " + std::to_string(cls);
    }
    if (verb == "var" && w.size() >= 5) {
        long type, length;
        if (Classes.count(w[1]) == 0 || !number(w[3], &type) || !number(w[4], &length))
            return "error usage";
        std::vector<int16_t> sizes, lows;
        for (size_t i = 5; i < w.size(); ++i) {
            const size_t colon = w[i].find(':');
            long size, low = 0;
            if (!number(w[i].substr(0, colon), &size) ||
                (colon != std::string::npos && !number(w[i].substr(colon + 1), &low)))
                return "error usage";
            sizes.push_back(static_cast<int16_t>(size));
            lows.push_back(static_cast<int16_t>(low));
        }
        const int rc = cre_var(Classes[w[1]], w[2].c_str(), static_cast<unsigned>(type),
                               static_cast<int>(length), sizes.empty() ? nullptr : sizes.data(),
                               lows.empty() ? nullptr : lows.data(), static_cast<int>(sizes.size()),
                               nullptr, 0, 0);
        return rc < 0 ? failure(rc) : "ok";
    }
    if (verb == "info" && w.size() == 3) {
        long kind;
        if (Classes.count(w[1]) == 0 || !number(w[2], &kind)) return "error usage";
        return std::to_string(cl_inf(Classes[w[1]], static_cast<int>(kind)));
    }
    varan* v = variable(w, &out);
    if (v == nullptr) return out;
    if (verb == "set" && w.size() >= 4) {
        std::vector<int16_t> at;
        if (!indexes(w, 3, w.size() - 1, &at)) return "error usage";
        Value value;
        long n;
        if (number(w.back(), &n)) {
            value.r.type = TYP_INTEGER;
            value.r.int_val = n;
        } else {
            value.r.copyString(w.back());
            value.r.type = TYP_CLBFILE;
        }
        const int rc = assign(v, at.data(), static_cast<int>(at.size()), value.get());
        return rc < 0 ? failure(rc) : "ok";
    }
    if (verb == "get") {
        std::vector<int16_t> at;
        if (!indexes(w, 3, w.size(), &at)) return "error usage";
        Value value;
        const int rc = get_value(v, at.data(), static_cast<int>(at.size()), value.get());
        return rc < 0 ? failure(rc) : text_of(value);
    }
    if (verb == "reset") {
        std::vector<int16_t> at;
        if (!indexes(w, 3, w.size(), &at)) return "error usage";
        const int rc = raz_var(v, at.empty() ? nullptr : at.data(), static_cast<int>(at.size()));
        return rc < 0 ? failure(rc) : "ok";
    }
    if (verb == "del" && w.size() == 3) {
        const int rc = eff_var(v);
        return rc < 0 ? failure(rc) : "ok";
    }
    if (verb == "chunks" && w.size() == 3) return chunks(v);
    return "error usage";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 1) {
        const bool asked = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        std::fprintf(asked ? stdout : stderr,
                     "usage: varprobe < COMMANDS, one a line:\n"
                     "  class NAME ext|fixed BUFFER COUNT\n"
                     "  var CLASS NAME TYPE LENGTH [SIZE:LOW]...\n"
                     "  set CLASS NAME [INDEX]... VALUE\n"
                     "  get CLASS NAME [INDEX]...\n"
                     "  reset CLASS NAME [INDEX]...\n"
                     "  del CLASS NAME\n"
                     "  chunks CLASS NAME\n"
                     "  info CLASS KIND\n");
        return asked ? 0 : 2;
    }
    register_engine_layers();
    if (ini_malloc(1 << 18) < 0 || obj_ini_malloc(1 << 18) < 0 || cbu_ini(512) < 0 ||
        cstdcb() < 0 || iniTokTab() < 0) {
        std::fprintf(stderr, "varprobe: start-up failed: %s\n", Errmes);
        return 1;
    }
    Group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "varprobe");
    std::string line;
    int status = 0;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        raz_err();
        const std::string answer = run(w);
        if (answer.rfind("error", 0) == 0) status = 1;
        std::cout << answer << std::endl;
    }
    return status;
}
