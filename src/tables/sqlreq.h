// A SQL request of the engine to a SQL table server: the statement text (or the text variable
// whose elements hold its lines), the server type and host the designation names, and, for a
// query, its column declarations, result slot and the nodes around its loop.
#pragma once

#include <cstdint>
#include <string>

struct varan;

inline constexpr int SQL_HOST = 255;

struct s_sql {
    varan* columns = nullptr;  // the declared columns of a query
    int column_count = 0;
    uint8_t type = 0;  // table type: 2 ORA, 4 OSS, 5 DB2
    int slot = 0;      // the query's result table
    int end_node = 0;  // after the loop
    int next_node = 0;
    char abbrev[9] = "";
    char host[SQL_HOST + 1] = "";
    // The statement: its text, of any length (it travels in pieces), or the text variable whose
    // elements first to last hold its lines.
    std::u16string text;
    varan* variable = nullptr;
    int16_t first = 0;
    int16_t last = 0;
};
