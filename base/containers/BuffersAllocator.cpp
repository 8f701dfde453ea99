/*
 * Carves one buffer into equal chunks and hands them out through a list of free chunk pointers.
 * alloc takes the last pointer and free puts one back, so the most recently freed chunk is reused
 * first. The destructor logs chunks never returned before releasing the block.
 */
#include "base/containers/BuffersAllocator.h"

#include <cstdint>

#include "base/logging/UniLogger.h"

BuffersAllocator::BuffersAllocator(int chunkCount, int chunkSize, UniLogger* logger)
    : m_logger(logger),
      m_chunkCount(chunkCount > 0 ? chunkCount : 0),
      m_chunkSize(chunkSize > 0 ? static_cast<int>((static_cast<int64_t>(chunkSize) + 31) & ~int64_t{31}) : 0),
      m_free(true, m_chunkCount) {
    int64_t total = static_cast<int64_t>(m_chunkCount) * m_chunkSize;
    if (m_logger) {
        m_logger->info("Creating BuffersAllocator for %d chunks of %d bytes each. Total bytes = %d.", m_chunkCount,
                       m_chunkSize, static_cast<int>(total));
    }
    // The product is checked against INT32_MAX because the size is passed as an int; 65536 chunks
    // of 65536 bytes exceed it and leave no block.
    if (total > 0 && total <= INT32_MAX) {
        m_block = new UniBuffer(static_cast<int>(total));
        // A buffer whose size differs from the request counts as a failed allocation.
        if (m_block->getSize() != total) {
            m_block->release();
            m_block = nullptr;
        }
    }
    if (!m_block) {
        if (m_logger) m_logger->error("BuffersAllocator creation failed: expect a crash");
        return;
    }
    uint8_t* base = m_block->getData();
    for (int i = 0; i < m_chunkCount; ++i) m_free.addElement(base + static_cast<size_t>(i) * m_chunkSize);
}

BuffersAllocator::~BuffersAllocator() {
    int freeCount = m_free.size();
    if (freeCount < m_chunkCount && m_logger) {
        m_logger->error("Destroying BuffersAllocator with %d/%d chunks still allocated.", m_chunkCount - freeCount,
                        m_chunkCount);
    }
    m_free.removeAllElements(0);
    if (m_block) m_block->release();
}

void* BuffersAllocator::alloc() { return m_free.removeLastElement(); }

void BuffersAllocator::free(void* chunk) {
    if (chunk) m_free.addElement(chunk);
}
