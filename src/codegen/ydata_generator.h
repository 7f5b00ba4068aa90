// The translator of YData filters: parses a filter with its own YDataParser and turns the tree
// into expression cells of the program being built, the filter's top operator cell being the
// program's entry node. A mapped field compiles to its engine variable in its mapped class.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "codegen/generator.h"
#include "parser/ydata_parser.h"

namespace grammar {

class YDataGenerator : public Generator {
public:
    YDataGenerator();
    ~YDataGenerator() override;

    // The field map handed to the parser before each parse.
    void setFields(const YDataParser::FieldMap& map) { ydataParser->setFields(map); }

    void open() override { result = 0; }
    int close(Node*) override { return result; }
    int manageOperator(Node* node) override;

    int expression(Node* node);
    int manageOperatorMod(Node* node) { return manageStandardOperator(node, 32); }
    int manageOperatorNot(Node* node);
    int manageOperatorLike(Node* node);
    int manageOperatorBetween(Node* node);
    int manageOperatorIn(Node* node);
    int manageNull(Node* node);
    int manageLiteral(Node* node) { return grammar->addExpressionLiteral(node); }
    int manageIdent(Node* node);
    int manageFcall(Node* node);

private:
    std::unique_ptr<YDataParser> ydataParser;
    int result = 0;
};

// Compiles a YData filter into the program: its entry node, or -5 for a refused text.
int ydata_translate(const std::map<std::string, std::string>& fields, const std::string& text,
                    grctx* program);
// Installs ydata_translate as the compile driver's YData filter translator.
void register_ydata_translator();

}  // namespace grammar
