// The base of the code generators of the class-based compiler: runs the parser over a text and
// turns the parse tree into a compiled program by dispatching each node on its tag to a handler
// that the concrete generator registered, through one compiled-code builder per generation.
// Also the operator dispatch all generators share.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "codegen/grammar.h"
#include "parser/grammar_exception.h"
#include "parser/node.h"
#include "parser/parser.h"

namespace grammar {

// A node handler: the expression cell built for the node (0 for none); statement handlers'
// results are ignored.
using Handler = std::function<int(Node*)>;
using HandlerMap = TextMap<Handler>;

// The handlers of the tags met lately, in a few slots chosen by a hash of the tag: a node's
// dispatch then compares one short tag instead of looking its table up. A table only gains
// entries or has handlers replaced in place once it is in use (it is cleared only while it is
// built), so the handler a slot points at stays the table's own.
class HandlerCache {
public:
    explicit HandlerCache(const HandlerMap& table) : table_(table) {}
    HandlerCache(const HandlerCache&) = delete;
    HandlerCache& operator=(const HandlerCache&) = delete;

    // The table's handler of the tag, null when it has none.
    const Handler* find(const std::string& tag) {
        if (tag.size() > MAX_TAG) return lookUp(tag);
        Slot& slot = slots_[TextHash{}(tag) % SLOTS];
        if (slot.handler != nullptr && slot.length == tag.size() &&
            std::memcmp(slot.text, tag.data(), tag.size()) == 0)
            return slot.handler;
        const Handler* handler = lookUp(tag);
        if (handler != nullptr) {
            slot.handler = handler;
            slot.length = static_cast<uint8_t>(tag.size());
            std::memcpy(slot.text, tag.data(), tag.size());
        }
        return handler;
    }

private:
    static constexpr size_t MAX_TAG = 22;
    static constexpr size_t SLOTS = 64;
    struct Slot {
        const Handler* handler = nullptr;
        uint8_t length = 0;
        char text[MAX_TAG + 1] = {};
    };
    const Handler* lookUp(const std::string& tag) const {
        const auto found = table_.find(tag);
        return found != table_.end() ? &found->second : nullptr;
    }

    const HandlerMap& table_;
    Slot slots_[SLOTS];
};

class Generator {
public:
    using Handler = grammar::Handler;
    using HandlerMap = grammar::HandlerMap;

    Generator() = default;
    virtual ~Generator();
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;

    virtual void open();
    virtual int close(Node* root);
    virtual int manageOperator(Node* node);
    virtual int manageAssign(Node* left, Node* right, int code);
    virtual std::vector<int> walkNodes(const NodeList* nodes, bool chain, bool flag,
                                       const HandlerMap* overrides);

    // Compiles the text into the program (null: a program of the builder's own). The entry
    // point on success, a negative close status, or -5 after a refused text (traced).
    int generate(const std::string& text, grctx* program);
    int mapStatements(Node* root);
    int walkNode(Node* node, const Handler* defaultHandler = nullptr);
    int manageStandardOperator(Node* node, int code);
    int manageSetOperator(Node* node, int code);
    int manageMiscOperator(Node* node);

    static int getFirst(const std::vector<int>& values);
    static int getLast(const std::vector<int>& values);
    static int getAt(const std::vector<int>& values, int index);

    Grammar* getGrammar() const { return grammar.get(); }

protected:
    Parser* parser = nullptr;  // set by the concrete generator, never freed here
    std::unique_ptr<Grammar> grammar;
    HandlerMap statementHandlers;
    HandlerMap expressionHandlers;

private:
    HandlerCache statementCache{statementHandlers};
    HandlerCache expressionCache{expressionHandlers};
};

}  // namespace grammar
