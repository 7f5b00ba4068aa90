/*
 * Loads libxml2 and Expat at run time and offers each as a table of function pointers. The first
 * call of an accessor runs load_library, which opens the shared object and lets the matching
 * binder look up its functions. The outcome is kept in a function-local static, which serves later
 * calls. A caller gets a table with all its functions bound, or null, and then finds the reason in
 * the failure text, so the pointer must be tested before use.
 */
#include "foundation/xmllib.h"

#include "foundation/loadlib.h"

namespace tvl::xmllib {

namespace {

// Outcome of one load. When ok is false, f may be partly filled, which is why the accessors hand
// it out only when ok is true.
template <typename F>
struct loaded {
    F f;
    bool ok = false;
    std::string failure;
};

// The library keeps its last error whatever the handler does; this one only keeps the messages
// off standard error, which belongs to the program.
void quiet(void*, xmlError*) {}

// Opens the library and binds its functions with bind_all(handle, functions, failure).
template <typename F, typename Binder>
loaded<F> load_library(const char* soname, Binder bind_all) {
    loaded<F> l;
    // The handle is neither stored nor closed here: the bound pointers are good only as long as
    // the library stays mapped.
    void* h = tvl::loadlib::open(soname, &l.failure);
    if (h != nullptr) l.ok = bind_all(h, l.f, &l.failure);
    return l;
}

bool bind_xml(void* h, functions& f, std::string* w) {
    using tvl::loadlib::bind;
    // The lookups are joined with & rather than &&, so one that fails does not keep the others
    // from being tried; a single failure still makes ok false.
    const bool ok = bind(h, "xmlBufferCreate", &f.buffer_create, w) &
                    bind(h, "xmlBufferFree", &f.buffer_free, w) &
                    bind(h, "xmlBufferContent", &f.buffer_content, w) &
                    bind(h, "xmlBufferLength", &f.buffer_length, w) &
                    bind(h, "xmlNewTextWriterMemory", &f.new_writer, w) &
                    bind(h, "xmlFreeTextWriter", &f.free_writer, w) &
                    bind(h, "xmlTextWriterFlush", &f.flush, w) &
                    bind(h, "xmlTextWriterStartDocument", &f.start_document, w) &
                    bind(h, "xmlTextWriterEndDocument", &f.end_document, w) &
                    bind(h, "xmlTextWriterStartElement", &f.start_element, w) &
                    bind(h, "xmlTextWriterWriteAttribute", &f.write_attribute, w) &
                    bind(h, "xmlTextWriterWriteString", &f.write_string, w) &
                    bind(h, "xmlTextWriterEndElement", &f.end_element, w) &
                    bind(h, "xmlGetLastError", &f.last_error, w) &
                    bind(h, "xmlResetLastError", &f.reset_last_error, w) &
                    bind(h, "xmlSetStructuredErrorFunc", &f.set_error_handler, w) &
                    bind(h, "xmlReadMemory", &f.read_memory, w) &
                    bind(h, "xmlFreeDoc", &f.free_doc, w) &
                    bind(h, "xmlDocGetRootElement", &f.root_element, w) &
                    bind(h, "xmlXPathNewContext", &f.xpath_context, w) &
                    bind(h, "xmlXPathFreeContext", &f.free_xpath_context, w) &
                    bind(h, "xmlXPathEvalExpression", &f.xpath_eval, w) &
                    bind(h, "xmlXPathFreeObject", &f.free_xpath_object, w) &
                    bind(h, "xmlReaderWalker", &f.reader_walker, w) &
                    bind(h, "xmlFreeTextReader", &f.free_reader, w) &
                    bind(h, "xmlTextReaderRead", &f.reader_read, w) &
                    bind(h, "xmlTextReaderNodeType", &f.reader_node_type, w) &
                    bind(h, "xmlTextReaderIsEmptyElement", &f.reader_is_empty, w) &
                    bind(h, "xmlTextReaderDepth", &f.reader_depth, w) &
                    bind(h, "xmlTextReaderCurrentNode", &f.reader_current, w);
    // Possible only after a complete bind, since this pointer may itself be null otherwise. The
    // null argument is the context handed to quiet, which ignores it.
    if (ok) f.set_error_handler(nullptr, quiet);
    return ok;
}

bool bind_expat(void* h, expat_functions& f, std::string* w) {
    using tvl::loadlib::bind;
    // Joined with & for the same reason as in bind_xml. Nothing is called afterwards, because
    // Expat handlers are set on each parser and not for the whole library.
    return bind(h, "XML_ParserCreateNS", &f.create_ns, w) & bind(h, "XML_ParserFree", &f.free, w) &
           bind(h, "XML_SetUserData", &f.set_user_data, w) &
           bind(h, "XML_SetElementHandler", &f.element_handler, w) &
           bind(h, "XML_SetCharacterDataHandler", &f.character_handler, w) &
           bind(h, "XML_SetProcessingInstructionHandler", &f.instruction_handler, w) &
           bind(h, "XML_SetCommentHandler", &f.comment_handler, w) &
           bind(h, "XML_SetNamespaceDeclHandler", &f.namespace_handler, w) &
           bind(h, "XML_SetXmlDeclHandler", &f.declaration_handler, w) &
           bind(h, "XML_SetCdataSectionHandler", &f.cdata_handler, w) &
           bind(h, "XML_SetDefaultHandler", &f.default_handler, w) &
           bind(h, "XML_Parse", &f.parse, w) & bind(h, "XML_StopParser", &f.stop, w) &
           bind(h, "XML_GetErrorCode", &f.error_code, w) &
           bind(h, "XML_ErrorString", &f.error_string, w) &
           bind(h, "XML_GetCurrentLineNumber", &f.line, w) &
           bind(h, "XML_GetCurrentColumnNumber", &f.column, w);
}

const loaded<functions>& load() {
    // The language initialises a local static once, even when several threads arrive together. A
    // failed load is kept as well, so later calls do not try again.
    static const loaded<functions> library = load_library<functions>("libxml2.so.2", bind_xml);
    return library;
}

const loaded<expat_functions>& load_expat() {
    static const loaded<expat_functions> library =
        load_library<expat_functions>("libexpat.so.1", bind_expat);
    return library;
}

}  // namespace

const functions* library() {
    const auto& l = load();
    return l.ok ? &l.f : nullptr;
}

// Asking for the reason also triggers the load. The reference stays valid until the statics are
// destroyed at exit.
const std::string& failure() { return load().failure; }

std::string last_error_text() {
    const functions* f = library();
    if (f == nullptr) return failure();
    const xmlError* last = f->last_error();
    if (last == nullptr) return "no error";
    // A std::string must not be built from a null pointer, hence the empty text instead.
    std::string message = last->message != nullptr ? last->message : "";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // Code 4 with the message "Document is empty" and a line end gives "4 : Document is empty".
    return std::to_string(last->code) + " : " + message;
}

const expat_functions* expat() {
    const auto& l = load_expat();
    return l.ok ? &l.f : nullptr;
}

const std::string& expat_failure() { return load_expat().failure; }

}  // namespace tvl::xmllib
