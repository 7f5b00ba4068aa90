// What the harnesses share: one installation root per process and the start-up a server does on
// it, the trace written on every channel where nothing reads it, the reset between two inputs,
// and a channel held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvlfuzz {

// Once per process (later calls do nothing): makes a temporary installation root and sets TVLDIR
// and the current directory to it; starts the runtime as the file server does (memory managers
// with the server's limit, the runtime configuration, file handles, decimal constants, the channel
// table, the request automaton); turns the trace on for every channel but the memory accounting,
// written to the null device through standard output; sets the hang-up handling aside, so that a peer who stops sending ends
// a read and not the process. Exits with a message when any step fails.
//
// The root holds the sandbox of cfg/configRuntime.json:
//   data/      read-only, every extension, checked at level 2 too; data/escape is a symbolic link
//              to outside/, which no entry covers
//   out/       writable, every extension; holds the script q, an empty file named "[q]" and
//              out/to_data, a symbolic link to data/
//   scripts/   read-only, ".sh" files: ok.sh (allowed lines), bad.sh (a refused line),
//              self.sh (calls itself), param.sh (copies its first parameter)
//   pat/       writable, only names matching "[a-z]+\.txt" or "sub/.*"
// and the spawn rules "ls.*" and "echo .*" anywhere, "cp .*" from the system's directory with a
// read and a write parameter, "touch .*" anywhere with a written parameter and "cat .*" only from
// a directory that does not exist. Volume A is vol/, whose folder demo has a ".users" file.
// keys/rsa.pem is an RSA public key and keys/ec.pem an elliptic-curve one.
void start();

// Once per process: starts the runtime as a compiling process does (the layers' operations,
// memory groups, file handles, decimal constants, the keyword table) and switches the sandbox off,
// since the compiler harnesses read and write only their own private files. Aborts when a step
// fails.
void start_compiler();

// Once per process: `start_compiler`, with the trace on the general channel written to the null
// device, so that the registry of parse-tree nodes is kept and a harness can check it.
void start_parse_tree_registry();

// Aborts, naming it, when a parse-tree node of the registry is still live (its parser or generator
// is gone); then empties the registry and restarts the trace's record count.
void check_no_live_node();

// Compiles the bytes, an 8-bit text up to its first zero byte, with the legacy grammar of the
// letter ('t' a script, 'o' a class description) into the script program, then frees the
// program and clears the compile's state whatever the outcome: instructions, a refused source, a
// stopped compile or an exhausted parser stack.
void compile_legacy_text(const uint8_t* data, size_t size, char letter);

// True when no web front-end frame head of the input (walked as the session reader walks them:
// head, then the payload it announces) announces more than the reader takes without ending the
// process, whatever was read before it.
bool frames_within_limit(const uint8_t* data, size_t size);

// Reports a property of a harness that an input broke, and stops the run as a finding.
[[noreturn]] void property_failed(const char* harness, const char* what);

// A step of a harness's set-up: its status when it is not negative; otherwise prints the status
// and the error text, naming the harness, and aborts.
int set_up(const char* harness, int status);

// The installation root, without a final "/".
const std::string& root();

// Before each input: clears the error state, restarts the trace's record count (so that no trace
// file rotation starts), empties the rejected-command log and, now and then, removes the memory
// dump files refused allocations left in tmp/.
void next_input();

// Once per process, after start: the instance memory and the instance buffers that classes with
// a value buffer and object instances live in. Aborts when they cannot be made.
void start_instance_buffers();

// Once per process, after start: what opening mask pages needs (the keyword table, the instance
// buffers, the variables' classes, the general evaluation table with a step limit), with the
// harness's mask folder `folder` (its ECR/ directory made) as the current folder and the sandbox
// switched off, since no sandbox entry covers it. Aborts, naming the harness, when a step fails.
void start_mask_pages(const char* harness, const char* folder);

// A channel whose transport is two memory buffers: the input, which both the request and the
// acknowledgement readers read, and the output, which both writers fill and nobody reads.
class memory_channel {
public:
    // Channel `id` (1 to 50) with header and protocol version 8.
    explicit memory_channel(int id);
    memory_channel(const memory_channel&) = delete;
    memory_channel& operator=(const memory_channel&) = delete;

    // Makes the input hold exactly these bytes, empties the output and the request buffer, and
    // sets the protocol version and the header version it implies.
    void load(const uint8_t* data, size_t size, int protocol_version);
    int id() const { return id_; }

private:
    int id_;
    int input_ = -1;
    int output_ = -1;
};

// Starts the harness once and loads the input after its first byte (which chooses the protocol
// version: 6 + byte % 64) into memory channel `id`; runs `ready`, then calls `step` with each
// selector byte read off the channel, until the input is used up.
void run_selected_steps(int id, const uint8_t* data, size_t size, void (*ready)(),
                        void (*step)(int selector));

}  // namespace tvlfuzz
