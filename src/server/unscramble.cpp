#include "server/unscramble.h"

#include <cstdint>
#include <cstring>
#include <string_view>

const char cKeyDiviser[ZQ_PLAIN_MAX + 1] = "mR7tKz4WqP9xLc2VnB8sGd5Hf";
const char cKeyInterne[ZQ_PLAIN_MAX + 1] = "QwErTyUiOpAsDfGhJkLzXcVbN";
const char cKeyEntre[ZQ_PLAIN_MAX + 1] = "3k8m1q6w0z5p9r2t7v4y!x-b_";

namespace {

constexpr size_t WORK_SIZE = ZQ_SCRAMBLED_SIZE;
constexpr size_t LAST_GROUP_START = 509;  // a three-character group there ends at 511

// Copies n units and a terminator into out, cut to size - 1 units.
template <typename Char>
void copy_out(Char* out, size_t size, const Char* text, size_t n) {
    if (size == 0) return;
    if (n > size - 1) n = size - 1;
    std::memcpy(out, text, n * sizeof(Char));
    out[n] = Char{};
}

// The decoding loop on units of Char, with Unit as the width of the arithmetic. Writes the
// plain text to plain (ZQ_PLAIN_MAX units) and its length to count; 0 or -1 when malformed.
template <typename Char, typename Unit>
int decode(std::basic_string_view<Char> s, Unit divisor, Char* plain, size_t* count) {
    size_t i = 0;
    size_t j = 0;
    bool failed = false;  // an unknown remainder: the loop goes on, the result is a failure
    while (j < s.size()) {
        if (i >= static_cast<size_t>(ZQ_PLAIN_MAX)) return -1;  // no position entry left
        const Unit a = static_cast<Unit>(
            divisor * static_cast<Unit>(static_cast<Unit>(cKeyDiviser[i]) - static_cast<Unit>(s[j])));
        if (j + 1 >= s.size()) return -1;  // cut inside a group
        const Char m = s[j + 1];
        // The check character after an even remainder; missing counts as wrong.
        auto check_matches = [&](size_t r) {
            return j + 2 < s.size() && s[j + 2] == static_cast<Char>(cKeyEntre[r]);
        };
        if (m == static_cast<Char>(cKeyInterne[0])) {
            plain[i] = static_cast<Char>(a);
            if (!check_matches(0)) return -1;
            j += 3;
        } else {
            size_t k = 1;
            while (k < static_cast<size_t>(ZQ_PLAIN_MAX) && static_cast<Char>(cKeyInterne[k]) != m)
                ++k;
            if (k == static_cast<size_t>(ZQ_PLAIN_MAX)) failed = true;
            plain[i] = static_cast<Char>(static_cast<Unit>(a + k));
            if (k % 2 == 1) {
                j += 2;
            } else {
                if (!check_matches(k)) return -1;
                j += 3;
            }
        }
        ++i;
    }
    *count = i;
    return failed ? -1 : 0;
}

// Unscrambles through a local plain-text area that is wiped afterwards.
template <typename Char, typename Unit>
int unscramble(const Char* scrambled, const Char* key, Char* out, size_t size) {
    const std::basic_string_view<Char> s(scrambled);
    const auto divisor = static_cast<Unit>(std::basic_string_view<Char>(key).size());
    Char plain[ZQ_PLAIN_MAX] = {};
    size_t count = 0;
    const int st = decode<Char, Unit>(s, divisor, plain, &count);
    if (st == 0)
        copy_out(out, size, plain, count);
    else
        copy_out(out, size, s.data(), s.size());
    explicit_bzero(plain, sizeof plain);
    return st;
}

}  // namespace

int ZQCrypt(const char* text, const char* key, char* out) {
    const size_t divisor = std::strlen(key);
    const size_t n = std::strlen(text);
    if (divisor == 0 || divisor > static_cast<size_t>(ZQ_PLAIN_MAX)) return -13;
    if (n > static_cast<size_t>(ZQ_PLAIN_MAX)) return -13;

    char work[WORK_SIZE] = {};
    size_t p = 0;
    int st = 0;
    for (size_t j = 0; j < n && st == 0; ++j) {
        const auto c = static_cast<unsigned char>(text[j]);
        const size_t q = c / divisor;
        const size_t r = c % divisor;
        const auto first = static_cast<unsigned char>(cKeyDiviser[j]);
        if (p > LAST_GROUP_START || first <= q) {
            st = -13;
            break;
        }
        work[p++] = static_cast<char>(first - q);
        work[p++] = cKeyInterne[r];
        if (r % 2 == 0) work[p++] = cKeyEntre[r];
    }
    if (st == 0) std::memcpy(out, work, p + 1);
    explicit_bzero(work, sizeof work);
    return st;
}

int ZQDecrypt(const char* scrambled, const char* key, char* out, size_t size) {
    return unscramble<char, uint8_t>(scrambled, key, out, size);
}

int ZQDecryptW(const char16_t* scrambled, const char16_t* key, char16_t* out, size_t size) {
    return unscramble<char16_t, uint16_t>(scrambled, key, out, size);
}
