/*
 * Pins down the wire format of the table-request fields from both directions. Tables of cases pair
 * a writer call with its exact bytes, a writer call with a refusal, or input bytes with a reader
 * that must reject them; each case holds its call as a lambda that a parameterised test runs.
 * Writer cases go through one helper that supplies the buffer and copies out the result. Separate
 * tests read whole requests and check what is left over. The last group sends each layout through
 * writer and reader at versions on both sides of the layout changes.
 */
#include "tables/fsrwire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Spaces are skipped only between byte pairs, so the two digits of a byte must stand together:
// "0002 00" gives 00 02 00. A single digit left at the end is dropped without notice, and
// std::stoi throws on a pair that does not start as a number.
Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs a writer on a buffer large enough for any request; the bytes written, or nothing with
// ok false.
Bytes written(const std::function<bool(wire_out&)>& write, bool* ok = nullptr) {
    // Each call reuses this buffer, so the result is returned as a copy that ends at out.cur;
    // bytes of an earlier, longer request may still lie beyond it.
    static unsigned char buffer[4096];
    wire_out out = wire_writer(buffer, sizeof buffer);
    const bool done = write(out);
    if (ok != nullptr) *ok = done;
    return done ? Bytes(buffer, out.cur) : Bytes{};
}

// Everything but the mode is zero: no key value, link 0 and no fast word, so a case sets only the
// fields it is about.
fsw_read plain_read(uint16_t mode) {
    fsw_read r{};
    r.mode = mode;
    return r;
}

// The fill is not bounded here, so n must fit in bytes. A case that needs a length above 500
// raises k.length afterwards.
fsw_keyval key_of(int n, unsigned char fill) {
    fsw_keyval k{};
    k.length = static_cast<uint16_t>(n);
    std::memset(k.bytes, fill, n);
    return k;
}

// --- What the writers put on the wire ------------------------------------------------------

struct WriteCase {
    const char* name;
    std::function<bool(wire_out&)> write;
    Bytes expected;
};

