// Allocation groups in process: groups made by name and by generated name, their class counts,
// freeing one instance or all of them, the deferred free of a referenced instance and the limit
// of 1,024 live groups. Instances are plain instance buffers of no class.
#include "interp/allocgroup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/cells.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"

namespace {

class AllocGroups : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        raz_err();
    }
    void TearDown() override {
        // A name may be listed twice, or its group may be gone already; free_all_object returns 0
        // for a group that no longer exists, so neither case matters here.
        for (const std::string& name : made_) free_all_object(name.c_str());
        raz_err();
    }
    // The slot index of the named group, remembered for clean-up.
    int group(const std::string& name, uint32_t* instances) {
        // Remembered before the call, so the clean-up also covers a name whose group was refused.
        made_.push_back(name);
        return getAllocGroupByName(name.c_str(), instances);
    }
    // A counted instance of no class in the named group.
    static uint64_t instance(const char* name, uint32_t instances) {
        uint64_t id = 0;
        // The instance is made in the instance group by number, then counted for class 0 in the
        // allocation group by name. Both arguments must therefore belong to the same group, or the
        // group's count and its instances no longer agree.
        EXPECT_EQ(cbu_new(2, instances, 64, &id, "test instance"), 0) << Errmes;
        EXPECT_EQ(use_object(name, 0), 0) << Errmes;
        return id;
    }
    std::vector<std::string> made_;
};

TEST_F(AllocGroups, OneNameSharesItsGroupUntilItsLastInstanceGoes) {
    uint32_t first = 0, second = 0;
    const int index = group("G1", &first);
    ASSERT_GT(index, 0) << Errmes;
    EXPECT_EQ(group("G1", &second), index);
    EXPECT_EQ(second, first);
    // Two instances, so that the first free can show the group surviving and the second one shows
    // it dissolving.
    const uint64_t a = instance("G1", first), b = instance("G1", first);
    ASSERT_EQ(free_abv_buffer("G1", a), 0) << Errmes;
    EXPECT_NE(All_tbl[index], nullptr) << "one instance is left";
    ASSERT_EQ(free_abv_buffer("G1", b), 0) << Errmes;
    EXPECT_EQ(All_tbl[index], nullptr);
    EXPECT_EQ(obj_tvg_if(first), 0) << "the instance group went with the group";
    uint32_t again = 0;
    ASSERT_GT(group("G1", &again), 0) << Errmes;
    EXPECT_NE(obj_tvg_if(again), 0);
    // Despite its name, getAllocGroupName gives the slot index that belongs to an instance group,
    // the same number the look-up by name returns.
    EXPECT_EQ(getAllocGroupName(again), getAllocGroupByName("G1", &second));
}

TEST_F(AllocGroups, NamesAreCutToEightCharactersAndCompareExactly) {
    uint32_t a = 0, b = 0, c = 0;
    const int index = group("ABCDEFGH1", &a);
    ASSERT_GT(index, 0) << Errmes;
    EXPECT_EQ(group("ABCDEFGH2", &b), index);
    EXPECT_EQ(b, a);
    // Both nine-character names lose their last character, which is the only one that differs, and
    // so meet in one group.
    EXPECT_STREQ(All_tbl[index]->name, "ABCDEFGH");
    EXPECT_NE(group("abcdefgh", &c), index) << "case matters";
}

TEST_F(AllocGroups, DefaultGroupUsesTheBuiltInInstanceGroupAndStaysUsable) {
    uint32_t instances = 0;
    ASSERT_GT(group(DEFAULT_GROUP, &instances), 0) << Errmes;
    EXPECT_EQ(instances, 1u);
    const uint64_t id = instance(DEFAULT_GROUP, instances);
    ASSERT_EQ(free_abv_buffer(DEFAULT_GROUP, id), 0) << Errmes;
    // Instance group 1 outlives the last instance of the default group, unlike the instance group
    // of a named group, which goes with it.
    EXPECT_NE(obj_tvg_if(1), 0);
    uint32_t again = 0;
    ASSERT_GT(group(DEFAULT_GROUP, &again), 0) << Errmes;
    EXPECT_EQ(again, 1u);
    EXPECT_EQ(free_abv_buffer(DEFAULT_GROUP, instance(DEFAULT_GROUP, again)), 0) << Errmes;
}

