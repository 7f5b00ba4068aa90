// Requests to every connected table server: the channels 1 to 50 whose key names the service
// type of a table type. The first byte of the body is filled with each server's table type; the
// body goes as a global request (header code 0) and the server's status byte is read back.
#pragma once

#include <vector>

// Table type (1 to 6) served by a service type; 0 when none.
int table_type_of_service(int service);
// Reads a server's status reply: the status (0 to 127), or minus the server's error code with
// its text as the detail.
int gt_fst(int channel, int type);
// Every connected server; a begin, commit or rollback body (request code 3, 4, 5) skips the
// channels not yet initialised. The first negative status ends the walk and is returned, else
// the last status (0 with no server).
int serall(unsigned char* body, int length, int no_wait);
// As serall; `reached` (when given) receives the channels that answered without error, in order.
int serall_reached(unsigned char* body, int length, int no_wait, std::vector<int>* reached);
// The same request to the one channel, when it is still a table server's; its status.
int serone(int id, unsigned char* body, int length);
// Every connected server, whatever its initialisation; a server of version 11 or lower gets the
// older body. 0 or the first negative status.
int serall_trad(unsigned char* body, int length, unsigned char* older, int older_length,
                int no_wait);
// Every connected server whose protocol version is at least `minimum`; 0 or the first negative
// status.
int version_serall(unsigned char* body, int length, int minimum, int no_wait);
