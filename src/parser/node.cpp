#include "parser/node.h"

#include <array>

#include "foundation/log.h"

namespace grammar {

int gDebugId = 0;
std::map<std::string, std::unordered_map<int, bool>> allocatedNodes;

NodeValue& NodeValue::operator=(const std::string& t) {
    kind = TEXT;
    text = t;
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

NodeValue& NodeValue::operator=(const std::tm& t) {
    kind = DATE;
    time = t;
    return *this;
}

void NodeValue::setDecimal(const std::string& t) {
    kind = DECIMAL;
    text = t;
}

namespace {

constexpr std::array<Node::ChildSlot, 46> child_slots{{
    {"allocGroup", &Node::allocGroup, true}, {"source", &Node::source, true},
    {"as", &Node::as, true}, {"at", &Node::at, true}, {"next", &Node::next, false},
    {"clas", &Node::clas, true}, {"instance", &Node::instance, true},
    {"usingExp", &Node::usingExp, true}, {"cond", &Node::cond, true},
    {"seqExp", &Node::seqExp, true}, {"exp", &Node::exp, true}, {"ident", &Node::ident, true},
    {"filter", &Node::filter, true}, {"forExp", &Node::forExp, true},
    {"system", &Node::system, true}, {"variable", &Node::variable, true},
    {"gosub", &Node::gosub, true}, {"hint", &Node::hint, true}, {"key", &Node::key, true},
    {"orderExp", &Node::orderExp, true}, {"count", &Node::count, true},
    {"left", &Node::left, true}, {"lockWait", &Node::lockWait, true},
    {"mask", &Node::mask, true}, {"maxRows", &Node::maxRows, true},
    {"callIu", &Node::callIu, true}, {"order", &Node::order, true},
    {"parent", &Node::parent, false}, {"begin", &Node::begin, false}, {"ret", &Node::ret, true},
    {"right", &Node::right, true}, {"openExp", &Node::openExp, true},
    {"sourcePrefix", &Node::sourcePrefix, true}, {"sql", &Node::sql, true},
    {"starting", &Node::starting, true}, {"step", &Node::step, true},
    {"object", &Node::object, true}, {"term", &Node::term, true},
    {"titled", &Node::titled, true}, {"seekExp", &Node::seekExp, true},
    {"name", &Node::name, true}, {"where", &Node::where, true}, {"with", &Node::with, true},
    {"call", &Node::call, true}, {"startingTitled", &Node::startingTitled, true},
    {"sleepNode", &Node::sleepNode, true},
}};

constexpr std::array<Node::ListSlot, 34> list_slots{{
    {"args", &Node::args}, {"assignments", &Node::assignments},
    {"usingOptions", &Node::usingOptions}, {"classes", &Node::classes},
    {"codes", &Node::codes}, {"columns", &Node::columns}, {"expressions", &Node::expressions},
    {"files", &Node::files}, {"folders", &Node::folders}, {"from", &Node::from},
    {"keyArgs", &Node::keyArgs}, {"ins", &Node::ins}, {"items", &Node::items},
    {"orderItems", &Node::orderItems}, {"keyIndex", &Node::keyIndex},
    {"keyValues", &Node::keyValues}, {"lens", &Node::lens}, {"titles", &Node::titles},
    {"modes", &Node::modes}, {"columnArgs", &Node::columnArgs}, {"ranges", &Node::ranges},
    {"reportArgs", &Node::reportArgs}, {"sized", &Node::sized},
    {"statements", &Node::statements}, {"symbols", &Node::symbols}, {"to", &Node::to},
    {"using", &Node::using_}, {"values", &Node::values}, {"variables", &Node::variables},
    {"systemArgs", &Node::systemArgs}, {"withList", &Node::withList}, {"zones", &Node::zones},
    {"atList", &Node::atList}, {"buttons", &Node::buttons},
}};

constexpr std::array<Node::TextSlot, 13> text_slots{{
    {"header", &Node::header}, {"className", &Node::className}, {"block", &Node::block},
    {"sigmaVariable", &Node::sigmaVariable}, {"keyName", &Node::keyName},
    {"label", &Node::label}, {"abbreviation", &Node::abbreviation}, {"mode", &Node::mode},
    {"name", &Node::nameText}, {"op", &Node::op}, {"scope", &Node::scope},
    {"systemText", &Node::systemText}, {"type", &Node::type},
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

}  // namespace

std::span<const Node::ChildSlot> Node::childSlots() { return child_slots; }
std::span<const Node::ListSlot> Node::listSlots() { return list_slots; }
std::span<const Node::TextSlot> Node::textSlots() { return text_slots; }

Node::Node(const std::string& t, uint32_t l, uint16_t c, int32_t lv) : tag(t), line(l), column(c), level(lv) {
    debugId = ++gDebugId;
    logAllocated(tag, debugId, true);
}

void Node::detach() noexcept {
    alive = false;
    for (const auto& slot : list_slots) {
        delete (this->*slot.member);
        this->*slot.member = nullptr;
    }
    for (const auto& slot : child_slots)
        if (slot.owned) this->*slot.member = nullptr;
}

void Node::freeFrom(std::span<Node* const> roots, Node* self) noexcept {
    // A queue through the nodes' own links, each node made alone queued once, breadth first.
    Node* head = nullptr;
    Node* tail = nullptr;
    const auto add = [&](Node* n) {
        if (n == nullptr || n->arena_ != nullptr || n->queued_) return;
        n->queued_ = true;
        n->freeLink_ = nullptr;
        (tail != nullptr ? tail->freeLink_ : head) = n;
        tail = n;
    };
    const auto addChildren = [&](const Node* n) {
        for (const auto& slot : child_slots)
            if (slot.owned) add(n->*slot.member);
        for (const auto& slot : list_slots)
            if (const NodeList* list = n->*slot.member)
                for (Node* c : *list) add(c);
    };
    if (self != nullptr) {
        self->queued_ = true;  // a cycle back to it stops there
        addChildren(self);
    }
    for (Node* n : roots) add(n);
    for (const Node* n = head; n != nullptr; n = n->freeLink_) addChildren(n);
    for (Node* n = head; n != nullptr;) {
        Node* next = n->freeLink_;
        n->detach();
        delete n;
        n = next;
    }
}

void deleteNodes(std::span<Node* const> roots) noexcept { Node::freeFrom(roots, nullptr); }

Node::~Node() {
    alive = false;
    if (arena_ == nullptr) {
        freeFrom({}, this);
        detach();
    } else {
        for (const auto& slot : list_slots) delete (this->*slot.member);
    }
    log_freed(tag, debugId);
}

void Node::operator delete(Node* node, std::destroying_delete_t) noexcept {
    if (node->arena_ != nullptr) {
        node->arena_->release(node);
        return;
    }
    node->~Node();
    ::operator delete(node);
}

Node* NodeArena::make(const std::string& tag, uint32_t line, uint16_t column, int32_t level) {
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
    ++last_->used;
    return node;
}

void NodeArena::release(Node* node) noexcept {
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
    for (Block* b = first_; b != nullptr;) {
        for (size_t i = 0; i < b->used; ++i)
            std::launder(reinterpret_cast<Node*>(b->slots[i]))->~Node();
        Block* next = b->next;
        delete b;
        b = next;
    }
    first_ = last_ = nullptr;
}

void Node::setTag(const std::string& t) {
    logAllocated(tag, debugId, false);
    tag = t;
    logAllocated(tag, debugId, true);
}

void Node::cleanVectorOfNodes(NodeList* list) noexcept {
    if (list == nullptr) return;
    NodeList roots;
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
    allocatedNodes.clear();
}

}  // namespace grammar
