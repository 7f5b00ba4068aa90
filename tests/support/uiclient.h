// The UI client stand-in: what a remote UI client does on the engine's UI channel, without
// showing anything. It writes the start-up lines, reads the engine's request stream (frames and
// the raw data some frames carry behind them), decodes and logs every request, answers those that
// wait from a per-test answer script or by default, and reads the session end.
//
// Its decoding follows the request layouts of the UI vocabulary on its own: it never calls the
// engine's request builders or its request decoder, so a wrong layout on the engine's side shows
// as a wrong log line instead of being mirrored.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvltest::uic {

using Bytes = std::vector<unsigned char>;

// Big-endian 16- and 32-bit words appended to b, and read from b at a position.
inline void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>((v >> 8) & 255));
    b.push_back(static_cast<unsigned char>(v & 255));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
inline uint32_t get16(const Bytes& b, size_t at) { return uint32_t{b[at]} << 8 | b[at + 1]; }
inline uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) << 16 | get16(b, at + 2); }

inline constexpr int STARTUP_LINES = 17;

// ---- Answers -----------------------------------------------------------------------------

// A data-entry answer: the value record, the context block (sent above version 64) and the
// acknowledgement, each encoded for the session's version when the answer is written.
struct TypedValue {
    enum Kind { NONE, INTEGER, CHAR, CLOB, BLOB, RAW } kind = NONE;
    int64_t number = 0;
    std::string bytes;  // the text (UTF-8) or the blob's bytes; RAW: the whole record
};
struct Entry {
    TypedValue value;
    std::vector<TypedValue> context;
    int code = 4;  // action code as sent (buttons travel with 1024 added)
    bool with_identity = false;
    std::string identity;  // text of the field identity where input stopped
    int line = 0;
    int column = 0;
    std::string text;           // the value text of the payload
    // A web-service call (codes 53 and 54): its service text and log mask, written behind the
    // identity and the text as the call's head at the session's version.
    std::optional<std::string> service;
    uint32_t log_mask = 0;
    bool unterminated = false;  // up to v1: the UTF-16 identity without its zero unit
    std::optional<int> length;  // the acknowledgement length field, when not the true one
};

// The call record a web-service caller sends behind the head of a call: per argument its
// descriptor and elements, from version 68 the class table and the structure block. The elements
// of all arguments (and the members of their instances) follow each other in the value block.
struct WsElement {
    enum Kind { VALUE, ABSENT, REFERENCE } kind = VALUE;
    TypedValue value;
    uint32_t entry = 0;  // REFERENCE: the class-table entry (1-based)
    uint32_t mark = 0;   // REFERENCE: 65535 a new instance, 0 null, else an instance sent before
};
struct WsArgument {
    int dimension = 1;  // 32767: unbounded
    int type = 302;     // value type code; 369 for a reference
    int length = 0;     // the size word
    std::optional<int> passed;  // the elements passed, when not the count of top-level elements
    int top_level = 0;          // elements given for the argument itself (not members)
};
struct WsClass {
    std::string name;
    Bytes signature;  // 16 bytes
};
struct WsCall {
    std::vector<WsArgument> arguments;
    std::vector<WsElement> elements;  // in value-block order
    std::vector<WsClass> classes;
    std::vector<int> structures;           // member element counts
    std::optional<uint32_t> value_count;   // when not the number of elements
};

// The head of a call: u16 0, u16 length and the service text, from version 67 the log mask.
Bytes encode_call_head(const std::string& service, uint32_t mask, int version);
// The messages of a call record at `version`: the descriptor block (3 words per 8-byte
// descriptor up to 64, 4 from 65), from 68 the class table and the structure block, then the
// value block (a 16-bit count below 69, 32-bit from 69).
Bytes encode_call_record(const WsCall& call, int version);

// One piece of an answer.
struct Item {
    enum Kind { RAW, ENTRY, PORT, CLOSE, CALL } kind = RAW;
    Bytes raw;
    Entry entry;
    WsCall call;
};

// "on CLASS/FUNCTION[/IDENTITY] [always] answer ITEMS..." One rule answers one request, the
// first unused rule that matches; an "always" rule stays. FUNCTION "end" names the client's turn
// in a printer conversation (its end-of-data mark, or the request string of 18/123 and 18/124).
// IDENTITY is the identity text, or #N for a one-byte window; for 14/1 it is the object kind,
// for a printer turn the printer operation. "on start answer ITEMS..." is written once the
// start-up lines are, before any request: the answer of an exchange the engine sends no request
// for.
struct Rule {
    int cls = 0;        // 0: "start"
    int function = -1;  // -1: "end"
    std::optional<std::string> identity;
    bool always = false;
    bool used = false;
    std::vector<Item> answer;
};

