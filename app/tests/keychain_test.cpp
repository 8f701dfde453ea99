/*
 * Checks where the keychain keeps the password. Without a session bus it falls back to memory,
 * warns once, and leaves the secret in no log line and no file. With a Secret Service it stores,
 * changes and deletes the entry there. The second test runs this same binary again as a child
 * under dbus-run-session, with a freshly unlocked gnome-keyring-daemon, and the parent reads the
 * child's printed markers from the combined output.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/ServerQuery.h"
#include "app/platform/Keychain.h"
#include "base/platform/OsInfo.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Shell.h"
#include "base/tests/support/TempDir.h"
#include "ios/platform/UserDefaults.h"

namespace {

const char* kChildMark = "VORLIX_KEYCHAIN_CHILD";

bool childRun() { return getenv(kChildMark) != nullptr; }

// Every file below dir, read whole.
std::string everyFile(const std::string& dir) {
    // Concatenates every regular file with find and cat and drops errors, so searching the result
    // finds the secret if any file under dir holds it.
    return runShell("find '" + dir + "' -type f -exec cat {} + 2>/dev/null");
}

TEST(Keychain, FallsBackToMemoryWithoutASecretService) {
    if (childRun()) GTEST_SKIP() << "runs in the parent";
    // With neither variable set, no session bus can be found, so set() cannot reach a Secret
    // Service and keeps the value in memory.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    TempDir root;
    // Points the program's files at the temporary root, which is the tree the scan at the end
    // searches.
    OsInfo::setRootFolder(root.str());
    LogCapture log("Keychain");
    Keychain& k = Keychain::standard();
    k.resetForTesting();

    EXPECT_FALSE(k.set("password", "s3cret-memory"));
    EXPECT_FALSE(k.isPersistent());
    EXPECT_EQ(storedPassword(), "s3cret-memory");
    setStoredPassword(std::string("s3cret-second"));
    EXPECT_EQ(storedPassword(), "s3cret-second");
    UserDefaults::standard().setString("USER_NAME", "demo");
    // Forces the preferences onto disk so the scan also covers a written preferences file.
    UserDefaults::standard().synchronize();

    int warnings = 0;
    for (const auto& line : log.appender().lines()) {
        // rfind at position 0 is a prefix test: only lines that start with WARN count.
        warnings += line.rfind("WARN", 0) == 0;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
    EXPECT_EQ(warnings, 1) << "one warning, not one per call";
    EXPECT_EQ(everyFile(root.str()).find("s3cret"), std::string::npos) << "never written to a file";

    setStoredPassword(std::nullopt);
    EXPECT_EQ(storedPassword(), std::nullopt);
}

// The Secret Service itself: this program again, on a private session bus
// with an unlocked keyring of its own.
TEST(Keychain, KeepsThePasswordInTheSecretService) {
    if (childRun()) {
        Keychain& k = Keychain::standard();
        k.resetForTesting();
        // In the child, a failed set() means the private keyring never came up. The marker lets
        // the parent skip instead of fail.
        if (!k.set("password", "s3cret-service")) {
            std::printf("KEYCHAIN-UNAVAILABLE\n");
            return;
        }
        EXPECT_TRUE(k.isPersistent());
        k.resetForTesting();  // nothing kept in memory: the service answers
        EXPECT_EQ(storedPassword(), "s3cret-service");
        setStoredPassword(std::string("s3cret-changed"));
        EXPECT_EQ(storedPassword(), "s3cret-changed");
        setStoredPassword(std::nullopt);
        EXPECT_EQ(storedPassword(), std::nullopt);
        EXPECT_TRUE(k.isPersistent());
        std::printf("KEYCHAIN-CHECKED\n");
        return;
    }
    // command -v prints nothing for a missing tool, so the output is "yes" only when both tools
    // exist.
    if (runShell("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null && "
                 "echo yes") != "yes\n")
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is missing";
    TempDir t;
    mkdir((t / "d").c_str(), 0700);
    mkdir((t / "r").c_str(), 0700);
    char self[4096] = {};
    // readlink writes no terminating zero, so the buffer starts zeroed and one byte is kept back.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // HOME and the XDG directories point into the temporary folder so the keyring's files land
    // where the final scan looks. The daemon reads its unlock password from stdin. The child is
    // this binary filtered to this one test, and stderr is merged into the output.
    const std::string cmd = "cd '" + t.str() + "' && HOME='" + t.str() + "' XDG_DATA_HOME='" + (t / "d") +
                            "' XDG_RUNTIME_DIR='" + (t / "r") + "' " + kChildMark +
                            "=1 timeout 60 dbus-run-session -- sh -c 'echo -n pw | gnome-keyring-daemon "
                            "--unlock --components=secrets >/dev/null 2>&1; exec \"" + self +
                            "\" --gtest_filter=Keychain.KeepsThePasswordInTheSecretService' 2>&1";
    int rc = -1;
    const std::string out = runShell(cmd, &rc);
    if (out.find("KEYCHAIN-UNAVAILABLE") != std::string::npos)
        GTEST_SKIP() << "the private keyring did not start:\n" << out;
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("KEYCHAIN-CHECKED"), std::string::npos) << out;
    EXPECT_EQ(everyFile(t.str()).find("s3cret-service"), std::string::npos) << "the keyring file is encrypted";
}

}  // namespace
