// A growable circular byte queue in a memory group: writers append, readers take bytes out in
// any piece size, and the data area grows by 4096 bytes instead of losing bytes.
#pragma once

#include <cstdint>

struct cbuf {
    uint32_t grp;  // group holding the data area
    int32_t rd;    // offset of the next byte to take
    int32_t wr;    // offset where the next byte goes
    int32_t cnt;   // bytes held
    int32_t cap;   // size of the data area; cnt stays below it
    char* data;
};

inline constexpr int CBUF_STEP = 4096;

// Allocates `size` bytes (4096 for 0) in `group` and empties the queue; 0 or minus the memory
// status.
int ini_buf(cbuf* b, uint32_t group, uint32_t size);
// Empties the queue and keeps its area.
void vid_buf(cbuf* b);
// Appends n bytes, growing the area first when they would fill it; n, 0 for n <= 0, or minus the
// memory status when the area cannot grow (the queue then keeps its former content).
int adn_buf(cbuf* b, const char* bytes, int n);
// Takes up to n bytes in order into `dst`; the number taken.
int gtn_buf(char* dst, int n, cbuf* b);
