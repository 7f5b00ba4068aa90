// A mask page opened for real: a description written by maskgen (a child process) into the
// folder DEMO of a fresh installation root, read back through the file layer and opened with
// cmifnot, with a client channel at protocol version 2. Every page is freed after the case.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "eval/calc.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "server/security.h"
#include "support/cells.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "ui/mkges.h"
#include "ui/ui_channel.h"

namespace tvltest {

class OpenedMask : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        static const int variables = eval_variables_start();
        ASSERT_EQ(variables, 0);
        // The mask's positions and formats are expressions.
        Calculator = general_calculator();
        root_ = std::make_unique<TempRoot>();
        // No sandbox: the folder's .users file is about access rights.
        IsWhitelistDisabled = true;
        std::filesystem::create_directories(folder() / "ECR");
        std::ofstream(folder() / ".users");
        selad(nullptr);
        ASSERT_EQ(selvol("DEMO", ""), 1) << Errmes;
        raz_err();
    }
    void TearDown() override {
        c_noma(0, 1, 0);
        raz_err();
        root_.reset();
        selad(nullptr);
        UiChannel::TearDown();
    }
    std::filesystem::path folder() const { return root_->path() / "DEMO"; }

    // Builds the mask of the description; the builder's own failure stops the case.
    void build(const std::string& description) {
        const std::filesystem::path text = root_->path() / "mask.txt";
        std::ofstream(text) << description;
        const Output made = run_shell(std::string(TVL_MASKGEN) + " " + shell_quoted(text.string()) +
                                          " " + shell_quoted(folder().string()),
                                      root_->path() / "maskgen.err");
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // Opens the mask of that name: its slot, 0 after a failure (the error stays recorded).
    int open(const char* name) {
        mkpg request{};
        std::snprintf(request.name, sizeof request.name, "%s", name);
        return cmifnot(&request, 1, 0) < 0 ? 0 : request.slot;
    }
    int build_and_open(const std::string& description, const char* name) {
        build(description);
        const int slot = open(name);
        EXPECT_GT(slot, 0) << "error " << Errtvl << " " << Errmes;
        return slot;
    }

    std::unique_ptr<TempRoot> root_;
};

}  // namespace tvltest
