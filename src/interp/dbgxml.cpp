#include "interp/dbgxml.h"

#include "foundation/errors.h"
#include "interp/xchservices.h"

int dbg_xml_error() {
    char text[256] = {};
    interchange_ops::get_xerr(text, sizeof text);
    return err_tvl(26, "%s", text);
}

dbg_xml::dbg_xml() {
    buffer_ = xmlBufferCreate();
    if (buffer_ != nullptr) writer_ = xmlNewTextWriterMemory(buffer_, 0);
    if (writer_ == nullptr) dbg_xml_error();
}

dbg_xml::~dbg_xml() {
    if (writer_ != nullptr) xmlFreeTextWriter(writer_);
    if (buffer_ != nullptr) xmlBufferFree(buffer_);
}

bool dbg_xml::start(const char* element) {
    return xmlTextWriterStartElement(writer_, reinterpret_cast<const xmlChar*>(element)) >= 0;
}

bool dbg_xml::attribute(const char* name, const std::string& value) {
    return xmlTextWriterWriteAttribute(writer_, reinterpret_cast<const xmlChar*>(name),
                                       reinterpret_cast<const xmlChar*>(value.c_str())) >= 0;
}

bool dbg_xml::attribute(const char* name, long long value) {
    return attribute(name, std::to_string(value));
}

bool dbg_xml::end() { return xmlTextWriterEndElement(writer_) >= 0; }

std::string dbg_xml::text() {
    xmlTextWriterFlush(writer_);
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                       static_cast<size_t>(xmlBufferLength(buffer_)));
}
