#!/usr/bin/env python3
"""Derives the first outputs of the library's Mersenne-Twister generator for a
few seeds, straight from its definition (the quadratic seeding through a table
of 4096 words, then the twist and tempering one word at a time). Prints C++
initialisers for tests/core/random_number_test.cpp."""

MASK = 0xFFFFFFFF

PARAMS = {
    # type: (n, m, u, l, s, t, a, b, c)
    1: (624, 397, 11, 18, 7, 15, 0x9908B0DF, 0x9D2C5680, 0xEFC60000),
    0: (351, 397, 11, 17, 7, 15, 0xCCAB8EE7, 0x31B6AB00, 0xFFE50000),
}


def q(x):
    return ((2 * x + 3) * x + 1) & MASK


def seeded_state(seed, n):
    x = seed
    table = []
    for _ in range(4096):
        y = q(x)
        table.append((y & 0xFFFF0000) | (x >> 16))
        x = q(y)
    state = []
    for _ in range(n):
        state.append(table[x >> 20])
        x = q(x)
    return state


def outputs(gen_type, seed, count):
    n, m, u, l, s, t, a, b, c = PARAMS[gen_type]
    state = seeded_state(seed, n)
    index = 0
    result = []
    for _ in range(count):
        i = index
        y = (state[i] & 0x80000000) | (state[(i + 1) % n] & 0x7FFFFFFF)
        z = (y >> 1) ^ (a if y & 1 else 0)
        state[i] = z ^ state[(i + m) % n]
        v = state[i]
        v ^= v >> u
        v ^= (v << s) & b
        v ^= (v << t) & c
        v ^= v >> l
        result.append(v & MASK)
        index = (i + 1) % n
    return result


def main():
    # Outputs 0..7 and output 1000 (past the first wrap of the state for both types).
    for gen_type, seed in [(1, 0), (1, 1), (1, 5489), (1, 0xFFFFFFFF), (0, 12345)]:
        values = outputs(gen_type, seed, 1001)
        first = ", ".join("0x%08Xu" % v for v in values[:8])
        print("{%d, 0x%08Xu, {%s}, 0x%08Xu}," % (gen_type, seed, first, values[1000]))


if __name__ == "__main__":
    main()
