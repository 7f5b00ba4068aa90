// Every keyword of the parser's statement and declaration tables that has a reader parses a
// statement of its own, in-process and through compile_probe parse on one script holding them
// all; the probe refuses a bad statement with its message and a status other than 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "parser/statement_cases.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

using namespace tvltest;

namespace {

// A row ties a table word to a text that uses it and to the node expected from that text.
struct Sample {
    // Looked up with the word of a parser table entry, so it must be spelled exactly as it is
    // there.
    const char* keyword;
    const char* text;  // a whole text, blocks closed
    const char* tag;   // the tag of its first statement
};

// A keyword that gains a reader needs a row here, or EveryKeywordWithAReaderParses fails. Words
// that live only inside a block bring the whole block, so ELSE and ENDIF expect the tag IF, and
// NEXT expects FOR. Type words share VARIABLE_DECL. The rows are also joined into one script, so
// each text must be complete by itself, and the statements after END must still be parsed.
const Sample SAMPLES[] = {
    {"ANASQL", "ANASQL FROM A", "ANASQL"},
    {"APPEND", "APPEND A, B", "APPEND"},
    {"ASKUI", "ASKUI R = 1", "ASKUI"},
    {"ASSIGN", "ASSIGN A WITH 1", "ASSIGN"},
    {"BLBFILE", "BLBFILE B", "VARIABLE_DECL"},
    {"BLK", "BLK x y", "BLK"},
    {"BOOLEAN", "BOOLEAN B", "VARIABLE_DECL"},
    {"BOXCLR", "BOXCLR", "BOXCLR"},
    {"BREAK", "BREAK", "BREAK"},
    {"CALL", "CALL S", "CALL"},
    {"CALLILOG", "CALLILOG R", "CALLILOG"},
    {"CALLMET", "CALLMET M(1)", "CALLMET"},
    {"CALLOCX", "CALLOCX R", "CALLOCX"},
    {"CALLUI", "CALLUI R", "CALLUI"},
    {"CASE", "CASE X : WHEN 1 : ENDCASE", "CASE"},
    {"CHAR", "CHAR C(2)", "VARIABLE_DECL"},
    {"CHGFMT", "CHGFMT [F] Z WITH 1", "CHGFMT"},
    {"CHGTBK", "CHGTBK [F] Z", "CHGTBK"},
    {"CHGTFD", "CHGTFD [F] 1", "CHGTFD"},
    {"CHGTZN", "CHGTZN [F] Z", "CHGTZN"},
    {"CHOOSE", "CHOOSE [F] USING A", "CHOOSE"},
    {"CLBEXECUTE", "CLBEXECUTE A", "CLBEXECUTE"},
    {"CLBFILE", "CLBFILE C", "VARIABLE_DECL"},
    {"CLOSE", "CLOSE F", "CLOSE"},
    {"COLUMNS", "COLUMNS [F] (A)", "COLUMNS"},
    {"COMMIT", "COMMIT", "COMMIT"},
    {"CONST", "CONST INTEGER C", "VARIABLE_DECL"},
    {"CONVXML", "CONVXML N TO X", "CONVXML"},
    {"DATE", "DATE D", "VARIABLE_DECL"},
    {"DATETIME", "DATETIME D", "VARIABLE_DECL"},
    {"DBGAFF", "DBGAFF", "DBGAFF"},
    {"DBGETNA", "DBGETNA = 1", "DBGETNA"},
    {"DECIMAL", "DECIMAL D", "VARIABLE_DECL"},
    {"DEFAULT", "DEFAULT [F]", "DEFAULT"},
    {"DELA", "DELA T 1", "DELA"},
    {"DELETE", "DELETE [F]K", "DELETE"},
    {"DELETEBYKEY", "DELETEBYKEY [F]K", "DELETEBYKEY"},
    {"DISLBOX", "DISLBOX 1", "DISLBOX"},
    {"DOUBLE", "DOUBLE D", "VARIABLE_DECL"},
    {"EDI", "EDI E", "EDI"},
    {"ELSE", "IF A : ELSE : ENDIF", "IF"},
    {"ELSIF", "IF A : ELSIF B : ENDIF", "IF"},
    {"END", "END", "END"},
    {"ENDCASE", "CASE X : ENDCASE", "CASE"},
    {"ENDIF", "IF A : ENDIF", "IF"},
    {"EXECSQL", "EXECSQL SQL \"x\"", "EXECSQL"},
    {"EXECWS", "EXECWS", "EXECWS"},
    {"EXTERN", "EXTERN INTEGER E", "VARIABLE_DECL"},
    {"FILE", "FILE [F]", "FILES"},
    {"FILTER", "FILTER [F] WHERE A", "FILTER"},
    {"FLOAT", "FLOAT F", "VARIABLE_DECL"},
    {"FLUSH", "FLUSH [F]", "FLUSH"},
    {"FOR", "FOR I = 1 TO 2 : NEXT", "FOR"},
    {"FREE", "FREE X", "FREE"},
    {"FREEGROUP", "FREEGROUP X", "FREEGROUP"},
    {"FREEINSTANCE", "FREEINSTANCE X", "FREEINSTANCE"},
    {"FREEZEINSTANCE", "FREEZEINSTANCE = X", "FREEZEINSTANCE"},
    {"FUNPROG", "FUNPROG F(A)", "FUNPROG"},
    {"GETSEQ", "GETSEQ 1, A", "GETSEQ"},
    {"GETUI", "GETUI R", "GETUI"},
    {"GLOBAL", "GLOBAL INTEGER G", "VARIABLE_DECL"},
    {"GOSUB", "GOSUB L", "GOSUB"},
    {"GOTO", "GOTO L", "GOTO"},
    {"HLPBOX", "HLPBOX", "HLPBOX"},
    {"IF", "IF A : ENDIF", "IF"},
    {"INSA", "INSA T 1", "INSA"},
    {"INSLI", "INSLI [F] Z", "INSLI"},
    {"INSTANCE", "INSTANCE O USING C", "VARIABLE_DECL"},
    {"INTEGER", "INTEGER I", "VARIABLE_DECL"},
    {"INTER", "INTER", "INTER"},
    {"IOMODE", "IOMODE m 1", "IOMODE"},
    {"KILL", "KILL A", "KILL"},
    {"LEFTBOX", "LEFTBOX x", "LEFTBOX"},
    {"LIBELLE", "LIBELLE L", "VARIABLE_DECL"},
    {"LINK", "LINK [F] WITH K = 1", "LINK"},
    {"LISTIMP", "LISTIMP R", "LISTIMP"},
    {"LOCAL", "LOCAL INTEGER L", "VARIABLE_DECL"},
    {"LOCK", "LOCK [F]", "LOCK"},
    {"LOGICCLOSE", "LOGICCLOSE F", "LOGICCLOSE"},
    {"LOOK", "LOOK [F]K", "LOOK"},
    {"MEN", "MEN M", "MEN"},
    {"NAP", "NAP N", "NAP"},
    {"NEXT", "FOR I = 1 TO 2 : NEXT I", "FOR"},
    {"NOINTER", "NOINTER", "NOINTER"},
    {"ONERRGO", "ONERRGO $E", "ONERRGO"},
    {"ONINTGO", "ONINTGO $I", "ONINTGO"},
    {"OPENI", "OPENI F", "OPEN"},
    {"OPENIO", "OPENIO F", "OPEN"},
    {"OPENO", "OPENO F", "OPEN"},
    {"PARSEINSTANCE", "PARSEINSTANCE O WITH T", "PARSEINSTANCE"},
    {"PIKLTB", "PIKLTB x", "PIKLTB"},
    {"PMT", "PMT P", "PMT"},
    {"POKLTB", "POKLTB x", "POKLTB"},
    {"PUTSEQ", "PUTSEQ 1, A", "PUTSEQ"},
    {"RAZ", "RAZ A", "RAZ"},
    {"RDSEQ", "RDSEQ A", "RDSEQ"},
    {"READ", "READ [F]K = 1", "READ"},
    {"READLOCK", "READLOCK [F]K = 1", "READLOCK"},
    {"REB", "REB R", "REB"},
    {"REPEAT", "REPEAT : UNTIL A", "REPEAT"},
    {"REPORT", "REPORT R", "REPORT"},
    {"RESUME", "RESUME", "RESUME"},
    {"RETURN", "RETURN 1", "RETURN"},
    {"REWRITE", "REWRITE [F]K", "REWRITE"},
    {"REWRITEBYKEY", "REWRITEBYKEY [F]K", "REWRITEBYKEY"},
    {"ROLLBACK", "ROLLBACK", "ROLLBACK"},
    {"RUN", "RUN R", "RUN"},
    {"SAIZO", "SAIZO [F] Z", "SAIZO"},
    {"SCHAR", "SCHAR S", "VARIABLE_DECL"},
    {"SEEK", "SEEK 1", "SEEK"},
    {"SELDEST", "SELDEST R", "SELDEST"},
    {"SELIMP", "SELIMP R", "SELIMP"},
    {"SETFCT", "SETFCT 1", "SETFCT"},
    {"SETGUS", "SETGUS 1", "SETGUS"},
    {"SETINSTANCE", "SETINSTANCE O", "SETINSTANCE"},
    {"SETINSTANCENOSYS", "SETINSTANCENOSYS O", "SETINSTANCENOSYS"},
    {"SETLOB", "SETLOB L WITH 1", "SETLOB"},
    {"SETMDU", "SETMDU 1", "SETMDU"},
    {"SETMODE", "SETMODE 1", "SETMODE"},
    {"SETSTC", "SETSTC [F]", "SETSTC"},
    {"SHORTINT", "SHORTINT S", "VARIABLE_DECL"},
    {"SLEEP", "SLEEP 1", "SLEEP"},
    {"SORTA", "SORTA T", "SORTA"},
    {"SUBPROG", "SUBPROG S", "SUBPROG"},
    {"SYSTEM", "SYSTEM \"ls\"", "SYSTEM"},
    {"TINYINT", "TINYINT T", "VARIABLE_DECL"},
    {"TRBEGIN", "TRBEGIN T", "TRBEGIN"},
    {"UNLOCK", "UNLOCK [F]", "UNLOCK"},
    {"UNTIL", "REPEAT : UNTIL 1", "REPEAT"},
    {"UPDATE", "UPDATE [F] WITH A = 1", "UPDATE"},
    {"UUIDENT", "UUIDENT U", "VARIABLE_DECL"},
    {"VALUE", "VALUE INTEGER V", "VARIABLE_DECL"},
    {"VARIABLE", "VARIABLE INTEGER V", "VARIABLE_DECL"},
    {"WEND", "WHILE A : WEND", "WHILE"},
    {"WHEN", "CASE X : WHEN DEFAULT : ENDCASE", "CASE"},
    {"WHILE", "WHILE A : WEND", "WHILE"},
    {"WRITE", "WRITE [F]", "WRITE"},
    {"WRITEB", "WRITEB [F]", "WRITEB"},
    {"WRSEQ", "WRSEQ A", "WRSEQ"},
};

TEST(StatementCoverage, EveryKeywordWithAReaderParses) {
    // Points into the static SAMPLES array, which outlives the map. If a keyword had two rows, the
    // later one would win.
    std::map<std::string, const Sample*> samples;
    for (const Sample& s : SAMPLES) samples[s.keyword] = &s;
    size_t checked = 0;
    // Walking the parser's own tables rather than SAMPLES is what reveals a keyword that has a
    // reader but no sample.
    for (const auto& table : {grammar::TovrelParser::statementKeywordTable(),
                              grammar::TovrelParser::declarationKeywordTable()}) {
        for (const auto& entry : table) {
            // An entry without a member has no reader, so it needs no sample.
            if (entry.member == nullptr) continue;
            const auto found = samples.find(entry.word);
            if (found == samples.end()) {
                // Reports the word and goes on, so one run lists every keyword that lacks a
                // sample.
                ADD_FAILURE() << "no sample statement for " << entry.word;
                continue;
            }
            ++checked;
            grammar::TovrelParser parser;
            const Sample& s = *found->second;
            try {
                const grammar::Node* root = parser.parseGrammar(s.text);
                // Fatal, unlike the other checks, because front() below needs an element.
                ASSERT_FALSE(root->statements->empty()) << s.text;
                // Only the first statement counts; the list also ends with the end-of-file node.
                // For a text that parsed to nothing, that node would come first and its tag would
                // not match.
                EXPECT_EQ(root->statements->front()->tag, s.tag) << s.text;
            } catch (const grammar::grammar_exception& e) {
                // A refusal is recorded with the parser's message, and the loop goes on to the
                // next keyword.
                ADD_FAILURE() << s.text << ": " << e.what();
            }
        }
    }
    // Guards against a pass that checked nothing, as would happen if the tables were empty or held
    // no entry with a reader.
    EXPECT_GT(checked, 0u);
}

// Whatever is left of a statement text, cut anywhere or short of one character, is parsed or
// refused with the parser's exception: never a crash or another failure.
TEST(StatementCoverage, CutAndDamagedStatementsEndCleanly) {
    std::vector<std::string> texts;
    for (const Sample& s : SAMPLES) texts.push_back(s.text);
    // The directory iterator throws when this directory does not exist, which fails the test.
    const std::filesystem::path seeds = std::filesystem::path(TVL_SOURCE_DIR) / "fuzz/corpus/tovrel_parser";
    for (const auto& entry : std::filesystem::directory_iterator(seeds))
        if (entry.path().filename().string().rfind("statement_", 0) == 0) texts.push_back(read_file(entry.path()));
    // Requires at least one seed file beyond the samples, so a renamed or emptied corpus cannot go
    // unnoticed.
    ASSERT_GT(texts.size(), std::size(SAMPLES));
    // One parser takes all the texts, so the loop also checks that a parse works after any number
    // of refused ones.
    grammar::TovrelParser parser;
    // Swallows the parser's own exception only. Any other type passes through and is reported by
    // EXPECT_NO_THROW.
    auto parses = [&parser](const std::string& text) {
        try {
            parser.parseGrammar(text);
        } catch (const grammar::grammar_exception&) {
        }
    };
    for (const std::string& text : texts) {
        // Runs from the empty text at 0 to the whole text at size(). A text of 5 characters such
        // as "NAP N" gives 6 prefixes and 5 texts short of one character, 11 parses in all.
        for (size_t n = 0; n <= text.size(); ++n) {
            EXPECT_NO_THROW(parses(text.substr(0, n))) << text.substr(0, n);
            // At n == size() there is no character to drop, and substr(n + 1) would itself throw
            // std::out_of_range. At size() - 1 it is valid and returns an empty string.
            if (n < text.size()) { EXPECT_NO_THROW(parses(text.substr(0, n) + text.substr(n + 1))); }
        }
    }
}

// Makes one shell word of any text. Within single quotes only the quote itself is special, so it
// is written as a closing quote, an escaped quote and an opening one: a'b becomes 'a'\''b'.
std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TEST(StatementCoverage, ProbePrintsTheTreeOfEveryStatement) {
    TempRoot root;
    std::string script;
    for (const Sample& s : SAMPLES) script += std::string(s.text) + "\n";
    const auto file = root.path() / "all.src";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the probe reads it.
    std::ofstream(file) << script;
    const Output r = run_shell(std::string(TVL_COMPILE_PROBE) + " parse --dialect tovrel " + file.string(),
                               root.tmp() / "err");
    // Stops here on failure, since the checks below read the output of a successful run; the
    // probe's error text is shown.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("(SCRIPT statements=[", 0), 0u) << r.out.substr(0, 200);
    // The end-of-file node closing the list shows that the parser reached the end of the script
    // and did not stop at an earlier statement.
    EXPECT_NE(r.out.find("(ENDOFFILE)])\n"), std::string::npos);
    // The parenthesis ties the match to the start of a node, not to a name inside one. A tag
    // shared by several samples is met by any of them; the pairing of each keyword with its tag is
    // checked by EveryKeywordWithAReaderParses.
    for (const Sample& s : SAMPLES)
        EXPECT_NE(r.out.find("(" + std::string(s.tag)), std::string::npos) << s.tag;
}

TEST(StatementCoverage, ProbeRefusesABadStatementFromStandardInput) {
    TempRoot root;
    const ParseCase cases[] = {
        {"WHILE a : IF b : WEND", "unexpected WEND following IF pos 21 near line 1:\n"},
        {"X = 1\nGETSEQ 3 4\n", ", missing pos 15 near line 2:\nGETSEQ 3 4\n"},
    };
    for (const ParseCase& c : cases) {
        // With '%s' the text is written byte for byte, with no escapes interpreted and no newline
        // added, which the expected positions rely on. The final "-" makes the probe read standard
        // input.
        const Output r = run_shell("printf '%s' " + quoted(c.text) + " | " + TVL_COMPILE_PROBE +
                                       " parse --dialect tovrel -",
                                   root.tmp() / "err");
        EXPECT_NE(r.status, 0) << c.text;
        // A refused text must leave standard output empty: no partial tree is printed before the
        // error.
        EXPECT_EQ(r.out, "") << c.text;
        EXPECT_EQ(r.err, c.expected) << c.text;
    }
}

}  // namespace
