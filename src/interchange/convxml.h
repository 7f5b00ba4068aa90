// Conversion between object instances and XML (Convxml): a graph of instances written as one XML
// text, each object once and later meetings as numbered references, and such a text read back
// into new instances.
#pragma once

#include <cstdint>
#include <string>

#include "store/grctx.h"
#include "values/result.h"
#include "values/varan.h"

// Convxml (234).
int convxml_i(res_u* result, grctx* program, int node);

// Filter bits of the writing.
inline constexpr int FILTER_NULL = 1;   // leave out value fields whose value is null
inline constexpr int FILTER_UNSET = 2;  // leave out value fields not initialised

// Writes the `count` elements of the object-reference variable from `first` (its indexes, n of
// them, the first dimension running) as an object document into *xml; 0 or minus the error.
int stc_to_xml(varan* var, const int16_t* first, int n, int count, int filter, std::string* xml);
// Reads the object document into new instances of the allocation group, assigned to the
// elements of the object-reference variable (indexes given by "IND"); 0 or minus the error.
int xml_to_stc(const std::string& xml, varan* var, const char* group);
