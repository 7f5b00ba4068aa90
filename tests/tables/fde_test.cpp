/*
 * Checks how loadFDE turns a description file into an s_cdf, which descriptions it refuses, and
 * when a cached one is dropped. A test writes its .fde file from JSON through the fixture, loads
 * it, then looks at the descriptor, at Errtvl and Errmes, or at the cache through findFde,
 * CachedTables and dumpfde. The cache belongs to the process and is filled by loads, so a test
 * that rewrites a table it has loaded must empty the cache or cause the drop it is testing before
 * the new text is read. Drops come by two roads: a write through this process's own file layer,
 * and cleanUpFdeCache finding a changed folder timestamp.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fdefix.h"
#include "foundation/fsqproto.h"
#include "foundation/tvf.h"
#include "support/case_name.h"
#include "support/file_server.h"
#include "support/trace_file.h"
#include "tables/kcst.h"
#include "values/varan.h"

namespace {

namespace fs = std::filesystem;
using tvltest::Descriptions;

// Each entry is name, type, length and element count: the two fields take 10 + 4 = 14 bytes before
// anything the load adds.
const char* const T1_FIELDS = R"("fields": [["A", 306, 10, 1], ["B", 302, 4, 1]])";

// The extra members go last, so one that repeats a default, such as "physical" in the view cases,
// has to win over the value given here. Without a "release" member the description loads as
// release Q.
std::string t1(const std::string& extra = "") {
    return std::string("{") + T1_FIELDS + R"(, "abbrev": "  T1AB", "physical": "PHYS")" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

// --- Loading: the fields and record size a description gives --------------------------------

struct field_row {
    const char* name;
    unsigned type;
    // Bytes from the start of the record, counted after the tick when there is one.
    int offset;
};

// The JSON of one description beside the descriptor it must give. The fields listed are those of
// the descriptor, not of the JSON, so an added ~W comes first and counts as one.
struct load_case {
    const char* name;
    std::string json;
    int record_size;
    // 1 when the load puts the 4-byte ~W field in front of the described ones.
    int updtick;
    uint16_t flags;
    std::vector<field_row> fields;
};

class Loads : public Descriptions, public ::testing::WithParamInterface<load_case> {};

TEST_P(Loads, FieldsAndRecordSize) {
    const load_case& c = GetParam();
    write("T1", c.json);
    s_cdf d{};
    char release = 0;
    ASSERT_EQ(loadFDE(&d, "T1", group, &release, "", 0), 0) << Errmes;
    EXPECT_EQ(d.record_size, c.record_size);
    EXPECT_EQ(d.has_updtick, c.updtick);
    EXPECT_EQ(d.flags, c.flags);
    // Fatal on a mismatch, because the loop below indexes the descriptor's fields by the length of
    // the expected list.
    ASSERT_EQ(d.field_count, static_cast<int>(c.fields.size()));
    for (size_t i = 0; i < c.fields.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(d.fields[i].name, c.fields[i].name);
        EXPECT_EQ(d.fields[i].type, c.fields[i].type);
        EXPECT_EQ(d.fields[i].offset, c.fields[i].offset);
    }
}

// With the tick, ~W takes bytes 0 to 3, A 4 to 13 and B 14 to 17, hence 18; view V and release P
// leave the plain 14. In the database case each of A's three elements grows from 10 to 11 bytes,
// so A takes 33, B starts at 33 and the record ends at 37; A's type also changes from 306 to 370.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, Loads,
    ::testing::Values(
        load_case{"release_q_gains_the_update_tick", t1(), 18, 1, 0,
                  {{"~W", 302, 0}, {"A", 306, 4}, {"B", 302, 14}}},
        load_case{"view_v_has_no_tick", t1(R"("physical": "#VPHYS")"), 14, 0, CDF_VIEW_V,
                  {{"A", 306, 0}, {"B", 302, 10}}},
        load_case{"view_w_has_the_tick", t1(R"("physical": "#WPHYS")"), 18, 1, CDF_VIEW_W,
                  {{"~W", 302, 0}, {"A", 306, 4}, {"B", 302, 14}}},
        load_case{"release_p_has_no_tick", t1(R"("release": "P")"), 14, 0, 0,
                  {{"A", 306, 0}, {"B", 302, 10}}},
        load_case{"database_char_gains_a_byte_per_element",
                  R"({"release": "P", "type": 2, "fields": [["A", 306, 10, 3], ["B", 302, 4, 1]]})",
                  37, 0, 0, {{"A", 370, 0}, {"B", 302, 33}}},
        load_case{"old_release_short_block",
                  R"({"release": "J", "fields": [["A", 306, 10, 1]]})", 10, 0, 0, {{"A", 306, 0}}},
        load_case{"no_fields_no_keys", R"({"release": "P", "record_size": 0})", 0, 0, 0, {}}),
    tvltest::CaseName());

// The folder argument is empty here, so DEMO and rank 0 are worked out by the load. The
// abbreviation is written with two leading blanks and must arrive without them; the cache key is
// the canonical path less its "$fde" suffix.
TEST_F(Descriptions, HeaderAndTableHeaderGoToTheDescriptor) {
    write("T1", t1(R"("title": "Customers of the year", "option": 7, "type": 1)"));
    s_cdf d{};
    // Starts at 0 so that the 'Q' below can only come from the load, which fills it when the file
    // is really read.
    char release = 0;
    ASSERT_EQ(loadFDE(&d, "T1", group, &release, "", 0), 0) << Errmes;
    EXPECT_EQ(release, 'Q');
    EXPECT_EQ(d.release, 'Q');
    EXPECT_STREQ(d.title, "Customers of the year");
    EXPECT_STREQ(d.abbrev, "T1AB");
    EXPECT_STREQ(d.physical_name, "PHYS");
    EXPECT_EQ(d.desc_option, 7);
    EXPECT_EQ(d.table_type, 1);
    EXPECT_STREQ(d.canonical, "@DEMO.FIL/T1$fde");
    EXPECT_STREQ(d.name, "@DEMO.FIL/T1");
    EXPECT_STREQ(d.folder, "DEMO");
    EXPECT_STREQ(d.host, "");
    EXPECT_STREQ(d.cache_key, "@DEMO.FIL/T1");
    EXPECT_EQ(d.folder_rank, 0);
}

// --- Refused descriptions: the error, its detail, and nothing cached ------------------------

struct bad_case {
    const char* name;
    std::string json;
    // Positive, as Errtvl holds it; loadFDE returns the same number negated.
    int code;
    const char* detail;  // null: the file's canonical path
};

class Refusals : public Descriptions, public ::testing::WithParamInterface<bad_case> {};

// The cache is checked by name and by size, so an entry left behind under some other name would
// show as well.
TEST_P(Refusals, AreErrorsAndStayOutOfTheCache) {
    const bad_case& c = GetParam();
    write("T1", c.json);
    s_cdf d{};
    EXPECT_EQ(loadFDE(&d, "T1", group, nullptr, "", 0), -c.code);
    EXPECT_EQ(Errtvl, c.code);
    EXPECT_STREQ(Errmes, c.detail != nullptr ? c.detail : "@DEMO.FIL/T1$fde");
    EXPECT_EQ(findFde("@DEMO.FIL/T1"), nullptr);
    EXPECT_EQ(CachedTables.size(), 0u);
}

// Builds n key parts on one field, comma-separated. The default field 1 is ~W in a release Q
// description, a field number a key may use, so a refusal comes from the number of parts or keys
// and not from the field.
std::string parts(int n, int field = 1) {
    std::string p;
    for (int i = 0; i < n; ++i) p += (i ? ", [" : "[") + std::to_string(field) + ", 0, 0, 0, 0]";
    return p;
}

// Builds n one-part keys that all have the same name.
std::string keys(int n) {
    std::string k;
    for (int i = 0; i < n; ++i) k += std::string(i ? ", " : "") + R"({"name": "K", "parts": [)" + parts(1) + "]}";
    return k;
}

// Key parts count fields from 1 with the tick included: ~W is 1, A is 2 and B is 3, so 4 is the
// first number past the end. A record size of 15 matches neither the plain 14 nor the 18 with the
// tick. The split-off key needs a place too: 1 + 20 described keys and the extra one make 22,
// refused just as 22 plain keys are. A shared count of -3 asks for more parts than the two the key
// has.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, Refusals,
    ::testing::Values(
        bad_case{"kind_other_than_f", t1(R"("kind": "s")"), 19, nullptr},
        bad_case{"release_above_q", t1(R"("release": "R")"), 19, nullptr},
        bad_case{"release_compared_as_signed_byte", t1(R"("release": "\u00e9")"), 19, nullptr},
        bad_case{"no_header_line", t1(R"("raw_header": "T1 description")"), 19, nullptr},
        bad_case{"bad_view_type", t1(R"("physical": "#XPHYS")"), 26, "bad view type"},
        bad_case{"record_size_mismatch", t1(R"("record_size": 15)"), 26, "Controle Taille Enreg"},
        bad_case{"key_part_on_field_zero",
                 t1(R"("keys": [{"name": "K1", "parts": [[0, 0, 0, 0, 0]]}])"), 19, nullptr},
        bad_case{"key_part_past_the_fields",
                 t1(R"("keys": [{"name": "K1", "parts": [[4, 0, 0, 0, 0]]}])"), 19, nullptr},
        bad_case{"char_start_past_its_end",
                 t1(R"("keys": [{"name": "K1", "parts": [[2, 0, 9, 3, 0]]}])"), 19, nullptr},
        bad_case{"block_shorter_than_release_needs", t1(R"("truncate": 30)"), 19, nullptr},
        bad_case{"empty_table_header_section", t1(R"("section_counts": [0, 2, 0])"), 19, nullptr},
        bad_case{"field_count_past_the_body", t1(R"("section_counts": [1, 3, 0])"), 19, nullptr},
        bad_case{"field_count_far_past_the_body", t1(R"("section_counts": [1, 65535, 0])"), 19, nullptr},
        bad_case{"key_count_past_the_body",
                 t1(R"("keys": [{"name": "K1", "parts": [[2, 0, 0, 0, 0]]}], "section_counts": [1, 2, 2])"),
                 19, nullptr},
        bad_case{"section_shorter_than_announced", t1(R"("truncate": 60)"), 19, nullptr},
        bad_case{"missing_key_section", t1(R"("truncate": 84)"), 19, nullptr},
        bad_case{"more_keys_than_the_descriptor_holds", t1(R"("keys": [)" + keys(22) + "]"), 19, nullptr},
        bad_case{"extra_key_past_the_descriptor",
                 t1(R"("keys": [{"name": "K", "shared": 1, "parts": [)" + parts(2) + "]}, " + keys(20) + "]"),
                 19, nullptr},
        bad_case{"shared_parts_beyond_the_key",
                 t1(R"("keys": [{"name": "K", "shared": -3, "parts": [)" + parts(2) + "]}]"), 19, nullptr},
        bad_case{"key_of_seventeen_parts", t1(R"("keys": [{"name": "K", "parts": [)" + parts(17) + "]}]"),
                 19, nullptr}),
    tvltest::CaseName());

// The exact code is left open; what is held is that the returned status and Errtvl are the same
// number with opposite signs, and that a failed open caches nothing.
TEST_F(Descriptions, AMissingFileIsTheFileLayersError) {
    s_cdf d{};
    const int st = loadFDE(&d, "NONE", group, nullptr, "", 0);
    EXPECT_LT(st, 0);
    EXPECT_EQ(Errtvl, -st);
    EXPECT_EQ(CachedTables.size(), 0u);
}

// --- Keys of a description -----------------------------------------------------------------

class DescriptionKeys : public Descriptions {
protected:
    // Loads T1 with fields A Char(10), B Integer, C Integer, D Char(10) and the keys given.
    s_cdf load(const std::string& keys_json) {
        // With the tick in front, key parts name A as 2, B as 3, C as 4 and D as 5.
        write("T1", R"({"fields": [["A", 306, 10, 1], ["B", 302, 4, 1], ["C", 302, 4, 1],)"
                    R"( ["D", 306, 10, 1]], "keys": [)" + keys_json + "]}");
        s_cdf d{};
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning s_cdf cannot do.
        EXPECT_EQ(loadFDE(&d, "T1", group, nullptr, "", 0), 0) << Errmes;
        return d;
    }
    // Copies the first part_count field numbers, so that keys of different lengths compare as
    // whole lists.
    static std::vector<int> fields_of(const k_cst& k) {
        return std::vector<int>(k.part_field, k.part_field + k.part_count);
    }
};

// A positive shared count moves that many leading parts into an extra key, a negative one moves
// trailing parts. With parts 2, 3, 4, 5, a count of 2 leaves 4, 5 and gives 2, 3 to the extra key,
// while -1 leaves 2, 3, 4 and gives it 5.
TEST_F(DescriptionKeys, SharedPartsMakeTheExtraKey) {
    const std::string four = R"([[2, 0, 0, 0, 0], [3, 0, 0, 0, 1], [4, 0, 0, 0, 0], [5, 0, 0, 0, 0]])";
    struct row {
        int shared;
        std::vector<int> kept, extra;
    };
    for (const row& r : {row{1, {3, 4, 5}, {2}}, row{-1, {2, 3, 4}, {5}}, row{2, {4, 5}, {2, 3}}}) {
        SCOPED_TRACE(r.shared);
        // Each round rewrites T1 under the same name; without this the load would return the
        // previous round's keys from the cache.
        tvltest::empty_fde_cache();
        const s_cdf d = load(R"({"name": "FIRST", "parts": [[2, 0, 0, 0, 0]]}, {"name": "BYALL", "unique": 2, "shared": )" +
                             std::to_string(r.shared) + R"(, "parts": )" + four + "}");
        // The extra key is not counted here: it sits just past the described keys, at index 2, and
        // bears number 3. It takes over the name and the uniqueness of the key it was split from.
        ASSERT_EQ(d.desc_key_count, 2);
        const k_cst& key = d.desc_keys[1];
        const k_cst& extra = d.desc_keys[2];
        EXPECT_EQ(fields_of(key), r.kept);
        EXPECT_EQ(fields_of(extra), r.extra);
        EXPECT_STREQ(extra.name, "BYALL");
        EXPECT_EQ(extra.unique, 2);
        EXPECT_EQ(extra.number, 3);
        EXPECT_EQ(key.number, 2);
        ASSERT_NE(d.extra_key, nullptr);
        // An index from 0, so 1 means the second key, whose own number is 2.
        EXPECT_EQ(d.extra_key->from, 1);
        EXPECT_EQ(d.extra_key->keys, 2);
        EXPECT_EQ(d.extra_key->shared, r.shared);
    }
}

// Both keys ask for a split, but the second keeps its parts 4 and 5 whole. The single extra key,
// made from K1, still comes after all the described keys and not next to K1.
TEST_F(DescriptionKeys, OnlyTheFirstSharedCountSplits) {
    const s_cdf d = load(R"({"name": "K1", "shared": 1, "parts": [[2, 0, 0, 0, 0], [3, 0, 0, 0, 0]]},)"
                         R"( {"name": "K2", "shared": 1, "parts": [[4, 0, 0, 0, 0], [5, 0, 0, 0, 0]]})");
    EXPECT_EQ(fields_of(d.desc_keys[0]), (std::vector<int>{3}));
    EXPECT_EQ(fields_of(d.desc_keys[1]), (std::vector<int>{4, 5}));
    EXPECT_EQ(fields_of(d.desc_keys[2]), (std::vector<int>{2}));
}

// The third and fourth numbers of a part are the first and last character, counted from 1, with 0
// meaning the field's own start or end. On the 10-character A, 3 to 8 gives 8 - 3 + 1 = 6, 3 to 0
// gives 10 - 3 + 1 = 8, and 0 to 4 gives 4. A part on ~W keeps type 302 but has length 0.
TEST_F(DescriptionKeys, PartTypesAndLengths) {
    struct row {
        const char* part;
        unsigned type;
        int length;
    };
    for (const row& r : {row{"[2, 0, 3, 8, 0]", 306, 6}, row{"[2, 0, 3, 0, 0]", 306, 8},
                         row{"[2, 0, 0, 4, 0]", 306, 4}, row{"[2, 0, 0, 0, 1]", 306, 10},
                         row{"[3, 0, 0, 0, 0]", 302, 4}, row{"[1, 0, 0, 0, 0]", 302, 0}}) {
        SCOPED_TRACE(r.part);
        tvltest::empty_fde_cache();
        const s_cdf d = load(std::string(R"({"name": "K", "unique": 1, "parts": [)") + r.part + "]}");
        ASSERT_EQ(d.desc_key_count, 1);
        const k_cst& k = d.desc_keys[0];
        EXPECT_EQ(k.part_type[0], r.type);
        EXPECT_EQ(k.part_length[0], r.length);
        EXPECT_EQ(k.unique, 1);
        EXPECT_STREQ(k.name, "K");
        EXPECT_EQ(d.extra_key, nullptr);
    }
}

// Sixteen letters are given and the first twelve are kept.
TEST_F(DescriptionKeys, LongNamesAreCut) {
    const s_cdf d = load(R"({"name": "ABCDEFGHIJKLMNOP", "parts": [[2, 0, 0, 0, 0]]})");
    EXPECT_STREQ(d.desc_keys[0].name, "ABCDEFGHIJKL");
}

// --- The cache ------------------------------------------------------------------------------

TEST_F(Descriptions, ASecondLoadReadsNoFile) {
    write("T1", t1());
    s_cdf first{}, second{};
    ASSERT_EQ(loadFDE(&first, "T1", group, nullptr, "", 0), 0);
    // With the file gone, the second load can succeed only from the cache.
    fs::remove(fde("T1"));
    // A marker value: a load answered by the cache leaves the caller's release byte as it was, so
    // callers must not count on it being set.
    char release = 'x';
    ASSERT_EQ(loadFDE(&second, "T1", group, &release, "", 0), 0) << Errmes;
    EXPECT_EQ(release, 'x');
    EXPECT_EQ(second.record_size, 18);
    // The template's arrays are shared, the descriptors are copies.
    EXPECT_EQ(second.fields, first.fields);
    EXPECT_NE(findFde("@DEMO.FIL/T1"), nullptr);
    // The cache keeps a descriptor of its own and not the caller's, so it does not depend on how
    // long the caller's lives.
    EXPECT_NE(findFde("@DEMO.FIL/T1"), &second);
}

// Opens FIL/<name>.<suffix> of DEMO for writing through this process's file layer.
int write_through_file_layer(uint32_t group, const char* name, const char* suffix) {
    // Opening for writing and closing is enough to set off the drop; nothing needs to be written.
    // A negative status from any step is handed back, and 0 means the file was opened and closed.
    s_chf chf;
    int st = getFileCanonicalPath(&chf, "FIL", name, suffix, "DEMO", "", nullptr);
    if (st < 0) return st;
    const int handle = tvf_open(group, &chf, "w", 0, NO_LOCK);
    if (handle < 0) return handle;
    return tvf_close(handle);
}

TEST_F(Descriptions, WritingTheTablesSrfFileDropsItsDescription) {
    write("T1", t1());
    write("T2", t1());
    s_cdf d{};
    ASSERT_EQ(loadFDE(&d, "T1", group, nullptr, "", 0), 0);
    ASSERT_EQ(loadFDE(&d, "T2", group, nullptr, "", 0), 0);
    // Changes the file behind the cache's back: the fixture's write does not pass through the file
    // layer. The old text gives a record size of 18 and this one 14, so the size read at the end
    // tells which of the two was loaded.
    write("T1", t1(R"("release": "P")"));
    // A read of the .srf file and a write of another suffix keep it.
    ASSERT_EQ(write_through_file_layer(group, "T1", "dat"), 0) << Errmes;
    EXPECT_NE(findFde("@DEMO.FIL/T1"), nullptr);
    // The suffix is in capitals here, so it must be matched without regard to case. Only T1's
    // entry may go; T2's stays until its own file is written.
    ASSERT_EQ(write_through_file_layer(group, "T1", "SRF"), 0) << Errmes;
    EXPECT_EQ(findFde("@DEMO.FIL/T1"), nullptr);
    EXPECT_NE(findFde("@DEMO.FIL/T2"), nullptr);
    ASSERT_EQ(loadFDE(&d, "T1", group, nullptr, "", 0), 0);
    EXPECT_EQ(d.record_size, 14);
    // The suffix "new" drops a description just as "srf" does.
    ASSERT_EQ(write_through_file_layer(group, "T2", "new"), 0) << Errmes;
    EXPECT_EQ(findFde("@DEMO.FIL/T2"), nullptr);
}

// The drop is made inside the process that opens the file, so a write by a separate server leaves
// this process's entry stale until its next clean-up.
TEST_F(Descriptions, AWriteThroughAnotherProcesssFileServerDropsNothingHere) {
    if (!fs::exists(std::string(TVL_BIN_DIR) + "/tvlfilesrv")) GTEST_SKIP() << "tvlfilesrv is not built";
    fs::create_directories(root_.path() / "cfg");
    std::ofstream(root_.path() / "cfg" / "configRuntime.json") << R"({"IsWhitelistDisabled": true})";
    fs::create_directories(root_.path() / "lan");
    std::ofstream(root_.path() / "lan" / "ENG") << "\f\nfirst chapter\n";
    write("T1", t1());
    s_cdf d{};
    ASSERT_EQ(loadFDE(&d, "T1", group, nullptr, "", 0), 0);
    {
        // The server lives only within this block; the checks on the file and on this process's
        // cache come after it.
        tvltest::FileServer server(root_.path());
        ASSERT_TRUE(server.ready()) << tvltest::read_file(root_.path() / "filesrv.err");
        EXPECT_GE(server.open(fde("T1").replace_extension("srf").string(), "w"), 0);
    }
    EXPECT_TRUE(fs::exists(fde("T1").replace_extension("srf")));
    // That server's own hook ran there; this process sees the change through the folder's
    // timestamp only.
    EXPECT_NE(findFde("@DEMO.FIL/T1"), nullptr);
}

TEST_F(Descriptions, AChangedFolderTimestampDropsTheFoldersEntries) {
    const fs::path trace = root_.tmp() / "cleanup.tra";
    tvltest::trace_into(trace, tvl::log::GENERAL);
    // Puts PARENT in the folder list at index 1. The clean-up watches the folders of that list,
    // and the index is also the rank its descriptions get.
    std::strcpy(Vnomap[1], "PARENT");
    fs::create_directories(root_.path() / "PARENT" / "FIL");
    ASSERT_TRUE(tvltest::write_fde(root_.path() / "PARENT" / "FIL" / "T9.fde", t1()));
    write("T1", t1());
    cleanUpFdeCache();  // the folders' timestamps as they are now
    s_cdf d{};
    ASSERT_EQ(loadFDE(&d, "T1", group, nullptr, "", 0), 0);
    ASSERT_EQ(loadFDE(&d, "PARENT.T9", group, nullptr, "PARENT", 0), 0) << Errmes;
    EXPECT_EQ(d.folder_rank, 1);
    cleanUpFdeCache();
    // Nothing has changed since the first clean-up, so both entries must survive. This shows that
    // the later drop comes from the timestamp and not from cleaning up as such.
    EXPECT_EQ(CachedTables.size(), 2u);
    const fs::path stamp = root_.path() / "DEMO" / "valfil.timestamp";
    ASSERT_TRUE(fs::exists(stamp));
    // Moved by hand and by a wide step, so the change does not depend on the clock or on how
    // finely the file system keeps times.
    fs::last_write_time(stamp, fs::last_write_time(stamp) + std::chrono::seconds(100));
    cleanUpFdeCache();
    EXPECT_EQ(findFde("@DEMO.FIL/T1"), nullptr);
    EXPECT_NE(findFde("@PARENT.FIL/T9"), nullptr);
    const std::string text = tvltest::trace_text(trace);
    EXPECT_NE(text.find("cleanUpFdeCache DEMO/FIL files have to be checked"), std::string::npos);
    EXPECT_NE(text.find("cleanUpFdeCache PARENT/FIL is up-to-date"), std::string::npos);
    EXPECT_NE(text.find("unload fde:@DEMO.FIL/T1 folder:DEMO"), std::string::npos);
    EXPECT_NE(text.find("delete Table cache:'@DEMO.FIL/T1'"), std::string::npos);
    tvl::log::close();
}

// PARENT stands in the list twice, and its rank is 1, the first match. OTHER is not in the list
// and gets 9.
TEST_F(Descriptions, FolderRanksNameTheFolderListEntry) {
    std::strcpy(Vnomap[1], "PARENT");
    std::strcpy(Vnomap[2], "PARENT");
    for (const char* folder : {"PARENT", "OTHER"}) {
        fs::create_directories(root_.path() / folder / "FIL");
        ASSERT_TRUE(tvltest::write_fde(root_.path() / folder / "FIL" / "T9.fde", t1()));
    }
    write("T1", t1());
    struct row {
        const char* designation;
        const char* folder;
        int rank;
    };
    for (const row& r : {row{"T1", "", 0}, row{"T1", "DEMO", 0}, row{"PARENT.T9", "PARENT", 1},
                         row{"OTHER.T9", "OTHER", 9}}) {
        SCOPED_TRACE(r.designation);
        s_cdf d{};
        ASSERT_EQ(loadFDE(&d, r.designation, group, nullptr, r.folder, 0), 0) << Errmes;
        EXPECT_EQ(d.folder_rank, r.rank);
    }
    // A folder outside the list is never dropped by a clean-up.
    cleanUpFdeCache();
    // Only the two listed folders are given a new time, and both must be noticed in the same
    // clean-up.
    for (const char* folder : {"DEMO", "PARENT"}) {
        const fs::path stamp = root_.path() / folder / "valfil.timestamp";
        fs::last_write_time(stamp, fs::last_write_time(stamp) + std::chrono::seconds(100));
    }
    cleanUpFdeCache();
    EXPECT_EQ(findFde("@DEMO.FIL/T1"), nullptr);
    EXPECT_EQ(findFde("@PARENT.FIL/T9"), nullptr);
    EXPECT_NE(findFde("@OTHER.FIL/T9"), nullptr);
}

// The name and path columns have fixed widths: "Canonical" with 119 blanks and "Host" with 124
// each fill 128 characters. The abbreviation T1AB is padded to 12, the file size is right-aligned
// in 11, and the host column is blank for a local table.
TEST_F(Descriptions, TheDumpListsEveryEntry) {
    write("T1", t1());
    s_cdf d{};
    ASSERT_EQ(loadFDE(&d, "T1", group, nullptr, "", 0), 0);
    char first[256] = "", second[256] = "";
    ASSERT_EQ(dumpfde(first), 0) << Errmes;
    ASSERT_EQ(dumpfde(second), 0) << Errmes;
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(fs::path(first).filename().string().rfind("fde_cache_" + pid + "_", 0), 0u);
    // Compared as strings, since comparing the arrays would only compare their addresses. Two
    // dumps by one process must not share a file.
    EXPECT_NE(std::string(first), std::string(second));
    EXPECT_EQ(fs::path(first).parent_path(), root_.tmp());
    const std::string text = tvltest::read_file(first);
    const std::string header = "Group Nr; Group Size;Abbreviation;Folder    ;Application ;  File Size;" +
                               std::string("Canonical") + std::string(119, ' ') + ";Host" +
                               std::string(124, ' ') + "\n";
    ASSERT_EQ(text.substr(0, header.size()), header);
    const std::string row = text.substr(header.size());
    const std::string canonical = "@DEMO.FIL/T1$fde";
    const std::string size = std::to_string(fs::file_size(fde("T1")));
    const std::string tail = ";T1AB        ;DEMO      ;DEMO        ;" + std::string(11 - size.size(), ' ') +
                             size + ";" + canonical + std::string(128 - canonical.size(), ' ') + ";" +
                             std::string(128, ' ') + "\n";
    ASSERT_GE(row.size(), tail.size());
    // Only the end of the row is compared: the group number and size in front vary, so the checks
    // below hold just their separators, at 8 and at 8 + 1 + 11 = 20. The first newline being the
    // last character proves there is a single row.
    EXPECT_EQ(row.substr(row.size() - tail.size()), tail);
    EXPECT_EQ(row.find('\n'), row.size() - 1);
    EXPECT_EQ(row[8], ';');
    EXPECT_EQ(row[20], ';');
}

// Dump names end in a number that grows by one with each dump, so the next name can be worked out
// from the last: after "..._4.tra" comes "..._5.tra".
TEST_F(Descriptions, ADumpNeverFollowsAPlantedFile) {
    char out[256] = "";
    ASSERT_EQ(dumpfde(out), 0) << Errmes;
    // The next dump's name, planted as a link to a file outside the temporary volume.
    const std::string first = fs::path(out).filename().string();
    // The conversion stops at the dot, so the ".tra" suffix does no harm.
    const int n = std::stoi(first.substr(first.rfind('_') + 1));
    const std::string next = "fde_cache_" + std::to_string(getpid()) + "_" + std::to_string(n + 1) + ".tra";
    const fs::path target = root_.path() / "target";
    // The target does not exist, so a dump that opened its file through the link would create it;
    // the last check looks for exactly that. The call has to fail and not move on to another
    // number.
    fs::create_symlink(target, root_.tmp() / next);
    EXPECT_LT(dumpfde(out), 0);
    EXPECT_NE(Errtvl, 0);
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
