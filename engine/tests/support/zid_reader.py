#!/usr/bin/python3
"""Reads the ZID3 packet files of a recording.

zid_reader.py summary FILE          JSON: tag, records, count per format code
zid_reader.py payload FILE CODE OUT the RTP payloads of CODE records, joined
zid_reader.py h264 FILE OUT         the H.264 stream of the records (Annex B)

A record is a 24-byte header of six big-endian 32-bit values (magic "ZID3",
recorder tag, format code, time, marker, length) and the RTP packet.
"""
import json
import struct
import sys


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 24 <= len(data):
        magic, tag, code, time, marker, length = struct.unpack_from(">4s4s4sIII", data, at)
        if magic != b"ZID3" or at + 24 + length > len(data):
            raise SystemExit("bad record at %d" % at)
        yield tag.decode("latin-1"), code.decode("latin-1"), time, marker, data[at + 24:at + 24 + length]
        at += 24 + length
    if at != len(data):
        raise SystemExit("%d trailing bytes" % (len(data) - at))


def payload(packet):
    if len(packet) < 12 or packet[0] >> 6 != 2:
        return b""
    at = 12 + 4 * (packet[0] & 0x0F)
    if packet[0] & 0x10 and at + 4 <= len(packet):
        at += 4 + 4 * struct.unpack_from(">H", packet, at + 2)[0]
    end = len(packet)
    if packet[0] & 0x20 and end > at:
        end -= packet[-1]
    return packet[at:end] if at < end else b""


def h264(path):
    out = bytearray()
    start = b"\x00\x00\x00\x01"
    for _, code, _, _, packet in records(path):
        if code != "H264":
            continue
        p = payload(packet)
        if not p:
            continue
        kind = p[0] & 0x1F
        if 1 <= kind <= 23:
            out += start + p
        elif kind == 24:  # STAP-A
            at = 1
            while at + 2 <= len(p):
                size = struct.unpack_from(">H", p, at)[0]
                out += start + p[at + 2:at + 2 + size]
                at += 2 + size
        elif kind == 28 and len(p) > 2:  # FU-A
            if p[1] & 0x80:
                out += start + bytes([(p[0] & 0xE0) | (p[1] & 0x1F)])
            out += p[2:]
    return bytes(out)


def main(argv):
    if len(argv) == 3 and argv[1] == "summary":
        tags, codes, count = set(), {}, 0
        for tag, code, _, _, _ in records(argv[2]):
            tags.add(tag)
            codes[code] = codes.get(code, 0) + 1
            count += 1
        print(json.dumps({"tags": sorted(tags), "records": count, "codes": codes}, sort_keys=True))
    elif len(argv) == 5 and argv[1] == "payload":
        with open(argv[4], "wb") as f:
            for _, code, _, _, packet in records(argv[2]):
                if code == argv[3]:
                    f.write(payload(packet))
    elif len(argv) == 4 and argv[1] == "h264":
        with open(argv[3], "wb") as f:
            f.write(h264(argv[2]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
