#pragma once

#include <cstdint>
#include <vector>

#include "base/streams/ByteStream.h"

// A Writer that keeps everything written to it (an encoder's raw stream).
class MemWriter : public Writer {
public:
    MemWriter() : Writer(KIND_FILE) {}
    int write(const void* data, int length) override {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + length);
        return length;
    }
    bool flush() override {
        ++flushes;
        return true;
    }
    std::vector<uint8_t> bytes;
    int flushes = 0;
};
