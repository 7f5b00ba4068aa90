// The system server: one process per client conversation, serving the tables of the table-server
// protocol on the channel the skeleton takes from its command line. It serves command-output
// tables only: the output lines of a system command, read as records.
#include "codegen/class_generator.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "server/mainsf.h"
#include "tables/fsrdisp.h"
#include "tables/fsreval.h"
#include "tables/sysisf.h"
#include "tables/zqsm.h"

namespace {

// Memory the server may use, in KiB: bounds what one open may allocate.
constexpr int MEMORY_LIMIT_KIB = 256;

}  // namespace

int main(int argc, char** argv) {
    register_engine_layers();
    // The second hook fills the server's evaluation table; it cannot fail.
    mainsf(argc, argv, MEMORY_LIMIT_KIB, sysisf, nullptr, fsr_an, &Icomfs, [] { fsring(); });
}
