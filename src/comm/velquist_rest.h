// REST requests from the web front-end, received into an object of a Tovrel program: one
// request message (a header frame and body frames) is read from the front-end channel and
// spread over eight properties of the object: the method, the URL cut into a prefix, entities
// and query parameters, the other header members, and the raw JSON body.
//
// The properties are the class's own variables, pointed at the object's instance buffer for the
// duration of the call. Text properties are Char (378) or working strings (381), arrays for the
// entities, parameters and header members; "JSON" is a Blbfile (380).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct varan;

// Names of the properties, in the order of VelquistResponse::Field.
extern const char* const AVLQRCV[8];

// Entries an array property takes at most, whatever its declared size.
inline constexpr int VLQ_ENTRIES_MAX = 256;

class VelquistResponse {
public:
    enum Field { VERB, PREFIX, ENTITIES, PARAMCOD, PARAMVAL, HEADERCOD, HEADERVAL, JSON, FIELDS };

    int cls = 0;          // class of the target object
    uint64_t object = 0;  // instance buffer of the target object

    VelquistResponse() = default;
    VelquistResponse(const VelquistResponse&) = delete;
    VelquistResponse& operator=(const VelquistResponse&) = delete;
    // Gives the descriptors their links back when the caller did not.
    ~VelquistResponse() { unloadVariables(); }

    // Finds the eight properties by name and points them at the object. Error 6 with the name
    // of a missing one; error 10 with its name when "JSON" is neither 380 nor 381.
    int loadVariables();
    // Gives every bound descriptor its earlier instance link back, in field order. Always 0.
    int unloadVariables();
    // Binds, reads one request message and stores it: 0 or a negative engine code. Error 88
    // without front-end channel; error 26 "Frame communication Error" when the link fails (the
    // error state then cleared). A header error ends the receive, except error 50.
    int Receive();
    // Fills VERB to HEADERVAL from the header JSON text. A text that is not JSON is traced and
    // stores nothing (0); a JSON value that is not an object is an error (26).
    int processHeader(const std::string& header);
    // Stores the body into "JSON" (which must be a Blbfile: error 10 otherwise).
    int processBody(const std::string& body);
    // Stores a UTF-8 text into element k of a text property. Error 8 with the property's name
    // when k is past its declared size or VLQ_ENTRIES_MAX; error 26 when the text is not UTF-8,
    // when the element cannot be had, or for a type other than 378 and 381. A text longer than
    // the element is cut and traced.
    int storeVariable(std::string_view text, Field field, int k);
    // URL decoding (vlq_unescape_url).
    static std::string unescapeUrl(std::string_view text);

private:
    unsigned char* element(Field field, int k, uint64_t* holder);
    int storeBody(std::string_view body);

    varan* vars_[FIELDS] = {};
    uint64_t saved_[FIELDS] = {};
};
