// An engine-side table-server client in this process: open-table slots whose server channel is
// one end of a socket pair. The test writes a server's reply on the other end before the
// operation runs, and reads back the exact request bytes the operation wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/bytes.h"
#include "tables/fsrfixture.h"
#include "support/var_fixture.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/tblcli.h"
#include "values/layout.h"
#include "values/varan.h"

namespace tbltest {

using Bytes = std::vector<unsigned char>;

using fsrtest::cat;
using fsrtest::hex;

struct Field {
    const char* name;
    unsigned type;
    int length;
};

class Client : public tvltest::Variables {
protected:
    static constexpr int CHANNEL = 3;

    void SetUp() override {
        Variables::SetUp();
        clear_slots();
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        client_fd = sv[0];
        server_fd = sv[1];
        // A reply the test forgot ends the client's read with an error instead of a hang.
        const timeval deadline{10, 0};
        ASSERT_EQ(setsockopt(client_fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline), 0);
        ASSERT_EQ(i_tcom(CHANNEL, nullptr, group, COM_PIPE, client_fd, client_fd, client_fd,
                         client_fd, 8, nullptr),
                  CHANNEL);
        version(10);
        raz_err();
    }
    void TearDown() override {
        clear_slots();
        Com[CHANNEL] = nullptr;
        Sizreq[CHANNEL] = 0;
        Nbcreq[CHANNEL] = 0;
        close(client_fd);
        close(server_fd);
    }
    void clear_slots() {
        M_isam = 1023;
        c_file(0, 1, 0, -1);
        std::memset(Abvfil, 0, sizeof Abvfil);
        std::memset(Vfilenume, 0, sizeof Vfilenume);
        std::memset(Fbuf, 0, sizeof Fbuf);
        maxAbvfil = 0;
        M_isam = 25;
        raz_err();
    }
    void version(int v) {
        setProtocolVersion(CHANNEL, v);
        sethdvcom(CHANNEL, v);
    }

    // A table of `type` in `slot`, numbered `number` on its server, with these fields laid out
    // one after the other and a record buffer (no extents) of their size.
    s_cdf* table(int slot, int type, std::vector<Field> fields, int number = 5,
                 const char* abbrev = "T") {
        const uint32_t g = tvg_get(nullptr, nullptr, 3, abbrev);
        auto* d = static_cast<s_cdf*>(tvg_malloc(g, sizeof(s_cdf)));
        std::memset(d, 0, sizeof *d);
        d->group = g;
        d->base_slot = static_cast<int16_t>(slot);
        d->table_type = static_cast<uint8_t>(type);
        d->server = CHANNEL;
        std::snprintf(d->abbrev, sizeof d->abbrev, "%s", abbrev);
        std::snprintf(d->name, sizeof d->name, "@DEMO.FIL/%s", abbrev);
        d->field_count = static_cast<int16_t>(fields.size());
        d->fields = static_cast<varan*>(tvg_malloc(g, sizeof(varan) * (fields.size() + 1)));
        int32_t at = 0;
        for (size_t i = 0; i < fields.size(); ++i) {
            varan& v = d->fields[i];
            v = varan{};
            std::snprintf(v.name, sizeof v.name, "%s", fields[i].name);
            v.type = fields[i].type;
            v.length = static_cast<uint8_t>(fields[i].length);
            v.dim = 1;
            v.offset = at;
            at += noct(v.type, v.length);
        }
        d->record_size = at;
        EXPECT_EQ(cbu_new(1, g, static_cast<uint32_t>(std::max(at, 1)), &d->record_buffer, "rec"), 0);
        cbu_set_noextent(d->record_buffer, 1);
        EXPECT_EQ(cbu_new(1, g, static_cast<uint32_t>(std::max(at, 1)), &Fbuf[slot], "sav"), 0);
        EXPECT_EQ(set_cdf(slot, d), 0);
        Vfilenume[slot] = static_cast<uint16_t>(number + 1024 * CHANNEL);
        Abvfil[slot].level = 1;
        Abvfil[slot].slot = slot;
        std::snprintf(Abvfil[slot].abbrev, sizeof Abvfil[slot].abbrev, "%s", abbrev);
        setMaxAbvfil(slot);
        return d;
    }
    // A one-part key on field `field` (1-based) with server key number `number`.
    void key(s_cdf* d, int field, int number, int parts = 1) {
        auto* k = static_cast<k_cst*>(tvg_malloc(d->group, sizeof(k_cst)));
        std::memset(k, 0, sizeof *k);
        std::snprintf(k->name, sizeof k->name, "K%d", d->key_count + 1);
        k->number = static_cast<int16_t>(number);
        k->part_count = static_cast<uint16_t>(parts);
        k->part_count2 = static_cast<uint16_t>(parts);
        for (int p = 0; p < parts; ++p) {
            k->part_field[p] = static_cast<uint16_t>(field + p);
            k->part_type[p] = static_cast<uint16_t>(d->fields[field + p - 1].type);
            k->part_length[p] = d->fields[field + p - 1].length;
        }
        d->keys[d->key_count++] = k;
    }
    unsigned char* record(const s_cdf* d) { return cbu_bu(d->record_buffer); }

    // The server's reply, written before the operation reads it.
    void answer(const Bytes& bytes) {
        ASSERT_EQ(write(server_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything the client wrote so far.
    Bytes sent() { return tvltest::available(server_fd, 0); }
    // A frame with the 3-byte header (versions up to 10) or the 4-byte one.
    Bytes frame(int code, const Bytes& body, int v) {
        Bytes f;
        if (v > 10) f.push_back(static_cast<unsigned char>(code >> 8));
        f.push_back(static_cast<unsigned char>(code));
        f.push_back(static_cast<unsigned char>(body.size() >> 8));
        f.push_back(static_cast<unsigned char>(body.size()));
        return cat({f, body});
    }
    std::string errmes() const { return Errmes; }

    int client_fd = -1;
    int server_fd = -1;
};

}  // namespace tbltest
