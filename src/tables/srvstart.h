// Table-server connections: starting or reusing the server of a table type, agreeing on the
// protocol version, the initialisation request, and ending servers.
#pragma once

#include <string>

#include "comm/channel.h"

// Per channel id (index 0 unused): the pid of the server this process started for the channel
// (0 when reached through a listener), and the session-manager entry of its database session.
// How long closing a server waits for the process it started to end before killing it.
inline constexpr int SERVER_END_SECONDS = 10;
extern int Srvpid[COM_IDS + 1];
extern int Smmidp[COM_IDS + 1];

// The newest table-server protocol version this runtime speaks, on both sides.
inline constexpr int TABLE_PROTOCOL_VERSION = 20;

// The channel id (positive) of the server of `type` for the folder, or a negative status.
// `hapl` is the application folder's host ("" this machine); `dbhost` null (none), "" (this
// machine) or a host, optionally ":port".
int serverStart(int type, const char* hapl, const char* dbhost, const char* folder);
// Sets the channel's protocol and header versions: negotiated when the host holds the "vproto"
// marker, else left at 0. Returns 0.
int serverVproto(int channel, int type, const char* host);
// The initialisation request (global request 1) with the connection text.
int serverSendInit(const char* text, int channel, int type);
// The version request (global request 22): the version both sides speak, at most 20.
int serverGetVersion(int channel, int type, int* version);
// Asks one server to end and waits for it when this process started it.
int closer(int channel, int type);
// Frees a server's channel: its registry process record, its descriptors, its record and slot.
void free_server_channel(int channel);
// Asks every table server to end. Returns 0.
int closeServers();
// The connection text of the initialisation request: database-host[:service]@folder[$connect],
// with the connect string written as "******" when `masked`.
std::string connection_text(const char* hapl, const char* dbhost, const char* folder,
                            const char* connect, bool masked);
