#include "comm/velquist_rest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "comm/velquist.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "support/bytes.h"
#include "support/cbu_table.h"
#include "support/front_end_channel.h"
#include "support/object_class.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "values/result.h"

namespace {

using tvltest::frame;

using property = tvltest::class_property;

// Default declarations: each kind of text property, static and dynamic arrays, a blob of 1,024
// bytes (1,018 inline).
const std::vector<property> PROPERTIES = {
    {"VERB", TYP_CHARU, 10},
    {"PREFIX", TYP_CLBFILE, 0},
    {"ENTITIES", TYP_CHARU, 20, 8, 1},
    {"PARAMCOD", TYP_CHARU, 20, DYNAMIC_SIZE, 0},
    {"PARAMVAL", TYP_CLBFILE, 0, 8, 0},
    {"HEADERCOD", TYP_CHARU, 20, 8, 0},
    {"HEADERVAL", TYP_CHARU, 40, 8, 0},
    {"JSON", TYP_BLBFILE, 0},
};

// An object class declared like the classes of Tovrel objects (values in each object's
// instance buffer, none in the class) and one object of it, behind a front-end channel whose
// peer the test plays.
class Rest : public tvltest::FrontEndChannel {
protected:
    static constexpr int ID = 9;
    Rest() : FrontEndChannel(ID, "REST receiver test") {}

    void SetUp() override {
        ASSERT_EQ(tvltest::fresh_cbu_table(65536), 0);
        open_channel();
    }
    void TearDown() override {
        made.release();
        FrontEndChannel::TearDown();
    }

    // Declares the class (leaving out `missing`, with `changed` instead of its default) and
    // makes the object.
    void declare(const char* missing = nullptr, std::optional<property> changed = std::nullopt) {
        std::vector<property> properties;
        for (property p : PROPERTIES) {
            if (missing != nullptr && std::string(p.name) == missing) continue;
            if (changed && std::string(p.name) == changed->name) p = *changed;
            properties.push_back(p);
        }
        made.declare(properties, "REST class");
    }

    void send(const std::string& bytes) { ASSERT_TRUE(tvltest::put(peer_fd, tvltest::text_bytes(bytes))); }

    int receive() {
        VelquistResponse r;
        r.cls = cls;
        r.object = object;
        const int st = r.Receive();
        r.unloadVariables();
        return st;
    }

    varan* var(const char* name) {
        varan* v = nullptr;
        EXPECT_EQ(test_var(cls, name, &v), 1) << name;
        return v;
    }

    // Element k of a property of the object, as UTF-8 text (a blob: its bytes); nullopt when it
    // cannot be read.
    std::optional<std::string> read(const char* name, int k = 0) {
        varan* v = var(name);
        if (v == nullptr) return std::nullopt;
        const uint64_t saved = v->instance;
        v->instance = object;
        tvl::result value{};
        const int16_t index = static_cast<int16_t>(v->low + k);
        const int st = get_value(v, &index, v->ndim == 0 ? 0 : 1, reinterpret_cast<res_u*>(&value));
        v->instance = saved;
        std::optional<std::string> out;
        if (st >= 0) {
            if (value.type == TYP_BLBFILE)
                out = value.blob == nullptr
                          ? std::string()
                          : std::string(reinterpret_cast<char*>(value.blob + 4),
                                        (value.blob[0] << 24) | (value.blob[1] << 16) |
                                            (value.blob[2] << 8) | value.blob[3]);
            else
                out = convert::utf16::utf8(value.toU16string());
        }
        value.releaseGroup();
        return out;
    }

    // Entries 0 to n - 1 of an array property.
    std::vector<std::string> entries(const char* name, int n) {
        std::vector<std::string> out;
        for (int k = 0; k < n; ++k) out.push_back(read(name, k).value_or("<none>"));
        return out;
    }

    // The query parameters as the pairs of PARAMCOD and PARAMVAL entries, up to an empty name.
    std::map<std::string, std::string> params() {
        std::map<std::string, std::string> out;
        for (int k = 0; k < 8; ++k) {
            const std::string name = read("PARAMCOD", k).value_or("");
            if (name.empty()) break;
            out[name] = read("PARAMVAL", k).value_or("<none>");
        }
        return out;
    }

