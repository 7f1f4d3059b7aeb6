#!/usr/bin/env python3
"""Model of the object-motion hashes, one answer line per input line:
  key ADDRESS COUNT SIZE VERTEX_OFFSET RESTART   -> the index-range key hash
  fold FIELD [FIELD...]                          -> the draw tables' key hash of
                                                    a key with these fields
  xxh3 SEED HEXBYTES [HEXBYTES...]               -> XXH3-64 chained over the
                                                    byte strings, from SEED
Numbers are decimal or 0x-hex; answers are 16 hex digits."""
import ctypes
import sys

M = (1 << 64) - 1
G = 0x9E3779B97F4A7C15

_lib = ctypes.CDLL("libxxhash.so.0")
_lib.XXH3_64bits_withSeed.restype = ctypes.c_uint64
_lib.XXH3_64bits_withSeed.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64]


def mix(h, value):
    return (h ^ (((h << 6) & M) + (h >> 2) + value)) & M


def key_hash(address, count, size, vertex_offset, restart):
    h = (address * G) & M
    h = mix(h, ((count << 32) | vertex_offset) & M)
    return mix(h, restart | (8 if size == 4 else 4))


def fold_hash(fields):
    seed = 0
    for field in fields:
        seed ^= (field + G + ((seed << 6) & M) + (seed >> 2)) & M
    h = (seed * G) & M
    return h ^ (h >> 29)


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "xxh3":
            h = int(words[1], 0)
            for hexbytes in words[2:]:
                data = bytes.fromhex(hexbytes)
                h = _lib.XXH3_64bits_withSeed(data, len(data), h)
        else:
            numbers = [int(w, 0) for w in words[1:]]
            h = key_hash(*numbers) if words[0] == "key" else fold_hash(numbers)
        print(f"{h:016x}")


if __name__ == "__main__":
    main()
