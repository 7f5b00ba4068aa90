#pragma once

#include <dlfcn.h>

#include <string>

// Shared libraries a few programs need only on some paths are loaded when first used, so that
// every other start of a program does not map and relocate them.
namespace tvl::loadlib {

// Opens the library; null with the loader's reason in *failure when it cannot be loaded.
inline void* open(const char* soname, std::string* failure) {
    void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* why = dlerror();
        *failure = why != nullptr ? why : std::string(soname) + " cannot be loaded";
    }
    return h;
}

// Sets *function to the library's symbol of that name; the first missing one names itself in
// *failure.
template <typename F>
bool bind(void* library, const char* name, F* function, std::string* failure) {
    *function = reinterpret_cast<F>(dlsym(library, name));
    if (*function == nullptr && failure->empty()) *failure = std::string("no ") + name;
    return *function != nullptr;
}

}  // namespace tvl::loadlib
