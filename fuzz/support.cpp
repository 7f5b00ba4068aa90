/*
 * Builds the process-wide state the fuzz harnesses run on and resets it between inputs. One route,
 * start, makes a temporary installation, points the environment at it and then brings up the
 * engine; a lighter one, start_compiler, brings up what the grammars need without files on disk.
 * Static flags make the start-up functions run once per process, so harnesses can call them on
 * each input. After that a harness calls next_input, feeds its bytes through a memory channel or
 * the legacy compiler, and reports a broken property by crashing. Set-up failures end the process,
 * since later code relies on a complete start-up.
 */
#include "support.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <nlohmann/json.hpp>

#include "codegen/class_generator.h"
#include "comm/automaton.h"
#include "comm/channel.h"
#include "comm/classes.h"
#include "comm/request.h"
#include "comm/velquist_session.h"
#include "interchange/register.h"
#include "values/cbuf.h"
#include "eval/calc.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/log.h"
#include "foundation/cbu.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "foundation/tvf.h"
#include "interp/progctx.h"
#include "parser/node.h"
#include "server/cmdcheck.h"
#include "server/security.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "tables/zqsm.h"
#include "values/dcb.h"

namespace tvlfuzz {

namespace {

namespace fs = std::filesystem;

// The file server's memory limit, in KiB, and its number of file handles.
constexpr uint32_t SERVER_MEMORY_KIB = 12288;
constexpr int SERVER_HANDLES = 16;

// Empty until make_installation has created the directory; root() hands out a reference to this
// same string.
std::string Root;

// Leaves through exit, not abort, so the handler that removes the temporary root still runs once
// it is registered.
[[noreturn]] void fail(const char* step) {
    std::fprintf(stderr, "fuzz set-up failed: %s (%s)\n", step, Errmes);
    std::exit(2);
}

// The stream is a temporary that closes at the end of its statement, so the content is on file
// before the mode is set.
void write_file(const std::string& relative, const std::string& content, fs::perms mode) {
    const fs::path p = fs::path(Root) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    fs::permissions(p, mode);
}

constexpr fs::perms READABLE = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms RUNNABLE = READABLE | fs::perms::owner_exec;

// Writes the public half of a new key as PEM.
void write_key(const std::string& relative, EVP_PKEY* key) {
    // Takes ownership of the key: callers pass a fresh generation result directly, and null means
    // that generation failed. fopen creates no directories, so keys/ must exist beforehand.
    if (key == nullptr) fail("key generation");
    FILE* f = std::fopen((Root + "/" + relative).c_str(), "w");
    if (f == nullptr || PEM_write_PUBKEY(f, key) != 1) fail("key file");
    std::fclose(f);
    EVP_PKEY_free(key);
}

std::string configuration() {
    using nlohmann::json;
    // Each entry differs in how it admits a path: data is marked secured, out is writable with any
    // extension, scripts takes only sh, and pat goes by patterns instead of extensions.
    json directories = json::array();
    directories.push_back({{"path", Root + "/data"}, {"extensions", {"*"}}, {"secured", true}});
    directories.push_back({{"path", Root + "/out"}, {"extensions", {"*"}}, {"writable", true}});
    directories.push_back({{"path", Root + "/scripts"}, {"extensions", {"sh"}}});
    directories.push_back({{"path", Root + "/pat"},
                           {"pattern", {"[a-z]+\\.txt", "sub/.*"}},
                           {"writable", true}});
    // The rules vary one thing at a time: with or without a path, a fixed directory or "*", and
    // which parameters are listed with which modes. The rule for cat names a directory that
    // make_installation does not create.
    json spawn = json::array();
    spawn.push_back({{"pattern", "ls.*"}, {"path", "*"}});
    spawn.push_back({{"pattern", "echo .*"}});
    spawn.push_back(
        {{"pattern", "cp .*"}, {"path", "/usr/bin"}, {"params", {1, 2}}, {"modes", "rw"}});
    spawn.push_back({{"pattern", "touch .*"}, {"path", "*"}, {"params", {1}}, {"modes", "w"}});
    spawn.push_back({{"pattern", "mv .*"}, {"path", "*"}, {"params", {2}}, {"modes", "w"}});
    spawn.push_back({{"pattern", "cat .*"}, {"path", Root + "/nonexistent"}});
    json volumes = json::array();
    volumes.push_back({{"path", Root + "/vol"}, {"volume", "A"}});
    const json config = {
        {"IsWhitelistDisabled", false},
        {"sandbox", {{"directories", directories}, {"spawn", spawn}, {"volumes", volumes}}}};
    return config.dump(2);
}

void make_installation() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                          "/tvlfuzz.XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real directory name
    // only after this call succeeds.
    if (mkdtemp(pattern.data()) == nullptr) fail("temporary root");
    Root = pattern;
    // Registered as soon as Root is known, so a failure in the steps below also cleans up. An
    // abort or a trap bypasses it and leaves the directory behind.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    });

