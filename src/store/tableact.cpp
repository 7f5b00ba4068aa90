/*
 * Reports a refused statement keyword, then leaves its token in Errtok.
 */
#include "store/tableact.h"

#include "store/driver.h"
#include "store/gramact.h"

void table_statement_refused(const gram_value& keyword, int token) {
    gram_refuse(21, 25, &keyword);
    Errtok = token;
}
