"""The render-target table slot of each key: one hex key per input line,
its slot (0 to 63) per output line.

The key is read as little-endian 64-bit words, zero-padded to a whole
word; an FNV-style mix folds them, and the low six bits of the folded
value pick the slot."""
import sys

MASK = (1 << 64) - 1
BASIS = 0xCBF29CE484222325
PRIME = 0x100000001B3


def slot(key: bytes) -> int:
    key += bytes(-len(key) % 8)
    words = [int.from_bytes(key[i:i + 8], "little") for i in range(0, len(key), 8)]
    h = ((words[0] ^ BASIS) * PRIME) & MASK
    for word in words[1:]:
        h = ((word ^ h ^ (h >> 29)) * PRIME) & MASK
    h ^= h >> 29
    return h & 63


for line in sys.stdin:
    line = line.strip()
    if line:
        print(slot(bytes.fromhex(line)))
