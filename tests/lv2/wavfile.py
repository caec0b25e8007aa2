"""Float and 16-bit WAV files for the LV2 host tests, without third-party modules."""
import math
import struct

PCM, IEEE_FLOAT, EXTENSIBLE = 1, 3, 0xFFFE


def write(path, channels, frames, rate=48000, float_samples=True):
    """frames: a list of per-frame tuples. Plain WAVE_FORMAT_IEEE_FLOAT or 16-bit PCM headers,
    which every host here reads (ecasound refuses the extensible one)."""
    if float_samples:
        data = b"".join(struct.pack(f"<{channels}f", *frame) for frame in frames)
        tag, bits = IEEE_FLOAT, 32
    else:
        data = b"".join(struct.pack(f"<{channels}h", *(max(-32768, min(32767, round(v * 32767))) for v in frame))
                        for frame in frames)
        tag, bits = PCM, 16
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        out.write(b"data" + struct.pack("<I", len(data)) + data)


def read(path):
    """(rate, channels, frames as tuples of floats) of a PCM 16/24/32-bit or float WAV."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", f"{path}: not a WAV file"
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(raw):
        kind, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            fmt = body
        elif kind == b"data":
            data = body
        pos += 8 + size + (size & 1)
    assert fmt is not None and data is not None, f"{path}: no fmt or data chunk"
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
    if tag == EXTENSIBLE:
        tag = struct.unpack("<H", fmt[24:26])[0]
    width = bits // 8
    count = len(data) // (width * channels)
    if tag == IEEE_FLOAT and bits == 32:
        values = struct.unpack(f"<{count * channels}f", data[:count * channels * 4])
    elif tag == PCM and bits == 16:
        values = [v / 32768.0 for v in struct.unpack(f"<{count * channels}h", data[:count * channels * 2])]
    elif tag == PCM and bits in (24, 32):
        values = [int.from_bytes(data[i:i + width], "little", signed=True) / float(1 << (bits - 1))
                  for i in range(0, count * channels * width, width)]
    else:
        raise AssertionError(f"{path}: unsupported WAV format {tag}/{bits}")
    return rate, channels, [tuple(values[i:i + channels]) for i in range(0, len(values), channels)]


def pluck(seconds=0.5, rate=48000, channels=2):
    """A decaying 110 Hz note with some harmonics, the right channel a little different."""
    frames = []
    for i in range(int(seconds * rate)):
        t = i / rate
        v = 0.6 * math.exp(-3 * t) * (math.sin(2 * math.pi * 110 * t) + 0.3 * math.sin(2 * math.pi * 330 * t))
        frames.append((v,) if channels == 1 else (v, 0.8 * v))
    return frames
