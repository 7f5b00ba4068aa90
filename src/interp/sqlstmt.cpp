#include "interp/sqlstmt.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "interp/filestmt.h"
#include "interp/forloop.h"
#include "interp/tablefor.h"
#include "interp/value.h"
#include "store/grctx.h"
#include "tables/filclo.h"
#include "tables/fildesc.h"
#include "tables/filouv.h"
#include "tables/fsrdisp.h"
#include "tables/keyval.h"
#include "tables/sqlreq.h"
#include "tables/srvstart.h"
#include "tables/tblcli.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

constexpr int VARIABLE = 309;
constexpr int TABLE_KIND = 6;
constexpr uint8_t ORA = 2, OSS = 4, DB2 = 5;
constexpr int DECIMAL_COLUMN = 14;  // bytes of a Decimal column of a query
constexpr int SQL_OPEN = 0x10;      // the open carries the SQL text; the table goes with its loop

// The server type a designation's letter names, 0 for none.
uint8_t type_of_letter(char letter) {
    switch (letter) {
    case '3': case 'O': case 'o': return ORA;
    case '5': case 'S': case 's': return OSS;
    case '6': case 'D': case 'd': return DB2;
    default: return 0;
    }
}

// A host name into `out` of `room` bytes, terminator included; a host that does not fit is
// refused (error 19 naming it): a shortened name would reach another host.
int host_into(char* out, size_t room, const char* host) {
    if (std::strlen(host) >= room) return err_tvl(19, "%.255s", host);
    std::snprintf(out, room, "%s", host);
    return 0;
}

// The designation "host:letter" (or the letter alone) into the request's type and host.
int designation(const std::string& text, s_sql* request) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos && text.size() > 1) return err_tvl(19, "%.255s", text.c_str());
    const std::string letter = colon == std::string::npos ? text : text.substr(colon + 1);
    request->type = type_of_letter(letter.empty() ? 0 : letter[0]);
    if (request->type == 0 || letter.size() > 1) return err_tvl(19, "%.255s", text.c_str());
    const std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
    const char* chosen = host.c_str();
    if (host.empty()) chosen = Hstqor != nullptr && Hstqor[0] != 0 ? Hstqor : Hstapl[0];
    if (const int st = host_into(request->host, sizeof request->host, chosen); st < 0) return st;
    if (request->host[0] != 0 || Vtvltlk[0] == 0) return 0;
    // Still none: the host of the lock table's description, searched in the folders.
    s_chf lock_table;
    const int st = getFileCanonicalPath(&lock_table, "FIL", Vtvltlk, "fde", "", "", nullptr);
    if (st < 0) return st;
    return host_into(request->host, sizeof request->host, lock_table.host != nullptr ? lock_table.host : "");
}

// The statement's whole text: the text, or the lines the text variable's elements hold.
int statement_text(const s_sql& request, std::u16string* text) {
    if (request.variable == nullptr) {
        *text = request.text;
        return 0;
    }
    try {
        for (int e = request.first; e <= request.last; ++e) {
            owned_value line;
            const int16_t index = static_cast<int16_t>(e);
            if (const int st = get_value(request.variable, &index, 1, line.get()); st < 0) return st;
            *text += resultToU16string(line.get());
        }
    } catch (const std::bad_alloc&) {
        return err_tvl(31, "var_sql");
    }
    return 0;
}

// The channel of the request's server.
int connect(const s_sql& request) {
    return serverStart(request.type, request.host, nullptr, Vnomap[0]);
}

// The request of a statement's SQL-text cell, its text variable's descriptor freed after.
struct sql_request {
    s_sql r;
    ~sql_request() {
        if (r.variable != nullptr) free_tmpvar(r.variable);
    }
};

// Stores n and then the values in the elements of the argument from its first one.
int store_answer(param& into, int n, const uint16_t* values) {
    int16_t indexes[4];
    for (int d = 0; d < 4; ++d) indexes[d] = into.low[d];
    // A range holds its own count; a single element designates the first of the elements up to
    // the end of the array.
    const int count = into.size[0] > 0 ? into.size[0] : into.var->low + into.var->dim - into.low[0];
    for (int k = 0; k <= n; ++k) {
        if (k >= count) return err_tvl(55, "%.64s", into.var->name);
        tvl::result v{};
        res_u* value = reinterpret_cast<res_u*>(&v);
        value->type = TYP_INTEGER;
        value->int_val = k == 0 ? n : values[k - 1];
        indexes[0] = static_cast<int16_t>(into.low[0] + k);
        const int st = assign(into.var, indexes, into.ndim, value);
        if (st < 0) return st;
    }
    return 0;
}

