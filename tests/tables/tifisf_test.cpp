/*
 * Runs the driver of fixed-length record tables on real files and compares the bytes on disk, the
 * status codes and the text in Errmes. A table is opened to a number h, and its handle Tfs[h] owns
 * one record buffer: a write sends what was copied there, and a read or a cursor leaves its record
 * in the same place. On disk each record is followed by one marker byte, a line feed when the
 * driver writes it. Errtvl and Errmes are shared by all calls, so tests clear them with raz_err
 * after a failure they expect.
 */
#include "tables/tifisf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/cbu.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/case_name.h"
#include "support/sandbox_table.h"
#include "tables/fsreval.h"
#include "tables/intfix.h"
#include "values/result.h"

namespace fs = std::filesystem;

namespace {

class FixedTables : public tvltest::InternalTables {
protected:
    // Closes every table a test left open before the base class takes its environment down. The
    // walk covers table numbers 1 to 1023 and skips entries without a handle.
    void TearDown() override {
        for (int h = 1; h < 1024; ++h)
            if (Tif[h].handle != nullptr) cl_tif(h, 9);
        InternalTables::TearDown();
    }
    // Opens a table of records of size bytes: the table number, or the error (the group then
    // freed, as the open decoder does).
    int open(const char* name, uint32_t size, int mode = 12) {
        // Mode 8 gives reading, 4 writing, and 12 is both. With 0 the driver settles the access
        // from the rights of the file.
        s_opf o = request(name, size, mode);
        const int h = op_tif(&o);
        if (h < 0) tvg_free(o.group);
        return h;
    }
    // The record must not be longer than the size the table was opened with, since the copy into
    // the buffer is not checked. A failed assertion here leaves this helper but not the calling
    // test.
    void write(int h, const std::string& record) {
        std::memcpy(cbu_bu(Tfs[h]->record), record.data(), record.size());
        ASSERT_EQ(wr_tif(h, 0), 0) << Errmes;
    }
    // The chain starts as -1 so that both values checked below must have been written by the
    // driver: the table number, then 0 as the end. On any status but 0 the caller's string keeps
    // its old content.
    int read(int h, int mode, std::string* record) {
        int32_t chain[FSR_CHAIN] = {-1, -1};
        int32_t lengths[FSR_CHAIN] = {};
        const int st = rd_tif(h, 0, 0, 0, mode, nullptr, chain, 0, 0, lengths, nullptr);
        if (st == 0) {
            EXPECT_EQ(chain[0], h);
            EXPECT_EQ(chain[1], 0);
            *record = std::string(reinterpret_cast<char*>(cbu_bu(Tfs[h]->record)),
                                  static_cast<size_t>(lengths[0]));
        }
        return st;
    }
    // Every record from the first on, and the status that ended the reads.
    std::vector<std::string> read_all(int h, int* end) {
        std::vector<std::string> records;
        std::string r;
        // Mode 0 reads the first record and mode 2 the next one, so each call starts over wherever
        // the table stood. The status that stops the loop goes to the caller, who can then tell
        // the end of the table, 4, from an error.
        for (int mode = 0;; mode = 2) {
            *end = read(h, mode, &r);
            if (*end != 0) return records;
            records.push_back(r);
        }
    }
    uint32_t count(int h) {
        uint32_t n = 0;
        EXPECT_EQ(nr_tif(h, &n), 0);
        return n;
    }
};

TEST_F(FixedTables, ThreeRecordsMakeA33ByteFileWithALineFeedAfterEach) {
    // Creation comes first and leaves a file of no bytes. Each record then adds 10 bytes and a
    // line feed: 3 * 11 = 33.
    ASSERT_EQ(cd_tif(const_cast<char*>("ITEMS"), nullptr, nullptr, 0, 0, 0, 1, nullptr, 0), 0);
    EXPECT_EQ(file("ITEMS"), "");
    const int h = open("ITEMS", 10);
    ASSERT_GT(h, 0) << Errmes;
    for (const char* r : {"AAAAAAAAAA", "BBBBBBBBBB", "CCCCCCCCCC"}) write(h, r);
    EXPECT_EQ(count(h), 3u);
    int end = 0;
    EXPECT_EQ(read_all(h, &end), (std::vector<std::string>{"AAAAAAAAAA", "BBBBBBBBBB", "CCCCCCCCCC"}));
    EXPECT_EQ(end, 4);
    EXPECT_EQ(cl_tif(h, 9), 0);
    EXPECT_EQ(file("ITEMS"), "AAAAAAAAAA\nBBBBBBBBBB\nCCCCCCCCCC\n");
    EXPECT_EQ(Tfs[h], nullptr);
    EXPECT_EQ(Tif[h].handle, nullptr);
}

// Files laid out by hand, read back with records of 4 bytes.
struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> records;
    // Number of whole places of record plus marker, not of records returned. With 4-byte records a
    // place is 5 bytes: 10 bytes count as 2 even if one marker is zero, while 7 or 9 bytes count
    // as 1.
    uint32_t count;
};

