/*
 * Writes the replies of the Velquist front end as length-prefixed frames and checks the signature
 * a user makes over a challenge. Success replies are built as JSON and pass through wr_frame_rsp,
 * where waited_opt holds which options may come next; error replies go straight to the output and
 * skip that sequencing. The channel is Com[Scomid], and Qryctx goes into the content type of error
 * heads. For authentication, gen_challenge makes the random text, verify_signature checks the
 * answer against a public key file, and verify_reply_status then gives the HTTP status for the
 * failure just seen. OpenSSL is loaded on first use, so its functions are reached through the
 * table that crypto() returns.
 */
#include "comm/velquist.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/httpmsg.h"
#include "comm/request.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/loadlib.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"

// Index into Com of the channel in use. Channels start at 1, so the initial 0 means none is open.
int Scomid = 0;
// The two options wr_frame_rsp accepts next, then the terminator. A reply starts with "A" or "F";
// after "F" or "N" only "L" or "N" may follow, until "L" closes it.
char16_t waited_opt[3] = u"AF";
char Qryctx[256];

namespace {

using tvl::log::GENERAL;
using tvl::log::WEB;
using ordered_json = nlohmann::ordered_json;

constexpr const char* SOURCE = "src/vlqcom";
constexpr int SIGNATURE_MAX = 1024;  // decoded signature buffer
constexpr int ESCAPED_MAX = 512;     // escaped error text, terminator included

std::string compact(const ordered_json& j) {
    // Indent -1 gives a single line. The replace handler puts U+FFFD in place of bytes that are
    // not valid UTF-8, where the default handler would throw.
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Fills the five-byte frame head: a big-endian length, then the type. The length counts the type
// byte as well, so a payload of 300 bytes stores 301, as 00 00 01 2D.
void put_head(unsigned char head[5], int type, int length) {
    const uint32_t l = static_cast<uint32_t>(length) + 1;
    head[0] = static_cast<unsigned char>(l >> 24);
    head[1] = static_cast<unsigned char>(l >> 16);
    head[2] = static_cast<unsigned char>(l >> 8);
    head[3] = static_cast<unsigned char>(l);
    head[4] = static_cast<unsigned char>(type);
}

// One frame through the channel's acknowledgement writer: the head, then the payload.
int send_frame(int type, const char* data, int length) {
    // Missing data or a negative length becomes an empty payload, so the head, the log and the
    // early return below agree on zero bytes.
    if (data == nullptr || length < 0) length = 0;
    log_write_json(1, type, data, length);
    unsigned char head[5];
    put_head(head, type, length);
    const int st = wl_ack(Scomid, head, sizeof head);
    if (st < 0 || length <= 0) return st;
    return wl_ack(Scomid, data, length);
}

// One frame written whole on the front-end channel's output descriptor (descriptor 1 without a
// front-end channel), outside the reply sequencing.
int send_direct(int type, const std::string& payload) {
    log_write_json(1, type, payload.data(), static_cast<int>(payload.size()));
    std::string frame(5, '\0');
    // The size passed is that of the payload alone, since put_head adds one for the type byte; the
    // five bytes reserved above are overwritten in place.
    put_head(reinterpret_cast<unsigned char*>(frame.data()), type,
             static_cast<int>(payload.size()));
    frame += payload;
    if (vlq_link_open())
        return Com[Scomid]->com_write(Com[Scomid]->com_ackout, frame.data(),
                                      static_cast<int>(frame.size()));
    return w_pipe(1, frame.data(), static_cast<int>(frame.size()));
}

// Sends one step of a reply. "A" is a whole reply, "F" the header and first pieces, "N" further
// pieces, "L" the final pieces. For example "F", "N", "L" with one piece each gives header, part,
// part, last. The pieces array ends with a null pointer, and lengths runs parallel to it.
int frame_rsp(const char* head, int head_length, const char* const* pieces, const int* lengths,
              char16_t option) {
    if (!vlq_link_open()) return vlq_link_closed();
    // waited_opt ends with a zero unit, and zero is refused outright as an option. A reply out of
    // turn gets error 167 before anything is sent.
    if (option == 0 || (option != waited_opt[0] && option != waited_opt[1]))
        return err_tvl(167, "%s:%d.%s", SOURCE, 251, "wr_frame_rsp");
    int count = 0;
    while (pieces != nullptr && pieces[count] != nullptr) ++count;
    // Only "A" may come without pieces, in which case the header is the one frame sent.
    if (option != u'A' && count == 0)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "wr_frame_rsp");

    if (option == u'A' || option == u'F') {
        const int st = send_frame(VLQ_HEADER, head, head_length);
        if (st < 0) return st;
    }
    const bool closes = option == u'A' || option == u'L';
    for (int i = 0; i < count; ++i) {
        // Only the final piece of a closing step is typed VLQ_LAST; with "F" or "N" every piece is
        // a VLQ_PART, since more will follow.
        const int type = closes && i == count - 1 ? VLQ_LAST : VLQ_PART;
        const int st = send_frame(type, pieces[i], lengths[i]);
        if (st < 0) return st;
    }
    // The state moves on only here, after all frames have gone out; a failed write returns earlier
    // and leaves waited_opt as it was.
    if (closes) {
        waited_opt[0] = u'A';
        waited_opt[1] = u'F';
    } else {
        waited_opt[0] = u'L';
        waited_opt[1] = u'N';
    }
    return 0;
}

// A reply of one header and one body piece, option "A".
int send_reply(const std::string& head, const std::string& body) {
    const char* pieces[] = {body.c_str(), nullptr};
    const int lengths[] = {static_cast<int>(body.size())};
    // Goes through the sequencing, so it is refused with error 167 while a reply begun with "F" is
    // still unfinished.
    const int st = wr_frame_rsp(head.data(), static_cast<int>(head.size()), pieces, lengths, u'A');
    return st < 0 ? st : 0;
}

// Builds the 201 head. The format must take exactly one int: "/$sessions('%d')" with id 7 gives
// /$sessions('7'). The ordered JSON type keeps the keys in the order they are set here.
std::string created_head(const char* location_format, int id) {
    char location[64];
    snprintf(location, sizeof location, location_format, id);
    ordered_json h;
    h["status"] = 201;
    h["message"] = "Created";
    h["location"] = location;
    h["content-type"] = "application/json";
    return compact(h);
}

std::string escaped(const char* text) {
    char out[ESCAPED_MAX];
    const int n = escapeJson(out, sizeof out, text, static_cast<int>(strlen(text)));
    // A zero or negative result from escapeJson yields an empty string, so the text around it
    // still forms valid JSON.
    return std::string(out, static_cast<size_t>(n > 0 ? n : 0));
}

// Sends a header and a closing frame through send_direct, so an error can be reported before a
// channel exists and whatever waited_opt holds. The closing frame is sent even without text,
// because it is what ends the reply.
int error_reply(int status, const char* text) {
    send_direct(VLQ_HEADER, vlq_error_head(status));
    if (text == nullptr || text[0] == '\0') {
        send_direct(VLQ_LAST, "");
        return 0;
    }
    // The escaped text is built apart, so both copies hold it whole.
    const std::string t = escaped(text);
    send_direct(VLQ_LAST, "{\"$diagnoses\":[{\"$severity\":\"error\", \"$message\":\"ZQ engine error: " +
                              t + "\", \"$stackTrace\": \"ZQ engine error: " + t +
                              "\\n<empty stack>\"}]}");
    return 0;
}

}  // namespace

