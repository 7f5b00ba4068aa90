// Programs built cell by cell and run through the statement executor in-process: the engine's
// start-up, two programs in a group of their own, test handlers put into the handler table at
// free codes (the table and the hook are put back after each case), and the trace of the case in
// a file of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/execute.h"
#include "interp/forloop.h"
#include "interp/gosub.h"
#include "interp/progctx.h"
#include "interp/uiservices.h"
#include "store/grctx.h"
#include "support/cells.h"
#include "support/trace_file.h"

namespace runfix {

// Codes the handler table leaves to nop_i, where the cases put their test handlers.
inline constexpr int CODE_COUNT = 300;  // counts the statements it runs, then the cell's next
inline constexpr int CODE_FAIL = 301;   // fails with error 50
inline constexpr int CODE_SWITCH = 302; // continues in the program and node of Switch_to
inline constexpr int CODE_POP = 303;    // pops a gosub frame, then the cell's next
inline constexpr int CODE_PUSH = 304;   // pushes a For frame and a gosub frame, then the next
inline constexpr int CODE_SPIN = 305;   // back to its own node until Spin_until says stop

inline int Ran = 0;                        // statements of CODE_COUNT run
inline std::vector<grctx*> Hooked;         // the hook's calls, in order
inline grctx* Switch_to = nullptr;
inline int Switch_node = 0;
inline bool (*Spin_until)() = nullptr;     // true ends the spin (the cell's next)

inline int count_i(res_u*, grctx* program, int node) {
    ++Ran;
    return gt_ins(program, node)->next;
}
inline int fail_i(res_u*, grctx*, int) { return err_tvl(50, "fail_i"); }
inline int switch_i(res_u*, grctx*, int) {
    Newgmr = Switch_to;
    return Switch_node;
}
inline int pop_i(res_u*, grctx* program, int node) {
    gosub_frame* frame = nullptr;
    const int rc = gt_gosub(&frame);
    return rc < 0 ? rc : gt_ins(program, node)->next;
}
inline int push_i(res_u*, grctx* program, int node) {
    s_for1 loop{};
    loop.kind = 1;
    int rc = pushFor1(&loop);
    if (rc >= 0) rc = st_gosub(program, 0, node, nullptr, 0, 0, "");
    return rc < 0 ? rc : gt_ins(program, node)->next;
}
inline int spin_i(res_u*, grctx* program, int node) {
    return Spin_until != nullptr && Spin_until() ? gt_ins(program, node)->next : node;
}
inline void record_hook(grctx* program) { Hooked.push_back(program); }

class Programs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        group_ = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "executor test");
        ASSERT_NE(group_, 0u);
        p = make("PROG$tvl");
        q = make("OTHER$tvl");
        ASSERT_NE(p, nullptr);
        ASSERT_NE(q, nullptr);
        set_instr(CODE_COUNT, count_i);
        set_instr(CODE_FAIL, fail_i);
        set_instr(CODE_SWITCH, switch_i);
        set_instr(CODE_POP, pop_i);
        set_instr(CODE_PUSH, push_i);
        set_instr(CODE_SPIN, spin_i);
        Ran = 0;
        Hooked.clear();
        Spin_until = nullptr;
        former_hook_ = Trtpfn;
        former_ui_ = get_ui_services();
        for_depth_ = getFor1Top();
        gosub_depth_ = gt_gtop();
        // Each case starts with the poll for user interruptions off, its watch bit too.
        Pror.pr_inter = 0;
        set_watch(watch::INTERRUPTIBLE, false);
        Pror.pr_errlab[0] = 0;
        Pror.pr_intlab[0] = 0;
        raz_err();
        static int serial = 0;
        trace_ = tvltest::trace_into(std::filesystem::temp_directory_path() /
                                         ("executor" + std::to_string(getpid()) + "_" +
                                          std::to_string(++serial) + ".tra"),
                                     tvl::log::GENERAL | tvl::log::UI);
    }
    void TearDown() override {
        ini_instr(Inst_set);
        Trtpfn = former_hook_;
        set_ui_services(former_ui_);
        Newgmr = nullptr;
        Pror.pr_inter = 0;
        Pror.pr_errlab[0] = 0;
        Pror.pr_intlab[0] = 0;
        Errprg[0] = 0;
        Stkstr[0] = 0;
        dep_f1(for_depth_);
        dep_gs(nullptr, gosub_depth_);
        raz_err();
        tvg_unlock(group_);
        tvg_free(group_);
        std::filesystem::remove(trace_);
    }

    grctx* make(const char* name) {
        auto* program = static_cast<grctx*>(tvg_malloc(group_, sizeof(grctx)));
        if (program == nullptr || init_pt_exp(program, group_) < 0) return nullptr;
        set_program_name(program, name);
        program->gr_kind = 't';
        return program;
    }
    // Appends an instruction cell; its node.
    static int ins(grctx* program, int code, int next, int e1 = 0, int e2 = 0, int e3 = 0) {
        const s_ins cell{code, 0, next, e1, e2, e3, 0};
        return st_cel(&program->gr_ins, &cell, 1);
    }
    // Appends an Integer literal expression cell; its node.
    static int integer(grctx* program, int value) {
        const int32_t v = value;
        const int at = st_cel(&program->gr_int, &v, 1);
        const s_exp cell{302, 0, at, 0, 0, 0};
        return st_cel(&program->gr_exp, &cell, 1);
    }
    // Appends a text literal expression cell; its node.
    static int text(grctx* program, const std::u16string& chars, int code = 378) {
        std::u16string units = chars + u'\0';
        const int at = st_cel(&program->gr_stu, units.data(), static_cast<int>(units.size()));
        const s_exp cell{code, 0, at, 0, 0, 0};
        return st_cel(&program->gr_exp, &cell, 1);
    }
    int run(grctx* program, int node, int top = 0) {
        tvl::result result{};
        const int rc = execute(reinterpret_cast<res_u*>(&result), program, node, top);
        result.releaseGroup();
        return rc;
    }
    std::string traced() const { return tvltest::trace_text(trace_); }
    const std::filesystem::path& trace_file() const { return trace_; }

    grctx* p = nullptr;
    grctx* q = nullptr;

private:
    std::filesystem::path trace_;
    uint32_t group_ = 0;
    program_hook former_hook_ = nullptr;
    const ui_services_ops* former_ui_ = nullptr;
    int for_depth_ = 0;
    int gosub_depth_ = 0;
};

}  // namespace runfix
