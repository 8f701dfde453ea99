#!/usr/bin/env python3
"""Writes the engine's status slides and icons into the resource folder.

  slides/NoWebcam.bmp, PrivacyMode.bmp, CallOnHold.bmp, CallStart.bmp,
  AudioOnly.bmp          352 x 288, 24-bit: a plain colour with a light band
                         across the middle (a slide replaces the picture)
  slides/RecordingOverlay.bmp, TranscodingOverlay.bmp
                         352 x 288, 32-bit with alpha: transparent but for a
                         mark in the top left corner (drawn over the picture)
  slides/hud_icon_cpu.bmp, hud_icon_packetloss.bmp, hud_icon_encrypted.bmp
                         32 x 32, 32-bit with alpha: a filled disc

Made from formulas only, so running the script again gives the same bytes.
Usage: make_slides.py [resource folder] (default: appdata/ of the checkout).
"""
import os
import struct
import sys

W, H = 352, 288

# Colours as (red, green, blue); tests probe them.
SLIDES = {
    "NoWebcam.bmp": (64, 64, 64),
    "PrivacyMode.bmp": (0, 0, 192),
    "CallOnHold.bmp": (255, 128, 0),
    "CallStart.bmp": (0, 160, 0),
    "AudioOnly.bmp": (128, 0, 128),
}
OVERLAYS = {
    "RecordingOverlay.bmp": (220, 0, 0),
    "TranscodingOverlay.bmp": (0, 120, 220),
}
ICONS = {
    "hud_icon_cpu.bmp": (255, 200, 0),
    "hud_icon_packetloss.bmp": (255, 60, 60),
    "hud_icon_encrypted.bmp": (60, 200, 60),
}


def bmp(width, height, pixel, bits):
    """A BI_RGB bitmap, rows bottom-up and padded to 4 bytes; pixel(x, y) -> (r, g, b, a)."""
    step = bits // 8
    stride = (width * step + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b, a = pixel(x, y)
            row += bytes((b, g, r, a)) if step == 4 else bytes((b, g, r))
        row += b"\0" * (stride - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    return head + info + data


def slide(colour):
    light = tuple(min(255, c + 96) for c in colour)

    def pixel(x, y):
        band = H * 3 // 8 <= y < H * 5 // 8 and W // 8 <= x < W * 7 // 8
        return (*(light if band else colour), 255)
    return bmp(W, H, pixel, 24)


def overlay(colour):
    def pixel(x, y):
        mark = (x - 24) ** 2 + (y - 24) ** 2 <= 12 ** 2
        return (*colour, 255) if mark else (0, 0, 0, 0)
    return bmp(W, H, pixel, 32)


def icon(colour):
    def pixel(x, y):
        disc = (x - 15.5) ** 2 + (y - 15.5) ** 2 <= 14 ** 2
        return (*colour, 255) if disc else (0, 0, 0, 0)
    return bmp(32, 32, pixel, 32)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "appdata")
    folder = os.path.join(root, "slides")
    os.makedirs(folder, exist_ok=True)
    made = {}
    made.update({n: slide(c) for n, c in SLIDES.items()})
    made.update({n: overlay(c) for n, c in OVERLAYS.items()})
    made.update({n: icon(c) for n, c in ICONS.items()})
    for name, data in made.items():
        path = os.path.join(folder, name)
        # Leave an unchanged file alone so its time stamp does not rebuild anything.
        if os.path.exists(path):
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
