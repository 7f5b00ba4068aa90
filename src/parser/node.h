// The parse tree of the class-based compiler: one node record for every construct, with a tag,
// a source position, a literal value, small numbers and flags, and named slots (single children,
// child lists, texts) of which it stores only those set. Each construct fills the slots it needs;
// the tag says which. The generators walk the tree by tag.
//
// Ownership: a parser makes its nodes in a node arena (`NodeArena`), which frees them all at
// once; deleting such a node only marks it dead in the registry, the arena still holds it. A node
// made alone (`new Node`) owns its single children (except the links `next`, `parent` and
// `begin`) and its child lists with their nodes: deleting it frees every node it reaches through
// owned slots exactly once, even a node reachable twice (a list entry also held by a slot after
// a rewrite), and never reads a freed node. Freeing allocates nothing and cannot throw.
#pragma once

#include <concepts>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <new>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace grammar {

// The date or date-time a node carries: the fields of a broken-down time the generators read.
struct NodeTime {
    int tm_sec = 0;
    int tm_min = 0;
    int tm_hour = 0;
    int tm_mday = 0;
    int tm_mon = 0;
    int tm_year = 0;
    NodeTime& operator=(const std::tm& t);
};

// The literal a node carries.
struct NodeValue {
    enum : int32_t {
        TEXT = 0,
        INTEGER = 1,
        DECIMAL = 2,   // kept as its source text
        DATE = 3,
        YDATE = 4,     // a date of a YData filter
        YDATETIME = 5, // a date-time of a YData filter
        YNULLDATE = 6, // the empty date of a YData filter, no payload
        BOOLEAN = 7,
    };

    int32_t kind = TEXT;
    int32_t integer = 0;
    bool boolean = false;
    std::string text;
    NodeTime time;

    NodeValue& operator=(const std::string& t);
    NodeValue& operator=(std::string&& t);
    NodeValue& operator=(const char* t) { return *this = std::string(t); }
    NodeValue& operator=(int32_t i);
    NodeValue& operator=(bool b);
    NodeValue& operator=(const std::tm& t);
    void setDecimal(const std::string& t);
    std::string getDecimal() const { return text; }
    // The text of a text value, else empty.
    std::string toString() const { return kind == TEXT ? text : std::string(); }
};

class Node;
class NodeArena;
void deleteNodes(std::span<Node* const> roots) noexcept;

// The room of a child list's entries: from a node arena, kept until the arena is cleared (the
// lists a parser makes), else from the heap. A list copied is on the heap.
template <class T>
class ListAllocator {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    ListAllocator() = default;
    explicit ListAllocator(NodeArena* arena) : arena_(arena) {}
    template <class U>
    ListAllocator(const ListAllocator<U>& other) : arena_(other.arena()) {}

    // std::bad_alloc when memory runs out.
    T* allocate(size_t n);
    void deallocate(T* p, size_t) noexcept {
        if (arena_ == nullptr) ::operator delete(p);
    }
    ListAllocator select_on_container_copy_construction() const { return {}; }
    NodeArena* arena() const { return arena_; }
    friend bool operator==(const ListAllocator& a, const ListAllocator& b) { return a.arena_ == b.arena_; }

private:
    NodeArena* arena_ = nullptr;
};

// A child list. An absent list (null) and an empty one differ. Lists are short but for a
// script's statements, which only grow at the back: an insert at the front moves the entries.
class NodeList : public std::vector<Node*, ListAllocator<Node*>> {
public:
    using std::vector<Node*, ListAllocator<Node*>>::vector;
    void push_front(Node* node) { insert(begin(), node); }
    void pop_front() { erase(begin()); }
};

// The named slots of a node are kept sparsely: a node stores only the slots that were set, as
// (slot id, pointer) entries. Each slot name is a member that takes no room of its own (all of
// them share one byte at the start of the node) and reads and writes the node's entry, so code
// uses it as the field it names: `node->left = x`, `if (node->cond)`, `node->args->push_back(y)`,
// `node->op == "+"`. Such a member cannot be copied out: read it as a `Node*`, `NodeList*` or
// `std::string`.

