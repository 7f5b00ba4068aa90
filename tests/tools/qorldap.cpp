// Stand-in for the directory service (service type 13) in tests; never installed. Put under the
// name "qorldap" into a folder first on PATH, it is started by tvllaunch like the real one and
// serves the operations 1 to 6 over a small directory held in memory.
//
// Environment:
//   TVLTEST_LDAP_LOG   every request is appended as one line "<header code> <body hex>", and for
//                      the open and the search " <hex of the blocks after the frame>"
//   TVLTEST_LDAP_DIR   the directory: entries led by a line "dn: <name>", each further line
//                      "<ATTRIBUTE>: <value>" (attribute names in upper case); an entry's parent
//                      is its name after the first comma
//   TVLTEST_LDAP_FAIL  "<operation>=<status>[:<text>]": that operation answers that status (128
//                      and above) and operation 5 then the text (default "forced error")
//   TVLTEST_LDAP_ERR   standard error goes to this file (the skeleton says there why it ended)
//   TVLTEST_LDAP_LOCK  a file the stand-in holds a shared lock on while it lives, so that a test
//                      can wait until every stand-in it started has ended (and logged all)
//
// A search checks what the engine sends: every attribute name in upper case, and the 36-byte
// descriptors laid out as the results buffer they announce (offsets one after the other, bytes
// 0-3, 8-9 and 14-17 zero, a name ended by a zero byte within bytes 18-30); a failed check
// answers status 200 with the text saying what was wrong. The filter is "(ATTRIBUTE=value)"
// ("*" any value); the first limit bounds the entries found (0 none). Each entry read fills the
// results buffer in the storage format: the i-th value of an attribute into element i of its
// variable.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "comm/request.h"
#include "eval/register.h"
#include "foundation/utf.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "interp/value.h"
#include "server/mainsf.h"
#include "server/register.h"
#include "ui/register.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

constexpr int MEMORY_LIMIT_KIB = 4096;
constexpr int DESCRIPTOR = 36;
constexpr int CHECK_FAILED = 200;
constexpr uint32_t BUFFER_MAX = 64u << 20;

int Channel = 0;

struct entry {
    std::string dn;
    std::multimap<std::string, std::string> values;
};

struct descriptor {
    uint32_t offset;
    unsigned type, dimension, length;
    std::string attribute;
};

struct search_state {
    std::vector<const entry*> found;
    size_t next = 0;
    std::vector<descriptor> targets;
    uint32_t size = 0;
};

std::vector<entry> Directory;
std::map<uint32_t, search_state> Searches;  // by connection id
uint32_t Next_id = 1;
std::string Error_text = "forced error";

uint32_t be(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

std::string hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

void log_line(int code, const unsigned char* body, int length, const std::vector<unsigned char>& blocks) {
    const char* path = getenv("TVLTEST_LDAP_LOG");
    if (path == nullptr) return;
    std::ofstream out(path, std::ios::app);
    out << code << ' ' << hex(body, static_cast<size_t>(length));
    if (!blocks.empty()) out << ' ' << hex(blocks.data(), blocks.size());
    out << '\n';
}

void load_directory() {
    const char* path = getenv("TVLTEST_LDAP_DIR");
    if (path == nullptr) return;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon), value = line.substr(colon + 2);
        if (name == "dn")
            Directory.push_back({value, {}});
        else if (!Directory.empty())
            Directory.back().values.emplace(name, value);
    }
}

// The forced status of an operation, 0 when none.
int forced(int operation) {
    const char* setting = getenv("TVLTEST_LDAP_FAIL");
    if (setting == nullptr || atoi(setting) != operation) return 0;
    const char* equal = strchr(setting, '=');
    if (equal == nullptr) return 0;
    if (const char* colon = strchr(equal, ':'); colon != nullptr) Error_text = colon + 1;
    return atoi(equal + 1);
}

int fail(int status, const std::string& text) {
    Error_text = text;
    return wc_ack(Channel, status);
}

std::string parent_of(const std::string& dn) {
    const size_t comma = dn.find(',');
    return comma == std::string::npos ? "" : dn.substr(comma + 1);
}

