// A request body being built for the UI client: bytes, field identities and strings appended in
// order into a bounded buffer. What does not fit is left out and marks the body as cut.
#pragma once

#include <algorithm>
#include <cstdint>

#include "comm/request.h"
#include "interp/uiservices.h"
#include "ui/identity.h"

struct request_body {
    static constexpr int CAPACITY = 2048;
    char data[CAPACITY];
    int length = 0;
    bool cut = false;

    int room() const { return CAPACITY - length; }
    void byte(int value) {
        if (length >= CAPACITY) {
            cut = true;
            return;
        }
        data[length++] = static_cast<char>(value);
    }
    void u16(int value) {
        byte((value >> 8) & 0xFF);
        byte(value & 0xFF);
    }
    void u32(uint32_t value) {
        u16(static_cast<int>(value >> 16));
        u16(static_cast<int>(value & 0xFFFF));
    }
    void identity(identity_encoder encode, const s_mis* id) { take(encode(data + length, room(), id)); }
    // String parameters (null is the empty string): UTF-16 and UTF-8 texts, each in at most
    // `most` bytes.
    void string16(const char16_t* text, int most = CAPACITY) {
        take(reqstu(data + length, std::min(room(), most), text));
    }
    void string8(const char* text, int most = CAPACITY) {
        take(reqstr(data + length, std::min(room(), most), text));
    }

private:
    void take(int n) {
        if (n <= 0) cut = true;
        else length += n;
    }
};
