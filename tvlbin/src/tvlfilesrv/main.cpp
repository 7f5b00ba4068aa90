// The file server: one process per client conversation, serving the file-server operations on
// the channel the skeleton takes from its command line.
//
// It installs the file-server operations only. It runs no program and opens no table, so the
// table layer, the evaluator, the interpreter, the compilers, the dialogue and the interchange
// services are not linked in, and a start does not map, relocate and initialise them. (The
// session-manager tables record processes only in a process that opened a session, which only
// the table layer does; here the connection layer records them in the process registry.)
#include "server/archive.h"
#include "server/fsqtable.h"
#include "server/mainsf.h"
#include "server/register.h"

namespace {

// Releases the archive index when a signal ends the server.
void release_archive_index(int signal_number) { avl_grpfree(signal_number); }

}  // namespace

int main(int argc, char** argv) {
    register_server_operations();
    mainsf(argc, argv, 12288, nullptr, release_archive_index, fsq_an, &Icmfsq, nullptr);
}