class FixedReads : public FixedTables, public testing::WithParamInterface<ReadCase> {};

TEST_P(FixedReads, ReturnsTheRecordsWhoseMarkerIsNotZero) {
    const ReadCase& c = GetParam();
    put_file("T", c.bytes);
    const int h = open("T", 4, 8);
    ASSERT_GT(h, 0) << Errmes;
    int end = 0;
    EXPECT_EQ(read_all(h, &end), c.records);
    EXPECT_EQ(end, 4);
    EXPECT_EQ(count(h), c.count);
    // Read again from the first: the same records.
    EXPECT_EQ(read_all(h, &end), c.records);
}

// The bytes with a zero marker are given with their length, 10, because a string built from the
// plain literal would stop at the zero and hold just abcd.
INSTANTIATE_TEST_SUITE_P(
    Files, FixedReads,
    testing::Values(ReadCase{"empty", "", {}, 0},
                    ReadCase{"two", "abcd\nefgh\n", {"abcd", "efgh"}, 2},
                    ReadCase{"zero_marker_skipped_still_counted", std::string("abcd\0efgh\n", 10),
                             {"efgh"}, 2},
                    ReadCase{"any_other_marker_kept", "abcdXefghY", {"abcd", "efgh"}, 2},
                    ReadCase{"trailing_partial_record_ends", "abcd\nef", {"abcd"}, 1},
                    ReadCase{"last_record_without_marker_ends", "abcd\nefgh", {"abcd"}, 1}),
    tvltest::CaseName{});

TEST_F(FixedTables, ReadModesOtherThanFirstAndNextAreRefused) {
    put_file("T", "abcd\n");
    const int h = open("T", 4);
    ASSERT_GT(h, 0);
    // These values all fit in the low four bits, so the mask leaves them as they are and the mode
    // itself is refused.
    for (int mode : {1, 3, 9, 15}) {
        SCOPED_TRACE(mode);
        raz_err();
        std::string r;
        EXPECT_EQ(read(h, mode, &r), -4);
        EXPECT_STREQ(Errmes, "rd_tif");
    }
    // Only the low four bits are the mode: the caller's flags above them do not matter.
    std::string r;
    EXPECT_EQ(read(h, 0x100, &r), 0);
    EXPECT_EQ(r, "abcd");
}

// The key, parts and mode go to of_tif as they stand; detail is the whole text expected in Errmes,
// empty on success. Parts of 0 and 1 are both taken for the physical order, and 2 is refused.
struct CursorCase {
    const char* name;
    int key;
    int parts;
    int mode;
    int status;
    const char* detail;
};

class FixedCursors : public FixedTables, public testing::WithParamInterface<CursorCase> {};