    for (const char* dir : {"tmp", "keys", "outside", "out", "pat/sub"})
        fs::create_directories(fs::path(Root) / dir);
    write_file("cfg/configRuntime.json", configuration(), READABLE);
    write_file("data/a.txt", "a\n", READABLE);
    write_file("data/b.dat", "b\n", READABLE);
    write_file("outside/f", "outside\n", READABLE);
    // Link targets are relative to the directory holding the link: data/escape resolves to
    // outside, which the configuration does not list, and out/to_data leads from the writable
    // directory into the secured one.
    fs::create_directory_symlink("../outside", fs::path(Root) / "data/escape");
    fs::create_directory_symlink("../data", fs::path(Root) / "out/to_data");
    write_file("out/q", "#!/bin/sh\nls\n", RUNNABLE);
    // This name is also a shell pattern: read as a glob, [q] matches the file q written just
    // above.
    write_file("out/[q]", "", RUNNABLE);
    // The scripts cover distinct cases: a forbidden-looking command that is only comment text, the
    // same command for real, a script that sources itself, and one whose source path is known only
    // from its argument.
    write_file("scripts/ok.sh", "#!/bin/sh -e\n# a comment ; rm -rf x\nls -l\necho hi > " + Root +
                                    "/out/list.txt\n",
               RUNNABLE);
    write_file("scripts/bad.sh", "ls\nrm -rf x\n", RUNNABLE);
    write_file("scripts/self.sh", ". " + Root + "/scripts/self.sh\n", RUNNABLE);
    write_file("scripts/param.sh", "cp $1 " + Root + "/out/copy.txt\n", RUNNABLE);
    write_file("pat/a.txt", "a\n", READABLE);
    write_file("vol/demo/.users", "", READABLE);
    write_key("keys/rsa.pem", EVP_RSA_gen(2048));
    write_key("keys/ec.pem", EVP_EC_gen("P-256"));

    setenv("TVLDIR", Root.c_str(), 1);
    setenv("PATH", "/usr/bin:/bin", 1);
    setenv("FUZZ_DATA", (Root + "/data").c_str(), 1);
    if (chdir(Root.c_str()) != 0) fail("current directory");
}

}  // namespace

void start() {
    static bool started = false;
    if (started) return;
    started = true;

    // The installation comes before the engine's own initialisation, so the environment variables,
    // current directory and configuration file are in place by then.
    register_engine_layers();
    make_installation();
    // The trace goes to standard output, which leads nowhere; libFuzzer reports on standard error.
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) fail("null device");
    close(null);
    // Every channel but the memory accounting, whose dumps of the memory groups (on each refused
    // allocation) say nothing of the input and would slow every run down.
    tvl::log::open(tvl::log::OUTSIDE_MASK & ~tvl::log::MEMORY);

    if (ini_malloc(SERVER_MEMORY_KIB) < 0) fail("ini_malloc");
    if (load_system_security() < 0) fail("load_system_security");
    // Checked apart from the status, because loading could succeed without leaving a table.
    if (Secured_path == nullptr) fail("sandbox table");
    ini_nul();
    if (ini_tvf(SERVER_HANDLES) < 0) fail("ini_tvf");
    creat_vproto();
    if (cstdcb() < 0) fail("cstdcb");
    if (inicom("") < 0) fail("inicom");
    if (afd_in() < 0) fail("afd_in");
    ignoreSignal();
    raz_err();
}

