// The table servers' SQL logs. They are asked for only while trace channel 8 (timing) is on; the
// log name is the engine user, "#" and the log folder Logdir (Logdir alone without user), and a
// server of version 11 or lower gets "!tmp" instead.
#pragma once

// The SQL-log folder name, empty at start.
extern char Logdir[256];

// The log name as servers of version 12 or more get it.
void qor_log_name(char* name);
// The server of the channel opens its log. 0.
int log_open_qor(int channel, int type);
// With a channel (above 0) that server opens its log under the newer name; without, every
// server does. 0.
int log_open_ex(int channel, int type);
// Every server opens its log. 0.
int log_open_qor_all();
// Logdir becomes the text cut to 255 characters; null or empty empties it. 0.
int set_qor_logdir(const char* text);
// Request 14 to every server, the newer name to servers of version 12 or more, without waiting
// for replies: 0 or the first failure.
int open_fil_log_all(const char* older, const char* newer);
// Request 14 with an empty name to every server: 0 or the first failure.
int close_fil_log();
