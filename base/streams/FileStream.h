#pragma once

#include <cstdio>

#include "base/streams/ByteStream.h"

class UniStrBuf;

// Reads a file. A failed open leaves a valid object whose operations return
// OPEN_ERROR; getLastError after construction tells the cause. At the end of
// the file read returns END_OF_FILE (not 0).
class ReaderFile : public Reader {
public:
    static constexpr int MODE_BINARY = 0;
    static constexpr int MODE_TEXT = 1;

    ReaderFile(const char* path, int mode = MODE_BINARY);
    ~ReaderFile() override;

    bool canSeek() override;
    int64_t seek(int64_t offset, int whence) override;
    int readByte() override;
    int read(void* buffer, int length) override;
    int64_t getSize() override;
    // The path between double quotes.
    UniStr toString() override;

    virtual const char* getPath() const;
    virtual int64_t getFileSize();
    // One line of at most maxLength - 1 characters; a longer line comes in
    // pieces. stripEOL removes the trailing CR and LF characters.
    virtual bool readLine(UniStrBuf& out, int maxLength, bool stripEOL);
    virtual bool readLine(char* buffer, int size, bool stripEOL);

private:
    int endOrError();

    char* m_path = nullptr;
    FILE* m_file = nullptr;
};

// Writes a file, created 0600 when new (engine files hold settings, logs and
// contacts). Mode 1 appends, any other mode truncates.
class WriterFile : public Writer {
public:
    static constexpr int MODE_TRUNCATE = 0;
    static constexpr int MODE_APPEND = 1;

    WriterFile(const char* path, int mode = MODE_TRUNCATE);
    ~WriterFile() override;

    bool canSeek() override;
    int64_t seek(int64_t offset, int whence) override;
    int write(const void* data, int length) override;
    bool flush() override;
    bool canWriteAt() override;
    // Writes at offset from the start and puts the position back.
    int writeAt(const void* data, int length, int64_t offset) override;
    UniStr toString() override;

    virtual const char* getPath() const;
    virtual void close();

private:
    char* m_path = nullptr;
    FILE* m_file = nullptr;
};