std::string vlq_error_head(int status) {
    // Negative values are internal error codes rather than HTTP statuses, so they are reported as
    // 500.
    if (status < 0) status = 500;
    // The status is split into class and remainder: 404 is looked up as 4 and 4, 500 as 5 and 0.
    const char* reason = getHttpMessage(status / 100, status % 100);
    // strnlen bounds the read to the array, so a context that fills all 256 bytes without a
    // terminator is still read correctly.
    const std::string context(Qryctx, strnlen(Qryctx, sizeof Qryctx));
    return "{\"status\":" + std::to_string(status) + ",\"message\":\"" +
           escaped(reason != nullptr ? reason : "") +
           "\",\"content-type\":\"application/json;vnd.orlimo.velquist.representation=" +
           escaped(context.empty() ? "connection" : context.c_str()) + ".$diagnoses\"}";
}

namespace {

// --- Signature check -------------------------------------------------------------------------

// Set by verify_signature: its last failure was a failure of the check itself.
bool Verify_internal = false;

// The crypto library, loaded when a challenge or a signature first needs it: most programs never
// do, and loading it costs a third of a program's start.
struct crypto_library {
    // The pointer types are taken from the OpenSSL declarations with decltype, which does not
    // evaluate its operand and so creates no link-time need for the library.
    decltype(&ERR_clear_error) clear_error = nullptr;
    decltype(&ERR_get_error) get_error = nullptr;
    decltype(&ERR_error_string_n) error_string = nullptr;
    decltype(&EVP_get_digestbyname) digest_by_name = nullptr;
    decltype(&EVP_MD_CTX_new) context_new = nullptr;
    decltype(&EVP_MD_CTX_free) context_free = nullptr;
    decltype(&EVP_DigestVerifyInit) verify_init = nullptr;
    decltype(&EVP_DigestVerifyUpdate) verify_update = nullptr;
    decltype(&EVP_DigestVerifyFinal) verify_final = nullptr;
    decltype(&EVP_PKEY_free) key_free = nullptr;
    decltype(&EVP_PKEY_get_base_id) key_type = nullptr;
    decltype(&PEM_read_PUBKEY) read_key = nullptr;
    decltype(&RAND_bytes) random_bytes = nullptr;
    decltype(&OpenSSL_version) version = nullptr;
    std::string failure;  // why it could not be loaded; empty when it was
};

// Loads the library once, on the first call; C++ makes the initialisation of a local static
// thread-safe. A failed load is kept too and not tried again. Callers must test failure before
// using a pointer, because when the library cannot be opened all of them stay null.
const crypto_library& crypto() {
    static const crypto_library library = [] {
        crypto_library c;
        void* h = tvl::loadlib::open("libcrypto.so.3", &c.failure);
        if (h == nullptr) return c;
        std::string* f = &c.failure;
        tvl::loadlib::bind(h, "ERR_clear_error", &c.clear_error, f);
        tvl::loadlib::bind(h, "ERR_get_error", &c.get_error, f);
        tvl::loadlib::bind(h, "ERR_error_string_n", &c.error_string, f);
        tvl::loadlib::bind(h, "EVP_get_digestbyname", &c.digest_by_name, f);
        tvl::loadlib::bind(h, "EVP_MD_CTX_new", &c.context_new, f);
        tvl::loadlib::bind(h, "EVP_MD_CTX_free", &c.context_free, f);
        tvl::loadlib::bind(h, "EVP_DigestVerifyInit", &c.verify_init, f);
        tvl::loadlib::bind(h, "EVP_DigestVerifyUpdate", &c.verify_update, f);
        tvl::loadlib::bind(h, "EVP_DigestVerifyFinal", &c.verify_final, f);
        tvl::loadlib::bind(h, "EVP_PKEY_free", &c.key_free, f);
        // In OpenSSL 3 EVP_PKEY_base_id is only a macro for this function, so this is the name
        // that can be looked up in the library.
        tvl::loadlib::bind(h, "EVP_PKEY_get_base_id", &c.key_type, f);
        tvl::loadlib::bind(h, "PEM_read_PUBKEY", &c.read_key, f);
        tvl::loadlib::bind(h, "RAND_bytes", &c.random_bytes, f);
        tvl::loadlib::bind(h, "OpenSSL_version", &c.version, f);
        return c;
    }();
    return library;
}

// Looked up once and kept, a null result included. Call it only after crypto().failure was found
// empty, since it goes through a library pointer.
const EVP_MD* sha256() {
    static const EVP_MD* md = crypto().digest_by_name("SHA256");
    return md;
}

void trace_library_versions() {
    if (!tvl::log::enabled(GENERAL)) return;
    // The order matches the numbers OpenSSL_version takes, 0 for the version text up to 9 for the
    // CPU information, because the loop passes the label's index as that number.
    static const char* const labels[] = {"VERSION",     "CFLAGS",         "BUILT_ON",
                                         "PLATFORM",    "DIR",            "ENGINES_DIR",
                                         "VERSION_STRING", "FULL_VERSION_STRING",
                                         "MODULES_DIR", "CPU_INFO"};
    tvl::log::trace(GENERAL, "%s", "OPENSSL >");
    for (int t = 0; t < 10; ++t)
        tvl::log::trace(GENERAL, "\t%s > %s", labels[t], crypto().version(t));
}

// A key name is a plain file name: letters, digits, "_", "." and "-", not starting with ".".
bool plain_key_name(const char* name) {
    if (name[0] == '\0' || name[0] == '.') return false;
    for (const char* p = name; *p != '\0'; ++p) {
        // isalnum is undefined for negative values other than EOF, so the character is made
        // unsigned before the call.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!(isalnum(c) || c == '_' || c == '.' || c == '-')) return false;
    }
    return true;
}

// Opens "!keys/<name>.pem" for reading; null when the name is not plain or no such file exists.
FILE* open_key_file(const char* name) {
    if (!plain_key_name(name)) return nullptr;
    s_chf chf;
    if (getFileCanonicalPath(&chf, "!keys", name, "pem", "", "", "") < 0) return nullptr;
    // A dotted name reads as folder.name in a designation and would name another directory:
    // only the file of that exact name under "!keys" is taken.
    if (chf.folder == nullptr || strcmp(chf.folder, "!") != 0 || chf.directory == nullptr ||
        strcmp(chf.directory, "keys") != 0 || chf.name == nullptr || strcmp(chf.name, name) != 0)
        return nullptr;
    char path[256];
    if (tvf_path(&chf, path) != 1) return nullptr;
    // The "e" flag sets close-on-exec, so a program started by this process does not inherit the
    // key file.
    return fopen(path, "re");
}

struct key_deleter {
    // unique_ptr does not call its deleter for a null pointer, so the library function only ever
    // sees a real key.
    void operator()(EVP_PKEY* k) const { crypto().key_free(k); }
};
struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};
struct context_deleter {
    void operator()(EVP_MD_CTX* c) const { crypto().context_free(c); }
};