// Its flag is separate from the one in start, so a process calling both would initialise the
// memory twice. The limit here is 1 << 18 = 262144 KiB, or 256 MiB, against 12 MiB for the server
// set-up.
void start_compiler() {
    static bool started = false;
    if (started) return;
    started = true;
    register_engine_layers();
    if (ini_malloc(1 << 18) < 0 || ini_nul() < 0 || ini_tvf(8) < 0 || cstdcb() < 0 ||
        iniTokTab() < 0)
        std::abort();
    IsWhitelistDisabled = true;
}

void start_parse_tree_registry() {
    static bool started = false;
    if (started) return;
    started = true;
    start_compiler();
    tvl::log::_file = std::fopen("/dev/null", "w");
    if (tvl::log::_file == nullptr) std::abort();
    tvl::log::_channel = tvl::log::GENERAL;
}

// An entry whose flag is false is a node already released, so only true ones count. Clearing the
// registry keeps this input's entries out of the next check.
void check_no_live_node() {
    for (const auto& [tag, ids] : grammar::allocatedNodes)
        for (const auto& [id, live] : ids)
            if (live) {
                std::fprintf(stderr, "node %d (%s) outlived its parser\n", id, tag.c_str());
                std::abort();
            }
    grammar::allocatedNodes.clear();
    tvl::log::_count = 0;
}

// Each byte becomes one UTF-16 unit of the same value, for example 0xE9 becomes U+00E9, with no
// UTF-8 decoding. The globals are reset on success and refusal alike, so the next compile does not
// meet a group number already freed.
void compile_legacy_text(const uint8_t* data, size_t size, char letter) {
    std::u16string text;
    for (size_t i = 0; i < size && data[i] != 0; ++i) text += static_cast<char16_t>(data[i]);
    // A refused source has freed the program already.
    if (clb_valgct(text.c_str(), 0, letter) >= 0 && Gct.gr_group != 0 && tvg_if(Gct.gr_group) != 0)
        Grammar_free(&Gct);
    Gct.gr_group = 0;
    Pgct = nullptr;
    raz_err();
    Synt_err = 0;
}

// Walks frames of a four-byte big-endian length and one further byte, which the length includes.
// Bytes 00 00 00 0A give length 10 and payload 9, so the next frame starts 14 bytes on. Lengths of
// 1 or less, negative ones included, count as no payload and still advance 5, so the loop ends. A
// tail under 5 bytes is ignored.
bool frames_within_limit(const uint8_t* data, size_t size) {
    for (size_t at = 0; at + 5 <= size;) {
        const auto length = static_cast<int32_t>((uint32_t{data[at]} << 24) |
                                                 (uint32_t{data[at + 1]} << 16) |
                                                 (uint32_t{data[at + 2]} << 8) | data[at + 3]);
        const int64_t payload = length > 1 ? int64_t{length} - 1 : 0;
        // Same test as payload plus input size exceeding VLQ_JSON_MAX, done in 64 bits so that a
        // length near the 32-bit maximum cannot overflow.
        if (payload > VLQ_JSON_MAX - static_cast<int64_t>(size)) return false;
        at += 5 + static_cast<size_t>(payload);
    }
    return true;
}

void property_failed(const char* harness, const char* what) {
    std::fprintf(stderr, "%s: %s\n", harness, what);
    __builtin_trap();
}

