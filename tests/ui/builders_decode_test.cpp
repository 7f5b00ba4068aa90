// Every request the engine's builders send is one the engine's own reader of UI requests knows:
// each builder runs against the test's client, and each frame it sent is decoded with a table of
// neutral handlers, without "Unknown nod received". (Request 17/11 and the printer operations 13,
// 123 and 124 are not decoded there, and no builder here sends them.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "interp/systemstmt.h"
#include "support/channels.h"
#include "ui/printer.h"
#include "ui/session.h"
#include "ui/tercom.h"
#include "ui/uireq.h"
#include "ui/window.h"
#include "ui_channel.h"
#include "values/result.h"

namespace {

using namespace tvltest;

int neutral(int, int) { return 0; }

struct BuilderCase {
    const char* name;
    int version;
    std::function<int()> call;
    Bytes answers;  // what the client answers beforehand
    size_t frames;  // frames to decode (raw data may follow the last one)
};
void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }

class Decoding : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        Cfen[0] = 3;
        table.fill(afd_handler(neutral));
        // The listener start of 17/10 has its own tests.
        table[43] = nullptr;
    }
    // Decodes the first `frames` frames of what was sent, each without an unknown node.
    void expect_known(const Bytes& sent, size_t frames) {
        tsr_in(table.data());
        size_t at = 0;
        size_t decoded = 0;
        for (; decoded < frames && at + 3 <= sent.size(); ++decoded) {
            const int window = sent[at];
            const size_t n = static_cast<size_t>(sent[at + 1] << 8 | sent[at + 2]);
            ASSERT_LE(at + 3 + n, sent.size()) << "frame " << decoded << " cut";
            raz_err();
            rq_ana(window, sent.data() + at + 3, static_cast<int>(n));
            EXPECT_EQ(std::string(Errmes).find("Unknown nod received"), std::string::npos)
                << "frame " << decoded << ": "
                << hex(Bytes(sent.begin() + static_cast<long>(at),
                             sent.begin() + static_cast<long>(at + 3 + n)));
            at += 3 + n;
        }
        EXPECT_EQ(decoded, frames) << hex(sent);
    }
    std::array<afd_fn, TERCOM_NODES> table{};
};

class BuiltRequests : public Decoding, public ::testing::WithParamInterface<BuilderCase> {};

TEST_P(BuiltRequests, DecodeWithoutAnUnknownNode) {
    const BuilderCase& c = GetParam();
    use_version(c.version);
    iniCreateTable();
    answer(c.answers);
    c.call();
    expect_known(available(client, 0), c.frames);
}

// The end of a printer conversation goes on the service channel, never to the client.
TEST_F(Decoding, PrinterCloseOnItsServiceChannel) {
    int id = 0;
    int service = -1;
    open_printer_service(&id, &service);
    Icomid = id;
    EXPECT_EQ(closePrinters(0), 0);
    EXPECT_EQ(Icomid, 0);
    const Bytes sent = available(service, 0);
    close(service);
    EXPECT_EQ(hex(sent), hex(frame(0, bytes({18, 2, 0}))));
    expect_known(sent, 1);
    close_all_channels();
}

constexpr uint32_t A = 0x01020304;

const s_mis AB = {"AB", 0, 0};
const s_mis AB_AT = {"AB", 2, 5};
const s_mis WINDOW_3 = window_identity(3);

// The client's answer to a message box at version 2: no value, then an acknowledgement.
const Bytes BOX_ANSWER = bytes({0, 0, 0, 2, 0, 1});