// A single child (T = Node, ids 0 to 63) or a child list (T = NodeList, ids 64 to 127).
template <uint8_t ID, class T>
class PointerSlotRef {
public:
    PointerSlotRef() = default;
    PointerSlotRef(const PointerSlotRef&) = delete;
    PointerSlotRef& operator=(const PointerSlotRef& other) { return *this = static_cast<T*>(other); }
    PointerSlotRef& operator=(T* target);
    operator T*() const;
    T* operator->() const { return *this; }
    T& operator*() const { return *static_cast<T*>(*this); }
};
template <uint8_t ID>
using ChildSlotRef = PointerSlotRef<ID, Node>;
template <uint8_t ID>
using ListSlotRef = PointerSlotRef<ID, NodeList>;

// A text (ids from 128); an unset text reads empty.
template <uint8_t ID>
class TextSlotRef {
public:
    TextSlotRef() = default;
    TextSlotRef(const TextSlotRef&) = delete;
    TextSlotRef& operator=(const TextSlotRef& other) { return *this = other.str(); }
    TextSlotRef& operator=(const std::string& text);
    TextSlotRef& operator=(const char* text) { return *this = std::string(text); }
    TextSlotRef& operator=(std::string_view text) { return *this = std::string(text); }
    TextSlotRef& operator+=(const std::string& text);
    TextSlotRef& operator+=(const char* text) { return *this += std::string(text); }
    TextSlotRef& operator+=(char c) { return *this += std::string(1, c); }
    const std::string& str() const;
    // The text itself, for a caller that changes it in place (made empty when unset).
    std::string& edit();
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    bool empty() const { return str().empty(); }
    size_t size() const { return str().size(); }
    size_t length() const { return str().size(); }
    char operator[](size_t i) const { return str()[i]; }
    char front() const { return str().front(); }
    char back() const { return str().back(); }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }
    std::string substr(size_t pos, size_t n = std::string::npos) const { return str().substr(pos, n); }
    size_t find(const std::string& s, size_t pos = 0) const { return str().find(s, pos); }
    size_t find(char c, size_t pos = 0) const { return str().find(c, pos); }
    int compare(const std::string& s) const { return str().compare(s); }
    void clear();
};

template <class T>
concept NodeText = requires(const T& t) {
    { t.str() } -> std::same_as<const std::string&>;
};
template <NodeText T>
bool operator==(const T& a, const std::string& b) { return a.str() == b; }
template <NodeText T>
bool operator==(const T& a, const char* b) { return a.str() == b; }
template <NodeText T>
bool operator==(const T& a, std::string_view b) { return std::string_view(a.str()) == b; }
template <NodeText T, NodeText U>
bool operator==(const T& a, const U& b) { return a.str() == b.str(); }
template <NodeText T>
bool operator<(const T& a, const std::string& b) { return a.str() < b; }
template <NodeText T>
bool operator<(const std::string& a, const T& b) { return a < b.str(); }
template <NodeText T>
std::string operator+(const T& a, const std::string& b) { return a.str() + b; }
template <NodeText T>
std::string operator+(const T& a, const char* b) { return a.str() + b; }
template <NodeText T>
std::string operator+(const T& a, char b) { return a.str() + b; }
template <NodeText T>
std::string operator+(const std::string& a, const T& b) { return a + b.str(); }
template <NodeText T>
std::string operator+(const char* a, const T& b) { return a + b.str(); }
template <NodeText T>
std::string operator+(char a, const T& b) { return a + b.str(); }
template <NodeText T>
std::ostream& operator<<(std::ostream& out, const T& t) { return out << t.str(); }

