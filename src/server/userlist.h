// The user list of the launcher's classic check: a length byte L, then L bytes holding three
// strings (user, account, password), each a length byte and that many bytes.
// Also the launcher's error record, which it sends the client (or writes to its pipe) instead of
// a process id.
#pragma once

#include <cstddef>

// Area of each string: at most 255 bytes and the terminator.
inline constexpr int USER_LIST_TEXT_SIZE = 256;

// The three strings of a user list.
struct user_list {
    char user[USER_LIST_TEXT_SIZE];
    char account[USER_LIST_TEXT_SIZE];
    char password[USER_LIST_TEXT_SIZE];
};

// Reads the user list from the socket into list (255 bytes at least). Returns L or the read's
// status.
int read_user_list(int sock, unsigned char* list);

// Splits the L bytes of a list into user, account and password; false when a string does not
// lie inside the list.
bool split_user_list(const unsigned char* list, int length, user_list* out);

// The largest length byte of an error record, and the size of a whole record.
inline constexpr size_t ERROR_RECORD_MAX = 255;
inline constexpr size_t ERROR_RECORD_SIZE = ERROR_RECORD_MAX + 5;

// The error record: FF FF FF FF, L = min(length + 5, 255), then L bytes holding the code (u32
// big-endian) and the text with its terminator, the text cut to fill L. Returns its size.
size_t error_record(unsigned char (&record)[ERROR_RECORD_SIZE], int code, const char* text);

// Writes the error record on a socket (socket_flag set) or a pipe. 0, or error "sndError".
int sndError(int fd, int code, const char* text, int socket_flag);

// The option a web front-end request (security mode 3) gives its service: "-q" with the
// request's flag, "-f" for the interactive engine without it; null for any other service without
// the flag, which is refused.
const char* web_front_end_option(int service, int flag);
