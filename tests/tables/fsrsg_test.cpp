// The section sizes of an expression block read by a driver from the current request: cell
// counts and the largest size at the negotiated version, and the refusals that leave the request
// where it was.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/case_name.h"
#include "tables/fsrdisp.h"
#include "tables/fsrfixture.h"

namespace {

using namespace fsrtest;

struct SizesCase {
    const char* name;
    int version;
    const char* body;  // the request from its section sizes on
    int status;
    std::array<int, FSW_SECTIONS> counts;  // on success
    int largest;
    size_t taken;  // bytes the read moved past
};
void PrintTo(const SizesCase& c, std::ostream* os) { *os << c.name; }

const SizesCase CASES[] = {
    // 2 expressions of 24 bytes, 2 integers, 1 decimal, 1 string unit, 3 identifier bytes,
    // 1 class, 1 class identifier, 2 date-times.
    {"EightSizesFromVersion7", 20, "0030 0008 0014 0002 0003 0008 0018 0010 AA", 0,
     {2, 2, 1, 1, 3, 1, 1, 2}, 48, 16},
    // Below version 14 the cells of the older release: expressions of 12 bytes, classes of 4.
    {"SevenSizesBelowVersion7", 6, "0030 0008 0014 0002 0003 0008 0018 0010", 0,
     {4, 2, 1, 1, 3, 2, 1, 0}, 48, 14},
    {"EmptySectionsStayZero", 20, "0000 0000 0000 0000 0000 0000 0000 0000", 0,
     {0, 0, 0, 0, 0, 0, 0, 0}, 0, 16},
    {"SizeNotAWholeNumberOfCells", 20, "0019 0000 0000 0000 0000 0000 0000 0000", -26, {}, 0, 0},
    // Sizes left out at the end of the body read as zero.
    {"SizesCutShort", 20, "0030 0008 0014", 0, {2, 2, 1, 0, 0, 0, 0, 0}, 48, 6},
    {"SizeAbove7FFFBelowVersion14", 13, "8004 0000 0000 0000 0000 0000 0000 0000", -26, {}, 0, 0},
};

class SectionSizes : public ServerChannel, public ::testing::WithParamInterface<SizesCase> {
protected:
    SectionSizes() : ServerChannel("fsr_sg test") {}
};

TEST_P(SectionSizes, GivesCountsOrRefuses) {
    const SizesCase& c = GetParam();
    negotiate(c.version);
    Iak = SERVER;
    const Bytes body = hex(c.body);
    Prq = body.data();
    Frq = body.data() + body.size();
    std::array<int, FSW_SECTIONS> counts{};
    int largest = -1;
    raz_err();
    EXPECT_EQ(fsr_sg(counts.data(), &largest), c.status) << Errmes;
    EXPECT_EQ(Prq, body.data() + c.taken);
    if (c.status == 0) {
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(largest, c.largest);
    } else {
        EXPECT_NE(std::string(Errmes).find("fsr_sg"), std::string::npos) << Errmes;
        EXPECT_FALSE(more()) << "a refusal answers nothing: the driver decides";
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, SectionSizes, ::testing::ValuesIn(CASES), tvltest::CaseName{});

}  // namespace
