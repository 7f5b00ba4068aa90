// Stand-in for the database table servers (service types 2, 3, 8 and 10) in tests; never
// installed. Put under the names "qorcis", "qorora", "qoross" and "qorudb" into a folder first on
// PATH, it is started by tvllaunch like a real one and runs the servers' skeleton and the table
// requests' dispatch: the table types 1, 2, 4 and 5 share one keyed-store driver whose tables
// live in one SQLite database, and the global requests get the answers a test can steer.
//
// Environment:
//   TVLTEST_QOR_LOG      every frame received is appended as one line "<header code> <body hex>"
//   TVLTEST_QOR_CONDITIONS  every condition received (request 13, its program travels after the
//                        frame) is appended as one line "<root> <cells>|<integers>": each
//                        expression cell from 0 as "code,type,object,header,tail,next;", then
//                        each 32-bit constant from 0 followed by ","
//   TVLTEST_QOR_VERSION  the version answered to request 22 (default 20)
//   TVLTEST_QOR_REFUSE_A set: an init text ending in "#A" is refused
//   TVLTEST_QOR_ERRTEXT  the text of a forced error (default "forced error")
//   TVLTEST_QOR_IDENT    "ident1;ident2~ident3", the answer to request 23
//   TVLTEST_QOR_DATA     the database file (default: "qorstand.db" in the installation root it runs
//                        in, the current directory without one)
//   TVLTEST_QOR_TVLDIR   the installation root it runs in (default: TVLDIR as inherited); like
//                        every server on the skeleton it leaves the "vproto" marker in its "tmp",
//                        which a test of the engine's version negotiation keeps apart from its own
//   TVLTEST_QOR_SQL_ROWS the rows every SQL query (an open carrying an SQL text) answers: its
//                        records in hex, comma-separated, in a table of its own
//   TVLTEST_QOR_FORCE    statuses forced per request, comma-separated: "T1=1" every table request
//                        1 answers 1, "G2=-60@1" the first global request 2 answers error 60
//                        (with TVLTEST_QOR_ERRTEXT as its text); errors 1 to 127 (a status
//                        byte of 128 reads as success: the reply writer answers it as error 26);
//                        an entry led by a program name and a colon ("qorora:G3=-30") holds only
//                        for the stand-in started under that name
#include <sqlite3.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codegen/class_generator.h"
#include "comm/request.h"
#include "foundation/cbu.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "server/mainsf.h"
#include "tables/fsrack.h"
#include "tables/fsrcond.h"
#include "tables/fsrdisp.h"
#include "tables/fsreval.h"
#include "tables/fsrhandle.h"
#include "tables/zqsm.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

constexpr int MEMORY_LIMIT_KIB = 4096;
constexpr int DEFAULT_VERSION = 20;
constexpr uint32_t RECORD_MAX = 1u << 24;
constexpr int BUSY_MS = 10000;  // how long a request waits for another process's transaction
constexpr int STATUS_DUPLICATE = 3;
constexpr int STATUS_NONE = 4;
constexpr int LOOKUP_FLAG = 1024;

using fsr_reply::internal;

// ---- settings from the environment

const char* env(const char* name, const char* fallback) {
    const char* v = getenv(name);
    return v != nullptr ? v : fallback;
}

struct forcing {
    char kind;  // 'G' global, 'T' table request
    int code;
    int status;
    int occurrence;  // 0: every one
    int seen = 0;
};

std::vector<forcing> Forces;
std::optional<int> Forced;  // status forced on the frame being served
std::string Forced_text;    // the text of the error forced on the frame before, for request 10

// The non-empty comma-separated items of an environment variable.
std::vector<std::string> env_items(const char* name) {
    const std::string text = env(name, "");
    std::vector<std::string> items;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) items.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return items;
}

// Entries that do not parse are reported and end the program: a test that means to force a
// status must not pass because the stand-in ignored it.
void read_forces(const char* program) {
    const char* slash = strrchr(program, '/');
    const std::string name = slash != nullptr ? slash + 1 : program;
    for (std::string item : env_items("TVLTEST_QOR_FORCE")) {
        if (const size_t colon = item.find(':'); colon != std::string::npos) {
            if (item.compare(0, colon, name) != 0) continue;
            item.erase(0, colon + 1);
        }
        forcing f{};
        int used = 0;
        if (sscanf(item.c_str(), "%c%d=%d%n", &f.kind, &f.code, &f.status, &used) != 3 ||
            (f.kind != 'G' && f.kind != 'T') ||
            (item[used] != 0 && sscanf(item.c_str() + used, "@%d", &f.occurrence) != 1)) {
            fprintf(stderr, "qorstand: bad TVLTEST_QOR_FORCE entry: %s\n", item.c_str());
            exit(2);
        }
        Forces.push_back(f);
    }
}

// The forced status of this frame's request, once per frame.
void choose_forced(int header, const unsigned char* body, int length) {
    Forced.reset();
    if (length < 2) return;
    if (header != 0 || body[1] != 10) Forced_text.clear();
    const char kind = header == 0 ? 'G' : 'T';
    for (forcing& f : Forces) {
        if (f.kind != kind || f.code != body[1]) continue;
        ++f.seen;
        if (f.occurrence == 0 || f.occurrence == f.seen) Forced = f.status;
    }
}

// Takes the forced status: true with *status set (an error recorded with its text).
bool take_forced(int* status) {
    if (!Forced) return false;
    *status = *Forced;
    Forced.reset();
    if (*status < 0) {
        Forced_text = env("TVLTEST_QOR_ERRTEXT", "forced error");
        *status = err_tvl(static_cast<int16_t>(-*status), "%s", Forced_text.c_str());
    }
    return true;
}

