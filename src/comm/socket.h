// TCP sockets and service ports: IPv4 stream sockets on blocking descriptors. Outgoing
// connections, the listening socket of a server, accept, exact reads and complete writes, host
// lookups, the first bytes of the service request and its process-id reply, the port-range
// setting TVLNSV, and socket failures turned into engine error 138.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>

#include "comm/service_port.h"
#include "comm/socket_io.h"

// The listener's service: a decimal port or a TCP service name; "tovrel" at start.
extern char Tvlsrv[256];

// Records error 138 with the detail "%s - %s" (description of the system error number, context)
// and returns -138. Stores the number in Tvlerrno. Some descriptions go to the trace only.
int networkError(int sys_errno, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// 0 only when the peer has shut the connection down in order (on a pipe: the writer has closed
// it and nothing is left to read, or its reader has closed it); 1 otherwise.
int sck_is_alive(int socket);
// The same, but a lost peer is internal error 130.
int r_ws_sock(int socket, char* buffer, int count);


// Resolves a host name or dotted IPv4 address into `entry` (a shallow copy of the resolver's).
int getHostEntry(const char* host, hostent* entry);
// Official host name (when name_size > 0) and first IPv4 address in dotted form (when
// address_size > 0), both truncated to their size and terminated. 0 or the error.
int gethent(const char* host, char* name, int name_size, char* address, int address_size);
// 1 when the host's first address is that of this machine's own host name, else 0 (also when
// the host cannot be resolved).
int is_local_server(const char* host);
// Writes the host name (resolve set and the reverse lookup succeeds) or the dotted address ("-"
// for a non-IPv4 address) into out; returns the port field as stored (network byte order).
int gthnom(const sockaddr* address, char* out, int size, int resolve);

// Accepts one connection on a listening socket; copies the peer address when *length >= 16, then
// sets *length to 16. Returns the new socket or the error.
int attsock(int listening, sockaddr* address, int* length);
// Creates a listening socket on all addresses at `port` (0: chosen by the system), with the
// system's largest backlog (a burst of clients waits in the queue instead of being reset),
// SO_KEEPALIVE, SO_REUSEADDR when TVLRUA is non-zero. When *length >= 16 the bound address is
// written to `address` and *length set to 16, else *length is set to 0. Returns the socket.
int ecoutsock(int port, sockaddr* address, int* length);
// Connects a new TCP socket (TCP_NODELAY) to host:port; 0 and *socket, or the error.
int openSocket(const char* host, int port, int* socket);
// Connects to the host's listener (port 0: getasr()); both descriptors of pair get the socket;
// *kind (when given) is the channel transport driving it.
int connectRemoteService(const char* host, int port, int pair[2], int* kind);

// Reads the user list: a length byte N then N bytes into buffer (not terminated; 255 bytes max).
int r_busers(int socket, char* buffer);

// Parses a port list "low[,high][;...]" (items optionally in brackets) into up to count newly
// allocated {low, high} pairs; returns the number made, or the error with every entry null.
int prtitr(const char* text, int32_t* ranges[], int count);
// Frees the pairs from the first entry until a null entry or count entries, nulling them.
int freeprt(int32_t* ranges[], int count);