// Parses an answer script: one rule per line; empty lines and lines starting with '#' are
// skipped. Items: hex bytes ("hex 01 02", or bare two-digit hex), "u8 N", "u16 N", "u32 N",
// "count16 N FIRST" (N u16 values counting up from FIRST),
// "typed none|int N|char T|clob T|blob T" (a typed value record),
// "line TEXT" (u8 length and text), "block TEXT" (data block: 0, u32 length, bytes), "port"
// (u8 2 and the port of the stand-in's loopback listener), "close" (both pipes are closed), and
// the data-entry words "value none|int N|char T|clob T|blob T", "ctx int N|char T|...",
// "ack CODE", "id T", "at LINE", "col N", "text T", "pad N", "noterm", "len N", and those of a
// web-service call: "call SERVICE" and "mask N" (the call's head, behind the text), then the call
// record written behind the answer: "arg DIM TYPE SIZE" (an argument), "passed N", its elements
// "el none|int N|char T|clob T|blob T", "absent" (3 zero bytes), "ref ENTRY MARK", an instance's
// members "member el ...|member absent|member ref ...", "class NAME SIG" (32 hex digits),
// "struct N" (a member's element count), "values N" (the value count as sent). TEXT takes the
// escapes of tvltest::unescape (\n, \t, \\, \xHH; a space is \x20). Throws std::invalid_argument
// naming the line on an error.
std::vector<Rule> parse_answers(const std::string& script);

// The answer bytes of one data-entry answer at protocol version `version`.
Bytes encode_entry(const Entry& e, int version);
// A typed value record in the acknowledgement form.
Bytes encode_value(const TypedValue& v);

// ---- Decoding ----------------------------------------------------------------------------

// What a request leaves behind it on the request stream.
enum class After { NOTHING, LONG_VALUE, WINDOW_CONTENT, CALL_BLOCKS, PRINTER };
// What a request waits for, when nothing in the answer script matches it.
enum class Wait { NOTHING, STATUS_BYTE, PORT, TWO_U16, BLOCKS, U16, DATA_ENTRY, IDENT_CHAR };

struct Request {
    int window = 0;
    int cls = -1;
    int function = -1;
    int kind = -1;         // object kind of 14/1, else -1
    std::string name;      // object-kind name of 14/1
    std::string fields;    // the decoded fields, space separated
    std::string identity;  // text of the first identity, for answer rules
    bool has_identity = false;
    std::string fault;  // empty when the body has exactly the expected layout
    After after = After::NOTHING;
    Wait wait = Wait::NOTHING;
    int printer_mode = -1;   // PRINTER: Impmio of the conversation (0 or 1)
    int blocks = 0;          // 17/19: blocks asked for
    int default_answer = 0;  // message box: the default answer byte
};

// Reads one typed value record at `*at` of data[0, n), appending " val=..." to `out`; false when
// the record does not fit or has no known size.
bool decode_value(const unsigned char* data, size_t n, size_t* at, std::string* out);
// The blocks that follow the reply head of a call, each without its u32 length: the return value,
// the results (count, then per element its head and value) and the timing record (slot count and
// slots). A text for the log, or empty when the block does not hold exactly its layout.
std::string decode_ws_value(const Bytes& block);
std::string decode_ws_results(const Bytes& block, int version);
std::string decode_ws_log(const Bytes& block);

// Decodes one request body at protocol version `version`.
Request decode_request(int window, const Bytes& body, int version);
// The log line of a decoded request, body hex included.
std::string request_line(const Request& r, const Bytes& body);
// The protocol version of start-up line 2 by the client's version rule; -1 when it has none.
int version_of_line(const std::string& line2);

// ---- The dialogue ------------------------------------------------------------------------

struct Config {
    int version = -1;                    // -1: from start-up line 2
    std::vector<std::string> startup;    // written as given, each followed by LF
    int lines_to_write = STARTUP_LINES;  // fewer: the client stops early, closing the pipe
    bool write_startup = true;           // false: no start-up lines (a web front-end session)
    bool read_engine_lines = false;      // mode value 1: the eight lines the engine writes first
    std::vector<Rule> rules;
    bool expect_end = true;  // a session end, then end of file
    int timeout_ms = 10000;  // longest wait for anything from the engine
    bool log_reads = false;  // a line "read N" per read of the request stream
    // The port answer of 17/10. Empty: a loopback listener of the stand-in's own, which accepts
    // and logs connections. Otherwise the listener program (found through PATH), started with
    // "-o R:W" as the client's side starts it; its port notice on W is answered as it came.
    std::string listener_program;
};

struct Outcome {
    std::vector<std::string> log;
    bool session_end = false;  // 14/21 or 14/25 read
    bool end_of_file = false;  // the engine closed its request stream
    bool timed_out = false;
    std::vector<std::string> faults;  // layouts that did not decode, streams out of step
    // Met when no fault was seen and, when asked, the session ended and the stream closed.
    bool met(const Config& c) const;
};

// Runs the client side on an engine's descriptors: requests are read from `from_engine`, the
// start-up lines and answers written to `to_engine`. Both are closed at the end.
Outcome run_dialogue(Config config, int from_engine, int to_engine);

// A started engine: its pid and the two pipe ends the client holds.
struct Engine {
    pid_t pid = -1;
    int from_engine = -1;
    int to_engine = -1;
};
// Forks and executes argv with standard input and output on two new pipes; standard error goes
// to `error_file` when one is named, else it is inherited. pid -1 when it could not start.
Engine start_engine(const std::vector<std::string>& argv, const std::string& error_file = "");

// True when each line of `log` matches the line of `golden` at the same place: '*' in a golden
// line stands for any run of characters, and a golden line "..." for any number of log lines.
// `why` receives the first difference.
bool matches_golden(const std::vector<std::string>& log, const std::string& golden,
                    std::string* why);

}  // namespace tvltest::uic
