// HTTP replies to the web front-end built from a reply instance and sent on a front-end channel
// whose peer the test plays: the head, the reason phrases, the extra head pairs, the bodies and
// their frames, and the "$diagnoses" error replies.
#include "interchange/httpreply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/httpmsg.h"
#include "comm/varaccess.h"
#include "comm/velquist.h"
#include "foundation/catalogue.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/progctx.h"
#include "store/grctx.h"
#include "support/bytes.h"
#include "support/cbu_table.h"
#include "support/front_end_channel.h"
#include "support/object_class.h"
#include "values/result.h"

namespace {

using tvltest::frame;

using property = tvltest::class_property;

// The reply class: a clob body, head arrays of four entries (0 to 3).
const std::vector<property> REPLY = {
    {"STAT", TYP_INTEGER, 0},          {"URL", TYP_CLBFILE, 6},
    {"CONTTYPE", TYP_CHARU, 60},       {"DATA", TYP_CLBFILE, 0},
    {"HEADERCOD", TYP_CHARU, 20, 4},   {"HEADERVAL", TYP_CHARU, 40, 4},
};

// Fixture for the tests here: a test declares the reply class, fills members of its one object
// through the set_ helpers, then either builds the head with `head` or sends with `send` and
// compares the bytes that reach the peer. The class, the object and the memory group are shared by
// these helpers, so `declare` must run before a setter.
class Reply : public tvltest::FrontEndChannel {
protected:
    static constexpr int ID = 11;
    Reply() : FrontEndChannel(ID, "HTTP reply test") {}

    void SetUp() override {
        ASSERT_EQ(tvltest::fresh_cbu_table(65536), 0);
        raz_err();
        open_channel();
        // The options accepted next are global state that a sent reply moves on. Starting again
        // from A and F lets a test open with a whole reply or a first part, and is why N at the
        // start is refused.
        waited_opt[0] = u'A';
        waited_opt[1] = u'F';
        // An empty query name gives the error replies the representation "connection", which
        // ERROR_HEAD expects. A name left over from another test would change that head.
        std::memset(Qryctx, 0, sizeof Qryctx);
        reply_group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "reply pieces");
        ASSERT_NE(reply_group, 0u);
    }
    void TearDown() override {
        made.release();
        tvg_free(reply_group);
        FrontEndChannel::TearDown();
    }

    // Declares the class, with `changed` in place of the member of its name and without
    // `missing`, and the object.
    void declare(std::optional<property> changed = std::nullopt, const char* missing = "") {
        // Works on a copy of REPLY. A changed member takes the place of its namesake, so the order
        // of the members stays that of the full class.
        std::vector<property> properties;
        for (property p : REPLY) {
            if (std::string(p.name) == missing) continue;
            if (changed && std::string(p.name) == changed->name) p = *changed;
            properties.push_back(p);
        }
        made.declare(properties, "reply class");
    }

