#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"

// Reference-counted byte block, 32-byte aligned for the vector sample and
// pixel routines. Size 0 exactly when there is no block.
class UniBuffer : public ReferencedObject {
public:
    // size <= 0 or a failed allocation gives an empty buffer.
    explicit UniBuffer(int size = 0);
    // As above, then copies length bytes when the block exists.
    UniBuffer(const void* source, int length);
    UniBuffer(const UniBuffer&) = delete;
    UniBuffer& operator=(const UniBuffer&) = delete;
    ~UniBuffer() override;

    // Reallocates, keeping min(old, new) bytes; false (old block kept) on
    // failure or a negative size. 0 frees the block.
    bool setSize(int n);
    bool append(const void* source, int length);
    bool appendByte(int value);
    void fill(int value);
    // Copies min(own size, other size) bytes to the start; returns the count.
    int copyFrom(const UniBuffer& other);
    // Exchanges the two blocks, bytes and sizes, without copying.
    void swapBlock(UniBuffer& other) noexcept;

    uint8_t* getData() const noexcept { return m_data; }
    int getSize() const noexcept { return m_size; }

    static constexpr int ALIGNMENT = 32;

private:
    static uint8_t* allocate(int size) noexcept;

    uint8_t* m_block = nullptr;
    uint8_t* m_data = nullptr;
    int m_size = 0;
};
