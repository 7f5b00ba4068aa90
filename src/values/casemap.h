// Upper- and lower-case forms of single UTF-16 units from built-in Unicode 3.1.0 case data, so
// that results do not depend on the host locale.
#pragma once

// Write the case form of unit into out (room for 16 units). Return the units written, or 0 when
// nothing was written (the caller then keeps the unit unchanged). tolower_u gives 0 at once for
// a non-spacing mark.
int toupper_u(char16_t* out, char16_t unit);
int tolower_u(char16_t* out, char16_t unit);