    // Points the member at the test's object and leaves it there after the return, unlike wr_http,
    // which puts the earlier binding back. An unknown name is a test failure and gives null.
    varan* bound(const char* name) {
        varan* v = nullptr;
        EXPECT_EQ(test_var(cls, name, &v), 1) << name;
        if (v != nullptr) v->instance = object;
        return v;
    }
    // Passes the text as a clob whatever the type of the member, so `assign` does the conversion.
    // Without an index it writes element 0, which serves the members that are not arrays as well.
    void set_text(const char* name, const std::string& utf8, int index = -1) {
        varan* v = bound(name);
        tvl::result r{};
        ASSERT_GE(r.allocateClob(static_cast<int>(utf8.size()) + 1, "test"), 0);
        r.type = TYP_CLBFILE;
        ASSERT_GE(r.copyStringUtf(utf8), 0);
        const int16_t i = static_cast<int16_t>(index < 0 ? 0 : index);
        EXPECT_GE(assign(v, &i, 1, reinterpret_cast<res_u*>(&r)), 0)
            << name << " " << Errmes;
        // The clob was needed only until `assign` had run, so its memory goes back here.
        r.releaseGroup();
    }
    // The number is stored as given, with no range check, so that wr_http is the one to refuse a
    // status such as -200.
    void set_status(int status) {
        tvl::result r{};
        r.type = TYP_INTEGER;
        r.int_val = status;
        const int16_t first = 0;
        EXPECT_GE(assign(bound("STAT"), &first, 1, reinterpret_cast<res_u*>(&r)), 0);
    }
    // A blob DATA of inline bytes 'i' and then `extents` extents of 10 bytes 'a', 'b', ...
    void set_blob(int extents) {
        // Layout written here: four bytes of total length, two bytes with the number of the first
        // extent, then the inline bytes from offset 6. An extent begins with two bytes giving the
        // number of the next one, followed by its data. All these numbers are big-endian.
        varan* v = bound("DATA");
        uint64_t holder = 0;
        const int16_t element = 0;
        unsigned char* area = recup_var2(v, &element, 1, 'w', &holder);
        ASSERT_NE(area, nullptr);
        const int capacity = blobSize(v->length);
        std::memset(area + 6, 'i', static_cast<size_t>(capacity));
        int previous = 0, first = 0;
        for (int k = 0; k < extents; ++k) {
            int number = 0;
            ASSERT_EQ(cbu_app_extent(holder, 10, &number), 0);
            unsigned char* data = nullptr;
            uint32_t length = 0;
            ASSERT_EQ(cbu_extent(holder, number, &data, &length), 0);
            // A next number of zero ends the chain. It stays so for the last extent, while an
            // earlier one is overwritten when its successor is appended.
            data[0] = data[1] = 0;
            std::memset(data + 2, 'a' + k, 10);
            if (previous == 0) {
                first = number;
            } else {
                // The previous extent is looked up again by number, so no pointer to its data is
                // kept across the append.
                unsigned char* before = nullptr;
                ASSERT_EQ(cbu_extent(holder, previous, &before, &length), 0);
                before[0] = static_cast<unsigned char>(number >> 8);
                before[1] = static_cast<unsigned char>(number);
            }
            previous = number;
        }
        // The area is fetched afresh after the extents have been appended, rather than reusing the
        // pointer taken before the loop.
        area = recup_var2(v, &element, 1, 'w', &holder);
        // The total counts body bytes alone, neither the 6-byte head nor the 2-byte links: 14
        // extents give the inline capacity plus 140.
        const uint32_t total = static_cast<uint32_t>(capacity + 10 * extents);
        const std::string head = tvltest::chars::be32(total);
        std::memcpy(area, head.data(), 4);
        area[4] = static_cast<unsigned char>(first >> 8);
        area[5] = static_cast<unsigned char>(first);
    }
    // A reply of 200 with an empty URL and content type and the body "{}".
    void plain_reply() {
        declare();
        set_status(200);
        set_text("DATA", "{}");
    }

    // wr_http and wr_frame_rsp as Vlqsend runs them.
    int send(char16_t option) {
        // A failure of wr_http returns before wr_frame_rsp is called, so a reply that cannot be
        // built leaves nothing on the channel.
        http_reply built;
        const int st = wr_http(cls, object, reply_group, option, &built);
        if (st < 0) return st;
        return wr_frame_rsp(built.head.data(), static_cast<int>(built.head.size()),
                            built.pieces.data(), built.lengths.data(), option);
    }
    // Builds the reply as option A without framing it, so a test can examine the head while the
    // peer receives nothing.
    std::string head() {
        http_reply built;
        EXPECT_EQ(wr_http(cls, object, reply_group, u'A', &built), 0) << Errmes;
        return built.head;
    }
    std::string sent() { return tvltest::chars::available(peer_fd); }

