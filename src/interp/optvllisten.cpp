/*
 * Opens and ends links to a remote engine over a sequential channel, and drops the connections
 * held to a host. With an address operand, ouvtvllisten_i goes through open_link: connect, write
 * the start-up records in their fixed order, set the link's protocol version, then serve the
 * remote side in run_dialogue. Without one it goes to optvllisten_close. The start-up writers
 * share one cursor that walks the option list, and the dialogue shares Optvllisten_errors with the
 * error trap. closecom_i works apart from the links, by host slot and service type. A failing
 * statement returns a negative code, a successful one the node to run next.
 */
#include "interp/optvllisten.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/request.h"
#include "comm/slot.h"
#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "eval/calc.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "interp/cells.h"
#include "interp/seqstmt.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "interp/xchservices.h"
#include "server/fsclient.h"
#include "server/fsq.h"
#include "server/sandbox.h"
#include "store/toktab.h"
#include "tables/fildesc.h"
#include "tables/seqio.h"
#include "tables/serall.h"
#include "tables/srvstart.h"
#include "values/varan.h"

// Holds entries only while run_dialogue is running. That function zeroes it after freeing the
// group, so no pointer into freed memory stays behind.
s_gcl Optvllisten_errors = {};

namespace {

constexpr tvl::log::channel LINK = tvl::log::SERVER;
constexpr tvl::log::channel GENERAL = tvl::log::GENERAL;
constexpr int OPTVLLISTEN = 212;
constexpr int CLOSECOM = 238;
// Node that ends the start-up dialogue, and the one that ends the closing conversation.
constexpr int NDGIST = 115;
constexpr int CLOSE_TABLE = 21;
// Longest option, application or host text.
constexpr size_t TEXT_MAX = 255;
constexpr const char16_t* PROTOCOL = u"150069";
// The protocol version that record names, which the link speaks from then on.
constexpr int LINK_PROTOCOL = 69;
constexpr unsigned char CLOSE_PACKET[7] = {0x00, 0x00, 0x00, 0x00, 0x02, 0x04, 0x33};

const char* keyword(int code) { return recup_tok(3, code); }

// Dumps the units as raw bytes in memory order: a text of 3 units gives 6 bytes.
void dump16(const std::u16string& text) {
    tvl::log::dump(LINK, std::span(reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size() * sizeof(char16_t)));
}

// Each byte becomes one unit of the same value, without decoding. The cast to unsigned char
// prevents sign extension: byte 0xE9 gives 0x00E9, not 0xFFE9. The text must not be null.
std::u16string widened(const char* text) {
    std::u16string out;
    for (const char* c = text; *c != '\0'; ++c) out.push_back(static_cast<unsigned char>(*c));
    return out;
}

// The limit counts UTF-16 units: a text of 300 units keeps its first 255.
std::u16string cut(std::u16string text) {
    if (text.size() > TEXT_MAX) text.resize(TEXT_MAX);
    return text;
}

// Evaluates a text operand of the statement (error 10 naming it otherwise).
int text_of(grctx* program, int node, int code, std::u16string* out) {
    owned_value value;
    const int rc = evalue(value.get(), program, node);
    if (rc < 0) return rc;
    // A number is refused here, not formatted. On each failure out keeps what it held, so a
    // default placed there by the caller survives.
    if (value.v.type != TYP_CLBFILE) return err_tvl(10, "%s", keyword(code));
    *out = resultToU16string(value.get());
    return 0;
}

// The text in UTF-8; a text that is no valid UTF-16 is error 10 naming the statement.
int utf8_of(const std::u16string& text, int code, std::string* out) {
    // The conversion reports bad input by exception, while the callers test for negative codes, so
    // the exception is turned into a recorded error here.
    try {
        *out = convert::utf16::utf8(text);
    } catch (const std::range_error&) {
        return err_tvl(10, "%s", keyword(code));
    }
    return 0;
}

// One record: the text in the channel's character set, then its record separator (a line feed).
int write_record(const char* channel, const std::u16string& text) {
    int rc = wr_ioa(channel, text.c_str(), 0);
    // The separator follows only a text that was written. Positive results are folded to 0, so
    // callers can test for a negative value alone.
    if (rc >= 0) rc = er_ioa(channel);
    return rc < 0 ? rc : 0;
}

// The channel of the statement: an expression giving its name (flag 1), else the class cell's
// abbreviation; at most 8 characters into out (9 bytes).
int channel_of(grctx* program, const s_ins* ins, char* out) {
    if (ins->flag != 1) return abbreviation(out, program, ins->elt3);
    std::u16string name;
    const int rc = text_of(program, ins->elt3, OPTVLLISTEN, &name);
    if (rc < 0) return rc;
    std::string bytes;
    const int converted = utf8_of(name, OPTVLLISTEN, &bytes);
    if (converted < 0) return converted;
    // The limit of 8 counts bytes of the UTF-8 form, and the ninth byte is the closing zero.
    std::snprintf(out, 9, "%s", bytes.c_str());
    return 0;
}

// The application record: the first option, past one leading Integer, else the current folder.
int write_application(grctx* program, int* cursor, const char* channel) {
    // The default, kept when the statement has no options (cursor 0).
    std::u16string application = widened(Vnomap[0]);
    if (*cursor != 0) {
        owned_value first;
        // Evaluated before its type is known, because the type decides whether this option or the
        // one after it is the application.
        int rc = evalue(first.get(), program, *cursor);
        if (rc < 0) return rc;
        const s_exp* cell = exp_at(program, *cursor, "ouvtvllisten_i");
        if (cell == nullptr) return recorded();
        int node = *cursor;
        if (first.v.type == TYP_INTEGER) {
            // An Integer with nothing after it is an error: once options are given, the default is
            // no longer used.
            if (cell->next == 0) return err_tvl(10, "%s", keyword(OPTVLLISTEN));
            node = cell->next;
            rc = text_of(program, node, OPTVLLISTEN, &application);
            if (rc < 0) return rc;
        } else {
            // The value already evaluated is the application: an option is evaluated once.
            if (first.v.type != TYP_CLBFILE) return err_tvl(10, "%s", keyword(OPTVLLISTEN));
            application = resultToU16string(first.get());
        }
        application = cut(application);
        // node is the option that supplied the text, so the cursor moves past the Integer as well.
        // With options 3, "app", "x" the record is "app" and the cursor stops at "x", which
        // becomes the language.
        const s_exp* used = exp_at(program, node, "ouvtvllisten_i");
        if (used == nullptr) return recorded();
        *cursor = used->next;
    }
    tvl::log::trace(LINK, "Application: (ucs2) :");
    dump16(application);
    return write_record(channel, application);
}

// The start-up records after the connection: application, protocol, language, user, password,
// five empty records, "5", six empty records; then the channel is flushed.
int send_startup(grctx* program, int options, const char* channel) {
    // One cursor serves the four records that options can supply, in the order application,
    // language, user, password; the protocol takes none. With options "app", "FRA" the user and
    // password come from Vtvlusr and Vpassword.
    int cursor = options;
    int rc = write_application(program, &cursor, channel);
    if (rc >= 0) rc = write_record(channel, PROTOCOL);
    if (rc < 0) return rc;
    tvl::log::trace(LINK, "Protocol version: %s", "150069");
    tvl::log::trace(LINK, "Send language: %s", Vmessname);
    rc = optvllisten_wr_startup_opt(program, &cursor, widened(Vmessname).c_str(), channel, false);
    if (rc < 0) return rc;
    tvl::log::trace(LINK, "Send user (ucs2) :");
    dump16(Vtvlusr);
    rc = optvllisten_wr_startup_opt(program, &cursor, Vtvlusr, channel, false);
    if (rc < 0) return rc;
    tvl::log::trace(LINK, "Send Password (ucs2) : %s", "******");
    rc = optvllisten_wr_startup_opt(program, &cursor, Vpassword, channel, true);
    // The loops stop at the first failed write and each later step tests rc, so the flush happens
    // only once all 17 records are written: 5 filled, 5 empty, "5", 6 empty.
    for (int i = 0; i < 5 && rc >= 0; ++i) rc = write_record(channel, u"");
    if (rc >= 0) rc = write_record(channel, u"5");
    for (int i = 0; i < 6 && rc >= 0; ++i) rc = write_record(channel, u"");
    if (rc >= 0) rc = sk_ioa(channel, 0, 1);
    return rc < 0 ? rc : 0;
}

// Runs the start-up dialogue with the error trap in place; a failure becomes error 129 with the
// first remote error's text. The error list lives for the dialogue only.
int run_dialogue(const char* channel) {
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "ouvtvllisten_i");
    if (group == 0) return recorded();
    // The list must be ready before the trap is switched on, since trapped errors are stored in
    // it.
    ini_cl(&Optvllisten_errors, group, sizeof(remote_error), 4, false);
    int rc = ui_ops::init_optvllistentfn();
    if (rc >= 0) rc = ui_ops::optvllisten_trap(1);
    if (rc >= 0) {
        tvl::log::trace(LINK, "Start communication loop");
        tvl::log::trace(LINK, "Node NDGIST (115) expected to end properly the communication");
        rc = interchange_ops::do_remote_dialog(channel, NDGIST);
        tvl::log::trace(LINK, "End communication loop ");
        // The trap is taken off on success and failure alike, and before error 129 is recorded
        // below.
        ui_ops::optvllisten_trap(0);
        if (rc < 0) {
            // Clears the error the dialogue left, so that 129 with the remote text is the one the
            // caller finds.
            raz_err();
            tvl::log::trace(LINK, "Remote processing errors (ucs2):");
            char16_t text[REMOTE_ERROR_UNITS] = {};
            // Copied into a local buffer because the texts in the list disappear with the group
            // freed below.
            const int n = optvllisten_handle_remote_errors(&Optvllisten_errors, text,
                                                           REMOTE_ERROR_UNITS);
            rc = err_tvl_stu(129, text);
            dump16(std::u16string(text, static_cast<size_t>(n)));
        }
    }
    // Reached on each path once the group exists, also when the initialisation or the trap failed.
    tvg_free(group);
    Optvllisten_errors = {};
    return rc;
}