// The query's columns from their declarations (code-0 cells: type, tail the variable).
int query_columns(grctx* program, int first, std::vector<varan>* columns) {
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    for (int node = first; node != 0;) {
        if (static_cast<int>(columns->size()) >= most) return err_tvl(26, "sql_i");
        const s_exp* declaration = exp_at(program, node, "sql_i");
        if (declaration == nullptr) return recorded();
        varan column{};
        if (const int st = stvaran(program, declaration->type, declaration->tail, &column); st < 0)
            return st;
        if (column.type == TYP_DECIMAL) column.length = DECIMAL_COLUMN;
        columns->push_back(column);
        node = declaration->next;
    }
    return 0;
}

// The query's statement (its text copied into `group`, or its text variable) and its columns
// into the descriptor.
int query_fields(const s_sql& request, uint32_t group, s_cdf* d) {
    if (request.variable != nullptr) {
        d->sql_variable = request.variable;
        d->sql_first = request.first;
        d->sql_last = request.last;
    } else {
        const size_t units = request.text.size() + 1;
        d->sql_text = static_cast<char16_t*>(tvg_malloc(group, units * sizeof(char16_t)));
        if (d->sql_text == nullptr) return Errtvl != 0 ? -Errtvl : err_tvl(31, "sql_i");
        std::memcpy(d->sql_text, request.text.c_str(), units * sizeof(char16_t));
    }
    return column_fields(d, group, request.columns, request.column_count, "sql_i");
}

// Opens the query's rows as the table of `slot` in `group` at `level`: its server, statement and
// columns, its registration, keys and the table definition list.
int open_query(s_sql* request, uint32_t group, int level) {
    s_cdf d{};
    d.group = group;
    d.table_type = request->type;
    // The descriptor's host area is a byte shorter than the request's.
    if (const int st = host_into(d.host, sizeof d.host, request->host); st < 0) return st;
    const int channel = connect(*request);
    if (channel < 0) return channel;
    d.server = static_cast<int16_t>(channel);
    com_use(d.server, '+');
    int st = query_fields(*request, group, &d);
    if (st < 0) {
        com_use(d.server, '-');
        return st;
    }
    // A failing f_load gives the mark back; once the table is open, freeing its group does.
    if ((st = f_load(&d, group, request->slot, request->abbrev, SQL_OPEN, level)) < 0) return st;
    s_cdf* opened = nullptr;
    if ((st = get_cdf(request->slot, &opened)) < 0) return st;
    // The text went with the open; the variable's descriptor may be a temporary of the request.
    opened->sql_variable = nullptr;
    if ((st = setabf(request->slot, opened->abbrev, opened->name, level)) < 0 ||
        (st = inikey(opened)) < 0)
        return st;
    move_var_optim();
    const int32_t tables[] = {request->slot, 0};
    return set_def(TABLE_KIND, tables);
}

}  // namespace

int var_sql(grctx* program, int cell, s_sql* request) {
    const s_exp* text_cell = exp_at(program, cell, "var_sql");
    if (text_cell == nullptr) return recorded();
    const s_exp at = *text_cell;
    owned_value statement;
    int st = varmul(program, at.tail, &request->variable, &request->first, &request->last,
                    statement.get());
    if (st < 0) return st;
    if (request->variable == nullptr) {
        try {
            request->text = resultToU16string(statement.get());
        } catch (const std::bad_alloc&) {
            return err_tvl(31, "var_sql");
        }
    }
    owned_value name;
    if ((st = evalue(name.get(), program, at.header)) < 0) return st;
    if (name.v.type != TYP_CLBFILE) return err_tvl(10, "var_sql");
    return designation(name.v.toString(), request);
}