INSTANTIATE_TEST_SUITE_P(
    Table, BuiltRequests,
    ::testing::Values(
        BuilderCase{"creblk", 1, [] { return ioFunction.creblk(A, 5, 6, 7); }, {}, 1},
        BuilderCase{"creong", 1, [] { return ioFunction.creong(A, 5, 6); }, {}, 1},
        BuilderCase{"crparbox", 1, [] { return ioFunction.crparbox(A, 9, 7, 5, 6); }, {1}, 2},
        BuilderCase{"crefond", 1, [] { return ioFunction.crefond(A, 5, 6, u"Bg"); }, {}, 1},
        BuilderCase{"crecol", 1, [] { return ioFunction.crecol(A, 9, 6, 7, u"Col", 8); }, {}, 1},
        BuilderCase{"cretbk", 1, [] { return ioFunction.cretbk(&AB, u"X"); }, {}, 1},
        BuilderCase{"crehlp", 1, [] { return ioFunction.crehlp(u"H1", u"H2", &AB); }, {}, 2},
        BuilderCase{"crehlp_placed", 1, [] { return ioFunction.crehlp(u"H1", u"H2", &AB_AT); },
                    {}, 2},
        BuilderCase{"crebut_with_text", 1, [] { return ioFunction.crebut(A, u"Ok", u"Go", 7); },
                    {}, 1},
        BuilderCase{"crebut_without_text", 1,
                    [] { return ioFunction.crebut(A, u"Abc", u"", 7); }, {}, 1},
        BuilderCase{"cretab", 1, [] { return ioFunction.cretab(A, 5, 6, "T", 9); }, {}, 1},
        BuilderCase{"crebox", 1, [] { return ioFunction.crebox(3, 6, 9, 1, 2, 3, 4); }, {}, 1},
        BuilderCase{"ratreq", 1, [] { return ioFunction.ratreq(A, 9, 5, 6); }, {0}, 1},
        BuilderCase{"ou_ong", 1, [] { return ioFunction.ou_ong(A, 9, u"Tab"); }, {0}, 2},
        BuilderCase{"ou_frm_old", 1, [] { return ou_frm(4, "F"); }, {}, 1},
        BuilderCase{"ou_frm_window", 2, [] { return ou_frm(4, "F"); }, {}, 1},
        BuilderCase{"ou_fld_old", 1, [] { return ou_fld(4, "t", "d", u"u", 258, u"h", u""); },
                    {}, 1},
        BuilderCase{"ou_fld", 2, [] { return ou_fld(4, "t", "d", u"u", 258, u"h", u""); }, {},
                    1},
        BuilderCase{"boxact", 2, [] { return boxact(3, 0, '9'); }, {0}, 1},
        BuilderCase{"boxact_old", 1, [] { return boxact(3, 0, '9'); }, {0}, 1},
        BuilderCase{"boxtit", 2, [] { return boxtit(3, u"Title"); }, {}, 1},
        BuilderCase{"boxtit_old", 1, [] { return boxtit(3, u"Title"); }, {}, 1},
        BuilderCase{"setlbtit", 2, [] { return setlbtit(&AB, u"Title"); }, {}, 1},
        BuilderCase{"setlbtit_old", 1, [] { return setlbtit(&AB, u"Title"); }, {}, 1},
        BuilderCase{"fenfer", 2, [] { return fenfer(3); }, {}, 1},
        BuilderCase{"fenfer_old", 1, [] { return fenfer(3); }, {}, 2},
        BuilderCase{"winouv", 2,
                    [] { return winouv(&WINDOW_3, u"&W", u"t1", u"t2", u"content"); }, {}, 1},
        BuilderCase{"im_boi", 2, [] { return im_boi(BOX_QUESTION, u"T", u"Text", 1, 0); },
                    BOX_ANSWER, 1},
        BuilderCase{"im_boi_old", 1, [] { return im_boi(BOX_ERROR, nullptr, u"Text", 1, 0); },
                    bytes({0, 0, 2, 0, 1}), 1},
        BuilderCase{"printer_report", 2, [] { return openPrinter("#", STMT_REPORT); }, {}, 1},
        BuilderCase{"printer_send", 2, [] { return openPrinter("#", STMT_SEND); }, {}, 1},
        BuilderCase{"printer_seldest", 2, [] { return openPrinter("#", STMT_SELDEST); }, {}, 1},
        BuilderCase{"printer_selimp", 2, [] { return openPrinter("#", STMT_SELIMP); }, {}, 1},
        BuilderCase{"printer_callocx", 2, [] { return openPrinter("#", STMT_CALLOCX); }, {}, 1},
        BuilderCase{"printer_callilog", 2, [] { return openPrinter("#", STMT_CALLILOG); }, {},
                    1},
        BuilderCase{"printer_listimp", 2, [] { return openPrinter("#", STMT_LISTIMP); }, {}, 1},
        BuilderCase{"printer_getui", 2, [] { return openPrinter("#", STMT_GETUI); }, {}, 1},
        BuilderCase{"printer_callui", 2, [] { return openPrinter("#", STMT_CALLUI); }, {}, 1},
        BuilderCase{"hlpobj", 2, [] { return hlpobj(u"ref"); }, {}, 1},
        BuilderCase{"setlbstl", 2, [] { return setlbstl(&AB, u"Style"); }, {}, 1},
        BuilderCase{"setlbstl_old", 1, [] { return setlbstl(&AB, u"Style"); }, {}, 1},
        // The opening of a session: 14/71, the main window (14/1/1) with its box and title; the
        // printer probe is left out by the mode.
        BuilderCase{"send_vlq_ioc", 7, [] { return send_vlq_ioc(nullptr, 7, 4, "Main"); },
                    {0}, 4},
        BuilderCase{"napter", 2, [] { return napter("nap"); }, {}, 1},
        BuilderCase{"rebter", 2, [] { return rebter("bye"); }, {}, 1},
        BuilderCase{"cloter", 2, [] { return cloter(5); }, {}, 1},
        BuilderCase{"connectClient", 2,
                    [] {
                        int fds[2];
                        int mode = 0;
                        return connectClient(fds, &mode);
                    },
                    {0}, 1}),
    case_name);

}  // namespace
