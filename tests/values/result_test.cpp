// Value record: layout, string storage (attach, grow, release), deep copy, equality, move.
#include "values/result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/tmpdir.h"

namespace {

// Given to ini_malloc before each ResultTest case. It must leave room for the largest block a
// passing test needs, the 100000-byte blob in FailedBlobCopyIsQuiet.
constexpr uint32_t LIMIT_KIB = 8192;

class ResultTest : public ::testing::Test {
protected:
    // The limit is set up first and the error state cleared last, so a test starts with nothing
    // recorded by the setup itself.
    void SetUp() override {
        ASSERT_EQ(ini_malloc(LIMIT_KIB), 0);
        raz_err();
    }

    // The name and the category name of a group, read from a fresh memory dump.
    std::pair<std::string, std::string> group_label(uint32_t id) {
        namespace fs = std::filesystem;
        // Older dumps go first, so the search below can only read the one tvg_dump is about to
        // write.
        for (const auto& e : fs::directory_iterator(root_.tmp()))
            if (e.path().filename().string().starts_with("memory_")) fs::remove(e.path());
        tvg_dump();
        for (const auto& e : fs::directory_iterator(root_.tmp())) {
            if (!e.path().filename().string().starts_with("memory_")) continue;
            std::istringstream in(tvltest::read_file(e.path()));
            std::string line;
            // Dump lines start with the low 15 bits of the id, so id 0x8003 is looked up as "3;".
            // The semicolon belongs to the prefix: without it, 3 would also match the line of
            // group 31.
            const std::string prefix = std::to_string(id & 0x7FFF) + ";";
            while (std::getline(in, line)) {
                if (!line.starts_with(prefix)) continue;
                std::vector<std::string> f;
                std::istringstream fields(line);
                // The line is split at its semicolons: field 1 is the category, field 2 the name.
                // at() throws on a line with too few fields instead of reading past the vector.
                for (std::string x; std::getline(fields, x, ';');) f.push_back(x);
                return {f.at(2), f.at(1)};
            }
        }
        // An id missing from the dump gives two empty strings, which fail the comparison in the
        // calling test.
        return {};
    }

    // As a member it is built before SetUp runs and outlives the test body, so the directory
    // exists for as long as dumps are written and read.
    tvltest::TempRoot root_;
};

// Fills the STANDARD limit with one block of a kept group, so that the next allocation fails
// with error 31; released when destroyed.
class MemoryExhausted {
public:
    MemoryExhausted() {
        group_ = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "test filler");
        // usemem() is read after tvg_get, so whatever the group itself costs is already counted.
        // The block takes all that remains but 16, and a later request for a sizeable block is
        // refused.
        tvg_malloc(group_, maxmem() - usemem() - 16);
        // Clears whatever the filling recorded, so an error seen afterwards comes from the
        // operation under test.
        raz_err();
    }
    ~MemoryExhausted() { tvg_free(group_); }

private:
    uint32_t group_ = 0;
};

// A Blbfile record whose block holds the bytes.
void make_blob(res_u& r, const std::string& bytes) {
    r.type = TYP_BLBFILE;
    r.res_group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "test blob");
    // The block is a four-byte length followed by the bytes, hence size + 4: "data" takes 8 bytes.
    // The record owns the group, and releaseGroup must free it.
    r.blob = static_cast<unsigned char*>(tvg_malloc(r.res_group, bytes.size() + 4));
    uint32_t n = static_cast<uint32_t>(bytes.size());
    // The length is stored with its high byte first, and each assignment keeps only the low eight
    // bits. A size of 1000 (0x3E8) becomes 0, 0, 3, 232.
    r.blob[0] = n >> 24;
    r.blob[1] = n >> 16;
    r.blob[2] = n >> 8;
    r.blob[3] = n;
    std::memcpy(r.blob + 4, bytes.data(), bytes.size());
}

