/*
 * Checks the application list built by rebuild from an enumeration. A test subclass feeds
 * enumerate so the sort order can be seen, and a listener records the change phases. Through the
 * core, the list is created only on request, refreshed by a named periodic timer that stops when
 * the list is released, and refused when video sharing is off. Publishing the list twice announces
 * the differences as presentation entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/threads/UniTimer.h"
#include "engine/core/ApplicationList.h"
#include "engine/config/VorlixCfg.h"
#include "engine/tests/support/CoreApp.h"

namespace {

using Strings = std::vector<std::string>;

// A list whose enumeration the test sets.
class TestList : public ApplicationList {
public:
    explicit TestList(VorlixCore* core) : ApplicationList(core) {}
    std::vector<std::pair<std::string, std::string>> entries;  // name, id

protected:
    // Appends one entry per pair in vector order; that order is what ties between equal names must
    // keep.
    void enumerate(std::vector<UniRef<ApplicationListEntry>>& out) override {
        for (const auto& [name, id] : entries)
            out.emplace_back(new ApplicationListEntry(UniStr(name.c_str()), UniStr(id.c_str())));
    }
};

struct Phases : ApplicationListListener {
    void onApplicationListChange(int phase) override { seen.push_back(phase); }
    std::vector<int> seen;
};

// Values of one field for every row in order; each row from getRecordAt is released after reading.
Strings column(ApplicationList* list, int field) {
    Strings out;
    for (int i = 0; i < list->size(); ++i) {
        UniRecord* r = list->getRecordAt(i);
        out.emplace_back(r->getValueAt(field).c_str());
        r->release();
    }
    return out;
}

}  // namespace

TEST(ApplicationList, RebuildIsEmptyHereAndTellsTheListenerBothPhases) {
    EngineRoot root;
    VorlixCore core("Vorlix", ProductInfo());
    auto* list = new ApplicationList(&core);
    Phases phases;
    list->setListener(&phases);
    // The base enumeration adds nothing, so rebuild returns 0 with an empty list, and the listener
    // still hears phase 1 then 2.
    EXPECT_EQ(list->rebuild(), 0);
    EXPECT_EQ(list->size(), 0);
    EXPECT_EQ(phases.seen, (std::vector<int>{1, 2}));
    list->release();
}

TEST(ApplicationList, SortedByNameKeepingEqualNamesInEnumerationOrder) {
    EngineRoot root;
    VorlixCore core("Vorlix", ProductInfo());
    auto* list = new TestList(&core);
    list->entries = {{"Zed", "1"}, {"Alpha", "2"}, {"Zed", "3"}, {"Mid", "4"}};
    list->rebuild();
    // Sorting is by name and stable: the Zed with id 1 stays before the one with id 3.
    EXPECT_EQ(column(list, 0), (Strings{"Alpha", "Mid", "Zed", "Zed"}));
    EXPECT_EQ(column(list, 1), (Strings{"2", "4", "1", "3"}));
    list->entries.clear();
    list->rebuild();
    EXPECT_EQ(list->size(), 0);
    list->release();
}

TEST(ApplicationList, CoreCreatesItOnDemandAndRefreshesItOnItsTimer) {
    EngineRoot root;
    writeProduct(root, "localAddresses = loopback\n");
    RecordingApp app;
    VorlixCore& core = app.core();
    core.init();
    core.setUserSettings(UserSettingsParams());
    ASSERT_EQ(core.init(), 0u);

    // Before creation neither lookup nor release finds a list; creating one also starts a 5000 ms
    // refresh timer, and a later lookup returns the same object, each reference released
    // separately.
    EXPECT_EQ(core.getApplicationList(false), nullptr);
    EXPECT_FALSE(core.releaseApplicationList());
    ApplicationList* list = core.getApplicationList(true);
    ASSERT_NE(list, nullptr);
    UniTimer* timer = core.getApplicationListTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_STREQ(timer->getName().c_str(), "Refresh App List");
    EXPECT_EQ(timer->getPeriod(), 5000);
    EXPECT_TRUE(timer->isRunning());
    ApplicationList* again = core.getApplicationList(false);
    EXPECT_EQ(again, list);
    again->release();
    list->release();

    // A 20 ms period makes the timer fire within the wait, which the app sees as a list change.
    timer->setPeriod(20);
    EXPECT_TRUE(app.waitFor("notifyApplicationListChanged"));

    EXPECT_TRUE(core.releaseApplicationList());
    EXPECT_FALSE(timer->isRunning());
    EXPECT_EQ(core.getApplicationList(false), nullptr);

    // With video sharing disabled in the configuration the core no longer creates a list.
    VorlixCfgParams p = core.getCfgParams();
    p.enableVideoShare = false;
    ASSERT_EQ(core.getCfg()->setParams(p, true, true, true), 0);
    EXPECT_EQ(core.getApplicationList(true), nullptr);
}

TEST(ApplicationList, PresentationEntriesAnnounceWhatChangedSinceTheLastRefresh) {
    EngineRoot root;
    RecordingApp app;
    auto* list = new TestList(&app.core());
    list->entries = {{"Editor", "11"}, {"Viewer", "12"}, {"Shell", "13"}};
    list->rebuild();
    app.core().publishPresEntries(list);
    EXPECT_TRUE(app.of("onPresEntry").empty());  // the first list is not announced

    list->entries = {{"Editor", "11"}, {"Viewer 2", "12"}, {"Browser", "14"}};
    list->rebuild();
    app.core().publishPresEntries(list);
    // Against the previous publish: the new id 14 is announced with change type 0, the renamed 12
    // with 2 and the gone 13 with 1, in that order.
    EXPECT_EQ(app.of("onPresEntry"), (Strings{
                                         "{\"op\":\"onPresEntry\",\"entryId\":\"14\",\"changeType\":0}",
                                         "{\"op\":\"onPresEntry\",\"entryId\":\"12\",\"changeType\":2}",
                                         "{\"op\":\"onPresEntry\",\"entryId\":\"13\",\"changeType\":1}",
                                     }));
    list->release();
}
