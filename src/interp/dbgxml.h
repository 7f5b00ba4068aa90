// The XML answers of the debugger's built-in functions: elements written with the XML library's
// text writer into a memory buffer, without document header or common root.
#pragma once

#include <string>

#include <libxml/xmlwriter.h>

class dbg_xml {
public:
    // A failure to create the buffer or the writer leaves ok() false and records error 26 with
    // the XML library's error.
    dbg_xml();
    ~dbg_xml();
    dbg_xml(const dbg_xml&) = delete;
    dbg_xml& operator=(const dbg_xml&) = delete;

    bool ok() const { return writer_ != nullptr; }
    // Each is false once a write failed.
    bool start(const char* element);
    bool attribute(const char* name, const std::string& value);
    bool attribute(const char* name, long long value);
    bool end();
    xmlTextWriterPtr writer() { return writer_; }
    // The text written so far (the writer flushed).
    std::string text();

private:
    xmlBufferPtr buffer_ = nullptr;
    xmlTextWriterPtr writer_ = nullptr;
};

// Records error 26 with the XML library's last error; minus 26.
int dbg_xml_error();
