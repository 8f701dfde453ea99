#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"

// Common base of readers and writers. Results are byte counts (>= 0) or the
// negative codes below; whence follows the C library (0 start, 1 current,
// 2 end).
class AbstractByteStream {
public:
    static constexpr int NO_ERROR = 0;
    static constexpr int READ_ERROR = -1;
    static constexpr int OPEN_ERROR = -2;
    static constexpr int OUT_OF_MEMORY = -3;
    static constexpr int WRITE_AT_UNSUPPORTED = -4;  // prints as "UNKNOWN_ERROR"
    static constexpr int NOT_IMPLEMENTED = -6;
    static constexpr int INVALID_CONTENT = -7;
    static constexpr int INVALID_PARAMS = -8;
    static constexpr int SOCKET_READ = -10;
    static constexpr int SOCKET_CANT_READ = -11;
    static constexpr int SOCKET_TIMEOUT = -12;
    static constexpr int CODEC_ERROR = -13;
    static constexpr int EXTERNAL_LIB = -14;
    static constexpr int UNCONFIGURED = -15;
    static constexpr int MISSING_RESOURCE = -16;
    static constexpr int SECURITY_ERROR = -17;
    static constexpr int END_OF_RECORD = -899;
    static constexpr int END_OF_FILE = -900;

    virtual bool canSeek();
    // New position, or a negative code.
    virtual int64_t seek(int64_t offset, int whence);
    virtual ~AbstractByteStream();

    // The name of a stream code; "UNKNOWN_ERROR" for anything not in the table.
    static const char* getErrorName(int code);
};

// Byte source. Reference counted; the last error is kept for getLastError.
class Reader : public virtual AbstractByteStream, public virtual ReferencedObject {
public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    virtual int getLastError() const;
    virtual const char* getLastErrorName() const;
    // Total size in bytes, -1 when the source has none.
    virtual int64_t getSize();
    // Position in the source's own units, for sources that have one.
    virtual bool hasPosition();
    virtual int64_t getPosition();
    virtual bool hasAuxValue();
    virtual int64_t getAuxValue();
    // One byte (0..255); END_OF_FILE when read gives 0; else read's code.
    virtual int readByte();
    // Up to length bytes: the count, 0, or a negative code.
    virtual int read(void* buffer, int length) = 0;
    virtual UniStr toString();

    using AbstractByteStream::getErrorName;

protected:
    int m_lastError = NO_ERROR;
};

// Byte sink. Reference counted; kind tells the family of the concrete writer.
class Writer : public virtual AbstractByteStream, public virtual ReferencedObject {
public:
    static constexpr int KIND_FILE = 1;
    static constexpr int KIND_SOCKET = 2;
    static constexpr int KIND_BITS = 4;
    static constexpr int KIND_RECORDING = 6;

    explicit Writer(int kind) : m_kind(kind) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    virtual int getLastError() const;
    virtual int writeByte(int byte);
    // The count written or a negative code.
    virtual int write(const void* data, int length) = 0;
    virtual bool flush();
    virtual bool canWriteAt();
    // Positioned write; WRITE_AT_UNSUPPORTED unless the writer has one.
    virtual int writeAt(const void* data, int length, int64_t offset);
    virtual UniStr toString();

    int getKind() const noexcept { return m_kind; }

protected:
    int m_lastError = NO_ERROR;
    int m_kind;
};
