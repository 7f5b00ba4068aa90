#include "comm/http.h"

#include <sys/types.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>

#include "foundation/errors.h"
#include "foundation/log.h"

namespace {

constexpr int END = std::char_traits<char>::eof();

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_white(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool is_break(int c) { return c == '\r' || c == '\n'; }

// Consumes one line break: CR LF, LF, or a lone CR.
void end_line(std::istream& in) {
    if (in.get() == '\r' && in.peek() == '\n') in.get();
}

// Reads the rest of the line into `text` while it is shorter than `limit`, drops what is beyond,
// and consumes the line break.
void read_line(std::istream& in, std::string& text, uint64_t limit) {
    int c;
    while ((c = in.peek()) != END && !is_break(c)) {
        in.get();
        if (text.size() < limit) text += static_cast<char>(c);
    }
    if (c != END) end_line(in);
}

void trace_bytes(const char* data, size_t length) {
    if (!tvl::log::enabled(tvl::log::GENERAL)) return;
    const std::string text(data, length);
    tvl::log::trace(tvl::log::GENERAL, "http: %zd\n%s", static_cast<ssize_t>(length), text.c_str());
}

// True once the bytes from the first non-blank character on hold an empty line (the end of the
// header section). `scan` remembers where the search stopped, so each chunk is scanned once;
// `started` tells whether the leading white space is behind it.
bool header_complete(const std::vector<char>& data, size_t& scan, bool& started) {
    if (!started) {
        while (scan < data.size() && is_white(static_cast<unsigned char>(data[scan]))) ++scan;
        if (scan == data.size()) return false;
        started = true;
    }
    for (; scan < data.size(); ++scan) {
        if (data[scan] != '\n') continue;
        if (scan + 1 < data.size() && data[scan + 1] == '\n') return true;
        if (scan + 2 < data.size() && data[scan + 1] == '\r' && data[scan + 2] == '\n') return true;
        if (scan + 2 >= data.size()) return false;  // the end of the line may be still to come
    }
    return false;
}

// The value of a decimal Content-Length (trailing blanks allowed); none for any other text.
std::optional<uint64_t> decimal(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    if (end == 0) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

int too_large() {
    return err_tvl(26, "HttpResponse::Receive: response larger than %zu bytes",
                   HttpResponse::MAX_RESPONSE);
}

}  // namespace

size_t HttpMessage::case_insensitive_hash::operator()(const std::string& name) const {
    std::string folded(name);
    for (char& c : folded) c = lower(c);
    return std::hash<std::string>()(folded);
}

bool HttpMessage::case_insensitive_equal::operator()(const std::string& a,
                                                     const std::string& b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string HttpRequest::buildRequestLine() const {
    if (method == -1) return {};
    return std::string(method == static_cast<int>(HttpMethod::GET) ? "GET " : "POST ") + target +
           " HTTP/1.1\r\n";
}

std::string HttpRequest::buildFieldLines() const {
    std::string lines;
    for (const auto& [name, value] : fields) lines += name + ": " + value + "\r\n";
    return lines;
}

int64_t HttpRequest::Send(HttpMethod verb, const std::string& path) {
    const int m = static_cast<int>(verb);
    if (m != 0 && m != 1) return err_tvl(26, "HttpRequest::Send: method %d not supported", m);
    if (path.empty()) return err_tvl(26, "HttpRequest::Send: empty target");
    method = m;
    target = path;
    const std::string message = buildRequestLine() + buildFieldLines() + "\r\n" + body;
    trace_bytes(message.data(), message.size());
    return socket->send(std::vector<char>(message.begin(), message.end()));
}

int HttpResponse::Receive() {
    std::vector<char> data = socket->receive();
    if (data.empty()) return -1;
    trace_bytes(data.data(), data.size());
    // A header section cut by the chunking is completed before it is parsed.
    size_t scan = 0;
    bool started = false;
    while (!header_complete(data, scan, started)) {
        const std::vector<char> more = socket->receive();
        if (more.empty()) break;
        trace_bytes(more.data(), more.size());
        if (data.size() + more.size() > MAX_RESPONSE) {
            body.clear();
            return too_large();
        }
        data.insert(data.end(), more.begin(), more.end());
    }
    received_ = data.size();
    vectorbuf buffer(data);
    std::istream in(&buffer);
    parseStatusLine(in);
    parseFieldLines(in);
    return parseBody(in);
}

void HttpResponse::parseStatusLine(std::istream& in) {
    version.clear();
    status.clear();
    reason.clear();
    int c;
    while ((c = in.peek()) != END && is_white(c)) in.get();
    while ((c = in.peek()) != END && !is_white(c) && version.size() < version_limit)
        version += static_cast<char>(in.get());
    while ((c = in.peek()) != END && is_white(c)) in.get();
    while ((c = in.peek()) != END && !is_white(c) && status.size() < status_limit)
        status += static_cast<char>(in.get());
    while ((c = in.peek()) != END && is_white(c) && !is_break(c)) in.get();
    // The reason runs to the line end; beyond its limit the rest of the line is dropped.
    read_line(in, reason, reason_limit);
}

void HttpResponse::parseFieldLines(std::istream& in) {
    fields.clear();
    for (;;) {
        int c = in.peek();
        if (c == END || c == '\n') return;  // the LF of the empty line is left for the body
        if (c == '\r') {
            in.get();
            return;
        }
        std::string name;
        bool colon = false;
        bool cut = false;
        while ((c = in.peek()) != END && !is_break(c)) {
            in.get();
            if (c == ':') {
                colon = true;
                break;
            }
            if (name.size() == name_limit) {
                cut = true;  // a name beyond its limit: the line is dropped
                std::string rest;
                read_line(in, rest, 0);
                break;
            }
            name += static_cast<char>(c);
        }
        if (!colon) {
            if (c == END) return;
            if (!cut) end_line(in);
            continue;
        }
        while ((c = in.peek()) != END && is_white(c) && !is_break(c)) in.get();
        std::string value;
        read_line(in, value, value_limit);
        while ((c = in.peek()) == ' ' || c == '\t') read_line(in, value, value_limit);
        fields[name] = value;
    }
}

int HttpResponse::parseBody(std::istream& in) {
    body.clear();
    if (in.peek() == '\n') in.get();
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto field = fields.find("Content-Length");
    if (field == fields.end()) return 0;
    const std::optional<uint64_t> length = decimal(field->second);
    if (!length) return 0;
    const size_t header = received_ > body.size() ? received_ - body.size() : 0;
    if (*length > MAX_RESPONSE - std::min(header, MAX_RESPONSE)) {
        body.clear();
        return too_large();
    }
    while (body.size() < *length) {
        const std::vector<char> more = socket->receive();
        if (more.empty()) break;  // the peer closed: the body stays short
        trace_bytes(more.data(), more.size());
        body.append(more.data(), more.size());
        received_ += more.size();
    }
    return 0;
}