void log_frame(int header, const unsigned char* body, int length) {
    const char* path = getenv("TVLTEST_QOR_LOG");
    if (path == nullptr || path[0] == 0) return;
    std::string line = std::to_string(header) + " ";
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < length; ++i) {
        line += digits[body[i] >> 4];
        line += digits[body[i] & 15];
    }
    line += '\n';
    // One write per line: the servers of one test share the log.
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line.data(), line.size()) < 0) {
    }
    close(fd);
}

// One line of the conditions log for the program of a condition.
void log_condition(const grctx* program, int root) {
    const char* path = getenv("TVLTEST_QOR_CONDITIONS");
    if (path == nullptr || path[0] == 0 || program == nullptr) return;
    std::string line = std::to_string(root) + " ";
    for (uint32_t i = 0; program->gr_exp.gc_data != nullptr && i <= program->gr_exp.gc_cmx; ++i) {
        const s_exp* c = gt_exp(program, static_cast<int>(i));
        for (const int32_t field : {c->code, c->type, c->objectId, c->header, c->tail, c->next})
            line += std::to_string(field) + ",";
        line.back() = ';';
    }
    line += '|';
    for (uint32_t i = 0; program->gr_int.gc_data != nullptr && i <= program->gr_int.gc_cmx; ++i)
        line += std::to_string(gt_int(program, static_cast<int>(i))) + ",";
    line += '\n';
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line.data(), line.size()) < 0) {
    }
    close(fd);
}

// ---- the database

sqlite3* Db = nullptr;
bool In_transaction = false;

int db_error(const char* what) {
    return err_tvl(26, "qorstand %s: %s", what, sqlite3_errmsg(Db));
}

