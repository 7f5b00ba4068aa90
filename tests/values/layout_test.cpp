// Stored value layouts: sizes, fixed forms and byte orders, range and type errors on store, long
// texts and blobs overflowing into instance-buffer extents, typed value records.
#include "values/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "support/tmpdir.h"
#include "values/date.h"
#include "values/dcb.h"
#include "values/result.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A value record that releases its storage when it goes.
struct Value {
    // Plain storage that the stored-value functions work on. The destructor views the same bytes
    // as a tvl::result to release the memory group that holds a text or blob.
    res_u r;
    // Zero-filled, padding included, so that records compare byte for byte.
    Value() { std::memset(&r, 0, sizeof r); }
    // A copy would name the same memory group as its source, and both destructors would release
    // it.
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value() { reinterpret_cast<tvl::result*>(&r)->releaseGroup(); }

    // Allocates one unit more than the text has and sets the type last, once the units are in
    // place. A failing ASSERT returns from this function only, so the caller runs on with a record
    // not marked as text.
    static void text(res_u& r, const std::u16string& s) {
        ASSERT_EQ(resultAllocateVsu(&r, static_cast<int>(s.size()) + 1, "layout test"), 0);
        ASSERT_EQ(resultCopyString16(&r, s.data(), static_cast<int>(s.size())), 0);
        r.type = TYP_CLBFILE;
    }
    std::u16string units() const { return resultToU16string(&r); }
};

// Cycles through 26 characters, so a text shifted or cut by a few units no longer compares equal.
// Unit 508, the first one past a 1,024-byte field's inline room, is 508 % 26 = 14, the letter o.
std::u16string repeat(size_t n, char16_t first = u'a') {
    std::u16string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(first + i % 26));
    return s;
}

// Reads n bytes, high byte first: 0x04 0xB0 gives 1200. Beyond 8 bytes the first ones would be
// shifted out.
uint64_t be(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        // The managers are set up once per process: setting them up again would reset them.
        static const bool managers = (ini_malloc(1 << 16), cstdcb(), true);
        (void)managers;
        raz_err();
        // Unlike the managers above, the instance buffers are set up anew for each test, so the
        // group left by the test before is given back first.
        if (cbu_get_grp() != 0) tvg_free(cbu_get_grp());
        ASSERT_EQ(cbu_ini(64), 0);
        group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "layout test");
        ASSERT_NE(group, 0u);
        // The setting is read through a pointer. Null gives each test the same start, and the
        // pointer returned is kept for TearDown.
        earlier_extent_size = set_extent_size_source(nullptr);
    }

    // The order matters. Tests point the extent size setting at a field of their own case table,
    // which no longer exists here, so the former source is put back first. Buffers are freed one
    // by one before the group they were made in.
    void TearDown() override {
        set_extent_size_source(earlier_extent_size);
        tvl::log::close();
        for (uint64_t id : buffers) cbu_free(id);
        tvg_free(group);
        raz_err();
    }

    // Returns the buffer's id, not its memory, which cbu_bu(id) gives. The id is noted for
    // TearDown, so a test need not free it.
    uint64_t buffer(uint32_t size) {
        uint64_t id = 0;
        EXPECT_EQ(cbu_new(1, group, size, &id, "layout test"), 0);
        buffers.push_back(id);
        return id;
    }

    // Returns a copy, so later changes to the extent do not show in it. A freed number is expected
    // to give status 0 and no data, which comes back as an empty vector; tests use that to see
    // that an extent is gone.
    Bytes extent(uint64_t id, int number) {
        unsigned char* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(cbu_extent(id, number, &data, &length), 0);
        return data != nullptr ? Bytes(data, data + length) : Bytes{};
    }

    std::string trace_text() {
        // Lines still in the stream's buffer would be missing from the files read below.
        fflush(tvl::log::_file);
        std::string all;
        for (const auto& f : std::filesystem::directory_iterator(root.tmp()))
            all += tvltest::read_file(f.path());
        return all;
    }

    // As a member it outlives TearDown, so the log is closed while the directory object still
    // exists.
    tvltest::TempRoot root;
    uint32_t group = 0;
    std::vector<uint64_t> buffers;
    const int* earlier_extent_size = nullptr;
};

// --- Sizes ----------------------------------------------------------------------------------

TEST_F(Layout, SizesAndDeclaredLengths) {
    struct Case {
        unsigned code;
        int len;
        int size;
        int back;  // tcon of size
    };
    const std::vector<Case> cases = {
        {TYP_STRUCT, 0, 8, 0},     {352, 0, 8, 0},             {TYP_BOOLEAN, 0, 1, 0},
        {TYP_LIBELLE, 0, 1, 0},    {TYP_SHORTINT, 0, 2, 0},    {TYP_INTEGER, 0, 4, 0},
        {TYP_DECIMAL, 0, 20, 0},   {TYP_DECIMAL, 5, 5, 5},     {TYP_FLOAT, 0, 4, 0},
        {TYP_DOUBLE, 0, 8, 0},     {TYP_CHAR, 12, 12, 12},     {TYP_DATE, 0, 4, 0},
        {TYP_DATE, 3, 3, 3},       {TYP_IBMDCB, 50, 3, 48},    {TYP_INSTANCE, 0, 8, 0},
        {TYP_CHARZ, 12, 13, 12},   {TYP_CHARU, 12, 26, 12},    {TYP_BLBFILE, 0, 1024, 0},
        {TYP_CLBFILE, 0, 1024, 0}, {TYP_CLBFILE, 3, 8192, 3},  {TYP_UUIDENT, 0, 16, 0},
        {TYP_DATETIME, 0, 8, 0},   {TYP_HANDLE, 0, 8, 0},      {TYP_T8, 0, 0, 0},
        {999, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " length " << c.len);
        EXPECT_EQ(noct(c.code, c.len), c.size);
        EXPECT_EQ(tcon(c.code, c.size), c.back);
    }
    // Halvings while above 1024: 1025 halves once, 1024 not at all.
    EXPECT_EQ(tcon(TYP_BLBFILE, 1025), 1);
    EXPECT_EQ(tcon(TYP_BLBFILE, 1024), 0);
}

// --- Fixed forms ----------------------------------------------------------------------------

struct FormCase {
    const char* name;
    // Fills a zeroed record with the value to store.
    std::function<void(res_u&)> set;
    unsigned code;
    // Its meaning depends on the code: characters for the Char types, bytes for a date or packed
    // decimal, 16 x bytes + decimals for an IBM decimal, 0 where nothing is declared.
    int len;
    // The exact bytes expected. Its size also places the guard bytes, so it has to cover the whole
    // field, padding included.
    Bytes stored;
    std::function<void(const res_u&)> check;  // on the record loaded back
};

