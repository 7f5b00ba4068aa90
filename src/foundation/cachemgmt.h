// A process-wide cache of records by name: a hash map from the key (a byte string) to the record
// and its owning cache, named in trace lines. The map owns its keys only; the records belong to
// whoever made them, and destroying the cache leaves them alone.
#pragma once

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

template <class T>
struct CacheManagement {
    std::unordered_map<std::string, cacheItem<T>> items;
    std::string cacheName;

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
        if (added) tvl::log::trace(tvl::log::GENERAL, "add %s:'%s'", cacheName.c_str(), key.c_str());
        return it->second.item;
    }
    // Erases the node of key when present (traces "delete"); true when one was erased.
    bool erase(const std::string& key) {
        const auto it = items.find(key);
        if (it == items.end()) return false;
        tvl::log::trace(tvl::log::GENERAL, "delete %s:'%s'", cacheName.c_str(), key.c_str());
        items.erase(it);
        return true;
    }
    size_t size() const { return items.size(); }
};
