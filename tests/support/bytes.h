// Raw bytes for wire tests: literal bytes, big-endian integers, string parameters, hex dumps and
// descriptor reads. tvltest holds them over byte vectors; tvltest::chars the same over
// std::string, for tests that compare with text.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tvltest {

namespace detail {

template <class B>
B bytes_of(std::initializer_list<int> list) {
    B out;
    out.reserve(list.size());
    for (int b : list) out.push_back(static_cast<typename B::value_type>(b));
    return out;
}

template <class B>
B be32_of(uint32_t v) {
    return bytes_of<B>({int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)});
}

// A string parameter: u16 (bytes + 2), u16 characters (those of the UTF-8 text unless given),
// the UTF-8 bytes.
template <class B>
B str_of(const std::string& utf8, int chars) {
    if (chars < 0) {
        chars = 0;
        for (unsigned char c : utf8) chars += (c & 0xC0) != 0x80;
    }
    const int m = static_cast<int>(utf8.size()) + 2;
    B out = bytes_of<B>({m >> 8, m & 255, chars >> 8, chars & 255});
    out.insert(out.end(), utf8.begin(), utf8.end());
    return out;
}

// Everything that can be read from fd, until nothing comes for `ms` milliseconds.
template <class B>
B available_of(int fd, int ms) {
    B out;
    pollfd p{fd, POLLIN, 0};
    unsigned char buf[4096];
    while (poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Exactly n bytes from fd, or fewer when the peer closes or nothing comes for `ms` milliseconds.
template <class B>
B read_exact_of(int fd, size_t n, int ms) {
    B out;
    pollfd p{fd, POLLIN, 0};
    unsigned char buf[4096];
    while (out.size() < n && poll(&p, 1, ms) > 0) {
        const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

}  // namespace detail

// Two hex digits and a space per byte: a readable comparison of byte strings.
template <class B>
std::string hex(const B& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

using Bytes = std::vector<unsigned char>;

inline Bytes bytes(std::initializer_list<int> list) { return detail::bytes_of<Bytes>(list); }
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes be32(uint32_t v) { return detail::be32_of<Bytes>(v); }
inline Bytes str(const std::string& utf8, int chars = -1) {
    return detail::str_of<Bytes>(utf8, chars);
}
inline Bytes available(int fd, int ms = 50) { return detail::available_of<Bytes>(fd, ms); }
// Writes all the bytes to a descriptor; false when a write fails.
inline bool put(int fd, const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
inline Bytes read_exact(int fd, size_t n, int ms = 10000) {
    return detail::read_exact_of<Bytes>(fd, n, ms);
}

namespace chars {

using Bytes = std::string;
using tvltest::hex;

inline Bytes bytes(std::initializer_list<int> list) { return detail::bytes_of<Bytes>(list); }
inline Bytes be32(uint32_t v) { return detail::be32_of<Bytes>(v); }
inline Bytes str(const std::string& utf8, int chars = -1) {
    return detail::str_of<Bytes>(utf8, chars);
}
inline Bytes available(int fd, int ms = 50) { return detail::available_of<Bytes>(fd, ms); }
inline Bytes read_exact(int fd, size_t n, int ms = 10000) {
    return detail::read_exact_of<Bytes>(fd, n, ms);
}
// Everything until the peer closes, or nothing comes for `ms` milliseconds.
inline Bytes read_all(int fd, int ms = 10000) {
    return detail::read_exact_of<Bytes>(fd, static_cast<size_t>(-1), ms);
}

}  // namespace chars

}  // namespace tvltest
