#pragma once

// Two vorlixd on 127.0.0.1 with the test-pattern camera: B answers, A calls
// B and stays in the call. Each runs in its own root below the test's
// folder and logs to <name>.log there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "net/tests/support/tls_support.h"

struct TwoEngines : ::testing::Test {
    static constexpr const char* kCamera = "Test Pattern Camera";

    // Starts B with bArgs, then A calling B with aArgs (both beside the
    // common options).
    void startPair(const std::vector<std::string>& aArgs, const std::vector<std::string>& bArgs) {
        const int portB = tls_test::freePort();
        ASSERT_TRUE(b.start(with(common("b", portB), bArgs, {"--autoanswer"}), 120)) << b.child.output();
        ASSERT_TRUE(a.start(with(common("a", tls_test::freePort()), aArgs,
                                 {"--call", "sip:b@127.0.0.1:" + std::to_string(portB), "--duration", "100"}),
                            120))
            << a.child.output();
    }
    // Stops both; with the variable set to a folder, the test's files are
    // copied there to look at.
    void stopPair(const char* keepVariable) {
        EXPECT_EQ(a.stop(), 0);
        EXPECT_EQ(b.stop(), 0);
        if (const char* keep = std::getenv(keepVariable))
            tls_test::runCommand({"cp", "-r", std::string(dir / "."), keep});
    }

    TempDir dir;
    Engine a, b;

private:
    std::vector<std::string> common(const std::string& name, int port) {
        return {"--root", dir / name, "--sip-port", std::to_string(port), "--camera", kCamera,
                "--appdata", VORLIX_TEST_DATA "/../../../appdata", "--log", dir / (name + ".log")};
    }
    static std::vector<std::string> with(std::vector<std::string> v, const std::vector<std::string>& more,
                                         const std::vector<std::string>& last) {
        v.insert(v.end(), more.begin(), more.end());
        v.insert(v.end(), last.begin(), last.end());
        return v;
    }
};
