/*
 * Reads the prolog and the session request from length-prefixed frames and turns their JSON into
 * fields. vlq_read_first takes one frame and vlq_read_body continues to the last part, both
 * filling the same velquist_message. The two Read methods parse the header, then the body; a text
 * that is not a JSON object, or a value that does not fit, is traced and the call still returns 0
 * with the fields taken so far. Credentials decoded from the session token stay in the session
 * object until Authenticate passes them on or drops them. The built-in functions at the end answer
 * from the global Vlqvariables.
 */
#include "comm/velquist_session.h"


#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "comm/hostslot.h"
#include "comm/request.h"
#include "comm/velquist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "values/date.h"

// Source of the values that the tvlVlq functions answer. GetVelquistVariables builds a record of
// the same type but does not store it here.
VelquistVariables Vlqvariables;

namespace {

using json = nlohmann::json;
using tvl::log::GENERAL;
using tvl::log::WEB;

constexpr std::string_view TOKEN_KEY = "sysAuthToken";
// Bytes kept of the user name and of the password in the token; a longer one is cut without an
// error.
constexpr int CREDENTIAL_MAX = 64;

// A value that the record cannot take: handled like a parse error of its frame.
struct bad_value : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void wipe(std::string& s) {
    // The bytes are zeroed while the size still covers them, hence before clear. A plain memset
    // just before the text is dropped could be optimised away; explicit_bzero is not.
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// --- Masking the trace -----------------------------------------------------------------------

// Index past the string token that starts with the quote at i (the text is valid JSON).
size_t string_end(const std::string& text, size_t i) {
    for (++i; i < text.size(); ++i) {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // token.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

size_t skip_blanks(const std::string& text, size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    return i;
}

// Index past the JSON value that starts at i (the text is valid JSON).
size_t value_end(const std::string& text, size_t i) {
    if (i >= text.size()) return i;
    if (text[i] == '"') return string_end(text, i);
    if (text[i] == '{' || text[i] == '[') {
        // One count serves both kinds of bracket, which is enough because valid JSON nests them
        // properly.
        int depth = 0;
        while (i < text.size()) {
            const char c = text[i];
            // Strings are jumped over whole, so a bracket inside one is not counted: {"a":"}"}
            // ends at its last brace.
            if (c == '"') {
                i = string_end(text, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }
    while (i < text.size() && strchr(",}] \t\r\n", text[i]) == nullptr) ++i;
    return i;
}

// The text to trace for a received payload: the value of every "sysAuthToken" member becomes
// "******". A payload that is only a piece of a JSON text cannot be read reliably: when it
// mentions the member (or holds escapes that could spell it) it is replaced whole. The parser
// takes a zero byte for the end of the text, so a payload holding one is not JSON here either:
// the scan below would otherwise meet the bytes after it.
std::string masked_for_trace(const std::string& text) {
    if (text.find(TOKEN_KEY) == std::string::npos && text.find("\\u") == std::string::npos)
        return text;
    if (text.find('\0') != std::string::npos || !json::accept(text)) return "******";
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        const size_t end = string_end(text, i);
        const std::string token = text.substr(i, end - i);
        out += token;
        i = end;
        size_t colon = skip_blanks(text, i);
        // The colon tells a member name from a string value. The token is parsed before the
        // comparison so that a name spelled with escapes matches too.
        if (colon < text.size() && text[colon] == ':' &&
            json::parse(token).get<std::string>() == TOKEN_KEY) {
            const size_t value = skip_blanks(text, colon + 1);
            // Blanks and colon are copied as received, then the whole value, even an object or
            // array, becomes one string: {"sysAuthToken" : "abc","n":1} is traced as
            // {"sysAuthToken" : "******","n":1}.
            out.append(text, i, value - i);
            out += "\"******\"";
            i = value_end(text, value);
        }
    }
    return out;
}

void trace_received(int type, const std::string& payload) {
    // Tested first because masking may parse the whole payload, which is wasted work when the
    // trace is off.
    if (!tvl::log::enabled(WEB)) return;
    const std::string shown = masked_for_trace(payload);
    log_write_json(0, type, shown.data(), static_cast<int>(shown.size()));
}

// --- Reading frames --------------------------------------------------------------------------

struct frame_head {
    int32_t length;  // payload length + 1, read as signed
    int type;
};

int read_head(frame_head* f) {
    unsigned char h[5];
    const int st = rl_vlq_req(Scomid, h, sizeof h);
    if (st < 0) {
        // The code is taken before raz_err clears the recorded error; the readers pass it up
        // unchanged.
        const int code = err_tvl(26, "Frame communication Error : %d, System Error %d", st, Tvlerrno);
        raz_err();
        return code;
    }
    // Bytes 00 00 00 06 give 6, that is 5 payload bytes. With the top bit set the length is
    // negative, and the callers, which test for more than 1, then treat the frame as having no
    // payload.
    f->length = static_cast<int32_t>((uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) |
                                     (uint32_t{h[2]} << 8) | uint32_t{h[3]});
    f->type = h[4];
    return 0;
}

// A JSON text beyond the limit is never read: the peer is answered 400 and the process ends.
[[noreturn]] void refuse_oversize(const char* what) {
    tvl::log::trace(GENERAL, "Velquist %s longer than %lld bytes refused", what,
                    static_cast<long long>(VLQ_JSON_MAX));
    wr_prolog_err(400, "Request too large");
    std::exit(255);
}

// Reads the frame's payload into out; `before` bytes of the same JSON text were read already.
int read_payload(const frame_head& f, std::string& out, size_t before, const char* what) {
    // Needs a length above 1: a length of 0 would give -1 and an enormous size in the assign
    // below. The sum is made in 64 bits so that it cannot overflow, and it covers the earlier
    // parts too, so many small frames meet the same limit as one large frame.
    const int64_t n = int64_t{f.length} - 1;
    if (static_cast<int64_t>(before) + n > VLQ_JSON_MAX) refuse_oversize(what);
    out.assign(static_cast<size_t>(n), '\0');
    return rl_vlq_req(Scomid, out.data(), static_cast<int>(n));
}

// A frame that belongs to no message part: its payload is read, traced and dropped.
int drop_frame(const frame_head& f) {
    int64_t left = f.length > 1 ? int64_t{f.length} - 1 : 0;
    // A payload within the limit is read whole so that it can be traced. A larger one is traced
    // without its content and read off in pieces: with 10000 bytes left, the reads are 4096, 4096
    // and 1808. Either way it must be consumed, or the next read_head would take payload bytes for
    // a frame head.
    if (left > 0 && left <= VLQ_JSON_MAX) {
        std::string payload;
        const int st = read_payload(f, payload, 0, "frame");
        if (st < 0) return st;
        trace_received(f.type, payload);
        return 0;
    }
    log_write_json(0, f.type, nullptr, 0);
    char scratch[4096];
    while (left > 0) {
        const int piece = static_cast<int>(std::min<int64_t>(left, sizeof scratch));
        const int st = rl_vlq_req(Scomid, scratch, piece);
        if (st < 0) return st;
        left -= piece;
    }
    return 0;
}

int body_frame(const frame_head& f, velquist_message& m) {
    // A header frame that arrives in the middle of a body also ends up here: it is dropped and the
    // message goes on.
    if (f.type != VLQ_PART && f.type != VLQ_LAST) return drop_frame(f);
    std::string part;
    if (f.length > 1) {
        const int st = read_payload(f, part, m.body.size(), "body");
        if (st < 0) return st;
    }
    trace_received(f.type, part);
    m.body += part;
    // Only a type-3 frame closes the message, and an empty one is enough.
    if (f.type == VLQ_LAST) m.ended = true;
    return 0;
}

}  // namespace

int vlq_read_first(velquist_message& m) {
    frame_head f;
    int st = read_head(&f);
    if (st < 0) return st;
    // A message may begin without a header frame. Its first frame is then handled as a body frame,
    // and if that is already the last part, vlq_read_body has nothing left to read.
    if (f.type != VLQ_HEADER) return body_frame(f, m);
    if (f.length > 1) {
        st = read_payload(f, m.header, 0, "header");
        if (st < 0) return st;
        // Set only for a header with content, so callers do not try to parse an empty header
        // frame.
        m.has_header = true;
    }
    trace_received(f.type, m.header);
    return 0;
}

int vlq_read_body(velquist_message& m) {
    while (!m.ended) {
        frame_head f;
        int st = read_head(&f);
        if (st < 0) return st;
        st = body_frame(f, m);
        if (st < 0) return st;
    }
    return 0;
}

namespace {

// --- Taking values ---------------------------------------------------------------------------

void trace_parse_error(const char* what) { tvl::log::trace(GENERAL, "error: %s", what); }

// The JSON object of a text; nothing (after tracing why) when the text is not one.
std::optional<json> parse_object(const std::string& text) {
    try {
        json j = json::parse(text);
        // Thrown to share the path of a syntax error: a text such as [1,2] is valid JSON, yet it
        // is traced and gives nothing.
        if (!j.is_object()) throw bad_value("not a JSON object");
        return j;
    } catch (const std::exception& e) {
        trace_parse_error(e.what());
        return std::nullopt;
    }
}

// The pointer leads into the object itself and is good only while that object lives unchanged.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() ? &*it : nullptr;
}

// A string gives its characters, any other value its JSON text.
std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

bool take(const json& object, const char* key, std::string& field) {
    const json* v = member(object, key);
    // An absent key leaves the field as it was, which is how defaults survive. A value that is not
    // a string does not fail: 5 gives the text "5" and null gives "null".
    if (v == nullptr) return false;
    field = text_of(*v);
    return true;
}

// A whole text that is a decimal integer in the 32-bit range.
int32_t decimal_of(const std::string& text, const char* key) {
    const char* p = text.c_str();
    if (*p == '+' || *p == '-') ++p;
    // strtoll alone would skip leading blanks and stop quietly at the first other character, so "
    // 12" and "12x" are refused here, as is a sign without digits.
    if (*p == '\0' || strspn(p, "0123456789") != strlen(p))
        throw bad_value(std::string(key) + ": not a decimal integer");
    // strtoll sets errno on overflow but does not reset it on success. A value such as 3000000000
    // passes strtoll and is refused by the 32-bit range test instead.
    errno = 0;
    const long long v = strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        throw bad_value(std::string(key) + ": out of range");
    return static_cast<int32_t>(v);
}

// A JSON integer from lo to hi.
int64_t integer_of(const json& v, int64_t lo, int64_t hi, const char* key) {
    bool fits = false;
    int64_t n = 0;
    // The parser keeps integers without a minus sign as unsigned, so they are compared as such
    // before the cast; a value above the signed range would otherwise turn negative. lo is not
    // tested on this path, which suits the callers, as they pass 0 or less. A fraction such as 5.0
    // and a text such as "5" match neither branch and are refused.
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        fits = u <= static_cast<uint64_t>(hi);
        n = fits ? static_cast<int64_t>(u) : 0;
    } else if (v.is_number_integer()) {
        n = v.get<int64_t>();
        fits = n >= lo && n <= hi;
    }
    if (!fits) throw bad_value(std::string(key) + ": not an integer from " + std::to_string(lo) +
                               " to " + std::to_string(hi));
    return n;
}

const json& object_of(const json& v, const char* key) {
    if (!v.is_object()) throw bad_value(std::string(key) + ": not a JSON object");
    return v;
}

void take_texts(const json& object, std::initializer_list<std::pair<const char*, std::string*>> keys) {
    for (const auto& [key, field] : keys) take(object, key, *field);
}

}  // namespace

// --- VelquistProlog --------------------------------------------------------------------------

int VelquistProlog::Read() {
    // While Qryctx is empty, error replies use the "connection" representation. It is cleared
    // before the link test, so this holds even when the call fails there.
    memset(Qryctx, 0, sizeof Qryctx);
    *this = VelquistProlog();
    if (!vlq_link_open()) return vlq_link_closed();

    velquist_message m;
    int st = vlq_read_first(m);
    if (st < 0) return st;
    if (m.has_header) {
        if (const auto h = parse_object(m.header)) take(*h, "accept-language", acceptLanguage);
    }
    st = vlq_read_body(m);
    if (st < 0) return st;
    if (m.body.empty()) return 0;

    const auto b = parse_object(m.body);
    if (!b) return 0;
    try {
        take_texts(*b, {{"server", &server}, {"folder", &folder}});
        if (const json* v = member(*b, "runtimeLog")) {
            // Going through the text form accepts both 3 and "3"; an empty text leaves the
            // default.
            const std::string t = text_of(*v);
            if (!t.empty()) runtimeLog = static_cast<int16_t>(decimal_of(t, "runtimeLog"));
        }
        take_texts(*b, {{"runtimeLogDir", &runtimeLogDir},
                        {"runtimeLogLabel", &runtimeLogLabel},
                        {"runtimeLogDesc", &runtimeLogDesc}});
    } catch (const std::exception& e) {
        // A bad runtimeLog ends the taking: server and folder are kept, the three members after it
        // keep their defaults, and the call still succeeds.
        trace_parse_error(e.what());
    }
    return 0;
}

// --- VelquistSession -------------------------------------------------------------------------

VelquistSession::~VelquistSession() { forget_token(); }

void VelquistSession::forget_token() {
    wipe(token_user_);
    wipe(token_password_);
    has_token_ = false;
}

void VelquistSession::reset() {
    forget_token();
    sessionType = 0;
    connectionId = 0;
    // The object can serve several requests, so each text field that Read may fill has to be in
    // this list; one left out would carry its value into the next request.
    for (std::string* s :
         {&method, &url, &acceptLanguage, &baseUrl, &collaborationBaseUrl, &peerAddress,
          &applicationConnectionData, &authMethod, &authPubkey, &authUser, &authSignature,
          &shortDateFormat, &longDateFormat, &shortTimeFormat, &longTimeFormat,
          &shortDatetimeFormat, &longDatetimeFormat, &decimalSep, &thousandsSep, &wkf, &endpoint,
          &host, &process, &session, &login, &timestamp, &timezone, &enableAppCluster})
        s->clear();
    // Starts from the engine's current setting instead of 0, so a request without twoDigitYearMax
    // leaves that setting in force.
    centuryPivot = static_cast<int16_t>(Vtvldcs);
    firstDayOfWeek = 0;
    protocol = 0;
}

int VelquistSession::Read() {
    if (!vlq_link_open()) return vlq_link_closed();
    reset();

    velquist_message m;
    int st = vlq_read_first(m);
    if (st < 0) return st;
    if (m.has_header) {
        if (const auto h = parse_object(m.header)) {
            if (take(*h, "method", method))
                for (char& c : method) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            // 0 stands for a creation, -1 for a deletion and -2 for anything else, including a
            // header without a method. When no header could be parsed, the 0 from reset stays and
            // the body is read as for a creation.
            sessionType = method == "POST" ? 0 : method == "DELETE" ? -1 : -2;
            take(*h, "url", url);
            if (sessionType == 0 && url != "/$sessions") sessionType = -2;
            if (sessionType == -1) {
                static constexpr std::string_view prefix = "/$connections('";
                if (url.compare(0, prefix.size(), prefix) == 0) {
                    // The number starts right after the quote and strtol stops at the first
                    // character that is not a digit: /$connections('42') gives 42. Without digits,
                    // or outside the 32-bit range, connectionId stays 0.
                    const char* digits = url.c_str() + prefix.size();
                    char* end = nullptr;
                    errno = 0;
                    const long id = strtol(digits, &end, 10);
                    if (end != digits && errno == 0 && id >= std::numeric_limits<int32_t>::min() &&
                        id <= std::numeric_limits<int32_t>::max())
                        connectionId = static_cast<int32_t>(id);
                }
            }
            take(*h, "accept-language", acceptLanguage);
        }
    }
    // Only a creation goes on to the body; for a deletion or an unknown request the header has
    // said everything.
    if (sessionType < 0) return 0;

    st = vlq_read_body(m);
    if (st < 0) return st;
    if (!m.body.empty()) take_body(m.body);
    wipe(m.body);  // it may hold the token
    return 0;
}

void VelquistSession::take_body(const std::string& text) {
    const auto parsed = parse_object(text);
    if (!parsed) return;
    const json& b = *parsed;
    // One try block covers all members, so the first bad value ends the taking. Members handled
    // before it keep their new values and those after it stay as reset left them, which makes the
    // order of the blocks matter.
    try {
        if (const json* v = member(b, "connectionId")) {
            const std::string t = text_of(*v);
            if (!t.empty()) connectionId = decimal_of(t, "connectionId");
        }
        if (const json* v = member(b, "sessionType")) sessionType = text_of(*v) == "secondary" ? 2 : 1;
        // Handled after sessionType and therefore overrides it: "secondary" together with tvltyp 5
        // gives 5.
        if (const json* v = member(b, "tvltyp"))
            sessionType = static_cast<int32_t>(integer_of(*v, std::numeric_limits<int32_t>::min(),
                                                          std::numeric_limits<int32_t>::max(),
                                                          "tvltyp"));
        take_texts(b, {{"baseUrl", &baseUrl}, {"collaborationBaseUrl", &collaborationBaseUrl}});
        if (const json* v = member(b, "sysAuthToken")) {
            std::string t = text_of(*v);
            if (!t.empty()) {
                // Base64 turns four characters into at most three bytes, so a buffer of the
                // encoded size plus one is large enough.
                std::string decoded(t.size() + 1, '\0');
                const int n = decode64(decoded.data(), t.c_str(), static_cast<int>(decoded.size()));
                // Wiped before the result is tested, so that it is gone on the failure path too.
                wipe(t);
                if (n < 0) {
                    wipe(decoded);
                    throw bad_value("sysAuthToken: not base64");
                }
                decoded.resize(static_cast<size_t>(n));
                const size_t colon = decoded.find(':');
                forget_token();
                // Only the first colon separates: "u1:a:b" gives user u1 and password a:b. Without
                // a colon, find gives npos, the minimum becomes 64, and the text up to that length
                // is the user with an empty password.
                token_user_ = decoded.substr(0, std::min<size_t>(colon, CREDENTIAL_MAX));
                if (colon != std::string::npos) token_password_ = decoded.substr(colon + 1, CREDENTIAL_MAX);
                has_token_ = true;
                wipe(decoded);
            }
        }
        take_texts(b, {{"peerAddress", &peerAddress},
                       {"applicationConnectionData", &applicationConnectionData}});
        if (const json* v = member(b, "auth")) {
            // A member that is present but not an object throws, which also skips the blocks
            // below; an absent one is simply passed over.
            const json& a = object_of(*v, "auth");
            take_texts(a, {{"method", &authMethod},
                           {"pubkey", &authPubkey},
                           {"user", &authUser},
                           {"signature", &authSignature}});
        }
        if (const json* v = member(b, "preferences")) {
            const json& p = object_of(*v, "preferences");
            take_texts(p, {{"shortDateFormat", &shortDateFormat},
                           {"longDateFormat", &longDateFormat},
                           {"shortTimeFormat", &shortTimeFormat},
                           {"longTimeFormat", &longTimeFormat},
                           {"shortDatetimeFormat", &shortDatetimeFormat},
                           {"longDatetimeFormat", &longDatetimeFormat},
                           {"decimalSep", &decimalSep},
                           {"thousandsSep", &thousandsSep}});
            if (const json* y = member(p, "twoDigitYearMax")) {
                const auto year = static_cast<uint16_t>(integer_of(*y, 0, 65535, "twoDigitYearMax"));
                // Gives the first of the hundred years that end at the given one: 2049 gives 1950.
                // The subtraction wraps in 16 bits for a year below 99, so 0 ends up as -99.
                centuryPivot = static_cast<int16_t>(static_cast<uint16_t>(year - 99));
            }
            if (const json* d = member(p, "firstDayOfWeek"))
                firstDayOfWeek = static_cast<uint8_t>(integer_of(*d, 0, 255, "firstDayOfWeek"));
        }
        if (const json* v = member(b, "fusionTech")) {
            const json& f = object_of(*v, "fusionTech");
            if (const json* p = member(f, "protocol")) {
                if (!p->is_string() || p->get<std::string>().size() < 3)
                    throw bad_value("protocol: not a text of at least three characters");
                // The first three characters are skipped unread and the rest must be a decimal
                // number: "abc12" gives 12. A text of exactly three characters passes the length
                // test but is refused by decimal_of as empty.
                protocol = static_cast<int16_t>(decimal_of(p->get<std::string>().substr(3), "protocol"));
            }
            take(f, "wkf", wkf);
        }
        if (const json* v = member(b, "webServer")) {
            const json& w = object_of(*v, "webServer");
            take_texts(w, {{"endpoint", &endpoint},
                           {"host", &host},
                           {"process", &process},
                           {"session", &session},
                           {"login", &login},
                           {"timestamp", &timestamp},
                           {"timezone", &timezone}});
            if (const json* e = member(w, "enableAppCluster")) {
                if (!e->is_boolean()) throw bad_value("enableAppCluster: not a Boolean");
                // Kept as text like the other web server values, so that an empty string can mean
                // that the member was absent.
                enableAppCluster = e->get<bool>() ? "true" : "false";
            }
        }
    } catch (const std::exception& e) {
        trace_parse_error(e.what());
    }
}

int VelquistSession::Authenticate(const char* challenge) {
    const int st = verify_signature(authSignature.c_str(), authMethod.c_str(), authPubkey.c_str(),
                                    authUser.c_str(), challenge);
    // The credentials are passed on only once the signature has verified, the user under index 0
    // and the password under index 1.
    if (st >= 0 && has_token_) {
        setcinf(token_user_.c_str(), 0);
        setcinf(token_password_.c_str(), 1);
    }
    // Done whatever the outcome, so the token serves one attempt: a second call checks the
    // signature again but has no credentials to pass on.
    forget_token();
    return st;
}

std::unique_ptr<VelquistVariables> VelquistSession::GetVelquistVariables() const {
    // The strings are copied, so the record may outlive the session. They are matched by position,
    // so this order has to follow the declaration of VelquistVariables.
    return std::make_unique<VelquistVariables>(VelquistVariables{
        endpoint, host, process, session, login, timestamp, timezone, enableAppCluster});
}

// --- Built-in functions ----------------------------------------------------------------------

namespace {

// Shared by the eight functions below, which differ only in the field they pass. A missing buffer
// counts as a failure even when the allocation reports success, because the copy needs somewhere
// to write.
int session_value(res_u* result, const std::string& value) {
    result->type = TYP_CLBFILE;
    if (resultAllocateVsu(result, 255, "tvlVlqvar_f") < 0 || result->vsu == nullptr) return -Vstat1;
    resultCopyString(result, value.c_str(), static_cast<int>(value.size()));
    return 0;
}

}  // namespace

int tvlVlqEndpoint_f(res_u* result, grctx*, s_exp*) {
    return session_value(result, Vlqvariables.endpoint);
}
int tvlVlqHost_f(res_u* result, grctx*, s_exp*) { return session_value(result, Vlqvariables.host); }
int tvlVlqProcess_f(res_u* result, grctx*, s_exp*) {
    return session_value(result, Vlqvariables.process);
}
int tvlVlqSession_f(res_u* result, grctx*, s_exp*) {
    return session_value(result, Vlqvariables.session);
}
int tvlVlqLogin_f(res_u* result, grctx*, s_exp*) { return session_value(result, Vlqvariables.login); }
int tvlVlqTimestamp_f(res_u* result, grctx*, s_exp*) {
    return session_value(result, Vlqvariables.timestamp);
}
int tvlVlqTimezone_f(res_u* result, grctx*, s_exp*) {
    return session_value(result, Vlqvariables.timezone);
}
// The answer is a text and not a Boolean; take_body produces "true" or "false", and the value is
// empty when the request did not say.
int tvlVlqEnableAppCluster_f(res_u* result, grctx*, s_exp*) {
    return session_value(result, Vlqvariables.enableAppCluster);
}
