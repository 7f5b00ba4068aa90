// The XML statements' work on any text: the text parsed as a document with the safe parser
// options, the node-view class filled at every node, every navigation move walked from the root
// (a bounded number of steps), selections of fixed steps with their by-name walks, then the
// document closed. Properties: a step never fails other than with the statements' own errors, and
// the document table is empty again at the end of every input.
#include <cstdlib>
#include <cstring>

#include "foundation/errors.h"
#include "interchange/xmldoc.h"
#include "support.h"

namespace {

constexpr int MAX_STEPS = 4000;
const char ABBREVIATION[] = "FUZZ";

bool open_at(int slot) { return FilPxml[slot] != nullptr; }

// A failure must be one of the navigation errors; the next step starts clean.
int checked(int rc) {
    if (rc < 0 && rc != -121 && rc != -125 && rc != -144) {
        std::fprintf(stderr, "xml_document: unexpected error %d %s\n", -rc, Errmes);
        std::abort();
    }
    raz_err();
    return rc;
}

// Depth first through the children and siblings, back up through the parents.
void walk(int slot) {
    int steps = 0;
    while (open_at(slot) && steps++ < MAX_STEPS) {
        if (checked(xml_step(slot, xml_move::first_child)) == 1) continue;
        if (!open_at(slot)) return;
        checked(xml_step(slot, xml_move::last_child));
        for (;;) {
            if (!open_at(slot) || steps++ > MAX_STEPS) return;
            if (checked(xml_step(slot, xml_move::next_child)) == 1) break;
            if (!open_at(slot) || checked(xml_step(slot, xml_move::parent)) != 1) return;
        }
    }
}

void selections(int slot) {
    static const char* const steps[] = {
        "*",  "node()", "@*", "text()", "comment()", "namespace::*", "processing-instruction()",
        "a[", ""};
    for (const char* step : steps) {
        if (!open_at(slot)) return;
        if (checked(xml_select(slot, step)) < 0) continue;
        for (int i = 0; i < MAX_STEPS && open_at(slot); ++i)
            if (checked(xml_step(slot, xml_move::next_by_name)) != 1) break;
        if (!open_at(slot)) return;
        checked(xml_step(slot, xml_move::last_by_name));
        checked(xml_step(slot, xml_move::first_child));
        if (open_at(slot)) checked(xml_step(slot, xml_move::parent));
        if (open_at(slot)) checked(xml_step(slot, xml_move::first_by_name));
        if (open_at(slot)) checked(xml_step(slot, xml_move::root));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::start_instance_buffers();
    tvlfuzz::next_input();
    const int slot =
        xml_open(ABBREVIATION, reinterpret_cast<const char*>(data), static_cast<int>(size), false);
    // A text that parses opens: only a root with too many attributes refuses it.
    if (slot < 0) {
        checked(slot == -116 ? 0 : slot);
        if (xml_abv(ABBREVIATION) != 0) std::abort();
        return 0;
    }
    walk(slot);
    selections(slot);
    if (open_at(slot)) checked(xml_close(slot));
    if (xml_abv(ABBREVIATION) != 0) {
        std::fprintf(stderr, "xml_document: the document stays open\n");
        std::abort();
    }
    raz_err();
    return 0;
}
