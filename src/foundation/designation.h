// File designations and the paths of temporary files.
#pragma once

// Path of a temporary file: $TVLDIR/tmp/<name>, or /tmp/<name> without TVLDIR; cut to fit
// size bytes (terminator included). Returns 0.
int getTempPath(const char* name, int size, char* out);