    tvltest::object_class made;
    int& cls = made.cls;
    uint64_t& object = made.object;
    tvltest::TempRoot root;
};

const std::string HEADER = R"({"method":"GET","url":"/a/b/c/d/e%41/f?x=1&y","b":"2","a":"1"})";

TEST_F(Rest, SpreadsOneRequestOverTheProperties) {
    declare();
    send(frame(1, HEADER) + frame(2, R"({"k")") + frame(3, ":1}"));
    std::vector<uint64_t> before;
    for (const property& p : PROPERTIES) before.push_back(var(p.name)->instance);

    ASSERT_EQ(receive(), 0) << Errmes;

    EXPECT_EQ(read("VERB"), "GET");
    EXPECT_EQ(read("PREFIX"), "/a/b/c/d");
    EXPECT_EQ(entries("ENTITIES", 3), (std::vector<std::string>{"eA", "f", ""}));
    EXPECT_EQ(params(), (std::map<std::string, std::string>{{"x", "1"}, {"y", "y"}}));
    EXPECT_EQ(entries("HEADERCOD", 3), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(entries("HEADERVAL", 3), (std::vector<std::string>{"1", "2", ""}));
    EXPECT_EQ(read("JSON"), R"({"k":1})");
    // Every descriptor has its earlier link back.
    for (size_t i = 0; i < PROPERTIES.size(); ++i)
        EXPECT_EQ(var(PROPERTIES[i].name)->instance, before[i]) << PROPERTIES[i].name;
    EXPECT_EQ(tvltest::chars::available(peer_fd), "");
}

// --- Binding ---------------------------------------------------------------------------------

struct binding_case {
    const char* name;
    const char* missing;
    std::optional<property> changed;
    int result;
    const char* detail;
};
void PrintTo(const binding_case& c, std::ostream* os) { *os << c.name; }

class Binding : public Rest, public ::testing::WithParamInterface<binding_case> {};

TEST_P(Binding, RefusesAClassWithoutTheProperties) {
    const binding_case& c = GetParam();
    declare(c.missing, c.changed);
    send(frame(1, HEADER) + frame(3, "{}"));
    raz_err();
    EXPECT_EQ(receive(), c.result);
    EXPECT_EQ(Errtvl, -c.result);
    EXPECT_STREQ(Errmes, c.detail);
    for (const property& p : PROPERTIES)
        if (c.missing == nullptr || std::string(p.name) != c.missing) {
            EXPECT_EQ(var(p.name)->instance, 0u) << p.name;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, Binding,
    ::testing::Values(
        binding_case{"MissingVerb", "VERB", std::nullopt, -6, "VERB"},
        binding_case{"MissingHeaderValues", "HEADERVAL", std::nullopt, -6, "HEADERVAL"},
        binding_case{"MissingJson", "JSON", std::nullopt, -6, "JSON"},
        // A working-string "JSON" passes the binding but not the body.
        binding_case{"JsonOfType381", nullptr, property{"JSON", TYP_CLBFILE, 0}, -10, "JSON"},
        binding_case{"JsonOfType378", nullptr, property{"JSON", TYP_CHARU, 10}, -10, "JSON"},
        binding_case{"TextOfAnotherType", nullptr, property{"VERB", TYP_INTEGER, 0}, -26,
                     "type 302 not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Paths, storage and refused input ---------------------------------------------------------

struct request_case {
    const char* name;
    std::string header;
    int result;
    std::map<std::string, std::vector<std::string>> expected;  // property -> first entries
    const char* detail = "";
};
void PrintTo(const request_case& c, std::ostream* os) { *os << c.name; }

class Requests : public Rest, public ::testing::WithParamInterface<request_case> {};

TEST_P(Requests, StoresOrRefuses) {
    const request_case& c = GetParam();
    declare();
    send(frame(1, c.header) + frame(3, "[1]"));
    raz_err();
    EXPECT_EQ(receive(), c.result) << Errmes;
    if (c.result < 0) { EXPECT_STREQ(Errmes, c.detail); }
    for (const auto& [name, values] : c.expected)
        EXPECT_EQ(entries(name.c_str(), static_cast<int>(values.size())), values) << name;
    // The body is stored only when the header did not end the receive.
    EXPECT_EQ(read("JSON"), c.result == 0 ? "[1]" : "");
}

std::string url(const std::string& u) { return R"({"url":")" + u + R"("})"; }

std::string entities(int n) {
    std::string u = "/a/b/c/d";
    for (int i = 0; i < n; ++i) u += "/e" + std::to_string(i);
    return url(u);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Requests,
    ::testing::Values(
        request_case{"GroupKeepsItsSlash", url("/a/b/c/d/x(a/b)y/z"), 0,
                     {{"ENTITIES", {"x(a/b)y", "z", ""}}}},
        request_case{"DoubleSlashGivesNoEmptySegment", url("//a//b/c//d//e//"), 0,
                     {{"ENTITIES", {"e", ""}}}},
        request_case{"ShortPath", url("/a/b"), 0, {{"ENTITIES", {""}}}},
        request_case{"PrefixIsNotDecoded", url("/a%41/b"), 0, {}},
        request_case{"ValueDecodedNameNot", url("/p?k%2f=a%2fb"), 0,
                     {{"PARAMCOD", {"k%2f"}}, {"PARAMVAL", {"a/b"}}}},
        request_case{"LaterParameterWins", url("/p?a=1&a=2"), 0,
                     {{"PARAMCOD", {"a", ""}}, {"PARAMVAL", {"2", ""}}}},
        request_case{"OtherValuesAsJsonText", R"({"n":12,"o":{"p":true},"s":"x%20y"})", 0,
                     {{"HEADERCOD", {"n", "o", "s"}}, {"HEADERVAL", {"12", R"({"p":true})", "x y"}}}},
        // Not JSON: traced, nothing stored, the body still read.
        request_case{"HeaderNotJson", "{method", 0, {{"VERB", {""}}}},
        request_case{"HeaderNotAnObject", "[1,2]", -26, {},
                     "REST request header is not a JSON object"},
        // Decoding that gives no UTF-8 ends the header; what was stored before stays.
        request_case{"DecodedNotUtf8", url("/a/b/c/d/ok/x%ffy"), -26, {{"ENTITIES", {"ok", ""}}},
                     "Text for ENTITIES variable is not UTF-8"},
        // Eight entries declared: the ninth is refused, the eight stay.
        request_case{"PastDeclaredSize", entities(9), -8,
                     {{"ENTITIES", {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"}}}, "ENTITIES"},
        request_case{"EightEntriesFit", entities(8), 0,
                     {{"ENTITIES", {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A dynamic array takes 256 entries; the 257th is refused and entry 0 keeps its value (a
// position counted in 8 bits would wrap onto it).
TEST_F(Rest, DynamicArrayStopsAt256Entries) {
    declare(nullptr, property{"ENTITIES", TYP_CHARU, 20, DYNAMIC_SIZE, 0});
    send(frame(1, entities(257)) + frame(3, ""));
    raz_err();
    EXPECT_EQ(receive(), -8);
    EXPECT_STREQ(Errmes, "ENTITIES");
    EXPECT_EQ(read("ENTITIES", 0), "e0");
    EXPECT_EQ(read("ENTITIES", 255), "e255");
}

// A text longer than a Char property is cut to its length and traced.
TEST_F(Rest, LongTextIsCutAndTraced) {
    const auto trace = tvltest::trace_into(root.path() / "rest.tra", tvl::log::WEB);
    declare();
    send(frame(1, R"({"method":"ABCDEFGHIJKLMNO"})") + frame(3, ""));
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(read("VERB"), "ABCDEFGHIJ");
    EXPECT_NE(tvltest::trace_text(trace).find(
                  "Variable VERB length is 10, but 15 is required (ABCDEFGHIJKLMNO)"),
              std::string::npos)
        << tvltest::trace_text(trace);
    tvl::log::close();
}

// A working-string property holds (1,024 - 8) / 2 units inline and a zero unit: the stored text
// reads back as stored, and an extent an earlier value had is given back.
TEST_F(Rest, WorkingStringKeepsItsLayout) {
    declare();
    varan* prefix = var("PREFIX");
    prefix->instance = object;
    tvl::result long_text{};
    ASSERT_EQ(long_text.allocateVsu(700, "test"), 0);
    const std::u16string units(600, u'q');
    ASSERT_EQ(long_text.copyString16(units.c_str()), 0);
    long_text.type = TYP_CLBFILE;
    const int16_t first = prefix->low;
    const int n = prefix->ndim == 0 ? 0 : 1;
    ASSERT_EQ(assign(prefix, &first, n, reinterpret_cast<res_u*>(&long_text)), 0) << Errmes;
    long_text.releaseGroup();
    prefix->instance = 0;
    uint64_t holder = 0;
    prefix->instance = object;
    unsigned char* at = recup_var(prefix, &first, n, 'r', &holder);
    prefix->instance = 0;
    ASSERT_NE(at, nullptr);
    const int extent = (at[4] << 8) | at[5];
    ASSERT_NE(extent, 0);  // the earlier value overflowed

    const std::string path = "/" + std::string(600, 'p');
    send(frame(1, url(path)) + frame(3, ""));
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(read("PREFIX"), "/" + std::string(507, 'p'));
    EXPECT_EQ((at[4] << 8) | at[5], 0);
    unsigned char* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(cbu_extent(object, extent, &data, &length), 0);
    EXPECT_EQ(data, nullptr);
}

// A body longer than the inline area: the first 1,018 bytes inline, the rest in one extent, and
// the whole body reads back; a later short body gives the extent back.
TEST_F(Rest, LongBodyOverflowsIntoOneExtent) {
    declare();
    std::string body;
    for (int i = 0; i < 3000; ++i) body += static_cast<char>('a' + i % 26);
    send(frame(1, "{}") + frame(2, body.substr(0, 1500)) + frame(3, body.substr(1500)));
    ASSERT_EQ(receive(), 0) << Errmes;
    EXPECT_EQ(read("JSON"), body);

    send(frame(1, "{}") + frame(3, "{}"));
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(read("JSON"), "{}");
}

// A message without a header payload: nothing but the body is stored.
struct headless_case {
    const char* name;
    std::string wire;
    std::string body;
};
void PrintTo(const headless_case& c, std::ostream* os) { *os << c.name; }

class Headless : public Rest, public ::testing::WithParamInterface<headless_case> {};

TEST_P(Headless, StoresTheBodyOnly) {
    declare();
    send(GetParam().wire);
    ASSERT_EQ(receive(), 0) << Errmes;
    EXPECT_EQ(read("VERB"), "");
    EXPECT_EQ(read("PREFIX"), "");
    EXPECT_EQ(read("JSON"), GetParam().body);
    EXPECT_EQ(tvltest::chars::available(peer_fd), "");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Headless,
    ::testing::Values(headless_case{"BodyFirst", frame(2, "[1,") + frame(3, "2]"), "[1,2]"},
                      headless_case{"EmptyHeaderFrame", frame(1, "") + frame(3, "{}"), "{}"},
                      headless_case{"EmptyBody", frame(1, "") + frame(3, ""), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The link --------------------------------------------------------------------------------

TEST_F(Rest, WithoutFrontEndChannel) {
    declare();
    Scomid = 0;
    raz_err();
    EXPECT_EQ(receive(), -88);
}

struct link_case {
    const char* name;
    std::string wire;  // what the peer sends before closing
};
void PrintTo(const link_case& c, std::ostream* os) { *os << c.name; }

class BrokenLink : public Rest, public ::testing::WithParamInterface<link_case> {};

TEST_P(BrokenLink, EndsWithError26AndClearsTheErrorState) {
    declare();
    send(GetParam().wire);
    close(peer_fd);
    peer_fd = -1;
    raz_err();
    EXPECT_EQ(receive(), -26);
    EXPECT_EQ(Errtvl, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Links, BrokenLink,
    ::testing::Values(link_case{"NothingSent", ""},
                      link_case{"HeaderCut", frame(1, HEADER).substr(0, 20)},
                      link_case{"BodyNeverEnds", frame(1, HEADER) + frame(2, "{")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
