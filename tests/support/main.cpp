// The test programs start as the programs do: the higher layers' operations registered where the
// lower ones reach them, then the tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codegen/class_generator.h"
#include "eval/register.h"
#include "interchange/register.h"
#include "interp/builtins.h"
#include "interp/progctx.h"
#include "server/register.h"
#include "tables/zqsm.h"
#include "ui/register.h"

int main(int argc, char** argv) {
    register_server_operations();
    register_evaluator_services();
    register_interpreter_services();
    register_session_manager();
    register_ui_services();
    register_interchange_services();
    grammar::register_class_compiler();
    bind_interpreter_functions();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
