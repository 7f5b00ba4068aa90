// Web front-end link: frames, the JSON replies to the connection prolog and the session request,
// the authentication challenge and the RSA signature check.
//
// Frame (all integers big-endian): u32 L = payload length + 1, a type byte (velquist_frame_e),
// then L - 1 payload bytes. A message is a header frame optionally followed by body frames; the
// body is the concatenation of the type-2 payloads and the closing type-3 payload.
//
// Unless said otherwise a function returns 0 on success and minus an engine error code on
// failure.
#pragma once

#include <cstdint>
#include <string>

enum velquist_frame_e : uint8_t {
    VLQ_HEADER = 1,  // JSON object: status line, method, URL or header fields
    VLQ_PART = 2,    // body part, more parts follow
    VLQ_LAST = 3,    // last body part
};

// Channel id of the front-end link; 0 while it is not open.
extern int Scomid;
// Reply sequencing state of wr_frame_rsp: the two option letters accepted next ("AF" at start).
extern char16_t waited_opt[3];
// Representation of the current query, used by the error replies ("connection" while empty).
extern char Qryctx[256];

// True while Scomid names an open channel; every front-end reader and writer needs it (else
// error 88 "Function call forbidden in this context").
bool vlq_link_open();
int vlq_link_closed();  // records error 88; minus 88

inline constexpr const char* VLQ_AUTH_METHOD = "ZQRSA";
inline constexpr int VLQ_CHALLENGE_SIZE = 256;  // challenge buffer of the handshake

// Writes a reply or a piece of one through the front-end channel. pieces is null-terminated,
// lengths parallel to it. option: 'A' head and every piece (the last one as type 3), 'F' head and
// the pieces as type 2, 'N' the pieces as type 2, 'L' the pieces, the last one as type 3. A reply
// is one 'A' call, or 'F', any number of 'N', then 'L'. Errors: 88 without front-end channel,
// internal 167 out of sequence, internal 26 for 'F', 'N' or 'L' without a piece, or the failed
// write's own error; waited_opt then stays as it was.
int wr_frame_rsp(const char* head, int head_length, const char* const* pieces,
                 const int* lengths, char16_t option);
// Writes one frame through the front-end channel without the sequencing check.
int wr_frame_rsp_frame(int type, int length, const char* payload);
// Writes a frame its caller built (head included) unchanged on the front-end channel's output.
int wr_root_velquist(const char* frame, int length);

// Prolog reply: 201 with the connection id, this process's id, the method and the challenge;
// with a language, "zqLan" holds its first 5 characters (the caller's text is cut in place).
int wr_prolog_ok(int connection_id, const char* challenge, char* language);
// Session creation reply: 201 with the session id.
int wr_session_ok(int session_id);
// Session deletion reply: 204 and an empty last part.
int wr_del_session_ok();
// Head of an error reply: the status (500 for a negative one), its reason phrase and the
// "$diagnoses" content type of the current query's representation (Qryctx, "connection" while it
// is empty), compact JSON.
std::string vlq_error_head(int status);
// Error replies: the status with its reason and a diagnoses body holding the text (an empty last
// part when the text is null or empty). Written on the front-end channel's output descriptor
// (descriptor 1 while no front-end channel is open), outside the reply sequencing. A negative
// status is sent as 500. Always 0; a failed write is reported by the transport.
int wr_prolog_err(int status, const char* text);
int wr_session_err(int status, const char* text);

// A new challenge: standard base64 of 32 random bytes (44 characters) into out. Fails (error 26)
// when no random source works, or with the encoder's error when size is too small.
int gen_challenge(char* out, int size);

// Checks that signature (base64) is an RSA signature over SHA-256 of user, one zero byte and the
// challenge, made by the key "!keys/<pubkey>.pem". Error 161 when it does not verify (or the key
// is not an RSA key), 26 for the other steps.
int verify_signature(const char* signature, const char* method, const char* pubkey,
                     const char* user, const char* challenge);
// HTTP status answering the last failed verify_signature: 500 when the check itself failed (key
// file unreadable, no digest or digest context, no memory), else 401.
int verify_reply_status();
// Takes the oldest pending cryptography-library error and traces it for the given step.
void trace_ssl_error(int step);
