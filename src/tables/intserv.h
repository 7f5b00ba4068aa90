// The in-process table servers: the drivers of the internal table types answer over memory
// channels of this process, through the same requests as a table-server process.
#pragma once

#include <cstdint>

// Binds the channel of the type's service on this machine to the two memory buffers (requests in
// buffers[0], answers in buffers[1]) with the request dispatch as its handler, keeps it as the
// dispatch channel and sends the init request with the current folder. 0 or a negative status;
// error 26 when that channel exists already.
int initializeInternalServer(uint32_t group, const int buffers[2], int type);
// Registers what each listed internal type needs before its server answers: the drivers of its
// rows (types 0, 3, 6) and the server's evaluation table (types 1, 6); other types register
// nothing.
void register_internal_drivers(const int* types, int count);
// Registers the drivers of the listed types, then makes the group "Fichiers Internes" with two
// memory buffers and one server per type (their failures are traced, not returned). 0, or minus
// the status of a group that could not be made.
int initializeInternalServices(const int* types, int count);
// The internal types 0, 3, 6 and 1, in that order.
int initializeAllInternalServices();
