// The user list of the launcher's classic check: a length byte L, then L bytes holding three
// strings (user, account, password), each a length byte and that many bytes.
#pragma once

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