class Node {
public:
    Node(std::string_view tag, uint32_t line, uint16_t column, int32_t level);
    // Frees every node reached through the owned slots and lists, each once.
    ~Node();
    // A node of an arena is only marked dead (the arena frees it); any other is destroyed.
    void operator delete(Node* node, std::destroying_delete_t) noexcept;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // The named slots (single children owned unless marked as a link, child lists, texts). They
    // share the node's first byte: each reads and writes its entry in `slots_`.
    union {
        ChildSlotRef<0> allocGroup;
        ChildSlotRef<1> source;
        ChildSlotRef<2> as;
        ChildSlotRef<3> at;
        ChildSlotRef<4> next;  // link
        ChildSlotRef<5> clas;
        ChildSlotRef<6> instance;
        ChildSlotRef<7> usingExp;
        ChildSlotRef<8> cond;
        ChildSlotRef<9> seqExp;
        ChildSlotRef<10> exp;
        ChildSlotRef<11> ident;
        ChildSlotRef<12> filter;
        ChildSlotRef<13> forExp;
        ChildSlotRef<14> system;
        ChildSlotRef<15> variable;
        ChildSlotRef<16> gosub;
        ChildSlotRef<17> hint;
        ChildSlotRef<18> key;
        ChildSlotRef<19> orderExp;
        ChildSlotRef<20> count;
        ChildSlotRef<21> left;
        ChildSlotRef<22> lockWait;
        ChildSlotRef<23> mask;
        ChildSlotRef<24> maxRows;
        ChildSlotRef<25> callIu;
        ChildSlotRef<26> order;
        ChildSlotRef<27> parent;  // link
        ChildSlotRef<28> begin;  // link
        ChildSlotRef<29> ret;
        ChildSlotRef<30> right;
        ChildSlotRef<31> openExp;
        ChildSlotRef<32> sourcePrefix;
        ChildSlotRef<33> sql;
        ChildSlotRef<34> starting;
        ChildSlotRef<35> step;
        ChildSlotRef<36> object;
        ChildSlotRef<37> term;
        ChildSlotRef<38> titled;
        ChildSlotRef<39> seekExp;
        ChildSlotRef<40> name;
        ChildSlotRef<41> where;
        ChildSlotRef<42> with;
        ChildSlotRef<43> call;
        ChildSlotRef<44> startingTitled;
        ChildSlotRef<45> sleepNode;
        ListSlotRef<64> args;
        ListSlotRef<65> assignments;
        ListSlotRef<66> usingOptions;
        ListSlotRef<67> classes;
        ListSlotRef<68> codes;
        ListSlotRef<69> columns;
        ListSlotRef<70> expressions;
        ListSlotRef<71> files;
        ListSlotRef<72> folders;
        ListSlotRef<73> from;
        ListSlotRef<74> keyArgs;
        ListSlotRef<75> ins;
        ListSlotRef<76> items;
        ListSlotRef<77> orderItems;
        ListSlotRef<78> keyIndex;
        ListSlotRef<79> keyValues;
        ListSlotRef<80> lens;
        ListSlotRef<81> titles;
        ListSlotRef<82> modes;
        ListSlotRef<83> columnArgs;
        ListSlotRef<84> ranges;
        ListSlotRef<85> reportArgs;
        ListSlotRef<86> sized;
        ListSlotRef<87> statements;
        ListSlotRef<88> symbols;
        ListSlotRef<89> to;
        ListSlotRef<90> using_;  // the USING list ("using" is a C++ keyword)
        ListSlotRef<91> values;
        ListSlotRef<92> variables;
        ListSlotRef<93> systemArgs;
        ListSlotRef<94> withList;
        ListSlotRef<95> zones;
        ListSlotRef<96> atList;
        ListSlotRef<97> buttons;
        TextSlotRef<128> header;
        TextSlotRef<129> className;
        TextSlotRef<130> block;
        TextSlotRef<131> sigmaVariable;
        TextSlotRef<132> keyName;
        TextSlotRef<133> label;
        TextSlotRef<134> abbreviation;
        TextSlotRef<135> mode;
        TextSlotRef<136> nameText;  // the text slot the record calls "name"
        TextSlotRef<137> op;
        TextSlotRef<138> scope;
        TextSlotRef<139> systemText;
        TextSlotRef<140> type;
    };

    // Identity and position (laid out with the flags to leave no padding).
    uint16_t column = 1;  // from 1 on each line
    bool assignOp = false;
    bool noHint = true;
    bool returnFlag = false;
    bool linkFlag = false;
    std::string tag;
    uint32_t line = 0;    // from 0
    int32_t level = 0;    // parenthesis depth at creation

    // Literal.
    NodeValue value;

