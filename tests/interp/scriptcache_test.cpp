// The script cache and its loader in process: scripts of folder DEMO of a root of the test's
// own, looked up and loaded by name, with the cache's limits, statistics, dump and removal.
#include "interp/scriptcache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "eval/calc.h"
#include "eval/deflist.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "comm/sysvar.h"
#include "foundation/memgroup.h"
#include "comm/classes.h"
#include "comm/varaccess.h"
#include "interp/callargs.h"
#include "interp/cells.h"
#include "interp/calls.h"
#include "interp/declare.h"
#include "interp/execute.h"
#include "interp/gosub.h"
#include "interp/handlers.h"
#include "interp/keys.h"
#include "interp/lookup.h"
#include "interp/subprog.h"
#include "interp/transaction.h"
#include "interp/treatment.h"
#include "interp/value.h"
#include "server/security.h"
#include "store/build.h"
#include "store/driver.h"
#include "run_root.h"
#include "support/cells.h"
#include "support/memory_use.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "tables/tabsession.h"

namespace fs = std::filesystem;

namespace {

// The program context as a text: flags, level, the four labels and each definition list up to
// its terminator (what lies past a terminator is not part of it).
std::string context_text(const pror& context) {
    std::string text = std::to_string(context.pr_flags) + " " + std::to_string(context.pr_inter) +
                       " " + std::to_string(context.pr_level);
    for (const char* label : {context.pr_intlab, context.pr_intscr, context.pr_errlab,
                              context.pr_errscr})
        text += std::string(" [") + label + "]";
    for (const auto& list : context.pr_def) {
        text += " {";
        for (int i = 0; i < DEF_ENTRIES && list[i] != 0; ++i) text += std::to_string(list[i]) + ",";
        text += "}";
    }
    return text;
}

class ScriptCache : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        root_ = std::make_unique<tvltest::TempRoot>();
        // The cases touch only their own folder: the path checks are off.
        ASSERT_GE(tvltest::open_run_root(root_->path(), "DEMO", "TRT"), 0) << Errmes;
        Hstapl[0][0] = 0;
        empty_cache();
        CachedFolders.items.clear();
        saved_limit_ = Prgmax;
        Prgmax = 500;
        trace_ = tvltest::trace_into(root_->path() / "trace", tvl::log::GENERAL);
        raz_err();
    }
    void TearDown() override {
        raz_mact(&Tabact);
        raz_mact(&Glbact);
        for (grctx* program : held_) prunus(program);
        empty_cache();
        Prgmax = saved_limit_;
        raz_err();
    }

    fs::path trt() const { return root_->path() / "DEMO" / "TRT"; }

    // A compiled script NAME in DEMO/TRT.
    void compiled(const std::string& name, const std::string& source = "A = 1\n") {
        std::ofstream(trt() / (name + ".src")) << source;
        ASSERT_EQ(Script_validation(nullptr, "DEMO", name.c_str(), TS_TREATMENT, 0,
                                    getTvlDefaultVersion(), false),
                  0)
            << Errmes;
    }
    // A file NAME.tvl of any content (enough for a lookup).
    void present(const std::string& name) { std::ofstream(trt() / (name + ".tvl")) << "x"; }

    grctx* load(const std::string& name, bool hold) {
        grctx* program = nullptr;
        const int rc = prg_load(name.c_str(), 0, &program);
        EXPECT_GE(rc, 0) << name << ": " << Errmes;
        if (program != nullptr && hold) held_.push_back(program);
        if (program != nullptr && !hold) prunus(program);
        return program;
    }

    std::string traced() { return tvltest::trace_text(trace_); }

    static void empty_cache() {
        std::vector<s_cachedGrammar*> entries;
        for (const auto& [key, node] : CachedScripts.items) entries.push_back(node.item);
        for (s_cachedGrammar* entry : entries) removeTvl(entry);
    }

    std::unique_ptr<tvltest::TempRoot> root_;
    fs::path trace_;
    std::vector<grctx*> held_;
    int saved_limit_ = 0;
};

TEST_F(ScriptCache, MissingScriptIsAnErrorAtEveryLookupAndNeverCached) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        grctx* program = nullptr;
        EXPECT_EQ(prg_load("NOPE", 0, &program), -20);
        EXPECT_EQ(program, nullptr);
        EXPECT_NE(std::string(Errmes).find("was not found"), std::string::npos) << Errmes;
        EXPECT_NE(std::string(Errmes).find("NOPE$tvl"), std::string::npos) << Errmes;
        raz_err();
    }
    s_cachedGrammar* entry = nullptr;
    EXPECT_EQ(findScript("NOPE", "TRT", &entry), -20);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(CachedScripts.size(), 0u);
}

// Images of another kind, cut short or of an older format level are refused with 19.
TEST_F(ScriptCache, ForeignOrDamagedImageLeavesNoEntry) {
    std::ofstream(trt() / "BAD.tvl") << "#<TvlsS>@(#)1.0.0.0 \n";
    compiled("OLD");
    // Cut the image after its header: a damaged file of the right kind.
    const std::string image = tvltest::read_file(trt() / "OLD.tvl");
    std::ofstream(trt() / "OLD.tvl", std::ios::trunc) << image.substr(0, image.find('\n') + 4);
    // A whole image of format level 10: the level follows the 8-byte text after the line end.
    compiled("LEVEL10");
    std::string older = tvltest::read_file(trt() / "LEVEL10.tvl");
    const size_t level = older.find('\n') + 1 + 8;
    ASSERT_EQ(older.substr(level, 2), std::string("\0\x0b", 2));
    older[level + 1] = '\x0a';
    std::ofstream(trt() / "LEVEL10.tvl", std::ios::trunc | std::ios::binary) << older;
    for (const char* name : {"BAD", "OLD", "LEVEL10"}) {
        grctx* program = nullptr;
        EXPECT_EQ(prg_load(name, 0, &program), -19) << name << ": " << Errmes;
        EXPECT_EQ(program, nullptr);
        raz_err();
    }
    EXPECT_EQ(CachedScripts.size(), 0u);
    EXPECT_EQ(PrgLoaded, 0);
}

TEST_F(ScriptCache, LoadedProgramIsSharedCountedAndKeptWhileInUse) {
    compiled("ONE");
    grctx* first = load("ONE", true);
    grctx* second = load("ONE", true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->gr_use, 2);
    EXPECT_EQ(PrgLoaded, 1);
    EXPECT_EQ(prg_dl(19), 1);
    EXPECT_EQ(prg_dl(20), 1);
    EXPECT_EQ(prg_dl(21), 500);
    EXPECT_GT(prg_dl(22), 0);
    // In use: removing it keeps entry and program.
    EXPECT_EQ(removeTvl(CachedScripts.find("ONE")), 0);
    EXPECT_EQ(CachedScripts.size(), 1u);
    EXPECT_EQ(prunus(first), 1);
    EXPECT_EQ(prunus(first), 0);
    held_.clear();
    EXPECT_EQ(prg_dl(19), 0);
    EXPECT_EQ(removeTvl(CachedScripts.find("ONE")), 1);
    EXPECT_EQ(CachedScripts.size(), 0u);
    EXPECT_EQ(PrgLoaded, 0);
}

TEST_F(ScriptCache, UnknownDebugItemIsError8) {
    EXPECT_EQ(prg_dl(23), -8);
    EXPECT_STREQ(Errmes, "src/execdiv.cpp:2142.prg_dl");
}

