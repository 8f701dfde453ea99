/*
 * Tests UniConfig, a key-value store parsed from text or a file and written back as "key = value"
 * lines ending in CRLF. Also tests UniConfigSections, the same for [section] blocks, and
 * ConfigFileObserver, which watches a file on its own thread and calls a handler when the file's
 * size changes. LogCapture supplies a logger whose output the tests search for warnings and
 * errors. Files are made under a TempDir, and countFiles checks that saves leave no extra file
 * behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/config/ConfigFileObserver.h"
#include "base/streams/FileStream.h"
#include "base/config/UniConfig.h"
#include "base/config/UniConfigSections.h"
#include "base/containers/UniMap.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

// Skips names starting with a dot, which covers . and .. as well as hidden files. A folder that
// cannot be opened counts 0.
int countFiles(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

// Lines starting with #, ! or ; are comments. A line without "=" gives no entry. The second "a" is
// skipped with a warning, so the first value 1 stays. "=x" gives key x with an empty value, while
// a lone "=" is skipped as an empty key. The result is four entries, a, b, x and c, and getKeyAt
// past the end returns "".
TEST(UniConfig, ParsesFlatLines) {
    LogCapture log("test.UniConfig.parse");
    UniConfig c(log.logger(), true, UniConfig::BOOL_WORDS);
    c.parse("a=1\n# comment = x\n! bang=1\n; semi=1\nb = x = y\na=9\nnoequals\n=x\n  \t c\t=\t3 \t\n=\n");
    EXPECT_EQ(c.size(), 4);
    EXPECT_STREQ(c.getString("a", "").c_str(), "1");
    // Only the first '=' separates key and value.
    EXPECT_STREQ(c.getString("b", "").c_str(), "x = y");
    EXPECT_TRUE(c.containsKey("x"));
    EXPECT_STREQ(c.getString("x", "d").c_str(), "");
    // Lines are trimmed of blanks and tabs, as keys are.
    EXPECT_STREQ(c.getString("c", "").c_str(), "3");
    EXPECT_FALSE(c.containsKey("# comment"));
    EXPECT_TRUE(log.appender().contains(
        "WARN |UniConfig::parse() skipping a duplicated key [filename = \"\"; key = \"a\"]"));
    EXPECT_TRUE(log.appender().contains("UniConfig::parse() skipping an empty key [filename = \"\"]"));
    EXPECT_STREQ(c.getKeyAt(0).c_str(), "a");
    EXPECT_STREQ(c.getKeyAt(3).c_str(), "c");
    EXPECT_STREQ(c.getKeyAt(4).c_str(), "");
}

// Values holding '=' (a Base64 token, a URL query) read back whole after a
// save, and lines written by hand before read as they always did.
TEST(UniConfig, ValuesWithEqualsReadBackWhole) {
    TempDir dir;
    const std::string path = dir / "keys.cfg";
    const char* values[] = {"dG9rZW4=", "YQ==", "https://h.example/p?a=1&b=2", "=lead", "tail=", "a == b"};
    {
        // Each value holds "=" at its start, its end or twice. All must come back unchanged after
        // save and reloadFrom.
        UniConfig c(nullptr, true, UniConfig::BOOL_WORDS);
        c.setFileName(path.c_str());
        for (size_t i = 0; i < std::size(values); ++i) c.setString(("k" + std::to_string(i)).c_str(), values[i]);
        ASSERT_TRUE(c.save());
    }
    UniConfig back(nullptr, true, UniConfig::BOOL_WORDS);
    ASSERT_TRUE(back.reloadFrom(path.c_str()));
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_STREQ(back.getString(("k" + std::to_string(i)).c_str(), "").c_str(), values[i]) << i;

    UniConfig old(nullptr, true, UniConfig::BOOL_WORDS);
    // In hand-written text a leading "=" still makes the rest a key with an empty value, and
    // blanks around both key and value are trimmed.
    old.parse("plain = 1\r\n=lonely\r\nspaced   =   x  \r\n");
    EXPECT_STREQ(old.getString("plain", "").c_str(), "1");
    EXPECT_TRUE(old.containsKey("lonely"));
    EXPECT_STREQ(old.getString("spaced", "").c_str(), "x");
}

// A key that a save would write as a comment line is refused on load,
// and the comment test trims tabs as the key does: what loads, saves and
// loads again unchanged.
TEST(UniConfig, KeysSurviveSaveAndReload) {
    const struct {
        const char* text;
        int entries;
    } cases[] = {
        {"=!", 0},  {"=#a", 0}, {"=;x=1", 0}, {"\t#a=1", 0}, {" \t!a = 1", 0},
        {"\ta=1", 1}, {"=x", 1},  {"a#=1", 1}, {"a = #1", 1},
    };
    // Each text is parsed, written with toString, and parsed again, and both written forms must
    // match. Keys that would start with #, ! or ; once trimmed, including through a leading "=",
    // give no entry. A # later in a key or value is kept.
    for (const auto& c : cases) {
        LogCapture log("test.UniConfig.comments");
        UniConfig first(log.logger(), true, UniConfig::BOOL_WORDS);
        first.parse(c.text);
        EXPECT_EQ(first.size(), c.entries) << c.text;
        UniConfig again(nullptr, true, UniConfig::BOOL_WORDS);
        again.parse(first.toString().c_str());
        EXPECT_STREQ(again.toString().c_str(), first.toString().c_str()) << c.text;
    }
    LogCapture log("test.UniConfig.comments");
    UniConfig c(log.logger(), true, UniConfig::BOOL_WORDS);
    c.parse("=#a\n");
    EXPECT_TRUE(log.appender().contains(
        "UniConfig::parse() skipping a key that reads as a comment [filename = \"\"; key = \"#a\"]"));
}

// The four texts use LF, CRLF, a lone CR, and blank lines between entries, and all give two
// entries. With the flag true keys match exactly. With false, lookups ignore case but getKeyAt
// returns the key as written.
TEST(UniConfig, LineEndingsAndCase) {
    for (const char* text : {"k1=v1\nK2 = v2\n", "k1=v1\r\nK2 = v2\r\n", "k1=v1\rK2 = v2", "\r\n\r\nk1=v1\n\nK2=v2"}) {
        UniConfig sensitive(nullptr, true, 0);
        sensitive.parse(text);
        EXPECT_EQ(sensitive.size(), 2) << text;
        EXPECT_STREQ(sensitive.getString("K2", "").c_str(), "v2");
        EXPECT_FALSE(sensitive.containsKey("k2"));

        UniConfig insensitive(nullptr, false, 0);
        insensitive.parse(text);
        EXPECT_STREQ(insensitive.getString("k2", "").c_str(), "v2");
        EXPECT_STREQ(insensitive.getKeyAt(1).c_str(), "K2");
    }
    UniConfig dup(nullptr, false, 0);
    dup.parse("Key=1\nKEY=2\n");
    // Key and KEY are the same key when case is ignored, so the second is skipped and 1 stays.
    EXPECT_EQ(dup.size(), 1);
    EXPECT_EQ(dup.getInt("key", 0), 1);
}

// With BOOL_WORDS, TRUE and false are read, and anything else returns the default, yes and 1
// included. With BOOL_DIGITS only 1 and 0 count. A present but empty value makes getInt return 0,
// not the default. setBool writes the form its own mode reads back: 1 for digits, false for words.
TEST(UniConfig, TypedValues) {
    UniConfig words(nullptr, true, UniConfig::BOOL_WORDS);
    words.parse("t=TRUE\nf=false\ny=yes\none=1\nn=42\nneg=-7\nd=2.5\nempty=\n");
    EXPECT_TRUE(words.getBool("t", false));
    EXPECT_FALSE(words.getBool("f", true));
    EXPECT_TRUE(words.getBool("y", true));
    EXPECT_FALSE(words.getBool("y", false));
    EXPECT_FALSE(words.getBool("one", false));  // digits are not words
    EXPECT_TRUE(words.getBool("missing", true));
    EXPECT_EQ(words.getInt("n", 0), 42);
    EXPECT_EQ(words.getInt("neg", 0), -7);
    EXPECT_EQ(words.getInt("missing", 17), 17);
    EXPECT_EQ(words.getInt("empty", 17), 0);
    EXPECT_DOUBLE_EQ(words.getDouble("d", 0), 2.5);
    EXPECT_DOUBLE_EQ(words.getDouble("missing", 1e-9), 1e-9);
    EXPECT_STREQ(words.getString("empty", "def").c_str(), "");

    UniConfig digits(nullptr, true, UniConfig::BOOL_DIGITS);
    digits.parse("a=1\nb=0\nc=true\n");
    EXPECT_TRUE(digits.getBool("a", false));
    EXPECT_FALSE(digits.getBool("b", true));
    EXPECT_FALSE(digits.getBool("c", false));
    EXPECT_TRUE(digits.getBool("c", true));

    digits.setBool("x", true);
    words.setBool("x", false);
    EXPECT_STREQ(digits.getString("x", "").c_str(), "1");
    EXPECT_STREQ(words.getString("x", "").c_str(), "false");
    digits.setInt("i", -12);
    EXPECT_STREQ(digits.getString("i", "").c_str(), "-12");
}

// setString with an empty key is ignored, and setting an existing key moves it to the end.
// toString writes "key = value" with CRLF, so an empty value leaves "b = ". getAt out of range
// returns false and clears k and v.
TEST(UniConfig, SetRemoveAndWrittenForm) {
    UniConfig c(nullptr, true, 0);
    c.setString("a", "1");
    c.setString("b", "");
    c.setString("c", "3");
    c.setString("", "ignored");
    EXPECT_EQ(c.size(), 3);
    c.setString("a", "again");  // moves to the end
    EXPECT_STREQ(c.toString().c_str(), "b = \r\nc = 3\r\na = again\r\n");
    EXPECT_TRUE(c.containsValue("again"));
    EXPECT_FALSE(c.containsValue("1"));
    UniStr k, v;
    EXPECT_TRUE(c.getAt(2, k, v));
    EXPECT_STREQ(k.c_str(), "a");
    EXPECT_STREQ(v.c_str(), "again");
    EXPECT_FALSE(c.getAt(3, k, v));
    EXPECT_TRUE(k.isEmpty() && v.isEmpty());

    // The written form reads back the same, empty value included.
    UniConfig back(nullptr, true, 0);
    back.parse(c.toString());
    EXPECT_STREQ(back.toString().c_str(), c.toString().c_str());
    EXPECT_TRUE(back.containsKey("b"));

    c.remove("c");
    EXPECT_STREQ(c.toString().c_str(), "b = \r\na = again\r\n");
    EXPECT_STREQ(c.getString("a", "").c_str(), "again");
    c.clear();
    EXPECT_TRUE(c.isEmpty());
}

// Replacing keys in any order keeps every look-up pointing at its own
// entry, and each replaced key ends up last.
TEST(UniConfig, ReplacingKeysKeepsLookupsRight) {
    UniConfig c;
    for (int i = 0; i < 8; ++i) c.setString(("k" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    for (int i : {3, 0, 7, 3, 5}) c.setString(("k" + std::to_string(i)).c_str(), ("v" + std::to_string(i)).c_str());
    // After k0 to k7 are set in order, replacing 3, 0, 7, 3 and 5 moves each key to the end in the
    // order of its last replacement. The second replacement of k3 puts it after k7, and k5 comes
    // last.
    const char* order[] = {"k1", "k2", "k4", "k6", "k0", "k7", "k3", "k5"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(c.getKeyAt(i).c_str(), order[i]) << i;
    for (int i = 0; i < 8; ++i) {
        const bool replaced = i == 0 || i == 3 || i == 5 || i == 7;
        EXPECT_STREQ(c.getString(("k" + std::to_string(i)).c_str(), "").c_str(),
                     ((replaced ? "v" : "") + std::to_string(i)).c_str());
    }
    c.remove("k2");
    c.setString("k6", "last");
    // Removing k2 leaves seven entries, so k6, moved last, sits at index 6.
    EXPECT_STREQ(c.getKeyAt(6).c_str(), "k6");
    EXPECT_STREQ(c.getString("k4", "").c_str(), "4");
    EXPECT_STREQ(c.getString("k5", "").c_str(), "v5");
}

TEST(UniConfig, LoadSaveAndErrors) {
    TempDir tmp;
    LogCapture log("test.UniConfig.files");
    std::string path = tmp / "settings.cfg";
    TempDir::write(path, "a = 1\r\nb = 2\r\n");

    // The path constructor loads the file at once. save writes CRLF lines with mode 0600 and
    // leaves just the one file in the folder.
    UniConfig c(path.c_str(), log.logger(), true, 0);
    EXPECT_EQ(c.size(), 2);
    EXPECT_EQ(c.getLastError(), 0);
    c.setString("c", "3");
    ASSERT_TRUE(c.save());
    EXPECT_EQ(TempDir::read(path), "a = 1\r\nb = 2\r\nc = 3\r\n");
    EXPECT_EQ(TempDir::mode(path), 0600);
    EXPECT_EQ(countFiles(tmp.str()), 1);

    // An empty file is a failed reload that keeps the settings.
    TempDir::write(path, "");
    // A reload from an empty file fails and keeps the three entries. A missing file does the same,
    // sets ERROR_READ, and logs the reader's error code.
    EXPECT_FALSE(c.reload());
    EXPECT_EQ(c.size(), 3);
    // A missing file likewise, with the error code and text.
    std::string missing = tmp / "missing.cfg";
    c.setFileName(missing.c_str());
    EXPECT_FALSE(c.reload());
    EXPECT_EQ(c.getLastError(), UniConfig::ERROR_READ);
    EXPECT_EQ(c.size(), 3);
    EXPECT_TRUE(log.appender().contains("ERROR|UniConfig::reload() ERROR_READ: cannot open file [filename = \"" +
                                        missing + "\"; ReaderFile error code = -2]"));

    // Saving into a folder that does not exist.
    std::string nofolder = tmp / "no/such.cfg";
    c.setFileName(nofolder.c_str());
    EXPECT_FALSE(c.save());
    EXPECT_EQ(c.getLastError(), UniConfig::ERROR_WRITE);
    EXPECT_TRUE(log.appender().contains("UniConfig::save() ERROR_WRITE: cannot open file [filename = \"" + nofolder));

    // reloadFrom reads once and leaves no file name behind.
    TempDir::write(path, "z=26\n");
    // reloadFrom replaces the entries, so the size drops to 1, but keeps no path. save and reload
    // then fail with ERROR_UNSUPPORTED, and so does reloadFrom(nullptr), all without touching the
    // entry.
    c.setFileName(nullptr);
    EXPECT_TRUE(c.reloadFrom(path.c_str()));
    EXPECT_EQ(c.getInt("z", 0), 26);
    EXPECT_EQ(c.size(), 1);
    EXPECT_STREQ(c.getFileName().c_str(), "");
    EXPECT_FALSE(c.save());
    EXPECT_EQ(c.getLastError(), UniConfig::ERROR_UNSUPPORTED);
    EXPECT_TRUE(log.appender().contains("UniConfig::save() ERROR_UNSUPPORTED: filename not specified in constructor"));
    EXPECT_FALSE(c.reloadFrom(nullptr));
    EXPECT_TRUE(log.appender().contains("UniConfig::reloadFrom() ERROR_UNSUPPORTED: filename not specified"));
    EXPECT_FALSE(c.reload());
    EXPECT_TRUE(log.appender().contains("UniConfig::reload() ERROR_UNSUPPORTED: filename not specified in constructor"));
    EXPECT_EQ(c.size(), 1);
}

// The child caps file size at 4096 bytes and ignores SIGXFSZ, so writing past the cap fails as an
// error instead of killing the process. 2000 keys make the text well over the cap. The child exits
// 0 only when save failed with ERROR_WRITE, and the parent then finds the old content and one
// file.
TEST(UniConfig, SaveInterruptedBeforeRenameKeepsOldFile) {
    TempDir tmp;
    std::string path = tmp / "keep.cfg";
    std::string old = "original = content\r\n";
    TempDir::write(path, old);

    // The child cannot write more than 4 KiB, so the save fails half way.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &rl);
        UniConfig c(nullptr, true, 0);
        c.setFileName(path.c_str());
        for (int i = 0; i < 2000; ++i) c.setInt(("key" + std::to_string(i)).c_str(), i);
        bool ok = c.save();
        _exit(ok ? 1 : (c.getLastError() == UniConfig::ERROR_WRITE ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TempDir::read(path), old);
    EXPECT_EQ(countFiles(tmp.str()), 1);  // no temporary file left
}

// Lines before the first header are ignored. A tab after "=" stays in the value, so t reads
// "\tvalue". After the empty header [], lines are skipped until the next header. The repeated
// [one] adds to the existing section, giving it b, t and later. An unknown section reports size -1
// and returns the given defaults.
TEST(UniConfigSections, ParsesSections) {
    LogCapture log("test.UniConfigSections");
    TempDir tmp;
    std::string path = tmp / "s.ini";
    TempDir::write(path,
                   "before=ignored\r\n"
                   "[ one ]\r\n"
                   "b = x = y\r\n"
                   "t =\tvalue\r\n"
                   "# c=1\r\n"
                   "noequals\r\n"
                   "b = dup\r\n"
                   " = nokey\r\n"
                   "[]\r\n"
                   "lost=1\r\n"
                   "[two]\r\n"
                   "n = 5\r\n"
                   "[one]\r\n"
                   "later = yes\r\n");
    UniConfigSections s(true, path.c_str(), log.logger(), true, UniConfig::BOOL_DIGITS);
    EXPECT_EQ(s.getSectionCount(), 2);
    EXPECT_STREQ(s.getSectionNameAt(0).c_str(), "one");
    EXPECT_STREQ(s.getSectionNameAt(1).c_str(), "two");
    EXPECT_STREQ(s.getSectionNameAt(-1).c_str(), "");
    EXPECT_STREQ(s.getSectionNameAt(2).c_str(), "");
    EXPECT_STREQ(s.getString("one", "b", "").c_str(), "x = y");
    EXPECT_STREQ(s.getString("one", "t", "").c_str(), "\tvalue");
    EXPECT_STREQ(s.getString("one", "later", "").c_str(), "yes");
    EXPECT_EQ(s.getSectionSize("one"), 3);
    EXPECT_EQ(s.getSectionSize("nope"), -1);
    EXPECT_FALSE(s.containsKey("one", "before"));
    EXPECT_FALSE(s.containsKey("two", "lost"));
    EXPECT_EQ(s.getInt("two", "n", 0), 5);
    EXPECT_EQ(s.getInt("nope", "n", 7), 7);
    EXPECT_STREQ(s.getString("nope", "n", "d").c_str(), "d");
    EXPECT_TRUE(log.appender().contains("UniConfigSections::parse() found a duplicated sectionName; values will be inserted in the existing section [filename = \"" + path + "\"; sectioName = \"one\"]"));
    EXPECT_TRUE(log.appender().contains("UniConfigSections::parse() found an empty sectionName; values will be skipped"));
    EXPECT_TRUE(log.appender().contains("UniConfigSections::parse() skipping a duplicated key [filename = \"" + path + "\"; sectionName = \"one\"; key = \"b\"]"));
    EXPECT_TRUE(log.appender().contains("UniConfigSections::parse() skipping an empty key [filename = \"" + path + "\"; sectionName = \"one\"]"));

    // LF-only gives the same.
    UniConfigSections lf(false, nullptr, nullptr, true, 0);
    lf.parse("[a]\nk=v\n[b]\nk=w\n");
    EXPECT_STREQ(lf.getString("b", "k", "").c_str(), "w");
    // toString writes a blank line after each section, all with CRLF.
    EXPECT_STREQ(lf.toString().c_str(), "[a]\r\nk = v\r\n\r\n[b]\r\nk = w\r\n\r\n");
}

TEST(UniConfigSections, EditAndSave) {
    TempDir tmp;
    std::string path = tmp / "out.ini";
    // Sections are created on first set and keep the spelling first used, Net and Audio. Later
    // lookups ignore case in section names and keys, and containsValue ignores it in values too.
    UniConfigSections s(false, path.c_str(), nullptr, false, UniConfig::BOOL_WORDS);
    EXPECT_EQ(s.getSectionCount(), 0);
    s.setString("Net", "host", "example");
    s.setInt("net", "port", 5060);
    s.setBool("Audio", "aec", true);
    EXPECT_EQ(s.getSectionCount(), 2);
    EXPECT_EQ(s.getInt("NET", "PORT", 0), 5060);
    EXPECT_TRUE(s.getBool("audio", "AEC", false));
    EXPECT_TRUE(s.containsValue("net", "EXAMPLE"));
    EXPECT_STREQ(s.getKeyAt("net", 1).c_str(), "port");
    EXPECT_STREQ(s.getKeyAt("none", 0).c_str(), "");
    UniStr k("stale"), v("stale");
    EXPECT_FALSE(s.getAt("none", 0, k, v));
    EXPECT_TRUE(k.isEmpty() && v.isEmpty());

    EXPECT_STREQ(s.getSectionText("net", true).c_str(), "[net]\r\nhost = example\r\nport = 5060\r\n");
    EXPECT_STREQ(s.getSectionText("net", false).c_str(), "host = example\r\nport = 5060\r\n");
    EXPECT_STREQ(s.getSectionText("none", true).c_str(), "");

    // The returned map is the caller's to delete. An unknown section gives null.
    UniMapStrStr* m = s.getSection("Net", false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->size(), 2);
    EXPECT_STREQ(m->get("HOST").c_str(), "example");
    delete m;
    EXPECT_EQ(s.getSection("none", false), nullptr);

    ASSERT_TRUE(s.save());
    EXPECT_EQ(TempDir::read(path), "[Net]\r\nhost = example\r\nport = 5060\r\n\r\n[Audio]\r\naec = true\r\n\r\n");
    EXPECT_EQ(TempDir::mode(path), 0600);

    s.removeKey("net", "host");
    s.removeSection("audio");
    EXPECT_EQ(s.getSectionCount(), 1);
    EXPECT_EQ(s.getSectionSize("net"), 1);
    // A failed reload keeps what we have; a good one replaces it.
    TempDir::write(tmp / "empty.ini", "");
    // A file that exists but is empty gives no sections.
    UniConfigSections e(false, (tmp / "empty.ini").c_str(), nullptr, false, 0);
    EXPECT_EQ(e.getSectionCount(), 0);
    ReaderFile* missing = new ReaderFile((tmp / "missing.ini").c_str());
    // Reading from a missing file fails with ERROR_READ and keeps the one section left after the
    // removals. reload() then reads the file saved earlier and brings back both sections.
    EXPECT_FALSE(s.reload(missing));
    missing->release();
    EXPECT_EQ(s.getLastError(), UniConfig::ERROR_READ);
    EXPECT_EQ(s.getSectionCount(), 1);
    EXPECT_TRUE(s.reload());
    EXPECT_EQ(s.getSectionCount(), 2);
    EXPECT_STREQ(s.getString("net", "host", "").c_str(), "example");

    // save(Writer) into a stream.
    WriterFile* w = new WriterFile((tmp / "copy.ini").c_str());
    // Saving into a writer produces the same bytes as the earlier save to path.
    EXPECT_TRUE(s.save(w));
    w->release();
    EXPECT_EQ(TempDir::read(tmp / "copy.ini"), TempDir::read(path));

    s.clear();
    EXPECT_EQ(s.getSectionCount(), 0);
    UniConfigSections nameless(false, nullptr, nullptr, true, 0);
    // With no file name, save fails with ERROR_UNSUPPORTED.
    EXPECT_FALSE(nameless.save());
    EXPECT_EQ(nameless.getLastError(), UniConfig::ERROR_UNSUPPORTED);
}

// Four threads add keys under two sections while also calling toString. Each thread's keys carry
// its own number, so all 4 × 200 must arrive. The first argument, true, is the synchronized mode
// under test.
TEST(UniConfigSections, SynchronizedAccessFromThreads) {
    UniConfigSections s(true, nullptr, nullptr, true, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&s, t] {
            std::string sec = "s" + std::to_string(t % 2);
            for (int i = 0; i < 200; ++i) {
                s.setInt(sec.c_str(), ("k" + std::to_string(t) + "_" + std::to_string(i)).c_str(), i);
                (void)s.toString();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(s.getSectionSize("s0") + s.getSectionSize("s1"), 800);
}

namespace {

// Both fields are atomic because the observer calls onFileChanged from its own thread while the
// test reads them.
class CountingHandler : public FileChangedEventHandler {
public:
    void onFileChanged(void* data) override {
        lastData = data;
        ++calls;
    }
    std::atomic<int> calls{0};
    std::atomic<void*> lastData{nullptr};
};

}  // namespace

TEST(ConfigFileObserver, SeesSizeChangesOnly) {
    TempDir tmp;
    std::string path = tmp / "watched.cfg";
    TempDir::write(path, "a=1\n");
    CountingHandler h;
    int tag = 0;
    {
        // The observer is built with interval 30, handler h and the tag pointer. A same-length
        // replacement causes no call, while a longer one causes a call carrying &tag. Deleting the
        // file causes none, and writing it back at a new size causes a second call. stop ends the
        // watching before obs, h and tag go out of scope.
        ConfigFileObserver obs(path.c_str(), 30, &h, &tag);
        ASSERT_TRUE(obs.start());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Replaced whole: an in-place rewrite would pass through size 0.
        TempDir::replace(path, "a=2\n");  // same length
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(h.calls.load(), 0);
        TempDir::replace(path, "a=22\n");
        EXPECT_TRUE(waitFor([&] { return h.calls.load() >= 1; }));
        EXPECT_EQ(h.lastData.load(), &tag);
        // Gone, then back with another size.
        unlink(path.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(h.calls.load(), 1);
        TempDir::write(path, "a=333\n");
        EXPECT_TRUE(waitFor([&] { return h.calls.load() >= 2; }));
        obs.stop();
    }
    // Never started: destruction does not wait for a loop.
    { ConfigFileObserver idle(path.c_str(), 500, &h, nullptr); }
}