// conn_id is the channel's connection id before opening and must be 0, as a channel carries one
// link at a time. Once connected, the new id is looked up again through gt_ioa to set the protocol
// version.
int open_link(grctx* program, const s_ins* ins, const char* channel, int conn_id) {
    if (conn_id != 0) return err_tvl(126, "%s", channel);
    std::u16string address;
    int rc = text_of(program, ins->elt1, OPTVLLISTEN, &address);
    std::string host;
    // Each step runs only if the one before succeeded, so a bad address never reaches op_tvllisten
    // and all three kinds of failure share one exit.
    if (rc >= 0) rc = utf8_of(address, OPTVLLISTEN, &host);
    if (rc >= 0) rc = op_tvllisten(channel, host.c_str(), SERVICE_ENGINE);
    if (rc < 0) {
        tvl::log::trace(LINK, "Connection error %d, %s", -rc, Errmes);
        return rc;
    }
    tvl::log::trace(LINK, "Connected to %s", host.c_str());
    tvl::log::trace(LINK, "Via communication channel %s", channel);
    rc = send_startup(program, ins->elt2, channel);
    if (rc < 0) {
        tvl::log::trace(LINK, "Initialisation error %d, %s", -rc, Errmes);
        return rc;
    }
    // The remote engine reads and writes every record of the link at the version announced.
    setProtocolVersion(infion(gt_ioa(channel), 3), LINK_PROTOCOL);
    rc = run_dialogue(channel);
    // A positive result of the dialogue is dropped, because the caller expects the next node here.
    return rc < 0 ? rc : ins->next;
}

}  // namespace

