/*
 * Checks the file-backed UserDefaults store from end to end: values one instance sets and
 * synchronizes come back with their types in a fresh instance that reads the same path. The typed
 * getters turn numbers and booleans into each other but never texts. Saving writes a 0600 file in
 * a 0700 folder by renaming a new file over the old one, and a save that cannot rename fails
 * without leaving a temporary file. Registered defaults answer lookups but are not saved, a file
 * in the wrong layout is refused as a whole, and the standard instance follows the root folder set
 * on OsInfo.
 */
#include "ios/platform/UserDefaults.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <sys/types.h>
#include <string>

#include "base/platform/OsInfo.h"
#include "base/tests/support/TempDir.h"

namespace {

// Returns the whole file as bytes; a path that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Counts the entries other than . and .., or gives 0 when the folder cannot be opened; the tests
// use it to prove that no temporary file is left beside the saved one.
int entriesIn(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        closedir(d);
    }
    return n;
}

TEST(UserDefaults, SavedValuesReadBackWithTheirTypes) {
    TempDir dir;
    const std::string path = dir / "Library/Preferences/UserDefaults.json";
    {
        UserDefaults d(path);
        d.setBool("REMEMBER_CREDENTIALS", true);
        d.setInteger("pip_origin_x", -12);
        d.setInteger("BIG", std::numeric_limits<int64_t>::max());
        d.setDouble("pip_origin_y", 240.0);  // integral, still a double
        d.setDouble("ratio", 0.1);
        d.setString("USER_NAME", "j\"o\\e\n\xc3\xa9");
        // Keys differ by case, so this does not overwrite USER_NAME.
        d.setString("user_name", "lower case is another key");
        d.setStringList("LANGUAGES", {"en", "", "fr"});
        d.setString("GONE", "x");
        d.remove("GONE");
        ASSERT_TRUE(d.synchronize());
    }
    UserDefaults r(path);
    EXPECT_TRUE(std::get<bool>(*r.object("REMEMBER_CREDENTIALS")));
    EXPECT_EQ(std::get<int64_t>(*r.object("pip_origin_x")), -12);
    // int64 max is not exact as a double, so the value must not pass through floating point on its
    // way through the file.
    EXPECT_EQ(r.integerForKey("BIG"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(std::get<double>(*r.object("pip_origin_y")), 240.0);
    EXPECT_EQ(r.doubleForKey("ratio"), 0.1);
    EXPECT_EQ(r.stringForKey("USER_NAME"), "j\"o\\e\n\xc3\xa9");
    EXPECT_EQ(r.stringForKey("user_name"), "lower case is another key");
    EXPECT_EQ(r.stringListForKey("LANGUAGES"), (UserDefaults::StringList{"en", "", "fr"}));
    EXPECT_FALSE(r.object("GONE"));

    // Numbers and booleans read as each other; texts do not turn into numbers.
    EXPECT_EQ(r.integerForKey("REMEMBER_CREDENTIALS"), 1);
    EXPECT_TRUE(r.boolForKey("pip_origin_x"));
    EXPECT_EQ(r.integerForKey("pip_origin_y"), 240);
    // A text read through a number getter gives 0, and a number read through the string getter
    // gives an empty string, rather than a parsed or formatted value.
    EXPECT_EQ(r.integerForKey("USER_NAME"), 0);
    EXPECT_EQ(r.stringForKey("pip_origin_x"), "");
    EXPECT_FALSE(r.boolForKey("missing"));
}

TEST(UserDefaults, FileIsPrivateAndReplacedWhole) {
    TempDir dir;
    const std::string folder = dir / "Library/Preferences";
    const std::string path = folder + "/UserDefaults.json";
    UserDefaults d(path);
    d.setString("A", "1");
    ASSERT_TRUE(d.synchronize());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The inode of the first save tells a new file renamed into place apart from a rewrite in
    // place.
    const ino_t first = [&] {
        struct stat s {};
        stat(path.c_str(), &s);
        return s.st_ino;
    }();

    d.setString("A", "2");
    ASSERT_TRUE(d.synchronize());
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A new file renamed over the old one: a reader never sees half of it.
    EXPECT_NE(st.st_ino, first);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entriesIn(folder), 1) << "no temporary file is left behind";
    EXPECT_EQ(UserDefaults(path).stringForKey("A"), "2");

    // A save that cannot replace the file fails and leaves nothing behind
    // (a folder standing where the file goes stops the rename, even for root).
    const std::string blocked = folder + "/blocked.json";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    UserDefaults b(blocked);
    b.setString("A", "3");
    EXPECT_FALSE(b.synchronize());
    // The folder holds the saved UserDefaults.json plus the blocked folder itself, so no temporary
    // file remains.
    EXPECT_EQ(entriesIn(folder), 2);
    EXPECT_EQ(entriesIn(blocked), 0);
}

TEST(UserDefaults, RegistrationDomainIsAnsweredButNeverSaved) {
    TempDir dir;
    const std::string path = dir / "prefs.json";
    UserDefaults d(path);
    d.registerDefaults({{"CURRENTLY_LOGGED_IN", false}, {"PREFERRED_NUMBER", std::string("911")}});
    // A second registration merges into the first: PREFERRED_NUMBER becomes 112 and VOLUME is
    // added, while CURRENTLY_LOGGED_IN stays.
    d.registerDefaults({{"PREFERRED_NUMBER", std::string("112")}, {"VOLUME", 0.5}});
    EXPECT_EQ(d.stringForKey("PREFERRED_NUMBER"), "112");
    EXPECT_EQ(d.doubleForKey("VOLUME"), 0.5);
    d.setBool("CURRENTLY_LOGGED_IN", true);
    EXPECT_TRUE(d.boolForKey("CURRENTLY_LOGGED_IN"));
    d.remove("CURRENTLY_LOGGED_IN");
    // Removing the saved value uncovers the registered false again, so the key still has an
    // object.
    EXPECT_FALSE(d.boolForKey("CURRENTLY_LOGGED_IN"));
    ASSERT_TRUE(d.object("CURRENTLY_LOGGED_IN"));
    d.setString("PREFERRED_NUMBER", "999");
    ASSERT_TRUE(d.synchronize());

    UserDefaults r(path);
    EXPECT_EQ(r.stringForKey("PREFERRED_NUMBER"), "999");
    EXPECT_FALSE(r.object("VOLUME")) << "registered defaults are not written";
    EXPECT_EQ(readFile(path).find("VOLUME"), std::string::npos);
}

TEST(UserDefaults, UnreadableFilesKeepTheValues) {
    TempDir dir;
    const std::string path = dir / "prefs.json";
    const char* bad[] = {
        "",                          // empty
        "{\"A\": 1}",                // not our layout
        "[[\"A\", 1], [\"B\"]]",     // a pair without its value
        "[[\"A\", 1], [2, 3]]",      // a key that is not a text
        "[[\"A\", 1]",               // cut short
        "[[\"L\", [\"x\", 1]]]",     // a list holding a number
    };
    for (const char* text : bad) {
        // Each pass makes a new instance that holds KEEP in memory, then overwrites the file under
        // it. reload must fail and keep KEEP, and a fresh instance must find no A, so a file that
        // breaks partway is not partly loaded.
        SCOPED_TRACE(text);
        UserDefaults d(path);
        d.setString("KEEP", "me");
        TempDir::write(path, text);
        EXPECT_FALSE(d.reload());
        EXPECT_EQ(d.stringForKey("KEEP"), "me");
        EXPECT_FALSE(UserDefaults(path).object("A"));
    }

    // A number JSON cannot hold is left out instead of breaking the file.
    UserDefaults d(path);
    // NaN has no JSON form; the save still succeeds and only that key is dropped.
    d.setDouble("NAN", std::nan(""));
    d.setInteger("OK", 1);
    ASSERT_TRUE(d.synchronize());
    UserDefaults r(path);
    EXPECT_FALSE(r.object("NAN"));
    EXPECT_EQ(r.integerForKey("OK"), 1);
}

TEST(UserDefaults, StandardOneLivesUnderTheRoot) {
    TempDir dir;
    // Sets a process-wide root, and both standardPath and the standard instance follow it.
    OsInfo::setRootFolder(dir.str());
    EXPECT_EQ(UserDefaults::standardPath(), dir / "Library/Preferences/UserDefaults.json");
    UserDefaults::standard().setInteger("X", 5);
    ASSERT_TRUE(UserDefaults::standard().synchronize());
    EXPECT_EQ(UserDefaults(UserDefaults::standardPath()).integerForKey("X"), 5);
}

}  // namespace
