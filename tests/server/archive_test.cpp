// Archive folder list, per-row archive indexes, debugger attach, and their replies through the
// decoders the file server's request table gives them.
#include "server/archive.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "comm/automaton.h"
#include "comm/channel.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "server/security.h"
#include "support/bytes.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// Memory managers set up once per process; every test starts with an empty index.
class Archive : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ini_malloc(12288); }
    void SetUp() override {
        avl_grpfree(0);
        raz_err();
    }
    void TearDown() override { avl_grpfree(0); }

    static int add(int row, const std::string& key, int32_t value) {
        std::string k = key;
        return avl_updtree(row, k.data(), value, 1);
    }
    static int mark(int row, const std::string& key, int kind) {
        std::string k = key;
        return avl_updtree(row, k.data(), 0, kind);
    }
    // avl_get_stctyp's status and value (-1 when none was written).
    static std::pair<int, int32_t> stctyp(int row, const std::string& key) {
        std::string k = key;
        int32_t value = -1;
        const int st = avl_get_stctyp(row, k.data(), &value);
        return {st, value};
    }
    static int folder(const std::string& name) {
        std::string text;
        std::string f = name;
        return obsolete_atx_ini(0, text.data(), f.data());
    }
};

// ---- folder list

TEST_F(Archive, FoldersGetIndexesInOrderOfCreation) {
    struct Step {
        const char* folder;
        int index;
    };
    for (const Step& s : std::vector<Step>{{"F1", 1}, {"F2", 2}, {"F1", 1}, {"F3", 3}, {"F2", 2}})
        EXPECT_EQ(folder(s.folder), s.index) << s.folder;
    ASSERT_NE(pArchiveFolders, nullptr);
    EXPECT_STREQ(pArchiveFolders->folderName, "F1");
}

TEST_F(Archive, FolderNameIsKeptToItsLimit) {
    const std::string long_name(300, 'n');
    EXPECT_EQ(folder(long_name), 1);
    EXPECT_EQ(std::strlen(pArchiveFolders->folderName), 254u);
}

// ---- index rows

TEST_F(Archive, AddedKeyIsFoundUnderscoredWithItsValue) {
    ASSERT_EQ(add(3, "_K", 7), 0);
    EXPECT_EQ(stctyp(3, "K"), std::make_pair(1, 7));
    EXPECT_EQ(avl_indfind(3, "_K"), 1);

    // Another row does not see it.
    EXPECT_EQ(stctyp(4, "K").first, -107);
    EXPECT_STREQ(Errmes, "K");
}

struct MarkCase {
    const char* label;
    std::vector<int> kinds;  // applied in order to key "_A" after it was added with value 9
    int last_result;
    int indfind;
    int32_t value;
};
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.label; }