// A prepared statement finalised when the scope ends.
struct statement {
    sqlite3_stmt* s = nullptr;
    explicit statement(const std::string& sql) {
        if (sqlite3_prepare_v2(Db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) s = nullptr;
    }
    ~statement() { sqlite3_finalize(s); }
    explicit operator bool() const { return s != nullptr; }
    void blob(int i, const std::string& b) {
        sqlite3_bind_blob(s, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    void number(int i, int64_t n) { sqlite3_bind_int64(s, i, n); }
    std::string column_blob(int i) const {
        const void* p = sqlite3_column_blob(s, i);
        return p != nullptr ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(s, i))
                            : std::string();
    }
};

int exec(const std::string& sql, const char* what) {
    return sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0
                                                                                  : db_error(what);
}

// Several statements of one request as one transaction (a savepoint inside an engine's).
struct request_transaction {
    bool open = exec("SAVEPOINT request", "savepoint") == 0;
    bool done = false;
    int commit() {
        done = true;
        return open ? exec("RELEASE request", "release") : -26;
    }
    ~request_transaction() {
        if (open && !done) {
            sqlite3_exec(Db, "ROLLBACK TO request", nullptr, nullptr, nullptr);
            sqlite3_exec(Db, "RELEASE request", nullptr, nullptr, nullptr);
        }
    }
};

// TVLTEST_QOR_DATA, else "qorstand.db" in the installation root it runs in (the current
// directory without one).
std::string database_path() {
    const char* data = getenv("TVLTEST_QOR_DATA");
    if (data != nullptr && data[0] != 0) return data;
    const char* root = getenv("TVLDIR");
    return root != nullptr && root[0] != 0 ? std::string(root) + "/qorstand.db" : "qorstand.db";
}

void open_database() {
    const std::string name = database_path();
    const char* path = name.c_str();
    if (sqlite3_open(path, &Db) != SQLITE_OK) {
        fprintf(stderr, "qorstand: cannot open the database %s: %s\n", path, sqlite3_errmsg(Db));
        exit(1);
    }
    sqlite3_busy_timeout(Db, BUSY_MS);
    sqlite3_exec(Db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (exec("CREATE TABLE IF NOT EXISTS qor_uid (name BLOB PRIMARY KEY, last INTEGER)", "uid") < 0 ||
        exec("CREATE TABLE IF NOT EXISTS qor_layout (name BLOB PRIMARY KEY, layout BLOB)", "layout") < 0) {
        fprintf(stderr, "qorstand: cannot prepare the database %s: %s\n", path, sqlite3_errmsg(Db));
        exit(1);
    }
}

// ---- keyed tables

struct key_part {
    uint32_t position;
    uint32_t size;
    bool text;
    bool descending;
    uint16_t type;     // the column's type and length, to store a text of another type as the
    int storage;       // record holds it
};

struct key_def {
    std::vector<key_part> parts;
    bool unique;
};

struct table {
    s_fsr* handle;
    uint32_t group;
    std::string name;  // the table name as opened
    std::string sql;   // the SQLite table: "t_" and the name in hex, so no name changes the SQL
    uint32_t size;
    std::vector<key_def> keys;  // key number n is keys[n - 1]; 0 is the order of writing
    int64_t position = 0;       // row of the current record, 0 none
    // The cursor of request 19 while it lasts: its key, the stored forms of its bounds (empty:
    // none) and the number its conditions are registered under.
    bool cursor = false;
    int cursor_key = 0;
    std::string low;
    std::string high;
    int cursor_number = 0;
    std::string last_query;   // of the last scan
    std::string statement[2];  // answered to request 37: of the last read (0) and cursor (1)
    std::string query;         // an SQL query's text, which its cursors answer to request 37
};

table* Tables[FSR_HANDLES] = {};

table* table_of(int h) { return h >= 1 && h < FSR_HANDLES ? Tables[h] : nullptr; }

bool is_text(int type) {
    return type == TYP_CHAR || type == TYP_CHARZ || type == TYP_CHARU || type == TYP_T8;
}

std::string key_column(int key) { return key == 0 ? "x''" : "k" + std::to_string(key); }

// The stored form of key `key` of a record: its parts' bytes, each inverted when descending, so
// that SQLite's byte order of BLOBs is the key's order.
std::string key_of(const table& t, int key, const unsigned char* record) {
    std::string out;
    for (const key_part& p : t.keys[key - 1].parts)
        for (uint32_t i = 0; i < p.size; ++i)
            out += static_cast<char>(p.descending ? ~record[p.position + i] : record[p.position + i]);
    return out;
}

// The stored form of the first `parts` parts (0: all) of a key value sent by the client (count
// byte, then typed value records): each value cut or padded to its part's size, texts on the
// right with zero bytes, numbers on the left with their sign. Empty when the value holds no part.
std::string key_value(const table& t, int key, const unsigned char* value, int parts) {
    std::string out;
    const auto& def = t.keys[key - 1].parts;
    int n = std::min<int>(value[0], static_cast<int>(def.size()));
    if (parts > 0) n = std::min(n, parts);
    int at = 1;
    for (int i = 0; i < n; ++i) {
        if (at + 2 > FSW_KEY_MAX) break;
        const int whole = siz_kb(value + at);
        if (whole < 2 || at + whole > FSW_KEY_MAX) break;
        const unsigned char* bytes = value + at + 2;
        const uint32_t length = static_cast<uint32_t>(whole - 2);
        at += whole;
        const key_part& p = def[static_cast<size_t>(i)];
        std::string part(p.size, '\0');
        if (p.text && (bytes[-2] + 256u) != p.type) {
            // A text of another type (a program's UTF-16 text for an 8-bit column) is stored as
            // the record stores it.
            tvl::result text{};
            res_u* r = reinterpret_cast<res_u*>(&text);
            if (akp2rs(r, bytes - 2, 0) < 0 ||
                rs2vad(reinterpret_cast<unsigned char*>(part.data()), 0, p.type, p.storage, r, 0) < 0)
                std::fill(part.begin(), part.end(), '\0');
            text.releaseGroup();
        } else if (p.text || length >= p.size) {
            const uint32_t skip = p.text ? 0 : length - p.size;
            std::memcpy(part.data(), bytes + skip, std::min(length, p.size));
        } else {
            if (length > 0 && (bytes[0] & 0x80) != 0) std::fill(part.begin(), part.end(), '\xff');
            std::memcpy(part.data() + (p.size - length), bytes, length);
        }
        if (p.descending)
            for (char& c : part) c = static_cast<char>(~c);
        out += part;
    }
    return out;
}

// The row number a key value names on the order of writing (key 0): its first part's value.
int64_t row_value(const unsigned char* value) {
    if (value[0] == 0) return 0;
    const int whole = siz_kb(value + 1);
    int64_t n = 0;
    for (int i = 0; i < whole - 2 && i < 8; ++i) n = n << 8 | value[3 + i];
    return n;
}

// What a scan compares its key with: the first `bytes` bytes of the key against `blob` (or, on
// the order of writing, the row number against `row`).
struct bound {
    const char* op;
    std::string blob;
    int64_t row = 0;
};

struct scan {
    int key = 0;
    bool backward = false;
    int64_t after = 0;  // start beyond this row in the scan's direction (0: from the end)
    std::vector<bound> bounds;
    int number = 0;  // the conditions tested
};

// The next row of a scan whose record passes the conditions, loaded into the record buffer: 0,
// 4 at the end, or an error.
int run_scan(table& t, scan s) {
    const std::string k = key_column(s.key);
    const char* order = s.backward ? "DESC" : "ASC";
    for (;;) {
        std::string where = "1";
        std::string from;
        if (s.after != 0) {
            statement q("SELECT " + k + " FROM " + t.sql + " WHERE id = ?1");
            if (!q) return db_error("read");
            q.number(1, s.after);
            if (sqlite3_step(q.s) != SQLITE_ROW) {
                s.after = 0;  // the row went away: from the end
            } else {
                from = q.column_blob(0);
                const char* cmp = s.backward ? "<" : ">";
                where += std::string(" AND (") + k + " " + cmp + " ?1 OR (" + k + " = ?1 AND id " +
                         cmp + " ?2))";
            }
        }
        for (size_t i = 0; i < s.bounds.size(); ++i) {
            const bound& b = s.bounds[i];
            const std::string arg = "?" + std::to_string(i + 3);
            if (s.key == 0)
                where += std::string(" AND id ") + b.op + " " + arg;
            else
                where += " AND substr(" + k + ", 1, " + std::to_string(b.blob.size()) + ") " +
                         b.op + " " + arg;
        }
        t.last_query = "SELECT id, rec FROM " + t.sql + " WHERE " + where + " ORDER BY " + k +
                       " " + order + ", id " + order + " LIMIT 1";
        statement q(t.last_query);
        if (!q) return db_error("read");
        if (s.after != 0) {
            q.blob(1, from);
            q.number(2, s.after);
        }
        for (size_t i = 0; i < s.bounds.size(); ++i) {
            if (s.key == 0)
                q.number(static_cast<int>(i + 3), s.bounds[i].row);
            else
                q.blob(static_cast<int>(i + 3), s.bounds[i].blob);
        }
        const int rc = sqlite3_step(q.s);
        if (rc == SQLITE_DONE) return STATUS_NONE;
        if (rc != SQLITE_ROW) return db_error("read");
        const int64_t id = sqlite3_column_int64(q.s, 0);
        const std::string record = q.column_blob(1);
        unsigned char* buffer = cbu_bu(t.handle->record);
        std::memset(buffer, 0, t.size);
        std::memcpy(buffer, record.data(), std::min<size_t>(record.size(), t.size));
        t.handle->record_number = static_cast<int32_t>(id);
        const int passes = fsrtcs(t.handle, s.number);
        if (passes < 0) return passes;
        if (passes == 1) {
            t.position = id;
            return 0;
        }
        s.after = id;
    }
}

// The bound of a read or cursor mode over a key value; false when the mode takes none.
bool mode_bound(const table& t, int key, int mode, const unsigned char* value, int parts,
                bound* b) {
    static const char* const ops[10] = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                        "=",     ">",     ">=",    "<",     "<="};
    if (mode < 5 || mode > 9 || value == nullptr || value[0] == 0) return false;
    b->op = ops[mode];
    if (key == 0) {
        b->row = row_value(value);
        return true;
    }
    b->blob = key_value(t, key, value, parts);
    return !b->blob.empty();
}

// The cursor's bounds as a scan's.
void cursor_bounds(const table& t, scan* s) {
    if (t.cursor_key == 0) return;
    if (!t.low.empty()) s->bounds.push_back({">=", t.low});
    if (!t.high.empty()) s->bounds.push_back({"<=", t.high});
}

int read_table(table& t, int key, int parts, int mode, const unsigned char* value) {
    if (key < 0 || key > static_cast<int>(t.keys.size())) return internal(21, __LINE__, "rd_qor");
    scan s;
    s.key = key;
    const int m = mode & 0xF;
    const bool in_cursor = t.cursor && key == t.cursor_key && (m == 2 || m == 3);
    if (in_cursor) {
        cursor_bounds(t, &s);
        s.number = t.cursor_number;
    } else if (m != 4) {
        t.cursor = false;
    }
    switch (m) {
    case 0: break;
    case 1: s.backward = true; break;
    case 2: s.after = t.position; break;
    case 3: s.backward = true; s.after = t.position; break;
    case 4: {
        if (t.position == 0) return STATUS_NONE;
        s.key = 0;
        s.bounds.push_back({"=", {}, t.position});
        break;
    }
    default: {
        if (m > 9) return internal(26, __LINE__, "rd_qor");
        bound b;
        if (!mode_bound(t, key, m, value, parts, &b)) return internal(26, __LINE__, "rd_qor");
        s.bounds.push_back(b);
        s.backward = m == 8 || m == 9;
    }
    }
    const int64_t kept = t.position;
    const int st = run_scan(t, s);
    t.statement[in_cursor ? 1 : 0] = t.last_query;
    if ((mode & LOOKUP_FLAG) != 0) t.position = kept;
    return st;
}

// Lists the record of a read or cursor; with `sub` the selected columns are made its sub-record,
// which the reply then carries in place of the record.
int answer_record(const table& t, int h, bool sub, int32_t* list, int32_t* lengths) {
    list[0] = h;
    list[1] = 0;
    lengths[0] = static_cast<int32_t>(t.size);
    const fsr_link& selection = t.handle->links[0];
    if (!sub || selection.head == 0) return 0;
    return rb2sb(h, t.handle, selection.program, selection.head, selection.selected_length);
}

// Binds the record and its keys from the record buffer as ?1 (record) and ?2... (keys).
void bind_record(const table& t, statement& q) {
    const unsigned char* record = cbu_bu(t.handle->record);
    q.blob(1, std::string(reinterpret_cast<const char*>(record), t.size));
    for (size_t k = 1; k <= t.keys.size(); ++k)
        q.blob(static_cast<int>(k + 1), key_of(t, static_cast<int>(k), record));
}

int store_status(int rc, const char* what) {
    if (rc == SQLITE_DONE) return 0;
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) return STATUS_DUPLICATE;
    return db_error(what);
}

// Writes the record buffer over row id.
int rewrite_row(table& t, int64_t id) {
    std::string sql = "UPDATE " + t.sql + " SET rec = ?1";
    for (size_t k = 1; k <= t.keys.size(); ++k)
        sql += ", k" + std::to_string(k) + " = ?" + std::to_string(k + 1);
    statement q(sql + " WHERE id = ?" + std::to_string(t.keys.size() + 2));
    if (!q) return db_error("rewrite");
    bind_record(t, q);
    q.number(static_cast<int>(t.keys.size() + 2), id);
    return store_status(sqlite3_step(q.s), "rewrite");
}

// The rows passing the conditions registered under number 0, in the order of writing.
int selected_rows(table& t, std::vector<int64_t>* rows) {
    scan s;
    for (;;) {
        const int st = run_scan(t, s);
        if (st == STATUS_NONE) return 0;
        if (st < 0) return st;
        rows->push_back(t.position);
        s.after = t.position;
    }
}

// ---- the table operations

int Sql_queries = 0;  // SQL opens so far: each reads a table of its own

// Fills the table of an SQL query with the rows of TVLTEST_QOR_SQL_ROWS. A row that is no
// hexadecimal text ends the program: a test must not pass on rows the stand-in ignored.
int fill_query(const table& t) {
    if (exec("DELETE FROM " + t.sql, "open") < 0) return -26;
    for (const std::string& item : env_items("TVLTEST_QOR_SQL_ROWS")) {
        std::string record;
        for (size_t i = 0; i < item.size(); i += 2) {
            unsigned byte = 0;
            if (i + 1 >= item.size() || !isxdigit(static_cast<unsigned char>(item[i])) ||
                !isxdigit(static_cast<unsigned char>(item[i + 1])) ||
                sscanf(item.c_str() + i, "%2x", &byte) != 1) {
                fprintf(stderr, "qorstand: bad TVLTEST_QOR_SQL_ROWS row: %s\n", item.c_str());
                exit(2);
            }
            record += static_cast<char>(byte);
        }
        statement q("INSERT INTO " + t.sql + " (rec) VALUES (?1)");
        if (!q) return db_error("open");
        q.blob(1, record);
        if (sqlite3_step(q.s) != SQLITE_DONE) return db_error("open");
    }
    return 0;
}

// The key layout of a table as text: per key its uniqueness, then each part's position, size,
// kind and direction.
std::string layout_of(const table& t) {
    std::string out;
    for (const key_def& k : t.keys) {
        out += k.unique ? "U" : "D";
        for (const key_part& p : k.parts)
            out += "(" + std::to_string(p.position) + "," + std::to_string(p.size) + "," +
                   (p.text ? "t" : "n") + (p.descending ? "-" : "+") + ")";
        out += ";";
    }
    return out;
}

// Creates the table, its key indexes and a query's rows as one database transaction. A name
// stored with another key layout is refused: its rows and indexes hold the stored forms of the
// other keys.
int create_table(const table& t, bool query) {
    request_transaction whole;
    if (!whole.open) return -26;
    const std::string layout = layout_of(t);
    {
        statement q("SELECT layout FROM qor_layout WHERE name = ?1");
        if (!q) return db_error("open");
        q.blob(1, t.sql);
        if (sqlite3_step(q.s) == SQLITE_ROW && q.column_blob(0) != layout)
            return err_tvl(26, "qorstand: table %s is stored with another key layout", t.name.c_str());
    }
    std::string create = "CREATE TABLE IF NOT EXISTS " + t.sql + " (id INTEGER PRIMARY KEY, rec BLOB";
    for (size_t k = 1; k <= t.keys.size(); ++k) create += ", k" + std::to_string(k) + " BLOB";
    if (exec(create + ")", "open") < 0) return -26;
    for (size_t k = 1; k <= t.keys.size(); ++k) {
        const std::string n = std::to_string(k);
        const bool unique = t.keys[k - 1].unique;
        if (exec(std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " +
                     t.sql + "_" + n + " ON " + t.sql + " (k" + n + (unique ? ")" : ", id)"),
                 "open") < 0)
            return -26;
    }
    statement keep("INSERT OR REPLACE INTO qor_layout (name, layout) VALUES (?1, ?2)");
    if (!keep) return db_error("open");
    keep.blob(1, t.sql);
    keep.blob(2, layout);
    if (sqlite3_step(keep.s) != SQLITE_DONE) return db_error("open");
    if (query)
        if (const int st = fill_query(t); st < 0) return st;
    return whole.commit();
}

int op_qor(s_opf* open) {
    int forced;
    if (take_forced(&forced)) return forced < 0 ? forced : internal(26, __LINE__, "op_qor");
    if (open->record_length == 0 || open->record_length > RECORD_MAX)
        return err_tvl(26, "op_qor record length %u", open->record_length);
    table t{};
    t.name = open->name;
    t.size = open->record_length;
    static const char digits[] = "0123456789abcdef";
    t.sql = "t_";
    for (const char* c = open->name; *c != 0; ++c) {
        t.sql += digits[static_cast<unsigned char>(*c) >> 4];
        t.sql += digits[*c & 15];
    }
    if (open->sql != nullptr) {
        // Stand-ins sharing a database each fill their own query tables.
        t.sql = "q_" + std::to_string(getpid()) + "_" + std::to_string(++Sql_queries);
        t.query = char16tostring(open->sql);
    }
    for (int i = 0; i < open->keys; ++i) {
        const fsw_key& k = open->key[i];
        key_def def{{}, k.unique != 0};
        for (int p = 0; p < k.parts && p < FSW_KEY_PARTS; ++p) {
            // The part is an element of the column that holds its position.
            const fsw_column* column = nullptr;
            for (int c = 0; c < open->columns; ++c)
                if (open->column[c].position <= k.position[p] &&
                    (column == nullptr || open->column[c].position > column->position))
                    column = &open->column[c];
            const int size = column != nullptr ? noct(column->type, column->storage) : 0;
            if (size <= 0 || uint64_t{k.position[p]} + static_cast<uint32_t>(size) > t.size)
                return err_tvl(26, "op_qor key %d part %d outside the record", i + 1, p + 1);
            def.parts.push_back({k.position[p], static_cast<uint32_t>(size), is_text(column->type),
                                 k.descending[p] != 0, static_cast<uint16_t>(column->type),
                                 column->storage});
        }
        t.keys.push_back(def);
    }
    if (const int st = create_table(t, open->sql != nullptr); st < 0) return st;

    auto* handle = static_cast<s_fsr*>(tvg_malloc(open->group, sizeof(s_fsr)));
    if (handle == nullptr) return err_tvl(31, "op_qor");
    const int n = op_tfs(handle);
    if (n < 0) return n;
    handle->group = open->group;
    uint64_t record = 0;
    int st = cbu_new(1, open->group, t.size, &record, "Buffer principale de table");
    if (st == 0) st = cbu_set_noextent(record, 1);
    if (st < 0) {
        cl_tfs(handle);
        return st;
    }
    handle->record = record;
    handle->current_key[1] = -1;
    t.handle = handle;
    t.group = open->group;
    delete Tables[n];
    Tables[n] = new table(std::move(t));
    return n;
}

int rd_qor(int h, int key_word, int, int parts, int mode, unsigned char* key, int32_t* list, int,
           uint32_t, int32_t* lengths, char*) {
    table* t = table_of(h);
    if (t == nullptr) return internal(26, __LINE__, "rd_qor");
    int forced;
    const bool is_forced = take_forced(&forced);
    if (is_forced && (forced < 0 || forced > 2)) return forced;
    int st = read_table(*t, key_word & 0xFF, parts, mode, key);
    if (st == 0)
        st = answer_record(*t, h, (mode & 0x10) != 0 || t->handle->links[0].option != 0, list,
                           lengths);
    return st == 0 && is_forced ? forced : st;
}

int of_qor(int h, int key_word, int, int parts, unsigned char* low, unsigned char* high, int mode,
           int link, int32_t* list, uint32_t, int32_t* lengths, char*) {
    table* t = table_of(h);
    if (t == nullptr) return internal(26, __LINE__, "of_qor");
    int forced;
    const bool is_forced = take_forced(&forced);
    if (is_forced && (forced < 0 || forced > 2)) return forced;
    const int key = key_word & 0xFF;
    if (key > static_cast<int>(t->keys.size())) return internal(21, __LINE__, "of_qor");
    t->cursor = true;
    t->cursor_key = key;
    t->cursor_number = link;
    t->low = key != 0 && low != nullptr && low[0] != 0 ? key_value(*t, key, low, parts) : "";
    t->high = key != 0 && high != nullptr && high[0] != 0 ? key_value(*t, key, high, parts) : "";
    scan s;
    s.key = key;
    s.number = link;
    s.backward = (Fsrmod[std::min(mode & 0xF, 9)] & 1) != 0;
    cursor_bounds(*t, &s);
    int st = run_scan(*t, s);
    t->statement[1] = t->query.empty() ? t->last_query : t->query;
    if (st == 0) st = answer_record(*t, h, true, list, lengths);
    return st == 0 && is_forced ? forced : st;
}

int wr_qor(int h, int) {
    table* t = table_of(h);
    if (t == nullptr) return internal(26, __LINE__, "wr_qor");
    int forced;
    if (take_forced(&forced)) return forced;
    std::string sql = "INSERT INTO " + t->sql + " (rec";
    std::string values = "?1";
    for (size_t k = 1; k <= t->keys.size(); ++k) {
        sql += ", k" + std::to_string(k);
        values += ", ?" + std::to_string(k + 1);
    }
    statement q(sql + ") VALUES (" + values + ")");
    if (!q) return db_error("write");
    bind_record(*t, q);
    const int st = store_status(sqlite3_step(q.s), "write");
    if (st == 0) t->position = sqlite3_last_insert_rowid(Db);
    return st;
}

int rw_qor(int h) {
    table* t = table_of(h);
    if (t == nullptr) return internal(26, __LINE__, "rw_qor");
    int forced;
    if (take_forced(&forced)) return forced;
    if (t->position == 0) return STATUS_NONE;
    return rewrite_row(*t, t->position);
}

// Deletes the current record, or every record passing the table's conditions when it has any.
// The read mode of the positioning key comparison a condition of the handle holds (the one
// the optimiser took out of the tree), or -1 when none does.
int positioning_mode(const s_fsr* h) {
    for (const s_whr& slot : h->where)
        if (slot.context != nullptr && slot.positioning != 0)
            return gt_exp(slot.context, slot.positioning)->objectId & 15;
    return -1;
}

// Whether the handle holds a condition at all: the optimiser may have turned every comparison into
// bounds of the scan, leaving no per-record test.
bool has_conditions(const s_fsr* h) {
    for (const s_whr& slot : h->where)
        if (slot.context != nullptr) return true;
    return false;
}

int dl_qor(int h, int32_t* deleted) {
    table* t = table_of(h);
    if (t == nullptr) return internal(26, __LINE__, "dl_qor");
    int forced;
    if (take_forced(&forced)) return forced;
    const int mode = positioning_mode(t->handle);
    if (mode != -1 && mode != 4) return internal(26, __LINE__, "dl_qor positioning mode");
    std::vector<int64_t> rows;
    request_transaction tx;
    if (mode == -1 && has_conditions(t->handle)) {
        const int st = selected_rows(*t, &rows);
        if (st < 0) return st;
    } else if (t->position != 0) {
        rows.push_back(t->position);
    }
    for (int64_t id : rows) {
        statement q("DELETE FROM " + t->sql + " WHERE id = ?1");
        if (!q) return db_error("delete");
        q.number(1, id);
        if (sqlite3_step(q.s) != SQLITE_DONE) return db_error("delete");
    }
    const int st = tx.commit();
    if (st < 0) return st;
    t->position = 0;
    *deleted = static_cast<int32_t>(rows.size());
    return 0;
}

int lk_qor(int h) {
    int forced;
    if (take_forced(&forced)) return forced;
    return table_of(h) != nullptr ? 0 : internal(26, __LINE__, "lk_qor");
}

int ui_qor(int h, int32_t* id) {
    table* t = table_of(h);
    if (t == nullptr) return internal(26, __LINE__, "ui_qor");
    int forced;
    if (take_forced(&forced)) return forced;
    statement q("INSERT INTO qor_uid (name, last) VALUES (?1, 1) "
                "ON CONFLICT(name) DO UPDATE SET last = last + 1 RETURNING last");
    if (!q) return db_error("unique id");
    q.blob(1, t->sql);
    if (sqlite3_step(q.s) != SQLITE_ROW) return db_error("unique id");
    *id = static_cast<int32_t>(sqlite3_column_int64(q.s, 0));
    return 0;
}

int nr_qor(int h, int32_t* count) {
    table* t = table_of(h);
    if (t == nullptr) return internal(26, __LINE__, "nr_qor");
    int forced;
    if (take_forced(&forced)) return forced;
    const int64_t kept = t->position;
    std::vector<int64_t> rows;
    const int st = selected_rows(*t, &rows);
    t->position = kept;
    if (st < 0) return st;
    *count = static_cast<int32_t>(rows.size());
    return 0;
}

int nl_qor(int h, int32_t, int32_t* count) { return nr_qor(h, count); }

int cl_qor(int h, int) {
    table* t = table_of(h);
    if (t == nullptr) return internal(26, __LINE__, "cl_qor");
    cbu_free(t->handle->record);
    cl_tfs(t->handle);
    tvg_free(t->group);
    delete t;
    Tables[h] = nullptr;
    return 0;
}

int rz_qor(int h) {
    table* t = table_of(h);
    if (t == nullptr) return internal(26, __LINE__, "rz_qor");
    int forced;
    if (take_forced(&forced)) return forced;
    t->position = 0;
    t->cursor = false;
    return 0;
}

int cw_qor(int h, grctx* program, int root, int link) {
    log_condition(program, root);
    table* t = table_of(h);
    int forced;
    if (t != nullptr && !take_forced(&forced)) return fsr_condition(t->handle, program, root, link);
    fsr_reply::release_block(program);  // no table keeps it
    return t != nullptr ? forced : internal(26, __LINE__, "cw_qor");
}

// Drops the condition; a forced status is answered after it.
int dw_qor(int h, int slot) {
    table* t = table_of(h);
    if (t == nullptr) return internal(26, __LINE__, "dw_qor");
    const int st = fsrdlw(t->handle, slot);
    int forced;
    return take_forced(&forced) ? forced : st;
}

// Applies the assignments to every record passing the table's conditions; a condition that
// positions on the current record (read mode 4) narrows them to that record.
int up_qor(int h, grctx* program, int expression, int32_t* updated) {
    table* t = table_of(h);
    if (t == nullptr) return internal(26, __LINE__, "up_qor");
    int forced;
    if (take_forced(&forced)) return forced;
    const int mode = positioning_mode(t->handle);
    if (mode != -1 && mode != 4) return internal(26, __LINE__, "up_qor positioning mode");
    const int64_t current = t->position;
    std::vector<int64_t> rows;
    request_transaction tx;
    int st = selected_rows(*t, &rows);
    t->position = current;
    if (st < 0) return st;
    if (mode == 4)
        std::erase_if(rows, [current](int64_t id) { return id != current; });
    for (int64_t id : rows) {
        scan s;
        s.bounds.push_back({"=", {}, id});
        if ((st = run_scan(*t, s)) != 0) return st < 0 ? st : internal(26, __LINE__, "up_qor");
        if ((st = fsrexe(h, program, expression)) < 0) return st;
        if ((st = rewrite_row(*t, id)) != 0) return st;
    }
    if ((st = tx.commit()) < 0) return st;
    *updated = static_cast<int32_t>(rows.size());
    return 0;
}

int sl_qor(int h, grctx* program, int first_column, int flags, int link) {
    table* t = table_of(h);
    if (t == nullptr || link != 0) return internal(26, __LINE__, "sl_qor");
    return fsrcsel(t->handle, program, first_column, flags, 0, nullptr, true);
}

int ds_qor(int h, int link) {
    table* t = table_of(h);
    if (t == nullptr || link != 0) return internal(26, __LINE__, "ds_qor");
    return fsrdsel(t->handle, 0);
}

int sq_qor(int h, int32_t kind, const char** text, int32_t* length) {
    table* t = table_of(h);
    if (t == nullptr || kind < 0 || kind > 1) return internal(26, __LINE__, "sq_qor");
    *text = t->statement[kind].c_str();
    *length = static_cast<int32_t>(t->statement[kind].size());
    return 0;
}

// ---- the global operations

int in_qor(int, int, int32_t, char* text) {
    int forced;
    if (take_forced(&forced)) return forced;
    const size_t n = strlen(text);
    if (getenv("TVLTEST_QOR_REFUSE_A") != nullptr && n >= 2 && strcmp(text + n - 2, "#A") == 0)
        return err_tvl(26, "%s", "init marker refused");
    return 0;
}

// Begin, commit or rollback. A forced error is the database's answer: a refused begin opens
// nothing, a refused commit or rollback ends the transaction without keeping its rows. A forced
// status that is not an error is answered after the request is carried out.
int tr_status(const char* sql, bool open) {
    int forced;
    const bool is_forced = take_forced(&forced);
    if (is_forced && forced < 0) {
        if (!open && In_transaction &&
            sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK)
            In_transaction = false;
        return forced;
    }
    if (In_transaction != open) {
        if (const int st = exec(sql, "transaction"); st < 0) return st;
        In_transaction = open;
    }
    return is_forced ? forced : 0;
}

int tb_qor(int) { return tr_status("BEGIN IMMEDIATE", true); }
int tc_qor(int) { return tr_status("COMMIT", false); }
int tr_qor(int) { return tr_status("ROLLBACK", false); }

int end_qor(int) {
    sqlite3_close(Db);  // an open transaction is rolled back
    Db = nullptr;
    return 0;
}

int er_qor(int, char* text) {
    if (Forced_text.empty())
        gt_erm(text);
    else
        snprintf(text, FSW_TEXT, "%s", Forced_text.c_str());
    return 0;
}

int simple_qor(int) {
    int forced;
    return take_forced(&forced) ? forced : 0;
}

int set_qor(int, int32_t) { return simple_qor(0); }

int es_qor(uint32_t, const char16_t*, int32_t* rows) {
    int forced;
    if (take_forced(&forced)) return forced;
    *rows = 1;
    return 0;
}

int as_qor(uint32_t group, const char16_t*, uint16_t** list) {
    int forced;
    if (take_forced(&forced)) return forced;
    auto* values = static_cast<uint16_t*>(tvg_malloc(group, 2 * sizeof(uint16_t)));
    if (values == nullptr) return err_tvl(31, "as_qor");
    values[0] = 1;
    values[1] = 2;
    *list = values;
    return 2;
}

int id_qor(char*, char* text1, char* text2) {
    int forced;
    if (take_forced(&forced)) return forced;
    const std::string ident = env("TVLTEST_QOR_IDENT", "qorstand;");
    const size_t cut = ident.find(';');
    snprintf(text1, FSW_TEXT, "%s", ident.substr(0, cut).c_str());
    snprintf(text2, FSW_TEXT, "%s", cut == std::string::npos ? "" : ident.substr(cut + 1).c_str());
    return 0;
}

int valid_qor(int32_t, char*, int32_t* valid) {
    int forced;
    if (take_forced(&forced)) return forced;
    *valid = 1;
    return 0;
}

int users_qor(char*, char*, int32_t* count) {
    int forced;
    if (take_forced(&forced)) return forced;
    *count = 1;
    return 0;
}

void register_rows() {
    afd_fn ops[FSR_SLOTS] = {};
    ops[1] = afd_handler(in_qor);
    ops[2] = afd_handler(op_qor);
    ops[3] = afd_handler(tb_qor);
    ops[4] = afd_handler(tc_qor);
    ops[5] = afd_handler(tr_qor);
    ops[8] = afd_handler(end_qor);
    ops[10] = afd_handler(er_qor);
    ops[11] = afd_handler(simple_qor);
    ops[13] = afd_handler(rd_qor);
    ops[14] = afd_handler(wr_qor);
    ops[55] = afd_handler(wr_qor);
    ops[15] = afd_handler(rw_qor);
    ops[16] = afd_handler(dl_qor);
    ops[56] = afd_handler(dl_qor);
    ops[17] = afd_handler(lk_qor);
    ops[18] = afd_handler(lk_qor);
    ops[19] = afd_handler(ui_qor);
    ops[20] = afd_handler(nr_qor);
    ops[48] = afd_handler(nl_qor);
    ops[21] = afd_handler(cl_qor);
    ops[23] = afd_handler(rz_qor);
    ops[25] = afd_handler(cw_qor);
    ops[29] = afd_handler(dw_qor);
    ops[30] = afd_handler(up_qor);
    ops[31] = afd_handler(of_qor);
    ops[35] = afd_handler(es_qor);
    ops[38] = afd_handler(sl_qor);
    ops[39] = afd_handler(ds_qor);
    ops[45] = afd_handler(as_qor);
    for (int n : {51, 52, 53}) ops[n] = afd_handler(set_qor);
    ops[59] = afd_handler(sq_qor);
    ops[61] = afd_handler(id_qor);
    ops[62] = afd_handler(valid_qor);
    ops[63] = afd_handler(users_qor);
    for (int type : {1, 2, 4, 5}) fsr_in(type, ops);
}

// The version request answers TVLTEST_QOR_VERSION; both sides then keep the lower version.
int answer_version(const unsigned char* body, int length) {
    wire_in in = wire_reader(body + 2, static_cast<size_t>(length - 2));
    uint32_t proposed = 0;
    Iak = Icomfs;
    int forced;
    if (!wire_get_u32(in, &proposed)) return fsr_reply::ack(err_tvl(26, "%s", "fsr_version"));
    if (take_forced(&forced)) return fsr_reply::ack(forced);
    const int version = atoi(env("TVLTEST_QOR_VERSION", "20"));
    const int kept = std::min({static_cast<int>(proposed), version, DEFAULT_VERSION});
    std::vector<unsigned char> reply;
    fsr_reply::put_u32(reply, static_cast<uint32_t>(version));
    fsr_reply::ack_with(0, reply);
    setProtocolVersion(Icomfs, kept);
    sethdvcom(Icomfs, kept);
    Nutmsk = kept > 10 ? 1023 : 255;
    return 0;
}

// Request 23 as clients below version 16 send it, without its text (the dispatch reads the
// text of every version).
int answer_ident() {
    Iak = Icomfs;
    char text1[FSW_TEXT];
    char text2[FSW_TEXT];
    const int st = id_qor(nullptr, text1, text2);
    std::vector<unsigned char> reply;
    if (st >= 0)
        for (const char* t : {text1, text2}) {
            reply.push_back(static_cast<unsigned char>(strlen(t)));
            reply.insert(reply.end(), t, t + strlen(t));
        }
    return fsr_reply::ack_with(st, reply);
}

int dispatch(int code, const unsigned char* body, int length) {
    log_frame(code, body, length);
    choose_forced(code, body, length);
    if (code == 0 && length >= 2 && body[1] == 22) return answer_version(body, length);
    if (code == 0 && length == 2 && body[1] == 23) return answer_ident();
    return fsr_an(code, body, length);
}

}  // namespace

int main(int argc, char** argv) {
    register_engine_layers();
    read_forces(argc > 0 ? argv[0] : "");
    if (const char* root = getenv("TVLTEST_QOR_TVLDIR"); root != nullptr && root[0] != 0)
        setenv("TVLDIR", root, 1);
    mainsf(argc, argv, MEMORY_LIMIT_KIB, [] {
        register_rows();
        open_database();
    }, nullptr, dispatch, &Icomfs, [] {
        fsring();
        // Like a database table server, split each condition: a key comparison positioning on
        // a record (Update's current record) leaves the per-record test.
        wop_in();
    });
}
