// Value conversions and comparison: in-place conversions, integer tests, text forms, extreme
// values, mixed-type comparison and the trace text of a value.
#include "values/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/uuid.h"
#include "support/tmpdir.h"
#include "values/date.h"

namespace {

// A value record whose storage is released when it goes out of scope.
class Value {
public:
    Value() = default;
    // Releasing here means a test may return early from a failed ASSERT without leaving the
    // record's group behind.
    ~Value() { r_.releaseGroup(); }
    // A copy would hold the same group, and both destructors would release it.
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    // The conversion functions take res_u, so the stored tvl::result is viewed as one; this relies
    // on the two having a matching layout.
    res_u* get() { return reinterpret_cast<res_u*>(&r_); }
    res_u* operator->() { return get(); }

private:
    tvl::result r_{};
};

// Fills a record with a value of one type.
using Init = std::function<void(res_u*)>;

// The initialisers capture their argument by value, so a table row can be built first and applied
// to a record later. Int and its simple neighbours set only the type and one member. A string
// buffer that is already attached stays attached, which NbtostuMakesAClbfile makes use of.
Init Int(int64_t v) { return [v](res_u* r) { r->type = TYP_INTEGER; r->int_val = v; }; }
Init Dbl(double v) { return [v](res_u* r) { r->type = TYP_DOUBLE; r->dbl_val = v; }; }
Init Bool(int v) { return [v](res_u* r) { r->type = TYP_BOOLEAN; r->bool_val = uint8_t(v); }; }
Init Day(int v) { return [v](res_u* r) { r->type = TYP_DATE; r->date_val = v; }; }
Init Dtm(uint64_t v) { return [v](res_u* r) { r->type = TYP_DATETIME; r->dtm_val = v; }; }
// Sets a type code and no value, to reach the branches that decide on the type alone.
Init Typed(int code) { return [code](res_u* r) { r->type = uint16_t(code); }; }
// ASSERT macros need a function returning void, which the lambda is. A failure leaves only the
// lambda, so the calling test goes on and reports its own mismatches too.
Init Dcb(const char* text) {
    return [text](res_u* r) {
        r->type = TYP_DECIMAL;
        ASSERT_EQ(strdcb(&r->dcb_val, text), 0) << text;
    };
}
// The buffer is allocated before the copy, and the type is set last, once the text is in place.
// Texts longer than the 255 asked for are allowed: a 300-character one ends up in a group.
Init Clob(std::string text) {
    return [text](res_u* r) {
        ASSERT_EQ(resultAllocateVsu(r, 255, "test"), 0);
        resultCopyStringUtf(r, text);
        r->type = TYP_CLBFILE;
    };
}
// Takes UTF-16 units directly, so it can hold a lone surrogate, which has no valid UTF-8 form and
// so could not be expressed through Clob.
Init Clob16(std::u16string units) {
    return [units](res_u* r) {
        ASSERT_EQ(resultAllocateVsu(r, 255, "test"), 0);
        ASSERT_GE(resultCopyString16(r, units.c_str(), 0), 0);
        r->type = TYP_CLBFILE;
    };
}
Init Uuid(const char* text) {
    return [text](res_u* r) {
        r->type = TYP_UUIDENT;
        // This parser reports success with 1, unlike strdcb and the conversions, which return 0.
        ASSERT_EQ(tvlstr2uuid(r->uuid_val, text), 1);
    };
}
// A reference is a class together with a number. The class goes to obj_type while the type stays
// TYP_STRUCT, and number 0 is used as the null reference.
Init Ref(uint32_t cls, uint64_t ref) {
    return [cls, ref](res_u* r) {
        r->type = TYP_STRUCT;
        r->obj_type = cls;
        r->obj_ref = ref;
    };
}
// Builds the stored form of a blob in a group of its own, which Value releases: a four-byte count,
// high byte first, then the content. Blob({9, 9}) becomes 00 00 00 02 09 09.
Init Blob(std::vector<unsigned char> bytes) {
    return [bytes](res_u* r) {
        r->res_group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "test blob");
        ASSERT_NE(r->res_group, 0u);
        r->blob = static_cast<unsigned char*>(tvg_malloc(r->res_group, bytes.size() + 4));
        ASSERT_NE(r->blob, nullptr);
        const uint32_t n = uint32_t(bytes.size());
        const unsigned char count[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),
                                        uint8_t(n)};
        std::memcpy(r->blob, count, 4);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (n > 0) std::memcpy(r->blob + 4, bytes.data(), n);
        r->type = TYP_BLBFILE;
    };
}

// EXPECT is used because an ASSERT cannot appear in a function that returns a value; the date
// starts at 0 in case the call fails.
int date_of(int y, int m, int d) {
    int out = 0;
    EXPECT_EQ(ltodate(&out, y, m, d, 0), 0);
    return out;
}

std::string text_of(res_u* r) { return resultToString(r); }

// Compares by value and not by stored bytes, so 5.0 and 5 count as equal.
bool same_decimal(const s_dcb& a, const char* text) {
    s_dcb b{};
    EXPECT_EQ(strdcb(&b, text), 0);
    return dcbcmp(&a, &b) == 0;
}

// Written in lower case because the tests compare the formatted UUID with it character by
// character.
constexpr const char* UUID_TEXT = "0f8fad5b-d9cb-469f-a165-70867728950e";

class ConvertTest : public ::testing::Test {
protected:
    // Errors are cleared last, after memory and decimal support have been set up, so each test
    // begins with none recorded.
    void SetUp() override {
        ASSERT_EQ(ini_malloc(8192), 0);
        ASSERT_EQ(cstdcb(), 0);
        raz_err();
    }

    // A failure with its engine code and, when given, the detail text of the first error.
    static void expect_error(int status, int code, const char* detail) {
        // The engine returns the negated code and keeps the positive one in Vstat1: an overflow
        // gives -50 and 50. Errmes holds the text of the first error, so raz_err must run between
        // two failing calls, or the second check would see the text of the first.
        EXPECT_EQ(status, -code);
        EXPECT_EQ(Vstat1, code);
        if (detail != nullptr) {
            EXPECT_STREQ(Errmes, detail);
        }
    }

    tvltest::TempRoot root_;
};

// --- rsconv ---------------------------------------------------------------------------------

