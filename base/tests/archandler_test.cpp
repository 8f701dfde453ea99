/*
 * Exercises the folder-backed resource handler against a temporary tree: SetUp writes res/a.wav
 * and res/wav/tone.wav under the root, plus secret.txt beside res so escape attempts have a real
 * file to reach. The tests check root spelling, reads and sizes, refused names, listing,
 * whole-resource reads with their error names, and UniFile::openReader.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "base/streams/ArcHandlerFileSys.h"
#include "base/streams/ByteStream.h"
#include "base/system/UniFile.h"
#include "base/streams/FileStream.h"
#include "base/containers/UniStrArray.h"
#include "support/TempDir.h"

namespace {

class ArcHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = tmp_.str();
        mkdir((dir_ + "/res").c_str(), 0700);
        mkdir((dir_ + "/res/wav").c_str(), 0700);
        put("res/a.wav", "RIFFdata");
        put("res/wav/tone.wav", "tone");
        // Lies outside every handler's root; the names in the refusal test try to reach it.
        put("secret.txt", "do not serve");
    }
    void put(const std::string& rel, const std::string& data) { TempDir::write(tmp_ / rel, data); }
    TempDir tmp_;
    std::string dir_;
};

}  // namespace

TEST_F(ArcHandlerTest, OpensByNameWithOrWithoutTrailingSlash) {
    // With or without a trailing slash, getRoot reports the folder ending in exactly one.
    for (std::string root : {dir_ + "/res", dir_ + "/res/"}) {
        ArcHandlerFileSys h(root.c_str());
        EXPECT_EQ(h.getRoot(), dir_ + "/res/");
        EXPECT_EQ(h.getKind(), ArcHandler::KIND_FILE_SYSTEM);
        Reader* r = h.open("a.wav");
        ASSERT_NE(r, nullptr);
        char buf[16] = {};
        // The file holds 8 bytes, so a 16-byte request returns 8; buf was zeroed, which keeps it a
        // terminated string for STREQ.
        EXPECT_EQ(r->read(buf, sizeof buf), 8);
        EXPECT_STREQ(buf, "RIFFdata");
        r->release();
        EXPECT_TRUE(h.exists("wav/tone.wav"));
        EXPECT_EQ(h.getSize("a.wav"), 8);
        EXPECT_EQ(h.getStoredSize("a.wav"), 8);
        EXPECT_FALSE(h.exists("missing.wav"));
        EXPECT_EQ(h.getSize("missing.wav"), -1);
    }
}

TEST_F(ArcHandlerTest, RefusesNamesOutsideTheRoot) {
    ArcHandlerFileSys h((dir_ + "/res").c_str());
    // Parent steps at the start and in the middle, a bare "..", "wav/.." that lands back on the
    // root itself, an absolute path, a backslash form, the empty name and null.
    const char* bad[] = {"../secret.txt", "wav/../../secret.txt", "..", "wav/..",
                         "/etc/passwd",  "..\\secret.txt",       "",   nullptr};
    for (const char* n : bad) {
        EXPECT_EQ(h.open(n), nullptr) << (n ? n : "(null)");
        EXPECT_FALSE(h.exists(n));
        EXPECT_EQ(h.getSize(n), -1);
    }
    // Dots inside a name are fine.
    put("res/x..y.wav", "ok");
    EXPECT_TRUE(h.exists("x..y.wav"));
    // Long names are not cut or refused for their length.
    std::string seg(200, 'n');
    // Three 200-character components make a 602-character name.
    std::string rel = seg + "/" + seg + "/" + seg;
    mkdir((dir_ + "/res/" + seg).c_str(), 0700);
    mkdir((dir_ + "/res/" + seg + "/" + seg).c_str(), 0700);
    put("res/" + rel, "long");
    EXPECT_EQ(h.getSize(rel.c_str()), 4);
}

TEST_F(ArcHandlerTest, ListsRelativeNames) {
    ArcHandlerFileSys h((dir_ + "/res").c_str());
    UniStrArray names;
    // A leftover entry: the expected set holds only the two files, so list replaces the array's
    // contents and reports files as '/'-joined relative names, without folders.
    names.add("stale");
    ASSERT_TRUE(h.list(names));
    std::set<std::string> got;
    for (int i = 0; i < names.size(); ++i) got.insert(names.get(i).c_str());
    EXPECT_EQ(got, (std::set<std::string>{"a.wav", "wav/tone.wav"}));

    ArcHandlerFileSys missing((dir_ + "/nothing").c_str());
    // A root that does not exist makes list fail.
    EXPECT_FALSE(missing.list(names));
}

TEST_F(ArcHandlerTest, ReadResource) {
    ArcHandlerFileSys h((dir_ + "/res").c_str());
    char buf[8];
    EXPECT_EQ(h.readResource("a.wav", buf, sizeof buf), ArcHandler::AHR_NO_ERROR);
    EXPECT_EQ(std::string(buf, 8), "RIFFdata");
    char small[4];
    // A buffer smaller than the 8-byte resource and a missing name both give the generic error,
    // not AHR_NOT_FOUND.
    EXPECT_EQ(h.readResource("a.wav", small, sizeof small), ArcHandler::AHR_GENERIC_ERROR);
    EXPECT_EQ(h.readResource("nope", buf, sizeof buf), ArcHandler::AHR_GENERIC_ERROR);

    EXPECT_STREQ(ArcHandler::getErrorName(0), "AHR_NO_ERROR");
    EXPECT_STREQ(ArcHandler::getErrorName(1), "AHR_GENERIC_ERROR");
    EXPECT_STREQ(ArcHandler::getErrorName(2), "AHR_NOT_SUPPORTED");
    EXPECT_STREQ(ArcHandler::getErrorName(3), "AHR_NOT_FOUND");
    // Codes past either end of the table share one name.
    EXPECT_STREQ(ArcHandler::getErrorName(4), "AHR_?");
    EXPECT_STREQ(ArcHandler::getErrorName(-1), "AHR_?");
}

TEST_F(ArcHandlerTest, FileOpenReader) {
    UniFile f((dir_ + "/res/a.wav").c_str());
    ReaderFile* r = f.openReader();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getFileSize(), 8);
    r->release();
    EXPECT_EQ(UniFile((dir_ + "/res/none").c_str()).openReader(), nullptr);
}
