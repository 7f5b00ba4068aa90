// The socket calls of a launcher, declared without the platform's socket headers so that every
// platform's launcher code can call them: exact reads and complete writes, the first bytes of a
// service request and its process-id reply, the same-host test and the close.
#pragma once

// Reads exactly count bytes; 0 on success. A lost peer runs the hang-up handling; when that
// returns (signals set aside or no handler), error 138 (ECONNRESET) is returned.
int r_sock(int socket, char* buffer, int count);
// Sends all count bytes (repeating partial sends and interrupted calls); 0 or the network error.
int w_sock(int socket, const char* data, int count);
// 1 when the connected peer's address equals the socket's own local address.
int isLocalSocket(int socket);
// Closes the socket, repeating while interrupted; the close result.
int closeSocket(int socket);
// Reads the service type, security mode and (web front-end form) flag of a service request.
// -171 without recording an error for a first byte 1 to 99.
int r_serv(int socket, int* service_type, int* security_mode, int* flag);
// Writes the 4-byte big-endian process id, through the pipe write when pipe_flag is set.
int w_proc(int descriptor, int pid, int pipe_flag);
