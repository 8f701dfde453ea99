#pragma once

#include "base/containers/UniBuffer.h"
#include "base/containers/UniVector.h"

class UniLogger;

// Pool of fixed-size chunks cut from one 32-byte aligned block. alloc and
// free may come from different threads (the free list is synchronized);
// the most recently freed chunk is handed out first.
class BuffersAllocator {
public:
    // The chunk size is rounded up to a multiple of 32. The logger may be
    // null.
    BuffersAllocator(int chunkCount, int chunkSize, UniLogger* logger = nullptr);
    BuffersAllocator(const BuffersAllocator&) = delete;
    BuffersAllocator& operator=(const BuffersAllocator&) = delete;
    // Logs chunks that were never given back.
    virtual ~BuffersAllocator();

    // A free chunk, or null when none is left.
    void* alloc();
    // Gives back a chunk obtained from alloc, once.
    void free(void* chunk);

    int getChunkCount() const noexcept { return m_chunkCount; }
    int getChunkSize() const noexcept { return m_chunkSize; }

private:
    UniLogger* m_logger;
    int m_chunkCount;
    int m_chunkSize;
    UniBuffer* m_block = nullptr;
    UniVector m_free;
};