// n picks the storage, not the text length: up to 256 the text sits in the record, above that in a
// group. A failed ASSERT leaves only this helper, and the calling test runs on.
void make_text(res_u& r, const std::u16string& text, int n = 255) {
    r.type = TYP_CLBFILE;
    ASSERT_EQ(resultAllocateVsu(&r, n, "test text"), 0);
    ASSERT_EQ(resultCopyString16(&r, text.c_str(), 0), 0);
}

std::string blob_bytes(const res_u& r) {
    // Bytes are widened to uint32_t before the shift. Left as they are they would promote to int,
    // and a high byte of 128 or more shifted by 24 would reach the sign bit.
    uint32_t n = (uint32_t{r.blob[0]} << 24) | (uint32_t{r.blob[1]} << 16) |
                 (uint32_t{r.blob[2]} << 8) | r.blob[3];
    return std::string(reinterpret_cast<const char*>(r.blob + 4), n);
}

// Gives a view of the same memory, not a copy, so a release through the reference also changes the
// res_u. It relies on both types having one layout, which ResultLayout checks.
tvl::result& as_result(res_u& r) { return reinterpret_cast<tvl::result&>(r); }

TEST(ResultLayout, RecordAndClassShareOneLayout) {
    // The two types are cast into each other throughout these tests, so a field added to only one
    // of them would shift what the other reads.
    EXPECT_EQ(sizeof(res_u), 648u);
    EXPECT_TRUE(std::is_standard_layout_v<res_u>);
#if defined(__cpp_lib_is_layout_compatible)
    // Compiled only where the standard library offers the trait. The inner parentheses keep the
    // comma in the template arguments from splitting the macro argument.
    EXPECT_TRUE((std::is_layout_compatible_v<res_u, tvl::result>));
#endif
    // A virtual function would put a hidden pointer into the class, which res_u has no place for.
    EXPECT_FALSE(std::is_polymorphic_v<tvl::result>);
    // A memberwise copy would share the group id and leave vsu pointing into the other record's
    // inline buffer. Copies go through the constructor from a pointer, rescpy or copyTo instead.
    EXPECT_FALSE(std::is_copy_constructible_v<tvl::result>);

    tvl::result r{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    // Padding has to be zero as well as the fields. Equality of datetimes looks beyond dtm_val, so
    // stray bytes could make like records differ.
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof r, [](unsigned char b) { return b == 0; }));
}

TEST(ResultLayout, ClassCodesHaveLowSixBits32) {
    // A class code leaves 32 after division by 64: 96 = 64 + 32, 160 = 2 * 64 + 32, 6432 = 100 *
    // 64 + 32.
    for (uint16_t code : {32, 96, 160, 32 + 64 * 100})
        EXPECT_TRUE(isClassType(code)) << code;
    // The larger codes miss it too: 299 = 4 * 64 + 43, 381 = 5 * 64 + 61 and 386 = 6 * 64 + 2.
    for (uint16_t code : {0, 31, 33, 64, 299, 381, 386})
        EXPECT_FALSE(isClassType(code)) << code;
}

