/*
 * Checks the per-processor tick parser on fixed text, then OsInfo's queries against the running
 * machine and the environment variables behind its folder lookups. The folder test restores HOME,
 * unsets the other variables it set and clears the root folder it gave, so later tests see the
 * same environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/platform/OsInfo.h"

TEST(OsInfo, ParsesPerProcessorLinesOnly) {
    const char* text =
        "cpu  1000 1000 1000 1000 0 0 0 0 0 0\n"
        "cpu0 10 2 5 100 7 0 0 0 0 0\n"
        "cpu1 20 3 6 200 0 0 0 0 0 0\n"
        "intr 12345\n"
        "ctxt 99\n";
    uint32_t busy = 1, total = 1;
    // Only cpuN lines count and the aggregate "cpu" line is skipped: busy sums the first three
    // fields (10+2+5 and 20+3+6 = 46) and total adds the fourth, idle (100+200), so later fields
    // such as cpu0's 7 are ignored.
    ASSERT_TRUE(OsInfo::parseCpuTicks(text, busy, total));
    EXPECT_EQ(busy, 10u + 2 + 5 + 20 + 3 + 6);
    EXPECT_EQ(total, busy + 300u);
}

TEST(OsInfo, TickSumsWrapAt32Bits) {
    const char* text = "cpu0 4294967295 0 1 0\ncpu1 0 0 0 5\n";
    uint32_t busy, total;
    // 4294967295 + 0 + 1 overflows uint32_t to 0, and total is 0 plus cpu1's idle 5.
    ASSERT_TRUE(OsInfo::parseCpuTicks(text, busy, total));
    EXPECT_EQ(busy, 0u);
    EXPECT_EQ(total, 5u);
}

TEST(OsInfo, NoProcessorLineGivesZero) {
    uint32_t busy = 7, total = 7;
    // With no per-processor line the call returns false and still zeroes both outputs.
    EXPECT_FALSE(OsInfo::parseCpuTicks("cpu  1 2 3 4\nintr 5\n", busy, total));
    EXPECT_EQ(busy, 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_FALSE(OsInfo::parseCpuTicks("", busy, total));
}

TEST(OsInfo, RealMachineFacts) {
    EXPECT_GT(OsInfo::processorCount(), 0);
    EXPECT_FALSE(OsInfo::machineModel().empty());
    EXPECT_EQ(OsInfo::systemName(), "Linux");
    EXPECT_FALSE(OsInfo::systemVersion().empty());
    uint32_t busy, total;
    EXPECT_TRUE(OsInfo::cpuTicks(busy, total));
    EXPECT_GT(total, 0u);
}

TEST(OsInfo, SpecialFoldersFollowEnvironmentAndSettings) {
    setenv("TMPDIR", "/some/tmp/", 1);
    EXPECT_EQ(OsInfo::tempFolder(), "/some/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(OsInfo::tempFolder(), "/tmp");

    const char* oldHome = getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(OsInfo::dataFolder(), "/x/data/vorlix");
    // A relative XDG value is invalid by the XDG rules and ignored.
    setenv("XDG_DATA_HOME", "rel", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(OsInfo::dataFolder(), "/home/u/.local/share/vorlix");
    unsetenv("XDG_DATA_HOME");
    if (oldHome) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");

    setenv("VORLIX_ROOT", "/env/root/", 1);
    EXPECT_EQ(OsInfo::rootFolder(), "/env/root");
    OsInfo::setRootFolder("/given/root");
    EXPECT_EQ(OsInfo::rootFolder(), "/given/root");
    OsInfo::setRootFolder("");
    unsetenv("VORLIX_ROOT");
    EXPECT_EQ(OsInfo::rootFolder(), OsInfo::currentFolder());
}
