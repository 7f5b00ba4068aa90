/*
 * Turns one front-end request into property values of a program object. Receive binds the class's
 * variable descriptors to the object, reads the first frame, stores the header members, then
 * gathers the body frames and stores their raw bytes. Stores go through element, which checks the
 * index and asks the variable layer for a writable address, so loadVariables must have run before
 * them. The descriptors stay redirected to the object until unloadVariables, which the destructor
 * also calls. Counts, extent numbers and UTF-16 units are written high byte first.
 */
#include "comm/velquist_rest.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "comm/velquist.h"
#include "comm/velquist_session.h"
#include "comm/velquist_url.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/utf.h"
#include "values/layout.h"
#include "values/result.h"

const char* const AVLQRCV[8] = {"VERB",      "PREFIX",    "ENTITIES", "PARAMCOD",
                                "PARAMVAL",  "HEADERCOD", "HEADERVAL", "JSON"};

namespace {

using json = nlohmann::json;

// Head of a long text or blob element: u32 byte count, u16 first extent, then the inline area.
constexpr int LOB_HEAD = 6;

// Fills from the last byte backwards, so the lowest byte lands at the end: v 0x1234 with n 2 gives
// 12 34. Bytes of v beyond n are dropped.
void put_be(unsigned char* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
int get_be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

// A string gives its characters, any other value its JSON text.
std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Frees the overflow extents an element's head names and clears the head.
int drop_overflow(unsigned char* area, uint64_t holder) {
    // Bytes 4 and 5 hold the extent number; 0 means that the value is wholly inline and there is
    // nothing to free.
    const int number = get_be16(area + 4);
    if (number != 0 && holder != 0) {
        const int st = cbu_free_extent(holder, number);
        if (st < 0) return st;
    }
    // Cleared only after the free succeeded, so on a failure the head still names its extent.
    put_be(area, 0, 4);
    put_be(area + 4, 0, 2);
    return 0;
}

// Both stores of a pair are made; the lower result counts.
int lower(int a, int b) { return std::min(a, b); }

}  // namespace

int VelquistResponse::loadVariables() {
    // Undoes an earlier binding first; otherwise a second call would save the object's own address
    // as the link to restore. When a name is missing midway, the descriptors bound so far stay
    // bound until unloadVariables runs.
    unloadVariables();
    for (int f = 0; f < FIELDS; ++f) {
        varan* v = cher_var(cls, AVLQRCV[f]);
        if (v == nullptr) return -6;
        vars_[f] = v;
        saved_[f] = v->instance;
        v->instance = object;
    }
    const uint32_t type = vars_[JSON]->type;
    if (type != TYP_BLBFILE && type != TYP_CLBFILE) return err_tvl(10, "%s", AVLQRCV[JSON]);
    return 0;
}

int VelquistResponse::unloadVariables() {
    for (int f = 0; f < FIELDS; ++f) {
        // A null slot was never bound or is already restored, so this works after a partial load
        // and may be repeated.
        if (vars_[f] == nullptr) continue;
        vars_[f]->instance = saved_[f];
        vars_[f] = nullptr;
    }
    return 0;
}

std::string VelquistResponse::unescapeUrl(std::string_view text) { return vlq_unescape_url(text); }

// Element k of a property for writing, or null after the error: 8 past the property's room,
// 26 when the variable layer gives no element.
unsigned char* VelquistResponse::element(Field field, int k, uint64_t* holder) {
    varan* v = vars_[field];
    // A scalar has room for one entry and a one-dimension array for its declared size, at most
    // 256; the other shapes get 256. A declared size of 10 allows k from 0 to 9.
    const int room = v->ndim == 0 ? 1
                     : v->ndim == 1 && v->dim != DYNAMIC_SIZE
                         ? std::min<int>(v->dim, VLQ_ENTRIES_MAX)
                         : VLQ_ENTRIES_MAX;
    if (k < 0 || k >= room) {
        err_tvl(8, "%s", AVLQRCV[field]);
        return nullptr;
    }
    // k counts from 0, the array from its own lower bound: with low 1, k 0 addresses element 1.
    const int16_t index = static_cast<int16_t>(v->low + k);
    unsigned char* at = recup_var2(v, &index, v->ndim == 0 ? 0 : 1, 'w', holder);
    if (at == nullptr) err_tvl(26, "Null buffer for %s variable", AVLQRCV[field]);
    return at;
}

int VelquistResponse::storeVariable(std::string_view text, Field field, int k) {
    varan* v = vars_[field];
    if (v == nullptr) return err_tvl(6, "%s", AVLQRCV[field]);
    const unsigned type = v->type;
    if (type != TYP_CHARU && type != TYP_CLBFILE)
        return err_tvl(26, "type %i not supported", static_cast<int>(type));

    std::u16string units;
    try {
        units = convert::utf8::utf16(text);
    } catch (const std::exception&) {
        return err_tvl(26, "Text for %s variable is not UTF-8", AVLQRCV[field]);
    }
    const int size = noct(type, v->length);
    // A working string gives up 8 bytes of its element, 6 for the head and 2 for the closing zero
    // unit: a size of 28 leaves room for 10 units.
    const size_t room = type == TYP_CHARU ? v->length : static_cast<size_t>(std::max(size - 8, 0) / 2);
    if (units.size() > room) {
        tvl::log::trace(tvl::log::WEB, "Variable %s length is %d, but %zu is required (%.*s)",
                        AVLQRCV[field], static_cast<int>(room), units.size(),
                        static_cast<int>(text.size()), text.data());
        units.resize(room);
        // Never half a surrogate pair.
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
    }

    uint64_t holder = 0;
    unsigned char* at = element(field, k, &holder);
    if (at == nullptr) return -Vstat1;
    unsigned char* out = at;
    if (type == TYP_CLBFILE) {
        // The old extent must go first, because the new head overwrites the number that names it.
        const int st = drop_overflow(at, holder);
        if (st < 0) return st;
        // The count is in bytes, so 3 units give 6. The extent number stays 0, as a text is cut to
        // fit inline.
        put_be(at, 2 * units.size(), 4);
        out = at + LOB_HEAD;
    }
    for (char16_t u : units) {
        put_be(out, u, 2);
        out += 2;
    }
    // The zero unit, and zeros up to the end of the element.
    memset(out, 0, static_cast<size_t>(at + size - out));
    return 0;
}

int VelquistResponse::storeBody(std::string_view body) {
    uint64_t holder = 0;
    unsigned char* at = element(JSON, 0, &holder);
    if (at == nullptr) return -Vstat1;
    if (vars_[JSON]->type != TYP_BLBFILE) return err_tvl(10, "%s", AVLQRCV[JSON]);
    int st = drop_overflow(at, holder);
    if (st < 0) return st;

    // What fits after the head stays inline and the rest goes to one extent. With a room of 250, a
    // body of 1000 bytes puts 750 there, and the extent must have at least 752.
    const size_t room = static_cast<size_t>(noct(TYP_BLBFILE, vars_[JSON]->length) - LOB_HEAD);
    int number = 0;
    if (body.size() > room) {
        const size_t rest = body.size() - room;
        st = cbu_app_extent(holder, static_cast<uint32_t>(rest), &number);
        if (st < 0) return st;  // the property stays empty
        unsigned char* data = nullptr;
        uint32_t length = 0;
        st = cbu_extent(holder, number, &data, &length);
        if (st >= 0 && (data == nullptr || length < rest + 2))
            st = err_tvl(26, "Null buffer for %s variable", AVLQRCV[JSON]);
        if (st < 0) {
            // No head names the new extent yet, so it has to be freed here or nothing could find
            // it again.
            cbu_free_extent(holder, number);
            return st;
        }
        put_be(data, 0, 2);
        memcpy(data + 2, body.data() + room, rest);
        // The element again: the extent may have moved the buffer's tables.
        at = element(JSON, 0, &holder);
        if (at == nullptr) return -Vstat1;
    }
    // The head counts the whole body, not just the inline part; the extent number is 0 when
    // everything fitted.
    put_be(at, body.size(), 4);
    put_be(at + 4, static_cast<uint64_t>(number), 2);
    memcpy(at + LOB_HEAD, body.data(), std::min(body.size(), room));
    return 0;
}

int VelquistResponse::processBody(const std::string& body) { return storeBody(body); }

int VelquistResponse::processHeader(const std::string& header) {
    json h;
    try {
        h = json::parse(header);
    } catch (const std::exception& e) {
        tvl::log::trace(tvl::log::GENERAL, "error: %s", e.what());
        return 0;
    }
    if (!h.is_object()) return err_tvl(26, "REST request header is not a JSON object");

    int st = 0;
    if (const auto it = h.find("method"); it != h.end()) {
        st = storeVariable(text_of(*it), VERB, 0);
        if (st < 0) return st;
        // Taken out once stored, like the URL below, so that the last loop meets only the other
        // members.
        h.erase(it);
    }
    if (const auto it = h.find("url"); it != h.end()) {
        const velquist_url url = vlq_split_url(text_of(*it));
        st = storeVariable(url.prefix, PREFIX, 0);
        if (st < 0) return st;
        for (size_t k = 0; k < url.entities.size(); ++k) {
            st = storeVariable(unescapeUrl(url.entities[k]), ENTITIES, static_cast<int>(k));
            if (st < 0) return st;
        }
        int k = 0;
        for (const auto& [name, value] : url.params) {
            // Name and value share index k, which is what pairs them. Only the value is decoded
            // here.
            st = lower(storeVariable(name, PARAMCOD, k), storeVariable(unescapeUrl(value), PARAMVAL, k));
            if (st < 0) return st;
            ++k;
        }
        h.erase(it);
    }
    int k = 0;
    // The parsed object keeps its members sorted by name, so k follows that order and not the
    // order received.
    for (const auto& [name, value] : h.items()) {
        st = lower(storeVariable(name, HEADERCOD, k),
                   storeVariable(unescapeUrl(text_of(value)), HEADERVAL, k));
        if (st < 0) return st;
        ++k;
    }
    return 0;
}

int VelquistResponse::Receive() {
    int st = loadVariables();
    if (st < 0) return st;
    if (!vlq_link_open()) return vlq_link_closed();

    const auto link_failure = [](int read) {
        // The code is kept before raz_err clears the error state, so the caller still receives it.
        const int code = err_tvl(26, "Frame communication Error : %d, System Error %d", read, Tvlerrno);
        raz_err();
        return code;
    };
    velquist_message m;
    st = vlq_read_first(m);
    if (st < 0) return link_failure(st);
    if (m.has_header) {
        st = processHeader(m.header);
        // Error 50 lets the body be read all the same; another error returns before vlq_read_body
        // is called.
        if (st < 0 && st != -50) return st;
    }
    st = vlq_read_body(m);
    if (st < 0) return link_failure(st);
    // An empty body is stored as well, which clears what the property held before.
    return processBody(m.body);
}
