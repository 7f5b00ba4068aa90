/*
 * Stores and frees the nodes of the syntax tree. A node keeps children, lists and texts in a small
 * array of id and pointer pairs; the range of the id tells what the pointer is, and a table tells
 * which children are owned. Nodes made alone are freed through a queue linked through the nodes
 * themselves, so a deep tree needs no deep recursion. Arena nodes keep their memory until the
 * arena is cleared, except that the newest can be given back. While general logging is on, a
 * registry records which nodes are alive.
 */
#include "parser/node.h"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/log.h"

namespace grammar {

int gDebugId = 0;
// Tag, then node id, to whether that node is alive.
std::map<std::string, std::unordered_map<int, bool>> allocatedNodes;

NodeValue& NodeValue::operator=(const std::string& t) {
    // The assignments set the kind and the matching member only; values of other kinds stay
    // behind, so kind must decide which member is read.
    kind = TEXT;
    text = t;
    return *this;
}

NodeValue& NodeValue::operator=(std::string&& t) {
    kind = TEXT;
    text = std::move(t);
    return *this;
}

NodeValue& NodeValue::operator=(int32_t i) {
    kind = INTEGER;
    integer = i;
    return *this;
}

NodeValue& NodeValue::operator=(bool b) {
    kind = BOOLEAN;
    boolean = b;
    return *this;
}

NodeTime& NodeTime::operator=(const std::tm& t) {
    // The weekday, the day of the year and the daylight-saving flag are not copied.
    tm_sec = t.tm_sec;
    tm_min = t.tm_min;
    tm_hour = t.tm_hour;
    tm_mday = t.tm_mday;
    tm_mon = t.tm_mon;
    tm_year = t.tm_year;
    return *this;
}

NodeValue& NodeValue::operator=(const std::tm& t) {
    kind = DATE;
    time = t;
    return *this;
}

void NodeValue::setDecimal(const std::string& t) {
    // A decimal shares the text member with TEXT, so only the kind tells the two apart.
    kind = DECIMAL;
    text = t;
}

namespace {

// A row's id must equal its position, because is_owned_child indexes the table by id. The rows
// marked false (next, parent, begin) are plain links that freeing does not follow.
constexpr std::array<Node::ChildSlot, 46> child_slots{{
    {"allocGroup", 0, true},
    {"source", 1, true},
    {"as", 2, true},
    {"at", 3, true},
    {"next", 4, false},
    {"clas", 5, true},
    {"instance", 6, true},
    {"usingExp", 7, true},
    {"cond", 8, true},
    {"seqExp", 9, true},
    {"exp", 10, true},
    {"ident", 11, true},
    {"filter", 12, true},
    {"forExp", 13, true},
    {"system", 14, true},
    {"variable", 15, true},
    {"gosub", 16, true},
    {"hint", 17, true},
    {"key", 18, true},
    {"orderExp", 19, true},
    {"count", 20, true},
    {"left", 21, true},
    {"lockWait", 22, true},
    {"mask", 23, true},
    {"maxRows", 24, true},
    {"callIu", 25, true},
    {"order", 26, true},
    {"parent", 27, false},
    {"begin", 28, false},
    {"ret", 29, true},
    {"right", 30, true},
    {"openExp", 31, true},
    {"sourcePrefix", 32, true},
    {"sql", 33, true},
    {"starting", 34, true},
    {"step", 35, true},
    {"object", 36, true},
    {"term", 37, true},
    {"titled", 38, true},
    {"seekExp", 39, true},
    {"name", 40, true},
    {"where", 41, true},
    {"with", 42, true},
    {"call", 43, true},
    {"startingTitled", 44, true},
    {"sleepNode", 45, true},
}};

// List ids start at 64 and text ids at 128, clear of the child ids: the freeing code tells what a
// pointer is by comparing its id with FIRST_LIST and FIRST_TEXT.
constexpr std::array<Node::ListSlot, 34> list_slots{{
    {"args", 64},
    {"assignments", 65},
    {"usingOptions", 66},
    {"classes", 67},
    {"codes", 68},
    {"columns", 69},
    {"expressions", 70},
    {"files", 71},
    {"folders", 72},
    {"from", 73},
    {"keyArgs", 74},
    {"ins", 75},
    {"items", 76},
    {"orderItems", 77},
    {"keyIndex", 78},
    {"keyValues", 79},
    {"lens", 80},
    {"titles", 81},
    {"modes", 82},
    {"columnArgs", 83},
    {"ranges", 84},
    {"reportArgs", 85},
    {"sized", 86},
    {"statements", 87},
    {"symbols", 88},
    {"to", 89},
    {"using", 90},
    {"values", 91},
    {"variables", 92},
    {"systemArgs", 93},
    {"withList", 94},
    {"zones", 95},
    {"atList", 96},
    {"buttons", 97},
}};

constexpr std::array<Node::TextSlot, 13> text_slots{{
    {"header", 128},
    {"className", 129},
    {"block", 130},
    {"sigmaVariable", 131},
    {"keyName", 132},
    {"label", 133},
    {"abbreviation", 134},
    {"mode", 135},
    {"name", 136},
    {"op", 137},
    {"scope", 138},
    {"systemText", 139},
    {"type", 140},
}};

bool registry_on() { return tvl::log::enabled(tvl::log::GENERAL); }

// Marks a node dead in the registry without adding an entry (freeing must not allocate).
void log_freed(const std::string& tag, int id) noexcept {
    if (!registry_on()) return;
    const auto byTag = allocatedNodes.find(tag);
    if (byTag == allocatedNodes.end()) return;
    const auto byId = byTag->second.find(id);
    if (byId != byTag->second.end()) byId->second = false;
}

// text() returns a reference, so an unset text needs an object that outlives the call.
const std::string empty_text;

bool is_owned_child(uint8_t id) { return id < child_slots.size() && child_slots[id].owned; }

}  // namespace

std::span<const Node::ChildSlot> Node::childSlots() { return child_slots; }
std::span<const Node::ListSlot> Node::listSlots() { return list_slots; }
std::span<const Node::TextSlot> Node::textSlots() { return text_slots; }

Node::Node(std::string_view t, uint32_t l, uint16_t c, int32_t lv) : column(c), tag(t), line(l), level(lv) {
    debugId = ++gDebugId;
    if (registry_on()) logAllocated(tag, debugId, true);
}

const std::string& Node::text(uint8_t id) const {
    const void* s = slot(id);
    return s == nullptr ? empty_text : *static_cast<const std::string*>(s);
}

void Node::release(void* bytes) noexcept {
    // Room from an arena is not returned piece by piece; it goes with the chunks in clear.
    if (!inArena_) ::operator delete(bytes);
}

// Keeps one entry per id. Replacing a target does not free the old one, which stays the caller's
// concern. Null empties an existing entry but adds no new one.
void Node::setSlot(uint8_t id, void* target) {
    for (uint8_t i = 0; i < slotCount_; ++i)
        if (slots_[i].id == id) {
            slots_[i].target = target;
            return;
        }
    if (target == nullptr) return;
    if (slotCount_ == slotCapacity_) {
        // Nodes set few slots: start at two and double (an arena keeps the old room until clear).
        const uint8_t capacity = slotCapacity_ == 0 ? 2 : static_cast<uint8_t>(slotCapacity_ * 2);
        // If allocate throws, the node still has its old array. The tables above hold 93 ids, so
        // doubling from 2 stops at 128, which a uint8_t can hold.
        auto* grown = static_cast<SlotEntry*>(allocate(capacity * sizeof(SlotEntry)));
        std::copy(slots_, slots_ + slotCount_, grown);
        if (slots_ != nullptr) release(slots_);
        slots_ = grown;
        slotCapacity_ = capacity;
    }
    slots_[slotCount_++] = SlotEntry{id, target};
}

std::string& Node::editText(uint8_t id) {
    if (void* s = slot(id)) return *static_cast<std::string*>(s);
    void* room = allocate(sizeof(std::string));
    auto* text = new (room) std::string;
    // Growing the array may throw while the string is not yet reachable from the node, so it is
    // destroyed here or it would leak.
    try {
        setSlot(id, text);
    } catch (...) {
        text->~basic_string();
        release(room);
        throw;
    }
    return *text;
}

void Node::dropSlots() noexcept {
    for (uint8_t i = 0; i < slotCount_; ++i) {
        void* target = slots_[i].target;
        if (target == nullptr) continue;
        // The higher range is tested first, since a text id also passes the FIRST_LIST test. The
        // text was built by placement new, so its destructor and the release of its room are
        // separate steps.
        if (slots_[i].id >= FIRST_TEXT) {
            static_cast<std::string*>(target)->~basic_string();
            release(target);
        } else if (slots_[i].id >= FIRST_LIST) {
            delete static_cast<NodeList*>(target);
        }
    }
    if (slots_ != nullptr) release(slots_);
    slots_ = nullptr;
    slotCount_ = slotCapacity_ = 0;
}

// Cuts the node from its lists and owned children so that its destructor finds none to free again.
// Texts are left to dropSlots.
void Node::detach() noexcept {
    alive = false;
    for (uint8_t i = 0; i < slotCount_; ++i) {
        SlotEntry& e = slots_[i];
        if (e.id >= FIRST_TEXT) continue;
        if (e.id >= FIRST_LIST) {
            delete static_cast<NodeList*>(e.target);
            e.target = nullptr;
        } else if (is_owned_child(e.id)) {
            e.target = nullptr;
        }
    }
}

void Node::freeFrom(std::span<Node* const> roots, Node* self) noexcept {
    // A queue through the nodes' own links, each node made alone queued once, breadth first.
    Node* head = nullptr;
    Node* tail = nullptr;
    const auto add = [&](Node* n) {
        // The mark lets a node reached by two paths, or given twice as a root, be deleted once.
        // Arena nodes are passed over, and their children are not followed from them.
        if (n == nullptr || n->inArena_ || n->queued_) return;
        n->queued_ = true;
        n->freeLink_ = nullptr;
        (tail != nullptr ? tail->freeLink_ : head) = n;
        tail = n;
    };
    const auto addChildren = [&](const Node* n) {
        for (uint8_t i = 0; i < n->slotCount_; ++i) {
            const SlotEntry& e = n->slots_[i];
            if (e.id >= FIRST_TEXT || e.target == nullptr) continue;
            if (e.id >= FIRST_LIST) {
                for (Node* c : *static_cast<const NodeList*>(e.target)) add(c);
            } else if (is_owned_child(e.id)) {
                add(static_cast<Node*>(e.target));
            }
        }
    };
    if (self != nullptr) {
        self->queued_ = true;  // a cycle back to it stops there
        addChildren(self);
    }
    for (Node* n : roots) add(n);
    // The queue grows while this loop walks it. Deletion waits for the next loop, because a node
    // still to be examined may point to one already queued.
    for (const Node* n = head; n != nullptr; n = n->freeLink_) addChildren(n);
    for (Node* n = head; n != nullptr;) {
        // The link is read before the node goes. After detach, the freeFrom call in the node's
        // destructor finds no children, so the delete does not recurse down the tree.
        Node* next = n->freeLink_;
        n->detach();
        delete n;
        n = next;
    }
}

void deleteNodes(std::span<Node* const> roots) noexcept { Node::freeFrom(roots, nullptr); }

Node::~Node() {
    alive = false;
    // An arena node leaves its children alone, but dropSlots still deletes its lists and destroys
    // its texts.
    if (!inArena_) {
        freeFrom({}, this);
        detach();
    }
    dropSlots();
    log_freed(tag, debugId);
}

// This form of delete receives the node before its destructor has run, so it can hand an arena
// node back whole to the arena that holds its memory.
void Node::operator delete(Node* node, std::destroying_delete_t) noexcept {
    if (node->inArena_) {
        node->arena_->release(node);
        return;
    }
    node->~Node();
    ::operator delete(node);
}

Node* NodeArena::make(std::string_view tag, uint32_t line, uint16_t column, int32_t level) {
    // Nodes are built inside fixed blocks that do not move, so pointers to them stay valid as
    // blocks are added.
    if (last_ == nullptr || last_->used == BLOCK_NODES) {
        auto* block = new Block;
        if (last_ != nullptr)
            last_->next = block;
        else
            first_ = block;
        last_ = block;
    }
    Node* node = new (last_->slots[last_->used]) Node(tag, line, column, level);
    node->arena_ = this;
    node->inArena_ = true;
    // Counted only once built: had the constructor thrown, clear would not destroy an empty slot.
    ++last_->used;
    return node;
}

void* NodeArena::allocateChunk(size_t bytes) {
    if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
    // Rounded up to a multiple of 8, so that 13 becomes 16 and the next piece starts aligned; the
    // test above keeps the addition from wrapping.
    bytes = (bytes + 7) & ~size_t{7};
    // A request larger than CHUNK_BYTES gets a chunk of its own size.
    const size_t size = std::max(CHUNK_BYTES, bytes);
    auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + size));
    *chunk = Chunk{chunks_, size, 0};
    chunks_ = chunk;
    void* room = reinterpret_cast<unsigned char*>(chunks_ + 1) + chunks_->used;
    chunks_->used += bytes;
    return room;
}