// Each case goes through rs2vad into plain memory, is compared byte for byte, then comes back
// through vad2rs into a second record. What loads back need not equal what was stored: fractions
// are cut, texts shortened and dates stored as Char return as text.
TEST_F(Layout, FixedFormsStoreAndLoadBack) {
    int may17 = 0;
    ASSERT_EQ(ltodate(&may17, 2020, 5, 17, 0), 0);
    // The value is captured by copy, because the returned function is kept in the case table and
    // runs after this call has ended.
    auto integer = [](int64_t v) { return [v](res_u& r) { r.type = TYP_INTEGER; r.int_val = v; }; };
    auto decimal = [](const char* t) {
        return [t](res_u& r) { ASSERT_EQ(strdcb(&r.dcb_val, t), 0); r.type = TYP_DECIMAL; };
    };
    auto is_int = [](int64_t v) {
        return [v](const res_u& r) { EXPECT_EQ(r.type, TYP_INTEGER); EXPECT_EQ(r.int_val, v); };
    };
    auto is_dcb = [](const char* t) {
        return [t](const res_u& r) {
            s_dcb want{};
            ASSERT_EQ(strdcb(&want, t), 0);
            EXPECT_EQ(r.type, TYP_DECIMAL);
            EXPECT_EQ(dcbcmp(&r.dcb_val, &want), 0);
        };
    };
    auto is_text = [](std::u16string s) {
        return [s](const res_u& r) {
            EXPECT_EQ(r.type, TYP_CLBFILE);
            EXPECT_EQ(resultToU16string(&r), s);
        };
    };
    // Integers, dates, datetimes, handles and UTF-16 units are stored high byte first, float and
    // double low byte first. Conversions cut instead of rounding: -2.9 becomes the integer -2. The
    // float of 0.1 must load as exactly the double 0.1, not as the widened 0.10000000149. A byte
    // Char keeps the low byte of each unit, so U+0141 is stored as 0x41 and loads as A. The
    // decimal -1234.5 as a 20-byte image is exponent 2, sign 0, 3 digits: 12, 34, 50.
    const std::vector<FormCase> cases = {
        {"boolean", [](res_u& r) { r.type = TYP_BOOLEAN; r.bool_val = 1; }, TYP_BOOLEAN, 0, {1},
         [](const res_u& r) { EXPECT_EQ(r.type, TYP_BOOLEAN); EXPECT_EQ(r.bool_val, 1); }},
        {"libelle", integer(255), TYP_LIBELLE, 0, {0xFF}, is_int(255)},
        {"shortint", integer(-2), TYP_SHORTINT, 0, {0xFF, 0xFE}, is_int(-2)},
        {"integer", integer(-2), TYP_INTEGER, 0, {0xFF, 0xFF, 0xFF, 0xFE}, is_int(-2)},
        {"integer from double", [](res_u& r) { r.type = TYP_DOUBLE; r.dbl_val = -2.9; },
         TYP_INTEGER, 0, {0xFF, 0xFF, 0xFF, 0xFE}, is_int(-2)},
        {"float 0.1", [](res_u& r) { r.type = TYP_DOUBLE; r.dbl_val = 0.1; }, TYP_FLOAT, 0,
         {0xCD, 0xCC, 0xCC, 0x3D},
         [](const res_u& r) { EXPECT_EQ(r.type, TYP_DOUBLE); EXPECT_EQ(r.dbl_val, 0.1); }},
        {"double", [](res_u& r) { r.type = TYP_DOUBLE; r.dbl_val = 1.5; }, TYP_DOUBLE, 0,
         {0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
         [](const res_u& r) { EXPECT_EQ(r.type, TYP_DOUBLE); EXPECT_EQ(r.dbl_val, 1.5); }},
        {"double from integer", integer(3), TYP_DOUBLE, 0, {0, 0, 0, 0, 0, 0, 0x08, 0x40},
         [](const res_u& r) { EXPECT_EQ(r.dbl_val, 3.0); }},
        {"decimal packed", decimal("12.34"), TYP_DECIMAL, 5, {0xC1, 0x0C, 0x22, 0x00, 0x00},
         is_dcb("12.34")},
        {"decimal image", decimal("-1234.5"), TYP_DECIMAL, 0,
         {0x02, 0x00, 0x00, 0x03, 12, 34, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         is_dcb("-1234.5")},
        {"date 3 bytes", [=](res_u& r) { r.type = TYP_DATE; r.date_val = may17; }, TYP_DATE, 3,
         {static_cast<unsigned char>(may17 >> 16), static_cast<unsigned char>(may17 >> 8),
          static_cast<unsigned char>(may17)},
         [=](const res_u& r) { EXPECT_EQ(r.type, TYP_DATE); EXPECT_EQ(r.date_val, may17); }},
        {"date 4 bytes", [](res_u& r) { r.type = TYP_DATE; r.date_val = 20000; }, TYP_DATE, 0,
         {0x00, 0x00, 0x4E, 0x20},
         [](const res_u& r) { EXPECT_EQ(r.date_val, 20000); }},
        {"date from text", [](res_u& r) { Value::text(r, u"20200517"); }, TYP_DATE, 0,
         {0, static_cast<unsigned char>(may17 >> 16), static_cast<unsigned char>(may17 >> 8),
          static_cast<unsigned char>(may17)},
         [=](const res_u& r) { EXPECT_EQ(r.date_val, may17); }},
        {"ibm packed", decimal("-123.45"), TYP_IBMDCB, 16 * 3 + 2, {0x12, 0x34, 0x5D},
         is_dcb("-123.45")},
        {"ibm packed cuts fraction", decimal("1.239"), TYP_IBMDCB, 16 * 2 + 2, {0x12, 0x3C},
         is_dcb("1.23")},
        {"char zero-padded", [](res_u& r) { Value::text(r, u"ab"); }, TYP_CHAR, 5,
         {'a', 'b', 0, 0, 0}, is_text(u"ab")},
        {"char full, low bytes", [](res_u& r) { Value::text(r, u"\u0141bcdef"); }, TYP_CHAR, 3,
         {0x41, 'b', 'c'}, is_text(u"Abc")},
        {"char from date", [=](res_u& r) { r.type = TYP_DATE; r.date_val = may17; }, TYP_CHAR, 8,
         {'2', '0', '2', '0', '0', '5', '1', '7'}, is_text(u"20200517")},
        {"char and zero", [](res_u& r) { Value::text(r, u"abcdef"); }, TYP_CHARZ, 3,
         {'a', 'b', 'c', 0}, is_text(u"abc")},
        {"utf-16 char", [](res_u& r) { Value::text(r, u"a\u20ACcd"); }, TYP_CHARU, 3,
         {0, 'a', 0x20, 0xAC, 0, 'c', 0, 0}, is_text(u"a\u20ACc")},
        {"uuid",
         [](res_u& r) {
             r.type = TYP_UUIDENT;
             // Steps of 17 give sixteen different bytes and end exactly at 255, since 15 x 17 =
             // 255, so a swapped or missing byte shows.
             for (int i = 0; i < 16; ++i) r.uuid_val[i] = static_cast<unsigned char>(i * 17);
         },
         TYP_UUIDENT, 0,
         {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255},
         [](const res_u& r) { EXPECT_EQ(r.type, TYP_UUIDENT); EXPECT_EQ(r.uuid_val[15], 255); }},
        {"datetime", [](res_u& r) { r.type = TYP_DATETIME; r.dtm_val = 0x0102030405060708; },
         TYP_DATETIME, 0, {1, 2, 3, 4, 5, 6, 7, 8},
         [](const res_u& r) { EXPECT_EQ(r.dtm_val, 0x0102030405060708u); }},
        {"handle", integer(-1), TYP_HANDLE, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         [](const res_u& r) { EXPECT_EQ(r.type, TYP_HANDLE); EXPECT_EQ(r.int_val, -1); }},
        {"object reference",
         [](res_u& r) { r.type = TYP_STRUCT; r.obj_type = 352; r.obj_ref = 0x20000000A; }, 352, 0,
         {0, 0, 0, 2, 0, 0, 0, 0x0A},
         [](const res_u& r) {
             EXPECT_EQ(r.type, TYP_STRUCT);
             // The stored eight bytes hold only the reference number. The class comes from the
             // code passed to vad2rs, while the record's type is the general TYP_STRUCT.
             EXPECT_EQ(r.obj_type, 352u);
             EXPECT_EQ(r.obj_ref, 0x20000000Au);
         }},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        Value in, out;
        c.set(in.r);
        // Four bytes more than the field, set to 0xEE, so that a store running past the end
        // changes the byte checked below.
        Bytes area(c.stored.size() + 4, 0xEE);
        // The second argument is the instance buffer id. 0 means there is none, which suits these
        // forms, as they need no extents.
        ASSERT_EQ(rs2vad(area.data(), 0, c.code, c.len, &in.r, 0), 0) << Errmes;
        EXPECT_EQ(Bytes(area.begin(), area.begin() + c.stored.size()), c.stored);
        EXPECT_EQ(area[c.stored.size()], 0xEE) << "written past the field";
        ASSERT_EQ(vad2rs(&out.r, area.data(), 0, c.code, c.len, 0), 0) << Errmes;
        c.check(out.r);
    }
}

TEST_F(Layout, LoadingAcceptsAnyNonZeroBooleanAndSignExtends) {
    Value v;
    const unsigned char yes[] = {0x7F};
    ASSERT_EQ(vad2rs(&v.r, yes, 0, TYP_BOOLEAN, 0, 0), 0);
    EXPECT_EQ(v.r.bool_val, 1);
    // The top bit is the sign here: 0x8000 loads as -32768. The label below has its top bit set as
    // well but counts as unsigned, so 0xFF is 255 and not -1.
    const unsigned char short_min[] = {0x80, 0x00};
    ASSERT_EQ(vad2rs(&v.r, short_min, 0, TYP_SHORTINT, 0, 0), 0);
    EXPECT_EQ(v.r.int_val, -32768);
    const unsigned char label[] = {0xFF};
    ASSERT_EQ(vad2rs(&v.r, label, 0, TYP_LIBELLE, 0, 0), 0);
    EXPECT_EQ(v.r.int_val, 255);
    // A Char field without a zero byte is read for its n bytes only.
    const unsigned char full[] = {'x', 'y', 'z', 'w'};
    ASSERT_EQ(vad2rs(&v.r, full, 0, TYP_CHAR, 3, 0), 0);
    EXPECT_EQ(v.units(), u"xyz");
}

// --- Errors ---------------------------------------------------------------------------------

TEST_F(Layout, StoreAndLoadErrors) {
    struct Case {
        const char* name;
        std::function<void(res_u&)> set;
        unsigned code;
        int len;
        int status;
        std::string message;
    };
    auto integer = [](int64_t v) { return [v](res_u& r) { r.type = TYP_INTEGER; r.int_val = v; }; };
    auto text = [](res_u& r) { Value::text(r, u"abc"); };
    // In this table -13 stands for a value that does not fit its field. That includes lost integer
    // digits of an IBM decimal, 12345 in the three digits of 2 bytes, whereas cut fraction digits
    // are no error. -1e39 lies beyond the largest float, about 3.4e38. A long text of class 21
    // would need 1024 x 2^21 = 2^31 bytes, one more than a signed 32-bit size can express.
    const std::vector<Case> cases = {
        {"label 256", integer(256), TYP_LIBELLE, 0, -13,
         "256 is out of range defined for labels [0-255]"},
        {"label -1", integer(-1), TYP_LIBELLE, 0, -13,
         "-1 is out of range defined for labels [0-255]"},
        {"short 40000", integer(40000), TYP_SHORTINT, 0, -13,
         "40000 is out of range defined for short integers [-32768-32767]"},
        {"short -32769", integer(-32769), TYP_SHORTINT, 0, -13,
         "-32769 is out of range defined for short integers [-32768-32767]"},
        {"ibm integer digits lost", integer(12345), TYP_IBMDCB, 16 * 2, -13,
         "12345 is out of range defined for IBM decimals [2 bytes, 0 decimals]"},
        {"float overflow", [](res_u& r) { r.type = TYP_DOUBLE; r.dbl_val = -1e39; }, TYP_FLOAT, 0,
         -13, "src/afncompi:687.rs2vad"},
        {"float from text", text, TYP_FLOAT, 0, -10, "src/afncompi:1240.convdbl"},
        {"blob from integer", integer(1), TYP_BLBFILE, 0, -10, "src/afncompi:762.rs2vad"},
        {"char from integer", integer(1), TYP_CHAR, 4, -10, "src/afncompi:808.rs2vad"},
        {"date from integer", integer(1), TYP_DATE, 0, -10, "src/afncompi:840.rs2vad"},
        {"date in 2 bytes", [](res_u& r) { r.type = TYP_DATE; r.date_val = 1; }, TYP_DATE, 2, -26,
         "rs2vad date length:2"},
        {"uuid from text", text, TYP_UUIDENT, 0, -10, "src/afncompi:861.rs2vad"},
        {"object from integer", integer(1), 352, 0, -10, "src/afncompi:896.rs2vad"},
        {"unknown code", integer(1), TYP_T8, 0, -10, "src/afncompi:896.rs2vad"},
        {"utf-16 char from integer", integer(1), TYP_CHARU, 4, -10, "st_val"},
        {"long text from integer", integer(1), TYP_CLBFILE, 0, -10, "st_val"},
        {"generic reference code", integer(1), TYP_STRUCT, 0, -26, "Illegal LREFR internal type"},
        {"datetime from integer", integer(1), TYP_DATETIME, 0, -10, "rsconv"},
        {"long text class too large", text, TYP_CLBFILE, 21, -10, "src/afncompi:896.rs2vad"},
        {"other class", [](res_u& r) { r.type = TYP_STRUCT; r.obj_type = 352; r.obj_ref = 5; },
         416, 0, -10, "rs2vad type:416 ref_typ:352"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        Value v;
        c.set(v.r);
        Bytes area(64, 0);
        EXPECT_EQ(rs2vad(area.data(), 0, c.code, c.len, &v.r, 0), c.status);
        // The status returned is the negative of the error number recorded.
        EXPECT_EQ(Errtvl, -c.status);
        EXPECT_EQ(std::string(Errmes), c.message);
    }

    struct LoadCase {
        unsigned code;
        int status;
        std::string message;
        // Stands last with a default, so that rows which declare no length can leave it out.
        int len = 0;
    };
    const std::vector<LoadCase> loads = {
        {TYP_NONE, -10, "vad2rs type=0"},
        {TYP_STRUCT, -26, "Illegal LREFR internal type"},
        {TYP_INSTANCE, -10, "src/afncompi:1092.vad2rs"},
        {256, -10, "src/afncompi:1092.vad2rs"},
        {TYP_BLBFILE, -10, "src/afncompi:1092.vad2rs", 25},
        // A Date's storage is as long as its declared length: 1 or 2 bytes cannot hold one.
        {TYP_DATE, -26, "vad2rs date length:1", 1},
        {TYP_DATE, -26, "vad2rs date length:2", 2},
    };
    // The contents are all zero for each row, so the refusals depend on the code and length alone.
    const unsigned char zero[32] = {};
    for (const LoadCase& c : loads) {
        SCOPED_TRACE(c.code);
        raz_err();
        Value v;
        EXPECT_EQ(vad2rs(&v.r, zero, 0, c.code, c.len, 0), c.status);
        EXPECT_EQ(std::string(Errmes), c.message);
    }
}

// A Decimal stored with length 0 is the 20-byte image: exponent (16 bits, low byte first), sign,
// digit count, 16 base-100 digits. Loaded images are held to the bounds of the record and put in
// normal form.
TEST_F(Layout, DecimalImageIsCheckedAndNormalised) {
    struct Case {
        const char* name;
        int exponent;
        // 1 for positive, 0 for negative; any other value, like the 2 in the last row, makes the
        // image unreadable.
        int sign;
        int length;
        Bytes digits;
        int status;
        const char* value;  // dcbstr of the loaded value, 20 wide
    };
    // Normal form drops zero digits at both ends: 0, 7, 0, 0 with exponent 2 becomes the single
    // digit 7 with exponent 1. The two ends of the exponent range differ: too small is taken as
    // zero, too large is a range error.
    const std::vector<Case> cases = {
        {"normal", 1, 1, 2, {12, 50}, 0, "12.5"},
        {"negative", 0, 0, 1, {5}, 0, "-0.05"},
        {"leading and trailing zero digits", 2, 1, 4, {0, 7, 0, 0}, 0, "7"},
        {"below the exponent range is zero", -70, 1, 1, {1}, 0, "0"},
        {"above the exponent range", 70, 1, 1, {1}, -13, ""},
        {"more than 16 digits", 1, 1, 23, Bytes(16, 1), -26, ""},
        {"a digit above 99", 1, 1, 2, {1, 100}, -26, ""},
        {"sign 2", 1, 2, 1, {1}, -26, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        Bytes image(20, 0);
        // Masking also splits negative exponents: -70 is 0xFFBA in 16 bits, stored as 0xBA, 0xFF.
        image[0] = static_cast<unsigned char>(c.exponent & 0xFF);
        image[1] = static_cast<unsigned char>((c.exponent >> 8) & 0xFF);
        image[2] = static_cast<unsigned char>(c.sign);
        image[3] = static_cast<unsigned char>(c.length);
        std::copy(c.digits.begin(), c.digits.end(), image.begin() + 4);
        Value v;
        EXPECT_EQ(vad2rs(&v.r, image.data(), 0, TYP_DECIMAL, 0, 0), c.status);
        if (c.status < 0) {
            // A refused image must not leave a half-filled decimal behind: the record has no type,
            // so nobody takes its digits for a value.
            EXPECT_EQ(v.r.type, TYP_NONE);
            continue;
        }
        char text[21];
        ASSERT_EQ(dcbstr(&v.r.dcb_val, text, 20), 0);
        EXPECT_STREQ(text, c.value);
    }
}

TEST_F(Layout, IbmPackedFieldThatFitsIsStoredAndBadFieldIsRefused) {
    Value v;
    v.r.type = TYP_INTEGER;
    v.r.int_val = 999;
    Bytes area(2);
    // Length 32 is 16 x 2 + 0, two bytes without decimals. They hold three digits and the sign, so
    // 999 is the largest value that fits.
    ASSERT_EQ(rs2vad(area.data(), 0, TYP_IBMDCB, 32, &v.r, 0), 0);
    EXPECT_EQ(area, (Bytes{0x99, 0x9C}));

    const unsigned char bad[] = {0x12, 0x3A};  // sign nibble A
    EXPECT_EQ(vad2rs(&v.r, bad, 0, TYP_IBMDCB, 32, 0), -26);
}

TEST_F(Layout, ReferenceToRootClassOrSameClassIsAccepted) {
    const uint32_t root_type = 96;
    // The function keeps the pointer, not the number, and root_type is a local variable. The
    // earlier source therefore has to be back in place before the test returns.
    const uint32_t* earlier = set_root_object_type(&root_type);
    struct Case {
        uint32_t obj_type;
        int status;
    };
    // 0x10160 and 352 share their low 16 bits but name different classes.
    for (const Case& c : std::vector<Case>{{0, 0}, {352, 0}, {96, 0}, {416, -10}, {0x10160, -10}}) {
        SCOPED_TRACE(c.obj_type);
        raz_err();
        Value v;
        v.r.type = TYP_STRUCT;
        v.r.obj_type = c.obj_type;
        v.r.obj_ref = 7;
        Bytes area(8);
        EXPECT_EQ(rs2vad(area.data(), 0, 352, 0, &v.r, 0), c.status);
    }
    // The loop checks with EXPECT only, so this line is reached even when a case fails.
    set_root_object_type(earlier);
}

TEST_F(Layout, TextIntoDatetimeIsConvertedAndTraced) {
    ASSERT_EQ(tvl::log::open(tvl::log::GENERAL, "layout", 0, ""), 1);
    int day = 0;
    ASSERT_EQ(ltodate(&day, 2020, 5, 17, 0), 0);
    Value v;
    Value::text(v.r, u"2020-05-17T10:20:30Z");
    Bytes area(8);
    ASSERT_EQ(rs2vad(area.data(), 0, TYP_DATETIME, 0, &v.r, 0), 0) << Errmes;
    // The conversion takes place in the caller's record: after the store it holds the datetime, no
    // longer the text.
    EXPECT_EQ(v.r.type, TYP_DATETIME);
    EXPECT_EQ(be(area.data(), 8), v.r.dtm_val);
    // 10:20:30 is 36,000 + 1,200 + 30 = 37,230 seconds. The day number is widened first, because
    // more than 24,855 days of 86,400 seconds overflow a signed 32-bit int.
    EXPECT_EQ(v.r.dtm_val, uint64_t(day) * 86400u + 37230u);
    EXPECT_NE(trace_text().find("<channel 512>rs2vad conversion from clob to timestamp\n"),
              std::string::npos);
}

// --- Long texts and blobs -------------------------------------------------------------------

TEST_F(Layout, LongTextOverflowsIntoOneExtentAndLoadsBack) {
    // The buffer is exactly one class-0 text field: 4 bytes of count, 2 of extent number, 508
    // units and a zero unit make 4 + 2 + 1016 + 2 = 1024. Of the 600 units stored, 92 are left for
    // the extent.
    uint64_t id = buffer(1024);
    unsigned char* field = cbu_bu(id);
    const std::u16string text = repeat(600);
    Value in;
    Value::text(in.r, text);
    ASSERT_EQ(rs2vad(field, id, TYP_CLBFILE, 0, &in.r, 0), 0) << Errmes;

    EXPECT_EQ(be(field, 4), 1200u);  // bytes, not units
    int number = static_cast<int>(be(field + 4, 2));
    ASSERT_NE(number, 0);
    EXPECT_EQ(be(field + 6 + 2 * 507, 2), static_cast<uint64_t>(text[507]));
    EXPECT_EQ(be(field + 6 + 2 * 508, 2), 0u);  // zero unit after the inline units
    Bytes ext = extent(id, number);
    // The payload is 1,024 bytes although 92 units need 184. The 4 bytes on top are the number of
    // the next extent in front and room for a zero unit at the end.
    ASSERT_EQ(ext.size(), 1024u + 4u);
    EXPECT_EQ(be(ext.data(), 2), 0u);  // last of its chain
    EXPECT_EQ(be(ext.data() + 2, 2), static_cast<uint64_t>(text[508]));
    // Unit 91 of the extent is the last one of the text: 508 + 91 = 599.
    EXPECT_EQ(be(ext.data() + 2 + 2 * 91, 2), static_cast<uint64_t>(text[599]));
    EXPECT_EQ(be(ext.data() + 2 + 2 * 92, 2), 0u);

    Value out;
    ASSERT_EQ(vad2rs(&out.r, field, id, TYP_CLBFILE, 0, 0), 0);
    EXPECT_EQ(out.units(), text);

    // A short text frees the extent.
    Value small;
    Value::text(small.r, repeat(100));
    ASSERT_EQ(rs2vad(field, id, TYP_CLBFILE, 0, &small.r, 0), 0);
    EXPECT_EQ(be(field + 4, 2), 0u);
    // Checked by the old number: clearing the field alone would leave the extent allocated with
    // nothing naming it.
    EXPECT_TRUE(extent(id, number).empty());
    ASSERT_EQ(vad2rs(&out.r, field, id, TYP_CLBFILE, 0, 0), 0);
    EXPECT_EQ(out.units(), repeat(100));
}

TEST_F(Layout, ExtentPayloadIsTheLargestOfMinimumSettingAndNeed) {
    struct Case {
        int extsiz;
        size_t units;
        size_t payload;
    };
    // The need is what the 508 inline units leave over: 600 units leave 184 bytes, below the
    // minimum of 1,024, while 2,000 units leave 2,984. A setting of 100 is below the minimum too
    // and changes nothing.
    const std::vector<Case> cases = {
        {0, 600, 1024}, {4096, 600, 4096}, {0, 2000, 2 * (2000 - 508)}, {100, 600, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extsiz << " " << c.units);
        set_extent_size_source(&c.extsiz);
        uint64_t id = buffer(1024);
        Value in, out;
        Value::text(in.r, repeat(c.units));
        ASSERT_EQ(rs2vad(cbu_bu(id), id, TYP_CLBFILE, 0, &in.r, 0), 0);
        EXPECT_EQ(extent(id, static_cast<int>(be(cbu_bu(id) + 4, 2))).size(), c.payload + 4);
        ASSERT_EQ(vad2rs(&out.r, cbu_bu(id), id, TYP_CLBFILE, 0, 0), 0);
        EXPECT_EQ(out.units(), repeat(c.units));
    }
}

// A byte text stores each byte as one character under the same extent rule, and an extent left
// by a longer text is freed by a short one.
TEST_F(Layout, ByteTextWidensEachByteUnderTheExtentRule) {
    struct Case {
        int extsiz;
        size_t bytes;
        size_t payload;  // 0: no extent
    };
    const std::vector<Case> cases = {
        {0, 600, 1024}, {4096, 600, 4096}, {0, 2000, 2 * (2000 - 508)}, {0, 508, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extsiz << " " << c.bytes);
        set_extent_size_source(&c.extsiz);
        uint64_t id = buffer(1024);
        std::string text;
        // Every other byte is 0xE9, above 127, so a widening that extends the sign would give
        // 0xFFE9 instead of 0x00E9 and fail the comparison.
        for (size_t i = 0; i < c.bytes; ++i) text += static_cast<char>(i % 2 == 0 ? 'a' + i % 26 : 0xE9);
        unsigned char* field = cbu_bu(id);
        // Writes the extent number and the units, starting at offset 4. The byte count in front is
        // up to the caller, which is why the next line fills it in before the text is loaded.
        ASSERT_EQ(strtovad_ext(field + 4, text.data(), text.size(), 508, id), static_cast<int>(c.bytes));
        // Counts two bytes per source byte, high byte first: 600 bytes give 1200, stored as 0, 0,
        // 0x04, 0xB0.
        for (int k = 0; k < 4; ++k) field[k] = static_cast<unsigned char>((2 * c.bytes) >> (24 - 8 * k));
        const int number = static_cast<int>(be(field + 4, 2));
        if (c.payload == 0) {
            EXPECT_EQ(number, 0);
        } else {
            EXPECT_EQ(extent(id, number).size(), c.payload + 4);
        }
        Value out;
        ASSERT_EQ(vad2rs(&out.r, field, id, TYP_CLBFILE, 0, 0), 0);
        std::u16string widened;
        for (const char byte : text) widened += static_cast<char16_t>(static_cast<unsigned char>(byte));
        EXPECT_EQ(out.units(), widened);
        // Only the extent number is checked after this, so the count in front is left as it was.
        ASSERT_EQ(strtovad_ext(field + 4, "ab", 2, 508, id), 2);
        EXPECT_EQ(be(field + 4, 2), 0u);
        if (number != 0) {
            EXPECT_TRUE(extent(id, number).empty());
        }
    }
}

TEST_F(Layout, LoadingFollowsAChainOfExtents) {
    uint64_t id = buffer(1024);
    unsigned char* field = cbu_bu(id);
    Value in;
    Value::text(in.r, repeat(600));
    ASSERT_EQ(rs2vad(field, id, TYP_CLBFILE, 0, &in.r, 0), 0);
    int first = static_cast<int>(be(field + 4, 2));

    // Append a second extent holding 3 more units, linked from the first.
    int second = 0;
    ASSERT_EQ(cbu_app_extent(id, 8, &second), 0);
    unsigned char* data = nullptr;
    ASSERT_EQ(cbu_extent(id, second, &data, nullptr), 0);
    // The first two bytes are the number of the next extent, 0 for none; then come three units and
    // the closing zero unit.
    const unsigned char more[] = {0, 0, 0, 'X', 0, 'Y', 0, 'Z', 0, 0};
    std::memcpy(data, more, sizeof more);
    ASSERT_EQ(cbu_extent(id, first, &data, nullptr), 0);
    // Linking means writing the second extent's number, high byte first, into the first two bytes
    // of the first extent.
    data[0] = static_cast<unsigned char>(second >> 8);
    data[1] = static_cast<unsigned char>(second);
    // The count has to cover the three new units: 2 x 603 = 1206 is 0x04B6. The two upper bytes
    // are already 0 from the store.
    field[3] = static_cast<unsigned char>(2 * 603);
    field[2] = static_cast<unsigned char>((2 * 603) >> 8);

    Value out;
    ASSERT_EQ(vad2rs(&out.r, field, id, TYP_CLBFILE, 0, 0), 0);
    EXPECT_EQ(out.units(), repeat(600) + u"XYZ");

    // An empty extent that names itself as the next one ends the chain instead of looping.
    ASSERT_EQ(cbu_extent(id, second, &data, nullptr), 0);
    data[0] = static_cast<unsigned char>(second >> 8);
    data[1] = static_cast<unsigned char>(second);
    // A zero unit right after the link makes the extent empty.
    data[2] = data[3] = 0;
    ASSERT_EQ(vad2rs(&out.r, field, id, TYP_CLBFILE, 0, 0), 0);
    // The count still says 603 units, yet 600 come back: the loader goes by the units it finds in
    // the chain.
    EXPECT_EQ(out.units(), repeat(600));
}

TEST_F(Layout, LongTextWithoutInstanceBuffer) {
    Bytes field(1024 + 16, 0xEE);
    Value in;
    Value::text(in.r, repeat(600));
    ASSERT_EQ(rs2vad(field.data(), 0, TYP_CLBFILE, 0, &in.r, 0), 0);
    // The count tells the length of the source text, not of what is stored: only 508 units fit,
    // and the rest is dropped without an error.
    EXPECT_EQ(be(field.data(), 4), 1200u);  // the full size
    EXPECT_EQ(be(field.data() + 4, 2), 0u);
    EXPECT_EQ(field[1024], 0xEE);

    // Loading reads the inline area only.
    Value out;
    ASSERT_EQ(vad2rs(&out.r, field.data(), 0, TYP_CLBFILE, 0, 0), 0);
    EXPECT_EQ(out.units(), repeat(508));

    // An extent field without an instance buffer is refused.
    field[5] = 1;
    raz_err();
    EXPECT_EQ(vad2rs(&out.r, field.data(), 0, TYP_CLBFILE, 0, 0), -26);
    EXPECT_STREQ(Errmes, "Null cbu with extent");
    raz_err();
    EXPECT_EQ(vad2rs(&out.r, field.data(), 0, TYP_BLBFILE, 0, 0), -26);
    EXPECT_STREQ(Errmes, "Null cbu with extent");
}

TEST_F(Layout, TextFlagForms) {
    // UTF-8: byte count, the bytes and a zero byte.
    Bytes field(2048, 0xEE);
    Value in, out;
    Value::text(in.r, u"h\u00E9\u20AC");
    ASSERT_EQ(rs2vad(field.data(), 0, TYP_CLBFILE, 0, &in.r, VAD_UTF8), 0);
    EXPECT_EQ(Bytes(field.begin(), field.begin() + 11),
              (Bytes{0, 0, 0, 6, 'h', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0}));
    ASSERT_EQ(vad2rs(&out.r, field.data(), 0, TYP_CLBFILE, 0, VAD_UTF8), 0);
    EXPECT_EQ(out.units(), u"h\u00E9\u20AC");

    // Three-byte characters never take the UTF-8 form past its field.
    Value wide;
    // 508 characters of 3 bytes would need 1,524. After the 4-byte count and with one zero byte
    // kept free, 1,019 remain, and 339 x 3 = 1017 is the last whole character that fits.
    Value::text(wide.r, std::u16string(508, u'\u20AC'));
    ASSERT_EQ(rs2vad(field.data(), 0, TYP_CLBFILE, 0, &wide.r, VAD_UTF8), 0);
    EXPECT_EQ(be(field.data(), 4), 1017u);  // 339 characters, then the zero byte at 1021
    EXPECT_EQ(field[1021], 0);
    EXPECT_EQ(field[1024], 0xEE);

    // Direct: count of the stored units, the units and a zero unit.
    Value::text(in.r, repeat(600));
    ASSERT_EQ(rs2vad(field.data(), 0, TYP_CLBFILE, 0, &in.r, VAD_DIRECT), 0);
    // Unlike the plain form, which would count 1,200 here, the direct form counts only the 508
    // units stored. It has no extent number either, so the units begin at offset 4.
    EXPECT_EQ(be(field.data(), 4), 1016u);
    EXPECT_EQ(be(field.data() + 4, 2), 'a');
    EXPECT_EQ(be(field.data() + 4 + 1016, 2), 0u);
    ASSERT_EQ(vad2rs(&out.r, field.data(), 0, TYP_CLBFILE, 0, VAD_DIRECT), 0);
    EXPECT_EQ(out.units(), repeat(508));
}

TEST_F(Layout, BlobOverflowsIntoAnExtentOfTheExactSize) {
    uint64_t id = buffer(1024);
    unsigned char* field = cbu_bu(id);
    Value in;
    in.r.res_group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "blob");
    ASSERT_NE(in.r.res_group, 0u);
    // Taken from the record's own group, so the destructor of Value releases it. A blob starts
    // with its byte count in 4 bytes, high byte first, hence the 4 extra bytes and the data from
    // offset 4 on.
    in.r.blob = static_cast<unsigned char*>(tvg_malloc(in.r.res_group, 3000 + 4));
    in.r.blob[0] = 0, in.r.blob[1] = 0, in.r.blob[2] = 3000 >> 8, in.r.blob[3] = 3000 & 0xFF;
    for (int i = 0; i < 3000; ++i) in.r.blob[4 + i] = static_cast<unsigned char>(i * 7);
    in.r.type = TYP_BLBFILE;

    ASSERT_EQ(rs2vad(field, id, TYP_BLBFILE, 0, &in.r, 0), 0) << Errmes;
    EXPECT_EQ(be(field, 4), 3000u);
    int number = static_cast<int>(be(field + 4, 2));
    ASSERT_NE(number, 0);
    // Inline room is 1024 - 6 = 1018 bytes, with no zero byte to keep free. The remaining 1,982
    // bytes plus 4 make an extent of 1,986.
    EXPECT_EQ(extent(id, number).size(), 3000u - 1018u + 4u);

    Value out;
    ASSERT_EQ(vad2rs(&out.r, field, id, TYP_BLBFILE, 0, 0), 0);
    ASSERT_EQ(be(out.r.blob, 4), 3000u);
    EXPECT_EQ(std::memcmp(out.r.blob, in.r.blob, 3004), 0);

    // Without an instance buffer the blob does not fit: refused, not cut.
    Bytes plain(1024, 0);
    raz_err();
    EXPECT_EQ(rs2vad(plain.data(), 0, TYP_BLBFILE, 0, &in.r, 0), -13);
    EXPECT_EQ(Errtvl, 13);

    // Direct: at most S - 4 bytes, the count saying how many; loading points into the storage.
    ASSERT_EQ(rs2vad(plain.data(), 0, TYP_BLBFILE, 0, &in.r, VAD_DIRECT), 0);
    // Without an extent number, 1024 - 4 = 1020 bytes are left for data. This form cuts the blob
    // where the plain one refuses it.
    EXPECT_EQ(be(plain.data(), 4), 1020u);
    EXPECT_EQ(plain[4 + 1019], in.r.blob[4 + 1019]);
    Value direct;
    ASSERT_EQ(vad2rs(&direct.r, plain.data(), 0, TYP_BLBFILE, 0, VAD_DIRECT), 0);
    // No copy is made: the record borrows the storage, which has to outlive it and must not change
    // while the record is in use. int_val gives the size of that storage.
    EXPECT_EQ(direct.r.blob, plain.data());
    EXPECT_EQ(direct.r.int_val, 1024);

    // A stored count beyond the inline area without an extent loads the inline bytes only.
    plain[0] = 0x7F, plain[4] = 0, plain[5] = 0;
    ASSERT_EQ(vad2rs(&out.r, plain.data(), 0, TYP_BLBFILE, 0, 0), 0);
    EXPECT_EQ(be(out.r.blob, 4), 1018u);
}

// --- Appending in place -------------------------------------------------------------------

// The extents of the chain a stored text names, in order: their sizes.
std::vector<size_t> chain_sizes(uint64_t id, const unsigned char* field) {
    std::vector<size_t> sizes;
    int number = static_cast<int>(be(field + 4, 2));
    // The limit of 100 ends the walk should a chain lead back into itself; the sizes then simply
    // differ from those expected.
    while (number != 0 && sizes.size() < 100) {
        unsigned char* data = nullptr;
        uint32_t length = 0;
        if (cbu_extent(id, number, &data, &length) < 0 || data == nullptr) break;
        sizes.push_back(length);
        number = static_cast<int>(be(data, 2));
    }
    return sizes;
}

// Appends to a long text in an instance buffer: the text stored first, the pieces appended, the
// extent size setting; what loads back is the joined text, in a chain of the sizes given.
TEST_F(Layout, AppendGrowsALongTextInPlace) {
    struct Case {
        const char* name;
        size_t stored;               // units stored by an assignment first
        std::vector<size_t> pieces;  // units of each piece
        int extsiz;
        std::vector<size_t> chain;   // extent sizes afterwards (payload + 4)
    };
    // An append fills the last extent before it adds one. A new payload is the largest of 1,024
    // bytes, the setting, what is left over and the size of the text so far. Since each new extent
    // doubles the capacity, 100,000 units in 10,000 pieces need only eight. In the setting case
    // the first extent has 4,096 units; 92 + 1,000 are used, so 3,004 of the 8,000 fit and 4,996
    // go on, 9,992 bytes plus 4.
    const std::vector<Case> cases = {
        {"inline_room", 0, {100, 400}, 0, {}},
        {"inline_room_filled_exactly", 500, {8}, 0, {}},
        {"over_the_inline_room", 500, {20}, 0, {1028}},
        // 92 units in the first extent, then 420 more fill it; the 580 left go to a new extent
        // as large as the text held (1,020 units).
        {"over_the_last_extents_room", 600, {1000}, 0, {1028, 2044}},
        // The setting's extent takes the first piece; the second's 4,996 units left need more.
        {"extent_size_setting", 600, {1000, 8000}, 8192, {8196, 9996}},
        // 10,000 pieces of 10 units: each new extent as large as the text before it.
        {"many_small_pieces", 0, std::vector<size_t>(10000, 10), 0,
         {1028, 2044, 4084, 8164, 16324, 32644, 65284, 130564}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_extent_size_source(&c.extsiz);
        uint64_t id = buffer(1024);
        unsigned char* field = cbu_bu(id);
        std::u16string expected = repeat(c.stored);
        Value in;
        Value::text(in.r, expected);
        ASSERT_EQ(rs2vad(field, id, TYP_CLBFILE, 0, &in.r, 0), 0) << Errmes;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            // Neighbouring pieces start with different letters, so pieces that are lost, repeated
            // or swapped show in the text loaded back.
            const std::u16string piece = repeat(c.pieces[i], static_cast<char16_t>(u'A' + i % 7));
            // The result is the number of units appended, which in an instance buffer is the whole
            // piece.
            ASSERT_EQ(append_vad(field, id, TYP_CLBFILE, 0, piece.data(), piece.size(), 0),
                      static_cast<int>(piece.size()))
                << i << " " << Errmes;
            expected += piece;
        }
        EXPECT_EQ(be(field, 4), 2 * expected.size());
        EXPECT_EQ(chain_sizes(id, field), c.chain);
        Value out;
        ASSERT_EQ(vad2rs(&out.r, field, id, TYP_CLBFILE, 0, 0), 0);
        EXPECT_EQ(out.units(), expected);
    }
}

// Where the storage holds no more, an append keeps what fits: a Char up to its declared length,
// a long text without instance buffer or in its direct form up to its inline room. A count
// beyond what was stored counts what is there.
TEST_F(Layout, AppendKeepsWhatTheFieldHolds) {
    struct Case {
        const char* name;
        unsigned code;
        int len;
        int flags;
        size_t stored;
        size_t piece;
        // Units actually taken from the piece. 0 is a normal result for a full field, not an
        // error; refusals are negative.
        int appended;
        size_t loaded;  // units loading gives back afterwards
    };
    // The text stored beyond its room is the special case: its count says 1,200 bytes while 508
    // units are present. The append finds no room, adds nothing and brings the count down to the
    // 1,016 bytes that are there.
    const std::vector<Case> cases = {
        {"char_cut_at_its_length", TYP_CHARU, 8, 0, 3, 10, 5, 8},
        {"full_char", TYP_CHARU, 8, 0, 8, 2, 0, 8},
        {"empty_char", TYP_CHARU, 8, 0, 0, 4, 4, 4},
        {"text_without_buffer", TYP_CLBFILE, 0, 0, 500, 20, 8, 508},
        {"stored_beyond_the_inline_room", TYP_CLBFILE, 0, 0, 600, 2, 0, 508},
        {"direct_form", TYP_CLBFILE, 0, VAD_DIRECT, 500, 20, 8, 508},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes field(static_cast<size_t>(noct(c.code, c.len)) + 16, 0xEE);
        Value in;
        Value::text(in.r, repeat(c.stored));
        ASSERT_EQ(rs2vad(field.data(), 0, c.code, c.len, &in.r, c.flags), 0) << Errmes;
        const std::u16string piece = repeat(c.piece, u'A');
        EXPECT_EQ(append_vad(field.data(), 0, c.code, c.len, piece.data(), piece.size(), c.flags),
                  c.appended);
        Value out;
        ASSERT_EQ(vad2rs(&out.r, field.data(), 0, c.code, c.len, c.flags), 0);
        // What the field holds is always the start of the joined text, so cutting that to the
        // loaded length gives the expectation for each row.
        const std::u16string expected = (repeat(c.stored) + piece).substr(0, c.loaded);
        EXPECT_EQ(out.units(), expected);
        if (c.code == TYP_CLBFILE) {
            EXPECT_EQ(be(field.data(), 4), 2 * c.loaded);
        }
        EXPECT_EQ(field[noct(c.code, c.len)], 0xEE);  // nothing written past the field
    }
}

TEST_F(Layout, AppendRefusals) {
    Bytes field(1024, 0);
    const std::u16string piece = u"ab";
    raz_err();
    // The UTF-8 form is only ever written whole.
    EXPECT_EQ(append_vad(field.data(), 0, TYP_CLBFILE, 0, piece.data(), 2, VAD_UTF8), -26);
    raz_err();
    // Only text fields can be appended to; an integer's code is refused before its bytes matter.
    EXPECT_EQ(append_vad(field.data(), 0, TYP_INTEGER, 0, piece.data(), 2, 0), -26);
    // A text whose byte count would pass the 32-bit range.
    raz_err();
    // The count 0x7FFFFFFE is even and still within a signed 32-bit int; the 4 bytes of two more
    // units would take it beyond.
    field[0] = 0x7F, field[1] = 0xFF, field[2] = 0xFF, field[3] = 0xFE;
    EXPECT_EQ(append_vad(field.data(), 0, TYP_CLBFILE, 0, piece.data(), 2, 0), -13);
    // An extent named without an instance buffer.
    raz_err();
    field[0] = field[1] = field[2] = field[3] = 0;
    field[5] = 1;
    EXPECT_EQ(append_vad(field.data(), 0, TYP_CLBFILE, 0, piece.data(), 2, 0), -26);
    EXPECT_STREQ(Errmes, "Null cbu with extent");
    raz_err();
}

// --- Typed value records --------------------------------------------------------------------

TEST_F(Layout, TypedRecordOfShortText) {
    Value in;
    Value::text(in.r, repeat(10));
    unsigned char buf[64];
    std::memset(buf, 0xEE, sizeof buf);
    // Two header bytes, ten units and a zero unit: 2 + 20 + 2 = 24.
    ASSERT_EQ(rs2akp(buf, sizeof buf, &in.r, 0), 24);
    // The first byte is the low byte of the type code: 378 - 256 = 122 = 0x7A. The second is the
    // declared length, here ten characters.
    EXPECT_EQ(buf[0], 0x7A);
    EXPECT_EQ(buf[1], 0x0A);
    EXPECT_EQ(be(buf + 2, 2), 'a');
    EXPECT_EQ(be(buf + 20, 2), 'j');
    EXPECT_EQ(be(buf + 22, 2), 0u);
    EXPECT_EQ(buf[24], 0xEE);
    EXPECT_EQ(siz_kb(buf), 24);

    Value out;
    // Counts the bytes behind the two header bytes, so it is 2 less than the sizes from rs2akp and
    // siz_kb.
    EXPECT_EQ(akp2rs(&out.r, buf, 0), 22);
    EXPECT_EQ(out.units(), repeat(10));
    EXPECT_EQ(val_kb(&out.r, buf), 0);

    // One byte short: nothing written.
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(rs2akp(buf, 23, &in.r, 0), 0);
    EXPECT_EQ(buf[0], 0xEE);

    // With the UTF-8 flag a short text is still Char(n) 378, and the size given is the one
    // written, which the readers agree on.
    ASSERT_EQ(rs2akp(buf, sizeof buf, &in.r, VAD_UTF8), 24);
    EXPECT_EQ(buf[0], 0x7A);
    EXPECT_EQ(akp2rs(&out.r, buf, VAD_UTF8), 22);
    // The record itself takes 24 bytes, yet 34 are refused: with this flag rs2akp asks for more
    // room than a short text ends up using.
    EXPECT_EQ(rs2akp(buf, 3 * 10 + 4, &in.r, VAD_UTF8), 0);
}

TEST_F(Layout, TypedRecordsOfScalarsRoundTrip) {
    struct Case {
        const char* name;
        std::function<void(res_u&)> set;
        unsigned char type_byte;
        unsigned char length_byte;
        // Whole record, the two header bytes included: a decimal with length byte 17 takes 19
        // bytes, a date in 3 bytes takes 5.
        int size;
    };
    const std::vector<Case> cases = {
        {"boolean", [](res_u& r) { r.type = TYP_BOOLEAN; r.bool_val = 1; }, 0x2B, 0, 3},
        {"integer", [](res_u& r) { r.type = TYP_INTEGER; r.int_val = -5; }, 0x2E, 0, 6},
        {"decimal", [](res_u& r) { strdcb(&r.dcb_val, "-12.5"); r.type = TYP_DECIMAL; }, 0x2F,
         17, 19},
        {"double", [](res_u& r) { r.type = TYP_DOUBLE; r.dbl_val = 2.25; }, 0x31, 0, 10},
        {"date", [](res_u& r) { r.type = TYP_DATE; r.date_val = 150000; }, 0x33, 3, 5},
        {"uuid", [](res_u& r) { r.type = TYP_UUIDENT; r.uuid_val[3] = 9; }, 0x7F, 0, 18},
        {"datetime", [](res_u& r) { r.type = TYP_DATETIME; r.dtm_val = 12345678901; }, 0x80, 0, 10},
        {"handle", [](res_u& r) { r.type = TYP_HANDLE; r.int_val = 77; }, 0x82, 0, 10},
        {"reference", [](res_u& r) { r.type = TYP_STRUCT; r.obj_type = 352; r.obj_ref = 9; },
         0x60, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records start zeroed, so a setter that fills one byte of a uuid still gives a fully
        // defined value to compare.
        Value in, out;
        c.set(in.r);
        unsigned char buf[32];
        ASSERT_EQ(rs2akp(buf, sizeof buf, &in.r, 0), c.size) << Errmes;
        EXPECT_EQ(buf[0], c.type_byte);
        EXPECT_EQ(buf[1], c.length_byte);
        EXPECT_EQ(siz_kb(buf), c.size);
        // Too little room is reported as 0, not as a negative status, so a caller has to test for
        // 0 as well.
        EXPECT_EQ(rs2akp(buf, c.size - 1, &in.r, 0), 0);
        ASSERT_EQ(akp2rs(&out.r, buf, 0), c.size - 2);
        EXPECT_EQ(out.r.type, in.r.type);
        // References are compared by class and number, the other types through the equality of
        // tvl::result on the same storage.
        if (in.r.type == TYP_STRUCT) {
            EXPECT_EQ(out.r.obj_type, 352u);
            EXPECT_EQ(out.r.obj_ref, 9u);
        } else {
            EXPECT_TRUE(*reinterpret_cast<tvl::result*>(&out.r) ==
                        *reinterpret_cast<tvl::result*>(&in.r));
        }
    }
}

TEST_F(Layout, TypedRecordOfLongText) {
    // Without the flag: code 381 in the long text layout of its class, readers' size.
    Value in, out;
    Value::text(in.r, repeat(300));
    std::vector<unsigned char> buf(4096, 0xEE);
    // 300 characters do not fit the single length byte of a Char record. The long text form takes
    // its full 1,024 bytes plus the header, however short the text; the length byte is the class,
    // 0.
    ASSERT_EQ(rs2akp(buf.data(), 4096, &in.r, 0), 1026);
    EXPECT_EQ(buf[0], 0x7D);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(siz_kb(buf.data()), 1026);
    EXPECT_EQ(buf[1026], 0xEE);
    EXPECT_EQ(rs2akp(buf.data(), 1025, &in.r, 0), 0);
    ASSERT_EQ(akp2rs(&out.r, buf.data(), 0), 1024);
    EXPECT_EQ(out.units(), repeat(300));

    // With the UTF-8 flag: count, bytes; the size is the byte count + 6.
    Value::text(in.r, std::u16string(300, u'\u20AC'));
    // Header 2, count 4 and 300 x 3 = 900 bytes make 906. The closing zero byte is written as well
    // but not counted, so 907 bytes are touched.
    ASSERT_EQ(rs2akp(buf.data(), 4096, &in.r, VAD_UTF8), 906);
    EXPECT_EQ(buf[0], 0x7D);
    EXPECT_EQ(be(buf.data() + 2, 4), 900u);
    ASSERT_EQ(akp2rs(&out.r, buf.data(), VAD_UTF8), 904);
    EXPECT_EQ(out.units(), std::u16string(300, u'\u20AC'));
    // 3 x units + 5 is not room enough for the count, 900 bytes and the zero byte.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(rs2akp(buf.data(), 905, &in.r, VAD_UTF8), 0);
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(rs2akp(buf.data(), 907, &in.r, VAD_UTF8), 906);
    // The zero byte is at offset 906; the byte after it must be unchanged.
    EXPECT_EQ(buf[907], 0xEE);
}

TEST_F(Layout, TypedRecordOfBlob) {
    Value in, out;
    in.r.res_group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "blob");
    in.r.blob = static_cast<unsigned char*>(tvg_malloc(in.r.res_group, 2000 + 4));
    std::memset(in.r.blob, 0x5A, 2004);
    // Overwrites the first four 0x5A bytes with the count: the blob is 10 bytes long, whatever was
    // allocated.
    in.r.blob[0] = 0, in.r.blob[1] = 0, in.r.blob[2] = 0, in.r.blob[3] = 10;
    in.r.type = TYP_BLBFILE;
    std::vector<unsigned char> buf(2048);
    ASSERT_EQ(rs2akp(buf.data(), 2048, &in.r, 0), 1026);
    EXPECT_EQ(buf[0], 0x7C);
    ASSERT_EQ(akp2rs(&out.r, buf.data(), 0), 1024);
    EXPECT_EQ(be(out.r.blob, 4), 10u);
    // The last of the ten bytes: they sit at offsets 4 to 13.
    EXPECT_EQ(out.r.blob[13], 0x5A);

    // Longer than the class-0 inline area: refused.
    in.r.blob[2] = 2000 >> 8, in.r.blob[3] = 2000 & 0xFF;
    raz_err();
    // An error status, unlike the 0 for a small buffer: a typed record has no extents, so 2,000
    // bytes cannot fit the 1,018 of class 0 however large the buffer is.
    EXPECT_EQ(rs2akp(buf.data(), 2048, &in.r, 0), -13);
}

}  // namespace
