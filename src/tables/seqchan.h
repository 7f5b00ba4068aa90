// Sequential channels bound to a channel id: bytes appended and flushed to the channel's reader.
// Until the table layer's sequential files land, a channel is a memory area bound by
// seq_bind; an id without one refuses writes with error 26.
#pragma once

#include <string>

// Binds an empty memory channel to the channel id (replacing one bound before); 0.
int seq_bind(int cid);
// The sequential channel of a channel id, or error 26 when none is bound.
int get_abv_by_cid(int cid);
// Appends n bytes to the channel; 0 or error 26.
int eb_ioa(int handle, const void* data, int n);
// Flushes what was appended; offset from the current position (only 0 is meaningful here).
int sk_ioa(int handle, int offset);
// The bytes flushed so far on the channel of the id ("" when none is bound).
std::string seq_flushed(int cid);
