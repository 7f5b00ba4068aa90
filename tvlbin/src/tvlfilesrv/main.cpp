// The file server: one process per client conversation, serving the file-server operations on
// the channel the skeleton takes from its command line.
#include "codegen/class_generator.h"
#include "interchange/register.h"
#include "server/archive.h"
#include "server/fsqtable.h"
#include "server/mainsf.h"
#include "eval/register.h"
#include "interp/progctx.h"
#include "server/register.h"
#include "tables/zqsm.h"
#include "ui/register.h"

namespace {

// Releases the archive index when a signal ends the server.
void release_archive_index(int signal_number) { avl_grpfree(signal_number); }

}  // namespace

int main(int argc, char** argv) {
    register_server_operations();
    register_evaluator_services();
    register_interpreter_services();
    register_session_manager();
    register_ui_services();
    register_interchange_services();
    grammar::register_class_compiler();
    mainsf(argc, argv, 12288, nullptr, release_archive_index, fsq_an, &Icmfsq, nullptr);
}