// Records a refusal as error 26 and leaves Verify_internal alone, so a key file that cannot be
// found is answered with 401, not 500. The format must hold exactly one %s.
int refused(int step, const char* fmt, const char* value) {
    char text[256];
    snprintf(text, sizeof text, fmt, value);
    tvl::log::trace(WEB, "[ verify step %d ] : [%s]", step, text);
    return err_tvl(26, "%s", text);
}

int authentication_error() {
    char text[256];
    // The catalogue's wording is preferred; if it is empty, the built-in text of error 161 is
    // used.
    snprintf(text, sizeof text, "%s", message(0, 13, 161));
    if (text[0] == '\0') snprintf(text, sizeof text, "%s", errorMessages[161]);
    return err_tvl(161, "%s", text);
}

// Returns 0 when the signature matches, otherwise an error code. Verify_internal is set on the
// paths where the check itself could not be done: no library, no SHA256, an unreadable key, no
// digest context. A bad signature, an unknown method or a missing key file leaves it false.
int check_signature(const char* signature, const char* method, const char* pubkey,
                    const char* user, const char* challenge) {
    if (!crypto().failure.empty()) {
        Verify_internal = true;
        return err_tvl(26, "Cannot check a signature: %s", crypto().failure.c_str());
    }
    trace_library_versions();
    // OpenSSL keeps errors in a per-thread queue; emptying it first means trace_ssl_error shows
    // errors of this check and not of an earlier one.
    crypto().clear_error();

    // The signed bytes: the user name, one zero byte and the whole challenge.
    std::string content(user);
    // The zero byte marks where the user name ends: "ann" with "xyz" and "annx" with "yz" would
    // otherwise give the same bytes. The signer must build the content in the same way.
    content.push_back('\0');
    content += challenge;

    std::vector<unsigned char> decoded(SIGNATURE_MAX);
    const int decoded_length = decode64(decoded.data(), signature, SIGNATURE_MAX);
    if (decoded_length < 0) return decoded_length;

    // An exact, case-sensitive comparison with the method name that wr_prolog_ok announces.
    if (strcmp(method, VLQ_AUTH_METHOD) != 0) {
        tvl::log::trace(WEB, "[ verify step 0 ] : [Unknown authentication method %s]", method);
        return err_tvl(26, "Unknown authentication method %s", method);
    }

    tvl::log::trace(WEB, "%s", "[ verify step 1 ] : [RSA Authentication, init]");
    if (sha256() == nullptr) {
        trace_ssl_error(1);
        Verify_internal = true;
        return err_tvl(26, "%s", "Unknown hash SHA256");
    }

    tvl::log::trace(WEB, "%s", "[ verify step 2 ] : [RSA Authentication, open key]");
    std::unique_ptr<FILE, file_closer> file(open_key_file(pubkey));
    if (!file) return refused(2, "Unable to find %s.pem", pubkey);

    tvl::log::trace(WEB, "%s", "[ verify step 3 ] : [RSA Authentication, read key]");
    // The three null arguments mean no key object to reuse, no password callback and no data for
    // one; a PEM public key needs none of them.
    std::unique_ptr<EVP_PKEY, key_deleter> key(crypto().read_key(file.get(), nullptr, nullptr, nullptr));
    if (!key) {
        trace_ssl_error(3);
        Verify_internal = true;
        return err_tvl(26, "Unable to read %s.pem", pubkey);
    }

    tvl::log::trace(WEB, "%s", "[ verify step 4 ] : [RSA Authentication, verify]");
    // The method is RSA: a key of another type cannot have made the signature.
    if (crypto().key_type(key.get()) != EVP_PKEY_RSA) {
        tvl::log::trace(WEB, "[ verify step 4 ] : [%s.pem is not an RSA key]", pubkey);
        return authentication_error();
    }
    std::unique_ptr<EVP_MD_CTX, context_deleter> context(crypto().context_new());
    int verified = 0;
    if (!context) {
        trace_ssl_error(4);
        err_tvl(26, "%s", "Cannot allocate a digest context");
        // No key context is requested or adjusted, so an RSA key is used with OpenSSL's default
        // PKCS#1 v1.5 padding; the signer must use the same with SHA-256.
        Verify_internal = true;
    } else if (crypto().verify_init(context.get(), nullptr, sha256(), nullptr, key.get()) == 1 &&
               crypto().verify_update(context.get(), content.data(), content.size()) == 1) {
        verified = crypto().verify_final(context.get(), decoded.data(),
                                         static_cast<size_t>(decoded_length));
    }
    // Only 1 means a match. EVP_DigestVerifyFinal returns 0 for a wrong signature and may return a
    // negative value for other failures, and a failed init or update leaves 0; all of these end
    // here.
    if (verified != 1) {
        trace_ssl_error(4);
        return authentication_error();
    }
    return 0;
}

}  // namespace