struct RsconvCase {
    const char* name;
    Init init;
    int target;
    int code;            // 0: success
    const char* detail;  // first error text when code != 0 (null: not checked)
    // Called after failures as well: the malformed UUID row uses it to see that the record is
    // still a Clbfile. A nullptr in the table gives an empty function, meaning no check.
    std::function<void(res_u*)> check;
};

TEST_F(ConvertTest, RsconvConvertsInPlaceOrFails) {
    const int may17 = date_of(2020, 5, 17);
    // Doubles are cut toward zero when they become an Integer, and the range leaves out
    // -2147483648, though 2147483647.9 passes and gives 2147483647. A Datetime is days times 86400
    // plus seconds: 10:20:30 is 36000 + 1200 + 30 = 37230. The zone offset is not applied, so
    // 10:20:30+02:00 gives the same 37230. An Integer becomes a Date without a range check; such a
    // value fails only later, when the Date is turned into text.
    const std::vector<RsconvCase> cases = {
        {"text with fraction to Double", Clob("12.50"), TYP_DOUBLE, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->dbl_val, 12.5); }},
        {"whole text to Double sets the integer too", Clob("12"), TYP_DOUBLE, 0, nullptr,
         [](res_u* r) {
             // Both members have to hold 12 at the same time, so the record cannot keep them in
             // shared storage.
             EXPECT_EQ(r->int_val, 12);
             EXPECT_EQ(r->dbl_val, 12.0);
         }},
        {"big whole text to Double", Clob("-3000000000"), TYP_DOUBLE, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->dbl_val, -3e9); }},
        {"Double too large for Integer", Dbl(3e9), TYP_INTEGER, 50, "exintg", nullptr},
        {"Double -2147483648 is outside the range", Dbl(-2147483648.0), TYP_INTEGER, 50,
         "exintg", nullptr},
        {"Double truncated to Integer", Dbl(2147483647.9), TYP_INTEGER, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->int_val, 2147483647); }},
        {"negative Double truncated toward zero", Dbl(-7.9), TYP_INTEGER, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->int_val, -7); }},
        {"Decimal truncated to Integer", Dcb("-2.5"), TYP_INTEGER, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->int_val, -2); }},
        {"text to Integer", Clob("123.9"), TYP_INTEGER, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->int_val, 123); }},
        {"Datetime to Integer", Dtm(5), TYP_INTEGER, 26, "islong", nullptr},
        {"Integer to Date without check", Int(20000), TYP_DATE, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->date_val, 20000); }},
        {"Integer beyond the last day to Date", Int(5000000), TYP_DATE, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->date_val, 5000000); }},
        {"Double to Date through Integer", Dbl(100.7), TYP_DATE, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->date_val, 100); }},
        {"empty text to Date", Clob(""), TYP_DATE, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->date_val, 0); }},
        {"eight-digit text to Date", Clob("20200517"), TYP_DATE, 0, nullptr,
         [may17](res_u* r) { EXPECT_EQ(r->date_val, may17); }},
        {"six-digit text to Date", Clob("200517"), TYP_DATE, 0, nullptr,
         [may17](res_u* r) { EXPECT_EQ(r->date_val, may17); }},
        {"text with letters to Date", Clob("2020AB17"), TYP_DATE, 10, nullptr, nullptr},
        {"Datetime to Date", Dtm(86400), TYP_DATE, 10, "src/afncompi:1194.convlong", nullptr},
        {"Date to text", Day(may17), TYP_CLBFILE, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(text_of(r), "20200517"); }},
        {"Date beyond the last day to text", Day(MAXDATE + 1), TYP_CLBFILE, 56, nullptr,
         [](res_u* r) { EXPECT_EQ(r->type, TYP_DATE); }},
        {"Integer to text", Int(-42), TYP_CLBFILE, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(text_of(r), "-42"); }},
        {"Double to text", Dbl(0.1), TYP_CLBFILE, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(text_of(r), "0.1"); }},
        {"Decimal to text", Dcb("1.50"), TYP_CLBFILE, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(text_of(r), "1.5"); }},
        {"text to Decimal", Clob("  -12.3400"), TYP_DECIMAL, 0, nullptr,
         [](res_u* r) { EXPECT_TRUE(same_decimal(r->dcb_val, "-12.34")); }},
        {"Date to Decimal", Day(20000), TYP_DECIMAL, 0, nullptr,
         [](res_u* r) { EXPECT_TRUE(same_decimal(r->dcb_val, "20000")); }},
        {"Date to Double", Day(20000), TYP_DOUBLE, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->dbl_val, 20000.0); }},
        {"Integer to Decimal", Int(7), TYP_DECIMAL, 0, nullptr,
         [](res_u* r) { EXPECT_TRUE(same_decimal(r->dcb_val, "7")); }},
        {"Double above 1e80 to Decimal", Dbl(2e80), TYP_DECIMAL, 13,
         "src/afncompi:1128.convdcb", nullptr},
        {"UUID text", Clob(UUID_TEXT), TYP_UUIDENT, 0, nullptr,
         [](res_u* r) {
             char text[UUID_TEXT_SIZE];
             tvluuid2str(r->uuid_val, text);
             EXPECT_STREQ(text, UUID_TEXT);
         }},
        {"malformed UUID text", Clob("not-a-uuid"), TYP_UUIDENT, 151, "not-a-uuid",
         [](res_u* r) { EXPECT_EQ(r->type, TYP_CLBFILE); }},
        {"Integer to UUID", Int(1), TYP_UUIDENT, 10, "rsconv", nullptr},
        {"anything to Blbfile", Clob("x"), TYP_BLBFILE, 10, "rsconv", nullptr},
        {"to Boolean", Int(1), TYP_BOOLEAN, 26, "rsconv", nullptr},
        {"to handle", Int(1), TYP_HANDLE, 26, "rsconv", nullptr},
        {"ISO date-time text", Clob("2020-05-17T10:20:30Z"), TYP_DATETIME, 0, nullptr,
         [may17](res_u* r) { EXPECT_EQ(r->dtm_val, uint64_t(may17) * 86400 + 37230); }},
        {"zone offset keeps the written time", Clob("10:20:30+02:00"), TYP_DATETIME, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->dtm_val, 37230u); }},
        {"empty text to Datetime", Clob(""), TYP_DATETIME, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->dtm_val, 0u); }},
        {"midnight of the null date", Clob("00:00:00Z"), TYP_DATETIME, 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->dtm_val, 0u); }},
        {"month 13 is refused", Clob("2020-13-01"), TYP_DATETIME, 56,
         "rsconv datetime:2020-13-01", nullptr},
        {"time without zone is refused", Clob("10:20:30"), TYP_DATETIME, 56,
         "rsconv datetime:10:20:30", nullptr},
        {"text without date or time marks", Clob("hello"), TYP_DATETIME, 26, "datetime", nullptr},
        {"Date to Datetime", Day(1), TYP_DATETIME, 10, "rsconv", nullptr},
    };
    for (const RsconvCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with no recorded error and a new record, so a failing row cannot affect
        // the next one.
        raz_err();
        Value v;
        c.init(v.get());
        int st = rsconv(v.get(), c.target);
        if (c.code == 0) {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(v->type, c.target);
        } else {
            expect_error(st, c.code, c.detail);
        }
        // Calling an empty std::function would throw, so rows without a check are skipped here.
        if (c.check) c.check(v.get());
    }
}