int optvllisten_wr_startup_opt(grctx* program, int* cursor, const char16_t* default_text,
                               const char* channel, bool secret) {
    // A null default stands for an empty record, so the record is still sent and the remote side's
    // count stays right.
    std::u16string text = default_text != nullptr ? default_text : u"";
    if (*cursor != 0) {
        const s_exp* cell = exp_at(program, *cursor, "optvllisten_wr_startup_opt");
        if (cell == nullptr) return recorded();
        const int rc = text_of(program, *cursor, OPTVLLISTEN, &text);
        // A bad option leaves the cursor where it was and writes nothing.
        if (rc < 0) return rc;
        text = cut(text);
        *cursor = cell->next;
    }
    tvl::log::trace(LINK, "Paramter (ucs2)");
    // For a secret record the trace shows the label line alone, without content or length.
    if (!secret) dump16(text);
    return write_record(channel, text);
}

// Once there is a connection id, the teardown runs to its end even if sending the close packet
// failed. rc keeps that first result, and it is what the caller gets.
int optvllisten_close(const char* channel, int conn_id) {
    if (conn_id == 0) {
        tvl::log::trace(LINK, "Error on close optvllisten %d", 131);
        return err_tvl(131, "%s", channel);
    }
    tvl::log::trace(LINK, "Write on socket:");
    tvl::log::dump(LINK, CLOSE_PACKET);
    // The length is given explicitly because the packet starts with zero bytes and cannot be
    // handled as zero-ended text.
    int rc = eb_ioa(channel, CLOSE_PACKET, sizeof CLOSE_PACKET);
    if (rc >= 0) rc = sk_ioa(channel, 0, 1);
    if (rc < 0) tvl::log::trace(LINK, "Error on close optvllisten %d", -rc);
    tvl::log::trace(LINK, "Start communication loop Node DatabaseProtocolEvent::CloseTable expected");
    // The remote side is served before anything is freed, because its last requests still need the
    // connection.
    ui_ops::rqloop(conn_id, CLOSE_TABLE);
    tvl::log::trace(LINK, "End communication loop\n");
    reset_cid(channel);
    clocom(conn_id);
    cl_ioa(channel);
    freecms(conn_id);
    // Clears what the teardown recorded. After a failed send, the returned code is therefore the
    // only sign of it.
    raz_err();
    return rc < 0 ? rc : 0;
}

