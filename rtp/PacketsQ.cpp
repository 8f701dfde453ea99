/*
 * Runs a session's packet queues: each holds wrapper pointers in order, with the bytes in chunks
 * of a shared pool. addCopy is the way in: it checks the count, allocates a chunk, claims a
 * wrapper round robin from the subclass's array, copies the record and bytes, then inserts. remove
 * undoes each step: it erases the pointer, frees the chunk, resets and releases the wrapper.
 * takeAt, insertAt and append move a claimed wrapper without touching its chunk or claim, and
 * dropStale removes transmit packets by age.
 */
#include "rtp/PacketsQ.h"

#include <cstdio>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/time/UniTime.h"

namespace {
const char* const kSessionCategory = "davizavadadiz.RtpSession";

// Claims the next free wrapper of an array, round robin from `next`.
template <class W>
PacketWrapper* claimRoundRobin(W* wrappers, int& next) {
    // Bounded so a fully claimed array yields null instead of spinning.
    for (int tries = 0; tries < PacketsQ::WRAPPER_COUNT; ++tries) {
        // next reaches WRAPPER_COUNT after the last slot and wraps here: next 499 tries slot 499,
        // and the following call tries slot 0.
        const int candidate = next < PacketsQ::WRAPPER_COUNT ? next : 0;
        next = candidate + 1;
        if (wrappers[candidate].tryClaim()) return &wrappers[candidate];
    }
    return nullptr;
}
}  // namespace

int PacketsQ::chunkCountFor(const char* sessionName) {
    // Exact matches only; a null or other name gets OTHER_CHUNKS.
    if (sessionName && (std::strcmp(sessionName, "VIDEO") == 0 || std::strcmp(sessionName, "VIDEO_H239") == 0))
        return VIDEO_CHUNKS;
    return OTHER_CHUNKS;
}

std::unique_ptr<BuffersAllocator> PacketsQ::makeChunkPool(const char* sessionName, UniLogger* logger) {
    return std::make_unique<BuffersAllocator>(chunkCountFor(sessionName), CHUNK_SIZE, logger);
}

PacketsQ::PacketsQ(UniLogger* logger, BuffersAllocator* pool)
    : UniLockableImplRW(true), m_logger(logger ? logger : UniLogger::getLogger(kSessionCategory)), m_pool(pool) {
    m_queue.reserve(WRAPPER_COUNT);
}

PacketsQ::~PacketsQ() {
    while (!m_queue.empty()) remove(m_queue.back(), count() - 1);
    if (m_outOfBuffers != 0) m_logger->error("%p Destroying, Out of buffers count=%d.", static_cast<void*>(this), m_outOfBuffers);
}

UniStr PacketsQ::getName() const {
    const int tx = isTX();
    char name[48];
    std::snprintf(name, sizeof name, "%s[%d]", tx == 0 ? "PacketsQRX" : tx == 1 ? "PacketsQTX" : "PacketsQ??",
                  count());
    return UniStr(name);
}

uint8_t* PacketsQ::allocate(int length, int& capacity) {
    capacity = 0;
    const int chunkSize = m_pool->getChunkSize();
    // A length equal to the chunk size is still accepted.
    if (length > chunkSize) {
        if (m_logger->isEnabled(UniLogger::ERROR))
            m_logger->error("%s: Cannot allocate packet. Length (%d) exceeds chunk size (%d).", getName().c_str(),
                            length, chunkSize);
        return nullptr;
    }
    auto* chunk = static_cast<uint8_t*>(m_pool->alloc());
    if (!chunk) {
        ++m_outOfBuffers;
        // Logs failures 1, 101, 201 and so on: (1 - 1) % 100 is 0, while failures 2 to 100 stay
        // silent.
        if ((m_outOfBuffers - 1) % LOG_EVERY == 0 && m_logger->isEnabled(UniLogger::ERROR))
            m_logger->error("%s: %p Cannot allocate packet. Out of buffers (tot=%d).", getName().c_str(),
                            static_cast<void*>(this), m_outOfBuffers);
        return nullptr;
    }
    // A success resets the run, so the next outage logs its first failure again.
    m_outOfBuffers = 0;
    capacity = chunkSize;
    return chunk;
}

bool PacketsQ::addCopy(const PacketWrapper& source, int extra, int offset, int position) {
    // Checked before allocating, so a saturated queue never touches the pool.
    if (count() >= WRAPPER_COUNT) {
        m_saturationLog.error(m_logger, "%s: Cannot add packet. Queue saturation.", getName().c_str());
        return false;
    }
    // A zero length with null data is accepted and copies no bytes.
    if (source.length < 0 || (source.length > 0 && !source.data)) return false;
    int chunkCapacity = 0;
    // A transmit packet of 1200 bytes asks for 1300, which must stay within the chunk size.
    uint8_t* chunk = allocate(source.length + extra + offset, chunkCapacity);
    if (!chunk) return false;
    PacketWrapper* w = nextFreeWrapper();
    if (!w) {
        // The chunk goes back when no wrapper is free, so a failed add holds nothing.
        m_pool->free(chunk);
        return false;
    }
    w->copyFrom(source);
    // copyFrom took the source's pointer and sizes, so they are replaced; capacity counts from
    // data to the chunk end, as 1792 - 12 = 1780 for a rebuilt packet.
    w->data = chunk + offset;
    w->capacity = chunkCapacity - offset;
    if (source.length > 0) std::memcpy(w->data, source.data, static_cast<size_t>(source.length));
    // A position equal to the count also appends.
    if (position < 0 || position >= count())
        m_queue.push_back(w);
    else
        m_queue.insert(m_queue.begin() + position, w);
    return true;
}

