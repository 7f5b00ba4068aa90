// A process-wide cache of records by name: a hash map from the key (a byte string) to the record
// and its owning cache, named in trace lines. The map owns its keys only; the records belong to
// whoever made them, and destroying the cache leaves them alone. Its stamp changes whenever a
// node is added or erased, so that a look-up remembered under a stamp still holds while the stamp
// is the same; nodes change only through add and the erases.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/log.h"

template <class T>
struct CacheManagement;

template <class T>
struct cacheItem {
    T* item = nullptr;
    CacheManagement<T>* cache = nullptr;
};

// The stamps of all caches come from one count, so that no two caches (nor a cache made where
// a destroyed one lay) ever show the same stamp.
inline uint64_t Cache_stamps = 0;

template <class T>
struct CacheManagement {
    using map = std::unordered_map<std::string, cacheItem<T>>;
    map items;
    std::string cacheName;
    uint64_t stamp = ++Cache_stamps;

    explicit CacheManagement(const char* name) : cacheName(name) {}

    // The record cached under key, null when none.
    T* find(const std::string& key) const {
        const auto it = items.find(key);
        return it != items.end() ? it->second.item : nullptr;
    }
    // Adds the record under key unless one is there already (traces "add"); the record now
    // cached under key.
    T* add(const std::string& key, T* record) {
        const auto [it, added] = items.try_emplace(key, cacheItem<T>{record, this});
        if (added) {
            stamp = ++Cache_stamps;
            tvl::log::trace(tvl::log::GENERAL, "add %s:'%s'", cacheName.c_str(), key.c_str());
        }
        return it->second.item;
    }
    // Erases the node of key when present (traces "delete"); true when one was erased.
    bool erase(const std::string& key) {
        const auto it = items.find(key);
        if (it == items.end()) return false;
        erase(it);
        return true;
    }
    // Erases the node at it (traces "delete"); the node after it.
    typename map::iterator erase(typename map::iterator it) {
        stamp = ++Cache_stamps;
        tvl::log::trace(tvl::log::GENERAL, "delete %s:'%s'", cacheName.c_str(), it->first.c_str());
        return items.erase(it);
    }
    size_t size() const { return items.size(); }
};
