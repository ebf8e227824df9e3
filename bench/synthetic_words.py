#!/usr/bin/env python3
"""Prints a seeded synthetic word list: COUNT words, one per line, of lower-case
letters with the length spread of a large English list (mostly 6 to 12
letters, a few up to 30), where Debian's wamerican-insane is not at hand.

Usage: synthetic_words.py COUNT
"""
import random
import sys

LENGTHS = {2: 1, 3: 6, 4: 20, 5: 44, 6: 80, 7: 112, 8: 135, 9: 138, 10: 126, 11: 103, 12: 79,
           13: 56, 14: 38, 15: 24, 16: 15, 17: 8, 18: 5, 19: 3, 20: 2, 25: 1, 30: 1}
# Letters in English proportions, so that keys meet as often as real ones.
LETTERS = "eeeeeeeeeeeeaaaaaaaaaiiiiiiiiioooooooonnnnnnnnrrrrrrrrttttttttsssssssllllllccccuuuuddddppp" \
          "mmmhhhggbbffyywkvxzjq"


def main():
    count = int(sys.argv[1])
    generator = random.Random(20261212)
    lengths = generator.choices(list(LENGTHS), weights=list(LENGTHS.values()), k=count)
    out = sys.stdout
    for length in lengths:
        out.write("".join(generator.choice(LETTERS) for _ in range(length)) + "\n")


if __name__ == "__main__":
    main()
