/*
 * Maps mode codes to server read modes by low byte: 0x106 gives index 6, hence 5.
 */
#include "tables/readmode.h"

const int32_t Mlftvl[MLFTVL_ENTRIES] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 6, 7, 8, 9, 5, 0, 0, 0,
                                        0,  0, 0, 8, 9, 0, 0, 0, 0, 0, 1, 3, 2, 5, 6, 7, 4, 0};

int32_t read_mode_of(int code) {
    const int index = code & 0xFF;
    return index < MLFTVL_ENTRIES ? Mlftvl[index] : 0;
}
