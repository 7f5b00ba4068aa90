// Assignments and declarations in scripts compiled and run by the test engine host, under both
// compilers where both read the statement.
#include "interp/tvlrun_case.h"

using namespace tvlrun_case;

namespace {

// The fields of a case after its name are the script, the variables to print, the text they must
// give, the status and the error lines; in the failing cases here the status equals the error
// number. Variables are still printed after a failure, which is how a refused copy is shown to
// leave its target alone: `[V] = [Q]` ends with 7 and A stays 5. X is declared but never given an
// object, so copying to it or from it is error 133. The compound operators run as 6 * 7 = 42, 42 -
// 2 = 40, 40 / 4 = 10.
INSTANTIATE_TEST_SUITE_P(
    Assignments, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"plus_on_text_concatenates", "Char C\nC = \"ab\"\nC += \"cd\"\n", {"C"},
                "C=abcd\n", 0, {}},
        RunCase{"compound_operators", "Integer A\nA = 6\nA *= 7\nA -= 2\nA /= 4\n", {"A"},
                "A=10\n", 0, {}},
        RunCase{"class_into_itself", "Integer A\nA = 5\n[V] = [V]\nA += 1\n", {"A"}, "A=6\n",
                0, {}},
        RunCase{"class_copy_from_unknown_class", "Integer A\nA = 5\n[V] = [Q]\n", {"A"},
                "A=5\n", 7, {"ERROR 7 [Q] : Non-existent class", "MESSAGE ...: [V] = [Q]",
                "...(No Label)", NO_STACK}},
        RunCase{"class_into_empty_reference",
                "Instance X Using OBJ\nSetInstance X With [V]\n", {}, "", 133,
                {"ERROR 133 ...assign_i : Null or invalid reference",
                 "MESSAGE ...: SetInstance X With [V]", "...(No Label)", NO_STACK}},
        RunCase{"empty_reference_into_class",
                "Instance X Using OBJ\nInteger A\nA = 2\nSetInstance [V] With X\n", {"A"},
                "A=2\n", 133,
                {"ERROR 133 ...assign_i : Null or invalid reference",
                 "MESSAGE ...: SetInstance [V] With X", "...(No Label)", NO_STACK}},
        RunCase{"no_system_through_empty_reference",
                "Instance X Using OBJ\nSetInstanceNoSys X With [V]\n", {}, "", 133,
                {"ERROR 133 ...assign_i : Null or invalid reference",
                 "MESSAGE ...: SetInstanceNoSys X With [V]", "...(No Label)", NO_STACK}},
        RunCase{"instance_copy_from_a_number", "Integer A\nSetInstance A With [V]\n", {}, "", 110,
                {"ERROR 110 A : Variable is not a structure",
                 "MESSAGE ...: SetInstance A With [V]", "...(No Label)", NO_STACK}},
        RunCase{"assign_by_name", "Integer A\nAssign \"A\" With 3\n", {"A"}, "A=3\n", 0, {}},
        // Error 6 leaves no call stack behind it: the fallback text stands in.
        RunCase{"assign_to_undefined_name", "Assign \"NOPE\" With 3\n", {}, "", 6,
                {"ERROR 6 NOPE : Undefined variable", "MESSAGE ...: Assign \"NOPE\" With 3",
                 "Stack generation error"}}),
                       releases()),
    case_name);

// Statements only the class-based compiler reads: a grid line from an expression, and
// ParseInstance.
INSTANTIATE_TEST_SUITE_P(
    AssignmentsS, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"grid_line_not_integer", "Instance X Using OBJ\nSetInstance X With [M] 1.5\n", {},
                "", 70,
                {"ERROR 70 ...assign_i : Invalid parameter type",
                 "MESSAGE ...: SetInstance X With [M] 1.5", "...(No Label)", NO_STACK}},
        RunCase{"grid_line_not_integer_as_source",
                "Instance X Using OBJ\nSetInstance [M] 1.5 With X\n", {}, "", 70,
                {"ERROR 70 ...assign_i : Invalid parameter type",
                 "MESSAGE ...: SetInstance [M] 1.5 With X", "...(No Label)", NO_STACK}},
        RunCase{"parse_instance_needs_the_root_object_class",
                "Instance X Using OBJ\nParseInstance X With \"{}\"\n", {}, "", 20,
                {"ERROR 20 of_fsq failed to open ...OBJECT.tvl : ",
                 "MESSAGE ...: ParseInstance X With \"{}\"", "Stack generation error"}}),
                       ::testing::Values('S')),
    case_name);