// Closes each link it finds and returns 0 whatever the single closes gave, so one failing link
// does not keep the others open.
int optvllisten_close_channels() {
    tvl::log::trace(GENERAL, "optvllisten_close_channels");
    for (int n = 1; n <= IO_CHANNELS; ++n) {
        if (infion(n, 4) != 1) continue;
        const int conn_id = infion(n, 3);
        const char* name = get_abv_by_cid(conn_id);
        if (conn_id > 0 && name != nullptr) {
            // A copy of the name, since optvllisten_close resets the channel's binding while it
            // still needs the name for later steps.
            const std::string channel = name;
            optvllisten_close(channel.c_str(), conn_id);
        }
    }
    return 0;
}

// With a positive capacity the buffer is zero-ended on each path, and an empty or missing list
// gives an empty text and 0.
int optvllisten_handle_remote_errors(const s_gcl* errors, char16_t* buffer, int capacity) {
    if (capacity <= 0) return 0;
    buffer[0] = u'\0';
    if (errors == nullptr || errors->gc_cmx == 0 || errors->gc_data == nullptr) return 0;
    // The first entry lies gc_len bytes past gc_data, not at its start.
    const auto* first =
        reinterpret_cast<const remote_error*>(errors->gc_data + errors->gc_len);
    // One unit is kept for the closing zero.
    const auto limit = static_cast<size_t>(capacity - 1);
    std::u16string text = first->first != nullptr ? first->first : u"";
    if (text.size() > limit) text.resize(limit);
    // With capacity 258 the limit is 257 units. A message of 254 gets the separator and one unit
    // of the location; a message of 255 gets neither. The max keeps a small capacity from turning
    // into a huge unsigned number.
    if (text.size() < static_cast<size_t>(std::max(capacity - 3, 0))) {
        text += u":\n";
        text += first->second != nullptr ? first->second : u"";
        if (text.size() > limit) text.resize(limit);
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    return static_cast<int>(text.size());
}

int ouvtvllisten_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "ouvtvllisten_i");
    if (ins == nullptr) return recorded();
    // Tested before any operand is evaluated, so a refused program causes no side effects.
    if (program->gr_untrusted != 0 && is_admin() == 0) return err_tvl(27, "Optvllisten");
    if (ins->code != OPTVLLISTEN || ins->elt3 == 0) return err_tvl(26, "%s", keyword(ins->code));
    char channel[9] = {};
    int rc = channel_of(program, ins, channel);
    if (rc < 0) return rc;
    // 0 means that the channel has no link; both branches below rely on this to refuse the wrong
    // case.
    const int conn_id = infion(gt_ioa(channel), 3);
    if (ins->elt1 != 0) return open_link(program, ins, channel, conn_id);
    tvl::log::trace(LINK, "OPTVLLISTEN Fermeture du canal %s", channel);
    rc = optvllisten_close(channel, conn_id);
    if (rc != 0) return rc;
    tvl::log::trace(LINK, "OPTVLLISTEN Fermeture OK");
    return ins->next;
}