// The range is tested before Com is indexed, so the order of the conditions matters.
bool vlq_link_open() { return Scomid >= 1 && Scomid <= COM_IDS && Com[Scomid] != nullptr; }

int vlq_link_closed() { return err_tvl(88, "%s", "Function call forbidden in this context"); }

// --- Frame writers ---------------------------------------------------------------------------

int wr_frame_rsp(const char* head, int head_length, const char* const* pieces,
                 const int* lengths, char16_t option) {
    int st;
    // Turns a C++ exception from the sending code into error 26, so callers have only a negative
    // result to handle.
    try {
        st = frame_rsp(head, head_length, pieces, lengths, option);
    } catch (const std::exception& e) {
        tvl::log::trace(GENERAL, "Exception '%s' raised in function %s (line %d)", e.what(),
                        "wr_frame_rsp", 284);
        st = err_tvl(26, "%s:%d.%s", SOURCE, 284, "wr_frame_rsp");
    }
    if (st < 0) tvl::log::trace(GENERAL, "wr_frame_rsp error:%i", st);
    return st;
}

// Sends a single frame of the given type without consulting or changing waited_opt, so the caller
// is responsible for the order of its frames.
int wr_frame_rsp_frame(int type, int length, const char* payload) {
    if (!vlq_link_open()) return vlq_link_closed();
    return send_frame(type, payload, length);
}