    // Numbers and flags.
    int32_t keyDirection = 0;
    int32_t direction = 0;
    int32_t systemFlag = 0;
    int32_t branchNumber = 0;
    int32_t instanceForm = 0;
    int32_t debugId = 0;
    bool withMask = false;
    bool extended = false;
    bool lockFlag = false;
    bool stabilityFlag = false;
    bool noHintWsFlag = false;
    bool afterSeparator = false;
    bool alive = true;

private:
    // Beside the flags, to leave no padding.
    uint8_t slotCount_ = 0;
    uint8_t slotCapacity_ = 0;
    bool queued_ = false;  // while a node made alone is freed: already queued
    bool inArena_ = false;

public:
    std::string getTag() const { return tag; }
    // Changes the tag; the registry then holds the node live under the new tag only.
    void setTag(std::string_view t);

    static size_t listSize(const NodeList* list) { return list == nullptr ? 0 : list->size(); }
    size_t argsSize() const { return listSize(args); }
    size_t fromSize() const { return listSize(from); }
    size_t itemsSize() const { return listSize(items); }
    size_t expressionsSize() const { return listSize(expressions); }
    size_t lensSize() const { return listSize(lens); }
    size_t rangesSize() const { return listSize(ranges); }
    size_t toSize() const { return listSize(to); }
    size_t insSize() const { return listSize(ins); }
    size_t filesSize() const { return listSize(files); }
    size_t classesSize() const { return listSize(classes); }
    size_t valuesSize() const { return listSize(values); }

    // Appends to `statements` (which the root has from its creation).
    void addStatement(Node* node) { statements->push_back(node); }
    // Deletes every node of the list (each once, shared ones included) and empties it.
    static void cleanVectorOfNodes(NodeList* list) noexcept;

    // Writes the registry of live nodes to the trace (channel 512) and clears it.
    static void logAllocatedNodes();
    // Records the live flag of (tag, id) when the general trace channel is on.
    static void logAllocated(const std::string& tag, int id, bool live);

    // The named slots by id, for walking and printing a tree without naming every slot.
    struct ChildSlot {
        const char* name;
        uint8_t id;
        bool owned;
    };
    struct ListSlot {
        const char* name;
        uint8_t id;
    };
    struct TextSlot {
        const char* name;
        uint8_t id;
    };
    static std::span<const ChildSlot> childSlots();
    static std::span<const ListSlot> listSlots();
    static std::span<const TextSlot> textSlots();
    Node* child(uint8_t id) const { return static_cast<Node*>(slot(id)); }
    NodeList* list(uint8_t id) const { return static_cast<NodeList*>(slot(id)); }
    const std::string& text(uint8_t id) const;

private:
    template <uint8_t, class>
    friend class PointerSlotRef;
    template <uint8_t>
    friend class TextSlotRef;
    friend class NodeArena;
    friend void deleteNodes(std::span<Node* const> roots) noexcept;

    static constexpr uint8_t FIRST_LIST = 64;
    static constexpr uint8_t FIRST_TEXT = 128;
    struct SlotEntry {
        uint8_t id;
        void* target;  // a Node, a NodeList or a std::string
    };
    // The pointer a slot holds, null when unset.
    void* slot(uint8_t id) const {
        for (uint8_t i = 0; i < slotCount_; ++i)
            if (slots_[i].id == id) return slots_[i].target;
        return nullptr;
    }
    // Sets a child or list slot; setting an unset slot to null stores nothing.
    void setSlot(uint8_t id, void* target);
    // The text of a text slot, made (empty) when unset.
    std::string& editText(uint8_t id);
    void* allocate(size_t bytes);
    void release(void* bytes) noexcept;
    // Destroys the texts and list containers and forgets every slot.
    void dropSlots() noexcept;
    // Frees the list containers and forgets the owned children without deleting them.
    void detach() noexcept;
    // Frees the nodes made alone that `roots` are, and those that they and `self` reach through
    // owned slots and lists, each once; nodes of an arena are left to it.
    static void freeFrom(std::span<Node* const> roots, Node* self) noexcept;

    SlotEntry* slots_ = nullptr;
    union {
        // A node of an arena: the arena that made it.
        NodeArena* arena_ = nullptr;
        // A node made alone, while it is freed: the next node to free.
        Node* freeLink_;
    };
};