void NodeArena::release(Node* node) noexcept {
    // Only the newest node gives its slot back, and the next make builds there. Another node is
    // just marked dead; its slot, lists and texts stay until clear runs its destructor.
    if (last_ != nullptr && last_->used > 0 &&
        node == std::launder(reinterpret_cast<Node*>(last_->slots[last_->used - 1]))) {
        node->~Node();
        --last_->used;
        return;
    }
    node->alive = false;
    log_freed(node->tag, node->debugId);
}

void NodeArena::clear() noexcept {
    // Nodes go before chunks, because their destructors still read slot arrays and texts that lie
    // in the chunks.
    for (Block* b = first_; b != nullptr;) {
        for (size_t i = 0; i < b->used; ++i)
            std::launder(reinterpret_cast<Node*>(b->slots[i]))->~Node();
        Block* next = b->next;
        delete b;
        b = next;
    }
    first_ = last_ = nullptr;
    for (Chunk* c = chunks_; c != nullptr;) {
        Chunk* next = c->next;
        ::operator delete(c);
        c = next;
    }
    chunks_ = nullptr;
}

void Node::setTag(std::string_view t) {
    // The registry is keyed by tag, so the id has to move with it: log_freed looks under the
    // current tag only.
    logAllocated(tag, debugId, false);
    tag = t;
    logAllocated(tag, debugId, true);
}

void Node::cleanVectorOfNodes(NodeList* list) noexcept {
    if (list == nullptr) return;
    NodeList roots;
    // The caller's list is emptied before anything is freed, so it holds no pointers to deleted
    // nodes. The list object itself remains.
    roots.swap(*list);
    deleteNodes(roots);
}

void Node::logAllocated(const std::string& t, int id, bool live) {
    if (registry_on()) allocatedNodes[t][id] = live;
}

void Node::logAllocatedNodes() {
    if (!registry_on()) return;
    long total = 0;
    for (const auto& [t, ids] : allocatedNodes) {
        std::string list;
        for (const auto& [id, live] : ids) {
            if (!live) continue;
            if (!list.empty()) list += ", ";
            list += std::to_string(id);
            ++total;
        }
        if (!list.empty()) tvl::log::trace(tvl::log::GENERAL, "allocated nodes for %s:%s", t.c_str(), list.c_str());
    }
    // Written on the trace only: standard output may be a server's request channel.
    if (total != 0) tvl::log::trace(tvl::log::GENERAL, "Wanning total of allocated nodes:%ld", total);
    // Nodes still alive drop out of the registry here; freeing them later finds no entry and
    // changes nothing.
    allocatedNodes.clear();
}

}  // namespace grammar
