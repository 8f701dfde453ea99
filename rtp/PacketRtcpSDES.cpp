/*
 * Builds, and partly reads, RTCP source description packets. Each chunk holds an SSRC and typed
 * text items, and on write it is zero-padded to whole words. The packet stores copies of chunks
 * and grows its length field by a chunk's words when the chunk is added, so items added to the
 * original afterwards are not counted. On parse, each chunk consumes a fixed READ_CHUNK_SIZE bytes
 * and keeps only its SSRC, plus an END item when the next word is zero.
 */
#include "rtp/PacketRtcpSDES.h"

#include <cstring>

#include "rtp/RtpBytes.h"

using namespace rtpbytes;

bool SDESChunk::addItem(int type, const std::string& text) {
    if (getItemCount() >= MAX_ITEMS) return false;
    // An END item carries no text; other text is cut to MAX_TEXT bytes.
    m_items.push_back({type, type == TYPE_END ? std::string() : text.substr(0, MAX_TEXT)});
    return true;
}

int SDESChunk::getSize() const {
    int size = 4;
    for (const Item& item : m_items) size += item.type == TYPE_END ? 1 : 2 + static_cast<int>(item.text.size());
    // Example: the SSRC plus one item with 3 bytes of text gives 4 + 2 + 3 = 9, rounded up to 12.
    return (size + 3) & ~3;
}

int SDESChunk::write(uint8_t* p) const {
    const int size = getSize();
    put32(p, ssrc);
    int pos = 4;
    for (const Item& item : m_items) {
        p[pos++] = static_cast<uint8_t>(item.type);
        if (item.type == TYPE_END) continue;
        p[pos++] = static_cast<uint8_t>(item.text.size());
        std::memcpy(p + pos, item.text.data(), item.text.size());
        pos += static_cast<int>(item.text.size());
    }
    // Zeros fill the space from the last item up to the rounded size.
    std::memset(p + pos, 0, static_cast<size_t>(size - pos));
    return size;
}

int SDESChunk::read(const uint8_t* p) {
    ssrc = get32(p);
    m_items.clear();
    // An all-zero second word means an empty item list, which is kept as a single END item.
    if (get32(p + 4) == 0) addEnd();
    return PacketRtcpSDES::READ_CHUNK_SIZE;
}

SDESChunk::Item SDESChunk::getItem(int index) const {
    if (index < 0 || index >= getItemCount()) return {};
    return m_items[index];
}

// --- PacketRtcpSDES ---

PacketRtcpSDES::PacketRtcpSDES(uint8_t* buf, int cap) : PacketRtcp(buf, cap) {
    packetType = PT_SDES;
    rtcpLength = 0;
}

uint32_t PacketRtcpSDES::getType() const { return TYPE_RTCP_SDES; }

bool PacketRtcpSDES::isValid() const { return PacketRtcp::isValid() && packetType == PT_SDES; }

int PacketRtcpSDES::getBodySize() const {
    int size = 0;
    for (int i = 0; i < chunkCount; ++i) size += m_chunks[i].getSize();
    return size;
}

int PacketRtcpSDES::parseHeader() {
    const int r = PacketRtcp::parseHeader();
    if (r < 0) return r;
    const int count = buffer[0] & 0x1F;
    chunkCount = 0;
    int pos = HEADER_SIZE;
    for (int i = 0; i < count; ++i) {
        if (length - pos < READ_CHUNK_SIZE) return ERR_MALFORMED;
        pos += m_chunks[i].read(buffer + pos);
        // The count is updated per chunk, so a packet cut short keeps the chunks read before the
        // -2.
        chunkCount = i + 1;
    }
    return pos;
}

int PacketRtcpSDES::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    if (!buffer || capacity < HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    setCountBits(chunkCount);
    int pos = PacketRtcp::writeHeader();
    if (pos < 0) return pos;
    for (int i = 0; i < chunkCount; ++i) {
        // Each chunk is checked against the remaining capacity just before it is written.
        if (capacity - pos < m_chunks[i].getSize()) return ERR_BUF_TOO_SMALL;
        pos += m_chunks[i].write(buffer + pos);
    }
    return pos;
}

bool PacketRtcpSDES::addChunk(const SDESChunk& chunk) {
    if (chunkCount >= MAX_CHUNKS) return false;
    m_chunks[chunkCount++] = chunk;
    rtcpLength = static_cast<uint16_t>(rtcpLength + chunk.getSize() / 4);
    return true;
}

const SDESChunk* PacketRtcpSDES::getChunk(int index) const {
    return (index < 0 || index >= chunkCount) ? nullptr : &m_chunks[index];
}
