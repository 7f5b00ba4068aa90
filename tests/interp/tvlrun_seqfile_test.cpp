// The sequential-channel statements in scripts compiled and run by the test engine host: opening
// files on named and default channels, writing fields and records, reading them back into
// variables and arrays, positioning, and the character set and separators of a channel. The
// files live in the case's own folder (DEMO.TRT/name$txt). The catalogue of the cases has no
// text for error 24 (a channel not open), so its line ends after the channel's name.
#include <algorithm>

#include "interp/tvlrun_case.h"

using namespace tvlrun_case;

namespace {

INSTANTIATE_TEST_SUITE_P(
    SeqFiles, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"rdseq_on_a_channel_not_open", "Char A(5)\nRdseq A Using [INF]\n", {}, "", 24,
                {"ERROR 24 INF : ",
                 "MESSAGE ...: Rdseq A Using [INF]", "...(No Label)", NO_STACK}},
        RunCase{"rdseq_on_the_default_channel_not_open", "Char A(5)\nRdseq A\n", {}, "", 24,
                {"ERROR 24   : ", "MESSAGE ...: Rdseq A",
                 "...(No Label)", NO_STACK}},
        // A trailing comma continues the record: the next Wrseq's fields follow a separator.
        RunCase{"fields_records_and_a_trailing_comma",
                "Char A(9), B(9), C(9), D(9), E(9)\n"
                "Openo \"DEMO.TRT/f$txt\", 0 Using [OUTF]\n"
                "Iomode tvlifs \";\" Using [OUTF]\n"
                "Wrseq \"a\", \"b\" Using [OUTF]\n"
                "Wrseq \"c\", 5, Using [OUTF]\n"
                "Wrseq \"d\" Using [OUTF]\n"
                "Openo Using [OUTF]\n"
                "Openi \"DEMO.TRT/f$txt\" Using [INF]\n"
                "Iomode tvlifs \";\" Using [INF]\n"
                "Rdseq A, B Using [INF]\n"
                "Rdseq C, D, E Using [INF]\n",
                {"A", "B", "C", "D", "E"}, "A=a\nB=b\nC=c\nD=5\nE=d\n", 0, {}},
        // One field per element of the last dimension; the record's end leaves the rest empty.
        RunCase{"rdseq_fills_the_whole_last_dimension",
                "Char T(4)(3), U(4)(3)\n"
                "Openo \"DEMO.TRT/f$txt\", 0 Using [OUTF]\n"
                "Iomode tvlifs \";\" Using [OUTF]\n"
                "Wrseq \"x\", \"y\", \"z\" Using [OUTF]\n"
                "Wrseq \"w\" Using [OUTF]\n"
                "Openo Using [OUTF]\n"
                "Openi \"DEMO.TRT/f$txt\" Using [INF]\n"
                "Iomode tvlifs \";\" Using [INF]\n"
                "Rdseq T Using [INF]\n"
                "U(2) = \"old\"\n"
                "Rdseq U Using [INF]\n",
                {"'T(0)'", "'T(1)'", "'T(2)'", "'U(0)'", "'U(1)'", "'U(2)'"},
                "T(0)=x\nT(1)=y\nT(2)=z\nU(0)=w\nU(1)=\nU(2)=\n", 0, {}},
        // Of two dimensions, a read fills one row of the last; the whole array is refused.
        RunCase{"rdseq_fills_one_row_of_two_dimensions",
                "Integer M(2, 3)\n"
                "Openo \"DEMO.TRT/f$txt\", 0\nIomode tvlifs \";\"\n"
                "Wrseq \"4\", \"5\", \"6\"\nOpeno\n"
                "Openi \"DEMO.TRT/f$txt\"\nIomode tvlifs \";\"\n"
                "M(0, 2) = 9\nRdseq M(1)\n",
                {"'M(1,0)'", "'M(1,1)'", "'M(1,2)'", "'M(0,2)'"},
                "M(1,0)=4\nM(1,1)=5\nM(1,2)=6\nM(0,2)=9\n", 0, {}},
        RunCase{"rdseq_of_a_whole_array_of_two_dimensions",
                "Integer M(2, 3)\nOpeno \"DEMO.TRT/f$txt\", 0\nWrseq \"4\"\nOpeno\n"
                "Openi \"DEMO.TRT/f$txt\"\nRdseq M\n",
                {}, "", 55,
                {"ERROR 55 M : ", "MESSAGE ...: Rdseq M", "...(No Label)", NO_STACK}},
        RunCase{"more_variables_than_fields_and_the_end_of_file",
                "Char A(9), B(9), C(9), D(9)\n"
                "Openo \"DEMO.TRT/f$txt\", 0\n"
                "Wrseq \"a\"\n"
                "Openo\n"
                "Openi \"DEMO.TRT/f$txt\"\n"
                "B = \"old\"\n"
                "Rdseq A, B\n"
                "C = A\n"
                "D = B\n"
                "Rdseq A\n",
                {"A", "C", "D"}, "A=\nC=a\nD=\n", 0, {}},
        // Abbreviations of eight characters differing in the last name two channels.
        RunCase{"abbreviations_differing_in_the_eighth_character",
                "Char A(9), B(9), C(9), D(9)\n"
                "Openo \"DEMO.TRT/f$txt\", 0 Using [CHANNEL1]\n"
                "Openo \"DEMO.TRT/g$txt\", 0 Using [CHANNEL2]\n"
                "Wrseq \"a\" Using [CHANNEL1]\nWrseq \"b\" Using [CHANNEL2]\n"
                "Wrseq \"c\" Using [CHANNEL1]\nWrseq \"d\" Using [CHANNEL2]\n"
                "Openo Using [CHANNEL1]\nOpeno Using [CHANNEL2]\n"
                "Openi \"DEMO.TRT/f$txt\" Using [READING1]\n"
                "Openi \"DEMO.TRT/g$txt\" Using [READING2]\n"
                "Rdseq A Using [READING1]\nRdseq B Using [READING1]\n"
                "Rdseq C Using [READING2]\nRdseq D Using [READING2]\n",
                {"A", "B", "C", "D"}, "A=a\nB=c\nC=b\nD=d\n", 0, {}},
        RunCase{"openo_appends_without_option_and_rewrites_with_0",
                "Char A(9), B(9), C(9)\n"
                "Openo \"DEMO.TRT/g$txt\", 0\n"
                "Wrseq \"one\"\n"
                "Openo \"DEMO.TRT/g$txt\"\n"
                "Wrseq \"two\"\n"
                "Openo \"DEMO.TRT/g$txt\", 0\n"
                "Wrseq \"three\"\n"
                "Openo\n"
                "Openi \"DEMO.TRT/g$txt\"\n"
                "Rdseq A\n"
                "Rdseq B\n"
                "Openo \"DEMO.TRT/h$txt\", 0\n"
                "Wrseq \"one\"\n"
                "Openo \"DEMO.TRT/h$txt\"\n"
                "Wrseq \"two\"\n"
                "Openo\n"
                "Openi \"DEMO.TRT/h$txt\"\n"
                "Rdseq C\n"
                "Rdseq C\n",
                {"A", "B", "C"}, "A=three\nB=\nC=two\n", 0, {}},
        // Openi without abbreviation closes the Openio channel, so the read comes from its file.
        RunCase{"openi_closes_the_openio_channel",
                "Char A(9)\n"
                "Openo \"DEMO.TRT/p$txt\", 0 Using [O1]\n"
                "Wrseq \"p\" Using [O1]\n"
                "Openo \"DEMO.TRT/q$txt\", 0 Using [O1]\n"
                "Wrseq \"q\" Using [O1]\n"
                "Openo Using [O1]\n"
                "Openio \"DEMO.TRT/p$txt\"\n"
                "Openi \"DEMO.TRT/q$txt\"\n"
                "Rdseq A\n",
                {"A"}, "A=q\n", 0, {}},
        RunCase{"seek_from_the_start_and_the_current_position",
                "Char A(9), B(9), C(9)\n"
                "Openo \"DEMO.TRT/s$txt\", 0\n"
                "Wrseq \"abc\"\n"
                "Openo\n"
                "Openi \"DEMO.TRT/s$txt\" Using [INF]\n"
                "Seek 1 Using [INF]\n"
                "Rdseq A Using [INF]\n"
                "Seek First + 2 Using [INF]\n"
                "Rdseq B Using [INF]\n"
                "Seek First Using [INF]\n"
                "Rdseq C Using [INF]\n",
                {"A", "B", "C"}, "A=bc\nB=c\nC=abc\n", 0, {}},
        // Character set 10 writes numeric references, read back as they are.
        RunCase{"iomode_character_set_from_a_number",
                "Char A(20)\n"
                "Openo \"DEMO.TRT/c$txt\", 0 Using [OUTF]\n"
                "Iomode tvlium 10 Using [OUTF]\n"
                "Wrseq \"\xC3\xA9\" Using [OUTF]\n"
                "Openo Using [OUTF]\n"
                "Openi \"DEMO.TRT/c$txt\"\n"
                "Rdseq A\n",
                {"A"}, "A=&#233;\n", 0, {}},
        RunCase{"iomode_character_set_from_a_text",
                "Openo \"DEMO.TRT/c$txt\", 0 Using [OUTF]\n"
                "Iomode tvlium \"A\" Using [OUTF]\n",
                {}, "", 10,
                {"ERROR 10 Iomode : Invalid calcul mode",
                 "MESSAGE ...: Iomode tvlium \"A\" Using [OUTF]", "...(No Label)", NO_STACK}},
        RunCase{"standard_output_channel_with_its_own_separator",
                "Openo \"*\" Using [OUT]\n"
                "Iomode tvlifs \";\" Using [OUT]\n"
                "Wrseq \"A\", \"B\" Using [OUT]\n",
                {}, "A;B\n", 0, {}},
        // Language channel numbers 0 and 1 name the Openio channel while it is open, else the
        // Openi and the Openo channel; 2 and above name the channel of that number less one (the
        // Openo channel, opened first, is channel 1).
        RunCase{"channel_numbers_of_the_default_channels",
                "Integer A, B, C, D, E, F\n"
                "Openo \"DEMO.TRT/n$txt\", 0\n"
                "A = Len(tvlioa(0))\n"
                "B = Len(tvlioa(1))\n"
                "Openio \"DEMO.TRT/n$txt\"\n"
                "C = Len(tvlioa(0))\n"
                "D = Len(tvlioa(1))\n"
                "Openio\n"
                "Openi \"DEMO.TRT/n$txt\"\n"
                "E = Len(tvlioa(0))\n"
                "F = Len(tvlioa(2))\n",
                {"A", "B", "C", "D", "E", "F"}, "A=0\nB=2\nC=3\nD=3\nE=1\nF=2\n", 0, {}},
        RunCase{"openo_with_a_number_for_the_file",
                "Openo 5\n", {}, "", 10,
                {"ERROR 10 Openo : Invalid calcul mode", "MESSAGE ...: Openo 5",
                 "...(No Label)", NO_STACK}}),
                       releases()),
    case_name);

