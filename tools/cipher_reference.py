#!/usr/bin/env python3
"""Derives known-answer blocks of the library's block cipher from its
definition: the key-length-seeded table sequence, the key mixing, the chained
re-encipherment of the tables and the 16-round network. Prints C++
initialisers for tests/core/cipher_test.cpp."""

MASK = 0xFFFFFFFF
KEY_MULTIPLIER = 0x9E3779B1  # the library's fixed key-schedule constants
KEY_MASK = 0x71A9E35B
ROUNDS = 16


def g(x):
    return (x * (x + 1) + 1) & MASK


def feistel(p, s, left, right, order, last):
    for i in order:
        mixed = left ^ p[i]
        x = mixed
        f = ((((s[0][x >> 24] + s[1][(x >> 16) & 255]) & MASK) ^ s[2][(x >> 8) & 255]) + s[3][x & 255]) & MASK
        left, right = right ^ f, mixed
    return right ^ p[last[0]], left ^ p[last[1]]


def encipher(p, s, left, right):
    return feistel(p, s, left, right, range(ROUNDS), (ROUNDS + 1, ROUNDS))


def decipher(p, s, left, right):
    return feistel(p, s, left, right, range(ROUNDS + 1, 1, -1), (0, 1))


def schedule(key):
    x = g(g((len(key) * KEY_MULTIPLIER) & MASK) ^ KEY_MASK)
    words = []
    at = 0
    mask = 0
    for _ in range(ROUNDS + 2 + 1024):
        mask = 0
        key_word = 0
        for _ in range(4):
            mask = (mask << 8) | (x >> 24)
            x = g(x)
            key_word = (key_word << 8) | key[at]
            at = (at + 1) % len(key)
        words.append(key_word ^ mask)
    p = words[:ROUNDS + 2]
    s = [words[ROUNDS + 2 + 256 * k:ROUNDS + 2 + 256 * (k + 1)] for k in range(4)]
    left, right = x, mask
    for i in range(0, ROUNDS + 2, 2):
        left, right = encipher(p, s, left, right)
        p[i], p[i + 1] = left, right
    for i in range(0, 1024, 2):
        left, right = encipher(p, s, left, right)
        s[i // 256][i % 256], s[(i + 1) // 256][(i + 1) % 256] = left, right
    return p, s


def main():
    for key in [bytes(range(1, 5)), bytes([0x10, 0x32, 0x54, 0x76, 0x98]), bytes(range(16)), bytes([0xFF] * 11)]:
        p, s = schedule(key)
        blocks = [(0, 0), (0x01234567, 0x89ABCDEF)]
        out = [encipher(p, s, l, r) for l, r in blocks]
        assert all(decipher(p, s, *o) == b for o, b in zip(out, blocks))
        print("{{%s}, %d, {{0x%08Xu, 0x%08Xu}, {0x%08Xu, 0x%08Xu}}}," % (
            ", ".join("0x%02X" % b for b in key), len(key), out[0][0], out[0][1], out[1][0], out[1][1]))


if __name__ == "__main__":
    main()
