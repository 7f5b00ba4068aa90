// Statements on an open table run in-process: table T in slot 1, whose server is one end of a
// socket pair; the test answers for the server and reads back the requests the statements sent.
#pragma once

#include <gtest/gtest.h>

#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "interp/recstmt.h"
#include "tables/tblfixture.h"

namespace rectest {

using tbltest::Bytes;
using tbltest::hex;

constexpr int FLAG_CLASS = 322;
constexpr int KEY_REFERENCE = 309;
constexpr int TABLE_KIND = 6;
// A version-10 read request: frame header 3, request fields 9 (key, level, mode, key value
// length), the key value (none in modes 0 to 4, else 500 bytes), link and trace 2, the hint
// word and table and the tick. The request flags are added to the mode word.
constexpr size_t KEY_AT = 3 + 2;
constexpr size_t LEVEL_AT = 3 + 4;
constexpr size_t MODE_AT = 3 + 5;
constexpr size_t READ_REQUEST = 3 + 9 + 2 + 4 + 1 + 4;
constexpr size_t KEYED = 500;

inline int abbreviation_slot(const char* abbreviation) { return fil_abv(abbreviation); }

// A statement program: class cells of kind 6 by abbreviation, key references, instructions.
struct Program {
    grctx* p = nullptr;
    explicit Program(uint32_t group) { EXPECT_EQ(Grammar_new(&p, nullptr, group), 0); }
    int table(const char* abbreviation) {
        const s_cla cell{2 * TABLE_KIND - 1, stfide(p, abbreviation)};
        return stfcla(p, &cell);
    }
    int integer(int n) {
        tvltest::Value v;
        tvltest::integer(v, n);
        return stfcst(p, v.get());
    }
    // [abbreviation]key(level): a key reference with an optional index list.
    int key(const char* abbreviation, const char* name, int index = 0) {
        s_cid cid{table(abbreviation), stfide(p, name), {0, 0}};
        return stfexp(p, KEY_REFERENCE, stfcid(p, &cid), index, 0, 0, 0);
    }
    // An instruction followed by an End, the node the statement answers when it succeeds.
    int ins(int code, int elt1, int elt2, int elt3, int flag) {
        end = stfins(p, 13, 0, 0, 0, 0, 0);
        return stfins(p, code, elt1, elt2, elt3, flag, end);
    }
    int end = 0;
};

// Table T in slot 1 (type 2, server table 5) over A Integer and B Integer, key K1 on A (server
// key 3) and key K2 on (A, B) (server key 4); the default table.
class RecordStatements : public tbltest::Client {
protected:
    void SetUp() override {
        Client::SetUp();
        if (Calculator == nullptr) Calculator = general_calculator();
        ini_fcl(TABLE_KIND, abbreviation_slot, nullptr);
        d = table(1, 2, {{"A", TYP_INTEGER, 4}, {"B", TYP_INTEGER, 4}});
        key(d, 1, 3);
        key(d, 1, 4, 2);
        d->current_key = 1;
        const int32_t list[] = {1, 0};
        ASSERT_EQ(set_def(TABLE_KIND, list), 0);
        Vfstat = 99;
        Vlockwait = 0;
    }
    void TearDown() override {
        const int32_t none[] = {0};
        set_def(TABLE_KIND, none);
        ini_fcl(TABLE_KIND, nullptr, nullptr);
        Client::TearDown();
    }
    static int word(const Bytes& b, size_t at) { return b.at(at) << 8 | b.at(at + 1); }
    // K1 and K2 as the description's keys too, the key set of context 0, as an opening leaves
    // them; the description's array.
    k_cst* describe_keys() {
        auto* described = static_cast<k_cst*>(tvg_malloc(d->group, 2 * sizeof(k_cst)));
        described[0] = *d->keys[0];
        described[1] = *d->keys[1];
        d->desc_keys = described;
        d->desc_key_count = 2;
        d->key_ctx_keys[0] = described;
        d->key_ctx_counts[0] = 2;
        return described;
    }
    s_cdf* d = nullptr;
};

}  // namespace rectest
