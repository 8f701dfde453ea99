#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/containers/BuffersAllocator.h"
#include "base/logging/UniLogLimiter.h"
#include "base/threads/UniLockable.h"
#include "base/strings/UniStr.h"
#include "rtp/PacketWrapper.h"

class UniLogger;

// One of a session's packet queues: an ordered list of claimed wrappers whose
// bytes sit in chunks of the session's pool. A session has five receive and
// two transmit queues; the receive ones share one array of 500 wrappers, the
// transmit ones another, and all seven share the chunk pool, so the steady
// state allocates nothing.
//
// The queue locks nothing itself: the caller takes its write lock (read lock
// for a pure scan) around every sequence of calls. Claiming and releasing
// wrappers is atomic and the pool is synchronized, so queues sharing them may
// be used from different threads at once.
class PacketsQ : public UniLockableImplRW {
public:
    static constexpr int CHUNK_SIZE = 1792;
    static constexpr int VIDEO_CHUNKS = 500;
    static constexpr int OTHER_CHUNKS = 40;
    static constexpr int WRAPPER_COUNT = 500;
    // Room for the SRTP authentication tag and index behind a transmit packet.
    static constexpr int TX_HEADROOM = 100;
    // Failures in a row between two out-of-buffer log lines.
    static constexpr int LOG_EVERY = 100;

    // Chunks of a session's pool: many for the video sessions ("VIDEO",
    // "VIDEO_H239"), few for the others.
    static int chunkCountFor(const char* sessionName);
    // The session's pool of CHUNK_SIZE chunks.
    static std::unique_ptr<BuffersAllocator> makeChunkPool(const char* sessionName, UniLogger* logger);

    // The logger is the owning session's (null: the session category); the
    // pool must outlive the queue.
    PacketsQ(UniLogger* logger, BuffersAllocator* pool);
    // Gives back what is still queued; logs a non-zero out-of-buffers count.
    ~PacketsQ() override;
    PacketsQ(const PacketsQ&) = delete;
    PacketsQ& operator=(const PacketsQ&) = delete;

    UniLockableRW* getLock() { return this; }
    // "PacketsQRX", "PacketsQTX" or "PacketsQ??" with the queued count in
    // brackets.
    virtual UniStr getName() const;
    // 0 receive, 1 transmit.
    virtual int isTX() const = 0;
    // Claims a free wrapper of the queue's array round robin; null after
    // WRAPPER_COUNT failed tries.
    virtual PacketWrapper* nextFreeWrapper() = 0;

    // A chunk for length bytes and its capacity, or null (capacity 0) when
    // the length exceeds the chunk size or the pool is empty; both logged,
    // running out of buffers only on the first failure in a row and every
    // LOG_EVERY-th after it.
    uint8_t* allocate(int length, int& capacity);

    // Takes the wrapper out (at index when it is 0 or more, else found by
    // pointer), gives its chunk back, resets and releases it. False when it
    // is not in the queue.
    bool remove(PacketWrapper* wrapper, int index = -1);

    // Vector access for the session; indexes are checked (null / false out
    // of range).
    int count() const noexcept { return static_cast<int>(m_queue.size()); }
    PacketWrapper* at(int index) const noexcept;
    // Takes the wrapper out of the list, keeping its claim and chunk.
    PacketWrapper* takeAt(int index);
    bool insertAt(int index, PacketWrapper* wrapper);
    void append(PacketWrapper* wrapper);

    int getOutOfBuffersCount() const noexcept { return m_outOfBuffers; }

protected:
    // Claims a wrapper, copies `source` and its bytes into a chunk of
    // length + extra bytes (data placed `offset` into it) and inserts it at
    // position (appended when negative or past the end).
    bool addCopy(const PacketWrapper& source, int extra, int offset, int position);

    UniLogger* m_logger;
    BuffersAllocator* m_pool;
    int m_outOfBuffers = 0;
    // A flood fills the queue and then refuses every packet it sends.
    UniLogLimiter m_saturationLog;
    std::vector<PacketWrapper*> m_queue;
};

class PacketsQRX : public PacketsQ {
public:
    // wrappers: the session's array of WRAPPER_COUNT receive wrappers.
    PacketsQRX(UniLogger* logger, BuffersAllocator* pool, PacketWrapperRX* wrappers);

    int isTX() const override { return 0; }
    PacketWrapper* nextFreeWrapper() override;

    // Appends a copy of the wrapper and its bytes; false (logged) when the
    // queue holds WRAPPER_COUNT packets, or when no chunk or wrapper is free.
    bool add(const PacketWrapperRX& wrapper);

private:
    PacketWrapperRX* m_wrappers;
    int m_next = 0;
};

class PacketsQTX : public PacketsQ {
public:
    PacketsQTX(UniLogger* logger, BuffersAllocator* pool, PacketWrapperTX* wrappers);

    int isTX() const override { return 1; }
    PacketWrapper* nextFreeWrapper() override;

    // As the receive add, but the chunk is asked for length + TX_HEADROOM
    // bytes and the copy goes to position (appended when negative).
    bool add(const PacketWrapperTX& wrapper, int position = -1);

    // Removes every wrapper whose due time is maxAgeMs or more in the past;
    // logs each one not yet sent and returns their count.
    int dropStale(int maxAgeMs);

private:
    PacketWrapperTX* m_wrappers;
    int m_next = 0;
};