bool PacketsQ::remove(PacketWrapper* wrapper, int index) {
    if (!wrapper) return false;
    if (index >= 0) {
        // A given index must hold this pointer; on a mismatch the call returns false without
        // searching.
        if (index >= count() || m_queue[static_cast<size_t>(index)] != wrapper) return false;
    } else {
        index = -1;
        for (int i = 0; i < count(); ++i)
            if (m_queue[static_cast<size_t>(i)] == wrapper) {
                index = i;
                break;
            }
        if (index < 0) return false;
    }
    m_queue.erase(m_queue.begin() + index);
    // getChunk is taken while data and the receive flag are still set, since the receive version
    // steps back RECOVERED_OFFSET from data.
    if (wrapper->hasData()) m_pool->free(wrapper->getChunk());
    wrapper->data = nullptr;
    wrapper->reset();
    // Released last, so the wrapper is claimable only after all its fields are cleared.
    wrapper->release();
    return true;
}

PacketWrapper* PacketsQ::at(int index) const noexcept {
    return (index < 0 || index >= count()) ? nullptr : m_queue[static_cast<size_t>(index)];
}

// remove finds only wrappers in a list, so a taken wrapper must be put into a queue again before
// it can be freed.
PacketWrapper* PacketsQ::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    PacketWrapper* w = m_queue[static_cast<size_t>(index)];
    m_queue.erase(m_queue.begin() + index);
    return w;
}

bool PacketsQ::insertAt(int index, PacketWrapper* wrapper) {
    if (!wrapper || index < 0 || index > count()) return false;
    m_queue.insert(m_queue.begin() + index, wrapper);
    return true;
}

void PacketsQ::append(PacketWrapper* wrapper) {
    if (wrapper) m_queue.push_back(wrapper);
}

// --- receive ---

PacketsQRX::PacketsQRX(UniLogger* logger, BuffersAllocator* pool, PacketWrapperRX* wrappers)
    : PacketsQ(logger, pool), m_wrappers(wrappers) {}

PacketWrapper* PacketsQRX::nextFreeWrapper() { return claimRoundRobin(m_wrappers, m_next); }

bool PacketsQRX::add(const PacketWrapperRX& wrapper) {
    // A rebuilt packet keeps its place 12 bytes into the chunk, where
    // remove expects it.
    return addCopy(wrapper, 0, wrapper.recovered ? PacketWrapperRX::RECOVERED_OFFSET : 0, -1);
}

// --- transmit ---

PacketsQTX::PacketsQTX(UniLogger* logger, BuffersAllocator* pool, PacketWrapperTX* wrappers)
    : PacketsQ(logger, pool), m_wrappers(wrappers) {}

PacketWrapper* PacketsQTX::nextFreeWrapper() { return claimRoundRobin(m_wrappers, m_next); }

bool PacketsQTX::add(const PacketWrapperTX& wrapper, int position) {
    // The chunk leaves TX_HEADROOM bytes beyond the packet.
    return addCopy(wrapper, TX_HEADROOM, 0, position);
}

int PacketsQTX::dropStale(int maxAgeMs) {
    const uint32_t now = UniTime::currentTimeMillis();
    int dropped = 0;
    // i advances only for kept packets, since remove shifts the next one into slot i.
    for (int i = 0; i < count();) {
        PacketWrapper* w = m_queue[static_cast<size_t>(i)];
        const int32_t age = UniTime::diffMillis(now, w->dueTime);
        // A negative age means not yet due; with maxAgeMs 500, a packet due 600 ms ago is removed.
        if (age < 0 || age < maxAgeMs) {
            ++i;
            continue;
        }
        // Sent packets are removed without being logged or counted.
        if (!w->done) {
            ++dropped;
            if (m_logger->isEnabled(UniLogger::ERROR))
                m_logger->error(
                    "Dropping a packet (ptr: %p type: %s, size: %d) that is not processed. Packet was queued %d ms "
                    "ago, due to send delta %d ms.",
                    static_cast<void*>(w), Packet::getTypeName(w->type), w->length,
                    static_cast<int>(UniTime::diffMillis(now, w->time)),
                    static_cast<int>(UniTime::diffMillis(w->dueTime, w->time)));
        }
        remove(w, i);
    }
    return dropped;
}
