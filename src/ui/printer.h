// The printer conversation: lines of text sent to a printing or report service on the client's
// side and lines, a status, a value or a whole text or file read back. The destination "#" (or
// none) is the UI client itself over Tcomid; any other names a host where a printer service
// (service type 5) is started. At most one conversation is open at a time.
#pragma once

#include <cstdint>

struct res_u;

// Channel of the open conversation; 0 when none; Tcomid for the destination "#".
extern int Icomid;
// 1: lines are collected and sent as data blocks, replies read as a byte stream; 0: every line
// is its own string request and replies are string acknowledgements.
extern int Impmio;
// Bytes of the send buffer and of the receive buffer.
inline constexpr int PRINTER_BUFFER = 1024;
// Longest header reply line kept; a longer one is cut there and counted as a line.
inline constexpr int PRINTER_REPLY_LINE = 256;
// Most header reply lines read before the empty one that ends them.
inline constexpr int PRINTER_REPLY_LINES = 1024;
// Most bytes a large object read from the conversation may hold.
inline constexpr int64_t PRINTER_LOB_MAX = 64 * 1024 * 1024;

// Opens the conversation for a statement code (destination null: none, the client itself; empty:
// this machine) and sends the request of that statement. 0 or a negative status.
int openPrinter(const char* destination, int code);
// Sends the four header lines and the end-of-data mark, then reads reply lines up to an empty
// one. 0 or the read error.
int sendHeaderToPrinter();
// Sends or buffers one line. 0 or the send status.
int sendBufferToPrinter(const char* text);
// Sends a string value as one line; other types are ignored. 0 or a negative status.
int sendToPrinter(const res_u* value);
// Sends what is buffered, then the end-of-data mark. 0 or the send status.
int imp_flush();
// Reads one line (at most size - 1 bytes, zero-ended, the line feed dropped): its length, 0 for
// an empty line or the end, negative when nothing could be read.
int imp_uget(char* buffer, int size);
// Reads a u16 status into an Integer value. 0, or the read error with the value unchanged.
int rep_imp(res_u* value);
// Reads a typed value into value, then a status byte and a u16-length text: that length, or the
// first read error.
int imp_rask(res_u* value);
// Reads a report status (16-bit for Rptstat, 32-bit for Rptfile) and the report's content into
// the text (Rptstat) or the file named by the value (Rptfile). 0 or a negative status.
int imp_repstat(int code, int* status, res_u* content);
// Reads u32-length chunks until a length of 0 (or one with its top bit set): kind 1 appends
// them, UTF-8, to the value's text; kind 2 writes them to the file the value names. 0 or a
// negative status.
int imp_lob(uint32_t group, int kind, res_u* value);
// Ends a conversation over a service channel; one over Tcomid is left open. 0.
int closePrinters(int which);
