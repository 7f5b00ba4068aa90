/*
 * Exercises a circular byte queue through its four calls: ini_buf sets up the area, adn_buf
 * appends, gtn_buf takes and vid_buf empties. The fixture prepares memory and a group before each
 * test, and the tests read the queue's fields directly to see growth and wrapping, which the
 * returned bytes alone would hide. The rule behind most expected numbers is that the count stays
 * strictly below the capacity, so an append that would reach it grows the area first.
 */
#include "values/cbuf.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/tmpdir.h"

namespace {

// A queue in its own group; TVLDIR receives the memory dump that a refused growth writes.
class CircularBuffer : public ::testing::Test {
protected:
    // Errors left by an earlier test are cleared first, and memory is initialised before a group
    // is requested.
    void SetUp() override {
        raz_err();
        ASSERT_EQ(ini_malloc(4096), 0);
        ASSERT_EQ(group.get(tvg::MISC_BUFFERS, "cbuf test"), 0);
    }

    // Returns its argument so that a test can append a piece and keep it for the expected text in
    // one step.
    std::string append(const std::string& s) {
        EXPECT_EQ(adn_buf(&b, s.data(), static_cast<int>(s.size())), static_cast<int>(s.size()));
        return s;
    }

    // Asks for n bytes, then shrinks the string to the count returned, so take(100) drains
    // whatever is held.
    std::string take(int n) {
        std::string out(static_cast<size_t>(n), '\0');
        out.resize(static_cast<size_t>(gtn_buf(out.data(), n, &b)));
        return out;
    }

    static std::string pattern(int n, char first) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
        return s;
    }

    // Members are destroyed in reverse order, so the group goes before the temporary directory.
    tvltest::TempRoot root;
    tvgMemoryGroup group;
    cbuf b{};
};

TEST_F(CircularBuffer, InitialisationTakesTheDefaultOrGivenSize) {
    ASSERT_EQ(ini_buf(&b, group.group(), 0), 0);
    EXPECT_EQ(b.cap, 4096);
    EXPECT_EQ(b.grp, group.group());
    EXPECT_EQ(b.cnt, 0);
    ASSERT_EQ(ini_buf(&b, group.group(), 100), 0);
    EXPECT_EQ(b.cap, 100);
}

TEST_F(CircularBuffer, FillingTheWholeAreaGrowsItFirst) {
    ASSERT_EQ(ini_buf(&b, group.group(), 16), 0);
    append("abcd");
    // 4 + 12 = 16 equals the capacity, so the area grows although the bytes themselves would fit.
    const std::string rest = append(pattern(12, 'A'));  // count would reach the capacity
    EXPECT_EQ(b.cap, 16 + CBUF_STEP);
    EXPECT_EQ(b.cnt, 16);
    EXPECT_EQ(take(100), "abcd" + rest);
}

TEST_F(CircularBuffer, WrappedContentKeepsItsOrderAcrossAGrowth) {
    ASSERT_EQ(ini_buf(&b, group.group(), 16), 0);
    append("0123456789AB");
    EXPECT_EQ(take(8), "01234567");
    // Four bytes remain from offset 8 and writing resumes at 12. Of these ten bytes, four fill
    // offsets 12 to 15 and six go to 0 to 5, which leaves 14 held.
    append("cdefghijkl");  // wraps: the read position is now after the write position
    ASSERT_GT(b.rd, b.wr);
    append("MNOP");  // 14 + 4 no longer fits below 16
    EXPECT_EQ(b.cap, 16 + CBUF_STEP);
    EXPECT_EQ(take(100), "89ABcdefghijklMNOP");
    EXPECT_EQ(b.cnt, 0);
}

TEST_F(CircularBuffer, TakingMoreThanHeldReturnsOnlyWhatIsHeld) {
    ASSERT_EQ(ini_buf(&b, group.group(), 0), 0);
    append("four");
    char dst[10] = "xxxxxxxxx";
    EXPECT_EQ(gtn_buf(dst, 10, &b), 4);
    // Only the four bytes held may be written; the rest of the destination keeps its 'x'.
    EXPECT_EQ(std::string(dst, 9), "fourxxxxx");
    EXPECT_EQ(gtn_buf(dst, 10, &b), 0);
}