// A new file written in character set 1 starts with the byte-order mark, then the text in UTF-8
// and the record separator.
class Utf8File : public ::testing::TestWithParam<char> {
protected:
    void SetUp() override { lay_out(root_.path()); }
    tvltest::TempRoot root_;
};

TEST_P(Utf8File, StartsWithTheMark) {
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
        << "Openo \"DEMO.TRT/u$txt\", 0 Using [OUTF]\n"
           "Iomode tvlium 1 Using [OUTF]\n"
           "Wrseq \"\xC3\xA9\" Using [OUTF]\n"
           "Openo Using [OUTF]\n";
    const tvltest::Output r = tvltest::run_shell(
        command(root_.path(), GetParam(), "--folder DEMO --compile MAIN --run MAIN"),
        root_.path() / "stderr");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tvltest::read_file(root_.path() / "DEMO" / "TRT" / "u.txt"),
              "\xEF\xBB\xBF\xC3\xA9\n");
}

INSTANTIATE_TEST_SUITE_P(SeqFiles, Utf8File, releases(), release_name);

// Channels the script never closes give their buffered output to their files when the run ends,
// or when the session ends (Reb). A script may have fifteen file channels open at once: the file
// layer hands out sixteen handles, one of which the runtime keeps for the message catalogue. The
// sixteenth Openo fails with 60, and the error it reports (whose place needs the script's source,
// with no handle left to read it) still ends the run in order: the fifteen files keep their lines.
struct LeftOpenCase {
    const char* name;
    int channels;
    const char* ending;
    int status = 0;
};
void PrintTo(const LeftOpenCase& c, std::ostream* os) { *os << c.name; }

