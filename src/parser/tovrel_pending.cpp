// Readers of statements, declarations and term keywords whose grammar is not built yet: each
// refuses its keyword with an error naming it, so that no such statement is passed over
// silently.
#include "parser/tovrel_parser.h"

namespace grammar {

// Gives a group of reader members one shared body: each hands its node to notBuilt, which throws
// an error made from the node's tag and does not return. When parseGrammarImpl dispatches a
// keyword, it creates the node from the upper-cased word, so a line `flush` is refused with "no
// reader built for FLUSH". The throw leaves that loop before root->addStatement, so the refused
// node does not join the root's statements. Nothing is read from the text and no field of the node
// is set.
void TovrelParser::notBuilt(Node* node) { throw error("no reader built for " + node->tag); }

// Virtual, so a dialect that overrides it is reached even through a pointer to this member held in
// a keyword table.
void TovrelParser::parseVarDecl(Node* node) { notBuilt(node); }
// The signature has to stay as it is, taking a Node* and returning nothing, because the dispatch
// loop calls readers through a member pointer with the node as the sole argument.
void TovrelParser::parseAnaExecSql(Node* node) { notBuilt(node); }
void TovrelParser::parseAppend(Node* node) { notBuilt(node); }
void TovrelParser::parseAssign(Node* node) { notBuilt(node); }
void TovrelParser::parseBREAK(Node* node) { notBuilt(node); }
void TovrelParser::parseCALL(Node* node) { notBuilt(node); }
// Throws before anything is put on openBlocks, so the error names the keyword itself and the check
// for unterminated blocks at the end of the text is not reached.
void TovrelParser::parseCASE(Node* node) { notBuilt(node); }
void TovrelParser::parseCLOSE(Node* node) { notBuilt(node); }
void TovrelParser::parseCOLUMNS(Node* node) { notBuilt(node); }
void TovrelParser::parseCONVXML(Node* node) { notBuilt(node); }
void TovrelParser::parseChgtfd(Node* node) { notBuilt(node); }
void TovrelParser::parseClassIdWith(Node* node) { notBuilt(node); }
void TovrelParser::parseClbExecute(Node* node) { notBuilt(node); }
void TovrelParser::parseDEFAULT(Node* node) { notBuilt(node); }
void TovrelParser::parseDELETE(Node* node) { notBuilt(node); }
void TovrelParser::parseDELETEBYKEY(Node* node) { notBuilt(node); }
void TovrelParser::parseDynNameStatement(Node* node) { notBuilt(node); }
// openBlocks is not consulted, so the message is the same whether or not a matching block is open.
void TovrelParser::parseELSE(Node* node) { notBuilt(node); }
void TovrelParser::parseELSIF(Node* node) { notBuilt(node); }
void TovrelParser::parseENDCASE(Node* node) { notBuilt(node); }
void TovrelParser::parseENDIF(Node* node) { notBuilt(node); }
void TovrelParser::parseEnd(Node* node) { notBuilt(node); }
void TovrelParser::parseExpsStatement(Node* node) { notBuilt(node); }
void TovrelParser::parseFLUSH(Node* node) { notBuilt(node); }
void TovrelParser::parseFOR(Node* node) { notBuilt(node); }
void TovrelParser::parseFile(Node* node) { notBuilt(node); }
void TovrelParser::parseFilterChoose(Node* node) { notBuilt(node); }
void TovrelParser::parseFreeInstance(Node* node) { notBuilt(node); }
void TovrelParser::parseGo(Node* node) { notBuilt(node); }
void TovrelParser::parseIF(Node* node) { notBuilt(node); }
void TovrelParser::parseIOMODE(Node* node) { notBuilt(node); }
// The message uses the tag, not the member's name, so a member entered in the tables under several
// keywords reports the one that was written.
void TovrelParser::parseInsDelA(Node* node) { notBuilt(node); }
void TovrelParser::parseInstanceWith(Node* node) { notBuilt(node); }
void TovrelParser::parseLINK(Node* node) { notBuilt(node); }
void TovrelParser::parseLOGICCLOSE(Node* node) { notBuilt(node); }
void TovrelParser::parseNEXT(Node* node) { notBuilt(node); }
void TovrelParser::parseOPENI(Node* node) { notBuilt(node); }
void TovrelParser::parseOPENIO(Node* node) { notBuilt(node); }
void TovrelParser::parseOPENO(Node* node) { notBuilt(node); }
void TovrelParser::parseOnerrgo(Node* node) { notBuilt(node); }
void TovrelParser::parseParameter(Node* node) { notBuilt(node); }
void TovrelParser::parseRDSEQ(Node* node) { notBuilt(node); }
void TovrelParser::parseREPEAT(Node* node) { notBuilt(node); }
void TovrelParser::parseREWRITE(Node* node) { notBuilt(node); }
void TovrelParser::parseREWRITEBYKEY(Node* node) { notBuilt(node); }
void TovrelParser::parseRead(Node* node) { notBuilt(node); }
void TovrelParser::parseResultNode(Node* node) { notBuilt(node); }
void TovrelParser::parseRetEqExpWith(Node* node) { notBuilt(node); }
void TovrelParser::parseSEEK(Node* node) { notBuilt(node); }
void TovrelParser::parseSETMODE(Node* node) { notBuilt(node); }
void TovrelParser::parseSORTA(Node* node) { notBuilt(node); }
void TovrelParser::parseScope(Node* node) { notBuilt(node); }
void TovrelParser::parseSetStc(Node* node) { notBuilt(node); }
void TovrelParser::parseSystemExp(Node* node) { notBuilt(node); }
void TovrelParser::parseTRBEGIN(Node* node) { notBuilt(node); }
void TovrelParser::parseUNTIL(Node* node) { notBuilt(node); }
void TovrelParser::parseUPDATE(Node* node) { notBuilt(node); }
void TovrelParser::parseWEND(Node* node) { notBuilt(node); }
void TovrelParser::parseWHEN(Node* node) { notBuilt(node); }
// The condition is left unread, so a mistake inside it is not reported; the refusal of the keyword
// comes first.
void TovrelParser::parseWHILE(Node* node) { notBuilt(node); }
void TovrelParser::parseWRITE(Node* node) { notBuilt(node); }
void TovrelParser::parseWRITEB(Node* node) { notBuilt(node); }
void TovrelParser::parseWRSEQ(Node* node) { notBuilt(node); }
void TovrelParser::parseXLock(Node* node) { notBuilt(node); }
void TovrelParser::parseXMetCallmet(Node* node) { notBuilt(node); }
void TovrelParser::parseXSeq(Node* node) { notBuilt(node); }
void TovrelParser::parseInstance(Node* node) { notBuilt(node); }
// Declared among the readers of terms. The error carries whatever tag the caller gave the node, so
// the tag must be set before the call.
void TovrelParser::parseFunc(Node* node) { notBuilt(node); }
void TovrelParser::parseTYPE(Node* node) { notBuilt(node); }

}  // namespace grammar