// The lambdas run after this function has returned, so those that use its locals capture them by
// copy ([=]); a reference capture would dangle.
std::vector<WriteCase> write_cases() {
    fsw_read with_key = plain_read(5);
    with_key.value = key_of(500, 0x41);
    fsw_read with_fast = plain_read(0);
    with_fast.with_fast = true;
    with_fast.fast = 1;
    fsw_read hinted = plain_read(0);
    hinted.hint_kind = 2;
    hinted.key = 3;
    hinted.hint_table = 300;
    hinted.tick = 7;
    fsw_open printf_open{};
    std::strcpy(printf_open.name, "printf 'a  b\\nc\\n'");
    std::strcpy(printf_open.abbreviation, "SYS");
    printf_open.columns = 2;
    printf_open.record_length = 510;
    // On the wire this is 36 bytes: 18 of numbers, the name padded with zeros to 13, the storage
    // byte at offset 31 and four zero bytes. Type 306 shows as 0132.
    fsw_column c2{};
    c2.position = 255;
    c2.type = 306;
    c2.length = 255;
    c2.dimension = 1;
    std::strcpy(c2.name, "C2");
    c2.storage = 255;
    // The entry has a fixed size whatever the number of parts: 16 four-byte positions and 16
    // descending bytes, the unused ones zero. With two parts set, 56 bytes of positions and 14 of
    // flags are left as padding.
    fsw_key key{};
    std::strcpy(key.name, "K1");
    key.unique = 1;
    key.parts = 2;
    key.position[0] = 0x10;
    key.position[1] = 0x0102;
    key.descending[1] = 1;
    fsw_cursor cursor{};
    cursor.mode = 0x100;
    cursor.high = key_of(2, 0x7A);
    cursor.link = 1;
    cursor.option = 40;
    cursor.hint_table = 5;
    fsw_sizes sizes{{48, 4, 0, 0, 0, 0, 0, 8}};

    // The start of a mode 0 read, the same in the versions used here. What follows it depends on
    // the version: a hint table of one byte below 11 and two from 11, a four-byte tick from 7, and
    // a fast word at 20 when with_fast is set.
    const Bytes read_head = hex("0000 00 0000 0000 00 00 00020000");
    // A string goes out as two 16-bit numbers and its UTF-8 bytes. The first number counts the
    // bytes plus 2 for the second number, which counts characters: E9 74 E9 becomes five bytes,
    // hence 0007 0003.
    return {
        {"EmptyString", [](wire_out& o) { return fsw_put_str(o, ""); }, hex("0002 0000")},
        {"ShortString", [](wire_out& o) { return fsw_put_str(o, "SYS"); }, hex("0005 0003 535953")},
        {"EightBitCharacterTravelsAsUtf8", [](wire_out& o) { return fsw_put_str(o, "\xE9t\xE9"); },
         hex("0007 0003 C3A9 74 C3A9")},
        {"TableNumberOneByteBelow11", [](wire_out& o) { return fsw_put_tabno(o, 200, 10); }, hex("C8")},
        {"TableNumberTopBitsFrom11", [](wire_out& o) { return fsw_put_tabno(o, 300, 11); }, hex("012C")},
        {"TableNumberHighestFrom11", [](wire_out& o) { return fsw_put_tabno(o, 1023, 20); }, hex("03FF")},
        {"ReadMode5CarriesTheWholeKey", [=](wire_out& o) { return fsw_put_read(o, with_key, 20); },
         cat({hex("0000 00 0005 01F4"), Bytes(500, 0x41), hex("00 00 00020000 0000 00000000")})},
        {"ReadMode2HasAnEmptyKey", [](wire_out& o) { return fsw_put_read(o, plain_read(2), 20); },
         hex("0000 00 0002 0000 00 00 00020000 0000 00000000")},
        {"ReadAt6HasNoTick", [](wire_out& o) { return fsw_put_read(o, plain_read(0), 6); },
         cat({read_head, hex("00")})},
        {"ReadAt10OneByteHintTableThenTick", [](wire_out& o) { return fsw_put_read(o, plain_read(0), 10); },
         cat({read_head, hex("00 00000000")})},
        {"ReadAt11TwoByteHintTable", [=](wire_out& o) { return fsw_put_read(o, hinted, 11); },
         hex("0203 00 0000 0000 00 00 00020000 012C 00000007")},
        {"ReadAt20FastWordAfterTick", [=](wire_out& o) { return fsw_put_read(o, with_fast, 20); },
         cat({read_head, hex("0000 00000000 00000001")})},
        {"CursorAt20", [=](wire_out& o) { return fsw_put_cursor(o, cursor, 20); },
         hex("0000 00 0100 0000 0002 7A7A 01 00000028 00020000 0005")},
        {"OpenAt14HasNoMarker", [=](wire_out& o) { return fsw_put_open(o, printf_open, 14); },
         cat({hex("00 0014 0012"), text_bytes("printf 'a  b\\nc\\n'"),
              hex("0005 0003 535953 0002 0000 0002 00 000001FE")})},
        {"OpenAt15HasMarker", [=](wire_out& o) { return fsw_put_open(o, printf_open, 15); },
         cat({hex("00 00 0014 0012"), text_bytes("printf 'a  b\\nc\\n'"),
              hex("0005 0003 535953 0002 0000 0002 00 000001FE")})},
        {"ColumnEntry", [=](wire_out& o) { return fsw_put_column(o, c2); },
         hex("00000000 000000FF 0000 0132 00FF 0000 0001 43320000000000000000000000 FF 00000000")},
        {"KeyEntry", [=](wire_out& o) { return fsw_put_key(o, key); },
         cat({hex("4B31 0000000000000000000000 01 02 00 00000010 00000102"), Bytes(56, 0),
              hex("00 01"), Bytes(14, 0)})},
        {"SevenSectionsBelow7", [=](wire_out& o) {
             // The captured sizes are const inside the lambda, so a copy is changed. Version 6 has
             // no place for the eighth size, and seven words come out.
             fsw_sizes seven = sizes;
             seven.size[7] = 0;
             return fsw_put_sizes(o, seven, 6);
         }, hex("0030 0004 0000 0000 0000 0000 0000")},
        {"EightSectionsFrom7", [=](wire_out& o) { return fsw_put_sizes(o, sizes, 7); },
         hex("0030 0004 0000 0000 0000 0000 0000 0008")},
        {"KeyValue", [](wire_out& o) { return fsw_put_keyval(o, key_of(3, 1)); }, hex("0003 010101")},
    };
}

