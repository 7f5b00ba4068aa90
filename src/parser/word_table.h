// A small table of words (keywords, function names, operator spellings) for the parsers' look-ups
// of every word they read: open addressing over one array, a hash of the word's bytes with
// 'a' to 'z' folded to upper case, so that a word is found as written (`find`) or as its
// upper-case form (`findUpper`) without building a copy. Entries are only added; the first
// entry of a word stays, as with a map's emplace. Iteration visits the entries in the order they
// were added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace grammar {

// The byte upper-cased in the C locale: bytes other than 'a' to 'z' stay as they are.
constexpr char upperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether two texts are equal, their lengths compared before any byte (the reads of every word
// and node compare with constants that mostly differ in length).
constexpr bool sameText(std::string_view a, std::string_view b) { return a == b; }

// FNV-1a over the bytes upper-cased: equal for a word and its upper-case form.
constexpr uint32_t foldedHash(std::string_view word) {
    uint32_t h = 2166136261u;
    for (char c : word) h = (h ^ static_cast<unsigned char>(upperByte(c))) * 16777619u;
    return h;
}

// Whether `word` upper-cased is `upper`.
constexpr bool equalsUpper(std::string_view word, std::string_view upper) {
    if (word.size() != upper.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (upperByte(word[i]) != upper[i]) return false;
    return true;
}

template <class V>
class WordTable {
public:
    struct Entry {
        std::string word;
        V value;
    };

    WordTable() = default;
    WordTable(std::initializer_list<std::pair<std::string_view, V>> entries) { *this = entries; }
    WordTable& operator=(std::initializer_list<std::pair<std::string_view, V>> entries) {
        clear();
        for (const auto& [word, value] : entries) emplace(word, value);
        return *this;
    }

    // Adds the word unless it is there; true when added.
    bool emplace(std::string_view word, const V& value = V{}) {
        const uint32_t hash = foldedHash(word);
        if (indexOf(word, hash, false) != EMPTY) return false;
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        entries_.push_back(Entry{std::string(word), value});
        place(static_cast<uint32_t>(entries_.size() - 1), hash);
        return true;
    }

    // Adds the word, or replaces its value when it is there.
    void assign(std::string_view word, const V& value) {
        const uint32_t i = indexOf(word, foldedHash(word), false);
        if (i != EMPTY)
            entries_[i].value = value;
        else
            emplace(word, value);
    }

    // The value of the word as written, else null; `hash` is its foldedHash, for a caller that
    // looks one word up in several tables.
    const V* find(std::string_view word) const { return lookup(word, foldedHash(word), false); }
    const V* find(std::string_view word, uint32_t hash) const { return lookup(word, hash, false); }
    // The value of the word upper-cased, else null.
    const V* findUpper(std::string_view word) const { return lookup(word, foldedHash(word), true); }
    bool contains(std::string_view word) const { return find(word) != nullptr; }
    const V& at(std::string_view word) const { return *find(word); }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() {
        entries_.clear();
        slots_.clear();
    }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    static constexpr uint32_t EMPTY = UINT32_MAX;

    const V* lookup(std::string_view word, uint32_t hash, bool fold) const {
        const uint32_t i = indexOf(word, hash, fold);
        return i == EMPTY ? nullptr : &entries_[i].value;
    }
    // The entry of the word (upper-cased when `fold`), else EMPTY.
    uint32_t indexOf(std::string_view word, uint32_t hash, bool fold) const {
        if (slots_.empty()) return EMPTY;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.entry == EMPTY) return EMPTY;
            if (s.hash != hash) continue;
            const std::string& w = entries_[s.entry].word;
            if (fold ? equalsUpper(word, w) : std::string_view(w) == word) return s.entry;
        }
    }
    void place(uint32_t entry, uint32_t hash) {
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i].entry != EMPTY) i = (i + 1) & mask;
        slots_[i] = Slot{hash, entry};
    }
    // Doubles the slots (at least 16) and places every entry again.
    void grow() {
        slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, Slot{});
        for (uint32_t e = 0; e < entries_.size(); ++e) place(e, foldedHash(entries_[e].word));
    }

    struct Slot {
        uint32_t hash = 0;
        uint32_t entry = EMPTY;
    };
    std::vector<Entry> entries_;
    std::vector<Slot> slots_;
};

}  // namespace grammar