TEST_F(ResultTest, AttachingChoosesInlineBufferOrGroup) {
    struct Case {
        int n;
        bool inline_buffer;
        uint32_t capacity;
    };
    // The switch lies between 256 and 257. Inline capacity is 256 whatever was asked, while a
    // group gets n + 1, the extra unit being the terminator: 257 gives 258 and 1000 gives 1001.
    for (const Case& c : std::vector<Case>{{0, true, 256},
                                           {255, true, 256},
                                           {256, true, 256},
                                           {257, false, 258},
                                           {1000, false, 1001}}) {
        SCOPED_TRACE(c.n);
        res_u r{};
        ASSERT_EQ(resultAllocateVsu(&r, c.n, "caller label"), 0);
        ASSERT_NE(r.vsu, nullptr);
        EXPECT_EQ(r.vsu->capacity, c.capacity);
        EXPECT_EQ(r.vsu->length, 0u);
        EXPECT_EQ(r.vsu->items[0], 0);
        // The descriptor holds the address of the record's own id field. A raw memory copy of a
        // record with a string attached would therefore still refer to the first record.
        EXPECT_EQ(r.vsu->group, &r.res_group);
        if (c.inline_buffer) {
            EXPECT_EQ(r.vsu, &r.vsu_inline);
            EXPECT_EQ(r.vsu->items, r.vsu_buf);
            EXPECT_EQ(r.res_group, 0u);
        } else {
            EXPECT_NE(r.vsu, &r.vsu_inline);
            EXPECT_NE(tvg_if(r.res_group), 0);
            // The label passed by the caller ends up on the group, so it shows in a dump only when
            // the text is too long for the inline buffer.
            EXPECT_EQ(group_label(r.res_group),
                      std::make_pair(std::string("caller label"),
                                     std::string("Miscelleanous buffers")));
        }
        // Release succeeds for the inline cases too, so callers need not know which storage was
        // chosen.
        EXPECT_EQ(as_result(r).releaseGroup(), 0);
    }
}

TEST_F(ResultTest, AllocateClobSetsTheStringType) {
    tvl::result r{};
    // A different type is set beforehand to show that allocateClob overwrites it.
    r.type = TYP_INTEGER;
    ASSERT_EQ(r.allocateClob(10, "x"), 0);
    EXPECT_EQ(r.type, TYP_CLBFILE);
    EXPECT_EQ(r.vsu, reinterpret_cast<varstu*>(&r.vsu_inline));
}

TEST_F(ResultTest, AttachingAShortBufferFreesTheOwnedGroup) {
    res_u r{};
    ASSERT_EQ(resultAllocateVsu(&r, 300, "long"), 0);
    // The id is kept aside because attaching the short buffer resets res_group to 0, and the old
    // group could no longer be checked.
    uint32_t old = r.res_group;
    ASSERT_NE(tvg_if(old), 0);
    ASSERT_EQ(resultAllocateVsu(&r, 10, "short"), 0);
    EXPECT_EQ(tvg_if(old), 0);
    EXPECT_EQ(r.res_group, 0u);
    EXPECT_EQ(r.vsu, &r.vsu_inline);
}

// 255 units and the terminator fill the inline buffer. One more unit needs 257 places, which
// rounds up to two blocks of 256, hence the capacity of 512.
TEST_F(ResultTest, The256thUnitMovesTheStringIntoAGrowthGroup) {
    tvl::result r{};
    ASSERT_EQ(r.allocateVsu(256, "inline"), 0);
    std::u16string text;
    for (int i = 0; i < 255; ++i) {
        // The letters cycle through the alphabet, so a unit lost or shifted during the move shows
        // up in the comparison with this mirror copy.
        text += static_cast<char16_t>(u'a' + i % 26);
        ASSERT_EQ(r.addChar16(text.back()), 0);
    }
    EXPECT_EQ(r.res_group, 0u);
    EXPECT_EQ(r.vsu->capacity, 256u);

    ASSERT_EQ(r.addChar16(u'!'), 0);
    text += u'!';
    EXPECT_NE(r.res_group, 0u);
    EXPECT_EQ(r.vsu->capacity, 512u);
    EXPECT_NE(r.vsu->items, r.vsu_buf);
    EXPECT_EQ(r.toU16string(), text);
    EXPECT_EQ(r.toChar16Ptr()[256], 0);
    // A group made by growth carries a fixed label of its own, not the "inline" given when the
    // buffer was attached.
    EXPECT_EQ(group_label(r.res_group),
              std::make_pair(std::string("Chaine de Longueur Variable (ex)"),
                             std::string("Miscelleanous buffers")));
    uint32_t g = r.res_group;
    EXPECT_EQ(r.releaseGroup(), 0);
    EXPECT_EQ(tvg_if(g), 0);
}

