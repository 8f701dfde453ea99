#pragma once

#include "base/streams/ByteStream.h"

// Reads the caller's memory block (not owned, not copied). At the end read
// returns 0 and sets END_OF_FILE as the last error.
class ReaderMem : public Reader {
public:
    ReaderMem(const void* data, int length);

    bool canSeek() override;
    // Positions 0..length are allowed; anything else gives -1 and no move.
    int64_t seek(int64_t offset, int whence) override;
    int read(void* buffer, int length) override;
    int64_t getSize() override;

    // Replaces the block and rewinds; the last error stays.
    virtual void setData(const void* data, int length);
    virtual const void* getData() const;
    virtual int getLength() const;
    virtual int getOffset() const;

private:
    const unsigned char* m_data;
    int m_length;
    int m_offset = 0;
};
