#include "tables/srvstart.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/connect.h"
#include "comm/request.h"
#include "comm/slot.h"
#include "comm/socket.h"
#include "comm/sysvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/fsqproto.h"
#include "foundation/log.h"
#include "foundation/signal.h"
#include "server/registry.h"
#include "tables/mirrored.h"
#include "tables/qorlog.h"
#include "tables/serall.h"
#include "tables/tabtypes.h"
#include "tables/zqsm.h"

using tvl::log::GENERAL;

int Srvpid[COM_IDS + 1] = {};
int Smmidp[COM_IDS + 1] = {};

namespace {

constexpr int QORMEM_CODE = 17;  // keyword code of the system variable "Qormem"
constexpr int CONNECT_MAX = 255;

int fail(int status, int line, const char* function) {
    if (status >= 0) return status;
    if (Errtvl == 0)
        return err_tvl(static_cast<int16_t>(-status), "%s:%d.%s", "src/srvstart", line, function);
    return status;
}

// A server that could not be reached or started: what the channel layer recorded (the program
// and the system error of a failed start) is traced as the exception of the start and kept.
int start_failed(int status, int line) {
    tvl::log::trace(tvl::log::GENERAL, "Exception '%s' raised in function %s (line %d)", Errmes,
                    "serverStart", line);
    return fail(status, line, "serverStart");
}

// Waits for a server this process started to end or stop, at most SERVER_END_SECONDS: a server
// that does not end after its end request is killed and reaped, so that closing a connection
// never hangs on it. The wait's result: the process id, or -1.
int wait_server(int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SERVER_END_SECONDS);
    int status = 0;
    for (;;) {
        const int r = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (r != 0 && !(r < 0 && errno == EINTR)) return r;
        if (std::chrono::steady_clock::now() >= deadline) break;
        usleep(10000);
    }
    tvl::log::trace(tvl::log::GENERAL, "server %d did not end within %d s: killed", pid, SERVER_END_SECONDS);
    kill(pid, SIGKILL);
    int r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return r;
}

// Sends the end request (no reply comes).
int send_end(int channel, int type) {
    const unsigned char body[2] = {static_cast<unsigned char>(type), 8};
    return snd_rq(channel, 0, body, sizeof body);
}

// Ends a server just started that will not be used: the end request, its process reaped when
// this process started it, its registry record and its channel slot freed.
void drop_server(int channel, int type) {
    send_end(channel, type);
    if (Pidenf > 0) wait_server(Pidenf);
    free_server_channel(channel);
}

// The connect string of step 5: none without database host, this process's CONNECTSTR for "",
// that host's CONNECTSTR when its file server is new enough.
int read_connect(const char* dbhost, char* out) {
    out[0] = 0;
    if (dbhost == nullptr) return 0;
    if (dbhost[0] == 0) {
        const char* value = getenv("CONNECTSTR");
        if (value != nullptr) snprintf(out, CONNECT_MAX + 1, "%s", value);
        return 0;
    }
    const int cid = tvf_vproto(dbhost);
    if (cid < 0) return cid;
    if (getProtocolVersion(cid) > 6) {
        const int st = tvf_varenv(dbhost, "CONNECTSTR", out);
        if (st < 0) return st;
    }
    return 0;
}

// The modification time of "vproto" in a volume of the host, 0 when there is none.
int64_t marker_time(const char* host, const char* volume) {
    s_chf chf;
    if (getFileCanonicalPath(&chf, volume, "vproto", "", "", "", host) < 0) return 0;
    const int64_t t = tvf_info(&chf, INFO_MTIME, 0);
    return t > 0 ? t : 0;
}

}  // namespace

std::string connection_text(const char* hapl, const char* dbhost, const char* folder,
                            const char* connect, bool masked) {
    std::string text;
    const bool found = connect[0] != 0;
    if (found && dbhost != nullptr && strcmp(dbhost, hapl != nullptr ? hapl : "") != 0) {
        text = dbhost;
        if (strchr(dbhost, ':') == nullptr && Tvlsrv[0] != 0) text += std::string(":") + Tvlsrv;
        text += "@";
    }
    text += folder;
    if (found) text += std::string("$") + (masked ? "******" : connect);
    return text;
}

int serverStart(int type, const char* hapl, const char* dbhost, const char* folder) {
    const char* db = dbhost != nullptr ? dbhost : "(null)";
    if (static_cast<int8_t>(type) < 0)
        return err_tvl(50, "serverStart(%s,%s,%s) %i unsupported type", hapl, db, folder, type);
    const int service = service_of_table_type(type);
    Pidenf = 0;
    tvl::log::trace(GENERAL, "serverStart(%s,%s,%s,%s)", debugServiceType(service), hapl, db,
                    folder);
    int id = 0;
    int st = serverInitialize(hapl, dbhost, service, nullptr, &id);
    if (st < 0) return start_failed(st, __LINE__);
    if (st > 0) return id;
    serverVproto(id, type, hapl);

    char connect[CONNECT_MAX + 1];
    st = read_connect(dbhost, connect);
    markSignal();
    if (st < 0) {
        drop_server(id, type);
        return fail(st, __LINE__, "serverStart");
    }
    if (dbhost != nullptr && dbhost[0] != 0 && connect[0] == 0) {
        // No connect string: the server runs on the database host, reached through its listener.
        drop_server(id, type);
        Pidenf = 0;
        st = serverInitialize(dbhost, nullptr, service, nullptr, &id);
        if (st < 0) return start_failed(st, __LINE__);
        if (st > 0) return id;
        serverVproto(id, type, dbhost);
    }

    const std::string text = connection_text(hapl, dbhost, Vnomap[0], connect, false);
    tvl::log::trace(GENERAL, "serverStart : nap = %s",
                    connection_text(hapl, dbhost, Vnomap[0], connect, true).c_str());
    log_open_qor(id, type);
    st = serverSendInit(text.c_str(), id, type);
    if (st < 0) {
        ignoreSignal();
        drop_server(id, type);
        markSignal();
        return fail(st, __LINE__, "serverStart");
    }
    Srvpid[id] = Pidenf;
    st = zqsm_create_session(dbhost, folder, id, type);
    return st < 0 ? fail(st, __LINE__, "serverStart") : id;
}

