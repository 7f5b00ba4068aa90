#include "interchange/xmlvalue.h"

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/xmllib.h"
#include "foundation/strings.h"
#include "values/convert.h"
#include "values/result.h"

int utf8_clob(res_u* value, std::string_view text, const char* label) {
    auto* out = reinterpret_cast<tvl::result*>(value);
    int rc = out->allocateClob(static_cast<int>(text.size()) + 1, label);
    if (rc < 0) return Errtvl != 0 ? -Errtvl : rc;
    value->type = TYP_CLBFILE;
    rc = resultCopyStringUtf(value, text);
    return rc < 0 ? rc : 0;
}

int xml_tra_open(int direction) {
    tvl::log::trace(tvl::log::GENERAL, "xml_tra_open(%d): no XML trace file", direction);
    return 0;
}

int xml_tra_close() {
    tvl::log::trace(tvl::log::GENERAL, "xml_tra_close: no XML trace file");
    return 0;
}

int xml_tra_erx(const char* text) {
    tvl::log::trace(tvl::log::GENERAL, "xml_tra_erx: %s", text != nullptr ? text : "");
    return 0;
}

int get_xerr(char* out, int size) {
    if (out == nullptr || size <= 0) return 0;
    std::snprintf(out, static_cast<size_t>(size), "%s", tvl::xmllib::last_error_text().c_str());
    return 0;
}

int xml_put_value(void* writer, const res_u* value) {
    std::string text;
    if (value->type == TYP_BLBFILE) {
        const unsigned char* blob = value->blob;
        const int length = blob != nullptr ? static_cast<int>((static_cast<uint32_t>(blob[0]) << 24) |
                                                              (blob[1] << 16) | (blob[2] << 8) | blob[3])
                                           : 0;
        std::vector<char> encoded(static_cast<size_t>(length / 3 + 2) * 4 + 8);
        const int written = encode64(encoded.data(), static_cast<int>(encoded.size()), blob + 4, length);
        if (written < 0) return written;
        text.assign(encoded.data());
    } else {
        tvl::result copy{};
        int rc = rescpy(reinterpret_cast<res_u*>(&copy), value);
        if (rc >= 0 && copy.type != TYP_CLBFILE) rc = rsconv(reinterpret_cast<res_u*>(&copy), TYP_CLBFILE);
        if (rc >= 0) {
            std::vector<char> buffer(static_cast<size_t>(copy.length()) * 3 + 4);
            rc = resultToUtf8Buffer(reinterpret_cast<res_u*>(&copy), buffer.data(),
                                    static_cast<int>(buffer.size()));
            if (rc >= 0) text.assign(buffer.data());
        }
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