namespace {

// Frees the open tables served on the channel (links excepted: they go with their tables); each
// one may change what a name resolves to, and the table definitions in use are dropped.
int release_tables(int channel) {
    // The clamp keeps the loop inside the file table whatever M_isam holds; slot 0 is not visited.
    const int last = std::clamp(M_isam, 0, MAXFILE - 1);
    for (int slot = 1; slot <= last; ++slot) {
        s_cdf* d = nullptr;
        // A slot without a description is not a failure here, so the error it recorded is cleared
        // and the scan goes on.
        if (get_cdf(slot, &d) < 0) {
            raz_err();
            continue;
        }
        if (d->server != channel || d->is_link != 0) continue;
        // The first failure ends the scan: tables freed before it stay freed, and the server is
        // not asked to end.
        const int rc = c_file(slot, 1, 0, -1);
        if (rc < 0) return rc;
        move_var_optim();
        const int32_t none[1] = {0};
        set_def(6, none);
    }
    return 0;
}

// Asks the table server on the channel to end, then frees the channel.
int end_table_server(int channel, int service) {
    // The request needs the channel, so it goes first. The channel is freed even when the request
    // fails, and the failure is still returned.
    const int rc = closer(channel, table_type_of_service(service));
    free_server_channel(channel);
    return rc < 0 ? rc : 0;
}

// Ends the connection of a service type to the host slot, when there is one.
int end_connection(int type, int host_slot) {
    s_abv key;
    comabv(type, host_slot, &key);
    const int id = slotGet(Combsl, &key);
    // The range is tested before Com is indexed. A host without this service counts as success,
    // which lets closecom_i try each type in turn.
    if (id <= 0 || id > COM_IDS || Com[id] == nullptr) return 0;
    // For a table server the connection id is also the channel number that its tables carry in
    // server.
    if (type != SERVICE_FILE) {
        const int rc = release_tables(id);
        return rc < 0 ? rc : end_table_server(id, type);
    }
    // If this fails the connection is not released, and closecom_i stops with the host slot still
    // in place.
    const int rc = cl_on_cid(id);
    if (rc < 0) return rc;
    return release_connection(id);
}

}  // namespace

int closecom_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "closecom_i");
    if (ins == nullptr) return recorded();
    std::u16string text;
    int rc = text_of(program, ins->elt1, CLOSECOM, &text);
    std::string host;
    if (rc >= 0) rc = utf8_of(cut(text), CLOSECOM, &host);
    if (rc < 0) return rc;
    const int slot = getHostSlot(host.c_str());
    if (slot < 0) return slot;
    // The slot is cleared only after all three types have ended, because end_connection builds its
    // lookup key from it.
    for (int type : {SERVICE_FILE, SERVICE_OSS, SERVICE_ORACLE}) {
        rc = end_connection(type, slot);
        if (rc < 0) return rc;
    }
    tvl::log::trace(GENERAL, "closecom_i: host %s forgotten", host.c_str());
    clearSlot(slot);
    return ins->next;
}