template <uint8_t ID, class T>
PointerSlotRef<ID, T>& PointerSlotRef<ID, T>::operator=(T* target) {
    static_assert(std::is_same_v<T, Node> ? ID < Node::FIRST_LIST
                                          : ID >= Node::FIRST_LIST && ID < Node::FIRST_TEXT);
    reinterpret_cast<Node*>(this)->setSlot(ID, target);
    return *this;
}
template <uint8_t ID, class T>
PointerSlotRef<ID, T>::operator T*() const {
    return static_cast<T*>(reinterpret_cast<const Node*>(this)->slot(ID));
}

template <uint8_t ID>
TextSlotRef<ID>& TextSlotRef<ID>::operator=(const std::string& text) {
    static_assert(ID >= Node::FIRST_TEXT);
    auto* node = reinterpret_cast<Node*>(this);
    if (text.empty() && node->slot(ID) == nullptr) return *this;
    node->editText(ID) = text;
    return *this;
}
template <uint8_t ID>
TextSlotRef<ID>& TextSlotRef<ID>::operator+=(const std::string& text) {
    if (!text.empty()) reinterpret_cast<Node*>(this)->editText(ID) += text;
    return *this;
}
template <uint8_t ID>
const std::string& TextSlotRef<ID>::str() const { return reinterpret_cast<const Node*>(this)->text(ID); }
template <uint8_t ID>
std::string& TextSlotRef<ID>::edit() { return reinterpret_cast<Node*>(this)->editText(ID); }
template <uint8_t ID>
void TextSlotRef<ID>::clear() {
    if (reinterpret_cast<Node*>(this)->slot(ID) != nullptr) edit().clear();
}

// The nodes of one parse, made in blocks and freed all at once, with the slot entries and texts
// of its nodes.
class NodeArena {
public:
    NodeArena() = default;
    ~NodeArena() { clear(); }
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // A new node in the arena; std::bad_alloc when memory runs out (the arena is unchanged).
    Node* make(std::string_view tag, uint32_t line, uint16_t column, int32_t level);
    // Destroys every node made here and frees the blocks; allocates nothing.
    void clear() noexcept;
    // A deleted node: its slot is reused when it is the last one made, else it stays until clear.
    void release(Node* node) noexcept;
    // Room for `bytes` (rounded up to a multiple of 8), kept until clear; std::bad_alloc when
    // memory runs out.
    void* allocate(size_t bytes) {
        const size_t rounded = (bytes + 7) & ~size_t{7};
        if (chunks_ != nullptr && rounded >= bytes && chunks_->size - chunks_->used >= rounded) {
            void* room = reinterpret_cast<unsigned char*>(chunks_ + 1) + chunks_->used;
            chunks_->used += rounded;
            return room;
        }
        return allocateChunk(bytes);
    }

private:
    static constexpr size_t BLOCK_NODES = 256;
    static constexpr size_t CHUNK_BYTES = 16384;
    struct Block {
        Block* next = nullptr;
        size_t used = 0;
        alignas(Node) unsigned char slots[BLOCK_NODES][sizeof(Node)];
    };
    struct Chunk {
        Chunk* next;
        size_t size;
        size_t used;
    };
    // The room of allocate in a new chunk, when the current one has too little left.
    void* allocateChunk(size_t bytes);
    Block* first_ = nullptr;
    Block* last_ = nullptr;
    Chunk* chunks_ = nullptr;
};

inline void* Node::allocate(size_t bytes) { return inArena_ ? arena_->allocate(bytes) : ::operator new(bytes); }

template <class T>
T* ListAllocator<T>::allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* room = arena_ != nullptr ? arena_->allocate(n * sizeof(T)) : ::operator new(n * sizeof(T));
    return static_cast<T*>(room);
}

// Frees these nodes and every node they reach through owned slots, each exactly once.
void deleteNodes(std::span<Node* const> roots) noexcept;

// Process-wide counter of node numbers.
extern int gDebugId;
// Registry of allocated nodes: tag -> (debug id -> live), kept while channel 512 is on.
extern std::map<std::string, std::unordered_map<int, bool>> allocatedNodes;

}  // namespace grammar
