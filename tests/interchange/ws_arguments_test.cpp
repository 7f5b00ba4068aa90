// Arguments sent back after a web-service call: which elements go, in which form, and objects
// met through references.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "comm/channel.h"
#include "comm/classes.h"
#include "comm/request.h"
#include "comm/varaccess.h"
#include "comm/wsmsg.h"
#include "foundation/cbu.h"
#include "foundation/memgroup.h"
#include "interchange/wsreply.h"
#include "support/bytes.h"
#include "support/var_fixture.h"

namespace {

using tvltest::Indexes;
using tvltest::chars::bytes;
using tvltest::chars::hex;

constexpr uint16_t OBJECT_CODE = 96;  // a class code: its low six bits are 32

class Arguments : public tvltest::Variables {
protected:
    void SetUp() override {
        Variables::SetUp();
        program = make_class("P", 8192, 16, true);
        ASSERT_GT(program, 0);
    }
    void TearDown() override {
        if (object != 0) cbu_free(object);
        if (channel_group != 0) {
            Com[ID] = nullptr;
            tvg_free(channel_group);
            close(own_fd);
            close(peer_fd);
        }
    }

    // An object class `name` of type code `code` with an Integer member A and a second member
    // of that name and type (values in the objects), and one object of it, bound to the class.
    void make_object_class(const char* name, uint16_t code, const char* second, unsigned type) {
        object_class = make_class(name, 4096, 8, true, 9);
        make_var(object_class, "A", TYP_INTEGER, 0);
        make_var(object_class, second, type, 0);
        s_cls* c = Class[object_class];
        c->object_type = code;
        cher_var(object_class, "A")->bit_offset = 0;
        cher_var(object_class, second)->bit_offset = 1;
        used = c->used;
        cbu_free(c->values);
        c->values = 0;
        ASSERT_EQ(cbu_new(2, obj_tvg_get(nullptr, nullptr), used + 1 + 2, &object, "object"), 0);
        ASSERT_EQ(setvbf(object_class, object), 0);
    }
    // An object class of two Integer members A and B (values in the objects) and one object
    // whose flag byte is `flag`; A's change bit set, B's not.
    void make_object(unsigned char flag) {
        make_object_class("OBJ", OBJECT_CODE, "B", TYP_INTEGER);
        ASSERT_EQ(tvltest::put(cher_var(object_class, "A"), {0}, 11), 0);
        ASSERT_EQ(tvltest::put(cher_var(object_class, "B"), {0}, 22), 0);
        ASSERT_EQ(setvbit(cher_var(object_class, "A"), 1, Indexes{0}.data()), 0);
        ASSERT_EQ(setvbf(object_class, 0), 0);
        cbu_bu(object)[used] = flag;
    }
    // A reference variable of the program class pointing at the object.
    varan* reference(const char* name) {
        varan* r = make_var(program, name, OBJECT_CODE, 0);
        tvltest::Value v;
        v.r.type = TYP_STRUCT;
        v.r.obj_type = OBJECT_CODE;
        v.r.obj_ref = object;
        EXPECT_EQ(assign(r, Indexes{0}.data(), 1, v.get()), 0) << Errmes;
        return r;
    }

    void open_channel(int protocol) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        own_fd = sv[0];
        peer_fd = sv[1];
        channel_group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "ws arguments test");
        ASSERT_EQ(i_tcom(ID, nullptr, channel_group, COM_PIPE, own_fd, own_fd, own_fd, own_fd, 6,
                         nullptr),
                  ID);
        ASSERT_EQ(setProtocolVersion(ID, protocol), 0);
    }
    std::string sent() {
        EXPECT_EQ(flushreq(ID), 0);
        return tvltest::chars::available(peer_fd);
    }

    static constexpr int ID = 7;
    int program = 0;
    int object_class = 0;
    int used = 0;
    uint64_t object = 0;
    uint32_t channel_group = 0;
    int own_fd = -1;
    int peer_fd = -1;
};

