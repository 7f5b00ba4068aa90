// Table types: the storage kind of an open table, the row of its driver in the table-server
// dispatch and the first byte of every table-server request body. Each type is served by the
// server of one service type (comm/connect.h); the internal type has no server.
#pragma once

#include <cstdint>
#include <map>

enum table_type_e : uint8_t {
    TABLE_INTERNAL = 0,  // text and binary table files, served in this process
    TABLE_CISAM = 1,
    TABLE_ORA = 2,
    TABLE_SYS = 3,       // command output
    TABLE_OSS = 4,
    TABLE_DB2 = 5,
    TABLE_VAR = 6,       // tables held in variables
};

// Service type of each table type: the seven known pairs; a type looked up that is not there is
// added with service type 0, so it behaves as a type without server.
extern std::map<uint8_t, uint8_t> table_type_to_service_type;

// The service type of a table type (adding an unknown type as above).
int service_of_table_type(int type);