TEST_F(ScriptCache, EntryLimitRemovesAFifthOfTheUnloadedEntries) {
    struct Case {
        int limit;
        size_t reduced;  // entries left before the new one is added
    } cases[] = {{10, 8}, {4, 4}, {500, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        Prgmax = c.limit;
        for (int i = 0; i <= c.limit; ++i) present("S" + std::to_string(i));
        s_cachedGrammar* entry = nullptr;
        for (int i = 0; i < c.limit; ++i)
            ASSERT_EQ(findScript(("S" + std::to_string(i)).c_str(), "TRT", &entry), 1);
        EXPECT_EQ(CachedScripts.size(), static_cast<size_t>(c.limit));
        const std::string last = "S" + std::to_string(c.limit);
        EXPECT_EQ(findScript(last.c_str(), "TRT", &entry), 1);
        EXPECT_EQ(CachedScripts.size(), c.reduced + 1);
        EXPECT_NE(CachedScripts.find(last), nullptr);
        const std::string text = traced();
        EXPECT_NE(text.find("The cache of tvl has met the limit of " + std::to_string(c.limit) +
                            " elements"),
                  std::string::npos);
        EXPECT_NE(text.find("The cache of tvl was reduced to " + std::to_string(c.reduced) +
                            " elements"),
                  std::string::npos);
        empty_cache();
    }
}

TEST_F(ScriptCache, LoadedLimitFreesUnusedProgramsOnly) {
    for (const char* name : {"A1", "A2", "A3", "A4", "A5"}) compiled(name);
    Prgmax = 3;
    load("A1", true);
    load("A2", true);
    load("A3", false);
    EXPECT_EQ(PrgLoaded, 3);
    // At the limit: A3, the only unused program, is freed; the two in use stay.
    load("A4", true);
    EXPECT_EQ(PrgLoaded, 3);
    EXPECT_EQ(CachedScripts.find("A3"), nullptr);
    // Nothing unused is left: the load goes past the limit.
    load("A5", true);
    EXPECT_EQ(PrgLoaded, 4);
    EXPECT_NE(traced().find("PrgLoaded >= Prgmax (3)"), std::string::npos);
}

TEST_F(ScriptCache, LimitZeroFreesAtMostOneProgramPerLoad) {
    for (const char* name : {"B1", "B2", "B3"}) compiled(name);
    load("B1", false);
    load("B2", false);
    Prgmax = 0;
    load("B3", false);
    EXPECT_EQ(PrgLoaded, 2);
}

TEST_F(ScriptCache, ChangedFileIsReloadedWhenMarkedForChecking) {
    compiled("CHK", "A = 1\n");
    grctx* before = load("CHK", false);
    s_cachedGrammar* entry = CachedScripts.find("CHK");
    ASSERT_NE(entry, nullptr);
    // Marked, file unchanged: the program stays and the mark goes.
    entry->checkMode = 1;
    EXPECT_EQ(load("CHK", false), before);
    EXPECT_EQ(entry->checkMode, 0);
    // Marked while in use: the old program keeps running.
    grctx* running = load("CHK", true);
    compiled("CHK", "A = 2\n");
    entry->checkMode = 1;
    EXPECT_EQ(load("CHK", false), running);
    EXPECT_NE(traced().find("The file CHK is kept"), std::string::npos);
    prunus(running);
    held_.clear();
    // Released: the next use loads the new file.
    load("CHK", false);
    EXPECT_NE(traced().find("The file CHK was modified"), std::string::npos);
}

// A reloaded script stays cached under its name with its new program: the next use finds it,
// and removing it frees it.
TEST_F(ScriptCache, ReloadedScriptStaysCachedUnderItsName) {
    compiled("AGAIN");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        load("AGAIN", false);
        s_cachedGrammar* entry = CachedScripts.find("AGAIN");
        ASSERT_NE(entry, nullptr);
        entry->checkMode = 2;
        grctx* reloaded = load("AGAIN", false);
        ASSERT_NE(reloaded, nullptr);
        EXPECT_EQ(CachedScripts.find("AGAIN"), entry);
        EXPECT_EQ(entry->program, reloaded);
        EXPECT_EQ(load("AGAIN", false), reloaded);
        EXPECT_EQ(PrgLoaded, 1);
    }
    EXPECT_EQ(removeTvl(CachedScripts.find("AGAIN")), 1);
    EXPECT_EQ(PrgLoaded, 0);
}

