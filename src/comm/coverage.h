// Code-coverage client: reports executed script positions (script, line, column) to an outside
// code-coverage collection service over HTTP/1.1 on one kept-alive connection. Positions are
// buffered and submitted in JSON batches; an idle connection dropped by the service is reopened
// once.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "comm/http.h"
#include "comm/socketclass.h"
#include "foundation/version.h"

class CodeCoverage {
public:
    // Settings, read from the environment at each call.
    static bool Enabled();            // ZQ_CODE_COVERAGE_ENABLED is "YES" in any letter case
    static std::string Service();     // ZQ_CODE_COVERAGE_HOST_PORT, "host:port"
    static int Trace();               // ZQ_CODE_COVERAGE_TRACE, low 15 bits; 0 by default
    static int MaxLines();            // ZQ_CODE_COVERAGE_MAX_LINES; 100 by default

    // Opens the connection and the session: 0 (also when no service is set) or -26.
    int NewSession();
    // Records one covered position; submits and empties the table when it holds max lines.
    void NodePosition(const std::string& script, uint32_t line, uint16_t column);
    // Submits the buffered positions (the table is kept): 0 or -26.
    int SubmitLines();
    // One submit request: the answer's status code, 0 when there is none.
    int PostLines(const std::string& body);
    // Submits what is left, ends the session and closes the connection.
    void TerminateSession();

private:
    // Sends a request with the common fields; with a body, also Content-Type and Content-Length.
    // The count sent, or -26 for a refused request.
    int64_t send_request(HttpMethod method, const std::string& target, const std::string* body);
    // Opens the connection to the service: 0, or error 26 "Failed to open connection to %s:%d".
    int open_connection();

    std::string local_host_;
    std::string service_host_;
    uint16_t port_ = 0;
    uint16_t max_lines_ = 100;
    std::string session_id_;
    std::string content_type_ = "application/json";
    std::string user_agent_ = std::string("tovrel/") + TVL_VERSION_NUMBER;
    tvl::stream_socket socket_;
    std::unordered_map<std::string, std::vector<std::pair<uint32_t, uint16_t>>> positions_;
};

// The process's coverage client.
extern CodeCoverage xCodeCoverage;
