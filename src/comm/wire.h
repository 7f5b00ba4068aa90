// Big-endian wire fields over a bounded byte range. Every read and write checks the room left:
// a short or oversized buffer gives false (and moves nothing), never an access past the end; a
// request body's reader instead reads zero bytes past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A range being read: cur is the next byte, end one past the last.
struct wire_in {
    const unsigned char* cur;
    const unsigned char* end;
    // A request body whose last fields may be left out: what lies past the end reads as zero
    // bytes (a missing field is zero or empty) instead of failing.
    bool zero_past_end = false;
    // The error of a field refused for its content (not its length), as its reader recorded it.
    int fault = 0;
};

// A range being written: cur is where the next byte goes, end one past the last.
struct wire_out {
    unsigned char* cur;
    unsigned char* end;
};

inline wire_in wire_reader(const void* data, size_t n) {
    auto p = static_cast<const unsigned char*>(data);
    return {p, p + n};
}
inline wire_in wire_body_reader(const void* data, size_t n) {
    wire_in in = wire_reader(data, n);
    in.zero_past_end = true;
    return in;
}
inline wire_out wire_writer(void* data, size_t n) {
    auto p = static_cast<unsigned char*>(data);
    return {p, p + n};
}

inline size_t wire_left(const wire_in& in) { return static_cast<size_t>(in.end - in.cur); }
inline size_t wire_room(const wire_out& out) { return static_cast<size_t>(out.end - out.cur); }

// Reads n bytes into dst (null: skips them).
inline bool wire_get(wire_in& in, void* dst, size_t n) {
    const size_t left = wire_left(in);
    if (left < n) {
        if (!in.zero_past_end) return false;
        if (dst != nullptr) {
            if (left > 0) std::memcpy(dst, in.cur, left);
            std::memset(static_cast<unsigned char*>(dst) + left, 0, n - left);
        }
        in.cur = in.end;
        return true;
    }
    if (dst != nullptr && n > 0) std::memcpy(dst, in.cur, n);
    in.cur += n;
    return true;
}
inline bool wire_get_u8(wire_in& in, uint8_t* v) {
    unsigned char b[1];
    if (!wire_get(in, b, 1)) return false;
    *v = b[0];
    return true;
}
inline bool wire_get_u16(wire_in& in, uint16_t* v) {
    unsigned char b[2];
    if (!wire_get(in, b, 2)) return false;
    *v = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}
inline bool wire_get_i16(wire_in& in, int16_t* v) {
    uint16_t u;
    if (!wire_get_u16(in, &u)) return false;
    *v = static_cast<int16_t>(u);
    return true;
}
inline bool wire_get_u32(wire_in& in, uint32_t* v) {
    unsigned char b[4];
    if (!wire_get(in, b, 4)) return false;
    *v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
    return true;
}

inline bool wire_put(wire_out& out, const void* src, size_t n) {
    if (wire_room(out) < n) return false;
    if (n > 0) std::memcpy(out.cur, src, n);
    out.cur += n;
    return true;
}
inline bool wire_put_u8(wire_out& out, uint8_t v) { return wire_put(out, &v, 1); }
inline bool wire_put_u16(wire_out& out, uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return wire_put(out, b, 2);
}
inline bool wire_put_u32(wire_out& out, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return wire_put(out, b, 4);
}
