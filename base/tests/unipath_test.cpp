/*
 * Tests path handling, file operations and folder creation, in part against a real temporary
 * folder. UniPath normalises separators and keeps a trailing slash, and its components can be
 * read, sliced, appended to or inserted into under rules on absolute paths. It creates folder
 * chains, lists and removes folders, and derives special folders from the environment unless a
 * root folder is given. UniFile splits names and extensions and creates, sizes, copies, moves and
 * removes files. OSUtils creates the folders for a path and names the OS kind. Tests that set the
 * environment or the root folder reset them at their end, since both are process-wide.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "base/system/OSUtils.h"
#include "base/system/UniFile.h"
#include "base/system/UniPath.h"
#include "base/platform/OsInfo.h"
#include "support/TempDir.h"

namespace {

// Collects into a set, so listings compare regardless of the order they come in.
std::set<std::string> toSet(const UniStrArray& a) {
    std::set<std::string> s;
    for (int i = 0; i < a.size(); ++i) s.insert(a.get(i).c_str());
    return s;
}

}  // namespace

TEST(UniPath, SetNormalises) {
    // Backslashes become slashes and a trailing slash is added. A drive prefix or a leading slash
    // counts as absolute, and the empty path becomes "/" with no components. "." and ".." are kept
    // as components, which is why "./x/../y" counts 4.
    struct Case {
        const char* in;
        const char* text;
        int count;
        bool absolute;
    } cases[] = {
        {"a\\b", "a/b/", 2, false},
        {"C:\\x", "C:/x/", 2, true},
        {"", "/", 0, true},
        {"//a//b/", "//a//b/", 2, true},
        {"./x/../y", "./x/../y/", 4, false},
    };
    for (const auto& c : cases) {
        UniPath p(c.in);
        EXPECT_STREQ(p.toString().c_str(), c.text) << c.in;
        EXPECT_EQ(p.getComponentCount(), c.count) << c.in;
        EXPECT_EQ(p.isAbsolute(), c.absolute) << c.in;
        EXPECT_FALSE(p.isUNC());
    }
    UniPath p("/a/b/c/");
    EXPECT_STREQ(p.getComponent(1).c_str(), "b");
    // An index at or past the count, or a negative one, gives an empty string.
    EXPECT_STREQ(p.getComponent(3).c_str(), "");
    EXPECT_STREQ(p.getComponent(-1).c_str(), "");
}

TEST(UniPath, SubPathsAndRoots) {
    UniPath p("/a/b/c/");
    // (1, 0) returns everything from b on. Starting at 0 keeps the leading slash. A count past the
    // end is clamped, and a start at the count gives an empty path with no components.
    EXPECT_STREQ(p.getSubPath(1, 0).toString().c_str(), "b/c/");
    EXPECT_STREQ(p.getSubPath(0, 2).toString().c_str(), "/a/b/");
    EXPECT_STREQ(p.getSubPath(1, 9).toString().c_str(), "b/c/");
    EXPECT_STREQ(p.getSubPath(3, 1).toString().c_str(), "");
    EXPECT_EQ(p.getSubPath(3, 1).getComponentCount(), 0);
    EXPECT_STREQ(UniPath("//srv/x/").getSubPath(0, 1).toString().c_str(), "//srv/");
    EXPECT_STREQ(UniPath("/a/b/").getRootPath(false).toString().c_str(), "/a/");
    // With true, the root path drops the leading slash.
    EXPECT_STREQ(UniPath("/a/b/").getRootPath(true).toString().c_str(), "a/");
}

TEST(UniPath, AppendAndInsert) {
    UniPath x("x/");
    // A relative path refuses an absolute append and stays unchanged; the empty path below accepts
    // one.
    EXPECT_FALSE(x.append("/abs"));
    EXPECT_STREQ(x.toString().c_str(), "x/");
    EXPECT_TRUE(x.append("m/n"));
    EXPECT_STREQ(x.toString().c_str(), "x/m/n/");
    EXPECT_EQ(x.getComponentCount(), 3);

    UniPath empty;
    EXPECT_TRUE(empty.append("/abs/"));
    EXPECT_STREQ(empty.toString().c_str(), "/abs/");

    UniPath ab("a/b/");
    EXPECT_TRUE(ab.insert(UniPath("q"), 1));
    EXPECT_STREQ(ab.toString().c_str(), "a/q/b/");
    EXPECT_EQ(ab.getComponentCount(), 3);
    // An absolute path can only go at position 0 of a relative path, which then becomes absolute.
    // Inserting at 4, the component count, appends at the end.
    EXPECT_FALSE(ab.insert(UniPath("/q"), 1));
    EXPECT_TRUE(ab.insert(UniPath("/r"), 0));
    EXPECT_STREQ(ab.toString().c_str(), "/r/a/q/b/");
    EXPECT_FALSE(ab.insert(UniPath("s"), 0));   // relative before an absolute path
    EXPECT_FALSE(ab.insert(UniPath("/s"), 0));  // absolute into an absolute path
    EXPECT_TRUE(ab.insert(UniPath("t"), 4));
    EXPECT_STREQ(ab.toString().c_str(), "/r/a/q/b/t/");
}

TEST(UniPath, MkdirsListAndRemove) {
    TempDir tmp;
    UniPath deep((tmp / "one/two/three").c_str());
    EXPECT_FALSE(deep.exists());
    EXPECT_TRUE(deep.mkdirs());
    EXPECT_TRUE(deep.exists());
    EXPECT_TRUE(deep.mkdirs());  // all there already
    // The intermediate folders are created with mode 0700.
    EXPECT_EQ(TempDir::mode(tmp / "one/two"), 0700);

    TempDir::write(tmp / "one/a.txt", "a");
    TempDir::write(tmp / "one/b.log", "b");
    TempDir::write(tmp / "one/two/c.txt", "c");
    TempDir::write(tmp / "one/two/three/d.txt", "d");

    UniPath one((tmp / "one").c_str());
    EXPECT_EQ(toSet(one.listFiles()),
              (std::set<std::string>{tmp / "one/a.txt", tmp / "one/b.log"}));
    // The filter returns true for .log names and those files are left out, so in this listing a
    // true result means skip.
    auto noLogs = [](const char* n) { return std::string(n).ends_with(".log"); };
    EXPECT_EQ(toSet(one.listFiles(noLogs, true)),
              (std::set<std::string>{tmp / "one/a.txt", tmp / "one/two/c.txt",
                                     tmp / "one/two/three/d.txt"}));
    EXPECT_EQ(toSet(one.listFolders()), (std::set<std::string>{tmp / "one/two/"}));
    EXPECT_EQ(one.listFolders(nullptr, true).size(), 3);
    // A folder that does not exist lists as empty.
    EXPECT_EQ(UniPath((tmp / "missing").c_str()).listFiles().size(), 0);

    EXPECT_FALSE(deep.remove(false));
    EXPECT_TRUE(deep.exists());
    // Neither call removes a folder that still holds a file; once d.txt is unlinked, remove(true)
    // succeeds.
    EXPECT_FALSE(deep.remove(true));  // not empty
    ASSERT_EQ(unlink((tmp / "one/two/three/d.txt").c_str()), 0);
    EXPECT_TRUE(deep.remove(true));
    EXPECT_FALSE(deep.exists());
}

TEST(UniPath, SpecialFoldersComeFromTheEnvironment) {
    TempDir tmp;
    // The temporary folder is taken from TMPDIR, and the library folder is taken from
    // XDG_DATA_HOME. The root variable and the given root are cleared so the environment decides.
    setenv("TMPDIR", (tmp / "t").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    unsetenv("VORLIX_ROOT");
    OsInfo::setRootFolder("");

    UniPath t = UniPath::getSpecialFolder(UniPath::FOLDER_TEMP, false);
    EXPECT_STREQ(t.toString().c_str(), (tmp / "t/").c_str());
    // With false, the path is only computed; with true, the folder is created, with mode 0700 for
    // the library folder.
    EXPECT_FALSE(t.exists());
    EXPECT_TRUE(UniPath::getSpecialFolder(UniPath::FOLDER_TEMP, true).exists());
    UniPath lib = UniPath::getSpecialFolder(UniPath::FOLDER_LIBRARY, true);
    EXPECT_STREQ(lib.toString().c_str(), (tmp / "data/vorlix/").c_str());
    EXPECT_TRUE(lib.exists());
    EXPECT_EQ(TempDir::mode(tmp / "data/vorlix"), 0700);
    // Kind 4 gives the same path as the library folder, kind 9 gives "/", and kind 0 gives the
    // current directory with a trailing slash.
    EXPECT_STREQ(UniPath::getSpecialFolder(4, false).toString().c_str(), lib.toString().c_str());
    EXPECT_STREQ(UniPath::getSpecialFolder(9, true).toString().c_str(), "/");
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(UniPath::getSpecialFolder(0, false).toString().c_str(),
                 (std::string(cwd) + "/").c_str());

    unsetenv("TMPDIR");
    unsetenv("XDG_DATA_HOME");
}

// A given root keeps every folder of the process below it, whatever the
// environment says; the resource folder can be moved on its own.
TEST(UniPath, GivenRootHoldsEveryFolder) {
    TempDir tmp;
    setenv("TMPDIR", (tmp / "t").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    // A root set in code overrides TMPDIR and XDG_DATA_HOME: temp, library and appdata all go
    // below it.
    OsInfo::setRootFolder(tmp / "root");

    UniPath t = UniPath::getSpecialFolder(UniPath::FOLDER_TEMP, true);
    EXPECT_STREQ(t.toString().c_str(), (tmp / "root/tmp/").c_str());
    EXPECT_EQ(TempDir::mode(tmp / "root/tmp"), 0700);
    EXPECT_STREQ(UniPath::getSpecialFolder(UniPath::FOLDER_LIBRARY, false).toString().c_str(),
                 (tmp / "root/Library/").c_str());
    EXPECT_STREQ(UniPath::getSpecialFolder(UniPath::FOLDER_APPDATA, false).toString().c_str(),
                 (tmp / "root/appdata/").c_str());
    // A resource folder moves only the appdata folder, not the other folders under the root.
    OsInfo::setResourceFolder(tmp / "res");
    EXPECT_STREQ(UniPath::getSpecialFolder(UniPath::FOLDER_APPDATA, false).toString().c_str(),
                 (tmp / "res/").c_str());

    OsInfo::setResourceFolder("");
    OsInfo::setRootFolder("");
    // With neither folder set in code, the root comes from the environment variable instead.
    setenv("VORLIX_ROOT", (tmp / "env").c_str(), 1);
    EXPECT_STREQ(UniPath::getSpecialFolder(UniPath::FOLDER_LIBRARY, false).toString().c_str(),
                 (tmp / "env/Library/").c_str());
    unsetenv("VORLIX_ROOT");
    unsetenv("TMPDIR");
    unsetenv("XDG_DATA_HOME");
}

TEST(UniFile, NamesAndParts) {
    UniFile f("/var/log/x.tar.gz");
    EXPECT_STREQ(f.getName().c_str(), "x.tar.gz");
    // Without its extension, the name loses only the last suffix, so x.tar.gz becomes x.tar.
    EXPECT_STREQ(f.getName(false).c_str(), "x.tar");
    EXPECT_STREQ(f.getExtension().c_str(), "gz");
    EXPECT_STREQ(f.getFolder().toString().c_str(), "/var/log/");
    EXPECT_STREQ(f.getFullPath().c_str(), "/var/log/x.tar.gz");

    UniFile bare("README");
    EXPECT_STREQ(bare.getName(false).c_str(), "README");
    EXPECT_STREQ(bare.getExtension().c_str(), "");
    // A bare name has no folder, so the folder is empty and the full path is the name alone.
    EXPECT_STREQ(bare.getFolder().toString().c_str(), "");
    EXPECT_STREQ(bare.getFullPath().c_str(), "README");

    UniFile joined(UniPath("a\\b"), "c.txt");
    EXPECT_STREQ(joined.getFullPath().c_str(), "a/b/c.txt");
    // A file object that has not been queried reports empty info text and -1 as its info value.
    EXPECT_STREQ(joined.getInfoText().c_str(), "");
    EXPECT_EQ(joined.getInfoValue(), -1);
}

TEST(UniFile, CreateSizeRemove) {
    TempDir tmp;
    UniFile f((tmp / "sub/dir/new.cfg").c_str());
    // Without its folder, create fails unless asked to make the folders; new files get mode 0600.
    EXPECT_FALSE(f.create(false));  // folder missing
    EXPECT_TRUE(f.create(true));
    EXPECT_EQ(TempDir::mode(tmp / "sub/dir/new.cfg"), 0600);
    EXPECT_EQ(f.getSize(), 0);
    TempDir::write(tmp / "sub/dir/new.cfg", "hello");
    // Creating an existing file returns false and leaves its content alone.
    EXPECT_FALSE(f.create(true));  // exists: never truncated
    EXPECT_EQ(TempDir::read(tmp / "sub/dir/new.cfg"), "hello");
    EXPECT_EQ(f.getSize(), 5);
    EXPECT_EQ(f.getLength(), 5);
    EXPECT_TRUE(f.exists());
    EXPECT_FALSE(f.isDirectory());
    EXPECT_TRUE(UniFile((tmp / "sub/dir").c_str()).isDirectory());
    EXPECT_TRUE(f.remove());
    EXPECT_FALSE(f.exists());
    // A missing file reports -1 for both size and length, and a second remove fails.
    EXPECT_EQ(f.getSize(), -1);
    EXPECT_EQ(f.getLength(), -1);
    EXPECT_FALSE(f.remove());
}

TEST(UniFile, CopyAndMove) {
    TempDir tmp;
    std::string big(200000, '\0');
    // The i * 7 pattern fills 200,000 bytes, zero bytes included, so a copy must be exact byte for
    // byte.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    TempDir::write(tmp / "src.bin", big);
    TempDir::write(tmp / "dst.bin", "old");
    UniFile src((tmp / "src.bin").c_str());
    UniFile dst((tmp / "dst.bin").c_str());

    // With false, an existing target is not overwritten.
    EXPECT_FALSE(src.copyTo(dst, false));
    EXPECT_EQ(TempDir::read(tmp / "dst.bin"), "old");
    EXPECT_EQ(TempDir::read(tmp / "src.bin"), big);

    // Onto itself, by the same name or through a link: refused, nothing lost.
    ASSERT_EQ(symlink((tmp / "src.bin").c_str(), (tmp / "link.bin").c_str()), 0);
    // Copying or moving a file onto itself is refused, whether named directly or reached through
    // the symlink, and the source keeps its full content.
    for (const char* name : {"src.bin", "link.bin"}) {
        const UniFile same((tmp / name).c_str());
        EXPECT_FALSE(src.copyTo(same, true)) << name;
        EXPECT_FALSE(src.moveTo(same, true)) << name;
        EXPECT_EQ(TempDir::read(tmp / "src.bin"), big) << name;
    }

    EXPECT_TRUE(src.copyTo(dst, true));
    EXPECT_EQ(TempDir::read(tmp / "dst.bin"), big);

    UniFile moved((tmp / "moved.bin").c_str());
    EXPECT_TRUE(src.moveTo(moved, false));
    EXPECT_FALSE(src.exists());
    EXPECT_EQ(TempDir::read(tmp / "moved.bin"), big);
    // Once the file is moved away, the old name has nothing to copy, and copying into a missing
    // folder fails even with overwrite allowed.
    EXPECT_FALSE(src.copyTo(dst, true));  // source gone
    EXPECT_FALSE(moved.copyTo(UniFile((tmp / "no/such/dir/x").c_str()), true));
}

TEST(OSUtils, CreateFolders) {
    TempDir tmp;
    // With false, the last component is taken as a file name, so only a and a/b are made and no
    // file is created.
    EXPECT_TRUE(OSUtils::createFolders((tmp / "a/b/file.txt").c_str(), false));
    EXPECT_TRUE(UniPath((tmp / "a/b").c_str()).exists());
    EXPECT_FALSE(UniFile((tmp / "a/b/file.txt").c_str()).exists());
    EXPECT_EQ(TempDir::mode(tmp / "a"), 0700);
    // Existing folders are success.
    EXPECT_TRUE(OSUtils::createFolders((tmp / "a/b/file.txt").c_str(), false));
    // With true, the whole path is made as folders, and backslashes work as separators.
    EXPECT_TRUE(OSUtils::createFolders((tmp / "a\\b\\c").c_str(), true));
    EXPECT_TRUE(UniPath((tmp / "a/b/c").c_str()).exists());
    // d is created on the way even though ".." then leads back to a.
    EXPECT_TRUE(OSUtils::createFolders((tmp / "a/./d/..").c_str(), true));
    EXPECT_TRUE(UniPath((tmp / "a/d").c_str()).exists());
    // An empty path, a bare file name and the root are all success with nothing to create.
    EXPECT_TRUE(OSUtils::createFolders("", true));
    EXPECT_TRUE(OSUtils::createFolders("plain.log", false));
    EXPECT_TRUE(OSUtils::createFolders("/", true));
    // A file in the way.
    TempDir::write(tmp / "f", "x");
    // A regular file where a folder is needed makes the call fail.
    EXPECT_FALSE(OSUtils::createFolders((tmp / "f/g/h.txt").c_str(), false));

    // Relative paths are below the current directory.
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The relative path is created below the temporary folder; the old directory is restored
    // afterwards so later tests are not affected.
    ASSERT_EQ(chdir(tmp.str().c_str()), 0);
    EXPECT_TRUE(OSUtils::createFolders("rel/x.log", false));
    EXPECT_TRUE(UniPath("rel").exists());
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(OSUtils, KindsAndDescription) {
    EXPECT_EQ(OSUtils::getOSKind(), 5);
    EXPECT_STREQ(OSUtils::getOSKindName(OSUtils::getOSKind()), "Linux");
    const char* names[] = {"UnknownOS", "Windows", "OS X", "Android", "iOS", "Linux", "UnknownOS"};
    // Kinds 0 and 6 and the negative kind below all map to "UnknownOS", so indexes outside the
    // known range get the same name.
    for (int k = 0; k <= 6; ++k) EXPECT_STREQ(OSUtils::getOSKindName(k), names[k]);
    EXPECT_STREQ(OSUtils::getOSKindName(-1), "UnknownOS");
    std::string d = OSUtils::getOSDescription().c_str();
    // The description joins the system name, the version and the machine model with single spaces.
    EXPECT_EQ(d, OsInfo::systemName() + " " + OsInfo::systemVersion() + " " + OsInfo::machineModel());
}
