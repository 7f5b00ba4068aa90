// Runtime security configuration: reads "configRuntime.json" once and fills the switches, the
// sandbox directory table, the spawn rules and the volume table.
#include "server/security.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/whitelist.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"

bool IsWhitelistDisabled = false;
int AllowConsole = 0;
int SecuredEnv = 1;
int64_t Request_steps = int64_t{1} << 26;
int64_t Request_milliseconds = 10000;
int64_t Spool_limit = int64_t{1} << 30;
const s_secpath* Secured_path = nullptr;

namespace {

using nlohmann::json;
using tvl::log::GENERAL;
using tvl::log::SECURITY;

// The compiled patterns of the loaded tables: the tables stay for the process's life and their
// patterns are released when it ends.
struct compiled_patterns {
    std::vector<TRex*> list;
    ~compiled_patterns() {
        for (TRex* e : list) trex_free(e);
    }
};
compiled_patterns Compiled;

// A member of the configuration that has the wrong JSON type.
struct config_type_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Member of an object, null when absent.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Member that must have the given type when present.
const json* typed_member(const json& object, const char* key, json::value_t type) {
    const json* value = member(object, key);
    if (value == nullptr) return nullptr;
    if (value->type() != type)
        throw config_type_error(std::string("\"") + key + "\" has the wrong type");
    return value;
}

// A count that must be a whole number from 1 to most when present: *out keeps its value when
// absent.
void count_member(const json& object, const char* key, int64_t most, int64_t* out) {
    const json* value = member(object, key);
    if (value == nullptr) return;
    if (!value->is_number_unsigned() || value->get<uint64_t>() < 1 ||
        value->get<uint64_t>() > static_cast<uint64_t>(most))
        throw config_type_error(std::string("\"") + key + "\" is not a whole number from 1 to " +
                                std::to_string(most));
    *out = value->get<int64_t>();
}

const std::string* text_member(const json& object, const char* key) {
    const json* value = typed_member(object, key, json::value_t::string);
    return value != nullptr ? &value->get_ref<const std::string&>() : nullptr;
}

// Copy of a text for the process's life, or null with the memory error recorded.
const char* keep_text(const std::string& text) {
    auto* copy = static_cast<char*>(tvl_malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Array of count + 1 value-initialised records for the process's life (the last one ends the
// table), or null with the memory error recorded.
template <typename T>
T* keep_table(size_t count) {
    void* block = tvl_malloc(sizeof(T) * (count + 1));
    if (block == nullptr) return nullptr;
    T* table = static_cast<T*>(block);
    std::uninitialized_value_construct_n(table, count + 1);
    return table;
}

// Fills a list of at most `room` texts from an array of strings. Returns the count, -1 when the
// array is longer than room, or minus Vstat1 on a failed allocation.
int keep_texts(const json* array, const char** out, int room) {
    if (array == nullptr) return 0;
    if (static_cast<int>(array->size()) > room) return -1;
    int n = 0;
    for (const json& element : *array) {
        if (!element.is_string()) throw config_type_error("a pattern or extension is not a text");
        out[n] = keep_text(element.get_ref<const std::string&>());
        if (out[n] == nullptr) return -Vstat1;
        ++n;
    }
    return n;
}

// Builds the directory table. An entry without a path, or with more than 17 patterns or
// extensions, is left out with error 26 recorded in *refused. 0 or minus Vstat1.
int load_directories(const json& directories, int* refused) {
    s_secpath* table = keep_table<s_secpath>(directories.size());
    if (table == nullptr) return -Vstat1;
    s_secpath* entry = table;
    for (const json& element : directories) {
        if (!element.is_object()) throw config_type_error("a directory entry is not an object");
        const std::string* path = text_member(element, "path");
        const json* patterns = typed_member(element, "pattern", json::value_t::array);
        const json* extensions = typed_member(element, "extensions", json::value_t::array);
        if (path == nullptr) {
            *refused = err_tvl(26, "Sandbox directory entry without path");
            continue;
        }
        const int npat = keep_texts(patterns, entry->patterns, SECPATH_MAX_PATTERNS);
        if (npat < -1) return npat;
        const int next = keep_texts(extensions, entry->extensions, SECPATH_MAX_EXTENSIONS);
        if (next < -1) return next;
        if (npat < 0 || next < 0) {
            // The entry holds 17 of each; a longer list is refused rather than cut.
            *refused = err_tvl(26, "Too many %s for %s", npat < 0 ? "patterns" : "extensions",
                               path->c_str());
            *entry = s_secpath{nullptr, 0};
            continue;
        }
        entry->path = keep_text(*path);
        if (entry->path == nullptr) return -Vstat1;
        entry->path_length = static_cast<int>(path->size());
        entry->pattern_count = npat;
        entry->extension_count = next;
        if (const std::string* volume = text_member(element, "volume"))
            entry->volume = (*volume)[0];
        if (const json* secured = typed_member(element, "secured", json::value_t::boolean))
            entry->secured = secured->get<bool>();
        if (const json* writable = typed_member(element, "writable", json::value_t::boolean))
            entry->writable = writable->get<bool>();
        ++entry;
    }
    Secured_path = table;
    return 0;
}

// Builds the spawn rules (installed later by compile_spawn). Null with Vstat1 set on a failed
// allocation.
s_sspawn* load_spawn(const json* spawn) {
    const size_t count = spawn != nullptr ? spawn->size() : 0;
    s_sspawn* rules = keep_table<s_sspawn>(count);
    if (rules == nullptr || spawn == nullptr) return rules;
    s_sspawn* rule = rules;
    for (const json& element : *spawn) {
        if (!element.is_object()) throw config_type_error("a spawn rule is not an object");
        const std::string* path = text_member(element, "path");
        const std::string* pattern = text_member(element, "pattern");
        const std::string* modes = text_member(element, "modes");
        const json* params = typed_member(element, "params", json::value_t::array);
        // An absent path accepts any program, as "*" does.
        rule->path = keep_text(path != nullptr ? *path : "*");
        rule->pattern = keep_text(pattern != nullptr ? *pattern : "");
        rule->modes = keep_text(modes != nullptr ? *modes : "");
        if (rule->path == nullptr || rule->pattern == nullptr || rule->modes == nullptr)
            return nullptr;
        rule->path_length = static_cast<int>(std::strlen(rule->path));
        rule->pattern_length = static_cast<int>(std::strlen(rule->pattern));
        if (params != nullptr) {
            int n = 0;
            for (const json& p : *params) {
                if (!p.is_number_integer())
                    throw config_type_error("a spawn parameter is not an integer");
                if (n < SPAWN_MAX_PARAMS) rule->params[n++] = p.get<int>();
            }
        }
        ++rule;
    }
    return rules;
}

// Fills volumes 1, 2, ... from the array; nothing is loaded when one of them cannot be.
int load_volumes(const json& volumes) {
    if (volumes.size() > SECURITY_MAX_VOLUMES) return err_tvl(26, "Too many volumes");
    for (const json& element : volumes) {
        if (!element.is_object()) throw config_type_error("a volume is not an object");
        const std::string* path = text_member(element, "path");
        text_member(element, "volume");  // type check only, before anything is filled
        // A cut root would name another directory.
        if (path != nullptr && path->size() >= sizeof Vvolume[0])
            return err_tvl(26, "Volume path too long: %s", path->c_str());
    }
    int k = 1;
    for (const json& element : volumes) {
        const std::string* path = text_member(element, "path");
        const std::string* volume = text_member(element, "volume");
        tvlcop(Vvolume[k], path != nullptr ? path->c_str() : "", sizeof Vvolume[k]);
        Vlvol[k] = volume != nullptr ? (*volume)[0] : '\0';
        ++k;
    }
    return 0;
}

// Compiles every pattern of the directory table in order.
int compile_directories() {
    if (Secured_path == nullptr) return err_tvl(26, "Null secured path for compilation");
    // The table was built by this file; its compiled slots are filled here once.
    auto* entry = const_cast<s_secpath*>(Secured_path);
    for (; entry->path != nullptr; ++entry) {
        for (int i = 0; i < entry->pattern_count; ++i) {
            const char* error = "";
            entry->compiled[i] = trex_compile(entry->patterns[i], &error);
            if (entry->compiled[i] != nullptr) Compiled.list.push_back(entry->compiled[i]);
            if (entry->compiled[i] == nullptr)
                return err_tvl(5, "Bad regexp %s: %s\n", entry->patterns[i], error);
        }
    }
    return 0;
}

// Step 7: the sandbox object.
int load_sandbox(const json& sandbox) {
    int refused = 0;
    if (const json* directories = typed_member(sandbox, "directories", json::value_t::array)) {
        const int st = load_directories(*directories, &refused);
        if (st < 0) return st;
    }
    s_sspawn* rules = load_spawn(typed_member(sandbox, "spawn", json::value_t::array));
    if (rules == nullptr) return -Vstat1;
    if (const json* volumes = typed_member(sandbox, "volumes", json::value_t::array)) {
        const int st = load_volumes(*volumes);
        if (st < 0) return st;
    }
    int st = compile_spawn(rules);
    for (const s_sspawn* rule = rules; rule->pattern != nullptr; ++rule)
        if (rule->compiled != nullptr) Compiled.list.push_back(rule->compiled);
    if (st < 0) return st;
    st = compile_directories();
    return st < 0 ? st : refused;
}

// Steps 6 and 7 on the parsed document.
int apply(const json& document) {
    try {
        if (const json* v = typed_member(document, "IsWhitelistDisabled", json::value_t::boolean))
            IsWhitelistDisabled = v->get<bool>();
        if (const json* v = typed_member(document, "allowConsole", json::value_t::boolean))
            AllowConsole = v->get<bool>() ? 1 : 0;
        if (const json* v = typed_member(document, "secured", json::value_t::boolean))
            SecuredEnv = v->get<bool>() ? 1 : 0;
        count_member(document, "requestSteps", REQUEST_STEPS_MAX, &Request_steps);
        count_member(document, "requestMilliseconds", REQUEST_MILLISECONDS_MAX, &Request_milliseconds);
        count_member(document, "commandOutputBytes", INT64_MAX, &Spool_limit);
        if (const json* sandbox = typed_member(document, "sandbox", json::value_t::object))
            return load_sandbox(*sandbox);
    } catch (const config_type_error& e) {
        return err_tvl(26, "configuration: %s", e.what());
    }
    return 0;
}

// Closes a descriptor when it goes out of scope.
struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) close(fd);
    }
};

