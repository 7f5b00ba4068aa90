// Helpers of the script grammar's table, file, SQL, LDAP and screen statement actions.
#pragma once

#include "store/build.h"

// A statement keyword the script grammar does not compile: "Unknown instruction" is reported
// at the keyword (the offending token `token`), and the caller abandons the parse.
void table_statement_refused(const gram_value& keyword, int token);
