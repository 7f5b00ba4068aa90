// Menu items and titles sent to the client: the function byte chosen by N1, the layouts of the
// oldest and later protocol versions, the block request that follows an item for the oldest
// clients, and the bounded title. The requests reach a client channel held by the test.
#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"
#include "ui/uiclient.h"
#include "ui/uireq.h"
#include "ui_channel.h"

namespace {

using namespace tvltest;

class MenuClient : public UiChannel {
protected:
    void TearDown() override {
        iniIoFunctions();
        UiChannel::TearDown();
    }
    void use_client(int version) {
        use_version(version);
        iniCreateTable();
    }
};

struct ItemCase {
    const char* name;
    int version;
    int f;
    Bytes body;       // the item request's body
    Bytes followed;   // what comes after it ({} for nothing)
};

// The label "Ab" and the further texts "c" and "" as string parameters.
const Bytes LABEL = bytes({0, 4, 0, 2, 'A', 'b'});
const Bytes TEXT1 = bytes({0, 3, 0, 1, 'c'});
const Bytes EMPTY = bytes({0, 2, 0, 0});

// Menu 0x36300, entry 0x36102, kind 24, value16 2, g 8.
Bytes old_item(int function, int f) {
    return bytes({14, 1, function, 0, 3, 0x61, 2, 24, (f + 1024) >> 8, (f + 1024) & 255}) + LABEL +
           bytes({0, 8}) + TEXT1 + EMPTY;
}
Bytes new_item(int function, int f) {
    return bytes({14, 1, function, 0, 3, 0x63, 0, 0, 2, 0, 3, 0x61, 2, 24, (f + 1024) >> 8,
                  (f + 1024) & 255}) +
           LABEL + bytes({0, 8});
}
// The block creation request for the item: menu, the entry's low 16 bits, value16, 0.
const Bytes OLD_BLOCK = frame(0, bytes({14, 1, 26, 0, 3, 0x63, 0, 0x61, 2, 0, 2, 0}));

class MenuItems : public MenuClient, public testing::WithParamInterface<ItemCase> {};

TEST_P(MenuItems, SendsTheLayoutOfTheClientsVersion) {
    const ItemCase& c = GetParam();
    use_client(c.version);
    EXPECT_EQ(appitm(0x36300, 0x36102, 24, 2, c.f, 8, u"Ab", u"c", u""), 0);
    expect_sent(frame(0, c.body));
    if (!c.followed.empty()) expect_sent(c.followed);
    EXPECT_EQ(rest(), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MenuItems,
    testing::Values(ItemCase{"v1_f2048_is_97", 1, 2048, old_item(97, 2048), OLD_BLOCK},
                    ItemCase{"v1_f2049_is_96", 1, 2049, old_item(96, 2049), OLD_BLOCK},
                    ItemCase{"v0_takes_the_old_layout", 0, 5, old_item(97, 5), OLD_BLOCK},
                    ItemCase{"v2_f2048_is_97", 2, 2048, new_item(97, 2048), {}},
                    ItemCase{"v2_f2049_is_96", 2, 2049, new_item(96, 2049), {}},
                    ItemCase{"v7_no_block_request", 7, 0, new_item(97, 0), {}}),
    CaseName{});

TEST_F(MenuClient, ALongLabelIsBoundedByTheLayout) {
    // The later layout leaves 1,485 bytes for the label, the older one 1,491.
    const std::u16string label(2000, u'x');
    for (const auto& [version, most] : {std::pair{1, 1491}, std::pair{2, 1485}}) {
        SCOPED_TRACE(version);
        use_client(version);
        ASSERT_EQ(appitm(0x36300, 0x36102, 24, 2, 1, 8, label.c_str(), u"", u""), 0);
        const int head = version <= 1 ? 3 + 4 + 1 + 2 : 3 + 4 + 2 + 4 + 1 + 2;
        const int tail = version <= 1 ? 2 + 4 + 4 : 2;
        // The bounded parameter keeps a byte of its room spare: four length bytes, the rest text.
        const int n = most - 5;
        const Bytes got = sent(3 + head + 4 + n + tail);
        EXPECT_EQ(hex(Bytes(got.begin() + 3 + head, got.begin() + 3 + head + 4)),
                  hex(bytes({(n + 2) >> 8, (n + 2) & 255, n >> 8, n & 255})));
        if (version <= 1) sent(OLD_BLOCK.size());
        EXPECT_EQ(rest(), Bytes{});
    }
}

TEST_F(MenuClient, TheTitleIsSentAndBounded) {
    EXPECT_EQ(amen("Main"), 0);
    expect_sent(frame(0, bytes({14, 1, 98, 0, 6, 0, 4, 'M', 'a', 'i', 'n'})));
    // A title in at most 253 bytes: its four length bytes and 248 of text (a byte kept spare).
    const std::string title(300, 't');
    EXPECT_EQ(amen(title.c_str()), 0);
    expect_sent(frame(0, bytes({14, 1, 98, 0, 250, 0, 248}) + Bytes(248, 't')));
    EXPECT_EQ(amen(nullptr), 0);
    expect_sent(frame(0, bytes({14, 1, 98}) + EMPTY));
    EXPECT_EQ(rest(), Bytes{});
}

TEST_F(MenuClient, WithoutAClientNothingIsSentAndNothingFails) {
    Tcomid = 0;
    EXPECT_EQ(appitm(0x36300, 0x36102, 24, 2, 1, 8, u"Ab", u"", u""), 0);
    EXPECT_EQ(amen("Main"), 0);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(rest(), Bytes{});
}

}  // namespace
