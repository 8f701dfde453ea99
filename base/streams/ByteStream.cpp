/*
 * Supplies the default behaviour of the stream bases: no seeking, no size or position, and the
 * names of the stream codes. Single-byte read and write are built on the subclasses' read and
 * write. toString on both bases prints the object's address.
 */
#include "base/streams/ByteStream.h"

#include <cstdio>

// Streams cannot seek unless a subclass overrides this; seek then answers -1.
bool AbstractByteStream::canSeek() { return false; }
int64_t AbstractByteStream::seek(int64_t, int) { return -1; }
AbstractByteStream::~AbstractByteStream() = default;

const char* AbstractByteStream::getErrorName(int code) {
    switch (code) {
        case NO_ERROR: return "NO_ERROR";
        case READ_ERROR: return "READ_ERROR";
        case OPEN_ERROR: return "OPEN_ERROR";
        case OUT_OF_MEMORY: return "OUT_OF_MEMORY";
        case NOT_IMPLEMENTED: return "NOT_IMPLEMENTED";
        case INVALID_CONTENT: return "INVALID_CONTENT";
        case INVALID_PARAMS: return "INVALID_PARAMS";
        case SOCKET_READ: return "SOCKET_READ";
        case SOCKET_CANT_READ: return "SOCKET_CANT_READ";
        case SOCKET_TIMEOUT: return "SOCKET_TIMEOUT";
        case CODEC_ERROR: return "CODEC_ERROR";
        case EXTERNAL_LIB: return "EXTERNAL_LIB";
        case UNCONFIGURED: return "UNCONFIGURED";
        case MISSING_RESOURCE: return "MISSING_RESOURCE";
        case SECURITY_ERROR: return "SECURITY_ERROR";
        case END_OF_RECORD: return "END_OF_RECORD";
        case END_OF_FILE: return "END_OF_FILE";
        default: return "UNKNOWN_ERROR";
    }
}

// snprintf never writes past the 32-byte buffer.
static UniStr pointerText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return UniStr(buf);
}

// --- Reader ---

int Reader::getLastError() const { return m_lastError; }
const char* Reader::getLastErrorName() const { return getErrorName(getLastError()); }
int64_t Reader::getSize() { return -1; }
bool Reader::hasPosition() { return false; }
int64_t Reader::getPosition() { return 0; }
bool Reader::hasAuxValue() { return false; }
int64_t Reader::getAuxValue() { return 0; }

int Reader::readByte() {
    unsigned char b = 0;
    const int r = read(&b, 1);
    // A read of zero bytes is taken as end of stream. Reading into an unsigned char keeps a good
    // byte in 0..255, apart from every negative code.
    if (r == 0) return END_OF_FILE;
    if (r < 0) return r;
    return b;
}

UniStr Reader::toString() { return pointerText(this); }

// --- Writer ---

int Writer::getLastError() const { return m_lastError; }

int Writer::writeByte(int byte) {
    // Only the low 8 bits are written, so 0x1FF writes 0xFF. The result is write's count or code.
    const unsigned char b = static_cast<unsigned char>(byte);
    return write(&b, 1);
}

bool Writer::flush() { return true; }
bool Writer::canWriteAt() { return false; }
int Writer::writeAt(const void*, int, int64_t) { return WRITE_AT_UNSUPPORTED; }
UniStr Writer::toString() { return pointerText(this); }