// Several results are packed into one number: in text_lengths a plain Char and a Char(0) each keep
// 30 of the 40 characters and the Clbfile keeps all 40, so X = 30 * 10000 + 30 * 100 + 40 =
// 303040. Declaring an array again loses its values, with the same size or another: A(2) reads 0,
// so X = 0 + 1 = 1 in other_size_recreates. Names are declared from left to right until one fails:
// A exists, T(5..4) stops the statement with error 8, and B is then undefined, printed as error 6.
INSTANTIATE_TEST_SUITE_P(
    Declarations, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"text_lengths",
                "Char C, D(0)\nClbfile B\nC = \"abcdefghijabcdefghijabcdefghijabcdefghij\"\nD = C\n"
                "B = \"abcdefghijabcdefghijabcdefghijabcdefghij\"\n"
                "X = len(C) * 10000 + len(D) * 100 + len(B)\n",
                {"X"}, "X=303040\n", 0, {}},
        RunCase{"char_length_256", "Char C(256)\n", {}, "", 50,
                {"ERROR 50 ...give_variable_length : Domain error", "MESSAGE ...: Char C(256)",
                 "...(No Label)", NO_STACK}},
        RunCase{"range_1_to_10",
                "Integer T(1..10)\nT(1) = 4\nT(10) = 5\nX = T(1) + T(10)\nT(0) = 1\n", {"X"},
                "X=9\n", 8,
                {"ERROR 8 T(0) : Incorrect index", "MESSAGE ...: T(0) = 1", "...(No Label)",
                 NO_STACK}},
        RunCase{"range_5_to_4", "Integer T(5..4)\n", {}, "", 8,
                {"ERROR 8 T : Incorrect index", "MESSAGE ...: Integer T(5..4)", "...(No Label)",
                 NO_STACK}},
        RunCase{"size_from_a_zero_variable", "Integer N\nInteger T(N)\n", {}, "", 8,
                {"ERROR 8 T : Incorrect index", "MESSAGE ...: Integer T(N)", "...(No Label)",
                 NO_STACK}},
        RunCase{"five_ranges", "Integer T(1..2, 1..2, 1..2, 1..2, 1..2)\n", {}, "", 55,
                {"ERROR 55 T : Too many dimensions",
                 "MESSAGE ...: Integer T(1..2, 1..2, 1..2, 1..2, 1..2)",
                 "...(No Label)", NO_STACK}},
        RunCase{"qualified_name", "Integer [V]A\n", {"A"}, "A=(error 6)\n", 5,
                {"ERROR 5 ...decla_i : Syntax error", "MESSAGE ...: Integer [V]A",
                 "...(No Label)", NO_STACK}},
        RunCase{"same_declaration_empties",
                "Integer A(3)\nA(2) = 5\nInteger A(3)\nX = A(2)\n", {"X"}, "X=0\n", 0, {}},
        RunCase{"other_size_recreates",
                "Integer A(3)\nA(2) = 5\nInteger A(5)\nA(4) = 1\nX = A(2) + A(4)\n", {"X"},
                "X=1\n", 0, {}},
        RunCase{"other_type_recreates", "Integer A\nA = 5\nChar A\nA = \"xy\"\n", {"A"},
                "A=xy\n", 0, {}},
        RunCase{"earlier_names_stay_declared", "Integer A, T(5..4), B\n", {"A", "B"},
                "A=0\nB=(error 6)\n", 8,
                {"ERROR 8 T : Incorrect index", "MESSAGE ...: Integer A, T(5..4), B",
                 "...(No Label)", NO_STACK}},
        // A range without an upper bound declares an open array from its lower bound, at both
        // releases, and the names after it.
        RunCase{"range_without_upper_bound",
                "Integer D(1..), N, M\nD(5) = 3\nN = D(5)\nM = maxtab(D)\n", {"N", "M", "'D(1)'"},
                "N=3\nM=5\nD(1)=0\n", 0, {}},
        RunCase{"instance_is_an_empty_reference",
                "Instance X Using OBJ\nInstance Y Using OBJECT\n", {}, "", 0, {}}),
                       releases()),
    case_name);