    tvltest::object_class made;
    // References into `made`, so they show the class and object of the latest `declare` without
    // being set again.
    int& cls = made.cls;
    uint64_t& object = made.object;
    uint32_t reply_group = 0;
};

// With CONTTYPE empty, a clob body is announced as application/json. The head travels in a frame
// of type 1 and the last body frame has type 3. The head is 77 bytes long, hence 78, or 0x4E, with
// one added.
TEST_F(Reply, WholeReplyIsTheHeadAndOneLastFrame) {
    plain_reply();
    ASSERT_EQ(send(u'A'), 0) << Errmes;
    const std::string head =
        R"({"status":200,"message":"OK","location":"","content-type":"application/json"})";
    EXPECT_EQ(head.size() + 1, 0x4Eu);
    EXPECT_EQ(sent(), frame(1, head) + frame(3, "{}"));
}

// Every status of the five rows gives its phrase (208 and 209 an empty one); a status outside
// them is error 50 and sends nothing.
TEST_F(Reply, EveryStatusOfTheTableAndNoOther) {
    plain_reply();
    // The number of statuses in each hundred, counted from its start: 100 to 102, 200 to 210, 300
    // to 310, 400 to 450 and 500 to 507, which makes 84.
    const int counts[] = {3, 11, 11, 51, 8};
    int statuses = 0;
    for (int row = 1; row <= 5; ++row)
        for (int k = 0; k < counts[row - 1]; ++k, ++statuses) {
            const int status = row * 100 + k;
            set_status(status);
            const std::string want = "{\"status\":" + std::to_string(status) +
                                     ",\"message\":\"" + getHttpMessage(row, k) + "\",";
            // A match at position 0 means the head starts with the status and phrase. The rest of
            // the head is left to other tests.
            EXPECT_EQ(head().rfind(want, 0), 0u) << status;
        }
    EXPECT_EQ(statuses, 84);
    // The loop takes its phrases from getHttpMessage itself, so these few are compared with
    // literal texts as well.
    set_status(208);
    EXPECT_EQ(head().rfind(R"({"status":208,"message":"",)", 0), 0u);
    set_status(449);
    EXPECT_NE(head().find(R"("message":"Retry With")"), std::string::npos);
    set_status(450);
    EXPECT_NE(head().find(R"("message":"Blocked by Windows Parental Controls")"), std::string::npos);
    // 103, 211, 311, 451 and 508 are the first statuses past the end of their rows; 99, 600 and
    // -200 belong to no row.
    for (int status : {99, 600, 451, -200, 103, 211, 311, 508}) {
        raz_err();
        set_status(status);
        EXPECT_EQ(send(u'A'), -50) << status;
        EXPECT_STREQ(Errmes, ("STAT = " + std::to_string(status)).c_str());
    }
    EXPECT_EQ(sent(), "");
}

// The pairs start at element 1, so the text in element 0 must not show up. Element 2 is still
// empty for the first head and ends the pairs after X-A. Once elements 2 and 3 are filled, the
// search for an empty code runs past the array and the reply is refused.
TEST_F(Reply, ExtraHeadPairsUpToAnEmptyCode) {
    plain_reply();
    set_text("HEADERCOD", "never read", 0);
    set_text("HEADERCOD", "X-A", 1);
    set_text("HEADERVAL", "v\"1\n", 1);
    EXPECT_EQ(head(), R"({"status":200,"message":"OK","location":"","content-type":)"
                      R"("application/json","X-A":"v\"1\n"})");
    // Codes up to the last element: no empty code ends the pairs.
    for (int k = 2; k < 4; ++k) set_text("HEADERCOD", "X-" + std::to_string(k), k);
    http_reply built;
    EXPECT_EQ(wr_http(cls, object, reply_group, u'A', &built), -26);
    EXPECT_STREQ(Errmes, "Variable HEADERCOD not found");
}