// Passes a non-negative status through, so a call that yields a number, such as a class, can be
// wrapped and its result used directly.
int set_up(const char* harness, int status) {
    if (status < 0) {
        std::fprintf(stderr, "%s: set-up failed: %d %s\n", harness, status, Errmes);
        std::abort();
    }
    return status;
}

const std::string& root() { return Root; }

// The static initialiser runs both allocations once and keeps the outcome; the second is skipped
// if the first fails.
void start_instance_buffers() {
    static const bool started = obj_ini_malloc(1 << 16) >= 0 && cbu_ini(64) >= 0;
    if (!started) fail("instance buffers");
}

// Only the first call's folder takes effect. It allocates the instance buffers itself, with its
// own sizes, so start_instance_buffers is not needed as well.
void start_mask_pages(const char* harness, const char* folder) {
    static bool started = false;
    if (started) return;
    started = true;
    start();
    int v = 0, s = 0;
    if (iniTokTab() < 0 || obj_ini_malloc(1 << 16) < 0 || cbu_ini(512) < 0 || ini_var(&v, &s) < 0)
        property_failed(harness, "start-up");
    Calculator = general_calculator();
    Calc_max_steps = 100000;
    IsWhitelistDisabled = true;
    std::filesystem::create_directories(std::filesystem::path(folder) / "ECR");
    std::snprintf(Vnomap[0], sizeof Vnomap[0], "%s", folder);
    Vnomap[1][0] = 0;
    raz_err();
}

void next_input() {
    raz_err();
    tvl::log::_count = 0;
    // Each allocation refused for the memory limit (error 31) leaves a memory dump file in tmp/,
    // which a peer's counts can cause on every input: they go now and then, so that a long run
    // does not fill the disk.
    static unsigned inputs = 0;
    // The sweep runs on inputs 1024, 2048 and so on.
    if (++inputs % 1024 == 0) {
        std::error_code ignored;
        for (const auto& f : fs::directory_iterator(Root + "/tmp", ignored))
            if (f.path().filename().string().rfind("memory_", 0) == 0) fs::remove(f.path(), ignored);
    }
    if (FILE* log = bsys_open()) {
        // Flushing first matters: text still buffered would otherwise be written after the
        // truncation and survive into the next input.
        std::fflush(log);
        if (ftruncate(fileno(log), 0) != 0) fail("rejected-command log");
    }
}

memory_channel::memory_channel(int id) : id_(id) {
    start();
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "fuzz channel");
    int d[2];
    if (group == 0 || i_cbuf(group, d, 2) < 0) fail("memory buffers");
    input_ = d[0];
    output_ = d[1];
    // Success means getting back exactly the requested id, as load and the harnesses address the
    // channel by it.
    if (i_tcom(id, nullptr, group, COM_MEMORY, output_, input_, output_, input_, 8, nullptr) != id)
        fail("memory channel");
}

void memory_channel::load(const uint8_t* data, size_t size, int protocol_version) {
    // Both buffers are emptied, so neither unread input nor earlier replies carry over from the
    // previous run.
    vid_buf(Iocbuf[input_]);
    vid_buf(Iocbuf[output_]);
    if (adn_buf(Iocbuf[input_], reinterpret_cast<const char*>(data), static_cast<int>(size)) < 0)
        fail("memory buffer");
    Nbcreq[id_] = 0;
    setProtocolVersion(id_, protocol_version);
    sethdvcom(id_, protocol_version);
}

void run_selected_steps(int id, const uint8_t* data, size_t size, void (*ready)(),
                        void (*step)(int selector)) {
    if (size < 1) return;
    start();
    static memory_channel channel(id);
    next_input();
    // The first byte gives a version from 6 to 69: 200 % 64 is 8, hence version 14. The remaining
    // bytes are the channel's input, from which the loop below takes one selector per step until a
    // read returns non-zero.
    channel.load(data + 1, size - 1, 6 + data[0] % 64);
    if (ready != nullptr) ready();
    unsigned char selector = 0;
    while (rl_ack(id, &selector, 1) == 0) step(selector);
}

}  // namespace tvlfuzz