// Passes on a frame that already has its five-byte head. The head is decoded only for the log; the
// bytes are written unchanged.
int wr_root_velquist(const char* frame, int length) {
    if (frame == nullptr || length < 5)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "wr_root_velquist");
    const auto* b = reinterpret_cast<const unsigned char*>(frame);
    const uint32_t l = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    // The logged size is the announced length less the type byte, cut to what was really passed: a
    // head announcing 301 in a frame of 105 bytes logs 100. Announced lengths of 0 and 1 log an
    // empty payload and avoid unsigned wrap-around.
    const int payload = l > 1 ? static_cast<int>(std::min<uint32_t>(l - 1, length - 5)) : 0;
    log_write_json(1, b[4], frame + 5, payload);
    if (vlq_link_open()) return Com[Scomid]->com_write(Com[Scomid]->com_ackout, frame, length);
    return w_pipe(1, frame, length);
}

// --- Replies ---------------------------------------------------------------------------------

int wr_prolog_ok(int connection_id, const char* challenge, char* language) {
    ordered_json body;
    body["id"] = std::to_string(connection_id);
    body["processId"] = getpid();
    body["auth"]["method"] = VLQ_AUTH_METHOD;
    body["auth"]["challenge"] = challenge != nullptr ? challenge : "";
    if (language != nullptr) {
        // Shortens the caller's own buffer, which must therefore be writable: "en_US.UTF-8"
        // becomes "en_US".
        if (strlen(language) > 5) language[5] = '\0';
        body["zqLan"] = language;
    }
    return send_reply(created_head("/$connections('%d')", connection_id), compact(body));
}

