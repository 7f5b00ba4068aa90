// The XML libraries, loaded when first used: the programs that never read or write XML (every
// server and tool of this build) then do not map and relocate them, nor the libraries they
// bring, at every start. libxml2 gives the tree, XPath, the text writer and the last error;
// Expat the stream parser.
#pragma once

#include <expat.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>
#include <libxml/xpath.h>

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
    decltype(&xmlTextWriterStartDocument) start_document = nullptr;
    decltype(&xmlTextWriterEndDocument) end_document = nullptr;
    decltype(&xmlTextWriterStartElement) start_element = nullptr;
    decltype(&xmlTextWriterWriteAttribute) write_attribute = nullptr;
    decltype(&xmlTextWriterWriteString) write_string = nullptr;
    decltype(&xmlTextWriterEndElement) end_element = nullptr;
    decltype(&xmlGetLastError) last_error = nullptr;
    decltype(&xmlResetLastError) reset_last_error = nullptr;
    decltype(&xmlSetStructuredErrorFunc) set_error_handler = nullptr;
    decltype(&xmlReadMemory) read_memory = nullptr;
    decltype(&xmlFreeDoc) free_doc = nullptr;
    decltype(&xmlDocGetRootElement) root_element = nullptr;
    decltype(&xmlXPathNewContext) xpath_context = nullptr;
    decltype(&xmlXPathFreeContext) free_xpath_context = nullptr;
    decltype(&xmlXPathEvalExpression) xpath_eval = nullptr;
    decltype(&xmlXPathFreeObject) free_xpath_object = nullptr;
    decltype(&xmlReaderWalker) reader_walker = nullptr;
    decltype(&xmlFreeTextReader) free_reader = nullptr;
    decltype(&xmlTextReaderRead) reader_read = nullptr;
    decltype(&xmlTextReaderNodeType) reader_node_type = nullptr;
    decltype(&xmlTextReaderIsEmptyElement) reader_is_empty = nullptr;
    decltype(&xmlTextReaderDepth) reader_depth = nullptr;
    decltype(&xmlTextReaderCurrentNode) reader_current = nullptr;
};

// The options of every parse of outside text: blank text nodes dropped (per parse, not through
// the process-wide default), no network, no entity substitution and no DTD loaded (libxml2's
// defaults), no error printed (the last error is kept and read through last_error_text).
inline constexpr int PARSE_OPTIONS =
    XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// The library's functions, loaded at the first call; null when it cannot be loaded, with the
// reason in failure() (the loader's text, or the first missing function). Loading it also keeps
// its errors off standard error.
const functions* library();
const std::string& failure();

// "code : message" of the library's last error, "no error" when there is none, or why the
// library cannot be loaded.
std::string last_error_text();

// The stream parser's functions, loaded at the first call as library() is.
struct expat_functions {
    decltype(&XML_ParserCreateNS) create_ns = nullptr;
    decltype(&XML_ParserFree) free = nullptr;
    decltype(&XML_SetUserData) set_user_data = nullptr;
    decltype(&XML_SetElementHandler) element_handler = nullptr;
    decltype(&XML_SetCharacterDataHandler) character_handler = nullptr;
    decltype(&XML_SetProcessingInstructionHandler) instruction_handler = nullptr;
    decltype(&XML_SetCommentHandler) comment_handler = nullptr;
    decltype(&XML_SetNamespaceDeclHandler) namespace_handler = nullptr;
    decltype(&XML_SetXmlDeclHandler) declaration_handler = nullptr;
    decltype(&XML_SetCdataSectionHandler) cdata_handler = nullptr;
    decltype(&XML_SetDefaultHandler) default_handler = nullptr;
    decltype(&XML_Parse) parse = nullptr;
    decltype(&XML_StopParser) stop = nullptr;
    decltype(&XML_GetErrorCode) error_code = nullptr;
    decltype(&XML_ErrorString) error_string = nullptr;
    decltype(&XML_GetCurrentLineNumber) line = nullptr;
    decltype(&XML_GetCurrentColumnNumber) column = nullptr;
};

const expat_functions* expat();
const std::string& expat_failure();

}  // namespace tvl::xmllib
