// The parse tree of the class-based compiler: one node record for every construct, with a tag,
// a source position, a literal value and fixed named slots (single children, child lists, texts,
// small numbers and flags). Each construct fills the slots it needs; the tag says which. The
// generators walk the tree by tag.
//
// Ownership: a parser makes its nodes in a node arena (`NodeArena`), which frees them all at
// once; deleting such a node only marks it dead in the registry, the arena still holds it. A node
// made alone (`new Node`) owns its single children (except the links `next`, `parent` and
// `begin`) and its child lists with their nodes: deleting it frees every node it reaches through
// owned slots exactly once, even a node reachable twice (a list entry also held by a slot after
// a rewrite), and never reads a freed node. Freeing allocates nothing and cannot throw.
#pragma once

#include <cstdint>
#include <ctime>
#include <new>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace grammar {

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
    std::string text;
    int32_t integer = 0;
    bool boolean = false;
    std::tm time{};

    NodeValue& operator=(const std::string& t);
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
// A child list. An absent list (null) and an empty one differ. Lists are short but for a
// script's statements, which only grow at the back: an insert at the front moves the entries.
class NodeList : public std::vector<Node*> {
public:
    using std::vector<Node*>::vector;
    void push_front(Node* node) { insert(begin(), node); }
    void pop_front() { erase(begin()); }
};

class Node {
public:
    Node(const std::string& tag, uint32_t line, uint16_t column, int32_t level);
    // Frees every node reached through the owned slots and lists, each once.
    ~Node();
    // A node of an arena is only marked dead (the arena frees it); any other is destroyed.
    void operator delete(Node* node, std::destroying_delete_t) noexcept;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Single children, owned unless marked as a link.
    Node* allocGroup = nullptr;
    Node* source = nullptr;
    Node* as = nullptr;
    Node* at = nullptr;
    Node* next = nullptr;  // link
    Node* clas = nullptr;
    Node* instance = nullptr;
    Node* usingExp = nullptr;
    Node* cond = nullptr;
    Node* seqExp = nullptr;
    Node* exp = nullptr;
    Node* ident = nullptr;
    Node* filter = nullptr;
    Node* forExp = nullptr;
    Node* system = nullptr;
    Node* variable = nullptr;
    Node* gosub = nullptr;
    Node* hint = nullptr;
    Node* key = nullptr;
    Node* orderExp = nullptr;
    Node* count = nullptr;
    Node* left = nullptr;
    Node* lockWait = nullptr;
    Node* mask = nullptr;
    Node* maxRows = nullptr;
    Node* callIu = nullptr;
    Node* order = nullptr;
    Node* parent = nullptr;  // link
    Node* begin = nullptr;   // link
    Node* ret = nullptr;
    Node* right = nullptr;
    Node* openExp = nullptr;
    Node* sourcePrefix = nullptr;
    Node* sql = nullptr;
    Node* starting = nullptr;
    Node* step = nullptr;
    Node* object = nullptr;
    Node* term = nullptr;
    Node* titled = nullptr;
    Node* seekExp = nullptr;
    Node* name = nullptr;
    Node* where = nullptr;
    Node* with = nullptr;
    Node* call = nullptr;
    Node* startingTitled = nullptr;
    Node* sleepNode = nullptr;

    // Identity and position.
    std::string tag;
    uint32_t line = 0;    // from 0
    uint16_t column = 1;  // from 1 on each line
    int32_t level = 0;    // parenthesis depth at creation

    // Child lists.
    NodeList* args = nullptr;
    NodeList* assignments = nullptr;
    NodeList* usingOptions = nullptr;
    NodeList* classes = nullptr;
    NodeList* codes = nullptr;
    NodeList* columns = nullptr;
    NodeList* expressions = nullptr;
    NodeList* files = nullptr;
    NodeList* folders = nullptr;
    NodeList* from = nullptr;
    NodeList* keyArgs = nullptr;
    NodeList* ins = nullptr;
    NodeList* items = nullptr;
    NodeList* orderItems = nullptr;
    NodeList* keyIndex = nullptr;
    NodeList* keyValues = nullptr;
    NodeList* lens = nullptr;
    NodeList* titles = nullptr;
    NodeList* modes = nullptr;
    NodeList* columnArgs = nullptr;
    NodeList* ranges = nullptr;
    NodeList* reportArgs = nullptr;
    NodeList* sized = nullptr;
    NodeList* statements = nullptr;
    NodeList* symbols = nullptr;
    NodeList* to = nullptr;
    NodeList* using_ = nullptr;  // the USING list ("using" is a C++ keyword)
    NodeList* values = nullptr;
    NodeList* variables = nullptr;
    NodeList* systemArgs = nullptr;
    NodeList* withList = nullptr;
    NodeList* zones = nullptr;
    NodeList* atList = nullptr;   // a parenthesised AT list
    NodeList* buttons = nullptr;  // the BUTTON clause of a dialogue box

