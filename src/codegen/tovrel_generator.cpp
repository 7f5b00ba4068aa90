// The Tovrel generator's tables, reference contexts, list walks and file-level entry.
#include "codegen/tovrel_generator.h"

#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include "codegen/scoped_value.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/tvf.h"

namespace grammar {

namespace {

using G = TovrelGenerator;

// Pairs a tag with a member that returns nothing. Both statement tables use this shape, and
// statementHandler later wraps the member so that it yields 0 like a walk without a cell.
struct StatementRow {
    const char* tag;
    void (G::*member)(Node*);
};

// The value-side counterpart of StatementRow: the member returns an int, the number of the cell or
// class it produced, and expressionHandler passes that number on unchanged.
struct ExpressionRow {
    const char* tag;
    int (G::*member)(Node*);
};

// Statements of the language, by tag.
const StatementRow instructionRows[] = {
    {"ADDMEN", &G::instructionAddX}, {"ADDITM", &G::instructionAddX},
    {"APPEND", &G::instructionAppend},
    {"ASKUI", &G::instructionRetEqExpWith}, {"CALLILOG", &G::instructionRetEqExpWith},
    {"CALLOCX", &G::instructionRetEqExpWith}, {"CALLUI", &G::instructionRetEqExpWith},
    {"GETUI", &G::instructionRetEqExpWith}, {"LISTIMP", &G::instructionRetEqExpWith},
    {"REPORT", &G::instructionRetEqExpWith}, {"SELDEST", &G::instructionRetEqExpWith},
    {"SELIMP", &G::instructionRetEqExpWith},
    {"ASSIGN", &G::instructionAssign},
    {"BREAK", &G::instructionBreak},
    {"CALL", &G::instructionCall},
    {"CASE", &G::instructionCase},
    {"CLBEXECUTE", &G::instructionClbExecute},
    {"COMMENT", &G::instructionComment},
    {"DBGAFF", &G::instructionDbgaff},
    {"DBGETNA", &G::instructionDbgEtna},
    {"DEFAULT", &G::instructionDefault},
    {"DELA", &G::instructionInsaDela}, {"INSA", &G::instructionInsaDela},
    {"EDI", &G::instructionDynNameStatement}, {"MEN", &G::instructionDynNameStatement},
    {"NAP", &G::instructionDynNameStatement}, {"PMT", &G::instructionDynNameStatement},
    {"REB", &G::instructionDynNameStatement}, {"RUN", &G::instructionDynNameStatement},
    {"ELSE", &G::instructionElse},
    {"ELSIF", &G::instructionElsif},
    {"END", &G::instructionEnd},
    {"ENDCASE", &G::instructionEndCase},
    {"ENDIF", &G::instructionEndIf},
    {"FOR", &G::instructionFor},
    {"FUNPROG", &G::instructionFunprog},
    {"FREEGROUP", &G::instructionResultNode1},
    {"FREEZEINSTANCE", &G::instructionResultNode1},
    {"FREEINSTANCE", &G::instructionFreeInstance},
    {"GOSUB", &G::instructionGoSub},
    {"GOTO", &G::instructionGo}, {"ONERRGO", &G::instructionGo}, {"ONINTGO", &G::instructionGo},
    {"HEADER", &G::instructionHeader},
    {"IF", &G::instructionIf},
    {"INFIMG", &G::instructionInfimg},
    {"INTER", &G::instructionXInter}, {"NOINTER", &G::instructionXInter},
    {"KILL", &G::instructionKill},
    {"LABEL", &G::instructionLabel},
    {"NEXT", &G::instructionNext},
    {"ONEVENT", &G::instructionOnEvent},
    {"ONKEY", &G::instructionOnKey},
    {"OPTVLLISTEN", &G::instructionOptvllisten},
    {"RAZ", &G::instructionRaz},
    {"READPATCHLINE", &G::instructionReadPatchLine},
    {"REPEAT", &G::instructionRepeat},
    {"RESUME", &G::instructionEndLabel}, {"RETURN", &G::instructionEndLabel},
    {"SEND", &G::instructionExpWith},
    {"SETINSTANCE", &G::instructionSetInstance},
    {"SETINSTANCENOSYS", &G::instructionSetInstance},
    {"SETSTC", &G::instructionSetInstance},
    {"SETMODE", &G::instructionSetMode},
    {"SORTA", &G::instructionSorta},
    {"SLEEP", &G::instruction},
    {"EXECWS", &G::instruction},
    {"STATEMENT", &G::instructionStatement},
    {"SUBPROG", &G::instructionSubprog},
    {"SYSTEM", &G::instructionSystem},
    {"UNTIL", &G::instructionUntil},
    {"VARIABLE_DECL", &G::instructionVariableDeclaration},
    {"WEND", &G::instructionWend},
    {"WHEN", &G::instructionWhen},
    {"WHILE", &G::instructionWhile},
    {"CALLMET", &G::instructionXMetCallmet},
    {"CLOSE", &G::instructionClose},
    {"CLOSECOM", &G::instructionCloseCom},
    {"ENDOFFILE", &G::instructionEndOfFile},
    {"FILES", &G::instructionFiles},
    {"GETSEQ", &G::instructionXseq}, {"PUTSEQ", &G::instructionXseq},
    {"INFTXT", &G::instructionInftxt},
    {"IOMODE", &G::instructionIoMode},
    {"OPEN", &G::instructionOpen},
    {"PARSEINSTANCE", &G::instructionParseInstance},
    {"RDSEQ", &G::instructionRdseq},
    {"SEEK", &G::instructionSeek},
    {"SETLOB", &G::instructionSetLob},
    {"VLQRECV", &G::instructionVlqRecv},
    {"VLQSEND", &G::instructionVlqSend},
    {"WRSEQ", &G::instructionWrseq},
};

// Table statements, by tag.
const StatementRow fileInstructionRows[] = {
    {"ANASQL", &G::fileInstructionSql}, {"EXECSQL", &G::fileInstructionSql},
    {"CLLDAP", &G::fileInstructionRptX}, {"OPLDAP", &G::fileInstructionRptX},
    {"OPSOCK", &G::fileInstructionRptX}, {"RPTSTAT", &G::fileInstructionRptX},
    {"RPTFILE", &G::fileInstructionRptX},
    {"COLUMNS", &G::fileInstructionColumns},
    {"COMMIT", &G::fileInstructionCommit},
    {"DELETE", &G::fileInstructionDelete},
    {"DELETEBYKEY", &G::fileInstructionModifyByKey}, {"REWRITE", &G::fileInstructionModifyByKey},
    {"REWRITEBYKEY", &G::fileInstructionModifyByKey},
    {"FLUSH", &G::fileInstructionWrite}, {"WRITE", &G::fileInstructionWrite},
    {"WRITEB", &G::fileInstructionWrite},
    {"LINK", &G::fileInstructionLink},
    {"LOCK", &G::fileInstructionXLock}, {"UNLOCK", &G::fileInstructionXLock},
    {"LOGICCLOSE", &G::fileInstructionLogicClose},
    {"LOOK", &G::fileInstructionRead}, {"READ", &G::fileInstructionRead},
    {"READLOCK", &G::fileInstructionRead},
    {"NXLDAP", &G::fileInstructionNxLdap},
    {"ROLLBACK", &G::fileInstructionRollback},
    {"SRLDAPBS", &G::fileInstructionSrld}, {"SRLDAPLV", &G::fileInstructionSrld},
    {"SRLDAPTR", &G::fileInstructionSrld},
    {"TRBEGIN", &G::fileInstructionTrBegin},
    {"UPDATE", &G::fileInstructionUpdate},
};

// Value-side nodes, by tag ("OP" goes to the virtual operator dispatch).
const ExpressionRow expressionRows[] = {
    {"ARG", &G::manageArg},
    {"ASSIGNUPDATE", &G::manageAssignUpdate},
    {"BOOLEAN", &G::manageLiteral}, {"DATE", &G::manageLiteral}, {"DECIMAL", &G::manageLiteral},
    {"INTEGER", &G::manageLiteral}, {"STRING", &G::manageLiteral},
    {"CALLCLASPARAM", &G::manageCallClassParam},
    {"CLAS", &G::manageClass},
    {"DYN", &G::manageDyn},
    {"IDENT", &G::manageIdent},
    {"INDEX", &G::manageIndex},
    {"MISSINGVALUE", &G::manageMissingValue},
    {"NULL", &G::manageNull},
    {"PROP", &G::manageProp},
    {"SYMBOL", &G::manageSymbol},
    {"SYSTEM", &G::manageSystem},
    {"VC", &G::manageVc},
    {"EVALUE", &G::manageEvalue},
    {"FCALL", &G::manageFcall},
    {"FMET", &G::manageFmet},
    {"FUNC", &G::manageFunc},
    {"FUNCIU", &G::manageFunciu},
    {"NEWINSTANCE", &G::manageNewInstance},
    {"SIGMA", &G::manageSigma},
    {"VAR", &G::manageVar},
    {"VAR2", &G::manageVar2},
    {"VARIABLE", &G::manageFromVariable},
    {"DIM", &G::manageDim},
    {"TYPE", &G::manageType},
    {"CHOOSEITEM", &G::manageChooseItem},
    {"COLUMN", &G::manageColumn},
    {"FIELD", &G::manageField},
    {"FILE", &G::manageFile},
    {"FOLDER", &G::manageFolder},
    {"HINT", &G::manageHint},
    {"ITEM", &G::manageItem},
    {"KEY", &G::manageKey},
    {"LINKITEM", &G::manageLinkItem},
    {"ORDER", &G::manageOrder},
    {"ORDERITEM", &G::manageOrderItem},
    {"SQLDECL", &G::manageSqlDecl},
    {"WHERE", &G::manageWhere},
    {"WHEREKEY", &G::manageWhereKey},
};

// Data-type keywords of declarations.
const std::pair<const char*, RuntimeType> dataTypeRows[] = {
    {"INTEGER", {36, 302, false, true}},    {"SHORTINT", {69, 301, false, true}},
    {"LIBELLE", {70, 300, false, true}},    {"TINYINT", {70, 300, false, true}},
    {"DECIMAL", {73, 303, false, true}},    {"DOUBLE", {37, 305, false, true}},
    {"FLOAT", {74, 304, false, true}},      {"DATE", {71, 307, false, true}},
    {"DATETIME", {241, 384, false, true}},  {"BOOLEAN", {256, 299, false, true}},
    {"CHAR", {38, 378, true, false}},       {"SCHAR", {189, 306, true, false}},
    {"CLBFILE", {187, 381, true, false}},   {"BLBFILE", {181, 380, true, false}},
    {"UUIDENT", {240, 383, false, false}},  {"INSTANCE", {213, 369, false, false}},
};

}  // namespace

// Turns the static rows into lookup maps whose handlers are bound to this object. emplace keeps an
// entry that is already there, so a tag repeated within one table would silently keep its first
// row. SYSTEM stands in both the statement and the expression rows without conflict, because each
// kind has its own map.
TovrelGenerator::TovrelGenerator() {
    for (const auto& [keyword, type] : dataTypeRows) dataTypes.emplace(keyword, type);
    for (const StatementRow& row : instructionRows)
        instructionHandlers.emplace(row.tag, statementHandler(row.member));
    for (const StatementRow& row : fileInstructionRows)
        fileInstructionHandlers.emplace(row.tag, statementHandler(row.member));
    // Only the expression map is emptied first. Without this, an entry already present under one
    // of these tags would win over the row below, since emplace does not overwrite.
    expressionHandlers.clear();
    for (const ExpressionRow& row : expressionRows)
        expressionHandlers.emplace(row.tag, expressionHandler(row.member));
    // Operators share manageOperator with instructionStatement, so an operator used as a value and
    // one standing as a statement go through the same code; here its result is kept, there it is
    // dropped.
    expressionHandlers.emplace("OP", [this](Node* n) { return manageOperator(n); });
    // The base context must exist before the first walk: pushContext stacks on top of it and
    // popContext refuses to remove it.
    contexts.emplace_front();
}

TovrelGenerator::~TovrelGenerator() = default;

// Adapts a void member to the common handler signature. The lambda captures this, so a handler is
// tied to the generator that built it and must not outlive it or be handed to another instance.
Generator::Handler TovrelGenerator::statementHandler(StatementMember member) {
    return [this, member](Node* n) {
        (this->*member)(n);
        // A statement leaves no cell for a parent to link, and 0 is the number that the chaining
        // code takes as nothing to link from.
        return 0;
    };
}

Generator::Handler TovrelGenerator::expressionHandler(ExpressionMember member) {
    return [this, member](Node* n) { return (this->*member)(n); };
}

// Maps a compound assignment's tag to the character code of the arithmetic it applies, so PLUSEQ
// gives '+', which is 43 in ASCII. The table is built on the first call and then shared by all
// generators, so callers get a const reference.
const std::unordered_map<std::string, int>& TovrelGenerator::assignOperators() {
    static const std::unordered_map<std::string, int> table = {
        {"PLUSEQ", '+'}, {"MINUSEQ", '-'}, {"MULEQ", '*'}, {"DIVEQ", '/'}};
    return table;
}

// Resets the state a previous script may have left before the base class opens. clearContext
// touches just the current context, so this relies on earlier pushes having been popped.
void TovrelGenerator::open() {
    clearContext();
    expressionType = 0;
    Generator::open();
}

// Remembers the root's header for save, which passes it on with the generated code. After a
// negative status, or with a null root, sourceHead keeps its earlier value.
int TovrelGenerator::close(Node* root) {
    const int st = Generator::close(root);
    if (st >= 0 && root != nullptr) sourceHead = root->header;
    return st;
}

// The new context goes in front and becomes the current one; the caller's stays beneath it
// untouched. The returned reference is valid only until the matching popContext.
s_Context& TovrelGenerator::pushContext() {
    contexts.emplace_front();
    return contexts.front();
}

// A pop with one context left does nothing, so front() has an element to return even after an
// unmatched call.
void TovrelGenerator::popContext() {
    // The constructor's context stays: every push is paired with a pop.
    if (contexts.size() > 1) contexts.pop_front();
}

// Empties the current context in place instead of replacing it, so references to it remain valid.
// Contexts lower in the stack keep their contents.
void TovrelGenerator::clearContext() {
    s_Context& c = getContext();
    c.targets.clear();
    c.throughObject = false;
    c.isMethod = false;
    c.depth = 0;
    c.distinctTargets = 0;
}

namespace {


// A context pushed for one walk and popped after it, also by an exception.
class ScopedContext {
public:
    // Whether to push is decided once, here. An inactive guard stores a null pointer, which makes
    // the destructor skip its pop too, so the two cannot get out of step.
    explicit ScopedContext(TovrelGenerator& g, bool active) : g_(active ? &g : nullptr) {
        if (g_ != nullptr) g_->pushContext();
    }
    ~ScopedContext() {
        if (g_ != nullptr) g_->popContext();
    }
    // A copy would pop a second time for a single push and remove a context that belongs to an
    // outer walk.
    ScopedContext(const ScopedContext&) = delete;
    ScopedContext& operator=(const ScopedContext&) = delete;

private:
    TovrelGenerator* g_;
};

}  // namespace

// Walks the node with symbolMode on. The guard lives until the walk has returned, so nested walks
// see the mode as well.
int TovrelGenerator::walkNodeWithSymbol(Node* node) {
    const ScopedValue<bool> mode(symbolMode, true);
    return walkNode(node);
}

// The general form of walkNodeWithSymbol: the mode may also be false, to switch symbols off inside
// a walk that has them on, and the callback decides what is done with the node instead of a plain
// walkNode.
int TovrelGenerator::walkWithSymbol(
    Node* node, bool mode, const std::function<int(TovrelGenerator&, Node*)>& callback) {
    const ScopedValue<bool> saved(symbolMode, mode);
    return callback(*this, node);
}

// With fresh set, whatever the walk gathers goes into a context of its own and is discarded
// afterwards; otherwise it adds to the caller's. The result is computed before the guard pops, so
// it survives the context.
int TovrelGenerator::walkNodeWithContext(Node* node, bool fresh) {
    const ScopedContext context(*this, fresh);
    return walkNode(node);
}

// Swaps the handler of a known tag and returns the old one, which the caller must keep in order to
// put it back, as walkNodes does. An unknown tag throws std::out_of_range from at(), so handlers
// can be replaced here but not added.
Generator::Handler TovrelGenerator::setWalkNodeFunction(const std::string& tag,
                                                        Handler handler) {
    Handler& slot = expressionHandlers.at(tag);
    Handler previous = std::move(slot);
    slot = std::move(handler);
    return previous;
}

// Walks the list in order and returns one number per node, zeros and class numbers included, so
// results line up with the nodes. With chain set, neighbours are linked: cells 10, 11, 12 give the
// links 10 to 11 and 11 to 12. If the middle node yields a class number instead, neither link is
// made and 12 is not joined to 10. A null list returns at once and leaves expressionType alone.
std::vector<int> TovrelGenerator::walkNodes(const NodeList* nodes, bool chain, bool context,
                                            const HandlerMap* overrides) {
    std::vector<int> results;
    if (nodes == nullptr) return results;
    // The handlers replaced for this walk, put back however it ends.
    struct Overridden {
        TovrelGenerator& g;
        std::vector<std::pair<std::string, Handler>> saved;
        // The lookup by [] finds an existing entry, because a tag is saved only after
        // setWalkNodeFunction has succeeded for it.
        ~Overridden() {
            for (auto& [tag, handler] : saved) g.expressionHandlers[tag] = std::move(handler);
        }
    } overridden{*this, {}};
    // The guard exists before the first swap, so if a later tag is unknown and throws, the
    // handlers already replaced are still restored. Each handler is copied in, which leaves the
    // caller's map usable for another walk.
    if (overrides != nullptr)
        for (const auto& [tag, handler] : *overrides)
            overridden.saved.emplace_back(tag, setWalkNodeFunction(tag, handler));
    // Set once before the loop and not restored after it: a value left by one element's walk is
    // still there for the next, and the caller finds whatever the last one left. An empty list
    // sets it too.
    expressionType = 312;
    int previous = 0;
    for (Node* node : *nodes) {
        // With context set, each element gets its own context, so neighbours in the list do not
        // see each other's targets.
        const int r = walkNodeWithContext(node, context);
        // A class number is no cell: nothing is linked to it or through it. A walk that replaces
        // the class handler (KILL, RAZ) makes a cell of a class alone.
        const bool classNumber = walksToClassNumber(node) && !(overrides != nullptr && overrides->count("CLAS") != 0);
        // Only the left side is tested for zero. For results 10, 0, 12 the call is made with 10
        // and 0, and then 12 stays unlinked because previous is 0. Callers that must bridge such
        // gaps link the cells themselves, as chainSkippingZeros does.
        if (chain && previous > 0 && !classNumber) grammar->chainExpressions(previous, r);
        results.push_back(r);
        // Resetting to 0 after a class number keeps the next element from being linked through a
        // number that does not index a cell.
        previous = classNumber ? 0 : r;
    }
    return results;
}

// Returns a reference into the table, valid as long as the generator. Keywords are matched
// exactly, in upper case as the rows spell them; an unknown one throws instead of falling back to
// a default type.
const RuntimeType& TovrelGenerator::getRuntimeType(const std::string& keyword) const {
    const auto found = dataTypes.find(keyword);
    if (found == dataTypes.end())
        throw grammar_exception("no runtime type found for node's type " + keyword);
    return found->second;
}

// Returns a status and the script's text: 0 with the text, or a negative status with an empty
// string. A failure of tvf_path is handed back as it came, while a file that cannot be opened
// gives -20 and an empty one -19, both reported here.
std::pair<int, std::string> TovrelGenerator::loadScript(const s_chf* source) {
    char path[256] = "";
    const int st = tvf_path(source, path);
    if (st < 0) return {st, std::string()};
    // Binary mode keeps the line ends as they are stored, on Windows too, so the text is the
    // file's exact bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err_tvl(20, "%s", path);
        return {-20, std::string()};
    }
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named text.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) {
        err_tvl(19, "%s", source->canonical);
        return {-19, std::string()};
    }
    return {0, std::move(text)};
}

