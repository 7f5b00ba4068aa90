// The base of the code generators of the class-based compiler: runs the parser over a text and
// turns the parse tree into a compiled program by dispatching each node on its tag to a handler
// that the concrete generator registered, through one compiled-code builder per generation.
// Also the operator dispatch all generators share.
#pragma once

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

class Generator {
public:
    // A node handler: the expression cell built for the node (0 for none); statement handlers'
    // results are ignored.
    using Handler = std::function<int(Node*)>;
    using HandlerMap = TextMap<Handler>;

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
};

}  // namespace grammar
