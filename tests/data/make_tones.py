#!/usr/bin/env python3
"""Writes the two synthesized tones the committed Ogg fixtures are encoded from.

Usage: make_tones.py OUTDIR  ->  OUTDIR/tone_mono.wav, OUTDIR/tone_stereo.wav
"""
import math
import struct
import sys
import wave

RATE = 22050
SECONDS = 0.3


def tone(path, channels):
    frames = int(RATE * SECONDS)
    data = bytearray()
    for n in range(frames):
        t = n / RATE
        # A short fade in and out keeps the encoder from spending bits on clicks.
        env = min(1.0, n / 500, (frames - n) / 500)
        left = 0.4 * env * math.sin(2 * math.pi * 440.0 * t)
        right = 0.4 * env * math.sin(2 * math.pi * 660.0 * t)
        samples = (left,) if channels == 1 else (left, right)
        for s in samples:
            data += struct.pack('<h', int(round(s * 32767)))
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(data))


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else '.'
    tone(f'{out}/tone_mono.wav', 1)
    tone(f'{out}/tone_stereo.wav', 2)
