#pragma once

#include "base/streams/ByteStream.h"

class FifoBuffer;

// Reads what a byte FIFO holds; 0 when it is empty. The FIFO is not owned
// and must outlive the reader. Seeks only forward, by discarding.
class ReaderWrapFifoBuffer : public Reader {
public:
    explicit ReaderWrapFifoBuffer(FifoBuffer* fifo);

    bool canSeek() override;
    // whence 1 with offset >= 0 discards offset bytes and returns 0.
    int64_t seek(int64_t offset, int whence) override;
    int read(void* buffer, int length) override;
    // The FIFO's current content size.
    int64_t getSize() override;

private:
    FifoBuffer* m_fifo;
};
