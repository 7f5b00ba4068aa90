// Calls in the Tovrel generator: built-in functions by name, object methods as member names,
// method calls with arguments, script functions, and the special call forms (evalue, sigma,
// argument lists, new instances, typed local variables, values from variables).
//
// Parse-tree slots read here: the called function of FUNC and FUNCIU is `name`; FUNCIU's class
// list is `using_`; a new instance's name is `instance` and its allocation group `allocGroup`;
// the variables of a VARIABLE expression are `variables`, its further operands `as`, `where` and
// `order`.
#include <algorithm>

#include "codegen/scoped_value.h"
#include "codegen/tovrel_generator.h"

namespace grammar {

// Each row holds the function's code, whether its arguments are linked into one chain, and whether
// the call stores an expression type. manageFcall reads all three, so moving a row to another
// group changes the layout of the cell it produces. Two names may share a code, as FIND and
// FINDOBJ do with 98.
const std::unordered_map<std::string, BuiltinFunction>& TovrelGenerator::builtinFunctions() {
    static const std::unordered_map<std::string, BuiltinFunction> table = {
        // arguments linked, untyped
        {"ABS", {30, true, false}}, {"ACH", {21, true, false}}, {"ACOS", {15, true, false}},
        {"ADDMONTH", {101, true, false}}, {"TVLCIO", {71, true, false}},
        {"TVLCURRENTSCRIPTNAME", {231, true, false}}, {"TVLIOA", {127, true, false}},
        {"TVLMAC", {138, true, false}}, {"TVLNFS", {70, true, false}},
        {"TVLPAM", {128, true, false}}, {"TVLPID", {51, true, false}},
        {"TVLPNO", {136, true, false}}, {"TVLSCRIPTNAME", {232, true, false}},
        {"TVLSEEK", {72, true, false}}, {"TVLTCP", {140, true, false}},
        {"TVLTYP", {52, true, false}}, {"TVLUID", {139, true, false}}, {"ANP", {36, true, false}},
        {"AR2", {31, true, false}}, {"ARR", {33, true, false}}, {"ASCII", {39, true, false}},
        {"ASH", {20, true, false}}, {"ASIN", {14, true, false}}, {"ATAN", {16, true, false}},
        {"ATAN2", {34, true, false}}, {"ATH", {22, true, false}}, {"AVG", {77, true, false}},
        {"AWEEK", {102, true, false}}, {"CH", {18, true, false}}, {"CHECKPATH", {223, true, false}},
        {"CHR$", {47, true, false}}, {"CLOSELOG", {214, true, false}}, {"CNP", {35, true, false}},
        {"COS", {12, true, false}}, {"CTRANS", {115, true, false}},
        {"CURRENTLOGMASK", {224, true, false}}, {"DATE$", {7, true, false}},
        {"DATETIME$", {197, true, false}}, {"DAY", {42, true, false}}, {"DAY$", {49, true, false}},
        {"DAYN", {44, true, false}}, {"DBGBREAKPOINTADD", {162, true, false}},
        {"DBGBREAKPOINTUPDATE", {166, true, false}}, {"DBGEVALUE", {168, true, false}},
        {"DBGEVALUE2", {208, true, false}}, {"DIMCTX", {161, true, false}},
        {"DIR$", {8, true, false}}, {"DUMPTVL", {244, true, false}},
        {"DUMPFDE", {245, true, false}}, {"EOMONTH", {100, true, false}},
        {"ERRL", {5, true, false}}, {"ERRMES$", {91, true, false}},
        {"ERRNREMOTE", {173, true, false}}, {"ERRM", {137, true, false}},
        {"ERRN", {4, true, false}}, {"ERRP", {3, true, false}}, {"EVALUEYDATA", {189, true, false}},
        {"EXP", {24, true, false}}, {"FAC", {23, true, false}}, {"FILCOM", {107, true, false}},
        {"FILECLA", {125, true, false}}, {"FILEXIST", {103, true, false}},
        {"FILINFO", {106, true, false}}, {"FILPATH", {108, true, false}},
        {"FIND", {98, true, false}}, {"FINDOBJ", {98, true, false}}, {"FIX", {27, true, false}},
        {"FORMAT$", {105, true, false}}, {"FREEHEAP", {150, true, false}},
        {"FREEMEM", {92, true, false}}, {"GDAT$", {59, true, false}},
        {"GETBIT", {219, true, false}}, {"GETENV$", {93, true, false}},
        {"GETLOGNAME", {215, true, false}}, {"GETUUID", {180, true, false}},
        {"GRAPH$", {86, true, false}}, {"HEAPDMP", {204, true, false}},
        {"INPMODE", {112, true, false}}, {"INSTR", {54, true, false}}, {"INT", {28, true, false}},
        {"LEFT$", {55, true, false}}, {"LEN", {37, true, false}}, {"LEN2", {226, true, false}},
        {"LN", {26, true, false}}, {"LOBSIZE", {153, true, false}}, {"LOG", {25, true, false}},
        {"MASKCOU", {116, true, false}}, {"MAX", {74, true, false}}, {"MAXTAB", {147, true, false}},
        {"MESS", {68, true, false}}, {"MID$", {57, true, false}}, {"MIN", {73, true, false}},
        {"MOD", {32, true, false}}, {"MONTH", {41, true, false}}, {"MONTH$", {50, true, false}},
        {"NBRUSER", {88, true, false}}, {"NDAY", {43, true, false}}, {"NDAY$", {48, true, false}},
        {"NULLUUID", {192, true, false}}, {"NUM$", {45, true, false}},
        {"OBJECTEXIST", {151, true, false}}, {"PARSE", {114, true, false}},
        {"PAT", {65, true, false}}, {"PI", {1, true, false}}, {"PRD", {76, true, false}},
        {"PROGCAN", {143, true, false}}, {"PROGLDD", {146, true, false}},
        {"PROGSIZ", {144, true, false}}, {"PROGUSD", {145, true, false}},
        {"PULLOBJECT", {206, true, false}}, {"PULLSCRIPT", {207, true, false}},
        {"PUSHSCRIPT", {205, true, false}}, {"RIGHT$", {56, true, false}},
        {"RND", {9, true, false}}, {"SEG$", {58, true, false}}, {"SEG2$", {225, true, false}},
        {"SETBIT", {218, true, false}}, {"SGN", {29, true, false}}, {"SH", {17, true, false}},
        {"SIN", {11, true, false}}, {"SPACE$", {46, true, false}}, {"SQR", {10, true, false}},
        {"STARTXCOV", {229, true, false}}, {"STOPXCOV", {230, true, false}},
        {"STRDECODE", {172, true, false}}, {"STRENCODE", {171, true, false}},
        {"STRING$", {53, true, false}}, {"SUM", {75, true, false}}, {"TAB$", {82, true, false}},
        {"TAN", {13, true, false}}, {"TH", {19, true, false}}, {"TIME", {2, true, false}},
        {"TIME$", {6, true, false}}, {"TIMESTAMP$", {152, true, false}},
        {"TOBLBFILE", {0, true, false}}, {"TOLOWER", {96, true, false}},
        {"TOUPPER", {95, true, false}}, {"TRTCOU", {134, true, false}}, {"UNI", {79, true, false}},
        {"UUID$", {155, true, false}}, {"VAL", {38, true, false}}, {"VAR", {78, true, false}},
        {"VARINIT", {111, true, false}}, {"VARMODE", {110, true, false}},
        {"VER$", {66, true, false}}, {"VIREBLC", {94, true, false}}, {"WEEK", {99, true, false}},
        {"WSVARINIT", {228, true, false}},
        {"YEAR", {40, true, false}}, {"TVLVLQENABLEAPPCLUSTER", {233, true, false}},
        {"TVLVLQENDPOINT", {234, true, false}}, {"TVLVLQHOST", {235, true, false}},
        {"TVLVLQLOGIN", {236, true, false}}, {"TVLVLQPROCESS", {237, true, false}},
        {"TVLVLQSESSION", {238, true, false}}, {"TVLVLQTIMESTAMP", {239, true, false}},
        {"TVLVLQTIMEZONE", {240, true, false}}, {"TVLTRANS", {85, true, false}},
        {"ATXINFO", {104, true, false}}, {"TOYDATA", {216, true, false}},
        {"COP$", {67, true, false}}, {"VALOBJECT", {221, true, false}},
        {"VALSCRIPT", {220, true, false}}, {"JSONPROTO", {201, true, false}},
        // arguments linked, typed
        {"DBGBREAKPOINTLIST", {164, true, true}}, {"FILETYP", {126, true, true}},
        {"GDATETIME$", {196, true, true}}, {"ISOPENTVLLISTEN", {156, true, true}},
        {"MASKABR", {120, true, true}}, {"MASKLEV", {118, true, true}},
        {"MASKNAM", {119, true, true}}, {"MASKNBF", {117, true, true}},
        {"MASKSIZ", {123, true, true}}, {"NBRECORD", {83, true, true}},
        {"OPENLOGWITHLABEL", {241, true, true}}, {"ROWCOUNT", {97, true, true}},
        {"TOUUID", {193, true, true}}, {"XCRYPT", {109, true, true}},
        {"CALLSTACK", {202, true, true}}, {"NORMALIZEPATH", {222, true, true}},
        {"UNIQID", {84, true, true}},
        // arguments not linked, typed
        {"B64DECODE", {170, false, true}}, {"B64ENCODE", {169, false, true}},
        {"CLACTXNBS", {157, false, true}}, {"CLACTXVAR", {159, false, true}},
        {"CLALEV", {130, false, true}}, {"CLANAM", {129, false, true}},
        {"CLANBS", {131, false, true}}, {"CLASIZ", {132, false, true}},
        {"CLAVAR", {133, false, true}}, {"COPFILE", {242, false, true}},
        {"DBGBREAKPOINTGET", {163, false, true}}, {"DBGBREAKPOINTREMOVE", {165, false, true}},
        {"DBGCALLSTACK", {167, false, true}}, {"DELFILE", {175, false, true}},
        {"ESCJSON", {211, false, true}}, {"FILELEV", {124, false, true}},
        {"MASKRK", {122, false, true}}, {"MOVFILE", {243, false, true}},
        {"OPENLOG", {213, false, true}}, {"RENAMEFILE", {176, false, true}},
        {"UNESCJSON", {212, false, true}}, {"XGETCHAR", {200, false, true}},
        // arguments not linked, untyped
        {"CAST", {194, false, false}}, {"CLACMP", {203, false, false}},
    };
    return table;
}

// Keys must be in upper case, because isObjectMethod folds the name to upper case before it looks
// here. A name in this table also changes how walkXmetTarget and instructionXMetCallmet find the
// call's arguments.
const std::unordered_map<std::string, int>& TovrelGenerator::objectMethods() {
    static const std::unordered_map<std::string, int> table = {
        {"ALLOCGRP", 199},      {"CLONE", 149},        {"OBJECTTYPE", 198},
        {"ISVALID$", 247},      {"SELECT$", 246},      {"ADD$", 250},
        {"REMOVE$", 251},       {"GETMODIFIED", 187},  {"GETSYSMODIFIED", 188},
        {"MODIFIED", 184},      {"SYSMODIFIED", 185},  {"REVERTTOSNAPSHOT", 181},
        {"GET$", 249},          {"REPLACE$", 252},     {"REVERTTOSYSSNAPSHOT", 182},
        {"REVERTUPDTICK", 195}, {"FREESNAPSHOT", 183}, {"FREESYSSNAPSHOT", 186},
        {"OBJECTNBS", 141},     {"OBJECTVAR", 135},    {"CONTAINS$", 248}};
    return table;
}

// --- Built-in functions ----------------------------------------------------------------------

int TovrelGenerator::manageFcall(Node* node) {
    const auto& table = builtinFunctions();
    // The name is looked up exactly as the node gives it, with no case folding, and the "$" is
    // part of the key. An unknown name ends the compilation of the call with an exception.
    const auto found = table.find(node->nameText);
    if (found == table.end())
        throw grammar_exception("The function " + node->nameText + " isn't managed");
    const BuiltinFunction& f = found->second;
    // A class without member walks to its class number, which only the last argument of a
    // typed call may be: the number then lands in the header or the tail, and type 314 says
    // so. Anywhere else it would be read or linked as a cell.
    const size_t argCount = node->argsSize();
    for (size_t i = 0; i < argCount; ++i) {
        const bool last = i + 1 == argCount;
        // Two cases pass: the sole argument of a typed function, whose number goes to the header,
        // and the last of several arguments when they are not linked, whose number goes to the
        // tail. MASKABR is typed but linked, so it takes a bare class as its sole argument, though
        // not as the second of two. CLALEV, which is typed and not linked, takes it in both
        // places.
        if (walksToClassNumber((*node->args)[i]) &&
            !(f.typed && last && (argCount == 1 || !f.chainArgs)))
            throw grammar_exception("a class without member is no argument of " +
                                    node->nameText);
    }
    std::vector<int> args;
    if (f.code == 194) {
        // The second argument of a cast is a type: a bare name is taken as a name.
        if (node->argsSize() < 2)
            throw grammar_exception("bad number of arguments for " + node->nameText);
        args.push_back(walkNode(node->args->front()));
        Node* type = (*node->args)[1];
        // Symbol mode covers just the walk of the type and ends with this block. It is switched
        // off for a type that is not a bare name, whatever the mode was outside.
        const ScopedValue<bool> mode(symbolMode, type != nullptr && type->tag == "IDENT");
        args.push_back(walkNode(type));
    } else {
        args = walkNodes(node->args, f.chainArgs, nullptr);
    }
    const int count = static_cast<int>(args.size());
    const int header = getFirst(args);
    // Read after the arguments have been walked, because that walk is what leaves the type here.
    // Moved above it, a typed call would record the type of some earlier expression.
    const int type = f.typed ? expressionType : 0;
    // Linked arguments are reached from the header through their links, and a single argument is
    // already in the header, so both cases leave the tail 0. With two unlinked arguments the
    // header has the first and the tail the second.
    const int tail = f.chainArgs || count < 2 ? 0 : getLast(args);
    // Linked calls record their argument count, unlinked ones 1. MID$ with three arguments gets 3
    // here, its first argument in the header and 0 in the tail.
    int object = f.chainArgs ? count : 1;
    // Exceptions by code: VARINIT counts at most two arguments, CAST and CLACMP store 0, and
    // OPENLOGWITHLABEL stores 1 although its arguments are linked.
    if (f.code == 111) object = std::min(count, 2);
    else if (f.code == 194 || f.code == 203) object = 0;
    else if (f.code == 241) object = 1;
    return grammar->addExpression(f.code, node, object, header, tail, type);
}

// --- Methods ---------------------------------------------------------------------------------

int TovrelGenerator::walkMethodArguments(Node* node, int method) {
    refuseClassNumbers(node->args, "a class without member is no argument of a method");
    // The arguments are linked and the head is stored twice: in the context, where manageFmet
    // reads it, and in the method cell's header, where instructionXMetCallmet reads it. A call
    // without arguments writes 0 to both, which clears what an earlier call left in the context.
    const int first = getFirst(walkNodes(node->args, true, true, nullptr));
    getContext().argsHeader = first;
    grammar->getExpression(method).setHeader(first);
    return first;
}

int TovrelGenerator::walkXmetTarget(Node* node) {
    // The callback runs for a method that is not in the object-method table. It makes a variable
    // cell for the method's name, with class 0, and puts the arguments in that cell's header. The
    // cell is then linked behind the target.
    const int result = walkTarget(node, [this](Node* n, int target, s_Context& context) {
        context.throughObject = true;
        const int method = grammar->getVariable(n, n->nameText, "", 0);
        walkMethodArguments(n, method);
        // The link is made after the arguments are walked, and left out when there is no target
        // cell.
        if (target > 0) grammar->chainExpressions(target, method);
        return method;
    });
    // A method of the object-method table is its own cell, made by the reference walk without
    // the callback: its arguments are walked here, so that no earlier call's stay in use.
    if (isObjectMethod(node->nameText)) walkMethodArguments(node, result);
    return result;
}

// Folds the case first, so a method name matches the table however the script writes it.
bool TovrelGenerator::isObjectMethod(const std::string& name) {
    return objectMethods().count(tvl::toupper(name)) != 0;
}

int TovrelGenerator::manageFmet(Node* node) {
    // Must come before the 142 cell is built, since this walk is what sets the argument head that
    // the next statement takes from the context. Header: the method or its target chain. Tail: the
    // first argument.
    const int method = walkXmetTarget(node);
    return grammar->addExpression(142, node, 0, method, getContext().argsHeader, 0);
}

// The statement form of a method call. It takes the first argument from a cell header rather than
// from the context, and which cell that is depends on the kind of method: the result cell itself
// for a table method, otherwise the last cell of the chain that starts at the result's object
// link.
void TovrelGenerator::instructionXMetCallmet(Node* node) {
    const int method = walkXmetTarget(node);
    int first = 0;
    // With no object link and no table method, the argument operand stays 0.
    int e = grammar->getExpression(method).getToObject();
    if (isObjectMethod(node->nameText)) {
        // The table method's cell holds its first argument itself.
        first = grammar->getExpression(method).getHeader();
    } else if (e != 0) {
        // The chain's last cell is the method name; its header is the first argument. The walk is
        // bounded by the number of cells, so a looped chain cannot hang the compiler.
        const uint32_t cells = grammar->getProgram()->gr_exp.gc_cmx;
        for (uint32_t steps = 0; steps < cells; ++steps) {
            const int next = grammar->getExpression(e).getNext();
            // A next link of 0 ends the chain, leaving e on the method's own cell.
            if (next == 0) break;
            e = next;
        }
        // walkMethodArguments stored the head of the arguments in this header.
        first = grammar->getExpression(e).getHeader();
    }
    grammar->addInstruction(214, node, method, 0, first, 0, 0);
}

// --- Script functions and special forms ------------------------------------------------------

int TovrelGenerator::manageFunc(Node* node) {
    Node* label = node->name;
    int called = 0;
    // A STRING label is a name known at compile time and becomes a 352 cell with identifier
    // positions. Any other label, or none, takes the computed branch, which walks the label's
    // expression.
    if (label == nullptr || label->tag != "STRING") {
        // A computed name: one 312 cell at the call linking the name's value expression.
        const int computed = walkNode(label != nullptr ? static_cast<Node*>(label->exp) : nullptr);
        called = grammar->addExpression(312, node, computed, 0, 0, 0);
    } else {
        const int name = grammar->addIdentifier(label->value.toString());
        // Without a function name the member position is 0, so the 352 cell holds the label alone.
        const int member = node->nameText.empty() ? 0 : grammar->addIdentifier(node->nameText);
        called = grammar->addExpression(352, label, 0, name, member, 0);
    }
    refuseClassNumbers(node->args, "a class without member is no argument of a function");
    const int first = getFirst(walkNodes(node->args, true, nullptr));
    // The called cell exists before the arguments are walked. The 80 cell keeps it in the header
    // and the head of the argument chain in the tail.
    return grammar->addExpression(80, node, 0, called, first, 0);
}

int TovrelGenerator::manageFunciu(Node* node) {
    const int called = walkNode(node->name);
    // The class list and the WITH list are two separate chains. The class chain's head goes into
    // the type field of the 87 cell because header and tail are already taken by the called name
    // and the WITH values.
    const int classes = getFirst(walkNodes(node->using_, true, false, nullptr));
    const int with = getFirst(walkNodes(node->withList, true, false, nullptr));
    return grammar->addExpression(87, node, 0, called, with, classes);
}

int TovrelGenerator::manageEvalue(Node* node) {
    refuseClassNumbers(node->args, "a class without member is no argument of EVALUE");
    const int first = getFirst(walkNodes(node->args, true, nullptr));
    // The argument count is stored beside the chain's head. With two arguments the cell holds 2
    // and the number of the first.
    return grammar->addExpression(89, node, static_cast<int>(node->argsSize()), first, 0, 0);
}

int TovrelGenerator::manageSigma(Node* node) {
    int variable = 0;
    // The variable is optional. It is looked up before the arguments are walked, so its cell comes
    // before theirs.
    if (!node->sigmaVariable.empty())
        variable = grammar->getVariable(node, node->sigmaVariable, node->abbreviation, 0);
    refuseClassNumbers(node->args, "a class without member is no argument of SIGMA");
    const std::vector<int> args = walkNodes(node->args, true, nullptr);
    // The variable is linked behind the last argument, which makes it the end of the chain.
    // Without an argument there is nothing to link it to, and the link is skipped.
    if (variable != 0 && getLast(args) > 0)
        grammar->chainExpressions(getLast(args), variable);
    // 4 or 3 says whether a variable closes the chain; it is not counted from the arguments. Three
    // arguments and a variable give four linked cells and the value 4.
    return grammar->addExpression(90, node, variable != 0 ? 4 : 3, getFirst(args), 0, 0);
}

int TovrelGenerator::manageArg(Node* node) {
    refuseClassNumbers(node->args, "a class without member is no argument of ARG");
    const int first = getFirst(walkNodes(node->args, true, nullptr));
    const int as = walkNode(node->as);
    // The header has the first argument, or 0 when there is none, and the tail has the AS
    // expression.
    return grammar->addExpression(115, node, 0, first, as, 0);
}

int TovrelGenerator::manageNewInstance(Node* node) {
    // Hangs the argument chain behind the instance's cell through its next link. The arguments are
    // refused or walked even if there is no instance cell; then they are simply not linked. Forms
    // 0 and 2 use this, and form 1 does not.
    const auto linkArguments = [this, node](int object) {
        refuseClassNumbers(node->args, "a class without member is no argument of a new instance");
        const int first = getFirst(walkNodes(node->args, true, nullptr));
        if (object > 0) grammar->getExpression(object).setNext(first);
    };
    switch (node->instanceForm) {
    case 0: {
        // Form 0 creates from a class: the class is walked first and ends in the tail, the
        // instance in the header, and the type field is 0.
        const int cls = manageClassX(node->clas, false);
        const int object = walkNode(node->instance);
        linkArguments(object);
        return grammar->addExpression(113, node, 0, object, cls, 0);
    }
    case 1: {
        const int walked = walkNode(node->allocGroup);
        // Form 1 wraps the walked source expression in a 312 cell. The 113 cell refers to that
        // wrapper in its tail and marks the form with type 1.
        const int source = grammar->addExpression(312, node, walked, 0, 0, 0);
        const int object = walkNode(node->instance);
        int link = 313;
        if (node->instance != nullptr && node->instance->tag == "INDEX" && object > 0) {
            // An indexed instance has its index in the header. It is moved to the next link and
            // the header cleared, and link becomes 306 instead of 313 to tell the two layouts
            // apart. The next link must be set first, because clearing the header would lose the
            // index.
            Expression o = grammar->getExpression(object);
            o.setNext(o.getHeader());
            o.setHeader(0);
            link = 306;
        }
        return grammar->addExpression(113, node, link, object, source, 1);
    }
    case 2: {
        const int object = walkNode(node->instance);
        linkArguments(object);
        // Walked after the arguments have been linked, so the source's cells follow theirs. Type 2
        // is recorded only when there is a source; without one the cell has type 0, like form 0,
        // but with an empty tail.
        const int source = walkNode(node->allocGroup);
        return grammar->addExpression(113, node, 0, object, source, source != 0 ? 2 : 0);
    }
    default:
        // For any other form nothing is walked. The form number itself is kept in the type field.
        return grammar->addExpression(113, node, 0, 0, 0, node->instanceForm);
    }
}

// --- Typed local variables and values from variables -----------------------------------------

int TovrelGenerator::manageVar(Node* node) {
    // The variable is declared before its lengths are walked, so its cell comes before theirs.
    const int variable = grammar->declVariable(node, node->nameText, 0, "");
    refuseClassNumbers(node->lens, "a class without member is no index or length");
    const std::vector<int> lens = walkNodes(node->lens, true, nullptr);
    // The head of the lengths goes into the variable's header. Without lengths the header stays as
    // declVariable left it.
    if (!lens.empty()) grammar->getExpression(variable).setHeader(getFirst(lens));
    return variable;
}

int TovrelGenerator::manageVar2(Node* node) {
    const int valueType = getRuntimeType(node->type).valueType;
    // Unlike manageVar, the declaration passes the type's name along, and the resolved value type
    // is kept for the cell built at the end.
    const int variable = grammar->declVariable(node, node->nameText, 0, node->type);
    refuseClassNumbers(node->lens, "a class without member is no index or length");
    const std::vector<int> lens = walkNodes(node->lens, true, nullptr);
    // Here the lengths go into the type field of the variable's cell, where manageVar uses the
    // header. Code that reads a declared variable's lengths has to know which of the two forms
    // made it.
    if (!lens.empty()) grammar->getExpression(variable).setType(getFirst(lens));
    // The result is a wrapping cell of code 0, not the variable's own: the variable is in its tail
    // and the value type in its type field.
    return grammar->addExpression(0, node, 0, 0, variable, valueType);
}

int TovrelGenerator::manageFromVariable(Node* node) {
    const int first = getFirst(walkNodes(node->variables, true, false, nullptr));
    const int as = walkNode(node->as);
    // The cell is created with just the variables' chain, after the variables and AS have been
    // walked and before the WHERE and ORDER operands. Its other fields are filled in once those
    // operands exist.
    const int e = grammar->addExpression(320, node, first, 0, 0, 0);
    const int tail = operandList(node, node->where, node->order);
    // Fetched after operandList has run, so no handle to the cell is held while that call adds
    // further cells. The tail then gets the operand list and the header the AS expression.
    Expression x = grammar->getExpression(e);
    x.setType(102);
    x.setHeader(as);
    x.setTail(tail);
    return e;
}

}  // namespace grammar
