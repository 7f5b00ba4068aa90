// The test programs start as the programs do: the higher layers' operations registered where the
// lower ones reach them, then the tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "interp/builtins.h"
#include "support/engine_host.h"
#include "ui/maskfn.h"

int main(int argc, char** argv) {
    tvltest::engine_host_register();
    bind_interpreter_functions();
    bind_mask_functions();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
