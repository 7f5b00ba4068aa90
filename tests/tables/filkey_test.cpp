/*
 * Checks the calls that read a table's keys, its update tick and the key parts inside its record.
 * The fixture stores one hand-made descriptor with a single key in slot 4, and tests reach it
 * through the slot number while changing the key and descriptor directly. A derived fixture adds
 * three fields and a record buffer, so that key parts can be read and written as values and
 * compared with the raw bytes. Errors are process-wide and are cleared between checks that read
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "comm/sysvar.h"
#include "support/var_fixture.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"

namespace {

class SlotKeys : public tvltest::Variables {
protected:
    void SetUp() override {
        Variables::SetUp();
        table_group = tvg_get(nullptr, nullptr, 3, "T");
        d = static_cast<s_cdf*>(tvg_malloc(table_group, sizeof(s_cdf)));
        std::memset(d, 0, sizeof *d);
        d->group = table_group;
        d->base_slot = 4;
        ASSERT_EQ(set_cdf(4, d), 0);
        // The key is a member of the fixture, not memory of the table's group. The descriptor only
        // points at it, so tests can alter it in place.
        key = k_cst{};
        std::strcpy(key.name, "BYNAME");
        key.unique = 1;
        key.reversed = 1;
        key.part_count = 2;
        // Differs from part_count on purpose, so that nbsk and nbpa cannot be mistaken for each
        // other.
        key.part_count2 = 7;
        key.part_desc[0] = 0;
        key.part_desc[1] = 1;
        key.part_type[1] = 306;
        // Larger than one byte, so that lensuk can be seen to return only the low eight bits:
        // 0x120 gives 0x20.
        key.part_length[1] = 0x120;
        d->keys[0] = &key;
        d->key_count = 1;
    }
    void TearDown() override { c_file(4, 1, 0, -1); }

    uint32_t table_group = 0;
    s_cdf* d = nullptr;
    k_cst key{};
};

TEST_F(SlotKeys, KeyAccessors) {
    char name[16];
    EXPECT_EQ(nomk(4, 1, name), 0);
    EXPECT_STREQ(name, "BYNAME");
    EXPECT_EQ(nbsk(4, 1), 2);
    EXPECT_EQ(nbpa(4, 1), 7);
    EXPECT_EQ(nbpa(4, 0), 0);
    EXPECT_EQ(unik(4, 1), 1);
    k_cst copy{};
    EXPECT_EQ(conkey(4, 1, &copy), 2);
    EXPECT_STREQ(copy.name, "BYNAME");
    // Descending: the part's direction exclusive-or the key's reversal.
    EXPECT_EQ(modsuk(4, 1, 1), 1);
    EXPECT_EQ(modsuk(4, 1, 2), 0);
    // Key 0 is answered before the part number is looked at, so even part 9 gives no error.
    EXPECT_EQ(modsuk(4, 0, 9), 0);
    uint16_t type = 0;
    int length = 0;
    EXPECT_EQ(lensuk(4, 1, 2, &type, &length), 0);
    EXPECT_EQ(type, 306);
    EXPECT_EQ(length, 0x20);
}

TEST_F(SlotKeys, BadKeysAreProbedWithoutAnErrorBadPartsNameTheKey) {
    char name[16];
    k_cst copy{};
    // The table has one key, so these are the numbers just below, just above and a negative one.
    for (int k : {0, 2, -1}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(nomk(4, k, name), -21);
        EXPECT_EQ(nbsk(4, k), -21);
        EXPECT_EQ(unik(4, k), -21);
        EXPECT_EQ(conkey(4, k, &copy), -21);
        EXPECT_EQ(Errtvl, 0);
    }
    // nbpa accepts key 0 on a live table, but an empty slot still fails.
    EXPECT_EQ(nbpa(5, 0), -20);
    raz_err();
    uint16_t type = 0;
    int length = 0;
    for (int part : {0, 3}) {
        raz_err();
        EXPECT_EQ(modsuk(4, 1, part), -55);
        EXPECT_STREQ(Errmes, "BYNAME");
        raz_err();
        EXPECT_EQ(lensuk(4, 1, part, &type, &length), -55);
    }
}

// The update-tick accessor ignores writes: the tick must go around it.
TEST_F(SlotKeys, TheUpdateTickGoesAroundItsAccessor) {
    const int cls = make_class("RECORD", 1, 4, true);
    ASSERT_GT(cls, 0) << Errmes;
    d->record_class = static_cast<int16_t>(cls);
    int32_t tick = 0;
    // The record class exists but has no ~W variable yet, which is a different failure from one of
    // the wrong type.
    EXPECT_EQ(get_updtick(4, &tick), -26);
    EXPECT_STREQ(Errmes, "No updtick in updticked table");
    varan* v = make_var(cls, "~W", TYP_INTEGER, 0);
    ASSERT_NE(v, nullptr);
    // With no accessor, put and get_updtick work on the stored value itself, so the test can set
    // and read it.
    v->accessor = nullptr;
    struct Case {
        int32_t before;
        int32_t after;
    };
    // A negative tick restarts at 1 instead of being incremented: -5 and -1 both give 1, and 7
    // gives 8.
    for (const Case c : {Case{-5, 1}, Case{7, 8}, Case{0, 1}, Case{-1, 1}}) {
        ASSERT_EQ(tvltest::put(v, {}, c.before), 0);
        // The accessor is back in place for the update, which must set it aside to store the value
        // and then restore it, as the check after the call confirms.
        v->accessor = io_updtick_f;
        EXPECT_EQ(maj_updtick(4), 0) << Errmes;
        EXPECT_EQ(v->accessor, &io_updtick_f);
        v->accessor = nullptr;
        EXPECT_EQ(get_updtick(4, &tick), 0);
        EXPECT_EQ(tick, c.after) << c.before;
    }
    int32_t previous = 0;
    v->accessor = io_updtick_f;
    EXPECT_EQ(set_updtick(4, 42, &previous), 0);
    v->accessor = nullptr;
    // The last case of the loop left the tick at 1.
    EXPECT_EQ(previous, 1);
    // The previous value is optional here, while get_updtick refuses a null pointer.
    EXPECT_EQ(set_updtick(4, 43, nullptr), 0);
    EXPECT_EQ(get_updtick(4, &tick), 0);
    EXPECT_EQ(tick, 43);
    raz_err();
    EXPECT_EQ(get_updtick(4, nullptr), -26);
    EXPECT_STREQ(Errmes, "No updtick val pointer");
}

TEST_F(SlotKeys, AnUpdateTickThatIsNoIntegerIsRefused) {
    const int cls = make_class("RECORD", 1, 4, true);
    d->record_class = static_cast<int16_t>(cls);
    // Four bytes long like an integer, so only the type can give it away.
    ASSERT_NE(make_var(cls, "~W", TYP_CHAR, 4), nullptr);
    int32_t tick = 0;
    EXPECT_EQ(get_updtick(4, &tick), -26);
    EXPECT_STREQ(Errmes, "UPDTICK is not an integer");
    raz_err();
    EXPECT_EQ(maj_updtick(4), -26);
}

// Key parts over the fields of the record: an Integer, a Char(10) and an Integer array of 3.
class SlotKeyParts : public SlotKeys {
protected:
    void SetUp() override {
        SlotKeys::SetUp();
        // The fields lie end to end: N in bytes 0 to 3, NAME in 4 to 13, ARR in 14 to 25, which
        // makes the record 26 bytes.
        fields[0] = field("N", TYP_INTEGER, 0, 0);
        fields[1] = field("NAME", TYP_CHAR, 10, 4);
        fields[2] = field("ARR", TYP_INTEGER, 0, 14);
        d->fields = fields;
        d->field_count = 3;
        d->record_size = 26;
        ASSERT_EQ(cbu_new(1, table_group, 26, &d->record_buffer, "record"), 0);
        std::memcpy(record() + 4, "ABCDEFGHIJ", 10);
        key.part_count = 3;
        // Field numbers and character positions count from 1, but part_index counts from 0, so 2
        // is the third element.
        key.part_field[0] = 2;  // NAME, characters 3 to 6
        key.part_start[0] = 3;
        key.part_end[0] = 6;
        key.part_type[0] = TYP_CHAR;
        key.part_field[1] = 3;  // ARR, third element
        key.part_index[1] = 2;
        key.part_type[1] = TYP_INTEGER;
        key.part_field[2] = 0;  // computed
    }
    static varan field(const char* name, unsigned type, int length, int offset) {
        varan v{};
        std::strcpy(v.name, name);
        v.type = type;
        v.length = static_cast<uint8_t>(length);
        v.offset = offset;
        v.dim = 1;
        v.ndim = 1;
        return v;
    }
    // The buffer is known by a handle, so its address is asked for at each use rather than stored.
    unsigned char* record() { return cbu_bu(d->record_buffer); }
    varan fields[3];
};

TEST_F(SlotKeyParts, FieldPartsAddressTheirElementAndCharPartsTheirPositions) {
    tvltest::Value v;
    ASSERT_EQ(gt_suk(4, 1, 1, v.get()), 0) << Errmes;
    EXPECT_EQ(v.r.toString(), "CDEF");
    tvltest::Value w;
    tvltest::text(w, "WXYZ");
    ASSERT_EQ(st_suk(4, 1, 1, w.get()), 0) << Errmes;
    // Only positions 3 to 6 change; the characters on either side keep their values.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record()) + 4, 10), "ABWXYZGHIJ");
    tvltest::Value n;
    tvltest::integer(n, 0x01020304);
    ASSERT_EQ(st_suk(4, 1, 2, n.get()), 0) << Errmes;
    // ARR starts at 14, so element 2 lies at 14 + 2 * 4 = 22. The bytes are stored most
    // significant first.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record()) + 22, 4), "\1\2\3\4");
    tvltest::Value back;
    ASSERT_EQ(gt_suk(4, 1, 2, back.get()), 0);
    EXPECT_EQ(back.r.int_val, 0x01020304);
}

TEST_F(SlotKeyParts, PartsThatCannotBePlacedAreRefused) {
    tvltest::Value v;
    tvltest::integer(v, 1);
    // A computed part without its expression context.
    EXPECT_EQ(st_suk(4, 1, 3, v.get()), -21);
    EXPECT_STREQ(Errmes, "BYNAME");
    raz_err();
    EXPECT_EQ(gt_suk(4, 1, 3, v.get()), -21);
    raz_err();
    // The key has three parts, so 4 is a bad part number, while the next line fails on the key
    // number instead.
    EXPECT_EQ(gt_suk(4, 1, 4, v.get()), -55);
    EXPECT_EQ(st_suk(4, 2, 1, v.get()), -21);
    // An element beyond the record.
    key.part_index[1] = 3;
    raz_err();
    EXPECT_EQ(st_suk(4, 1, 2, v.get()), -26);
    EXPECT_EQ(gt_suk(4, 1, 2, v.get()), -26);
}

}  // namespace