class Marks : public Archive, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(Marks, FlagDecidesTheAnsweredValue) {
    const MarkCase& c = GetParam();
    ASSERT_EQ(add(1, "_A", 9), 0);
    int result = 0;
    for (int kind : c.kinds) result = mark(1, "_A", kind);
    EXPECT_EQ(result, c.last_result);
    EXPECT_EQ(avl_indfind(1, "_A"), c.indfind);
    EXPECT_EQ(stctyp(1, "A"), std::make_pair(1, c.value));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Marks,
                         ::testing::Values(MarkCase{"Added", {}, 0, 1, 9},
                                           MarkCase{"Cleared", {2}, 1, 2, 0},
                                           MarkCase{"ClearedThenSet", {2, 3}, 1, 1, 9},
                                           MarkCase{"SetTwice", {3, 3}, 1, 1, 9}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Archive, MarkingAnAbsentKeyAnswersZero) {
    EXPECT_EQ(mark(2, "_none", 2), 0);
    ASSERT_EQ(add(2, "_x", 1), 0);
    EXPECT_EQ(mark(2, "_none", 3), 0);
    EXPECT_EQ(avl_indfind(2, "_none"), -1);
}

TEST_F(Archive, UnknownKindAndRowAreErrors) {
    std::string key = "_k";
    EXPECT_EQ(avl_updtree(1, key.data(), 0, 4), -26);
    EXPECT_STREQ(Errmes, "Invalid avl tree modification");
    raz_err();
    EXPECT_EQ(avl_updtree(ATX_ROWS, key.data(), 0, 1), -26);
    EXPECT_EQ(avl_updtree(-1, key.data(), 0, 1), -26);
    EXPECT_EQ(stctyp(ATX_ROWS, "k").first, -26);
}

// Keys keep 30 characters, a search key 31: a longer key is found only through its stored prefix.
TEST_F(Archive, KeysAreCutToThirtyCharacters) {
    const std::string key = "_" + std::string(39, 'k');
    ASSERT_EQ(add(5, key, 4), 0);
    EXPECT_EQ(avl_indfind(5, key.substr(0, ATX_KEY_MAX).c_str()), 1);
    EXPECT_EQ(avl_indfind(5, key.c_str()), -1);
    EXPECT_EQ(stctyp(5, key.substr(1, ATX_KEY_MAX - 1)), std::make_pair(1, 4));
}

// Hundreds of keys force the names buffer and the node array to grow several times; the tree
// must still lead to every key and its own value after each move of the node array.
TEST_F(Archive, EveryKeyIsFoundAcrossGrowths) {
    std::vector<int> order(500);
    for (int i = 0; i < 500; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (size_t n = 0; n < order.size(); ++n) {
        ASSERT_EQ(add(9, "_key" + std::to_string(order[n]), order[n] * 3), 0);
        // Right after a growth (every 60 nodes) the earlier keys are still reachable.
        if (n % 60 == 59) {
            for (size_t m = 0; m <= n; ++m)
                ASSERT_EQ(stctyp(9, "key" + std::to_string(order[m])).second, order[m] * 3) << m;
        }
    }
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(stctyp(9, "key" + std::to_string(i)), std::make_pair(1, i * 3));
    EXPECT_GE(Atx[9].Subtrsz, 500);
    EXPECT_EQ(Atx[9].Subtrsz % ATX_NODES_STEP, 0);
    EXPECT_EQ(Atx[9].Subsize % ATX_NAMES_STEP, 0);
}

TEST_F(Archive, CleanUpReleasesTheIndexAndTheFolders) {
    const uint32_t before = usemem();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(add(7, "_k" + std::to_string(i), i), 0);
    EXPECT_EQ(folder("F1"), 1);
    EXPECT_EQ(folder("F2"), 2);
    EXPECT_GT(usemem(), before);

    EXPECT_EQ(avl_grpfree(0), 0);
    EXPECT_EQ(usemem(), before);
    EXPECT_EQ(stctyp(7, "k1").first, -107);
    EXPECT_EQ(pArchiveFolders, nullptr);
    EXPECT_EQ(folder("F2"), 1);
    ASSERT_EQ(add(7, "_k1", 5), 0);
    EXPECT_EQ(stctyp(7, "k1"), std::make_pair(1, 5));
}

// ---- file lookup in the first folder

// Programs are looked up in the installation root, with the sandbox switched off: these tests are
// about the look-up, not the path check.
class IndFind : public Archive {
protected:
    void SetUp() override {
        Archive::SetUp();
        selad(nullptr);
        IsWhitelistDisabled = true;
    }
    void TearDown() override {
        IsWhitelistDisabled = false;
        Archive::TearDown();
    }
    tvltest::TempRoot root_;
};

TEST_F(IndFind, NeedsAFolderListAndAnIndex) {
    std::string name = "prog";
    EXPECT_EQ(obsolete_avl_indfind(1, name.data()), -20);

    folder("F1");
    folder("F2");
    folder("F3");
    EXPECT_EQ(obsolete_avl_indfind(0, name.data()), -20);
    // Index 0 cleared the index of every folder after the first.
    EXPECT_EQ(pArchiveFolders->indice, 1);
    EXPECT_EQ(pArchiveFolders->next->indice, 0);
    EXPECT_EQ(pArchiveFolders->next->next->indice, 0);
}

TEST_F(IndFind, AnswersWhetherTheProgramExists) {
    folder("APP");
    std::string name = "prog";
    std::string missing = "absent";
    fs::create_directories(root_.path() / "APP" / "TRT");
    std::ofstream(root_.path() / "APP" / "TRT" / "prog.tvl") << "x";

    EXPECT_EQ(obsolete_avl_indfind(4, name.data()), 1);
    EXPECT_EQ(pArchiveFolders->indice, 4);
    EXPECT_LT(obsolete_avl_indfind(4, missing.data()), 0);
}

TEST_F(Archive, ResetAnswersZero) { EXPECT_EQ(obsolete_ini_avlatx(12), 0); }

// ---- debugger attach

TEST_F(Archive, AttachSendsSigusr1ToTheProcess) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        (void)!write(ready[1], "r", 1);
        const timespec wait{5, 0};
        _exit(sigtimedwait(&set, nullptr, &wait) == SIGUSR1 ? 0 : 1);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(dbg_attach(child), 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ready[0]);
    close(ready[1]);
}

// A process that is gone is no child and no session: refused like any process not reachable.
TEST_F(Archive, AttachRefusesAProcessThatIsGone) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(dbg_attach(child), -27);
}