TEST_F(AllocGroups, GeneratedNamesSkipNamesInUse) {
    // The counter is global to the process, so it is put back at the end for the tests that
    // follow.
    const int saved = Ngrpname;
    Ngrpname = 4711;
    uint32_t taken = 0, made = 0;
    ASSERT_GT(group("#4711", &taken), 0) << Errmes;
    char name[9] = {};
    // The search starts at 4711, finds "#4711" taken, gives out "#4712" and leaves the counter at
    // 4713, the next number to try.
    const int index = getNewAllocGroup(name, sizeof name, &made);
    ASSERT_GT(index, 0) << Errmes;
    made_.push_back(name);
    EXPECT_STREQ(name, "#4712");
    EXPECT_NE(made, taken);
    EXPECT_EQ(Ngrpname, 4713);
    Ngrpname = saved;
}

// Once the counter has stopped at its last number and that name is taken, there is no name to
// give: error 85 instead of a search without end.
TEST_F(AllocGroups, ExhaustedGeneratedNamesFailWith85) {
    const int saved = Ngrpname;
    tvltest::TempRoot root;
    const auto trace = tvltest::trace_into(root.path() / "trace", tvl::log::GENERAL);
    Ngrpname = NGRPNAME_LAST;
    // The 7 in made is a marker: reading 0 afterwards proves that the failing call itself cleared
    // the instance group.
    uint32_t taken = 0, made = 7;
    ASSERT_GT(group("#9999999", &taken), 0) << Errmes;
    char name[9] = {};
    EXPECT_EQ(getNewAllocGroup(name, sizeof name, &made), -85);
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(Ngrpname, NGRPNAME_LAST);
    EXPECT_NE(tvltest::trace_text(trace).find("getNewAllocGroup failed with 85"),
              std::string::npos);
    Ngrpname = saved;
}

struct use_case {
    const char* name;
    int used;       // class counted before
    int released;   // class released
    // The error number as a positive value, 0 for success; the test negates it, since unuse_psus
    // returns errors as negative numbers.
    int code;
    const char* text;
};

class ClassUse : public AllocGroups, public ::testing::WithParamInterface<use_case> {};

