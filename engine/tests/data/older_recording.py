#!/usr/bin/python3
"""Older-kind recording headers, built and read with struct.

  older_recording.py make CASE PATH   writes a fixture
  older_recording.py dump PATH        prints the fields of a header, one per line
"""
import struct
import sys

DATE = struct.pack('<8H', 2024, 1, 2, 2, 3, 4, 5, 6)  # year month weekday day h m s ms


def text(data, length=None):
    return struct.pack('<i', len(data) if length is None else length) + data


CASES = {
    'full': DATE + struct.pack('<I', 3723006) + text(b'Meeting') + text(b'Notes'),
    'short': (DATE + struct.pack('<I', 1000) + text(b'') + text(b''))[:27],
    'minimal': DATE + struct.pack('<I', 0) + text(b'') + text(b''),
    # A length of 300 reads 255 bytes; the description's length follows them.
    'long_name': DATE + struct.pack('<I', 0) + text(b'N' * 255, 300) + text(b'desc'),
    'negative_name': DATE + struct.pack('<I', 0) + text(b'', -5) + text(b'ok'),
    'cut_description': DATE + struct.pack('<I', 0) + text(b'a') + struct.pack('<i', 10) + b'abc',
    'no_description': DATE + struct.pack('<I', 0) + text(b'abc'),
}


def dump(path):
    data = open(path, 'rb').read()
    date = struct.unpack_from('<8H', data, 0)
    (duration,) = struct.unpack_from('<I', data, 16)
    (n,) = struct.unpack_from('<i', data, 20)
    name = data[24:24 + max(n, 0)]
    (m,) = struct.unpack_from('<i', data, 24 + max(n, 0))
    desc = data[28 + max(n, 0):28 + max(n, 0) + max(m, 0)]
    print(' '.join(str(v) for v in date))
    print(duration)
    print(n, m, len(data))
    print(name.decode('latin-1'))
    print(desc.decode('latin-1'))


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        open(sys.argv[3], 'wb').write(CASES[sys.argv[2]])
    else:
        dump(sys.argv[2])