class LeftOpen : public ::testing::TestWithParam<LeftOpenCase> {
protected:
    void SetUp() override { lay_out(root_.path()); }
    tvltest::TempRoot root_;
};

TEST_P(LeftOpen, ChannelsLeftOpenKeepWhatWasWritten) {
    const LeftOpenCase& c = GetParam();
    std::string script = "Integer I\n";
    for (int n = 1; n <= c.channels; ++n) {
        const std::string channel = "[C" + std::to_string(n) + "]";
        script += "Openo \"DEMO.TRT/f" + std::to_string(n) + "$txt\", 0 Using " + channel + "\n";
        script += "Wrseq \"line " + std::to_string(n) + "\" Using " + channel + "\n";
    }
    script += c.ending;
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << script;
    const tvltest::Output o = tvltest::run_shell(
        command(root_.path(), 'R', "--folder DEMO --compile MAIN --run MAIN"),
        root_.path() / "stderr");
    EXPECT_EQ(o.status, c.status) << o.err;
    for (int n = 1; n <= std::min(c.channels, 15); ++n)
        EXPECT_EQ(tvltest::read_file(root_.path() / "DEMO" / "TRT" / ("f" + std::to_string(n) + ".txt")),
                  "line " + std::to_string(n) + "\n")
            << n;
}