TEST_F(CircularBuffer, EmptyingRestartsAtOffsetZero) {
    ASSERT_EQ(ini_buf(&b, group.group(), 0), 0);
    append("hello");
    EXPECT_EQ(take(2), "he");
    vid_buf(&b);
    EXPECT_EQ(take(5), "");
    append("xyz");
    // Without the reset, writing would go on after "hello" at offset 5 and end at 8.
    EXPECT_EQ(b.wr, 3);
    EXPECT_EQ(std::string(b.data, 3), "xyz");
}

TEST_F(CircularBuffer, NonPositiveCountsDoNothing) {
    ASSERT_EQ(ini_buf(&b, group.group(), 0), 0);
    EXPECT_EQ(adn_buf(&b, "abc", 0), 0);
    EXPECT_EQ(adn_buf(&b, "abc", -3), 0);
    EXPECT_EQ(b.cnt, 0);
    append("abc");
    char dst[4];
    EXPECT_EQ(gtn_buf(dst, 0, &b), 0);
    EXPECT_EQ(gtn_buf(dst, -1, &b), 0);
    EXPECT_EQ(b.cnt, 3);
}

TEST_F(CircularBuffer, RefusedGrowthKeepsTheFormerContent) {
    ASSERT_EQ(ini_buf(&b, group.group(), 16), 0);
    append("0123456789");
    EXPECT_EQ(take(4), "0123");
    ASSERT_EQ(tvg_lock(group.group()), 0);  // a locked group refuses every allocation
    // 6 held + 10 = 16 reaches the capacity, so growth is needed and refused. No part of the piece
    // is stored, as the later take shows.
    EXPECT_EQ(adn_buf(&b, "ABCDEFGHIJ", 10), -31);
    EXPECT_EQ(b.cap, 16);
    ASSERT_EQ(tvg_unlock(group.group()), 0);
    EXPECT_EQ(take(100), "456789");
}

TEST_F(CircularBuffer, AllocationFailureLeavesNoArea) {
    ASSERT_EQ(tvg_lock(group.group()), 0);
    EXPECT_EQ(ini_buf(&b, group.group(), 0), -31);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.cap, 0);
    tvg_unlock(group.group());
}

// Random pieces in and out, checked against a plain queue: wrapping, growth while wrapped and
// partial takes all have to keep every byte in order.
TEST_F(CircularBuffer, BehavesAsAFifoUnderRandomPieces) {
    ASSERT_EQ(ini_buf(&b, group.group(), 64), 0);
    // The fixed seed gives the same sequence of pieces on each run, so a failing step can be
    // reproduced.
    std::mt19937 rng(12345);
    std::deque<char> model;
    int next = 0;
    for (int step = 0; step < 4000; ++step) {
        // Two steps in three append 0 to 89 bytes and the third takes up to 149, so the content
        // tends to build up and forces growth.
        if (rng() % 3 != 0) {
            std::string piece(rng() % 90, '\0');
            // The values cycle with the prime length 251, which does not line up with power-of-two
            // offsets, so shifted blocks are noticed.
            for (char& c : piece) c = static_cast<char>(next++ % 251);
            ASSERT_EQ(adn_buf(&b, piece.data(), static_cast<int>(piece.size())),
                      static_cast<int>(piece.size()));
            model.insert(model.end(), piece.begin(), piece.end());
        } else {
            const int n = static_cast<int>(rng() % 150);
            // The extra element keeps the vector non-empty when n is 0.
            std::vector<char> out(static_cast<size_t>(n) + 1);
            const int got = gtn_buf(out.data(), n, &b);
            ASSERT_EQ(got, std::min<int>(n, static_cast<int>(model.size())));
            for (int i = 0; i < got; ++i) {
                ASSERT_EQ(out[static_cast<size_t>(i)], model.front()) << "step " << step;
                model.pop_front();
            }
        }
        ASSERT_EQ(b.cnt, static_cast<int>(model.size()));
        ASSERT_LT(b.cnt, b.cap);
    }
}

}  // namespace
