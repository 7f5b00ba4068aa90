// The XML library's text writer and last error, loaded when first used: the programs that never
// write XML (every server and tool of this build) then do not map and relocate it, nor the
// libraries it brings, at every start.
#pragma once

#include <libxml/xmlerror.h>
#include <libxml/xmlwriter.h>

#include <string>

namespace tvl::xmllib {

struct functions {
    decltype(&xmlBufferCreate) buffer_create = nullptr;
    decltype(&xmlBufferFree) buffer_free = nullptr;
    decltype(&xmlBufferContent) buffer_content = nullptr;
    decltype(&xmlBufferLength) buffer_length = nullptr;
    decltype(&xmlNewTextWriterMemory) new_writer = nullptr;
    decltype(&xmlFreeTextWriter) free_writer = nullptr;
    decltype(&xmlTextWriterFlush) flush = nullptr;
    decltype(&xmlTextWriterStartElement) start_element = nullptr;
    decltype(&xmlTextWriterWriteAttribute) write_attribute = nullptr;
    decltype(&xmlTextWriterWriteString) write_string = nullptr;
    decltype(&xmlTextWriterEndElement) end_element = nullptr;
    decltype(&xmlGetLastError) last_error = nullptr;
};

// The library's functions, loaded at the first call; null when it cannot be loaded, with the
// reason in failure() (the loader's text, or the first missing function).
const functions* library();
const std::string& failure();

// "code : message" of the library's last error, "no error" when there is none, or why the
// library cannot be loaded.
std::string last_error_text();

}  // namespace tvl::xmllib