// Values ending before the codes: the pair without a value names HEADERVAL, not an index error.
TEST_F(Reply, ValuesShorterThanTheCodesNameHeaderval) {
    // Two elements give HEADERVAL the indexes 0 and 1, while HEADERCOD keeps 0 to 3. X-A finds its
    // value at 1, and X-B at 2 has none.
    declare(property{"HEADERVAL", TYP_CHARU, 40, 2});
    set_status(200);
    set_text("DATA", "{}");
    set_text("HEADERCOD", "X-A", 1);
    set_text("HEADERVAL", "v", 1);
    set_text("HEADERCOD", "X-B", 2);
    raz_err();
    http_reply built;
    EXPECT_EQ(wr_http(cls, object, reply_group, u'A', &built), -26);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_STREQ(Errmes, "Variable HEADERVAL not found");
}

// The URL and the content type are JSON strings: a quote or a line feed in them cannot end the
// string or the head.
TEST_F(Reply, HeadValuesAreEscaped) {
    plain_reply();
    set_text("URL", "/a?b=\"c\"");
    set_text("CONTTYPE", "text/x\";q=1\n");
    const std::string h = head();
    EXPECT_NE(h.find(R"("location":"/a?b=\"c\"")"), std::string::npos) << h;
    EXPECT_NE(h.find(R"("content-type":"text/x\";q=1\n")"), std::string::npos) << h;
    // Parsing the whole head also catches a raw line feed, which JSON does not allow inside a
    // string.
    EXPECT_TRUE(nlohmann::json::accept(h)) << h;
}

TEST_F(Reply, UrlStoredOver32767BytesIsRefused) {
    plain_reply();
    // A stored character takes two bytes: 16383 of them make 32766 bytes and pass, 16384 make
    // 32768 and go over the limit of 32767.
    set_text("URL", std::string(16383, 'u'));
    EXPECT_NE(head().find(std::string(16383, 'u')), std::string::npos);
    set_text("URL", std::string(16384, 'u'));
    http_reply built;
    EXPECT_EQ(wr_http(cls, object, reply_group, u'A', &built), -26);
    EXPECT_STREQ(Errmes, "URL convert orverflow");
}

TEST_F(Reply, BlobBodyIsItsInlinePartThenEachExtent) {
    declare(property{"DATA", TYP_BLBFILE, 0});
    set_status(201);
    // Fourteen extents and the inline part make 15 pieces, the most that is accepted. The frames
    // before the last have type 2, and an empty content type becomes "binary" for a blob.
    set_blob(14);
    ASSERT_EQ(send(u'A'), 0) << Errmes;
    std::string want = frame(1, R"({"status":201,"message":"Created","location":"",)"
                                R"("content-type":"binary"})") +
                       frame(2, std::string(static_cast<size_t>(blobSize(0)), 'i'));
    for (int k = 0; k < 14; ++k) want += frame(k == 13 ? 3 : 2, std::string(10, 'a' + k));
    EXPECT_EQ(sent(), want);
}

TEST_F(Reply, SixteenBodyPiecesAreRefused) {
    declare(property{"DATA", TYP_BLBFILE, 0});
    set_status(200);
    // One extent more than in the test above: with the inline part this makes 16 pieces. The
    // refusal comes while the reply is built, so not even the head is sent.
    set_blob(15);
    EXPECT_EQ(send(u'A'), -26);
    EXPECT_STREQ(Errmes, "Extent count exceed 16 on response");
    EXPECT_EQ(sent(), "");
}

TEST_F(Reply, BodyOfAnotherTypeIsRefused) {
    declare(property{"DATA", TYP_CHARU, 10});
    set_status(200);
    EXPECT_EQ(send(u'A'), -70);
    EXPECT_STREQ(Errmes, "DATA");
    EXPECT_EQ(sent(), "");
}

TEST_F(Reply, MissingMemberIsNamed) {
    // No setter is called here, because `bound` would leave the object in STAT and the last check
    // expects the binding to be 0 again.
    declare(std::nullopt, "URL");
    http_reply built;
    EXPECT_EQ(wr_http(cls, object, reply_group, u'A', &built), -6);
    EXPECT_STREQ(Errmes, "URL");
    // The members bound for the call have their earlier binding back.
    varan* stat = nullptr;
    ASSERT_EQ(test_var(cls, "STAT", &stat), 1);
    EXPECT_EQ(stat->instance, 0u);
}

// A reply in parts: F sends the head and type-2 frames, N type-2 frames, L ends with type 3; A
// may follow L; N at the start is out of sequence.
TEST_F(Reply, ReplyInParts) {
    plain_reply();
    EXPECT_EQ(send(u'N'), -167);
    EXPECT_EQ(sent(), "");
    raz_err();
    // Kept before the sequence starts, since building a head neither sends anything nor uses up
    // the option that is waited for.
    const std::string h = head();
    ASSERT_EQ(send(u'F'), 0);
    ASSERT_EQ(send(u'N'), 0);
    ASSERT_EQ(send(u'N'), 0);
    ASSERT_EQ(send(u'L'), 0);
    ASSERT_EQ(send(u'A'), 0);
    // The head appears twice, for F and for the later A, while N and L add just a body frame. The
    // same body is repeated because the object does not change between the calls.
    EXPECT_EQ(sent(), frame(1, h) + frame(2, "{}") + frame(2, "{}") + frame(2, "{}") +
                          frame(3, "{}") + frame(1, h) + frame(3, "{}"));
    http_reply built;
    // An unknown letter is refused by wr_http itself, before the order of the options matters.
    EXPECT_EQ(wr_http(cls, object, reply_group, u'Q', &built), -26);
    EXPECT_STREQ(Errmes, "Unknown option for wr_http");
}

TEST_F(Reply, ClosedLinkIsRefused) {
    plain_reply();
    // Stands for a closed link. The id is put back before the peer is read and the fixture is
    // taken down.
    Scomid = 0;
    EXPECT_EQ(send(u'A'), -88);
    EXPECT_STREQ(Errmes, "Function call forbidden in this context");
    Scomid = ID;
    EXPECT_EQ(sent(), "");
}

// An option code other than those of A, F, N and L is refused before anything is sent.
TEST_F(Reply, UnknownOptionCodeOfTheStatement) {
    plain_reply();
    for (int code : {1, 2, 4, 27, 30, -1}) {
        raz_err();
        s_ins cells[2] = {};
        // The statement sits in cell 1, the index passed as the last argument; cell 0 merely fills
        // the place before it.
        cells[1].code = 237;
        cells[1].elt2 = code;
        grctx program{};
        program.gr_ins.gc_data = reinterpret_cast<unsigned char*>(cells);
        program.gr_ins.gc_cmx = 1;
        program.gr_ins.gc_len = sizeof(s_ins);
        tvl::result result{};
        EXPECT_EQ(wr_http_i(reinterpret_cast<res_u*>(&result), &program, 1), -26) << code;
        EXPECT_STREQ(Errmes, "Unkown option value");
    }
    EXPECT_EQ(sent(), "");
}

// --- Error replies ---------------------------------------------------------------------------

const char* const ERROR_HEAD =
    R"({"status":500,"message":"Internal Server Error","content-type":)"
    R"("application/json;vnd.orlimo.velquist.representation=connection.$diagnoses"})";

TEST_F(Reply, ErrorReplyWithTheCurrentCode) {
    err_tvl(26, "boom \"here\"");
    std::strcpy(Errprg, "MAIN(3) : X = 1");
    char text[256];
    // The expected text has to be taken before the reply goes out, since a successful reply
    // empties Errprg, as the last check shows.
    gt_erm(text);
    ASSERT_GE(wr_std_err(26), 0);
    std::string message_text;
    for (const char* p = text; *p != '\0'; ++p) message_text += *p == '"' ? std::string("\\\"") : std::string(1, *p);
    EXPECT_EQ(message_text.rfind("boom \\\"here\\\"", 0), 0u) << message_text;
    const std::string body =
        R"({"$diagnoses":[{"$severity":"error", "$message":"ZQ engine error: )" + message_text +
        R"(", "$stackTrace": "ZQ engine error: \n<empty stack>"}]})";
    EXPECT_EQ(sent(), frame(1, ERROR_HEAD) + frame(3, body));
    EXPECT_STREQ(Errprg, "");
}

