// Every statement of the treatment-script dialect, every word allowed after a scope word and
// every box item parses a statement of its own; any cut or damaged form of those statements is
// parsed or refused with the parser's exception, never a crash or another failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "parser/script_parser.h"
#include "parser/statement_cases.h"
#include "support/tmpdir.h"

using namespace tvltest;

namespace {

struct Sample {
    // The key in the parser's table that this row covers. The text need not begin with it: ANY is
    // covered by "GLOBAL ANY X", whose tag is VARIABLE_DECL.
    const char* keyword;
    const char* text;
    const char* tag;  // the tag of its first statement
};

// One row for each word in scriptStatementParsers. A word added to that table needs a row here, or
// EveryDialectWordParses reports it as having no sample. The rows also feed the test of cut and
// damaged texts.
const Sample STATEMENTS[] = {
    {"ACTZO", "ACTZO [M] A", "ACTZO"},
    {"ADDITM", "ADDITM A TITLED T", "ADDITM"},
    {"ADDMEN", "ADDMEN A TO M", "ADDMEN"},
    {"AFFZO", "AFFZO A - B", "AFFZO"},
    {"BOXACT", "BOXACT [M] FOLDER 1", "BOXACT"},
    {"BOXINP", "BOXINP [M] USING A", "BOXINP"},
    {"CALLIU", "CALLIU P WITH A", "CALLIU"},
    {"CALLJS", "CALLJS A B FROM C", "CALLJS"},
    {"CHGSTL", "CHGSTL [M] 1 WITH S", "CHGSTL"},
    {"CLLDAP", "CLLDAP H", "CLLDAP"},
    {"CLOSECOM", "CLOSECOM C", "CLOSECOM"},
    {"DBGBOX", "DBGBOX E MASK T", "DBGBOX"},
    {"DISABLE", "DISABLE A", "DISABLE"},
    {"DISCOMBO", "DISCOMBO A FROM F", "DISCOMBO"},
    {"DISZO", "DISZO A(1)", "DISZO"},
    {"EFFZO", "EFFZO", "EFFZO"},
    {"ENABLE", "ENABLE A", "ENABLE"},
    {"ENDBOX", "ENDBOX 'E'", "ENDBOX"},
    {"ENVZO", "ENVZO [M]", "ENVZO"},
    {"ERRBOX", "ERRBOX 'E' AT (1, 2)", "ERRBOX"},
    {"FIELD", "FIELD [M] A", "FIELD"},
    {"FILLBOX", "FILLBOX L", "FILLBOX"},
    {"FMETHOD", "FMETHOD = X", "FMETHOD"},
    {"FORMULA", "FORMULA X AS [C]", "FORMULA"},
    {"GENASMX", "GENASMX W", "GENASMX"},
    {"GENWS", "GENWS W", "GENWS"},
    {"GRIZO", "GRIZO A, B", "GRIZO"},
    {"INFBOX", "INFBOX 'Hello'", "INFBOX"},
    {"INFIMG", "INFIMG I", "INFIMG"},
    {"INFTXT", "INFTXT T AT 1", "INFTXT"},
    {"INPBOX", "INPBOX X MASK [M] AS R", "INPBOX"},
    {"MASK", "MASK [M]", "MASK"},
    {"MESBOX", "MESBOX MASK [M] AS R", "MESBOX"},
    {"NXLDAP", "NXLDAP", "NXLDAP"},
    {"ONEVENT", "ONEVENT E GOSUB G", "ONEVENT"},
    {"ONKEY", "ONKEY 5 CALL P", "ONKEY"},
    {"OPTVLLISTEN", "OPTVLLISTEN P WITH A", "OPTVLLISTEN"},
    {"OPLDAP", "OPLDAP A, B, C", "OPLDAP"},
    {"OPSOCK", "OPSOCK A USING U", "OPSOCK"},
    {"PICK", "PICK [C] T", "PICK"},
    {"PICKBOX", "PICKBOX L A AS R", "PICKBOX"},
    {"QSTBOX", "QSTBOX 'Q'", "QSTBOX"},
    {"READPATCHLINE", "READPATCHLINE A", "READPATCHLINE"},
    {"RPTFILE", "RPTFILE F", "RPTFILE"},
    {"RPTSTAT", "RPTSTAT A, B, C", "RPTSTAT"},
    {"SELBOX", "SELBOX 'S' SLEEP 1", "SELBOX"},
    {"SEND", "SEND X WITH A", "SEND"},
    {"SETLBOX", "SETLBOX L", "SETLBOX"},
    {"SETMOK", "SETMOK A WITH B", "SETMOK"},
    {"SRLDAPBS", "SRLDAPBS H WITH A AS X", "SRLDAPBS"},
    {"SRLDAPLV", "SRLDAPLV H WITH A AS X", "SRLDAPLV"},
    {"SRLDAPTR", "SRLDAPTR H WITH A AS X", "SRLDAPTR"},
    {"SUPLI", "SUPLI N", "SUPLI"},
    {"TITCOL", "TITCOL T 'a'", "TITCOL"},
    {"TITLED", "TITLED 'x'", "TITLED"},
    {"TRANSMASK", "TRANSMASK [A] TO [B]", "TRANSMASK"},
    {"VLQRECV", "VLQRECV", "VLQRECV"},
    {"VLQSEND", "VLQSEND X FIRST", "VLQSEND"},
    {"WRNBOX", "WRNBOX 'W'", "WRNBOX"},
};

// The words a scope word may bring in, and the box items.
const Sample TYPE_WORDS[] = {
    {"ANY", "GLOBAL ANY X", "VARIABLE_DECL"},
    {"DLGBOX", "LOCAL DLGBOX MASK [M]", "DLGBOX"},
    {"INFBOX", "LOCAL INFBOX 'x'", "INFBOX"},
    {"INPBOX", "GLOBAL INPBOX MASK [M] AS R", "INPBOX"},
    {"MASK", "LOCAL MASK [M]", "MASK"},
    {"MESBOX", "LOCAL MESBOX X MASK [M] AS R", "MESBOX"},
    {"ONEVENT", "GLOBAL ONEVENT E", "ONEVENT"},
    {"ONKEY", "LOCAL ONKEY 5", "ONKEY"},
};

// In these rows the tag belongs to the first item of the box, not to the statement: "INPBOX MASK
// [M] BUTTON 'OK' AS R" is an INPBOX statement whose first item is a BUTTON.
const Sample BOX_ITEMS[] = {
    {"BUTTON", "INPBOX MASK [M] BUTTON 'OK' AS R", "BUTTON"},
    {"FOLDER", "INPBOX MASK [M] FOLDER MASK [F] AS R", "FOLDER"},
    {"INVFOL", "INPBOX MASK [M] INVFOL MASK [F] AS R", "INVFOL"},
    {"LEFTBOX", "INPBOX MASK [M] LEFTBOX L A AS R", "LEFTBOX"},
    {"LISTBOX", "INPBOX MASK [M] LISTBOX L A AS R", "LISTBOX"},
    {"PICKBOX", "INPBOX MASK [M] PICKBOX L A AS R", "PICKBOX"},
    {"TITLED", "INPBOX MASK [M] TITLED 'T' AS R", "TITLED"},
    {"TREEBOX", "INPBOX MASK [M] TREEBOX L A AS R", "TREEBOX"},
};

// The first statement's tag, and the first item's when `item` is set; "error: ..." if refused.
std::string first_tag(const char* text, bool item) {
    // The parser and its tree end with this function, so the tag is returned as a string of its
    // own and not as a reference into a node.
    grammar::ScriptParser parser;
    try {
        const grammar::Node* first = parser.parseGrammar(text)->statements->front();
        if (!item) return first->tag;
        // The count is tested first, because front() on an empty list is undefined.
        return first->itemsSize() == 0 ? "no item" : first->items->front()->tag;
    } catch (const grammar::grammar_exception& e) {
        // A refusal becomes a text that matches no tag, so the caller's comparison fails and shows
        // the parser's message while the other samples still run.
        return std::string("error: ") + e.what();
    }
}

TEST(ScriptCoverage, EveryDialectWordParses) {
    // Used only for its tables; each sample is parsed by a parser of its own in first_tag.
    const grammar::ScriptParser parser;
    const struct {
        const std::unordered_map<std::string, grammar::Parser::ParseMember>* table;
        // A span lets arrays of different lengths share one field type.
        std::span<const Sample> samples;
        bool item;
    } groups[] = {
        {&parser.scriptStatementParsers, STATEMENTS, false},
        {&parser.scopeTypeKeywords, TYPE_WORDS, false},
        {&parser.boxItemParsers, BOX_ITEMS, true},
    };
    for (const auto& group : groups) {
        // Indexes the rows by keyword for the check below. If a keyword has two rows the map keeps
        // the last, but the loop over the span still parses both.
        std::map<std::string, const Sample*> samples;
        for (const Sample& s : group.samples) samples[s.keyword] = &s;
        // The check goes from the table to the samples, so it finds a word without a row. A row
        // whose keyword is not in the table is not reported by it.
        for (const auto& [word, reader] : *group.table) {
            if (samples.find(word) == samples.end()) ADD_FAILURE() << "no sample statement for " << word;
        }
        for (const Sample& s : group.samples) EXPECT_EQ(first_tag(s.text, group.item), s.tag) << s.text;
    }
    // The type words other than ANY are found in the type keyword table, behind a scope word.
    for (const Sample& s : TYPE_WORDS)
        if (std::string(s.keyword) != "ANY") { EXPECT_TRUE(parser.declarationKeywords.contains(s.keyword)) << s.keyword; }
}

TEST(ScriptCoverage, CutAndDamagedStatementsEndCleanly) {
    std::vector<std::string> texts;
    // The spans are written out because the arrays differ in length, and a braced list needs
    // elements of one type.
    for (const auto& samples : {std::span<const Sample>(STATEMENTS), std::span<const Sample>(TYPE_WORDS),
                                std::span<const Sample>(BOX_ITEMS)})
        for (const Sample& s : samples) texts.push_back(s.text);
    const std::filesystem::path seeds = std::filesystem::path(TVL_SOURCE_DIR) / "fuzz/corpus/script_parser";
    // Each entry of the directory is read as a text, so it should hold only files. A missing
    // directory makes the iterator throw, which fails the test instead of silently dropping the
    // seeds.
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) texts.push_back(read_file(entry.path()));
    // One parser serves all the texts on purpose of the check: state left behind by a refused text
    // would affect the parses that follow.
    grammar::ScriptParser parser;
    // Only the parser's own exception is swallowed. Any other exception leaves the lambda and is
    // reported by EXPECT_NO_THROW together with the text.
    auto parses = [&parser](const std::string& text) {
        try {
            parser.parseGrammar(text);
        } catch (const grammar::grammar_exception&) {
        }
    };
    for (const std::string& text : texts) {
        // The upper bound is included so that the uncut text is parsed too, as the last prefix.
        // "NXLDAP", with six characters, gives seven prefixes and six texts with one byte removed.
        // The work grows with the square of the length, so long seeds are costly.
        for (size_t n = 0; n <= text.size(); ++n) {
            EXPECT_NO_THROW(parses(text.substr(0, n))) << text.substr(0, n);
            // Removes the byte at n and keeps the rest. The condition is needed because at n ==
            // size there is no byte to remove and substr(n + 1) would throw std::out_of_range.
            if (n < text.size()) { EXPECT_NO_THROW(parses(text.substr(0, n) + text.substr(n + 1))); }
        }
    }
}

}  // namespace
