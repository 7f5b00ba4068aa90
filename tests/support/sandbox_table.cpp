/*
 * Builds rows of raw pointers from the given entries and points the global Secured_path at them,
 * keeping the old globals for the destructor. Because each object restores what it found,
 * overlapping ones must be destroyed in reverse order.
 */
#include "support/sandbox_table.h"

namespace tvltest {

SandboxTable::SandboxTable(const std::vector<SandboxEntry>& entries)
    : previous_table_(Secured_path), previous_disabled_(IsWhitelistDisabled) {
    for (const SandboxEntry& entry : entries) {
        // Each copy has its own heap object, so the c_str() pointers stored below stay valid while
        // texts_ grows.
        texts_.push_back(std::make_unique<SandboxEntry>(entry));
        const SandboxEntry& t = *texts_.back();
        s_secpath e{t.path.c_str(), 0};
        e.path_length = static_cast<int>(t.path.size());
        e.pattern_count = static_cast<int>(t.patterns.size());
        for (size_t k = 0; k < t.patterns.size(); ++k) {
            const char* error = "";
            e.patterns[k] = t.patterns[k].c_str();
            e.compiled[k] = trex_compile(e.patterns[k], &error);
            compiled_.push_back(e.compiled[k]);
        }
        e.extension_count = static_cast<int>(t.extensions.size());
        for (size_t k = 0; k < t.extensions.size(); ++k) e.extensions[k] = t.extensions[k].c_str();
        e.secured = t.secured;
        e.writable = t.writable;
        entries_.push_back(e);
    }
    // The null path ends the table. data() is taken only after this last push_back, as growth
    // could move the rows.
    entries_.push_back(s_secpath{nullptr, 0});
    Secured_path = entries_.data();
    IsWhitelistDisabled = false;
}

SandboxTable::~SandboxTable() {
    // The globals are switched back before the expressions of this table are freed.
    Secured_path = previous_table_;
    IsWhitelistDisabled = previous_disabled_;
    for (TRex* e : compiled_) trex_free(e);
}

}  // namespace tvltest
