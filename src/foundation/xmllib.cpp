#include "foundation/xmllib.h"

#include "foundation/loadlib.h"

namespace tvl::xmllib {

namespace {

struct loaded {
    functions f;
    bool ok = false;
    std::string failure;
};

const loaded& load() {
    static const loaded library = [] {
        loaded l;
        void* h = tvl::loadlib::open("libxml2.so.2", &l.failure);
        if (h == nullptr) return l;
        std::string* w = &l.failure;
        functions& f = l.f;
        l.ok = tvl::loadlib::bind(h, "xmlBufferCreate", &f.buffer_create, w) &
               tvl::loadlib::bind(h, "xmlBufferFree", &f.buffer_free, w) &
               tvl::loadlib::bind(h, "xmlBufferContent", &f.buffer_content, w) &
               tvl::loadlib::bind(h, "xmlBufferLength", &f.buffer_length, w) &
               tvl::loadlib::bind(h, "xmlNewTextWriterMemory", &f.new_writer, w) &
               tvl::loadlib::bind(h, "xmlFreeTextWriter", &f.free_writer, w) &
               tvl::loadlib::bind(h, "xmlTextWriterFlush", &f.flush, w) &
               tvl::loadlib::bind(h, "xmlTextWriterStartElement", &f.start_element, w) &
               tvl::loadlib::bind(h, "xmlTextWriterWriteAttribute", &f.write_attribute, w) &
               tvl::loadlib::bind(h, "xmlTextWriterWriteString", &f.write_string, w) &
               tvl::loadlib::bind(h, "xmlTextWriterEndElement", &f.end_element, w) &
               tvl::loadlib::bind(h, "xmlGetLastError", &f.last_error, w);
        return l;
    }();
    return library;
}

}  // namespace

const functions* library() {
    const loaded& l = load();
    return l.ok ? &l.f : nullptr;
}

const std::string& failure() { return load().failure; }

std::string last_error_text() {
    const functions* f = library();
    if (f == nullptr) return failure();
    const xmlError* last = f->last_error();
    if (last == nullptr) return "no error";
    std::string message = last->message != nullptr ? last->message : "";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return std::to_string(last->code) + " : " + message;
}

}  // namespace tvl::xmllib