TEST_P(FixedCursors, OpenInPhysicalOrderOnlyWithoutKey) {
    const CursorCase& c = GetParam();
    put_file("T", "abcd\nefgh\n");
    const int h = open("T", 4);
    ASSERT_GT(h, 0);
    std::string r;
    // Two reads move the table to its second record, so a cursor that did not go back to the start
    // could not find abcd below.
    ASSERT_EQ(read(h, 0, &r), 0);
    ASSERT_EQ(read(h, 2, &r), 0);
    raz_err();
    int32_t chain[FSR_CHAIN] = {};
    int32_t lengths[FSR_CHAIN] = {};
    EXPECT_EQ(of_tif(h, c.key, 0, c.parts, nullptr, nullptr, c.mode, 0, chain, 0, lengths, nullptr),
              c.status);
    EXPECT_STREQ(Errmes, c.detail);
    if (c.status == 0) {
        // The cursor starts again from the first record.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(cbu_bu(Tfs[h]->record)), 4), "abcd");
        // Reading on with mode 2 follows the cursor: after its first record comes efgh.
        EXPECT_EQ(read(h, 2, &r), 0);
        EXPECT_EQ(r, "efgh");
        EXPECT_EQ(Tfs[h]->current_key[1], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FixedCursors,
    testing::Values(CursorCase{"first", 0, 0, 0, 0, ""}, CursorCase{"next_after_rewind", 0, 1, 2, 0, ""},
                    CursorCase{"key_1", 1, 0, 0, -21, "src/fildat:265.of_tif"},
                    CursorCase{"key_level_2", 0, 2, 0, -21, "src/fildat:269.of_tif"},
                    CursorCase{"mode_last", 0, 0, 1, -4, "of_tif"}),
    tvltest::CaseName{});

TEST_F(FixedTables, AnEmptyTableAnswersEndToACursor) {
    put_file("T", "");
    const int h = open("T", 4);
    int32_t chain[FSR_CHAIN] = {};
    int32_t lengths[FSR_CHAIN] = {};
    EXPECT_EQ(of_tif(h, 0, 0, 0, nullptr, nullptr, 0, 0, chain, 0, lengths, nullptr), 4);
}

// The place of reading and the place of writing are independent. After one record the next read is
// due at byte 5, while the write goes to byte 15, the end of the file; the read after it still
// gives efgh.
TEST_F(FixedTables, AWriteAfterReadsAppends) {
    put_file("T", "abcd\nefgh\nijkl\n");
    const int h = open("T", 4);
    std::string r;
    ASSERT_EQ(read(h, 0, &r), 0);
    write(h, "WXYZ");
    EXPECT_EQ(file("T"), "abcd\nefgh\nijkl\nWXYZ\n");
    // Reading goes on where it was.
    ASSERT_EQ(read(h, 2, &r), 0);
    EXPECT_EQ(r, "efgh");
}

TEST_F(FixedTables, AFailedWriteLeavesTheEarlierRecordsWhole) {
    // The two records take 10 bytes, so a limit of 12 admits 2 of the 5 bytes of the new one.
    // Those 2 bytes have to be taken off again, or the next record would start out of step.
    put_file("T", "abcd\nefgh\n");
    const int h = open("T", 4);
    std::memcpy(cbu_bu(Tfs[h]->record), "WXYZ", 4);
    // A file-size limit that lets only part of the record through.
    const int st = tvltest::with_file_size_limit(12, [h] { return wr_tif(h, 0); });
    EXPECT_LT(st, 0);
    EXPECT_NE(std::strstr(Errmes, ".dat"), nullptr) << Errmes;
    EXPECT_EQ(file("T"), "abcd\nefgh\n");
    EXPECT_EQ(count(h), 2u);
}

// Another engine process appending to the same table between two writes of this one: each
// write lands at the end of the file as it then is, for a table open read-write or write-only.
class FixedSharedWrites : public FixedTables, public testing::WithParamInterface<int> {};

TEST_P(FixedSharedWrites, AWriteByAnotherProcessStaysBetweenTwoWrites) {
    put_file("T", "");
    const int h = open("T", 4, GetParam());
    ASSERT_GT(h, 0) << Errmes;
    write(h, "AAAA");
    // The table h stays open here while the other process opens the file for itself, writes BBBB
    // and closes. A write that relied on an end remembered from AAAA would land on top of BBBB.
    EXPECT_EQ(tvltest::written_by_another_process([this] { return open("T", 4, 4); }, "BBBB", wr_tif,
                                                 cl_tif),
              0);
    write(h, "CCCC");
    EXPECT_EQ(file("T"), "AAAA\nBBBB\nCCCC\n");
    // The count includes the record of the other process, 15 / 5 = 3, and is also available on a
    // table open for writing only.
    EXPECT_EQ(count(h), 3u);
}

INSTANTIATE_TEST_SUITE_P(Modes, FixedSharedWrites, testing::Values(12, 4),
                         [](const testing::TestParamInfo<int>& i) {
                             return std::string(i.param == 12 ? "read_write" : "write_only");
                         });

// A failed write, whether nothing or part of the record got through, is reported by its own call
// and leaves nothing behind: the next write follows the earlier records.
TEST_F(FixedTables, AWriteAfterAFailedOneFollowsTheEarlierRecords) {
    // With 10 bytes already in the file, a limit of 10 lets nothing through and 12 lets through 2
    // bytes.
    for (const rlim_t limit : {rlim_t{10}, rlim_t{12}}) {
        put_file("T", "abcd\nefgh\n");
        const int h = open("T", 4);
        std::memcpy(cbu_bu(Tfs[h]->record), "WXYZ", 4);
        EXPECT_LT(tvltest::with_file_size_limit(limit, [h] { return wr_tif(h, 0); }), 0) << limit;
        EXPECT_EQ(file("T"), "abcd\nefgh\n") << limit;
        // Cleared so that the Errtvl checked below belongs to the second write: an error of the
        // first one turning up late would show there.
        raz_err();
        write(h, "1234");
        EXPECT_EQ(file("T"), "abcd\nefgh\n1234\n") << limit;
        EXPECT_EQ(Errtvl, 0) << limit;
        // The next round lays the file out afresh and opens it again, so this table must be closed
        // first.
        ASSERT_EQ(cl_tif(h, 9), 0);
    }
}

// A table closed and opened again appends after what the earlier opens wrote.
TEST_F(FixedTables, AReopenedTableAppendsAfterItsRecords) {
    put_file("T", "");
    int h = open("T", 4);
    write(h, "AAAA");
    write(h, "BBBB");
    ASSERT_EQ(cl_tif(h, 9), 0);
    h = open("T", 4, 4);
    write(h, "CCCC");
    ASSERT_EQ(cl_tif(h, 9), 0);
    h = open("T", 4);
    std::string r;
    // Reads one record before writing, so that the place of reading is at the second record and
    // not at the end when DDDD is appended.
    ASSERT_EQ(read(h, 0, &r), 0);
    write(h, "DDDD");
    int end = 0;
    EXPECT_EQ(read_all(h, &end), (std::vector<std::string>{"AAAA", "BBBB", "CCCC", "DDDD"}));
    EXPECT_EQ(end, 4);
}

TEST_F(FixedTables, AccessComesFromTheModeOrTheFilesRights) {
    put_file("T", "abcd\n");
    struct Case {
        int mode;
        fs::perms perms;
        bool reads;
        bool writes;
    };
    // The last two cases ask for no mode: a file the owner may read and write opens as 12, and one
    // with the read right alone opens as 8.
    for (const Case c : {Case{8, fs::perms::owner_read | fs::perms::owner_write, true, false},
                         Case{4, fs::perms::owner_read | fs::perms::owner_write, false, true},
                         Case{12, fs::perms::owner_read | fs::perms::owner_write, true, true},
                         Case{0, fs::perms::owner_read | fs::perms::owner_write, true, true},
                         Case{0, fs::perms::owner_read, true, false}}) {
        SCOPED_TRACE(c.mode);
        if (geteuid() == 0 && !c.writes && c.mode == 0) continue;  // root may write anything
        fs::permissions(dat("T"), c.perms);
        raz_err();
        const int h = open("T", 4, c.mode);
        ASSERT_GT(h, 0) << Errmes;
        EXPECT_EQ(Tif[h].mode, c.mode != 0 ? c.mode : c.writes ? 12 : 8);
        std::string r;
        // Reading is refused on a table opened with mode 4, even though the rights of the file
        // would allow it.
        EXPECT_EQ(read(h, 0, &r) == 0, c.reads);
        std::memcpy(cbu_bu(Tfs[h]->record), "WXYZ", 4);
        raz_err();
        const int w = wr_tif(h, 0);
        EXPECT_EQ(w == 0, c.writes);
        if (!c.writes) {
            EXPECT_NE(std::strstr(Errmes, ".dat"), nullptr) << Errmes;
        }
        cl_tif(h, 9);
        // The rights are given back before the file is laid out again, which also removes the
        // record that the writing cases appended.
        fs::permissions(dat("T"), fs::perms::owner_read | fs::perms::owner_write);
        put_file("T", "abcd\n");
    }
}

TEST_F(FixedTables, MoveRenamesTheTableAndItsLargeObjectsFile) {
    put_file("A", "abcd\n");
    std::ofstream(fil() / "A.lob") << "lob";
    EXPECT_EQ(mv_tif(0, 0, const_cast<char*>("A"), const_cast<char*>("B"), nullptr), 0);
    EXPECT_EQ(file("B"), "abcd\n");
    EXPECT_TRUE(fs::exists(fil() / "B.lob"));
    // The old name must be gone: the table is renamed, not copied.
    EXPECT_FALSE(fs::exists(dat("A")));
    // Without a large objects' file: still done, and no error left behind.
    EXPECT_EQ(mv_tif(0, 0, const_cast<char*>("B"), const_cast<char*>("C"), nullptr), 0);
    fs::remove(fil() / "B.lob");
    EXPECT_EQ(mv_tif(0, 0, const_cast<char*>("C"), const_cast<char*>("D"), nullptr), 0);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(file("D"), "abcd\n");
    // A missing table is the caller's error.
    EXPECT_LT(mv_tif(0, 0, const_cast<char*>("NONE"), const_cast<char*>("E"), nullptr), 0);
}

TEST_F(FixedTables, CreateEmptiesEraseRemovesPermissionReports) {
    put_file("T", "abcd\n");
    ASSERT_EQ(cd_tif(const_cast<char*>("T"), nullptr, nullptr, 0, 0, 0, 1, nullptr, 0), 0);
    EXPECT_EQ(file("T"), "");
    // Both bits of 6 must be set for a file that may be read and written; other bits are masked
    // out. Once the file is erased the whole answer is 0.
    EXPECT_EQ(pr_tif(0, const_cast<char*>("T"), nullptr) & 6, 6);
    EXPECT_EQ(ef_tif(0, 0, const_cast<char*>("T")), 0);
    EXPECT_FALSE(fs::exists(dat("T")));
    EXPECT_EQ(pr_tif(0, const_cast<char*>("T"), nullptr), 0);
    EXPECT_LT(ef_tif(0, 0, const_cast<char*>("T")), 0);
}

TEST_F(FixedTables, OpenSearchesTheFolderList) {
    // T exists just in the second folder of the list, so the open has to go past the first one to
    // find it.
    std::strcpy(Vnomap[1], "OTHER");
    fs::create_directories(root_.path() / "OTHER" / "FIL");
    std::ofstream(root_.path() / "OTHER" / "FIL" / "T.dat") << "abcd\n";
    const int h = open("T", 4);
    ASSERT_GT(h, 0) << Errmes;
    std::string r;
    EXPECT_EQ(read(h, 0, &r), 0);
    EXPECT_EQ(r, "abcd");
}

// The name a description gives its table, "@FOLDER.FIL/NAME", names the file beside the
// description when the folder is one of the folder list's.
TEST_F(FixedTables, ADescribedNameOpensTheFileOfItsFolder) {
    std::strcpy(Vnomap[1], "OTHER");
    fs::create_directories(root_.path() / "OTHER" / "FIL");
    std::ofstream(root_.path() / "OTHER" / "FIL" / "T.dat") << "wxyz\n";
    put_file("T", "abcd\n");
    // Both folders hold a T, with different records, so the record read tells which file was
    // opened.
    for (const auto& [name, record] : {std::pair{"@DEMO.FIL/T", "abcd"}, std::pair{"@OTHER.FIL/T", "wxyz"}}) {
        SCOPED_TRACE(name);
        const int h = open(name, 4);
        ASSERT_GT(h, 0) << Errmes;
        std::string r;
        EXPECT_EQ(read(h, 0, &r), 0);
        EXPECT_EQ(r, record);
    }
}

// Names that would lead the file elsewhere than the table file of FIL are refused.
class FixedNames : public FixedTables, public testing::WithParamInterface<const char*> {};

TEST_P(FixedNames, AreRefusedBeforeAnyFileIsTouched) {
    const char* name = GetParam();
    EXPECT_EQ(cd_tif(const_cast<char*>(name), nullptr, nullptr, 0, 0, 0, 1, nullptr, 0), -27);
    EXPECT_EQ(open(name, 4), -27);
    EXPECT_EQ(ef_tif(0, 0, const_cast<char*>(name)), -27);
    // No file T exists in this test, yet the answer is the -27 of a refused name.
    EXPECT_EQ(mv_tif(0, 0, const_cast<char*>("T"), const_cast<char*>(name), nullptr), -27);
    // From the FIL directory of a folder, two steps up lead to the root of the test, so this is
    // where ../../escaped would have put its file.
    EXPECT_FALSE(fs::exists(root_.path() / "escaped.dat"));
}

// The later names are near misses of the accepted form @DEMO.FIL/NAME: a folder not in the list, a
// directory other than FIL, a path inside the name, a suffix after a dollar sign, something before
// the folder, or no leading @.
INSTANTIATE_TEST_SUITE_P(Escapes, FixedNames,
                         testing::Values("../../escaped", "/tmp/escaped", "sub/escaped",
                                         "OTHER.escaped", "host@escaped", "!escaped", "",
                                         "a$txt", "@NOTLISTED.FIL/escaped", "@DEMO.USR/escaped",
                                         "@DEMO.FIL/sub/escaped", "@DEMO.FIL/../escaped",
                                         "@DEMO.FIL/escaped$txt", "host@DEMO.FIL/escaped",
                                         "@V%DEMO.FIL/escaped", "DEMO.FIL/escaped"),
                         tvltest::CaseName{});

TEST_F(FixedTables, TheSandboxJudgesTheTableFile) {
    // A sandbox that allows only another directory.
    fs::create_directories(root_.path() / "elsewhere");
    tvltest::SandboxTable table({{(root_.path() / "elsewhere").string(), {}, {"*"}, false, true}});
    EXPECT_EQ(cd_tif(const_cast<char*>("T"), nullptr, nullptr, 0, 0, 0, 1, nullptr, 0), -27);
    EXPECT_FALSE(fs::exists(dat("T")));
    // The file now exists, so the -27 of the open comes from the sandbox and not from a missing
    // file.
    put_file("T", "abcd\n");
    EXPECT_EQ(open("T", 4, 8), -27);
}

TEST_F(FixedTables, OpenFailures) {
    // No such file: the mapped system error with the path, which the error text gives back.
    EXPECT_EQ(open("NONE", 4, 8), -MapSysToTvlError::statErrors.at(ENOENT).first) << Errmes;
    EXPECT_NE(std::strstr(Errmes, "FIL/NONE.dat"), nullptr) << Errmes;
    char text[256];
    EXPECT_EQ(er_tif(0, text), 0);
    EXPECT_NE(std::strstr(text, "FIL/NONE.dat"), nullptr) << text;
    put_file("T", "abcd\n");
    // Record sizes are refused at both ends: 0, and one more than ITF_RECORD_MAX.
    for (uint32_t size : {0u, ITF_RECORD_MAX + 1}) {
        raz_err();
        EXPECT_EQ(open("T", size), -26);
    }
    // An occupied entry.
    raz_err();
    s_fsr stray{};
    // Tif says entry 1 is taken while Tfs has no handle there. The open must refuse rather than
    // overwrite the entry.
    Tif[1].handle = &stray;
    EXPECT_EQ(open("T", 4), -26);
    EXPECT_STREQ(Errmes, "op_tif");
    // The entry points at a local variable. Left in place, TearDown would pass it to cl_tif after
    // the variable is gone.
    Tif[1] = s_itf{};
    // No handle is left behind by a failed open.
    for (const s_fsr* f : Tfs) EXPECT_EQ(f, nullptr);
}

TEST_F(FixedTables, OperationsOnATableNumberWithoutTableAreRefused) {
    std::string r;
    uint32_t n = 0;
    // 0, 1024 and -1 lie outside the table numbers 1 to 1023; 5 is within them but has no table.
    // All must give the same -20.
    for (int h : {0, 5, 1024, -1}) {
        SCOPED_TRACE(h);
        raz_err();
        EXPECT_EQ(read(h, 0, &r), -20);
        EXPECT_NE(std::strstr(Errmes, "src/fildat:"), nullptr);
        EXPECT_EQ(wr_tif(h, 0), -20);
        EXPECT_EQ(nr_tif(h, &n), -20);
        EXPECT_EQ(cl_tif(h, 9), -20);
    }
}

// Conditions registered on the table decide which records the reads and cursors give.
TEST_F(FixedTables, ConditionsChooseTheRecords) {
    fsring();
    put_file("T", "abcd\nwxyz\nabcd\n");
    const int h = open("T", 4);
    ASSERT_GT(h, 0) << Errmes;
    // The record equals value, as the client sends it: a field cell of this table and a text.
    const auto equals = [&](const char* value, int* root) {
        // The program is made in the table's own group. The caller gets the program and, through
        // root, the number of its top expression, because cw_tif needs both.
        grctx* q = nullptr;
        EXPECT_EQ(Grammar_new(&q, nullptr, Tif[h].group), 0);
        const int field = stfexp(q, FSR_FIELD, h, 0, 4, TYP_CHAR, 0);
        *root = stfexp(q, 271, 0, field, stfexp(q, 378, stfstr(q, value), 0, 0, 0, 0), 0, 0);
        return q;
    };
    const auto all = [&] {
        std::vector<std::string> out;
        std::string r;
        for (int st = read(h, 0, &r); st == 0; st = read(h, 2, &r)) out.push_back(r);
        return out;
    };
    int root = 0;
    EXPECT_EQ(cw_tif(h, nullptr, 0, 0), 0);  // no root: nothing registered
    grctx* q = equals("wxyz", &root);
    // The result is the number of the registration on this table, 1 here and 2 for the next one.
    // It is the number dw_tif takes.
    ASSERT_EQ(cw_tif(h, q, root, 0), 1) << Errmes;
    EXPECT_EQ(all(), (std::vector<std::string>{"wxyz"}));
    // A cursor tests the conditions of its own number.
    q = equals("abcd", &root);
    ASSERT_EQ(cw_tif(h, q, root, 1), 2) << Errmes;
    int32_t chain[FSR_CHAIN] = {};
    int32_t lengths[FSR_CHAIN] = {};
    // The eighth argument is the cursor number, 1, matching the last argument of the second
    // registration. The first record, abcd, passes that condition; the one on wxyz would have
    // skipped it.
    EXPECT_EQ(of_tif(h, 0, 0, 0, nullptr, nullptr, 0, 1, chain, 0, lengths, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cbu_bu(Tfs[h]->record)), 4), "abcd");
    EXPECT_EQ(all(), (std::vector<std::string>{"wxyz"})) << "the cursor's condition is its own";
    // The 1 is the registration, not the cursor. It removes the wxyz condition of the plain reads,
    // so all three records come back although the condition of cursor 1 is still registered.
    EXPECT_EQ(dw_tif(h, 1), 0);
    EXPECT_EQ(all(), (std::vector<std::string>{"abcd", "wxyz", "abcd"}));
    EXPECT_EQ(cw_tif(9, nullptr, 3, 0), -20);
    EXPECT_EQ(dw_tif(9, 1), -20);
}

// A column selection makes each record read or found by a cursor carry the selected columns, in
// selection order, as its sub-record: what the client spreads back into its record.
TEST_F(FixedTables, AColumnSelectionCutsTheSubRecord) {
    put_file("T", "abcdefgh\nijklmnop\n");
    const int h = open("T", 8);
    ASSERT_GT(h, 0) << Errmes;
    grctx* q = nullptr;
    ASSERT_EQ(Grammar_new(&q, nullptr, Tif[h].group), 0);
    // Columns are given by offset and length. Bytes 5 to 6 come first, then bytes 1 to 3, so
    // abcdefgh is cut to fg and bcd, and ijklmnop to no and jkl.
    const int first = stfexp(q, FSR_FIELD, h, 5, 2, TYP_CHAR, 0);
    ASSERT_GT(upepnx(q, first, stfexp(q, FSR_FIELD, h, 1, 3, TYP_CHAR, 0)), -1);
    ASSERT_EQ(itf_crsel(h, q, first, 0, 0), 0) << Errmes;
    // A handle without a sub-record has 0 here, which must not be looked up as a buffer.
    const auto sub = [&] {
        const uint64_t id = Tfs[h]->subrecord;
        return id != 0 ? std::string(reinterpret_cast<char*>(cbu_bu(id)), cbu_len(id)) : "";
    };
    int32_t chain[FSR_CHAIN] = {};
    int32_t lengths[FSR_CHAIN] = {};
    ASSERT_EQ(of_tif(h, 0, 0, 0, nullptr, nullptr, 0, 0, chain, 0, lengths, nullptr), 0);
    EXPECT_EQ(sub(), "fgbcd");
    std::string record;
    ASSERT_EQ(read(h, 2, &record), 0);
    EXPECT_EQ(sub(), "nojkl");
    // Without the selection the records travel whole.
    EXPECT_EQ(itf_dlsel(h, 0), 0);
    ASSERT_EQ(read(h, 0, &record), 0);
    EXPECT_EQ(record, "abcdefgh");
    // A selection with a last argument of 1 is refused, and so is one for a number without a
    // table. Here the code is -26, where the other operations give -20.
    EXPECT_EQ(itf_crsel(h, q, first, 0, 1), -26);
    EXPECT_EQ(itf_crsel(999, q, first, 0, 0), -26);
}

TEST_F(FixedTables, RegistrationFillsTheDriverRowOfType0) {
    // Fills the row that is compared below. The slot number decides which routine answers a
    // request, so a routine in the wrong slot would be called with the arguments of another;
    // wr_tif stands in two slots, 14 and 55.
    tifisf();
    const std::vector<std::pair<int, afd_fn>> slots = {
        {2, afd_handler(op_tif)},  {6, afd_handler(ef_tif)},  {7, afd_handler(pr_tif)},
        {9, afd_handler(cd_tif)},  {10, afd_handler(er_tif)}, {12, afd_handler(mv_tif)},
        {13, afd_handler(rd_tif)}, {14, afd_handler(wr_tif)}, {55, afd_handler(wr_tif)},
        {20, afd_handler(nr_tif)}, {21, afd_handler(cl_tif)}, {25, afd_handler(cw_tif)},
        {29, afd_handler(dw_tif)}, {31, afd_handler(of_tif)}, {38, afd_handler(itf_crsel)},
        {39, afd_handler(itf_dlsel)}};
    tvltest::expect_row(0, slots);
}

}  // namespace
