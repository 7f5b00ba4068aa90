// Service connections: turns a (host, service type) pair into a channel id. Reuses the channel of
// the pair when there is one; otherwise opens a transport (pipes to a launcher started here, a
// socket to another host's listener, a link arranged by the UI layer, or an in-process memory
// channel served by a dispatcher), creates the channel record, runs the service request handshake
// and records the started server process in the process registry.
//
// Handshake, client side: one byte, service type + 100 * security mode; towards another host or
// host slot 0 (security mode 1) the user list follows: one byte L, then user, account and
// password, each a length byte and its text. The reply is the server's process id, 4 bytes
// big-endian, or an error record: FF FF FF FF (or a zero id), a length byte n, then n bytes
// holding a u32 big-endian system error number and the error text.
#pragma once

#include <map>
#include <string>

#include "comm/channel.h"

// Service types.
enum service_type_e {
    SERVICE_NONE = 0,
    SERVICE_ZQ = 1,
    SERVICE_CISAM = 2,
    SERVICE_ORACLE = 3,
    SERVICE_HOST = 4,
    SERVICE_PRINTER = 5,
    SERVICE_FILE = 6,
    SERVICE_ENGINE = 7,
    SERVICE_OSS = 8,
    SERVICE_PROBE = 9,
    SERVICE_DB2 = 10,
    SERVICE_WEBSERVICE = 11,
    SERVICE_VAR = 12,
    SERVICE_LDAP = 13,
    SERVICE_FRONTEND = 14,
};

// Service map: the program of each service type, and its launcher option. Built at start-up.
extern const std::map<int, std::string> Qor;
extern const std::map<int, std::string> Pad;

// Connect function of host slot 0, registered by the UI layer: fills the descriptor pair (input,
// output) and the transport mode; 0 or minus an engine error code.
using connect_client_fn = int (*)(int descriptors[2], int* mode);
extern connect_client_fn g_ConnectClient;

// Process id of the last launcher this process started; -1 after a failed start.
extern int Pidenf;

// "TVLCLIENT=<client information>" exported to child processes by gtcskarg.
extern char Tvlcli[256];

// Opens or reuses the channel of service `type` on `host` (an application host `hapl`, when
// given, takes its place and has the server started on this machine). With a dispatcher the
// channel is an in-process memory channel and no handshake takes place. 1 with the id of an
// existing channel, 0 with the id of a new one, or an error with the id released.
int serverInitialize(const char* host, const char* hapl, int type, com_hook_fn dispatcher,
                     int* id);
// Finds (1) or reserves (0) the channel id of the pair, or the slot layer's error.
int comSlot(int type, int host_slot, int* id);
// Records a started server process in the registry; the registry reference or an error.
int addrefproc(int host_slot, int type, int pid);

// Security mode Secmod: 1 user and password (start value), 2 Kerberos.
int setsmd(int mode);
int getsmd();

void setConnectClientFunction(connect_client_fn function);

// Takes over a connection handed in on the command line: args[0] input descriptor, args[1]
// output descriptor, args[2] descriptor to close, args[3] client information (exported as
// TVLCLIENT and split into out1 and out2, see gtinfo). Returns 4; error 69 with fewer than 4.
int gtcskarg(char* const* args, int count, char* out1, char* out2);

// Entry points kept for callers; they do nothing.
int setcomfil(int any);
int setcomfsr();
