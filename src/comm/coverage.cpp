/*
 * Collects the script positions that were run and posts them in batches, as JSON over one kept
 * HTTP connection, to a coverage service named by environment variables. NewSession must come
 * first: it reads the settings, opens the socket and stores the session id the service answers
 * with. That id is the switch for the rest, since recording, submitting and terminating return at
 * once while it is empty. Positions gather per script until their total reaches the limit, then go
 * out together, and a submission the service does not accept clears the id and so ends the
 * recording.
 */
#include "comm/coverage.h"

#include <sys/types.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>

#include "comm/hostslot.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"

CodeCoverage xCodeCoverage;

namespace {

using tvl::log::GENERAL;
using tvl::log::WEB;

// A whole text read as a decimal integer; none for an empty or non-numeric text.
std::optional<long long> decimal(const std::string& text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    // The parse must reach the end of the text, so "80x" gives none rather than 80. A number too
    // large for long long sets ec and gives none as well; a leading minus is accepted.
    if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Gives the 64-bit times the exact type that %zd expects in a variadic trace call.
ssize_t zd(int64_t value) { return static_cast<ssize_t>(value); }

}  // namespace

bool CodeCoverage::Enabled() { return environment::is_variable_enabled("ZQ_CODE_COVERAGE_ENABLED"); }

std::string CodeCoverage::Service() {
    return environment::get_variable("ZQ_CODE_COVERAGE_HOST_PORT");
}

int CodeCoverage::Trace() {
    const std::optional<long long> mask =
        decimal(environment::get_variable("ZQ_CODE_COVERAGE_TRACE"));
    // Bits outside OUTSIDE_MASK are dropped, and a missing or non-numeric setting gives 0.
    return mask ? static_cast<int>(*mask & tvl::log::OUTSIDE_MASK) : 0;
}

int CodeCoverage::MaxLines() {
    const std::optional<long long> lines =
        decimal(environment::get_variable("ZQ_CODE_COVERAGE_MAX_LINES"));
    return lines ? static_cast<int>(*lines) : 100;
}

int CodeCoverage::open_connection() {
    if (socket_.open(service_host_, port_) < 0)
        return err_tvl(26, "Failed to open connection to %s:%d", service_host_.c_str(), port_);
    return 0;
}

// A null body leaves out both content headers, as for the GET of NewSession. Callers take a
// negative result as a request that was not sent.
int64_t CodeCoverage::send_request(HttpMethod method, const std::string& target,
                                   const std::string* body) {
    HttpRequest request(&socket_);
    request.fields["Host"] = local_host_;
    request.fields["User-Agent"] = user_agent_;
    request.fields["Connection"] = "keep-alive";
    request.fields["Keep-Alive"] = "timeout=5";
    request.fields["Accept"] = content_type_;
    if (body != nullptr) {
        request.fields["Content-Type"] = content_type_;
        // On a connection that stays open, the length in bytes tells the receiver where the body
        // ends.
        request.fields["Content-Length"] = std::to_string(body->size());
        request.body = *body;
    }
    return request.Send(method, target);
}

int CodeCoverage::NewSession() {
    const std::string service = Service();
    // Without a configured service this is a success that opens nothing.
    if (service.empty()) return 0;
    char host[HOST_NAME_SIZE] = "";
    gethstnm(1, host, sizeof host);
    local_host_ = host;
    // "host:port"; without ":" the whole text is the host and the port stays 0.
    const size_t colon = service.find(':');
    service_host_ = service.substr(0, colon);
    port_ = 0;
    if (colon != std::string::npos) {
        const std::optional<long long> port = decimal(service.substr(colon + 1));
        // "host:8080" gives 8080, while "host:70000" and "host:x" keep port 0.
        if (port && *port >= 0 && *port <= 65535) port_ = static_cast<uint16_t>(*port);
    }
    max_lines_ = static_cast<uint16_t>(MaxLines());
    tvl::log::trace(GENERAL, "CodeCoverage: NewSession (host = '%s'; port = %d; max lines = %d)",
                    service_host_.c_str(), port_, max_lines_);

    if (int rc = open_connection(); rc < 0) return rc;
    // A request that cannot be sent is not reported as an error: the result is 0 and no new id is
    // stored.
    if (send_request(HttpMethod::GET, "/NewSession", nullptr) < 0) return 0;
    HttpResponse answer(&socket_);
    const int received = answer.Receive();
    const std::optional<long long> status = decimal(answer.status);
    // A status that is not a number is let through; 300 and above, or an empty body, ends in error
    // 26.
    if (received == 0 && !answer.body.empty() && (!status || *status < 300)) {
        try {
            const nlohmann::json document = nlohmann::json::parse(answer.body);
            if (document.is_object() && document.contains("SessionID")) {
                const nlohmann::json& id = document["SessionID"];
                // A string id is taken without its quotes; a numeric id such as 42 is kept as the
                // text "42".
                session_id_ = id.is_string() ? id.get<std::string>() : id.dump();
            }
        } catch (const std::exception& e) {
            tvl::log::trace(WEB, "error: %s", e.what());
        }
        tvl::log::trace(GENERAL, "NewSession:'%s' (uptime = %zd ms)", session_id_.c_str(),
                        zd(socket_.uptime()));
        return 0;
    }
    return err_tvl(26, "Bad Response to /NewSession");
}

void CodeCoverage::NodePosition(const std::string& script, uint32_t line, uint16_t column) {
    if (session_id_.empty()) return;
    positions_[script].emplace_back(line, column);
    // The limit counts positions over all scripts: with a limit of 100, 60 in one and 40 in
    // another trigger the submission.
    size_t count = 0;
    for (const auto& [name, lines] : positions_) count += lines.size();
    if (count >= max_lines_) {
        SubmitLines();
        // SubmitLines leaves the map as it is. It is emptied here whatever the result, so a
        // failing service cannot make it grow without bound.
        positions_.clear();
    }
}

int CodeCoverage::SubmitLines() {
    if (session_id_.empty()) return 0;
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [name, lines] : positions_) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [number, column] : lines) list.push_back({{"line", number}, {"col", column}});
        files.push_back({{"name", name}, {"lines", std::move(list)}});
    }
    const nlohmann::json document = {{"SessionID", session_id_}, {"files", std::move(files)}};
    // Script names that are not UTF-8 are written with replacement characters rather than
    // ending the process.
    const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    int status = PostLines(text);
    // 0 means no usable answer, as when the peer has closed an idle connection. The same text is
    // then sent once more over a new connection. If that connection cannot be opened, the session
    // id is kept and a later batch tries again.
    if (status == 0) {
        tvl::log::trace(GENERAL,
                        "http: reconnect... (uptime = %zd ms; elapsed = %zd ms) - most likely the "
                        "remote service initiated a shutdown after a timeout",
                        zd(socket_.uptime()), zd(socket_.elapsed()));
        socket_.close();
        if (int rc = open_connection(); rc < 0) return rc;
        status = PostLines(text);
    }
    if (status >= 1 && status <= 399) return 0;
    tvl::log::trace(GENERAL,
                    "SubmitLines:'%s' (uptime = %zd ms; elapsed = %zd ms) - The code coverage "
                    "service was lost",
                    session_id_.c_str(), zd(socket_.uptime()), zd(socket_.elapsed()));
    // Reached with a status of 400 or more, or with still no answer after the second attempt. The
    // trace above needs the id, so it is cleared only now.
    session_id_.clear();
    socket_.close();
    return err_tvl(26, "The code coverage service %s:%d was lost", service_host_.c_str(), port_);
}

int CodeCoverage::PostLines(const std::string& body) {
    tvl::log::trace(GENERAL, "SubmitLines:'%s' (uptime = %zd ms; elapsed = %zd ms)",
                    session_id_.c_str(), zd(socket_.uptime()), zd(socket_.elapsed()));
    if (send_request(HttpMethod::POST, "/SubmitLines", &body) < 0) return 0;
    HttpResponse answer(&socket_);
    if (answer.Receive() != 0) return 0;
    const std::optional<long long> status = decimal(answer.status);
    return status ? static_cast<int>(*status) : 0;
}

void CodeCoverage::TerminateSession() {
    if (session_id_.empty()) return;
    // Sends the positions still below the limit while the session is open.
    SubmitLines();
    const std::string body = nlohmann::json{{"SessionID", session_id_}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (send_request(HttpMethod::POST, "/TerminateSession", &body) > 0) {
        HttpResponse answer(&socket_);
        // The answer is read but its status is not examined, since the session ends on this side
        // either way.
        answer.Receive();
    }
    tvl::log::trace(GENERAL, "TerminateSession:'%s' (uptime = %zd ms)", session_id_.c_str(),
                    zd(socket_.uptime()));
    session_id_.clear();
    socket_.close();
}
