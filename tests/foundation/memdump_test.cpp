/*
 * Checks what the memory managers write about themselves: the dump file that tvg_dump creates, the
 * copy of it on the general trace channel, and the accounting and debug records of the trace. The
 * MemoryDump fixture starts with a 1 MiB STANDARD limit and works out which number the next dump
 * file will get, so that a test can name its dumps as dump_path(0), dump_path(1) and so on. Tests
 * that read the trace open it first, do their allocations, and then fetch the text, which also
 * closes the trace.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "support/memory_use.h"
#include "support/tmpdir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Given as the releasable callback of a group, its 0 shows up as 0 in the dump's releasable
// column.
int never_releasable(uint32_t) { return 0; }

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class MemoryDump : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        tvltest::fresh_standard_memory();
        ASSERT_EQ(ini_malloc(1024), 0);
        // Dumps are numbered for the whole process: one dump here tells the number the case's
        // first dump gets.
        tvg_dump();
        // first_dump is still 0 here, so dump_path(0) ends in "0.tra", and cutting that off leaves
        // the part that all dumps of this process share. For a file ending in "_7.tra" stoi reads
        // 7 and stops at the dot, so first_dump becomes 8. The file is removed so that a test
        // finds only its own dumps.
        for (const auto& e : std::filesystem::directory_iterator(root.tmp())) {
            const std::string name = e.path().filename().string();
            const std::string prefix = dump_path(0).filename().string();
            const std::string stem = prefix.substr(0, prefix.size() - std::string("0.tra").size());
            if (name.rfind(stem, 0) == 0) {
                first_dump = std::stoi(name.substr(stem.size())) + 1;
                std::filesystem::remove(e.path());
            }
        }
    }
    void TearDown() override { tvl::log::close(); }

    // memory_<program>_<pid>_<n>.tra in TVLDIR/tmp; the program is the command's base name cut
    // at its first ".".
    std::filesystem::path dump_path(int n) const {
        std::string program = std::filesystem::path(program_invocation_name).filename().string();
        program = program.substr(0, program.find('.'));
        return root.tmp() / ("memory_" + program + "_" + std::to_string(getpid()) + "_" +
                             std::to_string(first_dump + n) + ".tra");
    }
    int first_dump = 0;

    // Opens the trace file TVLDIR/tmp/memtrace.tra for the given channels.
    void open_trace(tvl::log::channel mask) {
        ASSERT_EQ(tvl::log::open("memtrace", mask, "memtest", 0, ""), 1);
    }
    // Ends the trace before reading it, so a test calls this once, after the last action it wants
    // recorded.
    std::string trace_text() {
        tvl::log::close();
        return tvltest::read_file(root.tmp() / "memtrace.tra");
    }

    tvltest::TempRoot root;
};

TEST_F(MemoryDump, ListsEverySlotThenTheLimitLine) {
    const uint32_t probe = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "probe");
    ASSERT_NE(tvg_malloc(probe, 100), nullptr);
    const uint32_t gone = tvg_get(nullptr, nullptr, tvg::SCREEN_BUFFERS, "gone");
    ASSERT_NE(tvg_malloc(gone, 7), nullptr);
    const uint32_t odd = tvg_get(nullptr, never_releasable, 30, "odd");
    // Unkept and with a callback that answers 0, this group shows 0 in both the kept and the
    // releasable column.
    tvg_unkeep(odd);
    tvg_get(nullptr, nullptr, tvg::NO_CATEGORY, "unset");  // 255 leaves category 0
    // Freed after the last tvg_get, because a freed slot is handed out again first: freed earlier,
    // slot 3 would have gone to "unset".
    tvg_free(gone);

    tvg_dump();

    const std::string text = tvltest::read_file(dump_path(0));
    ASSERT_FALSE(text.empty()) << dump_path(0);
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = split_lines(text);
    // One heading, one line for each slot from 1 to 32767, then an empty line and the limit line.
    // The heading is lines[0], so lines[n] describes slot n.
    ASSERT_EQ(lines.size(), 1u + 32767u + 2u);
    EXPECT_EQ(lines[0], "group;category;destination;used;kept;releasable;size");
    EXPECT_EQ(lines[1], "1;Server;;1;1;1;0");
    EXPECT_EQ(lines[2], "2;Miscelleanous buffers;probe;1;1;1;100");
    EXPECT_EQ(lines[3], "3;Sreen buffers;gone;0;0;1;0");  // free: last category and name
    EXPECT_EQ(lines[4], "4;30;odd;1;0;0;0");
    EXPECT_EQ(lines[5], "5;Server;unset;1;1;1;0");
    EXPECT_EQ(lines[32767], "32767;Server;;0;0;1;0");
    EXPECT_EQ(lines[32768], "");
    EXPECT_EQ(lines[32769], "Maxmem : 1048576, Memuse : 100");

    struct stat st{};
    ASSERT_EQ(stat(dump_path(0).c_str(), &st), 0);
    // The mask 0137 covers execute for the owner, write and execute for the group and everything
    // for others, so a mode of 0640 passes and 0644 does not.
    EXPECT_EQ(st.st_mode & 0137, 0u) << "dump must not be writable by the group or readable by others";
}

TEST_F(MemoryDump, EachDumpOfTheProcessGetsTheNextNumber) {
    tvg_dump();
    tvg_dump();
    EXPECT_TRUE(std::filesystem::exists(dump_path(0)));
    EXPECT_TRUE(std::filesystem::exists(dump_path(1)));
    EXPECT_FALSE(std::filesystem::exists(dump_path(2)));
}

// The link sits at the exact path the next dump will use. Both the target's text and the link
// itself must survive, which rules out writing through the link as well as replacing it.
TEST_F(MemoryDump, SymlinkInPlaceOfTheDumpIsNotFollowed) {
    const std::filesystem::path victim = root.path() / "victim";
    {
        FILE* f = fopen(victim.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("precious", f);
        fclose(f);
    }
    std::filesystem::create_symlink(victim, dump_path(0));
    tvg_dump();
    EXPECT_EQ(tvltest::read_file(victim), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(dump_path(0)));
    // The number was used up; the next dump is written normally.
    tvg_dump();
    EXPECT_THAT(tvltest::read_file(dump_path(1)), HasSubstr("1;Server;;1;1;1;0\n"));
}

TEST_F(MemoryDump, DumpIsAlsoWrittenToChannel512) {
    open_trace(tvl::log::GENERAL);
    tvg_get(nullptr, nullptr, tvg::CLASSES, "traced");
    tvg_dump();
    const std::string trace = trace_text();
    EXPECT_THAT(trace, HasSubstr("<channel 512>tvg_dump\n"));
    EXPECT_THAT(trace, HasSubstr("<channel 512>memory dumped in " + dump_path(0).string() + "\n"));
    EXPECT_THAT(trace,
                HasSubstr("<channel 512>group;category;destination;used;kept;releasable;size\n"));
    EXPECT_THAT(trace, HasSubstr("<channel 512>2;Classes;traced;1;1;1;0\n"));
    // The empty line and the limit line arrive as one record, so the channel prefix stands before
    // the line break and not before "Maxmem".
    EXPECT_THAT(trace, HasSubstr("<channel 512>\nMaxmem : 1048576, Memuse : 0\n"));
}

// After the time stamp a record holds the slot, the sign, the bytes changed, the manager, the
// category, the manager's new total and the group's name. The total runs 100, 150, 180, 200, 150,
// 155, 150 and 0.
TEST_F(MemoryDump, AccountingRecordsFollowEveryByteCountChange) {
    open_trace(tvl::log::MEMORY);
    ASSERT_EQ(setmem(2048), 0);
    const uint32_t g = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "probe");
    void* block = tvg_malloc(g, 100);
    block = tvg_realloc(g, block, 150);
    ss_sgm* s = tvg_malloc2(g, 30);
    tvg_realloc2(s, 50);
    tvg_sgmfree(s);
    // Adding 32768 keeps the slot number but gives an id not handed out yet, so the block is
    // recorded under slot 0 without a name, while the manager's total still grows from 150 to 155.
    void* stale_block = tvg_malloc(g + 32768, 5);  // an id that names no live group
    tvg_memfree(g + 32768, stale_block);
    tvg_free(g);
    const std::string trace = trace_text();

    const std::string stamp = R"(<channel 8192>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ;)";
    const std::vector<std::string> expected = {
        "<channel 8192>STANDARD;1048576;2097152",
        stamp + R"(2;\+;100;STANDARD;6;100;probe)",
        stamp + R"(2;~;50;STANDARD;6;150;probe)",
        stamp + R"(2;\+;30;STANDARD;6;180;probe)",
        stamp + R"(2;\+;20;STANDARD;6;200;probe)",
        stamp + R"(2;-;50;STANDARD;6;150;probe)",
        stamp + R"(0;\+;5;STANDARD;0;155;)",
        stamp + R"(0;-;5;STANDARD;0;150;)",
        stamp + R"(0;-;150;STANDARD;0;0;)",  // the freed group's id has already moved on
    };
    const std::vector<std::string> lines = split_lines(trace);
    ASSERT_EQ(lines.size(), expected.size()) << trace;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i])))
            << lines[i] << "\n  expected: " << expected[i];
}

TEST_F(MemoryDump, InstanceRecordsNameTheirManager) {
    ASSERT_EQ(obj_ini_malloc(1024), 0);
    open_trace(tvl::log::MEMORY);
    const uint32_t g = obj_tvg_get(nullptr, nullptr);
    obj_tvg_di(g, tvg::CLASSES, "Order");
    obj_tvg_malloc2(g, 64);
    freeInstanceGroup(g);
    const std::string trace = trace_text();
    const std::vector<std::string> lines = split_lines(trace);
    ASSERT_EQ(lines.size(), 2u) << trace;
    // EndsWith leaves out the channel and the time stamp, which differs from run to run.
    EXPECT_THAT(lines[0], ::testing::EndsWith(";2;+;64;INSTANCE;21;64;Order"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(";2;-;64;INSTANCE;21;0;Order"));
}

TEST_F(MemoryDump, DebugRecordsGoToChannel512Only) {
    open_trace(tvl::log::GENERAL);
    ASSERT_EQ(ini_malloc(2048), 0);
    const uint32_t g = tvg_get(nullptr, nullptr, 0, "big");
    // The limit is 2048 KiB, or 2097152 bytes, with nothing in use. The request is 3000000 -
    // 2097152 = 902848 bytes too large, and that difference is what tvlcFreeMem is asked to free.
    EXPECT_EQ(tvg_malloc(g, 3000000), nullptr);
    ASSERT_EQ(setmem(1024), -50);
    const std::string trace = trace_text();
    EXPECT_THAT(trace, HasSubstr("<channel 512>iniGroup(STANDARD) : MAXGRP:32768\n"));
    EXPECT_THAT(trace, HasSubstr("<channel 512>setMaxMemory(STANDARD) : size = 2097152\n"));
    EXPECT_THAT(trace, HasSubstr("<channel 512>try_get(STANDARD) :  => free_mem size = 3000000, "
                                 "max mem = 2097152, used mem = 0\n"));
    EXPECT_THAT(trace, HasSubstr("<channel 512>tvlcFreeMem(902848)\n"));
    EXPECT_THAT(trace, HasSubstr("<channel 512>setMaxMemory(STANDARD) : size = 1048576\n"));
    EXPECT_THAT(trace, Not(HasSubstr("<channel 8192>")));
}

TEST_F(MemoryDump, RunningOutOfSlotsIsTracedAndDumped) {
    for (int i = 2; i < TVG_SLOTS; ++i) ASSERT_NE(tvg_get(nullptr, nullptr, 0, "fill"), 0u);
    // Unkept in the order 10, 5 but reused in the order 5, 10: the smaller id is taken first,
    // whatever the order of the calls.
    tvg_unkeep(10);
    tvg_unkeep(5);
    open_trace(tvl::log::GENERAL);
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "reuse"), 5u + 32768u);
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "reuse"), 10u + 32768u);
    // The two groups just handed out are kept again, so no candidate is left and the call fails.
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "none left"), 0u);
    const std::string trace = trace_text();
    std::vector<std::string> decisions;
    for (const std::string& line : split_lines(trace))
        if (line.rfind("<channel 512>freeGroup(STANDARD) : ", 0) == 0)
            decisions.push_back(line.substr(35));
    EXPECT_EQ(decisions, std::vector<std::string>({"{5,5} can be released", "found group 5",
                                                   "{10,10} can be released", "found group 10",
                                                   "no group available !"}));
    EXPECT_THAT(trace, HasSubstr("<channel 512>getGroup(STANDARD) : no more memory available\n"));
    EXPECT_THAT(trace, HasSubstr("<channel 512>sisignal(15) Sigflg:"));
    EXPECT_TRUE(std::filesystem::exists(dump_path(0)));
}

}  // namespace
