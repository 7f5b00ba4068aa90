// The XML value writer and the XML trace of the data interchange, as the interpreter reaches
// them through its table of interchange operations. The XML trace file is not part of this
// build: opening, closing and error lines write a trace record and answer 0.
#pragma once

#include <string_view>

struct res_u;

// Puts UTF-8 text into value as a Clbfile; 0, or minus the error (label names the caller in an
// allocation failure).
int utf8_clob(res_u* value, std::string_view text, const char* label);

int xml_tra_open(int direction);
int xml_tra_close();
int xml_tra_erx(const char* text);
// Writes the value as the text of the element open in writer (an xmlTextWriterPtr): texts as
// they are, numbers, dates and UUIDs in their text form, blobs in base64; 0, or error 26 with the
// XML library's error when the writer fails, 10 for a value without a text form.
int xml_put_value(void* writer, const res_u* value);
// "code : message" of the XML library's last error, or "no error"; 0.
int get_xerr(char* out, int size);