TEST_F(Reply, FixedPiecesOfTheDiagnosesBody) {
    const std::string body = wr_format_error("m", 1, nullptr, 0);
    // The fixed opening up to the message is 66 characters long. The one-letter message is at 66,
    // the next 38 characters run up to the stack text, and 67 + 38 = 105 is where that starts. The
    // \n counts as two characters, a backslash and an n.
    EXPECT_EQ(body.find("m\""), 66u);
    EXPECT_EQ(body.substr(67, 38), R"(", "$stackTrace": "ZQ engine error: \n)");
    EXPECT_EQ(body.substr(105), "<empty stack>\"}]}");
}

TEST_F(Reply, ErrorReplyWithAnotherCodeNamesItsCatalogueText) {
    err_tvl(26, "x");
    // Code 50 differs from the pending 26, so the catalogue text of 50 is added in brackets after
    // the message. The test above passes the pending code and gets no such addition.
    ASSERT_GE(wr_stdtrt_err(50, "stack", 5), 0);
    const std::string got = sent();
    const std::string catalogue = message(0, 13, 50) != nullptr ? message(0, 13, 50) : "";
    EXPECT_NE(got.find(" (" + catalogue + ") \", \"$stackTrace\": \"ZQ engine error: \\nstack\""),
              std::string::npos)
        << got;
}