TEST_F(ConvertTest, RsconvToTheSameTypeChangesNothing) {
    Value v;
    // The first call builds the initialiser and the second applies it to the record. NaN is a
    // useful value here because any detour through an Integer would fail on it.
    Dbl(std::nan(""))(v.get());
    EXPECT_EQ(rsconv(v.get(), TYP_DOUBLE), 0);
    EXPECT_TRUE(std::isnan(v->dbl_val));
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(ConvertTest, TextWithoutUtf8FormIsAnErrorNotAnException) {
    // A high surrogate without its low half has no UTF-8 form.
    Value v;
    // The escape takes all four hex digits, so the text is '1', '2' and one surrogate. The leading
    // digits alone would be a valid number, so the error has to come from the surrogate.
    Clob16(u"12\xD800")(v.get());
    int st = 0;
    // The assignment sits inside the macro so that both the absence of an exception and the status
    // can be checked.
    EXPECT_NO_THROW(st = rsconv(v.get(), TYP_DECIMAL));
    EXPECT_EQ(st, -10);
    EXPECT_NO_THROW(st = islong(v.get()));
    EXPECT_EQ(st, -10);
}

TEST_F(ConvertTest, TypconvMapsStorageCodesToCarryingTypes) {
    // Several storage codes share one carrying type: 300 and 301 are carried as Integer (302), and
    // 306, 370 and 378 as Clbfile (381). The other listed codes map to themselves or to a wider
    // number type.
    const std::vector<std::pair<int, int>> map = {
        {0, 0},          {32, 32},       {307, 307},     {380, 380},     {381, 381},
        {383, 383},      {384, 384},     {300, 302},     {301, 302},     {302, 302},
        {303, 303},      {308, 303},     {304, 305},     {305, 305},     {306, 381},
        {370, 381},      {378, 381},
    };
    for (auto [code, carrying] : map) EXPECT_EQ(typconv(code), carrying) << code;
    // 96 is refused although 32 is accepted: the class of a reference is kept in obj_type and is
    // not a type code.
    for (int code : {299, 386, 368, 369, 96, 1}) {
        raz_err();
        expect_error(typconv(code), 26, "typconv");
    }
}

TEST_F(ConvertTest, ConvgenCopiesThenConvertsToTheTargetsType) {
    {
        Value target, source;
        // Only the type of the target matters; its old value 0 is overwritten by the converted 42.
        Int(0)(target.get());
        Clob("42")(source.get());
        EXPECT_EQ(convgen(target.get(), source.get()), 0);
        EXPECT_EQ(target->type, TYP_INTEGER);
        EXPECT_EQ(target->int_val, 42);
        EXPECT_EQ(source->type, TYP_CLBFILE);  // the source is left alone
    }
    {
        Value target, source;
        // Here the target already owns a text buffer, so "old" has to be replaced completely by
        // the shorter "2.5".
        Clob("old")(target.get());
        Dcb("2.50")(source.get());
        EXPECT_EQ(convgen(target.get(), source.get()), 0);
        EXPECT_EQ(target->type, TYP_CLBFILE);
        EXPECT_EQ(text_of(target.get()), "2.5");
    }
    {
        Value target, source;
        Int(0)(target.get());
        Dbl(3e9)(source.get());
        // The range error of the inner conversion comes back unchanged, with the code and text
        // that rsconv gives.
        expect_error(convgen(target.get(), source.get()), 50, "exintg");
    }
}

// --- Integer, Double, Decimal and Boolean conversions -----------------------------------------

struct InPlaceCase {
    const char* name;
    // The pointer selects the function under test and also serves as the key for its expected
    // result type.
    int (*convert)(res_u*);
    Init init;
    int code;
    const char* detail;
    std::function<void(res_u*)> check;
};

TEST_F(ConvertTest, InPlaceConversionsAndTheirErrors) {
    // convbool cuts to an integer first and then tests for zero: 0.5 becomes 0 and false, -1.2
    // becomes -1 and true, and 3e9 fails with the range error of exintg. convlong refuses text and
    // Date, although rsconv turns text into an Integer and exintg reads both.
    const std::vector<InPlaceCase> cases = {
        {"convlong Boolean", convlong, Bool(1), 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->int_val, 1); }},
        {"convlong Decimal", convlong, Dcb("2147483646.9"), 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->int_val, 2147483646); }},
        {"convlong Decimal out of range", convlong, Dcb("2147483648"), 50, "exintg", nullptr},
        {"convlong text", convlong, Clob("12"), 10, "src/afncompi:1194.convlong", nullptr},
        {"convlong Date", convlong, Day(3), 10, "src/afncompi:1194.convlong", nullptr},
        {"convdbl Integer", convdbl, Int(-3), 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->dbl_val, -3.0); }},
        {"convdbl Boolean", convdbl, Bool(1), 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->dbl_val, 1.0); }},
        {"convdbl Decimal", convdbl, Dcb("0.25"), 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->dbl_val, 0.25); }},
        {"convdbl Date", convdbl, Day(3), 10, "src/afncompi:1240.convdbl", nullptr},
        {"convdcb Double to ten digits", convdcb, Dbl(1.0 / 3), 0, nullptr,
         [](res_u* r) { EXPECT_TRUE(same_decimal(r->dcb_val, "0.3333333333")); }},
        {"convdcb Double above 1e80", convdcb, Dbl(1.5e80), 13, "src/afncompi:1128.convdcb",
         nullptr},
        {"convdcb Boolean", convdcb, Bool(1), 0, nullptr,
         [](res_u* r) { EXPECT_TRUE(same_decimal(r->dcb_val, "1")); }},
        {"convdcb Date", convdcb, Day(3), 10, "convdcb - incompatible type:307", nullptr},
        {"convbool 0.5 is false", convbool, Dbl(0.5), 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->bool_val, 0); }},
        {"convbool -1.2 is true", convbool, Dbl(-1.2), 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->bool_val, 1); }},
        {"convbool Decimal 0.9 is false", convbool, Dcb("0.9"), 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->bool_val, 0); }},
        {"convbool Integer", convbool, Int(7), 0, nullptr,
         [](res_u* r) { EXPECT_EQ(r->bool_val, 1); }},
        {"convbool 3e9", convbool, Dbl(3e9), 50, "exintg", nullptr},
        {"convbool text", convbool, Clob("1"), 10, "src/afncompi:1164.convbool", nullptr},
    };
    // A converter missing here makes at() throw, so a new function in the table above needs an
    // entry as well.
    const std::map<int (*)(res_u*), int> result_type = {
        {convlong, TYP_INTEGER}, {convdbl, TYP_DOUBLE}, {convdcb, TYP_DECIMAL},
        {convbool, TYP_BOOLEAN}};
    for (const InPlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        Value v;
        c.init(v.get());
        int st = c.convert(v.get());
        if (c.code == 0) {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(v->type, result_type.at(c.convert));
        } else {
            expect_error(st, c.code, c.detail);
        }
        if (c.check) c.check(v.get());
    }
}

