/*
 * Checks the texts that name trace codes and the dumps written to the trace log. Table rows pair a
 * look-up with its expected text, and one parameterised test runs them all. A separate test pins
 * down that look-ups answer from a shared buffer, so a returned pointer holds its text only until
 * the next call. The dump tests open a trace file under a temporary root with a chosen channel
 * mask, run one dump, read the text back and close the log.
 */
#include "ui/lgtrace.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/log.h"
#include "support/case_name.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"

namespace {

// The look-up is stored as a callable and not as its result, because the result points into a
// buffer that later look-ups overwrite. Pointers gathered while the table is built would end up
// showing the same text. It also lets functions for different kinds of code share one table type.
struct TextCase {
    const char* name;
    std::function<const char*()> lookup;
    const char* text;
};
// googletest finds this overload through the namespace of TextCase and prints the case name in its
// messages; without it the parameter would appear as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TraceTexts : public ::testing::TestWithParam<TextCase> {};

// Compares the characters straight after the call, before another look-up can replace them.
TEST_P(TraceTexts, NameTheCode) { EXPECT_STREQ(GetParam().lookup(), GetParam().text); }

// The answer for a code without a name, whether it falls in a gap between named codes or outside
// the table.
constexpr const char* NA = "Warning: Not Available !";

// Many rows sit on either side of an edge between named and unnamed codes, such as 55 and 56, 71
// and 72, 128 and 129, or 148 and 149. The last two rows guard against cutting the code to one
// byte: 1028 & 255 is 4 and -1 & 255 is 255, both of which have names, so a look-up that cut them
// would not give NA.
INSTANTIATE_TEST_SUITE_P(
    Acknowledgements, TraceTexts,
    ::testing::Values(
        TextCase{"Ack0", [] { return lgGetTxtFromAckCode(0); }, "ACK_HGUP - Deconnexion Application"},
        TextCase{"Ack4", [] { return lgGetTxtFromAckCode(4); }, "ACK_VALP - Validation de la Page"},
        TextCase{"Ack55", [] { return lgGetTxtFromAckCode(55); }, "ACK_LOUT - Sortie de Liste"},
        TextCase{"Ack56Unnamed", [] { return lgGetTxtFromAckCode(56); }, NA},
        TextCase{"Ack65", [] { return lgGetTxtFromAckCode(65); }, "ACK_SULI - A : Cancel Line"},
        TextCase{"Ack71", [] { return lgGetTxtFromAckCode(71); }, "ACK_NAV2 - G : Navigation"},
        TextCase{"Ack72Unnamed", [] { return lgGetTxtFromAckCode(72); }, NA},
        TextCase{"Ack88", [] { return lgGetTxtFromAckCode(88); }, "ACK_EXEC - X : Execution Traitement"},
        TextCase{"Ack99", [] { return lgGetTxtFromAckCode(99); }, "ACK_FPCD - Option Precedent"},
        TextCase{"Ack100", [] { return lgGetTxtFromAckCode(100); }, NA},
        TextCase{"Ack120", [] { return lgGetTxtFromAckCode(120); }, NA},
        TextCase{"Ack128", [] { return lgGetTxtFromAckCode(128); }, NA},
        TextCase{"Ack129", [] { return lgGetTxtFromAckCode(129); }, "ACK_KF01 - ACK_KF01"},
        TextCase{"Ack130", [] { return lgGetTxtFromAckCode(130); }, "ACK_KF02 - ACK_KF02"},
        TextCase{"Ack148", [] { return lgGetTxtFromAckCode(148); }, "ACK_KF20 - ACK_KF20"},
        TextCase{"Ack149", [] { return lgGetTxtFromAckCode(149); }, NA},
        TextCase{"Ack150", [] { return lgGetTxtFromAckCode(150); }, NA},
        TextCase{"Ack198", [] { return lgGetTxtFromAckCode(198); }, NA},
        TextCase{"Ack199", [] { return lgGetTxtFromAckCode(199); }, "ACK_BCL2 - On Recommence"},
        TextCase{"Ack200", [] { return lgGetTxtFromAckCode(200); }, NA},
        TextCase{"Ack201", [] { return lgGetTxtFromAckCode(201); }, "ACK_STIN - ACK_STIN"},
        TextCase{"Ack205", [] { return lgGetTxtFromAckCode(205); },
                 "ACK_STEPOVERGOSUB - ACK_STEPOVERGOSUB"},
        TextCase{"Ack206", [] { return lgGetTxtFromAckCode(206); }, NA},
        TextCase{"Ack255", [] { return lgGetTxtFromAckCode(255); }, "ACK_BCLE - ACK_BCLE"},
        TextCase{"Ack1028", [] { return lgGetTxtFromAckCode(1028); }, NA},
        TextCase{"AckNegative", [] { return lgGetTxtFromAckCode(-1); }, NA}),
    tvltest::case_name);

// Code 0 has no name for kinds and events, unlike acknowledgement 0. The upper edges are kind 99
// before 100, event 9 before 10 and item 13 before 14; kinds 9 and 50 and items 4 and 10 are gaps
// inside the named range.
INSTANTIATE_TEST_SUITE_P(
    Others, TraceTexts,
    ::testing::Values(
        TextCase{"Kind0", [] { return lgGetTxtFromOuvFlag(0); }, NA},
        TextCase{"Kind1", [] { return lgGetTxtFromOuvFlag(1); }, "OU_SER - Init du Serveur"},
        TextCase{"Kind9", [] { return lgGetTxtFromOuvFlag(9); }, NA},
        TextCase{"Kind23", [] { return lgGetTxtFromOuvFlag(23); }, "OU_GRD - Groupe de Boutons Radio"},
        TextCase{"Kind43", [] { return lgGetTxtFromOuvFlag(43); }, "OU_LAR - Ouv. Ligne d'Arbre"},
        TextCase{"Kind50", [] { return lgGetTxtFromOuvFlag(50); }, NA},
        TextCase{"Kind71", [] { return lgGetTxtFromOuvFlag(71); }, "OU_ASR - Ajout Texte de Service"},
        TextCase{"Kind87", [] { return lgGetTxtFromOuvFlag(87); }, "OU_WIN - Ouverture Fenetre"},
        TextCase{"Kind99", [] { return lgGetTxtFromOuvFlag(99); }, "OU_MEN - Ouverture de Menu"},
        TextCase{"Kind100", [] { return lgGetTxtFromOuvFlag(100); }, NA},
        TextCase{"Event0", [] { return lgGetTxtFromEvt(0); }, NA},
        TextCase{"Event1", [] { return lgGetTxtFromEvt(1); }, "AZ_EVT - Evenement Avant Zone"},
        TextCase{"Event9", [] { return lgGetTxtFromEvt(9); }, "OM_EVT - Evenement Choix Menu"},
        TextCase{"Event10", [] { return lgGetTxtFromEvt(10); }, NA},
        TextCase{"Item1", [] { return lgGetTxtFromMskInf(1); }, "MSKDRG - Dernier Rang"},
        TextCase{"Item4", [] { return lgGetTxtFromMskInf(4); }, NA},
        TextCase{"Item10", [] { return lgGetTxtFromMskInf(10); }, NA},
        TextCase{"Item13", [] { return lgGetTxtFromMskInf(13); }, "MSKLCA - Lng chaine d'activation"},
        TextCase{"Item14", [] { return lgGetTxtFromMskInf(14); }, NA}),
    tvltest::case_name);

TEST(TraceTextBuffer, LookupsShareOneBuffer) {
    const char* first = lgGetTxtFromAckCode(4);
    const char* second = lgGetTxtFromEvt(1);
    // Both sides are const char*, so this compares addresses and not text.
    EXPECT_EQ(first, second);
    // The pointer from the first call now reads the event text instead of "ACK_VALP - Validation
    // de la Page". A caller that needs two names at once must copy the first before asking for the
    // second.
    EXPECT_STREQ(first, "AZ_EVT - Evenement Avant Zone");
}

class TraceDumps : public ::testing::Test {
protected:
    // Returns what the dump wrote while only the channels in mask were on. The text is copied out
    // before the log is closed, so the result does not depend on the open trace.
    // FieldIdentityByLineAndColumn calls this twice with the same path, and its second check
    // relies on the first run's text being gone from the file.
    std::string traced(tvl::log::channel mask, const std::function<void()>& dump) {
        const auto file = tvltest::trace_into(root.path() / "trace.log", mask);
        dump();
        std::string text = tvltest::trace_text(file);
        tvl::log::close();
        return text;
    }
    tvltest::TempRoot root;
};

TEST_F(TraceDumps, ByteStringInDecimal) {
    const std::string text = traced(tvl::log::UI, [] { lgDumpStrToOctet("Cible:", "AB"); });
    // Searches for the expected part, so other content in the trace does not matter; the whole
    // text is printed on failure. The codes of 'A' and 'B' are 65 and 66, written after the label
    // with a space between them.
    EXPECT_NE(text.find("Cible: 65 66"), std::string::npos) << text;
}

TEST_F(TraceDumps, FieldIdentityByLineAndColumn) {
    // The braces zero the members that are not set below, so the dump does not read indeterminate
    // values.
    s_mis field{};
    field.text[0] = 'A';
    field.line = 3;
    // UI and GENERAL are both on here, while the last check keeps GENERAL alone; the difference
    // shows that the dump hangs on UI.
    const std::string text =
        traced(tvl::log::UI | tvl::log::GENERAL, [&] { lgDump_s_mis(&field); });
    EXPECT_NE(text.find("<Dump_s_mis>"), std::string::npos) << text;
    // The 'A' in text[0] comes out as 65, in the same decimal form as the byte string dump.
    EXPECT_NE(text.find("Cible: 65"), std::string::npos) << text;
    EXPECT_NE(text.find("Ligne colonne ptr nul"), std::string::npos) << text;
    // Finding the closing tag as well as the opening one shows that the dump ran through to its
    // end.
    EXPECT_NE(text.find("</Dump_s_mis>"), std::string::npos) << text;
    // Without channel 32 nothing is dumped.
    EXPECT_EQ(traced(tvl::log::GENERAL, [&] { lgDump_s_mis(&field); }).find("Dump_s_mis"),
              std::string::npos);
}

}  // namespace
