#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtp/PacketRtcp.h"

// One SDES chunk: an SSRC and up to 10 items. On the wire each item is its
// type byte, then (unless END) a length byte and the text; the chunk is
// zero-padded to whole words.
class SDESChunk {
public:
    static constexpr int MAX_ITEMS = 10;
    static constexpr int TYPE_END = 0;
    static constexpr int TYPE_CNAME = 1;
    // The item length is one byte.
    static constexpr int MAX_TEXT = 255;

    struct Item {
        int type = TYPE_END;
        std::string text;
    };

    SDESChunk() = default;
    explicit SDESChunk(uint32_t chunkSsrc) : ssrc(chunkSsrc) {}

    // False when 10 items are present; a text beyond 255 bytes is cut.
    bool addItem(int type, const std::string& text);
    bool addEnd() { return addItem(TYPE_END, std::string()); }
    // Bytes on the wire, a multiple of 4.
    int getSize() const;
    // Writes getSize() bytes; the caller checks the room. Returns the size.
    int write(uint8_t* bytes) const;
    // Reads the SSRC and the next word (recorded as an END item when it is
    // zero); incoming item lists are not decoded. Needs and returns 8 bytes.
    int read(const uint8_t* bytes);

    int getItemCount() const noexcept { return static_cast<int>(m_items.size()); }
    // A copy; an END item for an index out of range.
    Item getItem(int index) const;

    uint32_t ssrc = 0;

private:
    // Filled only by the adders, so an empty chunk costs no allocation.
    std::vector<Item> m_items;
};

// Source description packet with up to 31 chunks.
class PacketRtcpSDES : public PacketRtcp {
public:
    static constexpr int MAX_CHUNKS = 31;
    // What parseHeader consumes per chunk.
    static constexpr int READ_CHUNK_SIZE = 8;

    // Packet type 202, length field 0.
    PacketRtcpSDES(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    bool isValid() const override;
    // Bytes consumed (4 + 8 per chunk); -2 when a chunk's 8 bytes do not fit
    // (the count is cut to the chunks read).
    int parseHeader() override;
    // Bytes written, -1 not valid, -3 when the next chunk does not fit.
    int writeHeader() override;

    // False when 31 chunks are present; the length grows by the chunk size.
    bool addChunk(const SDESChunk& chunk);
    int getChunkCount() const noexcept { return chunkCount; }
    // Null for an index out of range.
    const SDESChunk* getChunk(int index) const;

protected:
    int getBodySize() const override;

private:
    int chunkCount = 0;
    SDESChunk m_chunks[MAX_CHUNKS];
};