// A look-up by name finds what the cache holds under that name now, whatever an earlier look-up
// of the same name found: after the entry was replaced, after its program's group went (which
// takes its node), in another cache, and in a cache made where a destroyed one lay.
TEST_F(ScriptCache, LookUpFindsTheEntryCachedNowAfterEveryChange) {
    compiled("FOUND");
    const auto found_in = [](CacheManagement<s_cachedGrammar>& cache, const char* name) {
        s_cachedGrammar* entry = nullptr;
        EXPECT_GE(findTvl(name, "TRT", cache, &entry, true), 0) << name << ": " << Errmes;
        return entry;
    };
    const auto fresh = [](const char* name) {
        s_cachedGrammar* entry = newCachedGrammar(name);
        EXPECT_NE(entry, nullptr);
        return entry;
    };
    // Each change returns the former entry, freed only after the next look-up: no new entry can
    // take its address, so that a look-up still answering the former one would show.
    struct Case {
        const char* name;
        s_cachedGrammar* (*change)(s_cachedGrammar* first);
    } cases[] = {
        {"replaced_under_its_name",
         [](s_cachedGrammar* first) {
             CachedScripts.erase("FOUND");
             CachedScripts.add("FOUND", newCachedGrammar("FOUND"));
             return first;
         }},
        {"its_group_freed",
         [](s_cachedGrammar* first) {
             prg_free(first);
             return first;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load("FOUND", false);
        s_cachedGrammar* first = found_in(CachedScripts, "FOUND");
        ASSERT_EQ(first, CachedScripts.find("FOUND"));
        ASSERT_NE(first->program, nullptr);
        s_cachedGrammar* former = c.change(first);
        ASSERT_NE(CachedScripts.find("FOUND"), first);
        s_cachedGrammar* now = found_in(CachedScripts, "FOUND");
        EXPECT_NE(now, nullptr);
        EXPECT_EQ(now, CachedScripts.find("FOUND"));
        freeTvl(former);
        empty_cache();
    }
    {
        SCOPED_TRACE("another_cache");
        load("FOUND", false);
        s_cachedGrammar* first = found_in(CachedScripts, "FOUND");
        CacheManagement<s_cachedGrammar> other("other");
        s_cachedGrammar* own = fresh("FOUND");
        other.add("FOUND", own);
        EXPECT_EQ(found_in(other, "FOUND"), own);
        EXPECT_EQ(found_in(CachedScripts, "FOUND"), first);
        other.erase("FOUND");
        freeTvl(own);
    }
    {
        SCOPED_TRACE("a_cache_made_where_another_lay");
        using cache_type = CacheManagement<s_cachedGrammar>;
        alignas(cache_type) unsigned char place[sizeof(cache_type)];
        cache_type* cache = new (place) cache_type("first");
        s_cachedGrammar* first = fresh("FOUND");
        cache->add("FOUND", first);
        EXPECT_EQ(found_in(*cache, "FOUND"), first);
        cache->~cache_type();
        cache = new (place) cache_type("second");
        s_cachedGrammar* second = fresh("FOUND");
        cache->add("FOUND", second);
        EXPECT_EQ(found_in(*cache, "FOUND"), second);
        cache->~cache_type();
        freeTvl(first);
        freeTvl(second);
    }
}

// A load through a hint hands out the program cached under the name now and leaves the hint
// leading to that entry: from an empty hint, from one still holding, after the entry was taken
// out of the cache (still alive, its program loaded), after its program's group went, and after
// it was marked to be reloaded.
TEST_F(ScriptCache, LoadThroughAHintHandsOutTheProgramCachedNow) {
    compiled("HINTED");
    struct Case {
        const char* name;
        // Changes the cache after the hint was set; returns an entry to free after the load.
        s_cachedGrammar* (*change)(s_cachedGrammar* entry);
        bool same_program;
    } cases[] = {
        {"hint_holding", [](s_cachedGrammar*) -> s_cachedGrammar* { return nullptr; }, true},
        {"entry_taken_out",
         [](s_cachedGrammar* entry) {
             CachedScripts.erase("HINTED");
             return entry;
         },
         false},
        {"its_group_freed",
         [](s_cachedGrammar* entry) -> s_cachedGrammar* {
             prg_free(entry);
             return nullptr;
         },
         false},
        {"marked_to_be_reloaded",
         [](s_cachedGrammar* entry) -> s_cachedGrammar* {
             entry->checkMode = 2;
             return nullptr;
         },
         false},
    };
    // The program handed out through the hint, checked to be the one cached now, its entry the
    // one the hint leads to; null when none.
    const auto load_through = [](script_hint& hint) -> grctx* {
        grctx* program = nullptr;
        EXPECT_GE(prg_load("HINTED", &hint, &program), 0) << Errmes;
        const s_cachedGrammar* cached = CachedScripts.find("HINTED");
        if (program == nullptr || cached == nullptr) {
            ADD_FAILURE() << "no program or no entry";
            return nullptr;
        }
        EXPECT_EQ(hint.entry, cached);
        EXPECT_EQ(program, cached->program);
        EXPECT_EQ(program->gr_use, 1);
        EXPECT_EQ(cached->checkMode, 0);
        return program;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_hint hint;
        grctx* first = load_through(hint);
        ASSERT_NE(first, nullptr);
        const uint32_t first_group = first->gr_group;
        prunus(first);
        s_cachedGrammar* former = c.change(CachedScripts.find("HINTED"));
        grctx* now = load_through(hint);
        ASSERT_NE(now, nullptr);
        // A group's id changes each time its slot is freed: a new program has a new one.
        EXPECT_EQ(now->gr_group == first_group, c.same_program);
        prunus(now);
        freeTvl(former);
        empty_cache();
    }
    // An entry whose status is an error, the hint holding: the error, no program.
    script_hint hint;
    grctx* program = nullptr;
    ASSERT_GE(prg_load("HINTED", &hint, &program), 0) << Errmes;
    prunus(program);
    s_cachedGrammar* entry = CachedScripts.find("HINTED");
    ASSERT_EQ(hint.entry, entry);
    const int status = entry->status;
    entry->status = -19;
    EXPECT_EQ(prg_load("HINTED", &hint, &program), -19);
    EXPECT_EQ(program, nullptr);
    EXPECT_EQ(Errtvl, 19);
    entry->status = status;
}

TEST_F(ScriptCache, DumpListsEveryEntry) {
    compiled("DUMPED");
    load("DUMPED", false);
    present("ONLYSEEN");
    s_cachedGrammar* entry = nullptr;
    ASSERT_EQ(findScript("ONLYSEEN", "TRT", &entry), 1);
    s_cachedGrammar* unresolved = newCachedGrammar("NOSOURCE");
    ASSERT_NE(unresolved, nullptr);
    CachedScripts.add("NOSOURCE", unresolved);
    char path[256] = "";
    ASSERT_EQ(dumptvl(path), 0) << Errmes;
    const std::string text = tvltest::read_file(path);
    const std::string header =
        "Group Nr; Group Size;Name                            ;Keep ;  File Size;Canonical\n";
    ASSERT_EQ(text.substr(0, header.size()), header);
    EXPECT_NE(text.find("      -1;          0;ONLYSEEN                        ;false;          1;"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(";DUMPED                          ;false;"), std::string::npos) << text;
    EXPECT_NE(text.find("\n      -1;          0;NOSOURCE                        ;false;          0;--\n"),
              std::string::npos)
        << text;
    EXPECT_NE(fs::path(path).filename().string().find("tvl_cache_"), std::string::npos);
}

// Validation on demand of a class script: the label named by Vtvlovs/Vtvlovf runs with the class
// name and decides by its result.
TEST_F(ScriptCache, ValidationOnDemandRunsTheNamedLabel) {
    compiled("VALID", "End\nFunprog CHECK(C)\nInteger R\nIf C = \"GOOD\"\nR = 1\nEndif\nEnd R\n"
                      "Funprog FAILS(C)\nEnd 1 / 0\n");
    struct Case {
        const char* name;
        const char* class_name;
        const char* label;
        int rc;  // -1: any error
        const char* traced;
        const char* error;  // part of the error text
    } cases[] = {
        {"accepted", "GOOD", "CHECK", 0, "run VALID.CHECK : OK (status=1)", ""},
        {"refused", "BAD", "CHECK", -165, "run VALID.CHECK : ERROR (status=0)",
         "The validation of BAD failed"},
        {"failing_label", "GOOD", "FAILS", -53, "val_obj(GOOD) return:-53",
         "Validation on demand:VALID.FAILS  failed with error 53"},
        {"missing_label", "GOOD", "NONE", -1, "val_obj(GOOD) return:", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        std::snprintf(Vtvlovs, sizeof Vtvlovs, "VALID");
        std::snprintf(Vtvlovf, sizeof Vtvlovf, "%s", c.label);
        unsigned type = 0;
        const int rc = val_object(c.class_name, &type, 1);
        Vtvlovs[0] = Vtvlovf[0] = 0;
        if (c.rc == -1) {
            EXPECT_LT(rc, 0);
        } else {
            EXPECT_EQ(rc, c.rc) << Errmes;
        }
        EXPECT_NE(std::string(Errmes).find(c.error), std::string::npos) << Errmes;
        EXPECT_EQ(type, sdbm_otype(c.class_name));
        EXPECT_NE(traced().find(c.traced), std::string::npos) << traced();
        EXPECT_EQ(gt_stack_level(), 0) << "the validation frame is gone";
    }
}

// The untrust counts of a caller and of the script it reaches: before, inside and after.
struct untrust_case {
    const char* name;
    uint8_t caller, before, inside, after;
};

// A Gosub into another script raises that script's untrust count only from an untrusted caller,
// never past 255; its Return lowers the count of the script it leaves unless 0 or 255.
TEST_F(ScriptCache, GosubIntoAnotherScriptCarriesTheCallersUntrust) {
    compiled("MAIN", "A = 1\n");
    compiled("LIB", "End\nH:\nReturn\n");
    grctx* main = load("MAIN", true);
    ASSERT_NE(main, nullptr);
    const untrust_case cases[] = {
        {"trusted_caller", 0, 0, 0, 0},
        {"untrusted_caller", 1, 0, 1, 0},
        {"raised_further", 1, 3, 4, 3},
        {"saturated", 1, 255, 255, 255},
        {"trusted_caller_into_a_raised_script", 0, 3, 3, 2},  // Return lowers what it finds
    };
    for (const untrust_case& c : cases) {
        SCOPED_TRACE(c.name);
        grctx* lib = load("LIB", true);
        ASSERT_NE(lib, nullptr);
        main->gr_untrusted = c.caller;
        lib->gr_untrusted = c.before;
        Newgmr = nullptr;
        const int start = go_sub(main, "LIB", "H", 0, 1, 1, 0);
        ASSERT_GT(start, 0) << Errmes;
        EXPECT_EQ(Newgmr, lib);
        EXPECT_EQ(lib->gr_untrusted, c.inside);
        tvl::result result{};
        EXPECT_EQ(return_i(reinterpret_cast<res_u*>(&result), lib, start), 1) << Errmes;
        EXPECT_EQ(Newgmr, main);
        EXPECT_EQ(lib->gr_untrusted, c.after);
        EXPECT_EQ(main->gr_untrusted, c.caller);
    }
    Newgmr = nullptr;
}

// A Gosub's label is the name of the program it runs in, a point and the label, whether the
// label lies in the caller or in a script loaded for it.
TEST_F(ScriptCache, GosubLabelNamesTheProgramItRunsIn) {
    compiled("MAIN", "A = 1\nEnd\nG:\nReturn\n");
    compiled("LIB", "End\nH:\nReturn\n");
    grctx* main = load("MAIN", true);
    ASSERT_NE(main, nullptr);
    grctx* lib = load("LIB", true);
    ASSERT_NE(lib, nullptr);
    struct label_case {
        const char* name;
        const char* script;
        const char* label;
        grctx* runs_in;
    };
    const label_case cases[] = {
        {"within_the_caller", "", "G", main},
        {"in_a_loaded_script", "LIB", "H", lib},
    };
    for (const label_case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentLabel[0] = '\0';
        Newgmr = nullptr;
        const int start = go_sub(main, c.script, c.label, 0, 1, 1, 0);
        ASSERT_GT(start, 0) << Errmes;
        EXPECT_EQ(std::string(CurrentLabel), std::string(c.runs_in->gr_name) + "." + c.label);
        tvl::result result{};
        EXPECT_EQ(return_i(reinterpret_cast<res_u*>(&result), c.runs_in, start), 1) << Errmes;
        EXPECT_STREQ(CurrentLabel, "");
    }
    Newgmr = nullptr;
}

TEST_F(ScriptCache, FolderTimestampMarksTheScriptsWhenItChanges) {
    compiled("MARKED");
    load("MARKED", false);
    s_cachedGrammar* entry = CachedScripts.find("MARKED");
    ASSERT_NE(entry, nullptr);
    const fs::path stamp = root_->path() / "DEMO" / "valtrt.timestamp";
    // First check: the file is made, and the new folder record counts as changed.
    EXPECT_EQ(cleanUpCache(CACHE_SCRIPTS), 1);
    ASSERT_EQ(fs::file_size(stamp), 16u);
    entry->checkMode = 0;
    EXPECT_EQ(cleanUpCache(CACHE_SCRIPTS), 0);
    EXPECT_EQ(entry->checkMode, 0);
    // The same bytes with another modification time.
    const std::string bytes = tvltest::read_file(stamp);
    const auto second = fs::last_write_time(stamp);
    fs::last_write_time(stamp, second + std::chrono::seconds(5));
    EXPECT_EQ(cleanUpCache(CACHE_SCRIPTS), 1);
    EXPECT_EQ(entry->checkMode, 1);
    // Other bytes within the same second.
    entry->checkMode = 0;
    std::ofstream(stamp, std::ios::trunc) << "fedcba9876543210";
    fs::last_write_time(stamp, second + std::chrono::seconds(5));
    EXPECT_EQ(cleanUpCache(CACHE_SCRIPTS), 1);
    EXPECT_EQ(entry->checkMode, 1);
    // Marked but unchanged on disk: the program stays and the mark goes.
    grctx* program = entry->program;
    EXPECT_EQ(load("MARKED", false), program);
    EXPECT_EQ(entry->checkMode, 0);
}

// A timestamp file of another size: its first 16 bytes (fewer when shorter) identify it.
TEST_F(ScriptCache, TimestampFileOfAnySizeIsReadToSixteenBytes) {
    const fs::path stamp = root_->path() / "DEMO" / "valtrt.timestamp";
    cleanUpCache(CACHE_SCRIPTS);
    const auto when = fs::last_write_time(stamp) + std::chrono::seconds(3);
    struct Case {
        const char* name;
        std::string content;
        int changed;
    } cases[] = {
        {"three_bytes", "abc", 1},
        {"the_same_three_bytes", "abc", 0},
        {"three_hundred_bytes", std::string(16, 'x') + std::string(284, 'y'), 1},
        {"changed_after_the_sixteenth_byte", std::string(16, 'x') + std::string(284, 'z'), 0},
        {"empty", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(stamp, std::ios::trunc | std::ios::binary) << c.content;
        fs::last_write_time(stamp, when);
        EXPECT_EQ(cleanUpCache(CACHE_SCRIPTS), c.changed);
    }
}

// Without the files cache the entries carry no folder: a change of any folder marks them all.
TEST_F(ScriptCache, WithoutTheFilesCacheAnyChangedFolderMarksEveryScript) {
    ASSERT_FALSE(isFilesCacheActivated());
    compiled("HERE");
    load("HERE", false);
    s_cachedGrammar* entry = CachedScripts.find("HERE");
    ASSERT_NE(entry, nullptr);
    fs::create_directories(root_->path() / "OTHER");
    s_CacheFolder* other = nullptr;
    ASSERT_EQ(getCacheFolder("OTHER", &other), 0);
    ASSERT_GE(cleanUpCache(CACHE_SCRIPTS), 1);
    entry->checkMode = 0;
    ASSERT_EQ(cleanUpCache(CACHE_SCRIPTS), 0);
    std::ofstream(root_->path() / "OTHER" / "valtrt.timestamp", std::ios::trunc) << "fedcba9876543210";
    EXPECT_EQ(cleanUpCache(CACHE_SCRIPTS), 1);
    EXPECT_EQ(other->changed, 1);
    EXPECT_EQ(entry->checkMode, 1);
}

TEST_F(ScriptCache, AssigningTheLimitChecksTheFoldersEvenWhenUnchanged) {
    EXPECT_EQ(setTvlmpr(Prgmax), 0);
    EXPECT_NE(traced().find("cleanUpCache check DEMO/TRT"), std::string::npos);
    const std::string text = traced();
    EXPECT_EQ(setTvlmpr(Prgmax), 0);
    EXPECT_NE(traced().find("cleanUpCache DEMO/TRT is up-to-date", text.size()), std::string::npos);
}

TEST_F(ScriptCache, FolderRecordKeepsTwelveCharactersUnderItsWholeName) {
    s_CacheFolder* first = nullptr;
    s_CacheFolder* second = nullptr;
    ASSERT_EQ(getCacheFolder("ABCDEFGHIJKLMN", &first), 0);
    ASSERT_EQ(getCacheFolder("ABCDEFGHIJKLXY", &second), 0);
    EXPECT_NE(first, second);
    EXPECT_STREQ(first->name, "ABCDEFGHIJKL");
    EXPECT_STREQ(cacheType2String(CACHE_TABLES, true), "fil");
    EXPECT_STREQ(cacheType2String(7, false), "");
}

// Key and event actions bound by scripts run by name, as the UI dialogue then asks for them.
using Actions = ScriptCache;

std::u16string label_of(int key) {
    char16_t label[118] = {};
    if (is_hky(key, nullptr, label) == 0) return u"(unbound)";
    return label;
}

TEST_F(Actions, KeysBindToTheirEntriesAndGlobalLabelsStayHidden) {
    compiled("KEYS", "Onkey 2 Titled \"Help\" Gosub H\nGlobal Onkey 130 Titled \"G\" Gosub H\n"
                     "Onkey 184 Titled \"Gone\" Gosub H\nOnkey 184 Titled \"\" Gosub H\nEnd\n"
                     "H:\nReturn\n");
    ASSERT_EQ(x_trt("KEYS", 0), 0) << Errmes;
    EXPECT_NE(Tabact.keys[1].group, 0u);
    EXPECT_EQ(label_of(2), u"Help");
    EXPECT_EQ(label_of(130), u"");
    EXPECT_EQ(label_of(184), u"(unbound)");
    EXPECT_EQ(label_of(128), u"(unbound)");
    // Each bound entry holds a use of the program.
    EXPECT_EQ(CachedScripts.find("KEYS")->program->gr_use, 2);
}

TEST_F(Actions, KeyOutOfRangeIsRefused) {
    for (const char* key : {"128", "185"}) {
        compiled("BADKEY", std::string("Onkey ") + key + " Titled \"X\" Gosub H\nEnd\nH:\nReturn\n");
        EXPECT_EQ(x_trt("BADKEY", 0), -50) << key;
        raz_err();
        empty_cache();
    }
    EXPECT_EQ(tchact(nullptr, 300), -2);
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(Actions, EventsAreFoundWhileTheirProgramLives) {
    compiled("EVENTS", "Integer N\nOnevent CONTROL Gosub H\nEnd\nH:\nN += 1\nReturn\n");
    ASSERT_EQ(x_trt("EVENTS", 0), 0) << Errmes;
    EXPECT_NE(is_evt(nullptr, 4), 0);
    EXPECT_EQ(is_evt(nullptr, 3), 0);
    EXPECT_EQ(is_evt(nullptr, 10), 0);
    EXPECT_EQ(ex_evt(nullptr, 4), 0) << Errmes;
    // A program whose group is gone no longer answers.
    const uint32_t bound = Tabact.events[3].group;
    const uint32_t gone = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "gone");
    tvg_free(gone);
    Tabact.events[3].group = gone;
    EXPECT_EQ(is_evt(nullptr, 4), 0);
    Tabact.events[3].group = bound;
}

// Each event name binds its own number; the names match exactly, letter case included.
TEST_F(Actions, EventNamesBindTheirNumbers) {
    for (int event = 1; event <= ACT_EVENTS; ++event) {
        SCOPED_TRACE(Idevt[event - 1]);
        compiled("EVENT", std::string("Onevent ") + Idevt[event - 1] + " Gosub H\nEnd\nH:\nReturn\n");
        ASSERT_EQ(x_trt("EVENT", 0), 0) << Errmes;
        for (int other = 1; other <= ACT_EVENTS; ++other)
            EXPECT_EQ(is_evt(nullptr, other) != 0, other == event) << other;
        raz_mact(&Tabact);
        empty_cache();
    }
    // The compiler writes names in capitals: the name area is given a lower-case one.
    compiled("LOWER", "Onevent CONTROL Gosub H\nEnd\nH:\nReturn\n");
    grctx* program = load("LOWER", true);
    ASSERT_NE(program, nullptr);
    const int name = gtfide(program, "CONTROL");
    ASSERT_GT(name, 0);
    std::memcpy(const_cast<char*>(gt_cide(program, name)), "control", 7);
    EXPECT_EQ(x_trt("LOWER", 0), -50);
    EXPECT_EQ(is_evt(nullptr, 4), 0);
}

TEST_F(Actions, CalleeKeysGoAndTheCallersComeBack) {
    compiled("CALLER", "Onkey 2 Titled \"Caller\" Gosub H\nCall P\nEnd\nSubprog P\n"
                       "Onkey 2 Titled \"Callee\" Gosub H\nOnkey 133 Titled \"Own\" Gosub H\n"
                       "End\nH:\nReturn\n");
    ASSERT_EQ(x_trt("CALLER", 0), 0) << Errmes;
    EXPECT_EQ(label_of(2), u"Caller");
    EXPECT_EQ(label_of(133), u"(unbound)");
    // The callee's two bindings gave their uses back: only the caller's key holds one.
    EXPECT_EQ(CachedScripts.find("CALLER")->program->gr_use, 1);
    // The callee ran one level deeper; what it left open there was closed, and the level is back.
    EXPECT_NE(traced().find("cloloc(2)"), std::string::npos);
    EXPECT_EQ(Pror.pr_level, 0);
}

// A caller with nothing bound: the callee's keys go with its Call all the same.
TEST_F(Actions, CalleeKeysGoWhenTheCallerHadNone) {
    compiled("UNKEYED", "Call P\nEnd\nSubprog P\nOnkey 2 Titled \"Callee\" Gosub H\n"
                        "Onevent CONTROL Gosub H\nEnd\nH:\nReturn\n");
    ASSERT_EQ(x_trt("UNKEYED", 0), 0) << Errmes;
    EXPECT_EQ(label_of(2), u"(unbound)");
    EXPECT_FALSE(act_bound(Tabact));
    EXPECT_EQ(CachedScripts.find("UNKEYED")->program->gr_use, 0);
}

// However the callee leaves, its keys go and the caller's come back.
TEST_F(Actions, CallerKeysComeBackOnEveryWayOut) {
    const struct {
        const char* name;
        const char* ending;  // the callee's statements after it bound its keys
        int rc;
    } cases[] = {
        {"ends", "End\n", 0},
        {"fails", "A = 1 / 0\nEnd\n", -53},
        {"resumes_after_its_error", "Onerrgo E\nA = 1 / 0\nEnd\nE:\nResume\n", 0},
        {"ends_in_its_error_label", "Onerrgo E\nA = 1 / 0\nEnd\nE:\nEnd\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        empty_cache();
        compiled("CALLER", std::string("Onkey 2 Titled \"Caller\" Gosub H\nCall P\nEnd\n"
                                       "H:\nReturn\nSubprog P\n"
                                       "Onkey 2 Titled \"Callee\" Gosub H\n"
                                       "Onkey 133 Titled \"Own\" Gosub H\n") +
                               c.ending);
        EXPECT_EQ(x_trt("CALLER", 0), c.rc) << Errmes;
        raz_err();
        EXPECT_EQ(label_of(2), u"Caller");
        EXPECT_EQ(label_of(133), u"(unbound)");
        EXPECT_EQ(CachedScripts.find("CALLER")->program->gr_use, 1);
        EXPECT_EQ(Pror.pr_level, 0);
        raz_mact(&Tabact);
    }
}

// A transaction open when a treatment run ends is committed quietly, and the run still succeeds;
// a script that cannot be loaded runs nothing and leaves the transaction as it was.
TEST_F(ScriptCache, TreatmentRunCommitsAnOpenTransaction) {
    compiled("DONE", "A = 1\nEnd\n");
    ASSERT_EQ(beg_trans(), 0) << Errmes;
    const int level = Tralck;
    ASSERT_GT(level, 0);
    EXPECT_EQ(x_trt("NOPE", 1), -20);
    EXPECT_EQ(Tralck, level);
    raz_err();
    EXPECT_EQ(x_trt("DONE", 1), 0) << Errmes;
    EXPECT_EQ(Tralck, 0);
    EXPECT_EQ(any_trans(), 0);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_NE(traced().find("tra_com"), std::string::npos) << traced();
    Pror.pr_level = 0;
}

// Runs refused before the executor starts: each error names the label, and the run leaves no
// class, group or creation class behind.
TEST_F(ScriptCache, RunIsRefusedBeforeItStarts) {
    compiled("LABELS", "End\nSubprog P(A)\nEnd\nM:\nEnd\nSubprog Q(A, B)\nEnd\n"
                       "Subprog R\nEnd\n");
    grctx* program = load("LABELS", true);
    ASSERT_NE(program, nullptr);
    tvltest::test_class object;
    // A treatment declares no Method label: the plain label M is given the Method code.
    const int method = gt_elb(program, gtfide(program, "M"), 1, 0);
    ASSERT_GT(method, 0);
    const_cast<s_ins*>(ins_at(program, method, "test"))->code = 167;
    struct Case {
        const char* name;
        const char* label;
        int flags;
        bool with_object;
        bool with_arguments;
        int rc;
        const char* text;
    } cases[] = {
        {"arguments_without_a_new_class", "P", RUN_LOCAL_CREATE, false, true, -26, "prg_run"},
        {"method_without_object", "M", RUN_CALL, false, false, -113, "M"},
        {"subprog_with_object", "R", RUN_CALL, true, false, -114, "R"},
        {"parameters_without_arguments", "Q", RUN_CALL, false, false, -69, "Q"},
        {"unknown_label", "NOPE", RUN_CALL, false, false, -39, "NOPE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        param arguments[2] = {};
        arguments[0].kind = 312;
        arguments[0].value.type = TYP_INTEGER;
        arguments[0].value.int_val = 1;
        const pror_pt context = Pror;
        const int creation = Clacr;
        const tvltest::memory_use before = tvltest::memory_in_use();
        tvl::result result{};
        EXPECT_EQ(prg_run(reinterpret_cast<res_u*>(&result), program, c.label, c.flags,
                          c.with_object ? object.cls() : 0,
                          c.with_arguments ? arguments : nullptr, 1),
                  c.rc);
        EXPECT_STREQ(Errmes, c.text);
        EXPECT_EQ(Clacr, creation);
        EXPECT_EQ(tvltest::memory_in_use(), before);
        Pror = context;
        def_state::Missing = {};  // the lists were replaced behind the list functions
    }
    raz_err();
}

// Arguments bound to the formals of a label by hand-made argument lists, as callers other than
// Call make them: what each formal becomes in the new local class.
TEST_F(ScriptCache, ArgumentsBindToTheFormals) {
    compiled("FORMALS", "End\nSubprog P(A, B)\nEnd\nSubprog C(S)\nValue Clbfile S\nEnd\n"
                        "Subprog D(A)\nValue Integer A\nEnd\n");
    grctx* program = load("FORMALS", true);
    ASSERT_NE(program, nullptr);
    tvltest::test_class caller;
    ASSERT_EQ(tvltest::let_variable(caller.cls(), "Integer X = 7"), 0) << Errmes;
    ASSERT_EQ(tvltest::let_variable(caller.cls(), "Integer DYN(1..*)"), 0) << Errmes;
    varan* x = cher_var(caller.cls(), "X");
    varan* dynamic = cher_var(caller.cls(), "DYN");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(dynamic, nullptr);
    auto by_value = [](int n) {
        param p{};
        p.kind = 312;
        p.value.type = TYP_INTEGER;
        p.value.int_val = n;
        return p;
    };
    auto integer_of = [](int cls, const char* name) -> int64_t {
        varan* v = cher_var(cls, name);
        if (v == nullptr) return -999;
        tvl::result r{};
        const int rc = get_value(v, nullptr, 0, reinterpret_cast<res_u*>(&r));
        return rc < 0 ? rc : r.int_val;
    };
    struct Case {
        const char* name;
        const char* label;
        std::vector<param> arguments;
        int rc;
        const char* error;      // the error text, when rc < 0
        const char* variable;   // the variable checked, when rc is 0
        int64_t value;          // its value (Integer) or length (Clbfile)
        // Characters of a Clbfile argument made in place before the others (0: none): a text
        // value copied by its bytes would still name the record it was made in.
        size_t text = 0;
    };
    param allthis{};
    allthis.kind = 309;
    allthis.var = x;
    allthis.mode = 213;
    param whole_dynamic{};
    whole_dynamic.kind = 309;
    whole_dynamic.var = dynamic;
    const std::vector<Case> cases = {
        {"allthis_does_not_take_a_formal", "P", {allthis, by_value(5), by_value(6)}, 0, "", "B", 6},
        {"allthis_is_an_alias_of_its_variable", "P", {allthis, by_value(5), by_value(6)}, 0, "",
         "ALLTHIS", 7},
        {"allthis_alone_leaves_the_formals_unbound", "P", {allthis}, -69, "P", "", 0},
        {"allthis_after_the_last_formal", "P", {by_value(5), by_value(6), allthis}, 0, "",
         "ALLTHIS", 7},
        {"allthis_between_the_arguments", "P", {by_value(5), allthis, by_value(6)}, 0, "", "B",
         6},
        {"argument_after_allthis_and_the_last_formal", "P",
         {by_value(5), by_value(6), allthis, by_value(7)}, -69, "P", "", 0},
        {"clbfile_of_100_characters", "C", {}, 0, "", "S", 0, 100},
        {"clbfile_of_510_characters", "C", {}, 0, "", "S", 0, 510},
        {"clbfile_of_511_characters", "C", {}, 0, "", "S", 1, 511},
        {"clbfile_of_1000_characters", "C", {}, 0, "", "S", 1, 1000},
        {"clbfile_of_2047_characters", "C", {}, 0, "", "S", 3, 2047},
        {"dynamic_array_without_index_information", "D", {whole_dynamic}, -132, "A", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        std::vector<param> arguments;
        if (c.text != 0) {
            param text{};
            text.kind = 312;
            arguments.push_back(text);
        }
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back(param{});
        if (c.text != 0) {
            ASSERT_EQ(clob_result(&arguments[0].value, std::string(c.text, 'x'), "test"), 0);
        }
        const int node = gt_elb(program, gtfide(program, c.label), 1, 0);
        ASSERT_GT(node, 0);
        const uint32_t group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "formals");
        const int cls = gen_class(group, "L", 8, 4096, 16, 1, 0);
        ASSERT_GT(cls, 0) << Errmes;
        EXPECT_EQ(cre_args(program, node, c.label, arguments.data(), cls), c.rc) << Errmes;
        if (c.rc < 0) {
            EXPECT_STREQ(Errmes, c.error);
        } else if (std::string(c.label) == "C") {
            ASSERT_NE(cher_var(cls, c.variable), nullptr);
            EXPECT_EQ(cher_var(cls, c.variable)->length, c.value);
        } else {
            EXPECT_EQ(integer_of(cls, c.variable), c.value);
        }
        free_class(cls);
        tvg_free(group);
        freeArgs(arguments.data());
    }
    raz_err();
}

// pushscript and pullscript by the status of the entries found under any of the three keys
// of a script; an entry of another name is left alone.
TEST_F(ScriptCache, InvalidationFollowsTheStatusUnderEveryKey) {
    compiled("PUSH", "R = pushscript(\"\", \"DEMO\", \"GONE\")\n");
    compiled("PULL", "R = pullscript(\"\", \"DEMO\", \"GONE\")\n");
    struct Case {
        const char* name;
        const char* script;
        int status;
        bool removed;
        int check_mode;  // of the entries that stay
    } cases[] = {
        {"push_of_a_missing_script_removes_it", "PUSH", -20, true, 0},
        {"push_of_a_found_script_reloads_it", "PUSH", 0, false, 2},
        {"push_of_another_failure_reloads_it", "PUSH", -19, false, 2},
        {"pull_of_a_found_script_removes_it", "PULL", 0, true, 0},
        {"pull_of_a_positive_status_removes_it", "PULL", 3, true, 0},
        {"pull_of_a_missing_script_keeps_it", "PULL", -20, false, 0},
    };
    const std::vector<std::string> keys = {"GONE", "DEMO.GONE", "@DEMO.TRT/GONE$tvl"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvltest::test_class globals;
        ASSERT_EQ(tvltest::let_variable(globals.cls(), "Integer R = -5"), 0) << Errmes;
        for (const std::string& key : keys) {
            s_cachedGrammar* entry = newCachedGrammar(key.c_str());
            ASSERT_NE(entry, nullptr);
            entry->status = c.status;
            CachedScripts.add(key, entry);
        }
        s_cachedGrammar* other = newCachedGrammar("GONE2");
        ASSERT_NE(other, nullptr);
        other->status = c.status;
        CachedScripts.add("GONE2", other);
        ASSERT_EQ(x_trt(c.script, 0), 0) << Errmes;
        tvl::result r{};
        ASSERT_GE(get_value(cher_var(globals.cls(), "R"), nullptr, 0, reinterpret_cast<res_u*>(&r)), 0);
        EXPECT_EQ(r.int_val, 0);
        for (const std::string& key : keys) {
            const s_cachedGrammar* entry = CachedScripts.find(key);
            EXPECT_EQ(entry == nullptr, c.removed) << key;
            if (entry != nullptr) {
                EXPECT_EQ(entry->checkMode, c.check_mode) << key;
            }
        }
        EXPECT_EQ(CachedScripts.find("GONE2"), other);
        EXPECT_EQ(other->checkMode, 0);
        empty_cache();
    }
}

// The statistics select one position of the cache's iteration order, or every position up to
// the limit; they count only entries holding a program.
TEST_F(ScriptCache, StatisticsCountTheirPositions) {
    for (const char* name : {"L1", "L2"}) {
        compiled(name);
        load(name, false);
    }
    for (const char* name : {"U1", "U2", "U3"}) {
        present(name);
        s_cachedGrammar* entry = nullptr;
        ASSERT_EQ(findScript(name, "TRT", &entry), 1);
    }
    std::string source = "ALL = progldd(0)\nUSED = progusd(0)\n";
    for (int n = 1; n <= 7; ++n)
        source += "N(" + std::to_string(n) + ") = progldd(" + std::to_string(n) + ")\n";
    compiled("STATS", source);
    tvltest::test_class globals;
    for (const char* declared : {"Integer ALL", "Integer USED", "Integer N(1..7)"})
        ASSERT_EQ(tvltest::let_variable(globals.cls(), declared), 0) << Errmes;
    // Argument 0 counts the positions up to the limit; a fifth of 4 is no entry to remove.
    Prgmax = 4;
    ASSERT_EQ(x_trt("STATS", 0), 0) << Errmes;
    // The order is the map's own: the expected counts follow it.
    int position = 0, all = 0, used = 0;
    std::vector<int> expected(8, 0);
    for (const auto& [key, node] : CachedScripts.items) {
        ++position;
        const bool loaded = node.item->program != nullptr;
        expected[static_cast<size_t>(position)] = loaded ? 1 : 0;
        if (position <= 4 && loaded) ++all;
        if (position <= 4 && key == "STATS") ++used;
    }
    ASSERT_EQ(position, 6);
    auto integer = [&](const char* name, int16_t index) {
        tvl::result r{};
        int16_t at[1] = {index};
        get_value(cher_var(globals.cls(), name), index != 0 ? at : nullptr, index != 0 ? 1 : 0,
                  reinterpret_cast<res_u*>(&r));
        return r.int_val;
    };
    EXPECT_EQ(integer("ALL", 0), all);
    EXPECT_EQ(integer("USED", 0), used);
    for (int n = 1; n <= 7; ++n) EXPECT_EQ(integer("N", static_cast<int16_t>(n)), expected[static_cast<size_t>(n)]) << n;
}

// What a called subprogram sees of its caller, recorded by a probe bound for the test in place
// of trtcou: the keys, the call stack, the call label and its program's trust.
struct call_probe {
    int key_2 = -1, key_130 = -1;
    std::u16string label_130;
    int stack_level = -1;
    std::string current_label;
    int untrusted = -1;
    int arguments_category = -1;
    std::string arguments_groups;  // the live arguments groups' names, each ended by ";"
    uint32_t local_group = 0;      // the memory group of the callee's local class
    std::string local_names;       // the names of the local classes' groups seen, each ended by ";"
};
call_probe Seen;
// Done to the local class's group by the probe, when set.
void (*Probe_action)(uint32_t group) = nullptr;

// The category of the live group named name, -1 when none.
int group_category(const std::string& name) {
    const tvg::memory& memory = tvlcMem();
    for (int slot = 0; slot < memory.touchedSlots; ++slot) {
        const s_grp& g = memory.groups[static_cast<size_t>(slot)];
        if ((g.flags & TVG_INUSE) != 0 && name == g.name) return g.category;
    }
    return -1;
}

int probe_f(res_u* value, grctx*, s_exp*) {
    char16_t label[118] = {u'?'};
    Seen.key_2 = is_hky(2, nullptr, nullptr);
    Seen.key_130 = is_hky(130, nullptr, label);
    Seen.label_130 = label;
    Seen.stack_level = gt_stack_level();
    Seen.current_label = CurrentLabel;
    Seen.untrusted = Prgcur != nullptr ? Prgcur->gr_untrusted : -1;
    Seen.arguments_category = group_category("Arguments Call TRUSTEE:P");
    if (const s_cls* local = class_at(current_definition(8)); local != nullptr) {
        Seen.local_group = local->group;
        const tvg::memory& memory = tvlcMem();
        if (const int slot = memory.getGroupSlot(local->group); slot != 0)
            Seen.local_names += std::string(memory.groups[static_cast<size_t>(slot)].name) + ";";
        if (Probe_action != nullptr) Probe_action(local->group);
    }
    Seen.arguments_groups.clear();
    const tvg::memory& memory = tvlcMem();
    for (int slot = 0; slot < memory.touchedSlots; ++slot) {
        const s_grp& g = memory.groups[static_cast<size_t>(slot)];
        if ((g.flags & TVG_INUSE) != 0 && std::string_view(g.name).starts_with("Arguments Call "))
            Seen.arguments_groups += std::string(g.name) + ";";
    }
    return clob_result(value, "", "probe");
}

class CallProbe : public ScriptCache {
protected:
    void SetUp() override {
        ScriptCache::SetUp();
        former_ = general_calculator()[134];
        ASSERT_EQ(bind_calculator(134, probe_f), 0);
        Seen = call_probe{};
    }
    void TearDown() override {
        bind_calculator(134, former_);
        Probe_action = nullptr;
        set_dbgdbg(0);
        ScriptCache::TearDown();
    }
    // Compiles the script under the name and runs it; what the probe saw in that run.
    const call_probe& probed_run(const char* name, const std::string& script) {
        compiled(name, script);
        Seen = call_probe{};
        EXPECT_EQ(x_trt(name, 0), 0) << Errmes;
        return Seen;
    }
    // A caller script (its name) of calls, and the labels of its callees' local classes' groups,
    // in turn, that its probes see.
    struct label_run {
        const char* name;
        const char* calls;
        const char* ran;
    };
    void expect_runs(std::initializer_list<label_run> rows) {
        for (const label_run& r : rows) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(probed_run(r.name, r.calls).local_names, r.ran);
        }
    }
    calc_fn former_ = nullptr;
};

TEST_F(CallProbe, CalleeSeesTheGlobalKeysButNotTheCallers) {
    compiled("KEYED", "Onkey 2 Titled \"Caller\" Gosub H\nGlobal Onkey 130 Titled \"G\" Gosub H\n"
                      "Call P\nEnd\nSubprog P\nT = trtcou()\nEnd\nH:\nReturn\n");
    ASSERT_EQ(x_trt("KEYED", 0), 0) << Errmes;
    EXPECT_EQ(Seen.key_2, 0);
    EXPECT_EQ(Seen.key_130, 1);
    EXPECT_EQ(Seen.label_130, u"");
    EXPECT_EQ(label_of(2), u"Caller");
}

// In debugger mode a call leaves the call stack and the call label as they were.
TEST_F(CallProbe, DebuggerModeLeavesTheCallStackAndLabelAlone) {
    compiled("STACKED", "Call P\nEnd\nSubprog P\nT = trtcou()\nEnd\n");
    for (int debugger : {0, 1}) {
        SCOPED_TRACE(debugger);
        Seen = call_probe{};
        std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", "BEFORE");
        const int level = gt_stack_level();
        set_dbgdbg(debugger);
        ASSERT_EQ(x_trt("STACKED", 0), 0) << Errmes;
        set_dbgdbg(0);
        if (debugger != 0) {
            EXPECT_EQ(Seen.stack_level, level);
            EXPECT_EQ(Seen.current_label, "BEFORE");
        } else {
            EXPECT_EQ(Seen.stack_level, level + 1);
            EXPECT_NE(Seen.current_label.find("STACKED$tvl.P"), std::string::npos)
                << Seen.current_label;
        }
        EXPECT_STREQ(CurrentLabel, "BEFORE");
        EXPECT_EQ(gt_stack_level(), level);
    }
}

// Inside a Call the current label is the callee's program name, a point and the label, whole;
// the caller's comes back after it.
TEST_F(CallProbe, ACallsLabelIsItsProgramAPointAndTheLabel) {
    const std::string longest(254, 'L');
    struct Case {
        const char* name;
        std::string caller_source;
        const char* callee;  // the script holding the label
        std::string label;
    } cases[] = {
        {"within_the_script", "Call P\nEnd\nSubprog P\nT = trtcou()\nEnd\n", "LABELLER", "P"},
        {"from_another_script", "Call Q From \"LABELLED\"\n", "LABELLED", "Q"},
        {"label_of_254", "Call " + longest + "\nEnd\nSubprog " + longest + "\nT = trtcou()\nEnd\n",
         "LABELLER", longest},
    };
    compiled("LABELLED", "End\nSubprog Q\nT = trtcou()\nEnd\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compiled("LABELLER", c.caller_source);
        grctx* callee = load(c.callee, true);
        ASSERT_NE(callee, nullptr);
        Seen = call_probe{};
        std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", "BEFORE");
        ASSERT_EQ(x_trt("LABELLER", 0), 0) << Errmes;
        EXPECT_EQ(Seen.current_label, std::string(callee->gr_name) + "." + c.label);
        EXPECT_STREQ(CurrentLabel, "BEFORE");
        prunus(callee);
        held_.pop_back();
        empty_cache();
    }
}

// The running label a Call made for its callee is made again for a callee reloaded since, whose
// program's name is another: the same statement run again, after the reload and after a second
// one.
TEST_F(CallProbe, ARunningLabelIsMadeAgainForAReloadedCallee) {
    compiled("NAMED", "End\nSubprog Q\nT = trtcou()\nEnd\n");
    compiled("NAMER", "Integer I\nFor I = 1 To 2\nCall Q From \"NAMED\"\nNext\n");
    for (const char* name : {"", "RENAMED$tvl", "AGAIN$tvl"}) {
        SCOPED_TRACE(name);
        grctx* callee = load("NAMED", false);
        ASSERT_NE(callee, nullptr);
        if (name[0] != 0) {
            s_cachedGrammar* entry = CachedScripts.find("NAMED");
            ASSERT_NE(entry, nullptr);
            entry->checkMode = 2;
            callee = load("NAMED", false);
            ASSERT_NE(callee, nullptr);
            set_program_name(callee, name);
        }
        for (int run = 0; run < 2; ++run) {
            Seen = call_probe{};
            ASSERT_EQ(x_trt("NAMER", 0), 0) << Errmes;
            EXPECT_EQ(Seen.current_label, std::string(callee->gr_name) + ".Q") << run;
        }
    }
}

// A Call into another script raises the callee's untrust count only from an untrusted caller;
// 255 sticks. The arguments live in a group of their own for the time of the call.
TEST_F(CallProbe, CallCarriesTheCallersUntrust) {
    compiled("TRUSTER", "Call P(1) From \"TRUSTEE\"\n");
    compiled("TRUSTEE", "End\nSubprog P(N)\nT = trtcou()\nEnd\n");
    grctx* caller = load("TRUSTER", true);
    grctx* callee = load("TRUSTEE", true);
    ASSERT_NE(caller, nullptr);
    ASSERT_NE(callee, nullptr);
    const untrust_case cases[] = {
        {"trusted_caller", 0, 0, 0, 0},
        {"trusted_caller_into_a_raised_script", 0, 3, 3, 3},
        {"untrusted_caller", 1, 0, 1, 0},
        {"raised_further", 2, 3, 4, 3},
        {"reaching_255_sticks", 1, 254, 255, 255},
        {"saturated", 1, 255, 255, 255},
    };
    for (const untrust_case& c : cases) {
        SCOPED_TRACE(c.name);
        caller->gr_untrusted = c.caller;
        callee->gr_untrusted = c.before;
        Seen = call_probe{};
        ASSERT_EQ(x_trt("TRUSTER", 0), 0) << Errmes;
        EXPECT_EQ(Seen.untrusted, c.inside);
        EXPECT_EQ(Seen.arguments_category, 8);
        EXPECT_EQ(group_category("Arguments Call TRUSTEE:P"), -1);
        EXPECT_EQ(callee->gr_untrusted, c.after);
        EXPECT_EQ(caller->gr_untrusted, c.caller);
    }
    caller->gr_untrusted = callee->gr_untrusted = 0;
}

// A script reloaded with its labels elsewhere runs each from where it now starts, though the
// label was run just before from the former program.
TEST_F(CallProbe, AReloadedScriptsLabelRunsFromItsNewStart) {
    compiled("MOVES", "End\nSubprog P\nT = trtcou()\nEnd\n");
    compiled("CALLS", "Call P From \"MOVES\"\n");
    ASSERT_EQ(x_trt("CALLS", 0), 0) << Errmes;
    ASSERT_NE(Seen.stack_level, -1);
    // Where P started, an End now stands; the names are those of before, in the same places.
    compiled("MOVES", "End\nEnd\nSubprog P\nT = trtcou()\nEnd\n");
    s_cachedGrammar* entry = CachedScripts.find("MOVES");
    ASSERT_NE(entry, nullptr);
    entry->checkMode = 2;
    Seen = call_probe{};
    ASSERT_EQ(x_trt("CALLS", 0), 0) << Errmes;
    EXPECT_NE(Seen.stack_level, -1);
}

// The script a Call names by a literal is the one its program names now: a reloaded caller whose
// literal changed, and two callers whose literals lie at the same place, each call their own,
// the literal's evaluation step counted each time.
TEST_F(CallProbe, ACallsScriptNamedByALiteralIsTheOneItsProgramNamesNow) {
    for (const char* lib : {"ONE", "TWO"})
        compiled(lib, "End\nSubprog P\nT = trtcou()\nEnd\n");
    const auto calls = [](const char* lib) {
        return std::string("Call P From \"") + lib + "\"\n";
    };
    // Each run takes the same evaluation steps, a known script's literal counted as one.
    long work = -1;
    const auto called = [&work](const char* caller) {
        Seen = call_probe{};
        const calc_budget budget(1'000'000, 600'000);
        const long before = calc_work_left();
        EXPECT_EQ(x_trt(caller, 0), 0) << Errmes;
        if (work == -1) work = before - calc_work_left();
        EXPECT_EQ(before - calc_work_left(), work) << "steps of the run";
        return Seen.current_label;
    };
    compiled("CALLER", calls("ONE"));
    compiled("OTHER", calls("TWO"));
    const struct {
        const char* name;
        const char* caller;
        const char* recompiled_as;  // the caller's literal before the run, when set
        const char* callee;
    } rows[] = {
        {"first_call", "CALLER", nullptr, "ONE"},
        {"again", "CALLER", nullptr, "ONE"},
        {"another_caller_same_place", "OTHER", nullptr, "TWO"},
        {"first_caller_again", "CALLER", nullptr, "ONE"},
        {"reloaded_with_another_literal", "CALLER", "TWO", "TWO"},
        {"reloaded_back", "CALLER", "ONE", "ONE"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.recompiled_as != nullptr) {
            compiled(r.caller, calls(r.recompiled_as));
            s_cachedGrammar* entry = CachedScripts.find(r.caller);
            ASSERT_NE(entry, nullptr);
            entry->checkMode = 2;
        }
        const std::string label = called(r.caller);
        EXPECT_NE(label.find(std::string("/") + r.callee + "$tvl.P"), std::string::npos) << label;
    }
}

// What is done to a local class's group, and whether the class is handed on to the next call
// of its label afterwards.
struct group_change {
    const char* name;
    void (*action)(uint32_t group);
    bool handed_on;
};
const group_change Group_changes[] = {
    {"untouched", nullptr, true},
    {"grown", [](uint32_t g) { ASSERT_NE(tvg_malloc(g, 64), nullptr); }, false},
    {"kept_again", [](uint32_t g) { ASSERT_EQ(tvg_keep(g), 0); }, true},
    {"unkept", [](uint32_t g) { ASSERT_EQ(tvg_unkeep(g), 0); }, false},
    {"locked", [](uint32_t g) { ASSERT_EQ(tvg_lock(g), 0); }, false},
};

// A call that leaves its local class as it was made hands it to the next call of its label; one
// whose class's group grew, lost its keep flag (a local class's group is made kept) or took a
// lock flag does not, though the class record is as made.
TEST_F(CallProbe, ALocalClassWhoseGroupChangedIsNotHandedOn) {
    // The probe runs in a condition: an assignment would declare a local.
    compiled("TWICE", "Call P\nCall P\nEnd\nSubprog P\nIf trtcou() = \"\"\nEndif\nEnd\n");
    for (const group_change& r : Group_changes) {
        SCOPED_TRACE(r.name);
        // The first call's group, seen by the second call's probe only if handed on.
        uint32_t first = 0;
        static uint32_t* First;
        static void (*Action)(uint32_t);
        First = &first;
        Action = r.action;
        Probe_action = [](uint32_t g) {
            if (*First != 0) return;
            *First = g;
            if (Action != nullptr) Action(g);
        };
        ASSERT_EQ(x_trt("TWICE", 0), 0) << Errmes;
        ASSERT_NE(first, 0u);
        EXPECT_EQ(Seen.local_group == first, r.handed_on);
        // Handed on or not, the group is freed by the end of the run.
        EXPECT_EQ(tvg_if(first) != 0, false);
    }
}

// A class laid aside at the end of a call, whose group changed or whose class was freed before
// the next call of its label (here by the caller, between the two calls), is not handed on.
TEST_F(CallProbe, ALocalClassChangedWhileLaidAsideIsNotHandedOn) {
    compiled("BETWEEN", "Call P\nIf trtcou() = \"\"\nEndif\nCall P\nEnd\nSubprog P\n"
                        "If trtcou() = \"\"\nEndif\nEnd\n");
    std::vector<group_change> rows(std::begin(Group_changes), std::end(Group_changes));
    rows.push_back({"class_freed",
                    [](uint32_t g) {
                        for (int cls = 1; cls < CLASS_ENTRIES; ++cls)
                            if (Class[cls] != nullptr && Class[cls]->group == g) {
                                ASSERT_EQ(free_class(cls), 0);
                                return;
                            }
                        FAIL() << "no class in the group laid aside";
                    },
                    false});
    for (const group_change& r : rows) {
        SCOPED_TRACE(r.name);
        // The probe runs in the first call, in the caller, then in the second call.
        static int Probes;
        static uint32_t First;
        static void (*Action)(uint32_t);
        Probes = 0;
        First = 0;
        Action = r.action;
        Probe_action = [](uint32_t g) {
            if (++Probes == 1) First = g;
            if (Probes == 2 && Action != nullptr) Action(First);
        };
        ASSERT_EQ(x_trt("BETWEEN", 0), 0) << Errmes;
        ASSERT_EQ(Probes, 3);
        ASSERT_NE(First, 0u);
        EXPECT_EQ(Seen.local_group == First, r.handed_on);
        EXPECT_EQ(tvg_if(First) != 0, false);
    }
}

// A class left as made goes only to the next call of its own label: each call's local class is
// in a group named after the label it runs. A label that begins another, or that another
// begins, is not its own.
TEST_F(CallProbe, ALocalClassGoesOnlyToItsOwnLabel) {
    const std::string labels = "End\nSubprog P\nIf trtcou() = \"\"\nEndif\nEnd\n"
                               "Subprog Q\nIf trtcou() = \"\"\nEndif\nEnd\n"
                               "Subprog PA\nIf trtcou() = \"\"\nEndif\nEnd\n";
    compiled("TURNS", labels);
    expect_runs({
        {"OTHERLETTER", "Call P From \"TURNS\"\nCall Q From \"TURNS\"\nCall P From \"TURNS\"\n"
                        "Call P From \"TURNS\"\nCall Q From \"TURNS\"\n",
         "P;Q;P;P;Q;"},
        {"LONGERFIRST", "Call PA From \"TURNS\"\nCall P From \"TURNS\"\nCall PA From \"TURNS\"\n",
         "PA;P;PA;"},
        {"SHORTERFIRST", "Call P From \"TURNS\"\nCall PA From \"TURNS\"\nCall P From \"TURNS\"\n",
         "P;PA;P;"},
    });
}

// Labels whose known starts share one entry (P, AA and P0 hash alike; P begins P0) each run
// from their own start, in one program and across two: P probes once, AA twice, P0 three times.
TEST_F(CallProbe, LabelsSharingAKnownStartEachRunTheirOwn) {
    const std::string labels = "End\nSubprog P\nIf trtcou() = \"\"\nEndif\nEnd\n"
                               "Subprog AA\nIf trtcou() = \"\"\nEndif\n"
                               "If trtcou() = \"\"\nEndif\nEnd\n"
                               "Subprog P0\nIf trtcou() = \"\"\nEndif\n"
                               "If trtcou() = \"\"\nEndif\nIf trtcou() = \"\"\nEndif\nEnd\n";
    compiled("SHARED", labels);
    compiled("OTHERS", labels);
    expect_runs({
        {"ONEPROGRAM", "Call P From \"SHARED\"\nCall AA From \"SHARED\"\nCall P From \"SHARED\"\n"
                       "Call AA From \"SHARED\"\n",
         "P;AA;AA;P;AA;AA;"},
        {"TWOPROGRAMS", "Call P From \"SHARED\"\nCall AA From \"OTHERS\"\nCall AA From \"SHARED\"\n"
                        "Call P From \"OTHERS\"\n",
         "P;AA;AA;AA;AA;P;"},
        {"PREFIXED", "Call P0 From \"SHARED\"\nCall P From \"SHARED\"\nCall P0 From \"SHARED\"\n",
         "P0;P0;P0;P;P0;P0;P0;"},
    });
}

// Only a Call with arguments makes a group for them, named after the callee's script and label;
// the callee sees its caller's, not those of Calls already returned.
TEST_F(CallProbe, OnlyACallWithArgumentsMakesThemAGroup) {
    compiled("CALLEE", "End\nSubprog P(N)\nT = trtcou()\nEnd\nSubprog Q\nT = trtcou()\nEnd\n"
                       "Subprog R(N)\nCall Q\nEnd\n");
    // Each row its own caller script (the name), so that no cached copy of another row runs.
    const struct {
        const char* name;
        const char* caller;
        const char* groups;
    } rows[] = {
        {"WITH", "Call P(1) From \"CALLEE\"\n", "Arguments Call CALLEE:P;"},
        {"WITHOUT", "Call Q From \"CALLEE\"\n", ""},
        {"AFTER", "Call P(1) From \"CALLEE\"\nCall Q From \"CALLEE\"\n", ""},
        {"INSIDE", "Call R(2) From \"CALLEE\"\n", "Arguments Call CALLEE:R;"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(probed_run(r.name, r.caller).arguments_groups, r.groups);
    }
}

// A Call that fails ends the run with its error and says so in the trace; the treatment run
// gives back the program context it found, interruption label included.
// What a callee changes in the program context comes back on loading the save area; the
// variable look-up cache is dropped only when a definition list comes back different.
TEST_F(ScriptCache, SaveAreaRestoresWhatChangedAndCountsListChanges) {
    const std::vector<int32_t> full_list = [] {
        std::vector<int32_t> entries;
        for (int i = 1; i <= DEF_ENTRIES; ++i) entries.push_back(i);
        entries.push_back(0);
        return entries;
    }();
    const struct Case {
        const char* name;
        void (*prepare)(const std::vector<int32_t>& full);  // the caller's context
        void (*change)();                                   // what the callee does
        bool counted;                                       // Var_optim moves on loading
    } cases[] = {
        {"nothing_changed", [](const std::vector<int32_t>&) {}, [] {}, false},
        {"labels_and_level", [](const std::vector<int32_t>&) {},
         [] {
             std::snprintf(Pror.pr_errlab, sizeof Pror.pr_errlab, "ERR");
             std::snprintf(Pror.pr_intscr, sizeof Pror.pr_intscr, "OTHER");
             ++Pror.pr_level;
             Pror.pr_inter = 1;
         },
         false},
        {"label_at_full_width",
         [](const std::vector<int32_t>&) {
             std::memset(Pror.pr_intscr, 'S', sizeof Pror.pr_intscr);
             std::snprintf(Pror.pr_errlab, sizeof Pror.pr_errlab, "E");
         },
         [] { Pror.pr_intscr[0] = 0; }, false},
        {"head_replaced", [](const std::vector<int32_t>&) {}, [] { rep_def(8, 77); }, true},
        {"list_longer", [](const std::vector<int32_t>&) {}, [] { add_def(0, 1014); }, true},
        {"list_shorter", [](const std::vector<int32_t>&) { add_def(5, 12); },
         [] { rem_def(5, 12); }, true},
        {"full_list_emptied",
         [](const std::vector<int32_t>& full) { set_def(3, full.data()); },
         [] {
             const int32_t none[] = {0};
             set_def(3, none);
         },
         true},
        {"changed_and_put_back", [](const std::vector<int32_t>&) {},
         [] {
             add_def(6, 33);
             rem_def(6, 33);
         },
         false},
    };
    const pror_pt original = Pror;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(full_list);
        const std::string caller = context_text(Pror);
        pror_pt saved;
        progSaveEnvironment(&saved);
        c.change();
        const int stamp = Var_optim;
        EXPECT_EQ(progLoadEnvironment(&saved), 0);
        EXPECT_EQ(context_text(Pror), caller);
        EXPECT_EQ(Var_optim != stamp, c.counted);
        Pror = original;
        def_state::Missing = {};  // the lists were replaced behind the list functions
    }
}

// A caller's run keeps the local class a call left as it was made for its next call of the same
// label, and frees it at its own end: whatever its callees did, a run leaves no group, class or
// byte behind.
TEST_F(ScriptCache, RepeatedCallsLeaveNothingBehind) {
    const struct {
        const char* name;
        const char* callee;
    } cases[] = {
        {"untouched", "End\n"},
        {"declares_on_one_call", "If I = 2\nInteger Y\nEndif\nEnd\n"},
        {"deletes_its_local", "Integer Y\nKill Y\nEnd\n"},
        {"kills_its_local_class", "Integer Y\nKill [L]\nEnd\n"},
        {"two_labels_in_turn", "Call Q\nEnd\nSubprog Q\nEnd\n"},
        {"fails", "I = I / 0\nEnd\n"},
        // A Call takes no value: what the callee ends with is dropped, a long text's storage too.
        {"ends_with_a_number", "End I * 2\n"},
        {"ends_with_a_short_text", "End \"abc\"\n"},
        {"ends_with_a_long_text", nullptr},
    };
    const std::string long_text = "End \"" + std::string(300, 'x') + "\"\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        empty_cache();
        compiled("REPEAT", std::string("Integer I\nOnerrgo H\nFor I = 1 To 3\nCall P\nNext\n"
                                       "End\nH:\nResume\nSubprog P\n") +
                               (c.callee != nullptr ? c.callee : long_text.c_str()));
        ASSERT_EQ(x_trt("REPEAT", 0), 0) << Errmes;
        auto classes = [] {
            int n = 0;
            for (const s_cls* c : Class) n += c != nullptr ? 1 : 0;
            return n;
        };
        const tvltest::memory_use before = tvltest::memory_in_use();
        const int classes_before = classes();
        EXPECT_EQ(x_trt("REPEAT", 0), 0) << Errmes;
        EXPECT_EQ(tvltest::memory_in_use(), before);
        EXPECT_EQ(classes(), classes_before);
    }
}

TEST_F(ScriptCache, FailingCallIsTracedAndTheContextRestored) {
    compiled("CALLS", "Onintgo H\nCall P From \"NOPE\"\nEnd\nH:\nEnd\n");
    const std::string before = context_text(Pror);
    EXPECT_EQ(x_trt("CALLS", 0), -20);
    EXPECT_NE(traced().find("call_i failed with -20"), std::string::npos) << traced();
    EXPECT_EQ(context_text(Pror), before);
}

}  // namespace
