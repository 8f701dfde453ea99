# The verdict of a loopback call between two vorlixd engines: whether both
# printed CONNECTED, and how many seconds of each engine's tone the other's
# speaker WAV holds (100 ms blocks in which the tone clearly dominates).
import math
import struct
import sys


def samples(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return []
    body = data[44:]
    return struct.unpack("<%dh" % (len(body) // 2), body[: len(body) // 2 * 2])


def power(block, hz, rate):
    coeff = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in block:
        s1, s2 = x + coeff * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coeff * s1 * s2


def seconds(path, hz, other, rate=16000):
    s = samples(path)
    n = rate // 10
    hits = 0
    for at in range(0, len(s) - n + 1, n):
        block = s[at : at + n]
        if sum(x * x for x in block) / n > 1e4 and power(block, hz, rate) > 20 * power(block, other, rate):
            hits += 1
    return hits / 10.0


a_out, b_out, a_wav, b_wav = sys.argv[1:5]
connected = all("CALL_EVENT_STATE_CONNECTED" in open(p).read() for p in (a_out, b_out))
a_to_b = seconds(b_wav, 440, 880)
b_to_a = seconds(a_wav, 880, 440)
heard = a_to_b >= 1 and b_to_a >= 1
print(
    "VERDICT: call %s; A->B %.1f s of 440 Hz; B->A %.1f s of 880 Hz; tone %s"
    % ("connected" if connected else "NOT connected", a_to_b, b_to_a, "heard" if heard else "NOT heard")
)
sys.exit(0 if connected and heard else 1)