// A field read into an Integer: digits alone, and every other text beside them (signs, spaces,
// a fraction, an exponent, letters, the bounds of the range).
#define INTEGER_FIELD(text)                                                                      \
    "Integer V\nV = 99\nOpeno \"DEMO.TRT/f$txt\", 0\nWrseq \"" text "\"\nOpeno\n"               \
    "Openi \"DEMO.TRT/f$txt\"\nRdseq V\n"

INSTANTIATE_TEST_SUITE_P(
    IntegerFields, Run,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"digits", INTEGER_FIELD("42"), {"V"}, "V=42\n", 0, {}},
            RunCase{"negative", INTEGER_FIELD("-7"), {"V"}, "V=-7\n", 0, {}},
            RunCase{"leading_zeros", INTEGER_FIELD("007"), {"V"}, "V=7\n", 0, {}},
            RunCase{"minus_zero", INTEGER_FIELD("-0"), {"V"}, "V=0\n", 0, {}},
            RunCase{"nine_digits", INTEGER_FIELD("123456789"), {"V"}, "V=123456789\n", 0, {}},
            RunCase{"ten_digits", INTEGER_FIELD("1234567890"), {"V"}, "V=1234567890\n", 0, {}},
            RunCase{"highest", INTEGER_FIELD("2147483647"), {"V"}, "V=2147483647\n", 0, {}},
            RunCase{"past_the_highest", INTEGER_FIELD("2147483648"), {"V"}, "V=99\n", 50,
                    {"ERROR 50 exintg : ...", "MESSAGE ...: Rdseq V", "...(No Label)", NO_STACK}},
            RunCase{"lowest", INTEGER_FIELD("-2147483647"), {"V"}, "V=-2147483647\n", 0, {}},
            RunCase{"leading_space", INTEGER_FIELD(" 42"), {"V"}, "V=42\n", 0, {}},
            RunCase{"trailing_space", INTEGER_FIELD("42 "), {"V"}, "V=42\n", 0, {}},
            RunCase{"plus_sign", INTEGER_FIELD("+5"), {"V"}, "V=5\n", 0, {}},
            RunCase{"minus_alone", INTEGER_FIELD("-"), {"V"}, "V=0\n", 0, {}},
            RunCase{"fraction", INTEGER_FIELD("4.5"), {"V"}, "V=4\n", 0, {}},
            RunCase{"exponent", INTEGER_FIELD("1e3"), {"V"}, "V=1000\n", 0, {}},
            RunCase{"letters", INTEGER_FIELD("abc"), {"V"}, "V=0\n", 0, {}},
            RunCase{"empty", INTEGER_FIELD(""), {"V"}, "V=0\n", 0, {}}),
        releases()),
    case_name);