bool in_scope(const entry& e, int scope, const std::string& base) {
    if (scope == 0) return e.dn == base;
    if (scope == 1) return parent_of(e.dn) == base;
    return e.dn == base ||
           (e.dn.size() > base.size() && e.dn.compare(e.dn.size() - base.size(), base.size(), base) == 0 &&
            e.dn[e.dn.size() - base.size() - 1] == ',');
}

bool matches(const entry& e, const std::string& filter) {
    std::string f = filter;
    if (f.size() >= 2 && f.front() == '(' && f.back() == ')') f = f.substr(1, f.size() - 2);
    const size_t equal = f.find('=');
    if (equal == std::string::npos) return false;
    std::string attribute = f.substr(0, equal);
    for (char& c : attribute) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const std::string value = f.substr(equal + 1);
    const auto range = e.values.equal_range(attribute);
    for (auto it = range.first; it != range.second; ++it)
        if (value == "*" || it->second == value) return true;
    return false;
}

// Reads n raw bytes after the frame into out (appended).
bool read_block(std::vector<unsigned char>& out, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    return n == 0 || rl_req(Channel, out.data() + at, static_cast<int>(n)) == 0;
}

// A text of n characters as the engine sends it: big-endian units and a 16-bit zero.
std::string wire_text(const unsigned char* p, size_t n) {
    std::u16string units;
    for (size_t i = 0; i < n; ++i) units.push_back(static_cast<char16_t>(be(p + 2 * i, 2)));
    try {
        return convert::utf16::utf8(units);
    } catch (const std::exception&) {
        return "";
    }
}

int open_connection(int code, const unsigned char* body, int length) {
    std::vector<unsigned char> blocks;
    if (length != 19) {
        log_line(code, body, length, blocks);
        return fail(CHECK_FAILED, "open body of " + std::to_string(length) + " bytes");
    }
    for (int i = 0; i < 6; ++i)
        if (!read_block(blocks, 2 * be(body + 7 + 2 * i, 2) + 2)) return -1;
    log_line(code, body, length, blocks);
    if (const int status = forced(1); status != 0) return wc_ack(Channel, status);
    return wc_ack(Channel, static_cast<int>(Next_id++));
}

// Stores value into the element at vad of the descriptor's type.
void store(unsigned char* vad, const descriptor& d, const std::string& value) {
    if (d.type == TYP_BLBFILE) {
        const size_t room = static_cast<size_t>(noct(d.type, static_cast<int>(d.length))) - 6;
        const size_t n = std::min(room, value.size());
        for (int i = 0; i < 4; ++i) vad[i] = static_cast<unsigned char>(n >> (24 - 8 * i));
        std::memcpy(vad + 6, value.data(), n);
        return;
    }
    owned_value text;
    if (clob_result(text.get(), value, "qorldap", true) >= 0)
        rs2vad(vad, 0, d.type, static_cast<int>(d.length), text.get(), 0);
}

int answer_entry(search_state& s, int status_if_none) {
    if (s.next >= s.found.size()) return wc_ack(Channel, status_if_none);
    std::vector<unsigned char> buffer(s.size);
    const entry& e = *s.found[s.next++];
    for (const descriptor& d : s.targets) {
        const uint32_t element = static_cast<uint32_t>(noct(d.type, static_cast<int>(d.length)));
        const auto range = e.values.equal_range(d.attribute);
        uint32_t i = 0;
        for (auto it = range.first; it != range.second && i < d.dimension; ++it, ++i)
            store(buffer.data() + d.offset + i * element, d, it->second);
    }
    const int st = wc_ack(Channel, 0);
    return st < 0 ? st : wb_ack(Channel, buffer.data(), static_cast<int>(buffer.size()));
}

