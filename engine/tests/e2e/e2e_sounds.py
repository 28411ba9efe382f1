"""Sound the end-to-end scripts read: SDL's disk driver output, 16-bit stereo at 44100 Hz."""
import math

RATE = 44100


def tone_level(samples, hz, rate=RATE):
    """The amplitude of one frequency in a run of samples (Goertzel's filter)."""
    c = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for v in samples:
        s1, s2 = v + c * s1 - s2, s1
    return math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) * 2 / len(samples)
