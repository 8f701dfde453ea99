#pragma once

#include <cstdint>
#include <string>

#include "base/core/ReferencedObject.h"

class Reader;
class UniStrArray;

// Read access to media resources (ring tones, test sounds, images) by name.
class ArcHandler : public ReferencedObject {
public:
    enum Result {
        AHR_NO_ERROR = 0,
        AHR_GENERIC_ERROR = 1,
        AHR_NOT_SUPPORTED = 2,
        AHR_NOT_FOUND = 3,
    };
    enum Kind {
        KIND_FILE_SYSTEM = 1,
    };

    explicit ArcHandler(int kind) noexcept : m_kind(kind) {}

    // A reader with one reference for the caller, or null.
    virtual Reader* open(const char* name) = 0;
    virtual bool exists(const char* name) = 0;
    // Bytes, -1 when the resource cannot be opened.
    virtual int64_t getSize(const char* name) = 0;
    virtual int64_t getStoredSize(const char* name) = 0;
    // Names of all resources; false when the store is not there.
    virtual bool list(UniStrArray& out) = 0;

    // Reads a whole resource into buffer. AHR_GENERIC_ERROR when it cannot
    // be opened, does not fit into capacity bytes or reads short.
    int readResource(const char* name, void* buffer, int64_t capacity);

    int getKind() const noexcept { return m_kind; }

    // "AHR_?" for codes outside the table.
    static const char* getErrorName(int code);

protected:
    int m_kind;
};