// Checks the descriptors and names of a search; the text of the first fault, empty when none.
std::string check_search(search_state& s, const unsigned char* d, const std::vector<std::string>& names,
                         uint32_t size) {
    uint32_t at = 0;
    for (size_t i = 0; i < names.size(); ++i, d += DESCRIPTOR) {
        for (unsigned char c : names[i])
            if (islower(c)) return "attribute name not in upper case: " + names[i];
        descriptor t{be(d + 4, 4), be(d + 10, 2), be(d + 12, 2), d[31], names[i]};
        if (be(d, 4) != 0 || be(d + 8, 2) != 0 || be(d + 14, 4) != 0)
            return "descriptor " + std::to_string(i) + ": reserved bytes set";
        if (memchr(d + 18, 0, 13) == nullptr) return "descriptor " + std::to_string(i) + ": name";
        if (t.offset != at) return "descriptor " + std::to_string(i) + ": offset";
        at += t.dimension * static_cast<uint32_t>(noct(t.type, static_cast<int>(t.length)));
        s.targets.push_back(t);
    }
    if (at != size) return "results buffer of " + std::to_string(size) + " bytes, laid out " + std::to_string(at);
    s.size = size;
    return "";
}

int search(int code, const unsigned char* body, int length) {
    std::vector<unsigned char> blocks;
    if (length < 14) return -1;
    const uint32_t id = be(body + 1, 4), size = be(body + 10, 4);
    const int scope = body[5];
    const size_t n = be(body + 6, 2), names_length = be(body + 8, 2);
    if (length != static_cast<int>(14 + 2 * n + 12) || size > BUFFER_MAX) return -1;
    const unsigned char* tail = body + 14 + 2 * n;
    const size_t base_length = be(tail, 2), filter_length = be(tail + 2, 2);
    const uint32_t limit = be(tail + 4, 4);
    if (!read_block(blocks, n * DESCRIPTOR + names_length + 2 * base_length + 2 +
                                2 * filter_length + 2))
        return -1;
    log_line(code, body, length, blocks);
    std::vector<std::string> names;
    const unsigned char* p = blocks.data() + n * DESCRIPTOR;
    for (size_t i = 0; i < n; ++i) {
        const size_t k = be(body + 14 + 2 * i, 2);
        names.emplace_back(reinterpret_cast<const char*>(p), k);
        p += k + 1;
    }
    const std::string base = wire_text(p, base_length);
    const std::string filter = wire_text(p + 2 * base_length + 2, filter_length);
    if (const int status = forced(2); status != 0) return wc_ack(Channel, status);
    search_state s;
    const std::string fault = check_search(s, blocks.data(), names, size);
    if (!fault.empty()) return fail(CHECK_FAILED, fault);
    for (const entry& e : Directory)
        if (in_scope(e, scope, base) && matches(e, filter) && (limit == 0 || s.found.size() < limit))
            s.found.push_back(&e);
    Searches[id] = s;
    search_state& kept = Searches[id];
    if (kept.found.empty()) {
        const int st = wc_ack(Channel, 5);
        std::vector<unsigned char> empty(size);
        return st < 0 ? st : wb_ack(Channel, empty.data(), static_cast<int>(empty.size()));
    }
    return answer_entry(kept, 5);
}

int dispatch(int code, const unsigned char* body, int length) {
    if (length < 1) return -1;
    const int operation = body[0];
    if (operation == 1) return open_connection(code, body, length);
    if (operation == 2) return search(code, body, length);
    log_line(code, body, length, {});
    if (operation == 6) exit(0);
    if (operation == 5) return ws_ack(Channel, Error_text.c_str());
    if (const int status = forced(operation); status != 0) return wc_ack(Channel, status);
    if (length < 5) return -1;
    const uint32_t id = be(body + 1, 4);
    if (operation == 3) {
        const auto it = Searches.find(id);
        return it == Searches.end() ? wc_ack(Channel, 5) : answer_entry(it->second, 5);
    }
    if (operation == 4) {
        Searches.erase(id);
        return wc_ack(Channel, 0);
    }
    return fail(CHECK_FAILED, "unknown operation " + std::to_string(operation));
}

}  // namespace

int main(int argc, char** argv) {
    register_server_operations();
    register_evaluator_services();
    register_interpreter_services();
    register_ui_services();
    register_interchange_services();
    if (const char* err = getenv("TVLTEST_LDAP_ERR"); err != nullptr && freopen(err, "a", stderr) == nullptr)
        return 2;
    if (const char* lock = getenv("TVLTEST_LDAP_LOCK"); lock != nullptr) {
        const int fd = open(lock, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_SH) != 0) return 2;
    }
    load_directory();
    mainsf(argc, argv, MEMORY_LIMIT_KIB, nullptr, nullptr, dispatch, &Channel, nullptr);
}