// A stack text holding quotes, backslashes and line feeds still gives one JSON document, the
// text read back whole.
TEST_F(Reply, StackTextIsEscaped) {
    err_tvl(26, "x");
    // Ends with the very characters that close the document, so an unescaped stack text would cut
    // the JSON short.
    const std::string stack = "A(1) \"q\"\\\nB(2) \"}]}";
    ASSERT_GE(wr_stdtrt_err(26, stack.data(), static_cast<int>(stack.size())), 0);
    const std::string got = sent();
    // Skips two frame heads of 5 bytes and the head text between them, which leaves the JSON body.
    const std::string body = got.substr(5 + std::strlen(ERROR_HEAD) + 5);
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = nlohmann::json::parse(body)) << body;
    EXPECT_EQ(doc["$diagnoses"][0]["$stackTrace"], "ZQ engine error: \n" + stack);
}

TEST_F(Reply, ErrorTextStaysPendingWhenTheReplyCannotGoOut) {
    err_tvl(26, "x");
    std::strcpy(Errprg, "MAIN(3) : X = 1");
    Scomid = 0;
    // A reply that fails must not use up the error: Errprg keeps its text here, and is empty after
    // the reply that succeeds below.
    EXPECT_EQ(wr_signal_err("lost"), -88);
    Scomid = ID;
    EXPECT_STREQ(Errprg, "MAIN(3) : X = 1");
    raz_err();
    ASSERT_GE(wr_signal_err("said"), 0);
    EXPECT_STREQ(Errprg, "");
    EXPECT_NE(sent().find(R"("$message":"ZQ engine error: said")"), std::string::npos);
}

TEST_F(Reply, RepresentationNameIsTheCurrentQuery) {
    // The name set here takes the place of "connection" in the content type.
    std::strcpy(Qryctx, "orders");
    ASSERT_GE(wr_signal_err("x"), 0);
    EXPECT_NE(sent().find("representation=orders.$diagnoses"), std::string::npos);
}

}  // namespace