// An undeclared plain variable is created with the default declaration of the value's type
// (TYPE 7 Decimal for an Integer or a Decimal, 6 Double, 3 Date, 265 a Char(255) for a text,
// 0 for a Boolean); a list For's variable is a Double or a Date for such values and a Decimal
// for any other (a Boolean too), a text giving the Char(255).
#define ASSIGNED(setup, value) "Integer T\n" setup "V = " value "\nT = type(V)\n"
// The value is listed twice so that the For clearly takes a list, and nothing else in the script
// names V before it, so the loop itself has to create V. `type(V)` is read after Next, which
// relies on V outliving the loop. T is declared first to keep its own creation out of the test.
// The arguments must be string literals, since they are joined by adjacency: `LISTED("", "4")`
// gives `For V = 4, 4`, then Next and `T = type(V)`.
#define LISTED(setup, value) \
    "Integer T\n" setup "For V = " value ", " value "\nNext\nT = type(V)\n"
// A Double has to come from a declared variable, because the constant 1.5 counts as a Decimal: it
// gives type 7 in assigned_decimal, while Y holding the same 1.5 gives 6.
#define DOUBLE "Double Y\nY = 1.5\n"
// Q is declared and left without a value: the type given to V follows from the type of Q, so the
// cases expect 3 without any date being set.
#define DATE "Date Q\n"
// The first `=` assigns and the second compares, so O receives the result of the test 1 = 1 and
// not a number.
#define BOOLEAN "Boolean O\nO = 1 = 1\n"
// Each kind of value goes through both macros, so an assignment and a list can be compared pair by
// pair. The pairs agree except for the Boolean, which gives 0 when assigned and 7 when listed;
// making both paths share one rule would break one of the two cases. For assigned_double the
// script becomes `Integer T`, `Double Y`, `Y = 1.5`, `V = Y`, `T = type(V)`, and prints T=6.
INSTANTIATE_TEST_SUITE_P(
    ImplicitDeclarations, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"assigned_integer", ASSIGNED("", "4"), {"T"}, "T=7\n", 0, {}},
        RunCase{"assigned_decimal", ASSIGNED("", "1.5"), {"T"}, "T=7\n", 0, {}},
        RunCase{"assigned_double", ASSIGNED(DOUBLE, "Y"), {"T"}, "T=6\n", 0, {}},
        RunCase{"assigned_date", ASSIGNED(DATE, "Q"), {"T"}, "T=3\n", 0, {}},
        RunCase{"assigned_text", ASSIGNED("", "\"ab\""), {"T"}, "T=265\n", 0, {}},
        RunCase{"assigned_boolean", ASSIGNED(BOOLEAN, "O"), {"T"}, "T=0\n", 0, {}},
        RunCase{"listed_integers", LISTED("", "4"), {"T"}, "T=7\n", 0, {}},
        RunCase{"listed_decimals", LISTED("", "1.5"), {"T"}, "T=7\n", 0, {}},
        RunCase{"listed_doubles", LISTED(DOUBLE, "Y"), {"T"}, "T=6\n", 0, {}},
        RunCase{"listed_dates", LISTED(DATE, "Q"), {"T"}, "T=3\n", 0, {}},
        RunCase{"listed_texts", LISTED("", "\"ab\""), {"T"}, "T=265\n", 0, {}},
        RunCase{"listed_booleans", LISTED(BOOLEAN, "O"), {"T"}, "T=7\n", 0, {}}),
                       releases()),
    case_name);
#undef BOOLEAN
#undef DATE
#undef DOUBLE
#undef LISTED
#undef ASSIGNED

}  // namespace