int serverVproto(int channel, int type, const char* host) {
    tvl::log::trace(GENERAL, "serverVproto(id:%i,type:%s,hapl:%s)", channel,
                    debugServiceType(service_of_table_type(type)), host);
    if (marker_time(host, "!tmp") <= 0) {
        raz_err();
        if (marker_time(host, "!") <= 0) {
            raz_err();
            setProtocolVersion(channel, 0);
            return 0;
        }
    }
    int version = 0;
    if (serverGetVersion(channel, type, &version) >= 0) {
        setProtocolVersion(channel, version);
        sethdvcom(channel, version);
    }
    return 0;
}

int serverGetVersion(int channel, int type, int* version) {
    unsigned char body[6] = {static_cast<unsigned char>(type), 22, 0, 0, 0, TABLE_PROTOCOL_VERSION};
    int st = snd_rq(channel, 0, body, sizeof body);
    if (st >= 0) st = gt_fst(channel, type);
    unsigned char word[4] = {};
    if (st >= 0) st = rl_ack(channel, word, sizeof word);
    if (st < 0) return st;
    const uint32_t remote = (uint32_t{word[0]} << 24) | (uint32_t{word[1]} << 16) |
                            (uint32_t{word[2]} << 8) | word[3];
    *version = remote < TABLE_PROTOCOL_VERSION ? static_cast<int>(remote) : TABLE_PROTOCOL_VERSION;
    tvl::log::trace(GENERAL,
                    "serverGetVersion(cid:%i) => local version:%i remote version:%u negotiated:%i",
                    channel, TABLE_PROTOCOL_VERSION, remote, *version);
    return 0;
}

namespace {

// Request 1 with the text; the status of the server.
int send_init(const std::string& text, int channel, int type, int memory) {
    // Room for the text in UTF-8 (each 8-bit character takes at most two bytes).
    std::vector<unsigned char> body(7 + 4 + 2 * text.size() + 1);
    body[0] = static_cast<unsigned char>(type);
    body[1] = 1;
    body[2] = static_cast<unsigned char>(channel);
    for (int i = 0; i < 4; ++i) body[3 + i] = static_cast<unsigned char>(memory >> (24 - 8 * i));
    const int n = reqstr(reinterpret_cast<char*>(body.data()) + 7,
                         static_cast<int>(body.size()) - 7, text.c_str());
    if (n < 0) return n;
    // The part after "$" is the connect string: no dump shows it.
    const auto end = body.begin() + 7 + n;
    const auto dollar = std::find(body.begin() + 7, end, '$');
    const secret_request hidden(dollar != end ? static_cast<int>(dollar - body.begin()) + 1 : -1);
    const int st = snd_rq(channel, 0, body.data(), 7 + n);
    return st < 0 ? st : gt_fst(channel, type);
}

}  // namespace

int serverSendInit(const char* text, int channel, int type) {
    if (sysvar(QORMEM_CODE) == nullptr) return err_tvl(6, "%s", "Qormem");
    const int version = getProtocolVersion(channel);
    tvl::log::trace(GENERAL, "serverSendInit version:%i", version);
    int st;
    if (version != 0) {
        st = send_init(text, channel, type, Qormem);
    } else {
        st = send_init(std::string(text) + "#A", channel, type, Qormem);
        if (st == 0) {
            setProtocolVersion(channel, 6);
        } else {
            raz_err();
            st = send_init(text, channel, type, Qormem);
            if (st >= 0) setProtocolVersion(channel, 5);
        }
    }
    if (st < 0) {
        tvl::log::trace(GENERAL, "serverSendInit failed with %i", st);
        return st;
    }
    set_isinit(channel);
    return st;
}

int closer(int channel, int type) {
    const int st = send_end(channel, type);
    if (channel >= 1 && channel <= COM_IDS && Srvpid[channel] != 0)
        return wait_server(Srvpid[channel]);
    return st;
}

void free_server_channel(int channel) {
    s_com* c = channel >= 1 && channel <= COM_IDS ? Com[channel] : nullptr;
    if (c == nullptr) return;
    if (zqsm_get_mode(1) != 0) {
        // The server's registry record is its process row; the session-manager entry of its
        // channel goes with it, unless it is 1 (this process's own main session, registry
        // files 1 and 2).
        int entry = channel;
        zqsm_del_process("", c->com_prid, &entry);
        if (entry > 2) zqsm_del_idp(entry);
        Smmidp[channel] = 0;
    } else if (c->com_prid > 0) {
        usrfpr(1, c->com_prid);
    }
    if (c->com_mode != COM_MEMORY) {
        if (c->com_reqout != c->com_reqin) close(c->com_reqout);
        close(c->com_reqin);
        if (c->com_ackin != c->com_reqin) close(c->com_ackin);
    }
    slotFree(Combsl, channel);
    freecms(channel);
}

int closeServers() {
    for (int id = 1; id <= COM_IDS; ++id) {
        if (Com[id] == nullptr) continue;
        const int type = table_type_of_service(Com[id]->com_abv.b[0]);
        if (type == 0) continue;
        send_end(id, type);
        if (Srvpid[id] != 0) wait_server(Srvpid[id]);
    }
    return 0;
}