int sql_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "sql_i");
    if (cell == nullptr) return recorded();
    sql_request request;
    s_sql& r = request.r;
    r.end_node = cell->elt2;
    r.next_node = cell->next;
    const char* name = nullptr;
    if (cell->elt3 != 0)
        if (const int st = cla_id(program, cell->elt3, &name); st < 0) return st;
    std::snprintf(r.abbrev, sizeof r.abbrev, "%.8s", name != nullptr ? name : "");
    std::vector<varan> columns;
    int st = 0;
    try {
        st = query_columns(program, cell->elt1, &columns);
    } catch (const std::bad_alloc&) {
        st = err_tvl(31, "sql_i");
    }
    if (st < 0) return st;
    r.columns = columns.data();
    r.column_count = static_cast<int>(columns.size());
    if ((st = var_sql(program, cell->flag, &r)) < 0) return st;
    if ((r.slot = gtfisl(nullptr, nullptr)) == 0) return err_tvl(29, "%s", r.abbrev);
    const uint32_t group = tvg_get(clovis, fsrfal, 0, "sqlopen");
    if (group == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "sql_i");
    if ((st = open_query(&r, group, Pror.pr_level + 1)) < 0) {
        if (tvg_if(group) != 0) tvg_free(group);
        return st;
    }
    st = opforsql(r.slot, r.end_node, r.next_node);
    if (st < 0 && tvg_if(group) != 0) tvg_free(group);
    return st;
}

int opforsql(int slot, int end_node, int next_node) {
    s_cdf* d = nullptr;
    int st = get_cdf(slot, &d);
    if (st < 0) return st;
    const auto f = std::make_unique<s_for3>();
    f->table = static_cast<uint16_t>(slot);
    f->key = d->current_key;
    f->level = d->current_length;
    if ((f->key_length = dimk(slot, f->key, f->level)) < 0) return f->key_length;
    if ((st = fordup(f.get())) < 0) return st;
    if ((st = pec(slot, f->key, f->level, f->start)) >= 0) {
        clastf(f.get());
        st = op_for(slot, f->key, 0, 0, f->level, f->start, f->end, 0, 0, 1);
    }
    if (st >= 0 && st <= 2)
        if (const int kept = pec(slot, f->key, 0, f->current); kept < 0) st = kept;
    if (st < 0 || st > 2) {
        const int closed = forclo(f.get());
        if (st < 0) return st;
        // No row: the table goes, the body is skipped.
        if (gr_fil(slot) != 0) tvg_free(gr_fil(slot));
        return closed < 0 ? closed : end_node;
    }
    f->status = st;
    Vfstat = static_cast<uint8_t>(st);
    s_for1 loop{};
    loop.body = next_node;
    loop.kind = 3;
    if ((st = pushFor1(&loop)) < 0) {
        forclo(f.get());
        return st;
    }
    fcldup(f.get());
    clastf(f.get());
    st_for3(f.get());
    return next_node;
}

int anasql_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "anasql_i");
    if (cell == nullptr) return recorded();
    const uint32_t group = tvg_get(nullptr, nullptr, 0, "anasql_i");
    if (group == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "anasql_i");
    sql_request request;
    int st = var_sql(program, cell->elt1, &request.r);
    s_exp* target = st >= 0 ? exp_at(program, cell->elt2, "anasql_i") : nullptr;
    if (st >= 0 && target == nullptr) st = recorded();
    param into{};
    if (st >= 0 && target->code != VARIABLE) st = err_tvl(26, "anasql_i");
    if (st >= 0) {
        int kind = 0;
        const char* abbreviation = nullptr;
        const char* name = nullptr;
        st = var_id(program, 0, target->objectId, &kind, &abbreviation, &name, nullptr);
        if (st >= 0 && abbreviation != nullptr)
            st = err_tvl(26, "%.64s", name != nullptr ? name : "anasql_i");
    }
    if (st >= 0) st = parexp_info(program, target, &into);
    std::u16string text;
    if (st >= 0) st = statement_text(request.r, &text);
    const int channel = st >= 0 ? connect(request.r) : st;
    uint16_t* values = nullptr;
    if ((st = channel) >= 0) st = anasql(channel, group, request.r.type, text.c_str(), &values);
    if (st >= 0) st = store_answer(into, st, values);
    if (into.group != 0) tvg_free(into.group);
    tvg_free(group);
    return st < 0 ? st : cell->next;
}

int exesql_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "exesql_i");
    if (cell == nullptr) return recorded();
    sql_request request;
    int st = var_sql(program, cell->elt1, &request.r);
    std::u16string text;
    if (st >= 0) st = statement_text(request.r, &text);
    const int channel = st >= 0 ? connect(request.r) : st;
    if (channel < 0) return channel;
    int32_t rows = 0;
    if ((st = sqlexe(channel, request.r.type, text.c_str(), &rows)) < 0) return st;
    Vsqlcount = rows;
    return cell->next;
}
