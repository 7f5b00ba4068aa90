#include "interp/sqlstmt.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/evalvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "interp/value.h"
#include "store/grctx.h"
#include "tables/filouv.h"
#include "tables/sqlreq.h"
#include "tables/srvstart.h"
#include "tables/tblcli.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

constexpr int VARIABLE = 309;
constexpr uint8_t ORA = 2, OSS = 4, DB2 = 5;

// The server type a designation's letter names, 0 for none.
uint8_t type_of_letter(char letter) {
    switch (letter) {
    case '3': case 'O': case 'o': return ORA;
    case '5': case 'S': case 's': return OSS;
    case '6': case 'D': case 'd': return DB2;
    default: return 0;
    }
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
    std::snprintf(request->host, sizeof request->host, "%.*s", SQL_HOST, chosen);
    return 0;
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