    // Literal.
    NodeValue value;

    // Texts. `nameText` is the text slot the record calls "name" (the child keeps `name`).
    std::string header;
    std::string className;
    std::string block;
    std::string sigmaVariable;
    std::string keyName;
    std::string label;
    std::string abbreviation;
    std::string mode;
    std::string nameText;
    std::string op;
    std::string scope;
    std::string systemText;
    std::string type;

    // Numbers and flags.
    int32_t keyDirection = 0;
    int32_t direction = 0;
    int32_t systemFlag = 0;
    int32_t branchNumber = 0;
    bool assignOp = false;
    bool noHint = true;
    bool returnFlag = false;
    bool linkFlag = false;
    bool withMask = false;
    bool extended = false;
    bool lockFlag = false;
    bool stabilityFlag = false;
    bool noHintWsFlag = false;
    bool afterSeparator = false;
    int32_t instanceForm = 0;
    bool alive = true;
    int32_t debugId = 0;

    std::string getTag() const { return tag; }
    // Changes the tag; the registry then holds the node live under the new tag only.
    void setTag(const std::string& t);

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

    // The named slots, for walking and printing a tree without naming every slot.
    struct ChildSlot {
        const char* name;
        Node* Node::*member;
        bool owned;
    };
    struct ListSlot {
        const char* name;
        NodeList* Node::*member;
    };
    struct TextSlot {
        const char* name;
        std::string Node::*member;
    };
    static std::span<const ChildSlot> childSlots();
    static std::span<const ListSlot> listSlots();
    static std::span<const TextSlot> textSlots();

private:
    friend class NodeArena;
    friend void deleteNodes(std::span<Node* const> roots) noexcept;
    // Frees the list containers and forgets the owned children without deleting them.
    void detach() noexcept;
    // Frees the nodes made alone that `roots` are, and those that they and `self` reach through
    // owned slots and lists, each once; nodes of an arena are left to it.
    static void freeFrom(std::span<Node* const> roots, Node* self) noexcept;
    // The arena that made this node; null for a node made alone.
    NodeArena* arena_ = nullptr;
    // While a node made alone is freed: the next node to free, and whether it is already queued.
    Node* freeLink_ = nullptr;
    bool queued_ = false;
};

// The nodes of one parse, made in blocks and freed all at once.
class NodeArena {
public:
    NodeArena() = default;
    ~NodeArena() { clear(); }
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // A new node in the arena; std::bad_alloc when memory runs out (the arena is unchanged).
    Node* make(const std::string& tag, uint32_t line, uint16_t column, int32_t level);
    // Destroys every node made here and frees the blocks; allocates nothing.
    void clear() noexcept;
    // A deleted node: its slot is reused when it is the last one made, else it stays until clear.
    void release(Node* node) noexcept;

private:
    static constexpr size_t BLOCK_NODES = 256;
    struct Block {
        Block* next = nullptr;
        size_t used = 0;
        alignas(Node) unsigned char slots[BLOCK_NODES][sizeof(Node)];
    };
    Block* first_ = nullptr;
    Block* last_ = nullptr;
};

// Frees these nodes and every node they reach through owned slots, each exactly once.
void deleteNodes(std::span<Node* const> roots) noexcept;

// Process-wide counter of node numbers.
extern int gDebugId;
// Registry of allocated nodes: tag -> (debug id -> live), kept while channel 512 is on.
extern std::map<std::string, std::unordered_map<int, bool>> allocatedNodes;

}  // namespace grammar
