/*
 * Looks up the reason text of an HTTP status from its class (1 to 5) and its position within that
 * class. Each class has its own table, and httpMessage gathers them as spans that carry their
 * lengths, so one bounds check serves rows of different sizes.
 */
#include "comm/httpmsg.h"

#include <array>
#include <span>

namespace {

const char* const Statmes1[] = {"Continue", "Switching Protocols", "Processing"};

// Position is the code minus 200, so the empty texts must stay: they hold 208 and 209 and keep
// "Content Different" at 210.
const char* const Statmes2[] = {"OK",         "Created",         "Accepted",
                                "Non-Authoritative Information", "No Content",
                                "Reset Content", "Partial Content", "Multi-Status",
                                "",           "",                "Content Different"};

const char* const Statmes3[] = {"Multiple Choices", "Moved Permanently", "Found",
                                "See Other",        "Not Modified",      "Use Proxy",
                                "",                 "Temporary Redirect", "",
                                "",                 "Too many Redirect"};

const char* const Statmes4[] = {
    "Bad Request",                    // 400
    "Unauthorized",                   // 401
    "Payment Required",               // 402
    "Forbidden",                      // 403
    "Not Found",                      // 404
    "Method Not Allowed",             // 405
    "Not Acceptable",                 // 406
    "Proxy Authentication Required",  // 407
    "Request Time-out",               // 408
    "Conflict",                       // 409
    "Gone",                           // 410
    "Length Required",                // 411
    "Precondition Failed",            // 412
    "Request Entity Too Large",       // 413
    "Request-URI Too Long",           // 414
    "Unsupported Media Type",         // 415
    "Requested range unsatisfiable",  // 416
    "Expectation failed",             // 417
    "I'm a teapot",                   // 418
    "", "", "",                       // 419 to 421
    "Unprocessable entity",           // 422
    "Locked",                         // 423
    "Method failure",                 // 424
    "Unordered Collection",           // 425
    "Upgrade Required",               // 426
    "", "", "", "", "", "", "", "", "", "", "",  // 427 to 437
    "", "", "", "", "", "", "", "", "", "", "",  // 438 to 448
    "Retry With",                                // 449
    "Blocked by Windows Parental Controls",      // 450
};

const char* const Statmes5[] = {"Internal Server Error", "Not Implemented",
                                "Bad Gateway ou Proxy Error", "Service Unavailable",
                                "Gateway Time-out", "HTTP Version not supported",
                                "Insufficient storage", "Bandwidth Limit Exceeded"};

// Catches an entry added or dropped by mistake, which would shift the texts after it to other
// codes. A deliberate change of a table has to update its count here.
static_assert(std::size(Statmes1) == 3 && std::size(Statmes2) == 11 && std::size(Statmes3) == 11 &&
              std::size(Statmes4) == 51 && std::size(Statmes5) == 8);

// The order matters: class n is read from element n - 1.
const std::array<std::span<const char* const>, 5> httpMessage = {
    std::span(Statmes1), std::span(Statmes2), std::span(Statmes3), std::span(Statmes4),
    std::span(Statmes5)};

}  // namespace

const char* getHttpMessage(int status_class, int index) {
    // Negative values must be refused before the casts to size_t, which would turn them into huge
    // indexes.
    if (status_class < 1 || status_class > 5 || index < 0) return nullptr;
    const auto& row = httpMessage[static_cast<size_t>(status_class - 1)];
    return static_cast<size_t>(index) < row.size() ? row[static_cast<size_t>(index)] : nullptr;
}
