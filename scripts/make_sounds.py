#!/usr/bin/env python3
"""Writes the engine's notification sounds into the resource folder.

  wav/tone.wav    a 440 Hz tone of one second (the default ring notification)
  wav/ring.wav    a two-tone ring burst (440 Hz with 480 Hz) and a pause, made to loop
  wav/onhold.wav  a short chime of four notes played to a held party

All are 16-bit mono PCM at 16000 Hz, made from formulas only, so running
the script again gives the same bytes. Usage: make_sounds.py [resource folder]
(default: appdata/ of the checkout).
"""
import math
import os
import struct
import sys
import wave

RATE = 16000
FULL = 32767


def fade(i, n, edge):
    """Raised-cosine fade at both ends, so a sound starts and stops without a click."""
    k = min(i, n - 1 - i)
    if k >= edge:
        return 1.0
    return 0.5 - 0.5 * math.cos(math.pi * k / edge)


def tones(freqs, seconds, level, edge_ms=10):
    n = int(RATE * seconds)
    edge = int(RATE * edge_ms / 1000)
    out = []
    for i in range(n):
        t = i / RATE
        v = sum(math.sin(2 * math.pi * f * t) for f in freqs) / len(freqs)
        out.append(v * level * fade(i, n, edge))
    return out


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def write(path, samples):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    frames = b"".join(struct.pack("<h", max(-FULL, min(FULL, int(round(s * FULL))))) for s in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "appdata")
    write(os.path.join(root, "wav", "tone.wav"), tones([440.0], 1.0, 0.5))
    write(os.path.join(root, "wav", "ring.wav"), tones([440.0, 480.0], 0.8, 0.6) + silence(0.4))
    chime = []
    for f in (523.25, 659.25, 783.99, 659.25):  # C5 E5 G5 E5
        chime += tones([f], 0.35, 0.3, edge_ms=40) + silence(0.05)
    write(os.path.join(root, "wav", "onhold.wav"), chime + silence(0.4))


if __name__ == "__main__":
    main()
