/*
 * Drives the reader and writer streams over files in a temporary directory, over a memory block
 * and over a FIFO, and pins down their return codes. Reads past the end report END_OF_FILE, and a
 * file that failed to open answers read, write and the other calls with OPEN_ERROR. Seeks outside
 * the data fail. A table also fixes the name given to each error code.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/containers/FifoBuffer.h"
#include "base/streams/FifoStream.h"
#include "base/streams/FileStream.h"
#include "base/streams/MemStream.h"
#include "base/strings/UniStrBuf.h"
#include "support/TempDir.h"

namespace {

// Gives each test its own TempDir, builds paths inside it, and reads or writes whole files through
// it.
class FileTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return tmp / name; }
    static void put(const std::string& p, const std::string& content) { TempDir::write(p, content); }
    static std::string get(const std::string& p) { return TempDir::read(p); }
    TempDir tmp;
};

using ReaderFileTest = FileTest;
using WriterFileTest = FileTest;

}  // namespace

TEST(StreamErrors, Names) {
    const struct {
        int code;
        const char* name;
    } table[] = {
        {0, "NO_ERROR"},          {-1, "READ_ERROR"},      {-2, "OPEN_ERROR"},     {-3, "OUT_OF_MEMORY"},
        {-4, "UNKNOWN_ERROR"},    {-5, "UNKNOWN_ERROR"},   {-6, "NOT_IMPLEMENTED"}, {-7, "INVALID_CONTENT"},
        {-8, "INVALID_PARAMS"},   {-9, "UNKNOWN_ERROR"},   {-10, "SOCKET_READ"},   {-11, "SOCKET_CANT_READ"},
        {-12, "SOCKET_TIMEOUT"},  {-13, "CODEC_ERROR"},    {-14, "EXTERNAL_LIB"},  {-15, "UNCONFIGURED"},
        {-16, "MISSING_RESOURCE"}, {-17, "SECURITY_ERROR"}, {-18, "UNKNOWN_ERROR"}, {-899, "END_OF_RECORD"},
        {-900, "END_OF_FILE"},    {1, "UNKNOWN_ERROR"},
    };
    // Codes with no name of their own, such as -5, -9, -18 and any positive value, map to
    // UNKNOWN_ERROR.
    for (const auto& e : table) EXPECT_STREQ(Reader::getErrorName(e.code), e.name) << e.code;
}

TEST_F(ReaderFileTest, MissingFile) {
    ReaderFile* r = new ReaderFile(path("nope.txt").c_str());
    EXPECT_EQ(r->getLastError(), Reader::OPEN_ERROR);
    EXPECT_STREQ(r->getLastErrorName(), "OPEN_ERROR");
    char buf[4];
    // With no file open, read, readByte and seek all return OPEN_ERROR, getSize returns -1, and
    // toString still quotes the path.
    EXPECT_EQ(r->read(buf, 4), Reader::OPEN_ERROR);
    EXPECT_EQ(r->readByte(), Reader::OPEN_ERROR);
    EXPECT_EQ(r->seek(0, SEEK_SET), Reader::OPEN_ERROR);
    EXPECT_EQ(r->getSize(), -1);
    EXPECT_EQ(std::string(r->toString().c_str()), "\"" + path("nope.txt") + "\"");
    EXPECT_STREQ(r->getPath(), path("nope.txt").c_str());
    r->release();
}

TEST_F(ReaderFileTest, EmptyFileEndsWithEndOfFile) {
    put(path("empty"), "");
    ReaderFile* r = new ReaderFile(path("empty").c_str());
    EXPECT_EQ(r->getLastError(), 0);
    EXPECT_EQ(r->getSize(), 0);
    char buf[4];
    // An empty file returns END_OF_FILE from the first read, not 0, and records it as the last
    // error.
    EXPECT_EQ(r->read(buf, 4), Reader::END_OF_FILE);
    EXPECT_EQ(r->getLastError(), Reader::END_OF_FILE);
    EXPECT_EQ(r->readByte(), Reader::END_OF_FILE);
    r->release();
}

TEST_F(ReaderFileTest, ReadSeekAndSize) {
    put(path("data"), "0123456789");
    ReaderFile* r = new ReaderFile(path("data").c_str());
    EXPECT_TRUE(r->canSeek());
    EXPECT_EQ(r->getFileSize(), 10);
    char buf[16] = {};
    EXPECT_EQ(r->read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(r->readByte(), '4');
    // After 5 bytes have been taken, only 5 of the 16 asked for remain; the next read returns
    // END_OF_FILE.
    EXPECT_EQ(r->read(buf, 16), 5);
    EXPECT_EQ(r->read(buf, 16), Reader::END_OF_FILE);
    // SEEK_END counts from the 10-byte size, so -3 lands at 7.
    EXPECT_EQ(r->seek(-3, SEEK_END), 7);
    EXPECT_EQ(r->getLastError(), 0);  // a good seek clears the error
    EXPECT_EQ(r->readByte(), '7');
    // A target before the start fails with READ_ERROR.
    EXPECT_EQ(r->seek(-20, SEEK_SET), Reader::READ_ERROR);
    r->release();
}

TEST_F(ReaderFileTest, ReadLine) {
    put(path("lines"), "first\r\nsecond line is long\nlast");
    ReaderFile* r = new ReaderFile(path("lines").c_str(), ReaderFile::MODE_TEXT);
    char buf[8];
    // Size 0 reads nothing and returns false.
    EXPECT_FALSE(r->readLine(buf, 0, true));
    // With the last argument true, the line ending, "\r\n" here, is dropped.
    ASSERT_TRUE(r->readLine(buf, sizeof buf, true));
    EXPECT_STREQ(buf, "first");
    ASSERT_TRUE(r->readLine(buf, sizeof buf, true));
    EXPECT_STREQ(buf, "second ");  // size - 1 characters, the rest follows
    UniStrBuf line;
    // Passing false keeps the "\n" on the rest of the long line.
    ASSERT_TRUE(r->readLine(line, 100, false));
    EXPECT_STREQ(line.c_str(), "line is long\n");
    EXPECT_FALSE(r->readLine(line, 0, true));
    ASSERT_TRUE(r->readLine(line, 100, true));
    EXPECT_STREQ(line.c_str(), "last");
    // The last line has no ending and still comes back; the call after it fails with END_OF_FILE.
    EXPECT_FALSE(r->readLine(line, 100, true));
    EXPECT_EQ(r->getLastError(), Reader::END_OF_FILE);
    r->release();
}

TEST_F(WriterFileTest, TruncateAppendAndPermissions) {
    const std::string p = path("out.txt");
    WriterFile* w = new WriterFile(p.c_str());
    EXPECT_EQ(w->getLastError(), 0);
    EXPECT_EQ(w->getKind(), Writer::KIND_FILE);
    EXPECT_EQ(w->write("hello", 5), 5);
    EXPECT_EQ(w->write("x", 0), 0);
    EXPECT_EQ(w->writeByte('!'), 1);
    EXPECT_TRUE(w->flush());
    w->release();
    EXPECT_EQ(get(p), "hello!");
    // A newly created file gets mode 0600.
    EXPECT_EQ(TempDir::mode(p), 0600);

    w = new WriterFile(p.c_str(), WriterFile::MODE_APPEND);
    EXPECT_EQ(w->write(" more", 5), 5);
    w->release();
    EXPECT_EQ(get(p), "hello! more");

    w = new WriterFile(p.c_str(), WriterFile::MODE_TRUNCATE);
    EXPECT_EQ(w->write("new", 3), 3);
    w->close();
    // After close, writes fail with OPEN_ERROR, while flush still reports true.
    EXPECT_EQ(w->write("late", 4), Writer::OPEN_ERROR);
    EXPECT_TRUE(w->flush());
    w->release();
    EXPECT_EQ(get(p), "new");
}

TEST_F(WriterFileTest, WriteAtKeepsThePosition) {
    const std::string p = path("at.bin");
    WriterFile* w = new WriterFile(p.c_str());
    EXPECT_TRUE(w->canWriteAt());
    EXPECT_EQ(w->write("0000000000", 10), 10);
    // writeAt puts "AB" at offset 3 without moving the position, so "tail" follows the ten zeros
    // at offset 10.
    EXPECT_EQ(w->writeAt("AB", 2, 3), 2);
    EXPECT_EQ(w->write("tail", 4), 4);
    EXPECT_EQ(w->seek(1, SEEK_SET), 1);
    EXPECT_EQ(w->write("z", 1), 1);
    w->release();
    EXPECT_EQ(get(p), "0z0AB00000tail");
}

TEST_F(WriterFileTest, OpenFailure) {
    WriterFile* w = new WriterFile(path("no/such/dir/file").c_str());
    EXPECT_EQ(w->getLastError(), Writer::OPEN_ERROR);
    EXPECT_EQ(w->write("x", 1), Writer::OPEN_ERROR);
    EXPECT_EQ(w->writeAt("x", 1, 0), Writer::OPEN_ERROR);
    // seek reports -1 here, not OPEN_ERROR.
    EXPECT_EQ(w->seek(0, SEEK_SET), -1);
    EXPECT_EQ(std::string(w->toString().c_str()), "\"" + path("no/such/dir/file") + "\"");
    w->release();
}

TEST(ReaderMem, ReadEndAndSeekRules) {
    const char data[] = "abcdef";
    ReaderMem* r = new ReaderMem(data, 6);
    EXPECT_EQ(r->getSize(), 6);
    char buf[8];
    EXPECT_EQ(r->read(buf, 4), 4);
    EXPECT_EQ(r->getOffset(), 4);
    EXPECT_EQ(r->read(buf, 4), 2);
    EXPECT_EQ(r->getLastError(), 0);
    // A short read of 2 sets no error; only the next read, which returns 0, sets END_OF_FILE.
    EXPECT_EQ(r->read(buf, 4), 0);
    EXPECT_EQ(r->getLastError(), Reader::END_OF_FILE);
    EXPECT_EQ(r->readByte(), Reader::END_OF_FILE);

    EXPECT_EQ(r->seek(0, SEEK_END), 6);
    EXPECT_EQ(r->getLastError(), 0);
    EXPECT_EQ(r->seek(2, SEEK_SET), 2);
    // Seeks past the end, before the start or with an unknown whence return -1 and keep the offset
    // at 2; SEEK_CUR -1 then moves to 1, so readByte returns 'b'.
    EXPECT_EQ(r->seek(1, SEEK_END), -1);
    EXPECT_EQ(r->getOffset(), 2);
    EXPECT_EQ(r->seek(-1, SEEK_SET), -1);
    EXPECT_EQ(r->seek(-1, SEEK_CUR), 1);
    EXPECT_EQ(r->seek(0, 7), -1);
    EXPECT_EQ(r->readByte(), 'b');

    // setData restarts at offset 0; with null data the next read returns READ_ERROR.
    r->setData("xy", 2);
    EXPECT_EQ(r->getOffset(), 0);
    EXPECT_EQ(r->readByte(), 'x');
    r->setData(nullptr, 0);
    EXPECT_EQ(r->read(buf, 1), Reader::READ_ERROR);
    r->release();
}

TEST(ReaderMem, EmptyBlockAndDefaults) {
    ReaderMem* r = new ReaderMem("", 0);
    EXPECT_EQ(r->readByte(), Reader::END_OF_FILE);
    EXPECT_EQ(r->getLastError(), Reader::END_OF_FILE);
    EXPECT_FALSE(r->hasPosition());
    EXPECT_EQ(r->getPosition(), 0);
    EXPECT_FALSE(r->hasAuxValue());
    char expected[32];
    // Without a path, toString falls back to the Reader pointer printed with %p.
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(static_cast<Reader*>(r)));
    EXPECT_STREQ(r->toString().c_str(), expected);
    r->release();
}

TEST(ReaderWrapFifoBuffer, ReadsAndSeeksForward) {
    FifoBufferMT fifo(32);
    fifo.write("abc", 3);
    ReaderWrapFifoBuffer* r = new ReaderWrapFifoBuffer(&fifo);
    // Only forward SEEK_CUR moves are accepted, and each one discards bytes from the FIFO and
    // returns 0 rather than an offset.
    EXPECT_TRUE(r->canSeek());
    EXPECT_EQ(r->getSize(), 3);
    EXPECT_EQ(r->seek(1, SEEK_SET), -1);
    EXPECT_EQ(r->seek(-1, SEEK_CUR), -1);
    EXPECT_EQ(r->seek(1, SEEK_CUR), 0);
    EXPECT_EQ(r->readByte(), 'b');
    EXPECT_EQ(r->seek(5, SEEK_CUR), 0);  // more than it holds: emptied
    EXPECT_EQ(fifo.getContentSize(), 0);
    char buf[8];
    // An empty FIFO reads 0 without setting an error, and bytes written later are read normally.
    EXPECT_EQ(r->read(buf, 8), 0);
    EXPECT_EQ(r->getLastError(), 0);
    fifo.write("xyz", 3);
    EXPECT_EQ(r->read(buf, 8), 3);
    r->release();
}