TEST_P(ClassUse, ReleasingAClassTheGroupDoesNotCountFails) {
    const use_case& c = GetParam();
    uint32_t instances = 0;
    const int index = group("USE", &instances);
    ASSERT_GT(index, 0) << Errmes;
    // Class 0 in the table means that nothing is counted beforehand, so the group's class list is
    // still empty at the release.
    if (c.used != 0) {
        ASSERT_EQ(use_object("USE", c.used), 0) << Errmes;
    }
    EXPECT_EQ(unuse_psus(All_tbl[index], c.released), -c.code);
    EXPECT_STREQ(Errmes, c.text);
    if (c.code == 0) {
        // The record can still be read here: taking away the last class count empties the list but
        // does not dissolve the group, as freeing its last instance would.
        EXPECT_EQ(All_tbl[index]->used, nullptr) << "count 0 unlinks";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassUse,
    ::testing::Values(use_case{"NeverUsed", 0, 5, 26, "No type found to decrement"},
                      use_case{"OtherClass", 4, 5, 26, "No type found to decrement"},
                      use_case{"Counted", 5, 5, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AllocGroups, CountingNeedsALiveGroup) {
    EXPECT_EQ(use_object("NOSUCH", 3), -26);
    EXPECT_STREQ(Errmes, "Illegal abrevation group for use_object");
    // Cleared in between, so the text checked next can only come from the second call.
    raz_err();
    EXPECT_EQ(unuse_psus(nullptr, 3), -26);
    EXPECT_STREQ(Errmes, "Null allocation struct");
}

TEST_F(AllocGroups, AnInstanceOfAnotherGroupIsRefused) {
    uint32_t mine = 0, other = 0;
    ASSERT_GT(group("MINE", &mine), 0) << Errmes;
    ASSERT_GT(group("OTHER", &other), 0) << Errmes;
    const uint64_t id = instance("OTHER", other);
    // The instance lives in the instance group of OTHER, so freeing it through MINE gives error
    // 157 and leaves it alone.
    EXPECT_EQ(free_abv_buffer("MINE", id), -157);
    EXPECT_NE(cbu_if(id), 0u) << "the instance stays";
    // An unknown group name is no error: the call returns 0 although the instance is still there,
    // so the return code alone does not prove that something was freed.
    EXPECT_EQ(free_abv_buffer("NOSUCH", id), 0) << "an unknown group frees nothing";
    EXPECT_NE(cbu_if(id), 0u);
}

TEST_F(AllocGroups, AReferencedInstanceIsFreedWhenItsLastReferenceGoes) {
    uint32_t instances = 0;
    const int index = group("REFD", &instances);
    ASSERT_GT(index, 0) << Errmes;
    const uint64_t id = instance("REFD", instances);
    // cbu_snap_refd adds its second argument to the reference count and returns the new count: 1
    // here, 0 after the -1 below.
    ASSERT_EQ(cbu_snap_refd(id, 1), 1);
    // With a reference held, the free succeeds but only marks the instance as deleted. It still
    // exists and still keeps its group alive.
    ASSERT_EQ(free_abv_buffer("REFD", id), 0) << Errmes;
    EXPECT_NE(cbu_if(id), 0u);
    EXPECT_EQ(cbu_isdeleted(id), 1);
    EXPECT_EQ(All_tbl[index]->instances, instances) << "the group survives";
    ASSERT_EQ(cbu_snap_refd(id, -1), 0);
    // With the count back at 0, var_snap_free completes the postponed free, and the group and its
    // instance group go with their last instance.
    ASSERT_EQ(var_snap_free(id, 1), 0) << Errmes;
    EXPECT_EQ(cbu_if(id), 0u);
    EXPECT_EQ(All_tbl[index], nullptr);
    EXPECT_EQ(obj_tvg_if(instances), 0);
}

TEST_F(AllocGroups, FreeingAllInstancesDissolvesTheGroup) {
    uint32_t instances = 0;
    const int index = group("ALL", &instances);
    ASSERT_GT(index, 0) << Errmes;
    const uint64_t ids[] = {instance("ALL", instances), instance("ALL", instances),
                            instance("ALL", instances)};
    ASSERT_EQ(free_all_object("ALL"), 0) << Errmes;
    for (uint64_t id : ids) EXPECT_EQ(cbu_if(id), 0u);
    EXPECT_EQ(All_tbl[index], nullptr);
    EXPECT_EQ(free_all_object("ALL"), 0) << "a group that is gone frees nothing";
}

// The group after the last slot fails with 85 and leaves every live group as it was: its record,
// name, instance group, instance and class count; a slot freed later serves the refused name.
TEST_F(AllocGroups, TheGroupAfterTheLastSlotFailsWith85) {
    // What each group looked like when it was made, to be compared with its slot after the
    // refusals.
    struct live_group {
        int index;
        std::string name;
        uint32_t instances;
        uint64_t id;
    };
    std::vector<live_group> mine;
    int taken = 0;
    // Slots run from 1 to ALL_ENTRIES. Those already in use are counted first, so the loop below
    // makes just as many groups as are still free.
    for (int i = 1; i <= ALL_ENTRIES; ++i) taken += All_tbl[i] != nullptr;
    for (int n = 0; taken + static_cast<int>(mine.size()) < ALL_ENTRIES; ++n) {
        live_group g{0, "L" + std::to_string(n), 0, 0};
        g.index = group(g.name, &g.instances);
        ASSERT_GT(g.index, 0) << Errmes;
        // One counted instance per group, which gives each a class count of 1 to check later and
        // lets a single free dissolve it.
        g.id = instance(g.name.c_str(), g.instances);
        mine.push_back(g);
    }
    uint32_t refused = 7;
    EXPECT_EQ(group("LAST", &refused), -85);
    EXPECT_EQ(Errtvl, 85);
    raz_err();
    char generated[ALL_NAME_MAX + 1] = {};
    // A generated name meets the same limit as a given one, and the instance group is set to 0.
    EXPECT_EQ(getNewAllocGroup(generated, sizeof generated, &refused), -85);
    EXPECT_EQ(refused, 0u);
    raz_err();
    for (const live_group& g : mine) {
        SCOPED_TRACE(g.name);
        ASSERT_NE(All_tbl[g.index], nullptr);
        EXPECT_STREQ(All_tbl[g.index]->name, g.name.c_str());
        EXPECT_EQ(All_tbl[g.index]->instances, g.instances);
        EXPECT_NE(obj_tvg_if(g.instances), 0);
        EXPECT_NE(cbu_if(g.id), 0u);
        ASSERT_NE(All_tbl[g.index]->used, nullptr);
        EXPECT_EQ(All_tbl[g.index]->used->count, 1u);
    }
    // This group's only instance goes, so its slot becomes the one free slot in the full table,
    // and LAST has to land on that index.
    ASSERT_EQ(free_abv_buffer(mine.front().name.c_str(), mine.front().id), 0) << Errmes;
    uint32_t instances = 0;
    EXPECT_EQ(group("LAST", &instances), mine.front().index) << "the freed slot serves again";
}

}  // namespace
