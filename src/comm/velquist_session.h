// Web front-end link: reading the connection prolog and the session request into records, and
// the built-in functions that hand the session's web server values to Tovrel programs.
//
// A message is read from the front-end channel (Scomid): a header frame, then body frames until a
// last part. The header and the joined body are each one JSON object; a JSON text longer than
// VLQ_JSON_MAX bytes is refused with a 400 reply and the process ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "values/result.h"

struct grctx;
struct s_exp;

inline constexpr int64_t VLQ_JSON_MAX = 1 << 20;  // largest header or body JSON text

// The parts of one message read from the front-end channel.
struct velquist_message {
    bool has_header = false;
    std::string header;
    std::string body;
    bool ended = false;  // the last part was read
};

// Reads the first frame of a message: a header frame's payload (traced) into header, or else
// the frame as the first body frame. 0, or a negative code when the link fails (error 26 for a
// failed head read, the error state then cleared).
int vlq_read_first(velquist_message& m);
// Reads body frames until the last part: type-2 and type-3 payloads are traced and appended,
// frames of another type are traced and dropped. 0 or a negative code as vlq_read_first.
int vlq_read_body(velquist_message& m);

// The web server values of a session, in the order of the records.
struct VelquistVariables {
    std::string endpoint;
    std::string host;
    std::string process;
    std::string session;
    std::string login;
    std::string timestamp;
    std::string timezone;
    std::string enableAppCluster;
};

// The process's session values, read by the tvlVlq*_f built-ins: empty unless an embedding
// program assigns them from a session read.
extern VelquistVariables Vlqvariables;

// The connection prolog (texts as received, UTF-8).
class VelquistProlog {
public:
    std::string server;
    std::string folder;
    std::string acceptLanguage;
    int16_t runtimeLog = 0;
    std::string runtimeLogDir;
    std::string runtimeLogLabel;
    std::string runtimeLogDesc;

    // Clears Qryctx and every field, then reads one prolog message. 0, or a negative code when the
    // link fails (88 without front-end channel, 26 for a failed frame read). A JSON text that
    // cannot be used leaves the fields of that text at their defaults and is not a failure.
    int Read();
};

// The session request (texts as received, UTF-8).
class VelquistSession {
public:
    int32_t sessionType = 0;  // -2 inconsistent, -1 delete, 0 create, 1 primary, 2 secondary, ...
    int32_t connectionId = 0;
    std::string method;  // upper case
    std::string url;
    std::string acceptLanguage;
    std::string baseUrl;
    std::string collaborationBaseUrl;
    std::string peerAddress;
    std::string applicationConnectionData;
    std::string authMethod;
    std::string authPubkey;
    std::string authUser;
    std::string authSignature;
    std::string shortDateFormat;
    std::string longDateFormat;
    std::string shortTimeFormat;
    std::string longTimeFormat;
    std::string shortDatetimeFormat;
    std::string longDatetimeFormat;
    std::string decimalSep;
    std::string thousandsSep;
    int16_t centuryPivot = 0;  // set to the engine's pivot by Read
    uint8_t firstDayOfWeek = 0;
    int16_t protocol = 0;
    std::string wkf;
    std::string endpoint;
    std::string host;
    std::string process;
    std::string session;
    std::string login;
    std::string timestamp;
    std::string timezone;
    std::string enableAppCluster;

    VelquistSession() = default;
    VelquistSession(const VelquistSession&) = delete;
    VelquistSession& operator=(const VelquistSession&) = delete;
    ~VelquistSession();

    // Resets every field, then reads one session message. The body is not read for a deletion or
    // an inconsistent request. 0, or a negative code when the link fails; a JSON text that cannot
    // be used is not a failure (the fields read before stay set).
    int Read();
    // Checks the request's signature against the challenge (verify_signature). Only when it
    // verified are the credentials of "sysAuthToken" given to host slot 2; they are forgotten in
    // every case. verify_signature's result.
    int Authenticate(const char* challenge);
    // A new record holding copies of the eight web server values.
    std::unique_ptr<VelquistVariables> GetVelquistVariables() const;

private:
    void reset();
    void forget_token();
    void take_body(const std::string& text);

    bool has_token_ = false;  // "sysAuthToken" was given
    std::string token_user_;
    std::string token_password_;
};

// Built-in functions: each sets the result to a 255-character working string (type 381, group
// "tvlVlqvar_f") holding its value of Vlqvariables as 8-bit text; minus Vstat1 when no string
// buffer can be attached.
int tvlVlqEndpoint_f(res_u* result, grctx* program, s_exp* cell);
int tvlVlqHost_f(res_u* result, grctx* program, s_exp* cell);
int tvlVlqProcess_f(res_u* result, grctx* program, s_exp* cell);
int tvlVlqSession_f(res_u* result, grctx* program, s_exp* cell);
int tvlVlqLogin_f(res_u* result, grctx* program, s_exp* cell);
int tvlVlqTimestamp_f(res_u* result, grctx* program, s_exp* cell);
int tvlVlqTimezone_f(res_u* result, grctx* program, s_exp* cell);
int tvlVlqEnableAppCluster_f(res_u* result, grctx* program, s_exp* cell);
