/*
 * Names the ArcHandler result codes, and reads a whole named resource into a caller buffer by
 * calling the subclass's getSize and then open, releasing the reader before it returns.
 */
#include "base/streams/ArcHandler.h"

#include "base/streams/ByteStream.h"

const char* ArcHandler::getErrorName(int code) {
    switch (code) {
        case AHR_NO_ERROR: return "AHR_NO_ERROR";
        case AHR_GENERIC_ERROR: return "AHR_GENERIC_ERROR";
        case AHR_NOT_SUPPORTED: return "AHR_NOT_SUPPORTED";
        case AHR_NOT_FOUND: return "AHR_NOT_FOUND";
        default: return "AHR_?";
    }
}

int ArcHandler::readResource(const char* name, void* buffer, int64_t capacity) {
    int64_t size = getSize(name);
    // The int32 cap keeps each read length within int. A null buffer passes only for an empty
    // resource.
    if (size < 0 || size > capacity || size > INT32_MAX || (!buffer && size > 0))
        return AHR_GENERIC_ERROR;
    Reader* r = open(name);
    if (!r) return AHR_GENERIC_ERROR;
    int64_t got = 0;
    char* p = static_cast<char*>(buffer);
    while (got < size) {
        int n = r->read(p + got, static_cast<int>(size - got));
        if (n <= 0) break;
        got += n;
    }
    r->release();
    return got == size ? AHR_NO_ERROR : AHR_GENERIC_ERROR;
}
