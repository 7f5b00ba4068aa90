/*
 * Turns values into the text of an XML element and keeps an optional trace of the conversions. The
 * value writer first builds the whole UTF-8 text according to the value's type, then hands it to
 * the XML library in one call. The trace functions share one file pointer and start time: opening
 * sets both, the line functions go through a common write helper, and closing adds the elapsed
 * time. With no trace open, they do nothing and report success, so a conversion can call them
 * unconditionally.
 */
#include "interchange/xmlvalue.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fsqops.h"
#include "foundation/log.h"
#include "foundation/xmllib.h"
#include "foundation/strings.h"
#include "values/convert.h"
#include "values/date.h"
#include "values/result.h"

namespace {

// The one trace file open at a time, and when it was opened.
std::FILE* Xmltra = nullptr;
std::chrono::steady_clock::time_point Xmltim;

// A failed write: the mapped system error with the detail; the conversion goes on.
int trace_failed(const char* detail) {
    // errno is read before anything else can run and change it. The mapped code may carry either
    // sign, and the error is recorded under its positive value.
    const int code = set_vstat1(errno);
    return err_tvl(static_cast<int16_t>(code < 0 ? -code : code), "%s", detail);
}

int trace_write(const std::string& text, const char* detail) {
    if (Xmltra == nullptr) return 0;
    // Flushing after each text makes a write error show up here, with its own detail, and leaves
    // the lines written so far in the file if the process ends abruptly.
    if (std::fputs(text.c_str(), Xmltra) < 0 || std::fflush(Xmltra) != 0)
        return trace_failed(detail);
    return 0;
}

}  // namespace

int xml_tra_open(int kind) {
    const char* const prefixes[] = {"xml", "xml", "dbgbreakpointget"};
    const char* const suffixes[] = {"_2stc", "_2xml", "_xml"};
    if (kind < 1 || kind > 3) return 0;
    if (Xmltra != nullptr) std::fclose(Xmltra);
    Xmltra = nullptr;
    // The process number keeps traces of concurrent processes apart: kind 2 in process 4711 gives
    // "xml4711_2xml".
    const std::string name = prefixes[kind - 1] + std::to_string(getpid()) + suffixes[kind - 1];
    s_chf chf;
    char path[256] = "";
    if (getFileCanonicalPath(&chf, "!xmltra", name.c_str(), "tra", "", "", nullptr) < 0 ||
        file_server::ph_fsq(chf.canonical, path) < 0 || path[0] == '\0') {
        // Without the trace folder the conversions run untraced.
        raz_err();
        return 0;
    }
    Xmltra = tvl::log::open_private_file(path, true);
    Xmltim = std::chrono::steady_clock::now();
    return 0;
}

int xml_tra_close() {
    if (Xmltra == nullptr) return 0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - Xmltim);
    // The result is kept rather than returned at once, so that the file is closed even when this
    // last write fails.
    const int rc = trace_write("Temps d execution : " + std::to_string(elapsed.count()) +
                                   "\n=============================\n\n",
                               "XML string int trace");
    std::fclose(Xmltra);
    Xmltra = nullptr;
    return rc;
}

int xml_tra_erx(const char* text) {
    return trace_write(std::string("Erreur XML2 :") + (text != nullptr ? text : "") + "\n",
                       "XML error trace");
}

int xml_tra_clob(const char* text) {
    return trace_write(std::string("Fichier Xml\t:\n") + (text != nullptr ? text : "") + "\n",
                       "XML Clob trace");
}

int xml_tra(const std::string& line) { return trace_write(line + "\n", "XML string trace"); }

int get_xerr(char* out, int size) {
    if (out == nullptr || size <= 0) return 0;
    std::snprintf(out, static_cast<size_t>(size), "%s", tvl::xmllib::last_error_text().c_str());
    return 0;
}

int xml_put_value(void* writer, const res_u* value) {
    std::string text;
    if (value->type == TYP_DATE) {
        // "%d-%02d-%02d"; an empty date has no text.
        int y = 0, m = 0, d = 0;
        // An unset or unconvertible date leaves the text empty, and the empty text is still
        // written. 5 March 2024 becomes "2024-03-05".
        if (value->date_val != 0 && datetol(value->date_val, &y, &m, &d) >= 0 && y != 0) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", y, m, d);
            text = buffer;
        }
    } else if (value->type == TYP_BLBFILE) {
        const unsigned char* blob = value->blob;
        // The blob starts with its length in four bytes, high byte first: 0, 0, 1, 2 means 258
        // bytes of data from offset 4. The first byte is widened to unsigned before the shift
        // because a value of 128 or more would not fit a signed int.
        const int length = blob != nullptr
                               ? static_cast<int>((static_cast<uint32_t>(blob[0]) << 24) |
                                                  (blob[1] << 16) | (blob[2] << 8) | blob[3])
                               : 0;
        // Base64 makes four characters of every three bytes, the last group padded. Ten bytes need
        // 16 characters and get (3 + 2) * 4 + 8 = 28, which leaves room for the terminating zero
        // that the assignment below relies on.
        std::vector<char> encoded(static_cast<size_t>(length / 3 + 2) * 4 + 8);
        const int written =
            encode64(encoded.data(), static_cast<int>(encoded.size()), blob + 4, length);
        if (written < 0) return written;
        text.assign(encoded.data());
    } else {
        // The conversion works in place and the caller's value is const, so a copy is converted. A
        // value that is already a Clbfile skips that step.
        tvl::result copy{};
        int rc = rescpy(reinterpret_cast<res_u*>(&copy), value);
        if (rc >= 0 && copy.type != TYP_CLBFILE)
            rc = rsconv(reinterpret_cast<res_u*>(&copy), TYP_CLBFILE);
        if (rc >= 0) {
            // One UTF-16 unit takes at most three bytes in UTF-8, hence the factor; the rest is
            // room for the terminator.
            std::vector<char> buffer(static_cast<size_t>(copy.length()) * 3 + 4);
            rc = resultToUtf8Buffer(reinterpret_cast<res_u*>(&copy), buffer.data(),
                                    static_cast<int>(buffer.size()));
            if (rc >= 0) text.assign(buffer.data());
        }
        // Reached on success and on failure alike, so the copy's storage is released before an
        // error is returned.
        copy.releaseGroup();
        if (rc < 0) return rc;
    }
    const tvl::xmllib::functions* xml = tvl::xmllib::library();
    if (xml == nullptr) return err_tvl(26, "%s", tvl::xmllib::failure().c_str());
    if (xml->write_string(static_cast<xmlTextWriterPtr>(writer),
                          reinterpret_cast<const xmlChar*>(text.c_str())) < 0) {
        char error[256] = {};
        get_xerr(error, sizeof error);
        return err_tvl(26, "%s", error);
    }
    return 0;
}