int wr_session_ok(int session_id) {
    ordered_json body;
    body["id"] = std::to_string(session_id);
    return send_reply(created_head("/$sessions('%d')", session_id), compact(body));
}

int wr_del_session_ok() {
    static const char head[] = "{\"status\":204,\"message\":\"No Content\"}";
    tvl::log::trace(GENERAL, "Send Velquist end of session ack:%s", head);
    // The empty string still counts as a piece, so an empty VLQ_LAST frame follows the header and
    // closes the reply.
    const char* pieces[] = {"", nullptr};
    const int lengths[] = {0};
    const int st = wr_frame_rsp(head, sizeof head - 1, pieces, lengths, u'A');
    return st < 0 ? st : 0;
}

int wr_prolog_err(int status, const char* text) { return error_reply(status, text); }

int wr_session_err(int status, const char* text) { return error_reply(status, text); }

// --- Challenge and signature -----------------------------------------------------------------

int gen_challenge(char* out, int size) {
    if (!crypto().failure.empty())
        return err_tvl(26, "gen_challenge: %s", crypto().failure.c_str());
    unsigned char random[32];
    // RAND_bytes returns 1 only on success; with any other result the buffer must not be used as a
    // challenge.
    if (crypto().random_bytes(random, sizeof random) != 1)
        return err_tvl(26, "%s", "gen_challenge: no random source");
    const int st = encode64(out, size, random, sizeof random);
    // explicit_bzero is not optimised away as a plain memset before return could be, so the raw
    // random bytes do not linger on the stack.
    explicit_bzero(random, sizeof random);
    return st < 0 ? st : 0;
}

int verify_signature(const char* signature, const char* method, const char* pubkey,
                     const char* user, const char* challenge) {
    // Cleared at each call, so verify_reply_status speaks of the latest check only and must be
    // asked before the next one.
    Verify_internal = false;
    try {
        // Null arguments become empty strings, as the check compares and copies them without
        // testing. An empty key name is then refused by plain_key_name.
        return check_signature(signature != nullptr ? signature : "",
                               method != nullptr ? method : "", pubkey != nullptr ? pubkey : "",
                               user != nullptr ? user : "", challenge != nullptr ? challenge : "");
    } catch (const std::bad_alloc&) {
        Verify_internal = true;
        return err_tvl(31, "%s", "verify_signature");
    }
}

int verify_reply_status() {
    // 500 when the check could not be carried out, 401 when it was carried out and refused the
    // user.
    return Verify_internal ? 500 : 401;
}

void trace_ssl_error(int step) {
    if (!crypto().failure.empty()) return;
    // ERR_get_error also removes the oldest entry from the queue, so it is called even with the
    // trace off; otherwise that error would show up at a later step.
    const unsigned long e = crypto().get_error();
    if (!tvl::log::enabled(WEB)) return;
    char text[256];
    crypto().error_string(e, text, sizeof text);
    tvl::log::trace(WEB, "[ verify step %d ] : [%s]", step, text);
}
