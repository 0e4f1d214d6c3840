#!/usr/bin/env python3
"""Prints the digest reference values used by tests/core/message_digest_test.cpp.

The empty message, "abc", the two-block messages and one million "a" are the
published test vectors of the digest standards; the padding-boundary messages
(runs of "a") have no published vectors and are computed here with Python's
hashlib, once, as an independent reference.
"""
import hashlib

ALGORITHMS = ["md5", "sha1", "sha224", "sha256", "sha384", "sha512", "sha512_224", "sha512_256"]
TWO_BLOCK_64 = b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"
TWO_BLOCK_128 = (b"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
                 b"hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu")


def hexdigest(name, data):
    return hashlib.new(name, data).hexdigest()


def main():
    print("// {empty, abc, two-block, one million 'a'}")
    for i, name in enumerate(ALGORITHMS):
        two_block = TWO_BLOCK_64 if i < 4 else TWO_BLOCK_128
        values = [hexdigest(name, m) for m in (b"", b"abc", two_block, b"a" * 1000000)]
        print("{%d, {%s}}," % (i, ", ".join('"%s"' % v for v in values)))
    print("// padding boundaries: runs of 'a'")
    for i, name in [(0, "md5"), (1, "sha1"), (3, "sha256"), (5, "sha512")]:
        lengths = (55, 56, 63, 64) if i < 4 else (111, 112, 127, 128)
        for n in lengths:
            print('{%d, %d, "%s"},' % (i, n, hexdigest(name, b"a" * n)))


if __name__ == "__main__":
    main()