TEST_F(ResultTest, ReallocateGrowsInWholeBlocksAndKeepsTheText) {
    struct Case {
        int attach;
        int ask;
        uint32_t capacity;
    };
    // A request within the present capacity, negative ones included, changes nothing: 300 fits the
    // 301 already there. A larger one is rounded up to a multiple of 256, so 257 gives 512, 302
    // gives 512 and 1024 stays 1024. Unlike attaching, growth adds no unit for the terminator.
    for (const Case& c : std::vector<Case>{{10, 100, 256},
                                           {10, -5, 256},
                                           {10, 256, 256},
                                           {10, 257, 512},
                                           {10, 513, 768},
                                           {300, 300, 301},
                                           {300, 302, 512},
                                           {300, 1024, 1024}}) {
        SCOPED_TRACE(testing::Message() << c.attach << " -> " << c.ask);
        tvl::result r{};
        r.type = TYP_CLBFILE;
        ASSERT_EQ(r.allocateVsu(c.attach, "t"), 0);
        ASSERT_EQ(r.copyString("hello", 0), 0);
        EXPECT_EQ(r.reallocateVsu(c.ask), 0);
        EXPECT_EQ(r.vsu->capacity, c.capacity);
        EXPECT_EQ(r.toString(), "hello");
        r.releaseGroup();
    }
}

TEST_F(ResultTest, FailedAttachLeavesNoStringAndReportsTheMemoryError) {
    // Declared before the record, so the filler is destroyed after it and memory stays full for
    // the whole test.
    MemoryExhausted full;
    tvl::result r{};
    // The size has to be above 256: a shorter request would use the inline buffer and need no
    // memory from a group. Failure is the negated error number.
    EXPECT_EQ(r.allocateVsu(100000, "too big"), -31);
    EXPECT_EQ(r.vsu, nullptr);
    // Later string operations do nothing.
    EXPECT_EQ(r.copyString("abc", 0), 0);
    EXPECT_EQ(r.length(), 0);
    EXPECT_EQ(r.toString(), "");
}

TEST_F(ResultTest, FailedGrowthLeavesTheInlineStringUnchanged) {
    tvl::result r{};
    r.type = TYP_CLBFILE;
    ASSERT_EQ(r.allocateVsu(255, "t"), 0);
    // 255 units and the terminator use up all 256 places, so the very next unit has to allocate.
    std::u16string text(255, u'x');
    ASSERT_EQ(r.copyString16(text.c_str()), 0);
    MemoryExhausted full;
    // The new block must be obtained before the record is touched. If the switch came first, a
    // refusal would leave the string without its inline text.
    EXPECT_EQ(r.addChar16(u'y'), -31);
    EXPECT_EQ(r.vsu->capacity, 256u);
    EXPECT_EQ(r.vsu->items, r.vsu_buf);
    EXPECT_EQ(r.res_group, 0u);
    EXPECT_EQ(r.toU16string(), text);
    // 600 would need three blocks of 256, so an explicit request meets the same refusal as an
    // append.
    EXPECT_EQ(r.reallocateVsu(600), -31);
}

TEST_F(ResultTest, ReleasingStringsAndBlobs) {
    // A long string: its group goes and the record forgets it.
    tvl::result text{};
    // Above 256, so there is a group to release; a shorter string would leave nothing to check
    // with tvg_if.
    ASSERT_EQ(text.allocateVsu(400, "t"), 0);
    uint32_t g = text.res_group;
    EXPECT_EQ(text.releaseGroup(), 0);
    EXPECT_EQ(tvg_if(g), 0);
    EXPECT_EQ(text.res_group, 0u);
    EXPECT_EQ(text.vsu, nullptr);

    // A blob: freeVsu does nothing, releaseGroup frees the group but keeps the id.
    res_u blob{};
    make_blob(blob, "data");
    g = blob.res_group;
    // freeVsu deals with string storage only, so calling it on a blob must not touch the group
    // behind r.blob.
    EXPECT_EQ(as_result(blob).freeVsu(), 0);
    EXPECT_NE(tvg_if(g), 0);
    EXPECT_EQ(as_result(blob).releaseGroup(), 0);
    EXPECT_EQ(tvg_if(g), 0);
    // A nonzero res_group on a released blob does not mean a live group. Code that reuses the id
    // must check it first, as tvg_if does here.
    EXPECT_EQ(blob.res_group, g);

    // Nothing attached.
    tvl::result none{};
    EXPECT_EQ(none.releaseGroup(), 0);
    EXPECT_EQ(none.freeVsu(), 0);
}

