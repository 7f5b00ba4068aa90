// The XML answers of the debugger's built-in functions: elements written with the XML library's
// text writer into a memory buffer, without document header or common root. The library is
// loaded at the first answer.
#pragma once

#include <string>

#include "foundation/xmllib.h"

class dbg_xml {
public:
    // A failure to load the library or to create the buffer or the writer leaves ok() false and
    // records error 26 with the reason.
    dbg_xml();
    ~dbg_xml();
    dbg_xml(const dbg_xml&) = delete;
    dbg_xml& operator=(const dbg_xml&) = delete;

    bool ok() const { return writer_ != nullptr; }
    // Each is false once a write failed.
    bool start(const char* element);
    bool attribute(const char* name, const std::string& value);
    bool attribute(const char* name, long long value);
    // The text content of the element open now.
    bool content(const char* text);
    bool end();
    xmlTextWriterPtr writer() { return writer_; }
    // The text written so far (the writer flushed).
    std::string text();

private:
    const tvl::xmllib::functions* xml_ = tvl::xmllib::library();
    xmlBufferPtr buffer_ = nullptr;
    xmlTextWriterPtr writer_ = nullptr;
};

// Records error 26 with the XML library's last error; minus 26.
int dbg_xml_error();
