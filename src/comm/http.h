// A minimal HTTP/1.1 client over an already connected stream socket: one request (request line,
// header fields, body) and one response (status line, header fields, body sized by
// Content-Length). No chunked coding, no redirects, no connection management of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/socketclass.h"

enum class HttpMethod { GET = 0, POST = 1 };

// What requests and responses share: the socket (not owned) and the header fields, whose names
// compare and hash without regard to letter case.
struct HttpMessage {
    struct case_insensitive_hash {
        size_t operator()(const std::string& name) const;
    };
    struct case_insensitive_equal {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using field_table =
        std::unordered_map<std::string, std::string, case_insensitive_hash, case_insensitive_equal>;

    explicit HttpMessage(tvl::stream_socket* s) : socket(s) {}

    tvl::stream_socket* socket;
    field_table fields;
};

struct HttpRequest : HttpMessage {
    using HttpMessage::HttpMessage;

    // Writes the request line, the fields, an empty line and the body (no Content-Length is
    // added); the number of bytes the socket accepted, or -26 for a refused method or target.
    int64_t Send(HttpMethod method, const std::string& target);
    std::string buildRequestLine() const;
    std::string buildFieldLines() const;

    int method = -1;
    std::string target;
    std::string body;
};

struct HttpResponse : HttpMessage {
    using HttpMessage::HttpMessage;

    // Largest response kept, header section and body together.
    static constexpr size_t MAX_RESPONSE = 16 * 1024 * 1024;

    // Reads one response: 0; -1 when nothing arrived (nothing changed); -26 when the response
    // is larger than MAX_RESPONSE (the body is then left empty).
    int Receive();
    void parseStatusLine(std::istream& in);
    void parseFieldLines(std::istream& in);
    // Takes the body from the stream, then receives until Content-Length bytes are there or the
    // peer closes. 0 or -26 (too large).
    int parseBody(std::istream& in);

    uint64_t version_limit = 8;
    uint64_t status_limit = 3;
    uint64_t reason_limit = 512;
    uint64_t name_limit = 256;
    uint64_t value_limit = 8192;
    std::string version;
    std::string status;
    std::string reason;
    std::string body;

private:
    // Bytes received so far, header section included (counted against MAX_RESPONSE).
    size_t received_ = 0;
};

// A read-only stream buffer over the bytes of a vector.
class vectorbuf : public std::streambuf {
public:
    explicit vectorbuf(std::vector<char>& bytes) {
        setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
    }
};