// 0 and negative ids would signal this whole process group or every process of the account
// (SIGUSR1 ends a process that does not handle it): refused, nothing sent.
TEST_F(Archive, AttachRefusesGroupAndBroadcastIds) {
    for (int32_t pid : {0, -1, -getpgrp()}) {
        raz_err();
        EXPECT_EQ(dbg_attach(pid), -27) << pid;
    }
}

// ---- replies through the request table's decoders

using tvltest::Bytes;
using tvltest::be32;
using tvltest::str;
using tvltest::operator+;

// A server channel over a socket pair; the peer end reads the acknowledgements.
class Wire : public Archive {
protected:
    static constexpr int SERVER = 4;

    void SetUp() override {
        Archive::SetUp();
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        peer_ = sv[0];
        server_ = sv[1];
        group_ = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "archive test");
        ASSERT_NE(group_, 0u);
        ASSERT_EQ(i_tcom(SERVER, nullptr, group_, COM_PIPE, server_, server_, server_, server_, 19,
                         nullptr),
                  SERVER);
    }
    void TearDown() override {
        Com[SERVER] = nullptr;
        tvg_free(group_);
        close(peer_);
        close(server_);
        Archive::TearDown();
    }

    // Runs one operation's decoder over its parameters, as the automaton does for file number n.
    Bytes run(afd_dec_fn decoder, afd_fn handler, int n, const Bytes& params) {
        body_ = params;
        Prq = body_.data();
        Frq = body_.data() + body_.size();
        Iak = SERVER;
        decoder(n, 0, handler);
        Bytes out;
        pollfd p{peer_, POLLIN, 0};
        unsigned char buf[256];
        while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            const ssize_t got = read(peer_, buf, sizeof buf);
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

    int peer_ = -1;
    int server_ = -1;
    uint32_t group_ = 0;
    Bytes body_;
};

TEST_F(Wire, RegisterFolderAnswersItsIndex) {
    const afd_fn h = afd_handler(obsolete_atx_ini);
    EXPECT_EQ(run(xndst2, h, 0, str("") + str("F1")), Bytes{0x01});
    EXPECT_EQ(run(xndst2, h, 0, str("") + str("F2")), Bytes{0x02});
    EXPECT_EQ(run(xndst2, h, 0, str("") + str("F1")), Bytes{0x01});
}

TEST_F(Wire, UpdateThenStructureTypeAnswersStatusAndValue) {
    EXPECT_EQ(run(xndsl2, afd_handler(avl_updtree), 2, str("_K") + be32(7) + be32(1)), Bytes{0x00});
    EXPECT_EQ(run(xstctyp, afd_handler(avl_get_stctyp), 2, str("K")),
              (Bytes{0x01, 0x00, 0x00, 0x00, 0x07}));
    // Not found: the error status alone (256 - 107), no value.
    EXPECT_EQ(run(xstctyp, afd_handler(avl_get_stctyp), 2, str("Q")), Bytes{0x95});
    // A clear flag answers 0 as the value.
    EXPECT_EQ(run(xndsl2, afd_handler(avl_updtree), 2, str("_K") + be32(0) + be32(2)), Bytes{0x01});
    EXPECT_EQ(run(xstctyp, afd_handler(avl_get_stctyp), 2, str("K")),
              (Bytes{0x01, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(run(xndsl2, afd_handler(avl_updtree), 2, str("_K") + be32(0) + be32(9)), Bytes{0xE6});
}

TEST_F(Wire, DebuggerAttachAnswersZero) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(3);
    }
    // SIGUSR1 is not handled by the child: it ends by that signal.
    EXPECT_EQ(run(read_pid, afd_handler(dbg_attach), 0, be32(static_cast<uint32_t>(child))),
              Bytes{0x00});
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
}

}  // namespace