class Writes : public testing::TestWithParam<WriteCase> {};

TEST_P(Writes, ExactBytes) {
    bool ok = false;
    const Bytes got = written(GetParam().write, &ok);
    // A refused write yields empty bytes, so the result is checked before the comparison to report
    // the refusal itself.
    ASSERT_TRUE(ok);
    EXPECT_EQ(got, GetParam().expected);
}

// The case name becomes part of the test's name, so it must be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, Writes, testing::ValuesIn(write_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- What the writers refuse -------------------------------------------------------------

struct RefuseCase {
    const char* name;
    std::function<bool(wire_out&)> write;
};

class WriterRefuses : public testing::TestWithParam<RefuseCase> {};

TEST_P(WriterRefuses, NothingUsable) {
    // Starts as true so that the test passes only if the writer's refusal was really stored. Bytes
    // put in the buffer before the refusal are not looked at.
    bool ok = true;
    written(GetParam().write, &ok);
    EXPECT_FALSE(ok);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, WriterRefuses,
    testing::Values(
        RefuseCase{"TableNumberAbove255Below11", [](wire_out& o) { return fsw_put_tabno(o, 256, 10); }},
        RefuseCase{"TableNumberAbove1023", [](wire_out& o) { return fsw_put_tabno(o, 1024, 20); }},
        RefuseCase{"StringOver255Bytes", [](wire_out& o) {
                       // The limit counts encoded bytes, not characters: 128 characters would fit,
                       // but each takes two bytes.
                       const std::string s(128, '\xE9');  // 256 UTF-8 bytes
                       return fsw_put_str(o, s.c_str());
                   }},
        RefuseCase{"KeyValueOver500", [](wire_out& o) {
                       // The length is raised after the fill, so key_of writes only 500 bytes
                       // while the writer sees 501.
                       fsw_keyval k = key_of(500, 1);
                       k.length = 501;
                       return fsw_put_keyval(o, k);
                   }},
        RefuseCase{"FastWordBelow20", [](wire_out& o) {
                       // A field that the version cannot carry makes the writer fail; it is not
                       // left out silently.
                       fsw_read r = plain_read(0);
                       r.with_fast = true;
                       return fsw_put_read(o, r, 19);
                   }},
        RefuseCase{"MarkerBelow15", [](wire_out& o) {
                       // Only a marker that is set is refused: the same version writes an open
                       // whose marker is zero.
                       fsw_open op{};
                       op.marker = 1;
                       return fsw_put_open(o, op, 14);
                   }},
        RefuseCase{"SectionOver7FFFBelow14", [](wire_out& o) {
                       fsw_sizes s{{0x8000}};
                       return fsw_put_sizes(o, s, 13);
                   }},
        RefuseCase{"NoRoom", [](wire_out&) {
                       // "SYS" needs 2 + 2 + 3 = 7 bytes, one more than there is. The case uses
                       // its own writer and ignores the one it is handed.
                       unsigned char small[6];
                       wire_out tiny = wire_writer(small, sizeof small);
                       return fsw_put_str(tiny, "SYS");
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What the readers refuse -------------------------------------------------------------

struct ReadCase {
    const char* name;
    Bytes input;
    std::function<bool(wire_in&)> read;
};

// This and the next helpers give each reader the one signature that ReadCase stores. The decoded
// value is thrown away, since only acceptance or refusal counts.
bool read_str(wire_in& in) {
    char text[FSW_TEXT];
    return fsw_get_str(in, text);
}
bool read_key(wire_in& in) {
    fsw_keyval k;
    return fsw_get_keyval(in, &k);
}
// Returns a reader bound to one version, captured by value because the call comes after this
// function has ended.
std::function<bool(wire_in&)> read_tabno(int version) {
    return [version](wire_in& in) {
        uint16_t n;
        return fsw_get_tabno(in, &n, version);
    };
}
std::function<bool(wire_in&)> read_read(int version) {
    return [version](wire_in& in) {
        fsw_read r;
        return fsw_get_read(in, &r, version);
    };
}
std::function<bool(wire_in&)> read_sizes(int version) {
    return [version](wire_in& in) {
        fsw_sizes s;
        return fsw_get_sizes(in, &s, version);
    };
}
bool read_column(wire_in& in) {
    fsw_column c;
    return fsw_get_column(in, &c);
}
bool read_key_entry(wire_in& in) {
    fsw_key k;
    return fsw_get_key(in, &k);
}

class ReaderRefuses : public testing::TestWithParam<ReadCase> {};

TEST_P(ReaderRefuses, CutOrOutOfBounds) {
    wire_in in = wire_reader(GetParam().input.data(), GetParam().input.size());
    EXPECT_FALSE(GetParam().read(in));
}

// Most inputs miss a limit by one. In StringCut, 0005 promises the count and three characters but
// two follow; 0400 is table number 1024, above 1023; SectionsCut has seven words where version 7
// reads eight. KeyEntryOver16Parts is a full 96 bytes, so only its part count, 0x11 = 17 at offset
// 14, can be the reason.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReaderRefuses,
    testing::Values(
        ReadCase{"StringCut", hex("0005 0003 5359"), read_str},
        ReadCase{"StringLengthBelow2", hex("0001 0000"), read_str},
        ReadCase{"StringOver255Bytes", cat({hex("0102 0100"), Bytes(256, 0x41)}), read_str},
        ReadCase{"StringOverTheCallersBound", cat({hex("0082 0080"), Bytes(128, 0x41)}),
                 [](wire_in& in) {
                     // The caller may set a bound below the general 255 bytes: these 128 bytes are
                     // refused only because of the 127 passed here.
                     char text[FSW_TEXT];
                     return fsw_get_str(in, text, 127);
                 }},
        ReadCase{"KeyValueOver500", cat({hex("01F5"), Bytes(501, 1)}), read_key},
        ReadCase{"KeyValueCut", hex("0004 0102"), read_key},
        ReadCase{"TableNumberFirstByteBeyondTopBits", hex("0400"), read_tabno(11)},
        ReadCase{"TableNumberCut", hex("01"), read_tabno(11)},
        ReadCase{"ReadLinkAbove8", hex("0000 00 0000 0000 00 09 00020000 0000 00000000"), read_read(20)},
        ReadCase{"ReadWithoutTickFrom7", hex("0000 00 0000 0000 00 00 00020000 0000"), read_read(7)},
        ReadCase{"SectionOver7FFFBelow14", hex("8000 0000 0000 0000 0000 0000 0000 0000"), read_sizes(13)},
        ReadCase{"SectionsCut", hex("0000 0000 0000 0000 0000 0000 0000"), read_sizes(7)},
        ReadCase{"ColumnEntryShort", Bytes(35, 0), read_column},
        ReadCase{"KeyEntryOver16Parts", cat({Bytes(14, 0), hex("11"), Bytes(81, 0)}), read_key_entry}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Readers on the bytes the clients send -------------------------------------------------

TEST(Readers, TheOpenOfACommandOutputTable) {
    // From version 15 the body starts with two bytes, mode and marker. After the strings come two
    // columns, zero keys and 000001FE, a record length of 510.
    const Bytes body = cat({hex("00 00 0014 0012"), text_bytes("printf 'a  b\\nc\\n'"),
                            hex("0005 0003 535953 0002 0000 0002 00 000001FE")});
    wire_in in = wire_reader(body.data(), body.size());
    fsw_open o;
    ASSERT_TRUE(fsw_get_open(in, &o, 20));
    EXPECT_STREQ(o.name, "printf 'a  b\\nc\\n'");
    EXPECT_STREQ(o.abbreviation, "SYS");
    EXPECT_STREQ(o.physical, "");
    EXPECT_EQ(o.columns, 2);
    EXPECT_EQ(o.keys, 0);
    EXPECT_EQ(o.record_length, 510u);
    EXPECT_EQ(wire_left(in), 0u);
}

TEST(Readers, ReadEndingBeforeTheFastWordReadsZero) {
    // The body ends right after the tick. The end of input at the fast word means that there is
    // none, whereas a missing tick is refused from version 7.
    const Bytes body = hex("0000 00 0002 0000 00 00 00020000 0000 00000000");
    wire_in in = wire_reader(body.data(), body.size());
    fsw_read r;
    ASSERT_TRUE(fsw_get_read(in, &r, 20));
    EXPECT_FALSE(r.with_fast);
    EXPECT_EQ(r.fast, 0u);
    EXPECT_EQ(r.mode, 2);
}

TEST(Readers, ReadStopsAfterItsFieldsSoTheNextCodeStays) {
    // The final 09 does not belong to the read. The reader must leave it in place, because a
    // caller takes the next request code from there.
    const Bytes body = hex("0000 00 0000 0000 00 00 00020000 0000 00000000 00000001 09");
    wire_in in = wire_reader(body.data(), body.size());
    fsw_read r;
    ASSERT_TRUE(fsw_get_read(in, &r, 20));
    EXPECT_TRUE(r.with_fast);
    EXPECT_EQ(r.fast, 1u);
    ASSERT_EQ(wire_left(in), 1u);
    EXPECT_EQ(*in.cur, 9);
}

TEST(Readers, ColumnNameComesFromItsFieldOnly) {
    // The name occupies bytes 18 to 30 and the storage byte follows at 31. With all 13 name bytes
    // filled, a copy that looked for a terminator would run into the storage byte; the reader
    // keeps 12 characters and ends them itself.
    Bytes entry(36, 0);
    std::memset(entry.data() + 18, 'N', 13);  // no terminator in the 13 bytes
    entry[31] = 0x7F;
    wire_in in = wire_reader(entry.data(), entry.size());
    fsw_column c;
    ASSERT_TRUE(fsw_get_column(in, &c));
    EXPECT_EQ(std::string(c.name), std::string(12, 'N'));
    EXPECT_EQ(c.storage, 0x7F);
}

TEST(Readers, UnknownCharactersKeepTheirLowByte) {
    // Text in memory has one byte per character, so 4E2D is cut to 2D, which is "-". The length
    // 0005 covers the count and the three UTF-8 bytes.
    const Bytes body = hex("0005 0001 E4B8AD");  // U+4E2D
    wire_in in = wire_reader(body.data(), body.size());
    char text[FSW_TEXT];
    ASSERT_TRUE(fsw_get_str(in, text));
    EXPECT_STREQ(text, "-");
}

struct CountCase {
    const char* name;
    fsw_sizes sizes;
    // The result expected from fsw_counts; when it is false, the counts below are not compared.
    bool whole;
    int counts[FSW_SECTIONS];
    // Selects the cell widths: with 'S' an expression takes 24 bytes and a class 8, with 'N' 12
    // and 4.
    char release = 'S';
};

class SectionCounts : public testing::TestWithParam<CountCase> {};

TEST_P(SectionCounts, WholeCellsOnly) {
    int counts[FSW_SECTIONS] = {};
    ASSERT_EQ(fsw_counts(GetParam().sizes, counts, GetParam().release), GetParam().whole);
    if (!GetParam().whole) return;
    for (int i = 0; i < FSW_SECTIONS; ++i) EXPECT_EQ(counts[i], GetParam().counts[i]) << i;
}

// Each size must be a whole multiple of its section's cell width. In EveryWidth the widths are 24,
// 4, 20, 2, 1, 8, 24 and 8, so 48 bytes of expressions count as 2. Under 'S', 36 bytes are one and
// a half expressions and are refused, while 'N' takes them as 3.
INSTANTIATE_TEST_SUITE_P(
    Fields, SectionCounts,
    testing::Values(CountCase{"Empty", {}, true, {}},
                    CountCase{"EveryWidth", {{48, 8, 40, 6, 5, 16, 24, 16}}, true, {2, 2, 2, 3, 5, 2, 1, 2}},
                    CountCase{"ExpressionsAtTheOlderWidth", {{36}}, false, {}},
                    CountCase{"ClassesAtTheOlderWidth", {{0, 0, 0, 0, 0, 4}}, false, {}},
                    CountCase{"DecimalsNotWhole", {{0, 0, 17}}, false, {}},
                    // The older release: expressions of 12 bytes and classes of 4.
                    CountCase{"OlderReleaseEveryWidth", {{36, 8, 40, 6, 5, 12, 24}}, true, {3, 2, 2, 3, 5, 3, 1}, 'N'},
                    CountCase{"OlderReleaseExpressionsNotWhole", {{30}}, false, {}, 'N'}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What a writer writes at a version, the reader of that version reads back -------------------

class RoundTrip : public testing::TestWithParam<int> {};

// A failed ASSERT returns from this helper only, so the caller still goes on to the next layout.
template <typename T>
void expect_round_trip(const T& sent, bool (*put)(wire_out&, const T&, int),
                       bool (*get)(wire_in&, T*, int), int version) {
    unsigned char buffer[2048];
    wire_out out = wire_writer(buffer, sizeof buffer);
    ASSERT_TRUE(put(out, sent, version));
    // The reader is given exactly the bytes written, so the final check for nothing left shows
    // that both sides agree on the length.
    wire_in in = wire_reader(buffer, static_cast<size_t>(out.cur - buffer));
    T back;
    ASSERT_TRUE(get(in, &back, version));
    EXPECT_TRUE(back == sent);
    EXPECT_EQ(wire_left(in), 0u);
}

// Each field that a version does not carry has to stay zero here, or the value read back could not
// equal the one sent.
TEST_P(RoundTrip, EveryLayout) {
    const int v = GetParam();
    fsw_read r{};
    r.hint_kind = 1;
    r.key = 2;
    r.parts = 3;
    r.mode = 0x405;
    r.value = key_of(500, 0x33);
    // The highest link the reader accepts; 9 is refused.
    r.link = 8;
    std::strcpy(r.trace, "src/demo:12 \xE9");
    // 255 is the largest number that fits the single byte below version 11; from 11 on, 1000 needs
    // the second byte and stays under 1023.
    r.hint_table = v < 11 ? 255 : 1000;
    r.tick = v < 7 ? 0 : 99;
    r.with_fast = v >= 20;
    r.fast = v >= 20 ? 1 : 0;
    expect_round_trip(r, fsw_put_read, fsw_get_read, v);

    fsw_cursor c{};
    c.key = 1;
    c.low = key_of(500, 1);
    c.high = key_of(500, 2);
    c.option = 0xFFFFFFFF;
    c.hint_table = 7;
    // fast stays zero, so a fast word that is present with value 0 must come back as present.
    c.with_fast = v >= 20;
    expect_round_trip(c, fsw_put_cursor, fsw_get_cursor, v);

    fsw_open o{};
    o.mode = 0x10;
    o.marker = v >= 15 ? 2 : 0;
    // The longest string allowed on the wire; the terminator after it comes from the zeroed
    // struct.
    std::memset(o.name, 'n', 255);
    std::strcpy(o.abbreviation, "ABV");
    std::strcpy(o.physical, "dat/x");
    o.columns = 300;
    o.keys = 4;
    o.record_length = 123456;
    expect_round_trip(o, fsw_put_open, fsw_get_open, v);

    // 0x7FF8 is 32760, or 1365 expressions of 24 bytes, and stays within the 0x7FFF limit that
    // holds below version 14.
    fsw_sizes s{{0x7FF8, 4, 20, 2, 1, 8, 24, 0}};
    if (v >= 7) s.size[7] = 8;
    expect_round_trip(s, fsw_put_sizes, fsw_get_sizes, v);
}

// The versions stand on both sides of the layout changes: 6 and 7 for the tick and the eighth
// section, 10 and 11 for the table number's width, 14 and 15 for the marker, and 20 for the fast
// word. A new layout change needs its own pair here.
INSTANTIATE_TEST_SUITE_P(Versions, RoundTrip, testing::Values(0, 6, 7, 10, 11, 14, 15, 20),
                         [](const auto& info) { return "V" + std::to_string(info.param); });

}  // namespace
