// Transfer between one line of a grid and the variables of an object instance, matched by name
// (compared over at most 65 characters). The line is the current line number `Vnolign`.
#pragma once

#include <cstdint>

struct varan;

// Direction characters: grid to object, object to grid.
inline constexpr int GRID_TO_OBJECT = '<';
inline constexpr int OBJECT_TO_GRID = '>';

// Copies between line Vnolign of the table zone of that rank on the page and the instance of
// the class. 0, error 35 when the zone is no grid, 7 when the class is not loaded, 26 for
// another direction, or the last matched pair's error.
int clientGridTransClass(int cls, uint64_t instance, int page, int zone, int direction,
                         int skip_system);
// Index of the name among count variables sorted by name, comparing length characters; when
// absent a negative r whose complement (-r - 1) is where it belongs: -1 for an empty array.
int clientGridSearchVaran(varan* const* vars, const char* name, int length, int count);
// Element `element` of each sorted column into the like-named variables of the instance, and
// back. 0 or an error.
int clientGridBlock2Object(int cls, uint64_t instance, varan* const* columns, int count,
                           int element);
int clientGridObject2Block(varan* const* columns, int count, int element, int cls,
                           uint64_t instance, int skip_system);
