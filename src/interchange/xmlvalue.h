// The XML value writer and the XML trace files of the data interchange, which the interpreter
// also reaches through its table of interchange operations. One trace file is open at a time,
// appended to in the folder of the volume "!xmltra": kind 1 "xml<pid>_2stc.tra" (XML read into
// instances), 2 "xml<pid>_2xml.tra" (instances written as XML), 3 "dbgbreakpointget<pid>_xml.tra"
// (the debugger's answers). Without that folder nothing is traced.
#pragma once

struct res_u;

#include <string>

// Closes an open trace (without its time line) and opens the kind's file; another kind does
// nothing. 0.
int xml_tra_open(int kind);
// Writes the elapsed milliseconds and a closing line, and closes the trace; 0 without one.
int xml_tra_close();
// Writes a library error line; a failed write is the mapped system error, and so below.
int xml_tra_erx(const char* text);
// Writes a converted XML text.
int xml_tra_clob(const char* text);
// Writes one step's line.
int xml_tra(const std::string& line);
// Writes the value as the text of the element open in writer (an xmlTextWriterPtr): texts as
// they are, numbers, dates and UUIDs in their text form, blobs in base64; 0, or error 26 with the
// XML library's error when the writer fails, 10 for a value without a text form.
int xml_put_value(void* writer, const res_u* value);
// "code : message" of the XML library's last error, or "no error"; 0.
int get_xerr(char* out, int size);
