#!/usr/bin/env python3
"""Builds a word list with anaprep and with a literal reference, and compares.

The reference follows the builder's rules step by step, independently of its
code: words are runs of at most 41 bytes that are not white space (space,
\\t, \\n, \\v, \\f, \\r), and a key is made by n - 1 full passes of adjacent
exchanges of bytes compared as signed numbers.

Usage: reference_build.py WORD_LIST [EMULATOR] ANAPREP
"""
import os
import subprocess
import sys
import tempfile

WHITE_SPACE = b" \t\n\v\f\r"


def words(data):
    position, end = 0, len(data)
    while True:
        while position < end and data[position] in WHITE_SPACE:
            position += 1
        if position == end:
            return
        start = position
        while position < end and position - start < 41 and data[position] not in WHITE_SPACE:
            position += 1
        yield data[start:position]


def signed(byte):
    return byte - 256 if byte > 127 else byte


def letter_key(word):
    key = bytearray(word)
    n = len(key)
    for _ in range(n - 1):
        for i in range(n - 1):
            if signed(key[i]) > signed(key[i + 1]):
                key[i], key[i + 1] = key[i + 1], key[i]
    return bytes(key)


def main():
    word_list, command = sys.argv[1], [os.path.abspath(part) for part in sys.argv[2:]]
    with open(word_list, "rb") as f:
        data = f.read()
    progress, records = [], []
    for number, word in enumerate(words(data), 1):
        progress.append(b"Parsing Word:  %s (%d)\n" % (word, number))
        records.append(word + b", " + letter_key(word) + b"\n")
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "dictionary.txt"), "wb") as f:
            f.write(data)
        run = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                             capture_output=True)
        with open(os.path.join(folder, "alphadictionary.txt"), "rb") as f:
            dictionary = f.read()
    failures = []
    if run.returncode != 0 or run.stderr:
        failures.append("status %d, standard error %r" % (run.returncode, run.stderr[:200]))
    if run.stdout != b"".join(progress) + b"\n\nAll words parsed.":
        failures.append("progress lines differ")
    if dictionary != b"".join(records):
        failures.append("sorted dictionary differs")
    print("%d words: %s" % (len(records), "; ".join(failures) or "identical"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
