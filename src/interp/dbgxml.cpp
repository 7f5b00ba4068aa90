/*
 * Builds XML text by calling the library's text writer through a table of function pointers, the
 * writer filling a memory buffer that the same object owns. A caller constructs the object, tests
 * ok(), writes each element's attributes before its content, closes it with end() and finally
 * takes text().
 */
#include "interp/dbgxml.h"

#include "foundation/errors.h"
#include "interp/xchservices.h"

int dbg_xml_error() {
    char text[256] = {};
    interchange_ops::get_xerr(text, sizeof text);
    return err_tvl(26, "%s", text);
}

dbg_xml::dbg_xml() {
    if (xml_ == nullptr) {
        err_tvl(26, "%s", tvl::xmllib::failure().c_str());
        return;
    }
    buffer_ = xml_->buffer_create();
    // The writer is tried only when the buffer exists, so one null test on writer_ covers both
    // failures and ok() needs no other.
    if (buffer_ != nullptr) writer_ = xml_->new_writer(buffer_, 0);
    if (writer_ == nullptr) dbg_xml_error();
}

dbg_xml::~dbg_xml() {
    // The writer goes first: freeing it can still flush pending output into the buffer.
    if (writer_ != nullptr) xml_->free_writer(writer_);
    if (buffer_ != nullptr) xml_->buffer_free(buffer_);
}

bool dbg_xml::start(const char* element) {
    return xml_->start_element(writer_, reinterpret_cast<const xmlChar*>(element)) >= 0;
}

bool dbg_xml::attribute(const char* name, const std::string& value) {
    return xml_->write_attribute(writer_, reinterpret_cast<const xmlChar*>(name),
                                 reinterpret_cast<const xmlChar*>(value.c_str())) >= 0;
}

bool dbg_xml::content(const char* text) {
    return xml_->write_string(writer_, reinterpret_cast<const xmlChar*>(text)) >= 0;
}

bool dbg_xml::attribute(const char* name, long long value) {
    return attribute(name, std::to_string(value));
}

bool dbg_xml::end() { return xml_->end_element(writer_) >= 0; }

std::string dbg_xml::text() {
    // Without this flush, output the writer still holds would be missing from the copied text.
    xml_->flush(writer_);
    return std::string(reinterpret_cast<const char*>(xml_->buffer_content(buffer_)),
                       static_cast<size_t>(xml_->buffer_length(buffer_)));
}