// Integer fields written in place into a variable just read (which binds it): record after
// record, a short integer beside another keeps its neighbour, each element of an array gets its
// own field, and a variable whose storage moved, or killed and declared again as another type,
// takes the field where it now lies. Text fields into Char variables are written in place alike.
#define THREE_RECORDS                                                                            \
    "Openo \"DEMO.TRT/f$txt\", 0\nWrseq \"5\"\nWrseq \"7\"\nWrseq \"300\"\nOpeno\n"             \
    "Openi \"DEMO.TRT/f$txt\"\n"

INSTANTIATE_TEST_SUITE_P(
    BoundIntegerFields, Run,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"record_after_record",
                    "Integer V, S, I\nV = 1\n" THREE_RECORDS
                    "For I = 1 To 3\n  Rdseq V\n  S += V\nNext\n",
                    {"V", "S"}, "V=300\nS=312\n", 0, {}},
            RunCase{"a_short_integer_beside_another",
                    "Shortint V, W\nInteger X\nV = 1\nW = 2\n" THREE_RECORDS
                    "X = V\nRdseq V\nX = V\nRdseq V\nX = V\nRdseq V\n",
                    {"V", "W"}, "V=300\nW=2\n", 0, {}},
            RunCase{"every_element_of_an_array",
                    "Integer V(3)\nV = 1\nOpeno \"DEMO.TRT/f$txt\", 0\nIomode tvlifs \";\"\n"
                    "Wrseq \"5\", \"7\", \"300\"\nOpeno\nOpeni \"DEMO.TRT/f$txt\"\n"
                    "Iomode tvlifs \";\"\nInteger A, B, C\nA = V\nRdseq V\n"
                    "A = V(0)\nB = V(1)\nC = V(2)\n",
                    {"A", "B", "C"}, "A=5\nB=7\nC=300\n", 0, {}},
            RunCase{"storage_moved_by_a_declaration",
                    "Integer V, X\nV = 1\n" THREE_RECORDS "X = V\nChar Z(250)(200)\nRdseq V\n", {"V"},
                    "V=5\n", 0, {}},
            RunCase{"killed_and_declared_again_as_a_decimal",
                    "Integer V, X\nV = 1\n" THREE_RECORDS
                    "X = V\nRdseq V\nX = V\nKill V\nDecimal V(8)\nRdseq V\n",
                    {"V"}, "V=7\n", 0, {}},
            // Text fields: the element a read without indexes binds is the one later reads
            // reach, found again after its storage moved or the variable was declared anew.
            RunCase{"text_record_after_record",
                    "Char W(5), A(5), B(5)\n" THREE_RECORDS
                    "Rdseq W\nA = W\nRdseq W\nB = W\nRdseq W\n",
                    {"W", "A", "B"}, "W=300\nA=5\nB=7\n", 0, {}},
            RunCase{"text_shorter_after_longer",
                    "Char W(9), A(9)\nOpeno \"DEMO.TRT/f$txt\", 0\nWrseq \"longer\"\n"
                    "Wrseq \"ab\"\nWrseq \"\"\nOpeno\nOpeni \"DEMO.TRT/f$txt\"\n"
                    "Rdseq W\nA = W\nRdseq W\nA = A + W\nRdseq W\n",
                    {"W", "A"}, "W=\nA=longerab\n", 0, {}},
            RunCase{"text_storage_moved_by_a_declaration",
                    "Char W(5), A(5)\n" THREE_RECORDS
                    "Rdseq W\nA = W\nChar Z(250)(200)\nRdseq W\n",
                    {"W", "A"}, "W=7\nA=5\n", 0, {}},
            RunCase{"text_killed_and_declared_again_shorter",
                    "Char W(5), A(5)\n" THREE_RECORDS
                    "Rdseq W\nA = W\nKill W\nChar W(2)\nRdseq W\nRdseq W\n",
                    {"W", "A"}, "W=30\nA=5\n", 0, {}},
            // One Rdseq statement run again after its variable was declared anew as another
            // type, or after a declaration moved the storage, reaches the variable as it is now.
            RunCase{"the_same_read_after_the_variable_is_declared_again",
                    "Integer I, S\nChar W(5), A(5)\n" THREE_RECORDS
                    "For I = 1 To 3\n  Rdseq W\n  If I = 1 Then\n    A = W\n    Kill W\n"
                    "    Integer W\n  Endif\n  If I > 1 Then\n    S += W\n  Endif\nNext\n",
                    {"A", "S", "W"}, "A=5\nS=307\nW=300\n", 0, {}},
            RunCase{"the_same_read_after_the_storage_moved",
                    "Integer I\nChar W(5), A(5), B(5)\n" THREE_RECORDS
                    "For I = 1 To 3\n  Rdseq W\n  If I = 1 Then\n    A = W\n"
                    "    Char Z(250)(200)\n  Endif\n  If I = 2 Then\n    B = W\n  Endif\nNext\n",
                    {"A", "B", "W"}, "A=5\nB=7\nW=300\n", 0, {}},
            RunCase{"the_same_read_after_declarations_before_it_by_name",
                    "Integer I\nChar W(5), A(5), B(5)\n" THREE_RECORDS
                    "For I = 1 To 3\n  Rdseq W\n  If I = 1 Then\n    A = W\n"
                    "    Integer C1, C2, C3\n  Endif\n  If I = 2 Then\n    B = W\n  Endif\nNext\n",
                    {"A", "B", "W", "C1"}, "A=5\nB=7\nW=300\nC1=0\n", 0, {}},
            RunCase{"text_then_an_array_element_beside_it",
                    "Char W(5), T(5)(3)\n" THREE_RECORDS
                    "Rdseq W\nT(0) = W\nT(1) = \"x\"\nRdseq T\n",
                    {"W", "'T(0)'", "'T(1)'"}, "W=5\nT(0)=7\nT(1)=\n", 0, {}}),
        releases()),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    SeqFiles, LeftOpen,
    ::testing::Values(LeftOpenCase{"one_at_the_end_of_the_run", 1, ""},
                      LeftOpenCase{"fifteen_at_the_end_of_the_run", 15, ""},
                      LeftOpenCase{"a_sixteenth_is_refused", 16, "", 60},
                      LeftOpenCase{"one_at_the_end_of_the_session", 1, "Reb I\n"}),
    [](const ::testing::TestParamInfo<LeftOpenCase>& i) { return std::string(i.param.name); });

}  // namespace
