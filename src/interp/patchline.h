// ReadPatchLine (251): one line of a patch file, comma-separated fields that may be in double
// quotes, read into variables against the description of an open table. The second field of a
// line names a column: its variable receives the column's storage-type number and the next
// three variables, without reading, its number of elements, its length and the name as read.
// Inside a field the units 0xFF and 0xFE stand for a comma and a line feed.
#pragma once

#include <string>

#include "store/grctx.h"
#include "values/result.h"

struct s_cdf;

int readPatchLine(res_u* result, grctx* program, int node);

// A text of at least two characters that begins and ends with a double quote loses both.
void unquote(std::string* text);
void unquote(std::u16string* text);
// When text begins with a double quote, it becomes what follows up to the next double quote (the
// rest of the text without a closing quote); otherwise it is left as it is.
void unQuote(char* text);

// What a patch line says of a column: storage-type number, number of elements and length; an
// unknown column has -1, -1 and 0.
struct patch_column {
    int type_number;
    int elements;
    int length;
};
// Looks name (UTF-8, compared on its first 65 characters) up among the columns of table. 0 or the
// error.
int patch_column_of(const s_cdf* table, const std::string& name, patch_column* out);
// The units 0xFF and 0xFE of a patch field become "," and a line feed.
void patch_field_units(std::u16string* text);