TEST_F(ConvertTest, IslongAndExintg) {
    struct Case {
        const char* name;
        Init init;
        int islong;      // expected islong result
        int code;        // expected exintg error, 0 for success
        int value;       // exintg's value on success
    };
    // The bounds differ by source type. An Integer may be -2147483648, but a Double or Decimal may
    // not. A Double is judged by its truncated value, so -2147483647.9 passes, while Decimal
    // 2147483647.5 already lies beyond the limit. NaN and infinity count as out of range. The
    // handle row shows that a result of 1 from islong does not promise that exintg finds a value.
    const std::vector<Case> cases = {
        {"Integer minimum", Int(-2147483648LL), 1, 0, -2147483647 - 1},
        {"Double at the bound", Dbl(-2147483647.9), 1, 0, -2147483647},
        {"Double -2147483648", Dbl(-2147483648.0), 0, 50, 0},
        {"Double NaN", Dbl(std::nan("")), 0, 50, 0},
        {"Double infinity", Dbl(std::numeric_limits<double>::infinity()), 0, 50, 0},
        {"Decimal with fraction", Dcb("-2147483646.5"), 1, 0, -2147483646},
        {"Decimal just beyond the bound", Dcb("2147483647.5"), 0, 50, 0},
        {"Decimal -2147483648", Dcb("-2147483648"), 0, 50, 0},
        {"text parsed as a number", Clob("123.7"), 1, 0, 123},
        {"text out of range", Clob("99999999999"), 0, 50, 0},
        {"Date", Day(1234), 1, 0, 1234},
        {"Boolean", Bool(1), 1, 0, 1},
        {"handle fits but has no integer", Typed(TYP_HANDLE), 1, 26, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        Value v;
        c.init(v.get());
        // The same record goes on to exintg, so the value must still be right after islong has
        // parsed a text. For a value out of range islong returns 0 and records no error, which
        // leaves the first error text to exintg.
        EXPECT_EQ(islong(v.get()), c.islong);
        // No row expects -99, so a success that does not write its output is noticed.
        int out = -99;
        int st = exintg(v.get(), &out);
        if (c.code == 0) {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(out, c.value);
        } else {
            expect_error(st, c.code, "exintg");
        }
    }
}

TEST_F(ConvertTest, IslongParsesTextIntoTheDecimalAndKeepsTheType) {
    Value v;
    Clob("42.5")(v.get());
    EXPECT_EQ(islong(v.get()), 1);
    EXPECT_EQ(v->type, TYP_CLBFILE);
    // The parsed number is left in dcb_val as a side effect, while the record still counts as
    // text. A caller must not expect dcb_val to survive islong on a Clbfile.
    EXPECT_TRUE(same_decimal(v->dcb_val, "42.5"));
    Value d;
    Dtm(1)(d.get());
    expect_error(islong(d.get()), 26, "islong");
}

TEST_F(ConvertTest, StutonbGivesIntegerOnlyForWholeNumbersInRange) {
    struct Case {
        const char* text;
        int type;
        const char* value;
    };
    // A whole number becomes an Integer only from -2147483647 to 2147483647; one step further on
    // either side it stays a Decimal, as does 1.5. Text that is no number gives Integer 0 with
    // status 0, so the status does not reveal it.
    const std::vector<Case> cases = {
        {"42", TYP_INTEGER, "42"},
        {"-2147483647", TYP_INTEGER, "-2147483647"},
        {"-2147483648", TYP_DECIMAL, "-2147483648"},
        {"2147483648", TYP_DECIMAL, "2147483648"},
        {"1.5", TYP_DECIMAL, "1.5"},
        {"abc", TYP_INTEGER, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Value v;
        Clob(c.text)(v.get());
        ASSERT_EQ(stutonb(v.get()), 0);
        EXPECT_EQ(v->type, c.type);
        if (c.type == TYP_INTEGER)
            EXPECT_EQ(std::to_string(v->int_val), c.value);
        else
            EXPECT_TRUE(same_decimal(v->dcb_val, c.value));
    }
}

// --- Text forms -----------------------------------------------------------------------------

struct TextCase {
    const char* name;
    Init init;
    // 0 stands for plain notation, 1 for an exponent form and 2 for one with a negative exponent:
    // 1.5e40 gives 1 and 1e-40 gives 2. The trace text test shares this record but does not look
    // at the status.
    int status;
    const char* text;
};

TEST_F(ConvertTest, NbtostrFormatsEachType) {
    // Only zeros after the decimal point are removed: 12.3400 becomes 12.34, but 100 stays 100.
    // Doubles are written with ten significant digits, so 1/3 ends after ten threes.
    const std::vector<TextCase> cases = {
        {"Boolean", Bool(1), 0, "1"},
        {"Integer", Int(-2147483648LL), 0, "-2147483648"},
        {"Decimal trailing zeros", Dcb("12.3400"), 0, "12.34"},
        {"Decimal whole keeps its zeros", Dcb("100"), 0, "100"},
        {"Decimal fraction below one", Dcb("-0.05"), 0, "-0.05"},
        {"Decimal large, exponent form", Dcb("1.5e40"), 1, "1.5e40"},
        {"Decimal small, negative exponent", Dcb("1e-40"), 2, "1e-40"},
        {"Double ten digits", Dbl(1.0 / 3), 0, "0.3333333333"},
        {"Double exponent", Dbl(1e20), 1, "1e+20"},
        {"Double negative exponent", Dbl(1.5e-20), 2, "1.5e-20"},
        {"Date", Day(date_of(2020, 5, 17)), 0, "17/05/2020"},
        {"null Date", Day(0), 0, "00/00/0000"},
        {"UUID", Uuid(UUID_TEXT), 0, UUID_TEXT},
        {"Datetime", Dtm(uint64_t(date_of(2020, 5, 17)) * 86400 + 59), 0,
         "2020-05-17T00:00:59Z"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        Value v;
        c.init(v.get());
        char buffer[64];
        EXPECT_EQ(nbtostr(v.get(), buffer, sizeof buffer), c.status);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST_F(ConvertTest, NbtostrEdgesAndErrors) {
    {
        Value v;  // a Clbfile writes nothing
        Clob("abc")(v.get());
        char buffer[8] = "keep";
        // Status 0 does not mean that the buffer was written: a Clbfile leaves it as it was, so
        // callers have to treat that type apart.
        EXPECT_EQ(nbtostr(v.get(), buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, "keep");
    }
    {
        Value v;  // the size counts the terminator
        Int(123456)(v.get());
        char buffer[8];
        // Room for four characters leaves three digits and the terminator. The cut is not
        // reported, since the status is still 0, so a caller must pass a large enough buffer.
        EXPECT_EQ(nbtostr(v.get(), buffer, 4), 0);
        EXPECT_STREQ(buffer, "123");
    }
    {
        Value v;
        // This is the first second after the last valid day, the smallest value that the date
        // range has to refuse.
        Dtm(uint64_t(MAXDATE + 1) * 86400)(v.get());
        char buffer[64];
        EXPECT_EQ(nbtostr(v.get(), buffer, sizeof buffer), -26);
        EXPECT_EQ(Vstat1, 26);
    }
    // Type 0, a record without a type, is refused in the same way as types that have no text form.
    // The casts give the list one element type, which the loop needs for deduction.
    for (int type : {0, int(TYP_BLBFILE), int(TYP_STRUCT), int(TYP_HANDLE)}) {
        raz_err();
        Value v;
        Typed(type)(v.get());
        char buffer[64];
        expect_error(nbtostr(v.get(), buffer, sizeof buffer), 10, "src/afncompi:123.nbtostr");
    }
}

TEST_F(ConvertTest, NbtostuMakesAClbfile) {
    {
        Value v;
        Dbl(2.5)(v.get());
        ASSERT_EQ(nbtostu(v.get()), 0);
        EXPECT_EQ(v->type, TYP_CLBFILE);
        EXPECT_EQ(text_of(v.get()), "2.5");
    }
    {
        Value v;  // a Clbfile without buffer gets one, empty
        // Setting the type alone leaves the text pointer unset, so nbtostu has to allocate the
        // buffer itself.
        v->type = TYP_CLBFILE;
        ASSERT_EQ(nbtostu(v.get()), 0);
        ASSERT_NE(v->vsu, nullptr);
        EXPECT_EQ(resultLength(v.get()), 0);
    }
    {
        Value v;  // a Clbfile keeps its text
        Clob("same")(v.get());
        ASSERT_EQ(nbtostu(v.get()), 0);
        EXPECT_EQ(text_of(v.get()), "same");
    }
    {
        Value v;  // a value whose long string lives in a group is overwritten in place
        Clob(std::string(300, 'x'))(v.get());
        // Int changes the type and the number only, so the long text is still attached when
        // nbtostu writes "7". The result must not keep any of the old 300 characters.
        Int(7)(v.get());
        ASSERT_EQ(nbtostu(v.get()), 0);
        EXPECT_EQ(text_of(v.get()), "7");
    }
    {
        Value v;
        Typed(TYP_BLBFILE)(v.get());
        // The error text names nbtostr, since the formatting error comes from there and nbtostu
        // passes it on.
        expect_error(nbtostu(v.get()), 10, "src/afncompi:123.nbtostr");
    }
}

TEST_F(ConvertTest, FmtresGivesTheDisplayForm) {
    // Texts get double quotes and Dates get brackets; the remaining rows match what nbtostu
    // writes. A quoted empty text stays distinguishable from no output.
    const std::vector<TextCase> cases = {
        {"Clbfile in double quotes", Clob("ab c"), 0, "\"ab c\""},
        {"empty Clbfile", Clob(""), 0, "\"\""},
        {"Date in brackets", Day(date_of(2020, 5, 17)), 0, "[17/05/2020]"},
        {"Decimal as nbtostu", Dcb("1.50"), 0, "1.5"},
        {"Boolean as nbtostu", Bool(0), 0, "0"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        Value v;
        c.init(v.get());
        EXPECT_EQ(fmtres(v.get()), c.status);
        // The display form replaces the value in the record itself, so the original type is lost
        // after the call.
        EXPECT_EQ(v->type, TYP_CLBFILE);
        EXPECT_EQ(text_of(v.get()), c.text);
    }
}

TEST_F(ConvertTest, FmtresCutsLongTextsOnACharacterBoundary) {
    // 200 two-byte characters: 252 bytes hold 126 of them.
    std::string e_acute;
    for (int i = 0; i < 200; ++i) e_acute += "\xC3\xA9";
    Value v;
    Clob(e_acute)(v.get());
    ASSERT_EQ(fmtres(v.get()), 0);
    // The two quotes come on top of the 252 bytes, so the whole display form is at most 254 bytes
    // long.
    EXPECT_EQ(text_of(v.get()), "\"" + e_acute.substr(0, 252) + "\"");
    // A character that would straddle the limit is left out: after one byte, 83 three-byte
    // characters fill 250 bytes and the 84th would need 253.
    std::string euro = "a";
    for (int i = 0; i < 100; ++i) euro += "\xE2\x82\xAC";
    Value w;
    Clob(euro)(w.get());
    ASSERT_EQ(fmtres(w.get()), 0);
    EXPECT_EQ(text_of(w.get()), "\"" + euro.substr(0, 250) + "\"");
}

TEST_F(ConvertTest, OldDateAndRestostr) {
    Value v;
    // Six digits are read as year, month and day with the century added, so 200517 is 17 May 2020.
    Clob("200517")(v.get());
    ASSERT_EQ(old_date(v.get()), 0);
    EXPECT_EQ(v->type, TYP_DATE);
    EXPECT_EQ(v->date_val, date_of(2020, 5, 17));
    // The first call has turned the record into a Date, so the second one finds no text and is
    // refused.
    expect_error(old_date(v.get()), 26, "old_date");

    // The refused call above left its error text, which would otherwise be taken for that of
    // restostr below.
    raz_err();
    Value t;
    Clob("caf\xC3\xA9")(t.get());
    char buffer[16];
    // The result counts bytes without the terminator: three letters and a two-byte character make
    // 5.
    EXPECT_EQ(restostr(buffer, sizeof buffer, t.get()), 5);
    EXPECT_STREQ(buffer, "caf\xC3\xA9");
    // Five bytes leave four for text. After "caf" only one is free and the accented letter needs
    // two, so it is dropped whole.
    EXPECT_EQ(restostr(buffer, 5, t.get()), 3);  // no half character
    EXPECT_STREQ(buffer, "caf");
    Value i;
    // restostr does not format numbers; anything but text has to go through nbtostu first.
    Int(1)(i.get());
    expect_error(restostr(buffer, sizeof buffer, i.get()), 10, "restostr");
}

// --- Extreme values -------------------------------------------------------------------------

struct ExtremeCase {
    // The storage code passed in; the next field is the type that the record carries afterwards,
    // which may differ, as for Float, held as a Double.
    int code;
    int type;
    std::function<void(res_u*)> max_check;
    std::function<void(res_u*)> min_check;
};

TEST_F(ConvertTest, MaxvalAndMinvalOfEachStorageType) {
    auto integer = [](int64_t v) { return [v](res_u* r) { EXPECT_EQ(r->int_val, v); }; };
    auto real = [](double v) { return [v](res_u* r) { EXPECT_EQ(r->dbl_val, v); }; };
    // Keeps only the pointer, so the text has to outlive every check that uses it.
    auto decimal = [](const char* v) {
        return [v](res_u* r) { EXPECT_TRUE(same_decimal(r->dcb_val, v)) << v; };
    };
    // The highest text is 255 units of 0xFFFF, which sorts last because texts are compared unit by
    // unit as unsigned numbers.
    auto top_string = [](res_u* r) {
        EXPECT_EQ(resultToU16string(r), std::u16string(255, u'\xFFFF'));
    };
    auto empty_string = [](res_u* r) { EXPECT_EQ(resultLength(r), 0); };
    // Both strings must stay alive until the loop below ends, because the decimal checks hold
    // pointers into them.
    const std::string nines(31, '9');
    const std::string minus_nines = "-" + nines;
    // Integer has the full minimum of -2147483648 here, which a conversion from Double would
    // refuse. Narrow storage types keep their own limits although they are carried in a wider
    // type: Libelle runs from 0 to 255 and Float ends at the single-precision maximum.
    const std::vector<ExtremeCase> cases = {
        {TYP_LIBELLE, TYP_INTEGER, integer(255), integer(0)},
        {TYP_SHORTINT, TYP_INTEGER, integer(32767), integer(-32768)},
        {TYP_INTEGER, TYP_INTEGER, integer(2147483647), integer(-2147483648LL)},
        {TYP_DECIMAL, TYP_DECIMAL, decimal("9.99999999e79"), decimal("-9.99999999e79")},
        {TYP_FLOAT, TYP_DOUBLE, real(3.4028234663852886e38), real(-3.4028234663852886e38)},
        {TYP_DOUBLE, TYP_DOUBLE, real(9.99999999e79), real(-9.99999999e79)},
        {TYP_CHAR, TYP_CLBFILE, top_string, empty_string},
        {TYP_CHARZ, TYP_CLBFILE, top_string, empty_string},
        {TYP_CHARU, TYP_CLBFILE, top_string, empty_string},
        {TYP_CLBFILE, TYP_CLBFILE, top_string, empty_string},
        {TYP_DATE, TYP_DATE, [](res_u* r) { EXPECT_EQ(r->date_val, 3068037); },
         [](res_u* r) { EXPECT_EQ(r->date_val, 0); }},
        {TYP_IBMDCB, TYP_DECIMAL, decimal(nines.c_str()), decimal(minus_nines.c_str())},
    };
    for (const ExtremeCase& c : cases) {
        SCOPED_TRACE(c.code);
        Value hi, lo;
        ASSERT_EQ(maxval(hi.get(), c.code), 0);
        ASSERT_EQ(minval(lo.get(), c.code), 0);
        EXPECT_EQ(hi->type, c.type);
        EXPECT_EQ(lo->type, c.type);
        c.max_check(hi.get());
        c.min_check(lo.get());
    }
    // The largest Double of the language is not the largest double of the machine.
    Value d;
    maxval(d.get(), TYP_DOUBLE);
    // The limit of 9.99999999e79 is the same as for Decimal and stays below 1e80, above which
    // convdcb refuses a Double.
    EXPECT_LT(d->dbl_val, std::numeric_limits<double>::max());
}

TEST_F(ConvertTest, MaxvalAndMinvalRefuseOtherCodes) {
    struct Case {
        int code;
        int error;
    };
    for (Case c : {Case{TYP_BLBFILE, 10}, Case{TYP_BOOLEAN, 26}, Case{TYP_UUIDENT, 26},
                   Case{TYP_HANDLE, 26}}) {
        SCOPED_TRACE(c.code);
        raz_err();
        Value v;
        expect_error(maxval(v.get(), c.code), c.error, "maxval");
        // Clears the error of maxval, so that the text checked next can only come from minval.
        raz_err();
        expect_error(minval(v.get(), c.code), c.error, "minval");
    }
}

TEST_F(ConvertTest, MinvalEmptiesAnExistingLongString) {
    Value v;
    Clob(std::string(300, 'x'))(v.get());
    // Confirms that the 300 characters really live in a group, which is the case this test depends
    // on.
    ASSERT_NE(v->res_group, 0u);
    ASSERT_EQ(minval(v.get(), TYP_CLBFILE), 0);
    EXPECT_EQ(resultLength(v.get()), 0);
    // The emptied record is filled again to show that its buffer can still be used after minval.
    ASSERT_EQ(maxval(v.get(), TYP_CLBFILE), 0);
    EXPECT_EQ(resultLength(v.get()), 255);
}

// --- cmp_exp --------------------------------------------------------------------------------

struct CmpCase {
    const char* name;
    Init a;
    Init b;
    int code;  // 0: compares to result
    // Read only when code is 0; rows that expect an error just put 0 here.
    int result;
    const char* detail;
};

TEST_F(ConvertTest, CmpExpComparesMixedTypes) {
    const int may17 = date_of(2020, 5, 17);
    // Infinity minus infinity is NaN, so the expected 0 for two equal infinities cannot come from
    // the difference alone.
    const double inf = std::numeric_limits<double>::infinity();
    // The day is widened before the multiplication because the product leaves 32 bits early: day
    // 50000 is already 4,320,000,000 seconds.
    const uint64_t midnight = uint64_t(may17) * 86400;
    // Doubles are equal within a tolerance that grows with their size: near zero 1e-10 is ignored
    // and 2e-9 is not, while at 1e12 a gap of 100 is ignored and one of 2000 is not. The result is
    // no strict ordering: NaN gives -1 on either side, and unequal references give 1 in both
    // directions. Blobs are ordered by length before content, so {9, 9} comes before {1, 1, 1}. A
    // Date equals the midnight that starts it.
    const std::vector<CmpCase> cases = {
        {"Integers", Int(-3), Int(2), 0, -1, nullptr},
        {"Doubles within tolerance", Dbl(1.0), Dbl(1.0000000001), 0, 0, nullptr},
        {"zero and 1e-10", Dbl(0.0), Dbl(1e-10), 0, 0, nullptr},
        {"zero and 2e-9", Dbl(0.0), Dbl(2e-9), 0, -1, nullptr},
        {"difference of exactly -t gives 1", Dbl(0.0), Dbl(1e-9), 0, 1, nullptr},
        {"large doubles relative tolerance", Dbl(1e12), Dbl(1e12 + 100), 0, 0, nullptr},
        {"large doubles beyond tolerance", Dbl(1e12 + 2000), Dbl(1e12), 0, 1, nullptr},
        {"NaN first", Dbl(std::nan("")), Dbl(1.0), 0, -1, nullptr},
        {"NaN second", Dbl(1.0), Dbl(std::nan("")), 0, -1, nullptr},
        {"equal infinities", Dbl(inf), Dbl(inf), 0, 0, nullptr},
        {"infinity above a number", Dbl(inf), Dbl(5), 0, 1, nullptr},
        {"Integer against Double", Int(2), Dbl(2.5), 0, -1, nullptr},
        {"Boolean against Double", Bool(1), Dbl(1.0), 0, 0, nullptr},
        {"Date against Double", Day(1), Dbl(1.0), 10, 0, "src/afncompi:1240.convdbl"},
        {"Integer against Decimal", Int(5), Dcb("5.0"), 0, 0, nullptr},
        {"Decimals", Dcb("-1.5"), Dcb("-1.25"), 0, -1, nullptr},
        {"Decimal against text", Dcb("1"), Clob("1"), 10, 0, "convdcb - incompatible type:381"},
        {"Dates", Day(10), Day(9), 0, 1, nullptr},
        {"Date against date text", Day(may17), Clob("20200517"), 0, 0, nullptr},
        {"Date against bad text", Day(may17), Clob("x"), 10, 0, nullptr},
        {"Date against Integer", Day(1), Int(1), 10, 0, "cmp_exp(307,302)"},
        {"Date against its midnight", Day(may17), Dtm(midnight), 0, 0, nullptr},
        {"Date against a later second", Day(may17), Dtm(midnight + 1), 0, -1, nullptr},
        {"Datetime against the previous day", Dtm(midnight - 1), Day(may17), 0, -1, nullptr},
        {"Datetime against a Date", Dtm(midnight + 86400), Day(may17), 0, 1, nullptr},
        {"Datetimes", Dtm(~uint64_t{0}), Dtm(1), 0, 1, nullptr},
        {"texts", Clob("ab"), Clob("abc"), 0, -1, nullptr},
        {"texts unit by unit unsigned", Clob16(u"\xE9"), Clob16(u"z"), 0, 1, nullptr},
        {"equal texts", Clob("same"), Clob("same"), 0, 0, nullptr},
        {"blobs shorter first", Blob({9, 9}), Blob({1, 1, 1}), 0, -1, nullptr},
        {"blobs unsigned bytes", Blob({0x80}), Blob({0x7F}), 0, 1, nullptr},
        {"equal blobs", Blob({1, 2}), Blob({1, 2}), 0, 0, nullptr},
        {"empty blobs", Blob({}), Blob({}), 0, 0, nullptr},
        {"null references", Ref(96, 0), Ref(160, 0), 0, 0, nullptr},
        {"same reference", Ref(96, 7), Ref(96, 7), 0, 0, nullptr},
        {"different references", Ref(96, 7), Ref(96, 8), 0, 1, nullptr},
        {"different references reversed", Ref(96, 8), Ref(96, 7), 0, 1, nullptr},
        {"same reference other class", Ref(96, 7), Ref(160, 7), 0, 1, nullptr},
        {"null against non-null", Ref(96, 0), Ref(96, 7), 0, 1, nullptr},
        {"UUIDs", Uuid("00000000-0000-0000-0000-000000000001"),
         Uuid("80000000-0000-0000-0000-000000000000"), 0, -1, nullptr},
        {"Boolean against Integer", Bool(1), Int(7), 0, 0, nullptr},
        {"Booleans", Bool(0), Bool(1), 0, -1, nullptr},
        {"Boolean against text", Bool(1), Clob("1"), 10, 0, "src/afncompi:1164.convbool"},
        {"Integer against text", Int(1), Clob("1"), 10, 0, "cmp_exp(302,381)"},
        {"UUID against text", Uuid(UUID_TEXT), Clob(UUID_TEXT), 10, 0, "cmp_exp(383,381)"},
        {"reference against Integer", Ref(96, 1), Int(1), 10, 0, "cmp_exp(32,302)"},
    };
    for (const CmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        // A new pair is needed for each row, since cmp_exp may change the type of its operands.
        Value a, b;
        c.a(a.get());
        c.b(b.get());
        // 99 is not a possible result, so a success that leaves the output unset fails the check.
        int out = 99;
        int st = cmp_exp(a.get(), b.get(), &out);
        if (c.code == 0) {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(out, c.result);
        } else {
            expect_error(st, c.code, c.detail);
        }
    }
}

TEST_F(ConvertTest, CmpExpConvertsOperandsInPlace) {
    Value i, d;
    Int(5)(i.get());
    Dcb("5.0")(d.get());
    int out = 99;
    ASSERT_EQ(cmp_exp(i.get(), d.get(), &out), 0);
    EXPECT_EQ(out, 0);
    // The Integer operand itself has become a Decimal. Callers that still need the original value
    // have to copy it before comparing.
    EXPECT_EQ(i->type, TYP_DECIMAL);
    EXPECT_TRUE(same_decimal(i->dcb_val, "5"));

    Value t, day;
    Clob("200517")(t.get());
    Day(date_of(2020, 5, 18))(day.get());
    ASSERT_EQ(cmp_exp(t.get(), day.get(), &out), 0);
    EXPECT_EQ(out, -1);
    // The text has been replaced by the Date that was parsed from it, so the conversion also
    // applies to the first operand.
    EXPECT_EQ(t->type, TYP_DATE);

    Value b, n;
    Bool(0)(b.get());
    Dbl(0.4)(n.get());
    // The choice of type matters: as Doubles 0 is less than 0.4 and gives -1, whereas as Booleans
    // 0.4 would be cut to 0 and both would be equal.
    ASSERT_EQ(cmp_exp(b.get(), n.get(), &out), 0);  // both become Doubles
    EXPECT_EQ(out, -1);
    EXPECT_EQ(b->type, TYP_DOUBLE);
}

TEST_F(ConvertTest, SignfOfNumbers) {
    struct Case {
        const char* name;
        Init init;
        int sign;
    };
    // A Double very close to zero has sign 0: -9e-11 does, -2e-10 does not. This is finer than
    // cmp_exp, which still treats 1e-10 as equal to zero.
    const std::vector<Case> cases = {
        {"negative Integer", Int(-4), -1}, {"zero Integer", Int(0), 0},
        {"positive Integer", Int(9), 1},   {"tiny Double", Dbl(-9e-11), 0},
        {"small Double", Dbl(-2e-10), -1}, {"Double", Dbl(3.0), 1},
        {"negative Decimal", Dcb("-0.01"), -1}, {"zero Decimal", Dcb("0"), 0},
    };
    for (const Case& c : cases) {
        Value v;
        c.init(v.get());
        EXPECT_EQ(signf(v.get()), c.sign) << c.name;
    }
}

// --- Trace text -----------------------------------------------------------------------------

TEST_F(ConvertTest, LogVariableTextOfEachType) {
    // Narrow storage types show only their own bits: 0x1FF has the low byte 0xFF and prints 255,
    // and 0x18000 has the low half 0x8000, which is -32768 when signed. Types whose content is not
    // shown give a fixed mark in brackets, and an unknown type gives a text with its number
    // instead of an error.
    const std::vector<TextCase> cases = {
        {"object reference", Ref(96, 5), 0, "[LREFR]"},
        {"true", Bool(1), 0, "true"},
        {"false", Bool(0), 0, "false"},
        {"Libelle low byte", [](res_u* r) { r->type = TYP_LIBELLE; r->int_val = 0x1FF; }, 0,
         "255"},
        {"Shortint low 16 bits", [](res_u* r) { r->type = TYP_SHORTINT; r->int_val = 0x18000; },
         0, "-32768"},
        {"Integer", Int(-12), 0, "-12"},
        {"Decimal", Dcb("1.5"), 0, "1.5"},
        {"IbmDCB", [](res_u* r) { Dcb("-0.25")(r); r->type = TYP_IBMDCB; }, 0, "-0.25"},
        {"Float in single precision", [](res_u* r) { r->type = TYP_FLOAT; r->dbl_val = 0.1; }, 0,
         "0.100000"},
        {"Double", Dbl(2.5), 0, "2.500000"},
        {"Clbfile", Clob("caf\xC3\xA9"), 0, "caf\xC3\xA9"},
        {"Char(n) of 8 bits", [](res_u* r) { Clob("ab")(r); r->type = TYP_CHARZ; }, 0,
         "[LSTRC]"},
        {"Char(n) of units", [](res_u* r) { Clob("ab")(r); r->type = TYP_CHARU; }, 0, "ab"},
        {"Date", Day(date_of(2020, 5, 17)), 0, "17/05/2020"},
        {"Blbfile", Blob({1}), 0, "[LBLOB]"},
        {"UUID", Uuid(UUID_TEXT), 0, "'0f8fad5b-d9cb-469f-a165-70867728950e'"},
        {"Datetime", Dtm(59), 0, "0000-00-00T00:00:59Z"},
        {"unknown", Typed(999), 0, "unknown type=999"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        Value v;
        c.init(v.get());
        EXPECT_STREQ(logVariable(v.get()), c.text);
    }
}

TEST_F(ConvertTest, LogVariableCutsTextsTo254Bytes) {
    std::string e_acute;
    for (int i = 0; i < 200; ++i) e_acute += "\xC3\xA9";
    Value v;
    Clob(e_acute)(v.get());
    // 254 bytes are 127 two-byte characters. No quotes are added, so this limit is two bytes above
    // the one for the text inside fmtres.
    EXPECT_EQ(std::string(logVariable(v.get())), e_acute.substr(0, 254));
    // One buffer, overwritten by the next call.
    const char* first = logVariable(v.get());
    Value i;
    Int(3)(i.get());
    // This compares addresses, not characters. As both calls return the same buffer, a caller has
    // to copy the first text before asking for a second one.
    EXPECT_EQ(logVariable(i.get()), first);
    EXPECT_STREQ(first, "3");
}

}  // namespace