// Source records for the deep-copy and equality tables.
void set_integer(res_u& r, int64_t v) {
    r.type = TYP_INTEGER;
    r.int_val = v;
}
void set_decimal(res_u& r, const char* text) {
    r.type = TYP_DECIMAL;
    // The text goes through strdcb, so its scale survives: "1.50" and "1.5" can be told apart as
    // input and still be expected to compare equal.
    ASSERT_EQ(strdcb(&r.dcb_val, text), 0);
}
void set_double(res_u& r, double v) {
    r.type = TYP_DOUBLE;
    r.dbl_val = v;
}

TEST_F(ResultTest, DeepCopyDuplicatesEveryKindOfValue) {
    struct Case {
        const char* name;
        std::function<void(res_u&)> make;
    };
    // The lambdas below capture this by reference, which holds because the table is used up before
    // the function ends.
    const std::u16string long_text(700, u'L');
    std::vector<Case> cases{
        {"boolean", [](res_u& r) { r.type = TYP_BOOLEAN; r.bool_val = 1; }},
        {"integer", [](res_u& r) { set_integer(r, -42); }},
        {"double", [](res_u& r) { set_double(r, 2.5); }},
        {"date", [](res_u& r) { r.type = TYP_DATE; r.date_val = 146158; }},
        {"decimal", [](res_u& r) { set_decimal(r, "12.34"); }},
        {"datetime", [](res_u& r) { r.type = TYP_DATETIME; r.dtm_val = 12345678; }},
        {"uuid", [](res_u& r) { r.type = TYP_UUIDENT; for (int i = 0; i < 16; ++i) r.uuid_val[i] = i; }},
        {"object", [](res_u& r) { r.type = TYP_STRUCT; r.obj_type = 96; r.obj_ref = 0x100000002; }},
        {"short text", [](res_u& r) { make_text(r, u"h\u00e9llo"); }},
        {"long text", [&](res_u& r) { make_text(r, long_text, 800); }},
        {"empty text", [](res_u& r) { make_text(r, u""); }},
        {"blob", [](res_u& r) { make_blob(r, std::string("a\0b\xff", 4)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        res_u source{};
        c.make(source);

        // Two ways of copying run side by side, the constructor from a record pointer and rescpy;
        // both must give an independent, equal record.
        tvl::result constructed(&source);
        res_u copied{};
        EXPECT_EQ(rescpy(&copied, &source), source.type);
        // Text and bytes are saved while the source still owns its storage, since they are
        // compared again after its release.
        const std::u16string text = resultToU16string(&source);
        const std::string bytes = source.type == TYP_BLBFILE ? blob_bytes(source) : "";
        for (res_u* target : {reinterpret_cast<res_u*>(&constructed), &copied}) {
            EXPECT_EQ(target->type, source.type);
            EXPECT_TRUE(as_result(*target) == as_result(source));
            if (source.type == TYP_CLBFILE) {
                // Equal contents at a different address: an inline text must point into the
                // target's own vsu_buf, a long one into another group.
                EXPECT_NE(target->vsu->items, source.vsu->items);
            }
            if (source.type == TYP_BLBFILE) {
                EXPECT_NE(target->blob, source.blob);
            }
            // Plain values and short texts own no group. Their ids are both 0, and the check for
            // different ids would fail.
            if (target->res_group != 0) {
                EXPECT_NE(target->res_group, source.res_group);
            }
        }
        // The copies own their storage: releasing the source leaves them intact.
        as_result(source).releaseGroup();
        for (res_u* target : {reinterpret_cast<res_u*>(&constructed), &copied}) {
            EXPECT_EQ(resultToU16string(target), text);
            if (source.type == TYP_BLBFILE) {
                EXPECT_EQ(blob_bytes(*target), bytes);
            }
        }
        // Both copies own their storage, so each needs its own release before the next case.
        constructed.releaseGroup();
        as_result(copied).releaseGroup();
    }
}

TEST_F(ResultTest, BlobCopiesAreLabelledByTheirMaker) {
    res_u source{};
    make_blob(source, "xyz");
    tvl::result constructed(&source);
    res_u copied{};
    ASSERT_EQ(rescpy(&copied, &source), TYP_BLBFILE);
    // The two copying routes name their groups differently, so a dump tells which of them made a
    // blob.
    EXPECT_EQ(group_label(constructed.res_group).first, "result blob");
    EXPECT_EQ(group_label(copied.res_group).first, "result blob/rescpy");
}

TEST_F(ResultTest, RescpyOfOtherTypesKeepsTheTargetString) {
    res_u target{};
    make_text(target, u"mine");
    res_u source{};
    source.type = TYP_DATETIME;
    source.dtm_val = 99;
    EXPECT_EQ(rescpy(&target, &source), TYP_DATETIME);
    EXPECT_EQ(target.dtm_val, 99u);
    // Copying a datetime replaces type and value but leaves the string buffer attached. A target
    // that held a long text still owns its group and still has to be released.
    EXPECT_EQ(resultToU16string(&target), u"mine");
}

TEST_F(ResultTest, RescpyIntoAnExistingBlobResizesItsBlock) {
    res_u source{}, target{};
    make_blob(source, std::string(1000, 'b'));
    make_blob(target, "small");
    uint32_t g = target.res_group;
    ASSERT_EQ(rescpy(&target, &source), TYP_BLBFILE);
    // A live blob group is kept and its block resized, here from 9 to 1004 bytes with the length
    // header. The id stays valid for holders, but a saved r.blob pointer may not.
    EXPECT_EQ(target.res_group, g);
    EXPECT_EQ(blob_bytes(target), std::string(1000, 'b'));
}

TEST_F(ResultTest, RescpyAfterReleasingABlobTakesANewGroup) {
    // releaseGroup keeps a blob's group id; a later copy must not use the dead id.
    res_u source{}, target{};
    make_blob(source, "fresh");
    make_blob(target, "old");
    uint32_t dead = target.res_group;
    as_result(target).releaseGroup();
    ASSERT_EQ(rescpy(&target, &source), TYP_BLBFILE);
    EXPECT_NE(target.res_group, dead);
    EXPECT_NE(tvg_if(target.res_group), 0);
    EXPECT_EQ(blob_bytes(target), "fresh");
    EXPECT_GT(tvg_siz(target.res_group), 0);
}

TEST_F(ResultTest, FailedBlobCopyIsQuiet) {
    res_u source{};
    make_blob(source, std::string(100000, 'x'));
    res_u target{};
    target.type = TYP_INTEGER;
    {
        // Memory is filled only after the source exists, since its own block takes 100004 bytes.
        MemoryExhausted full;
        // The failure is a plain 0, not -31, and the target keeps its type. A caller sees it only
        // by comparing the result with the source type.
        EXPECT_EQ(rescpy(&target, &source), 0);
        EXPECT_EQ(target.type, TYP_INTEGER);
        tvl::result constructed(&source);
        // A constructor returns no code, so TYP_NONE is the sign that nothing was copied.
        EXPECT_EQ(constructed.type, TYP_NONE);
        constructed.releaseGroup();
    }
    as_result(target).releaseGroup();
}

TEST_F(ResultTest, RescpyOntoItselfKeepsTheValue) {
    res_u r{};
    make_text(r, u"same");
    // If the target's storage were released or cleared before the source is read, copying a record
    // onto itself would lose the text.
    EXPECT_EQ(rescpy(&r, &r), TYP_CLBFILE);
    EXPECT_EQ(resultToU16string(&r), u"same");
}

TEST_F(ResultTest, Equality) {
    using Make = std::function<void(res_u&)>;
    struct Case {
        const char* name;
        Make a, b;
        bool equal;
    };
    const std::u16string long_text(200, u'q');
    // Types are compared first: integer 5 differs from decimal 5. Within a type, decimals go by
    // value (1.50 equals 1.5), NaN never equals itself, texts go by content whatever their
    // storage, and a record without a buffer equals an empty text. Dates ignore other fields,
    // while datetimes do not: int_val alone makes two of them differ.
    std::vector<Case> cases{
        {"same integer", [](res_u& r) { set_integer(r, 5); }, [](res_u& r) { set_integer(r, 5); }, true},
        {"other integer", [](res_u& r) { set_integer(r, 5); }, [](res_u& r) { set_integer(r, 6); }, false},
        {"integer and decimal of one number", [](res_u& r) { set_integer(r, 5); },
         [](res_u& r) { set_decimal(r, "5"); }, false},
        {"decimal forms of one number", [](res_u& r) { set_decimal(r, "1.50"); },
         [](res_u& r) { set_decimal(r, "1.5"); }, true},
        {"other decimals", [](res_u& r) { set_decimal(r, "1.5"); },
         [](res_u& r) { set_decimal(r, "-1.5"); }, false},
        {"doubles", [](res_u& r) { set_double(r, 0.25); }, [](res_u& r) { set_double(r, 0.25); }, true},
        {"NaN", [](res_u& r) { set_double(r, NAN); }, [](res_u& r) { set_double(r, NAN); }, false},
        {"booleans", [](res_u& r) { r.type = TYP_BOOLEAN; r.bool_val = 1; },
         [](res_u& r) { r.type = TYP_BOOLEAN; r.bool_val = 0; }, false},
        {"dates", [](res_u& r) { r.type = TYP_DATE; r.date_val = 7; },
         [](res_u& r) { r.type = TYP_DATE; r.date_val = 7; r.int_val = 1; }, true},
        {"texts in different storage", [&](res_u& r) { make_text(r, long_text, 255); },
         [&](res_u& r) { make_text(r, long_text, 2000); }, true},
        {"text and its prefix", [](res_u& r) { make_text(r, u"abc"); },
         [](res_u& r) { make_text(r, u"ab"); }, false},
        {"empty texts", [](res_u& r) { make_text(r, u""); },
         [](res_u& r) { r.type = TYP_CLBFILE; }, true},
        {"same blobs", [](res_u& r) { make_blob(r, "blob"); }, [](res_u& r) { make_blob(r, "blob"); }, true},
        {"blobs of one byte apart", [](res_u& r) { make_blob(r, "blob"); },
         [](res_u& r) { make_blob(r, "blog"); }, false},
        {"blob and its prefix", [](res_u& r) { make_blob(r, "blob"); },
         [](res_u& r) { make_blob(r, "blo"); }, false},
        {"identical datetimes", [](res_u& r) { r.type = TYP_DATETIME; r.dtm_val = 3; },
         [](res_u& r) { r.type = TYP_DATETIME; r.dtm_val = 3; }, true},
        {"datetimes differing elsewhere", [](res_u& r) { r.type = TYP_DATETIME; r.dtm_val = 3; },
         [](res_u& r) { r.type = TYP_DATETIME; r.dtm_val = 3; r.int_val = 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        res_u a{}, b{};
        c.a(a);
        c.b(b);
        EXPECT_EQ(as_result(a) == as_result(b), c.equal);
        // Both orders are tried so that a comparison looking at one side only, such as one
        // stopping at the end of a shorter blob, is noticed.
        EXPECT_EQ(as_result(b) == as_result(a), c.equal);
        EXPECT_EQ(as_result(a) != as_result(b), !c.equal);
        as_result(a).releaseGroup();
        as_result(b).releaseGroup();
    }
}

TEST_F(ResultTest, MoveToReleasesTheTargetThenTheSource) {
    tvl::result target{};
    target.type = TYP_CLBFILE;
    ASSERT_EQ(target.allocateVsu(1000, "target"), 0);
    ASSERT_EQ(target.copyString("old", 0), 0);
    uint32_t target_group = target.res_group;

    res_u source{};
    make_text(source, std::u16string(600, u's'), 600);
    uint32_t source_group = source.res_group;

    EXPECT_EQ(as_result(source).moveTo(target), 0);
    EXPECT_EQ(tvg_if(target_group), 0);
    // The source's group is dead after the move, so the target holds a copy in storage of its own
    // and not the old group. An id or pointer saved from the source must not be used afterwards.
    EXPECT_EQ(tvg_if(source_group), 0);
    EXPECT_EQ(source.vsu, nullptr);
    EXPECT_EQ(target.type, TYP_CLBFILE);
    EXPECT_EQ(target.toU16string(), std::u16string(600, u's'));
    target.releaseGroup();
}

TEST_F(ResultTest, MoveToFromARecordOwningNothingReturnsTheCopyResult) {
    tvl::result source{}, target{};
    source.type = TYP_INTEGER;
    source.int_val = 7;
    // With nothing to release, the result is the copied type code instead of 0. A nonzero answer
    // from moveTo is therefore not a failure in itself.
    EXPECT_EQ(source.moveTo(target), TYP_INTEGER);
    EXPECT_EQ(target.int_val, 7);
    // Moving a record onto itself must stop before the target is released, or the value would be
    // gone.
    EXPECT_EQ(source.moveTo(source), 0);
    EXPECT_EQ(source.int_val, 7);
}

TEST_F(ResultTest, CopyToDuplicatesIntoARecord) {
    res_u source{};
    make_text(source, u"copy me");
    res_u target{};
    EXPECT_EQ(as_result(source).copyTo(&target), TYP_CLBFILE);
    EXPECT_EQ(resultToU16string(&target), u"copy me");
    // Without a target the answer is 0, which also differs from the type code of a finished copy.
    EXPECT_EQ(as_result(source).copyTo(nullptr), 0);
}

TEST_F(ResultTest, VsuIn2MakesInlineOrGroupDescriptors) {
    res_u r{};
    uint32_t g = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "previous");
    r.res_group = g;
    // On the inline path the group named by the id is freed and the id zeroed. It must not hold a
    // group still in use elsewhere.
    varstu* d = vsu_in2(&r, &r.res_group, 200, "unused");
    EXPECT_EQ(d, &r.vsu_inline);
    EXPECT_EQ(tvg_if(g), 0);
    EXPECT_EQ(r.res_group, 0u);
    EXPECT_EQ(r.vsu, nullptr);  // the caller sets vsu

    uint32_t id = 0;
    d = vsu_in2(&r, &id, 400, "factory");
    ASSERT_NE(d, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(d->capacity, 401u);
    // The descriptor keeps the address of the id it was given, here a local variable, so that
    // variable has to live as long as the descriptor.
    EXPECT_EQ(d->group, &id);
    EXPECT_EQ(group_label(id).first, "factory");
    // The group belongs to the local id and not to the record, whose res_group is 0, so releasing
    // the record would not free it.
    tvg_free(id);
}

TEST_F(ResultTest, GroupLabelsOfEightBitStrings) {
    varstr* s = varalloc(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(group_label(s->group).first, "Variable length string");
    varstr t{};
    // Group 0 asks for a new group, and it gets the same label whether varalloc or varinit2
    // creates it.
    ASSERT_EQ(varinit2(0, &t, 10), 0);
    EXPECT_EQ(group_label(t.group).first, "Variable length string");
    varfree(&t);
    varfree(s);
}

}  // namespace
