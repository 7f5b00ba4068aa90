/*
 * Finds the service type that serves a table type, keeping only the type's low eight bits, so 257
 * is looked up as 1.
 */
#include "tables/tabtypes.h"

#include "comm/connect.h"

std::map<uint8_t, uint8_t> table_type_to_service_type = {
    {TABLE_INTERNAL, SERVICE_NONE}, {TABLE_CISAM, SERVICE_CISAM}, {TABLE_ORA, SERVICE_ORACLE},
    {TABLE_SYS, SERVICE_HOST},      {TABLE_OSS, SERVICE_OSS},     {TABLE_DB2, SERVICE_DB2},
    {TABLE_VAR, SERVICE_VAR},
};

int service_of_table_type(int type) {
    return table_type_to_service_type[static_cast<uint8_t>(type)];
}
