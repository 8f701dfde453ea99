// Recording files of recorded calls (ZID versions 1 to 3 and rtpdump) read
// record by record and turned into RTP packets, as the player does.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/zid/PacketZIDReader.h"
#include "rtp/PacketRtp.h"
#include "telephony/emu/EmuRecordConverter.h"
#include "telephony/emu/TlcCallEmuPlayer.h"
#include "telephony/emu/TlcChannelEmu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    // The first byte picks the kind of medium the reader is told of.
    UniRef<ReaderMem> source(new ReaderMem(data + 1, static_cast<int>(size - 1)));
    UniRef<PacketZIDReader> reader(new PacketZIDReader(source.get()));
    reader->setGuessFlags(data[0] % 3);
    EmuRecordConverter converter;
    // A guard area after the buffer shows any write past it.
    std::vector<uint8_t> buffer(EmuStreamReader::kBufferSize + 64, 0xA5);
    for (int i = 0; i < 10000; ++i) {
        auto record = reader->readZID(TlcInChannelEmu::kMaxRecordPayload);
        if (!record || reader->getLastError() != 0) break;
        int length = 0;
        if (converter.convert(*record, buffer.data(), EmuStreamReader::kBufferSize, length) == 1) {
            if (length < 0 || length > EmuStreamReader::kBufferSize) __builtin_trap();
            PacketRtp rtp(buffer.data(), length);
            rtp.length = length;
            (void)rtp.parseHeader();
        }
        for (size_t g = EmuStreamReader::kBufferSize; g < buffer.size(); ++g)
            if (buffer[g] != 0xA5) __builtin_trap();
    }
    return 0;
}