// Loads, generates and saves, each step running only if the one before succeeded. Any loading
// failure comes back as -19, even when loadScript gave -20.
int TovrelGenerator::compile(const s_chf* source, const s_chf* target, int release,
                             TypeScript type, int saveOption) {
    return guardedCompilation(source->name != nullptr ? source->name : "", [&] {
        const auto loaded = loadScript(source);
        if (loaded.first < 0) {
            err_tvl(19, "%s", source->canonical);
            return -19;
        }
        const int r = generate(loaded.second, nullptr);
        // Zero stops here as well as a negative result: only a positive one goes on to save, so
        // the target is not written by this call otherwise.
        if (r <= 0) return r;
        return save(target, release, type, saveOption);
    });
}

// Needs a grammar from an earlier generation and throws without one. The sourceHead recorded by
// close goes along with it.
int TovrelGenerator::save(const s_chf* target, int release, TypeScript type, int saveOption) {
    if (!grammar) throw grammar_exception("nothing generated to save");
    return grammar->save(target, release, type, saveOption, sourceHead);
}

// Rethrows the stored exception to sort it by type and turns it into an error status. thrown must
// hold an exception, as rethrowing a null pointer is undefined. The bad_alloc handler has to come
// first: it derives from std::exception, so in the other order running out of memory would be
// reported as an ordinary failure.
int compilationFailed(const char* name, std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        // Memory ran out somewhere in the compilation: the compilation ends, the process goes on.
        return err_tvl(31, "The compilation of file %s ran out of memory", name);
    } catch (const std::exception& e) {
        return err_tvl(26, "The compilation of file %s failed with error:%s", name, e.what());
    } catch (...) {
        // Catches thrown values not derived from std::exception, which have no what() to quote, so
        // that they too end as a status instead of escaping to the caller.
        return err_tvl(26, "The compilation of file %s failed with error:unknown exception", name);
    }
}

// --- Statements built with the core ----------------------------------------------------------

void TovrelGenerator::instructionStatement(Node* node) { manageOperator(node); }

// The node is not read; reaching the end of the source just closes the block through the grammar.
void TovrelGenerator::instructionEndOfFile(Node*) { grammar->closeBlock(true); }

}  // namespace grammar