// An Integer element: head (number, index) and its typed value record.
std::string integer_element(int number, int index, int value, int level = -1) {
    std::string out;
    if (level >= 0) out += bytes({0, level});
    return out + bytes({0, number, 0, index, 0x2E, 0, 0, 0, 0, value});
}

// --- Which elements of a dynamic array go ---------------------------------------------------

struct dynamic_case {
    const char* name;
    const char* flags;  // null: no flag text
    std::vector<int> sent_elements;
};
void PrintTo(const dynamic_case& c, std::ostream* os) { *os << c.name; }

class DynamicArray : public Arguments, public ::testing::WithParamInterface<dynamic_case> {};

// The caller sent 2 elements; the array holds 5 after the call (elements 0 to 4).
TEST_P(DynamicArray, SendsFlaggedAndNewElements) {
    const dynamic_case& c = GetParam();
    varan* d = make_var(program, "D", TYP_INTEGER, 0, {DYNAMIC_SIZE}, {0});
    for (int i = 0; i < 5; ++i) ASSERT_EQ(tvltest::put(d, {static_cast<int16_t>(i)}, 10 + i), 0);
    std::string out;
    ws_objects lists;
    int counter = 0;
    const std::string_view flags = c.flags ? std::string_view(c.flags, 3) : std::string_view();
    ASSERT_EQ(serialize_back_variable(d, 2, 3, out, 66, c.flags ? &flags : nullptr, lists, 0,
                                      &counter),
              0);
    std::string expected;
    for (int i : c.sent_elements) expected += integer_element(3, i, 10 + i);
    EXPECT_EQ(hex(out), hex(expected));
    EXPECT_EQ(counter, static_cast<int>(c.sent_elements.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, DynamicArray,
    ::testing::Values(dynamic_case{"SecondFlagged", "\1\0\1", {1, 2, 3, 4}},
                      dynamic_case{"BothFlagged", "\1\1\1", {0, 1, 2, 3, 4}},
                      dynamic_case{"NoneFlagged", "\1\0\0", {2, 3, 4}},
                      dynamic_case{"NoFlagText", nullptr, {0, 1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A static array sends only its flagged elements; a flag text shorter than the count sent
// counts its missing bytes as 0.
TEST_F(Arguments, StaticArraySendsFlaggedElements) {
    varan* a = make_var(program, "S", TYP_INTEGER, 0, {4}, {1});
    for (int i = 0; i < 4; ++i) ASSERT_EQ(tvltest::put(a, {static_cast<int16_t>(1 + i)}, 20 + i), 0);
    std::string out;
    ws_objects lists;
    int counter = 0;
    const std::string_view flags("\1\0\1", 3);
    ASSERT_EQ(serialize_back_variable(a, 4, 0, out, 66, &flags, lists, 0, &counter), 0);
    EXPECT_EQ(hex(out), hex(integer_element(0, 1, 21)));
    EXPECT_EQ(counter, 1);
}

// An element that cannot be read ends the variable with its error; the elements before it stay
// whole, and nothing of the failed one is left.
int third_fails(varan*, int16_t* indexes, int n, res_u* value, res_u* mode) {
    if (value == nullptr || mode != nullptr) return 0;  // reset, write
    if (n == 1 && indexes[0] == 3) return err_tvl(50, "third element");
    value->type = TYP_INTEGER;
    value->int_val = n == 1 ? indexes[0] : 0;
    return 0;
}

TEST_F(Arguments, UnreadableElementEndsTheVariable) {
    const int16_t size = 4, low = 1;
    ASSERT_EQ(cre_var(program, "F", TYP_INTEGER, 0, &size, &low, 1, third_fails, 0, 0), 0) << Errmes;
    std::string out;
    ws_objects lists;
    int counter = 0;
    EXPECT_EQ(serialize_back_variable(cher_var(program, "F"), 0, 1, out, 66, nullptr, lists, 0,
                                      &counter),
              -50);
    EXPECT_EQ(hex(out), hex(integer_element(1, 0, 1) + integer_element(1, 1, 2)));
    EXPECT_EQ(counter, 2);
}

// --- Element forms ----------------------------------------------------------------------------

struct form_case {
    const char* name;
    unsigned type;
    int length;
    std::function<void(varan*)> fill;
    std::string value;  // the bytes after the element head
};
void PrintTo(const form_case& c, std::ostream* os) { *os << c.name; }

class Forms : public Arguments, public ::testing::WithParamInterface<form_case> {};

TEST_P(Forms, ElementAfterItsHead) {
    const form_case& c = GetParam();
    varan* v = make_var(program, "V", c.type, c.length);
    c.fill(v);
    for (int protocol : {66, 68}) {
        std::string out;
        ws_objects lists;
        int counter = 0;
        ASSERT_EQ(serialize_back_variable(v, 0, 2, out, protocol, nullptr, lists, 0, &counter), 0);
        const std::string head = protocol >= 68 ? bytes({0, 0, 0, 2, 0, 0}) : bytes({0, 2, 0, 0});
        EXPECT_EQ(hex(out), hex(head + c.value)) << protocol;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, Forms,
    ::testing::Values(
        form_case{"Shortint", TYP_SHORTINT, 0,
                  [](varan* v) { ASSERT_EQ(tvltest::put(v, {0}, 0x1234), 0); },
                  bytes({0x2D, 0x00, 0x12, 0x34})},
        form_case{"NegativeShortint", TYP_SHORTINT, 0,
                  [](varan* v) { ASSERT_EQ(tvltest::put(v, {0}, -2), 0); },
                  bytes({0x2D, 0x00, 0xFF, 0xFE})},
        form_case{"Integer", TYP_INTEGER, 0,
                  [](varan* v) { ASSERT_EQ(tvltest::put(v, {0}, 7), 0); },
                  bytes({0x2E, 0, 0, 0, 0, 7})},
        form_case{"CharAsTypedRecord", TYP_CHARU, 5,
                  [](varan* v) { ASSERT_EQ(tvltest::put(v, {0}, "ab"), 0); },
                  bytes({0x7A, 2, 0, 'a', 0, 'b', 0, 0})},
        form_case{"WorkingStringAsBlobRecord", TYP_CLBFILE, 0,
                  [](varan* v) { ASSERT_EQ(tvltest::put(v, {0}, "h\xe9"), 0); },
                  bytes({0x7D, 4, 0, 0, 0, 3, 'h', 0xC3, 0xA9})}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Objects --------------------------------------------------------------------------------

// An object whose member refers to the object itself: its members would follow without end, so
// writing it fails with error 135 and leaves every member unbound.
TEST_F(Arguments, ReferenceCycleIsASerializationError) {
    constexpr uint16_t SELF_CODE = 160;  // a class code of its own (low six bits 32)
    make_object_class("SELF", SELF_CODE, "R", SELF_CODE);
    tvltest::Value self;
    self.r.type = TYP_STRUCT;
    self.r.obj_type = SELF_CODE;
    self.r.obj_ref = object;
    ASSERT_EQ(assign(cher_var(object_class, "R"), Indexes{0}.data(), 1, self.get()), 0) << Errmes;
    ASSERT_EQ(setvbit(cher_var(object_class, "R"), 1, Indexes{0}.data()), 0);
    ASSERT_EQ(setvbf(object_class, 0), 0);
    cbu_bu(object)[used] = WS_OBJECT_CHANGED;
    varan* r = make_var(program, "RS", SELF_CODE, 0);
    ASSERT_EQ(assign(r, Indexes{0}.data(), 1, self.get()), 0) << Errmes;
    std::string out;
    ws_objects lists;
    lists.classes = {SELF_CODE};
    int counter = 0;
    EXPECT_EQ(serialize_back_variable(r, 0, 0, out, 68, nullptr, lists, 0, &counter),
              -WS_SERIALIZATION);
    EXPECT_EQ(Errtvl, WS_SERIALIZATION);
    EXPECT_TRUE(lists.path.empty());
    EXPECT_EQ(cher_var(object_class, "R")->instance, 0u);
    // The object no longer refers to itself when it goes.
    ASSERT_EQ(setvbf(object_class, object), 0);
    tvltest::Value none;
    none.r.type = TYP_STRUCT;
    none.r.obj_type = SELF_CODE;
    EXPECT_EQ(assign(cher_var(object_class, "R"), Indexes{0}.data(), 1, none.get()), 0);
    ASSERT_EQ(setvbf(object_class, 0), 0);
    // The other cases find their object class by its type code: this one must not stay.
    EXPECT_EQ(free_class(object_class), 0);
}

// An object referenced by two arguments goes once with its members (A changed, so with its
// value; B unchanged, three zero bytes), the second time by position; it ends marked as sent.
TEST_F(Arguments, ObjectReferencedTwiceGoesWithItsMembersOnce) {
    make_object(0);
    reference("R1");
    reference("R2");
    varan* r1 = cher_var(program, "R1");
    varan* r2 = cher_var(program, "R2");
    std::string out;
    ws_objects lists;
    lists.classes = {7, OBJECT_CODE};
    int counter = 0;
    ASSERT_EQ(serialize_back_variable(r1, 0, 0, out, 68, nullptr, lists, 0, &counter), 0) << Errmes;
    ASSERT_EQ(serialize_back_variable(r2, 0, 1, out, 68, nullptr, lists, 0, &counter), 0) << Errmes;
    const std::string reference0 = bytes({0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    const std::string member_a = integer_element(0, 0, 11, 1);
    const std::string member_b = bytes({0, 1, 0, 1, 0, 0, 0, 0, 0});
    const std::string reference1 = bytes({0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(hex(out), hex(reference0 + member_a + member_b + reference1));
    EXPECT_EQ(counter, 4);
    EXPECT_EQ(lists.objects, std::vector<uint64_t>{object});
    EXPECT_EQ(cbu_bu(object)[used] & WS_OBJECT_SENT, WS_OBJECT_SENT);
    // The members' descriptors are bound to nothing again.
    EXPECT_EQ(cher_var(object_class, "A")->instance, 0u);
}

// An object whose member is a dynamic array: every element up to the highest one written goes,
// with its value when its change bit is set, else as three zero bytes.
TEST_F(Arguments, ObjectWithADynamicArrayMemberSendsItsElements) {
    object_class = make_class("OBJ", 4096, 8, true, 9);
    make_var(object_class, "D", TYP_INTEGER, 0, {DYNAMIC_SIZE}, {0});
    s_cls* c = Class[object_class];
    c->object_type = OBJECT_CODE;
    used = c->used;
    cbu_free(c->values);
    c->values = 0;
    ASSERT_EQ(cbu_new(2, obj_tvg_get(nullptr, nullptr), used + 1, &object, "object"), 0);
    ASSERT_EQ(setvbf(object_class, object), 0);
    varan* d = cher_var(object_class, "D");
    for (int16_t i = 0; i < 3; ++i) ASSERT_EQ(tvltest::put(d, {i}, 10 + i), 0) << Errmes;
    ASSERT_EQ(setvbit(d, 1, Indexes{1}.data()), 0);
    ASSERT_EQ(setvbf(object_class, 0), 0);
    std::string out;
    ws_objects lists;
    int counter = 0;
    ASSERT_EQ(serialize_back_object(object, object_class, out, 68, lists, 0, &counter), 0)
        << Errmes;
    const std::string unchanged0 = bytes({0, 1, 0, 0, 0, 0, 0, 0, 0});
    const std::string unchanged2 = bytes({0, 1, 0, 0, 0, 2, 0, 0, 0});
    EXPECT_EQ(hex(out), hex(unchanged0 + integer_element(0, 1, 11, 1) + unchanged2));
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(cbu_bu(object)[used] & WS_OBJECT_SENT, WS_OBJECT_SENT);
}

// An object already in the list: changed and not yet sent, it goes again with its members;
// otherwise by position only, or not at all when the element's flag byte is 0.
struct known_case {
    const char* name;
    unsigned char flag;
    bool with_flags;
    bool members;
    bool skipped;
};
void PrintTo(const known_case& c, std::ostream* os) { *os << c.name; }

class KnownObject : public Arguments, public ::testing::WithParamInterface<known_case> {};

TEST_P(KnownObject, PositionMembersOrNothing) {
    const known_case& c = GetParam();
    make_object(c.flag);
    varan* r = reference("R");
    std::string out;
    ws_objects lists;
    lists.objects = {5, object};
    int counter = 0;
    const std::string_view flags("\1\0", 2);
    ASSERT_EQ(serialize_back_variable(r, 1, 0, out, 66, c.with_flags ? &flags : nullptr, lists, 0,
                                      &counter),
              0);
    std::string expected;
    if (!c.skipped) {
        expected = bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
        if (c.members)
            expected += integer_element(0, 0, 11) + bytes({0, 1, 0, 0, 0, 0, 0});
    }
    EXPECT_EQ(hex(out), hex(expected));
    EXPECT_EQ(lists.objects.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, KnownObject,
    ::testing::Values(known_case{"Unchanged", 0, false, false, false},
                      known_case{"ChangedNotSent", WS_OBJECT_CHANGED, false, true, false},
                      known_case{"ChangedAndSent", WS_OBJECT_CHANGED | WS_OBJECT_SENT, false, false,
                                 false},
                      known_case{"UnchangedFlagZero", 0, true, false, true},
                      // Members to send: the element's flag byte does not hold them back.
                      known_case{"ChangedFlagZero", WS_OBJECT_CHANGED, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The whole reply ----------------------------------------------------------------------------

// A call at protocol 66 with a Shortint argument changed, an Integer argument not given as a
// variable, and an Integer argument whose flag text starts with 0: the value block, one element.
TEST_F(Arguments, ReplyOfACallThatRan) {
    open_channel(66);
    // Descriptors move as the sorted table takes new names: look them up once all exist.
    make_var(program, "S", TYP_SHORTINT, 0);
    make_var(program, "I", TYP_INTEGER, 0);
    make_var(program, "K", TYP_INTEGER, 0);
    varan* s = cher_var(program, "S");
    varan* i = cher_var(program, "I");
    varan* k = cher_var(program, "K");
    ASSERT_EQ(tvltest::put(s, {0}, 5), 0);
    ASSERT_EQ(tvltest::put(i, {0}, 6), 0);
    ASSERT_EQ(tvltest::put(k, {0}, 7), 0);
    param args[4] = {};
    args[0] = {s, 309, 102, 0, {}, {}, 0, {}};
    args[1] = {i, 309, 0, 0, {}, {}, 0, {}};
    args[2] = {k, 309, 102, 0, {}, {}, 0, {}};
    s_aws aws{};
    aws.args = args;
    aws.count = 3;
    const s_arg_def descriptors[3] = {{1, 1, 0, 301}, {1, 1, 0, 302}, {1, 1, 0, 302}};
    ws_objects lists;
    ASSERT_EQ(wsretu(ID, &aws, {std::string("\1\1", 2), std::string("\1\1", 2), std::string("\0\1", 2)},
                     nullptr, nullptr, nullptr, descriptors, lists),
              0);
    EXPECT_EQ(hex(sent()), hex(bytes({0, 0, 0, 2, 0, 0,                      // no return value
                                      0, 0, 0, 10, 0, 1,                      // one element
                                      0, 0, 0, 0, 0x2D, 0, 0, 5})));
}

// The return value and the element count at protocol 69 (4 bytes), then the timing block.
TEST_F(Arguments, ReturnValueAndCountAtProtocol69) {
    open_channel(69);
    tvltest::Value v;
    tvltest::integer(v, 9);
    s_aws aws{};
    param end{};
    aws.args = &end;
    ws_objects lists;
    ASSERT_EQ(wsretu(ID, &aws, {}, v.get(), nullptr, nullptr, nullptr, lists), 0);
    EXPECT_EQ(hex(sent()), hex(bytes({0, 0, 0, 6, 0x2E, 0, 0, 0, 0, 9,  // return value
                                      0, 0, 0, 4, 0, 0, 0, 0,             // no element
                                      0, 0, 0, 10, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0})));
}

}  // namespace
