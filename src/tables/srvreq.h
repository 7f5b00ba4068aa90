// Server-wide requests to one table server: the fatal-error setting, the SQL log and the
// session-database queries of the session-manager tables.
#pragma once

// Setting 20 with the value, only when it is above 0 (else nothing is sent): the status.
int set_qorftl(int channel, int type, int value);
// Asks the server to open its SQL log under the name (empty: close it); no reply is read. The
// send status; table type 255 sends nothing.
int open_fil_log(int channel, int type, const char* name);
// The session queries answer 0 (and empty idents) below version 13 without sending anything.
// The count of request 25.
int db_nbruser(int channel, int type, const char* text1, const char* text2);
// 1 when the server finds the value valid (request 24), else 0, or the error.
int db_is_valid(int channel, int type, int value, const char* text);
// Request 23 (the text is sent from version 16): ident1, and ident2 "~" ident3 split at the first
// "~" (ident3 empty without one); each out text holds 256 bytes. The status.
int db_get_ident(int channel, int type, char* ident1, char* ident2, char* ident3,
                 const char* text);