// Steps 3 to 5: reads the file into the group and parses it. Returns 0 with the document (left
// empty when the text does not parse), or the failure.
int read_configuration(uint32_t group, json* document) {
    s_chf chf;
    int st = getFileCanonicalPath(&chf, "!cfg", "configRuntime", "json", "", "", "");
    if (st < 0) return st;
    char path[256] = "";
    st = tvf_path(&chf, path);
    if (st < 0) return st;
    const int64_t size = tvf_info(&chf, INFO_SIZE, 0);
    tvl::log::trace(GENERAL, "read configuration %s [%lld bytes]", path,
                    static_cast<long long>(size));
    if (size < 1) {
        tvl::log::trace(GENERAL, "failed to read configuration from %s", path);
        return err_tvl(27, "%s", path);
    }
    const fd_closer file{open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        const int e = errno;
        tvl::log::trace(GENERAL, "failed to open %s", path);
        return set_vstat1(e);
    }
    auto* text = static_cast<char*>(tvg_malloc(group, static_cast<size_t>(size) + 1));
    if (text == nullptr) return -Vstat1;
    int64_t done = 0;
    int e = 0;
    while (done < size) {
        const ssize_t n = read(file.fd, text + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            e = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    if (done < size) {
        // Standard output may be the reply channel: the message goes to standard error.
        std::fprintf(stderr, "failed to read %s\n", path);
        tvl::log::trace(GENERAL, "failed to read %s", path);
        return set_vstat1(e);
    }
    text[size] = '\0';
    tvl::log::trace(SECURITY, "configuration:%s", text);
    try {
        *document = json::parse(text, text + size);
    } catch (const json::parse_error& error) {
        tvl::log::trace(SECURITY, "error: %s", error.what());
        *document = json();
    }
    return 0;
}

}  // namespace

int load_system_security() {
    tvl::log::trace(GENERAL, "Loading security path");
    int st = 0;
    {
        tvgMemoryGroup group;
        st = group.get(tvg::NO_CATEGORY, "load_system_security");
        if (st < 0) return st;
        if (const char* root = std::getenv("TVLDIR"); root != nullptr && root[0] != '\0')
            tvlcop(Vtvldir, root, sizeof Vtvldir);
        json document;
        st = read_configuration(group.group(), &document);
        if (st >= 0) st = apply(document);
    }
    tvl::log::trace(SECURITY, "Loading security path : %i", st);
    return st;
}
