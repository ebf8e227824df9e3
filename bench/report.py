#!/usr/bin/env python3
"""Turns the timings of bench/run into a Markdown report on standard output
and the data file of the size plot.

Usage: report.py WORK_FOLDER MACHINE WORD_LIST_NAME WORD_COUNT
"""
import glob
import json
import os
import statistics
import sys


def medians(name):
    """The median time in ms of each command over all rounds NAME-*.json."""
    times = {}
    for path in glob.glob(name + "-*.json"):
        with open(path) as f:
            for result in json.load(f)["results"]:
                times.setdefault(result["command"], []).extend(result["times"])
    return {command: statistics.median(values) * 1000 for command, values in times.items()}


def find(results, *fragments):
    """The median of the first command that holds every one of the fragments."""
    return next(value for command, value in results.items() if all(f in command for f in fragments))


# The programs of each path: built for all the processor has, under each cap
# on the vectors, and with the plain loops.
PATHS = [("all the processor has", "build-bench/bin/"),
         ("AVX2 at most", "build-bench-AVX2/bin/"),
         ("SSE2 alone", "build-bench-SSE2/bin/"),
         ("plain loops", "build-bench-plain/bin/")]


def main():
    work, machine, list_name, words = sys.argv[1:5]
    lookup = medians(os.path.join(work, "lookup"))
    build = medians(os.path.join(work, "build"))
    perl = medians(os.path.join(work, "perl"))
    cat = find(lookup, "cat alpha")
    grep = find(lookup, "grep")
    one = find(lookup, "one-lookup", "build-bench/bin/anasolve")
    fifty = find(lookup, "fifty-lookups") / 50
    cat_build = find(build, "cat dictionary.txt")
    durable_copy = find(build, "conv=fsync")
    floor = find(build, "durable_floor")
    anaprep = find(build, "build-bench/bin/anaprep")
    perl_build = next(iter(perl.values()))
    size = os.path.getsize(os.path.join(work, "full", "alphadictionary.txt"))

    print("Measured on %s, with %s (%s words, sorted dictionary of %.1f MB); medians of"
          " hyperfine runs in alternating rounds of ten, files in the page cache.\n"
          % (machine, list_name, words, size / 1e6))
    print("| What | Median | Ratio | Target |")
    print("|---|---:|---:|---|")
    print("| `cat` of the sorted dictionary | %.2f ms | | |" % cat)
    print("| `LC_ALL=C grep -c -F \", KEY\"` of the sorted dictionary (its count written to a file) | %.2f ms | | |" % grep)
    print("| anasolve, one lookup | %.2f ms | %.2f x grep, %.2f x cat | at most 0.8 x grep, 1.1 x cat |"
          % (one, one / grep, one / cat))
    print("| anasolve, each of 50 lookups in one session | %.2f ms | %.2f x cat | at most 1.5 x cat |"
          % (fifty, fifty / cat))
    for tool in ("an", "wordplay"):
        others = [v for c, v in lookup.items() if "/usr/games/" + tool + " " in c]
        if others:
            print("| %s, one lookup in the word list | %.2f ms | %.1f x anasolve | |"
                  % (tool, others[0], others[0] / one))
    print("| `cat` of the word list and the sorted dictionary | %.2f ms | | |" % cat_build)
    print("| `dd bs=1M conv=fsync` copy of the sorted dictionary (a durable copy of its bytes) | %.1f ms | | |"
          % durable_copy)
    print("| perl one-liner writing the same dictionary | %.0f ms | | |" % perl_build)
    print("| the I/O floor of a durable rebuild (`bench/durable_floor`: reads the word list, writes as many bytes,"
          " syncs, renames, syncs the folder) | %.1f ms | | |" % floor)
    print("| anaprep | %.1f ms | %.2f x the I/O floor, %.1f x faster than perl, %.2f x the durable copy, %.1f x cat |"
          " at most 1.3 x the floor, at least 15 x faster than perl |"
          % (anaprep, anaprep / floor, perl_build / anaprep, anaprep / durable_copy, anaprep / cat_build))

    tenfold_lookup = medians(os.path.join(work, "tenfold-lookup"))
    tenfold_build = medians(os.path.join(work, "tenfold-build"))
    tenfold_size = os.path.getsize(os.path.join(work, "tenfold", "alphadictionary.txt"))
    tenfold_cat = find(tenfold_lookup, "cat alpha")
    tenfold_one = find(tenfold_lookup, "one-lookup", "build-bench/bin/anasolve")
    tenfold_floor = find(tenfold_build, "durable_floor")
    tenfold_anaprep = find(tenfold_build, "build-bench/bin/anaprep")
    print("\nThe same list ten times over (sorted dictionary of %.1f MB):\n" % (tenfold_size / 1e6))
    print("| What | Median | Ratio | Target |")
    print("|---|---:|---:|---|")
    print("| `cat` of the sorted dictionary | %.2f ms | | |" % tenfold_cat)
    print("| `LC_ALL=C grep -c -F \", KEY\"` of the sorted dictionary (its count written to a file) | %.2f ms | | |" % find(tenfold_lookup, "grep"))
    print("| anasolve, one lookup | %.2f ms | %.2f x cat | at most 1.1 x cat |" % (tenfold_one, tenfold_one / tenfold_cat))
    print("| the I/O floor of a durable rebuild | %.1f ms | | |" % tenfold_floor)
    print("| anaprep | %.1f ms | %.2f x the I/O floor | at most 1.3 x the floor |"
          % (tenfold_anaprep, tenfold_anaprep / tenfold_floor))

    print("\nAt a terminal: anaprep with its standard output a pseudo-terminal read as fast as it fills, against"
          " `cat` of its progress text into the same kind of terminal (the terminal's own time); medians of"
          " alternating rounds:\n")
    print("| Word list | progress text | `cat` of it | anaprep | Ratio | Target |")
    print("|---|---:|---:|---:|---:|---|")
    for name, size in (("the list", "full"), ("ten times over", "tenfold")):
        terminal = medians(os.path.join(work, size + "-terminal"))
        text = os.path.getsize(os.path.join(work, size + "-progress.txt"))
        terminal_cat = find(terminal, "cat ")
        terminal_anaprep = find(terminal, "anaprep")
        print("| %s | %.1f MB | %.0f ms | %.0f ms | %.2f x cat | at most 1.2 x cat |"
              % (name, text / 1e6, terminal_cat, terminal_anaprep, terminal_anaprep / terminal_cat))

    print("\nEach path, the same programs built under a cap on the vectors they may choose"
          " (ANAGRAM_WIDEST_VECTORS), and with the plain loops of processors without SSE2 (ANAGRAM_PLAIN_LOOPS);"
          " targets: a lookup at most 1.1 x cat (1.2 x with SSE2 alone at ten times), a build at most 1.3 x its"
          " floor; with the plain loops a lookup at most 1.3 x cat (1.5 x at ten times), a build at most 1.6 x its"
          " floor (1.8 x at ten times):\n")
    print("| Path | one lookup | x cat | ten times over | x cat | anaprep | x floor | ten times over | x floor |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, programs in PATHS:
        path_one = find(lookup, "one-lookup", programs + "anasolve")
        path_tenfold = find(tenfold_lookup, "one-lookup", programs + "anasolve")
        path_build = find(build, programs + "anaprep")
        path_tenfold_build = find(tenfold_build, programs + "anaprep")
        print("| %s | %.2f ms | %.2f | %.2f ms | %.2f | %.1f ms | %.2f | %.1f ms | %.2f |"
              % (name, path_one, path_one / cat, path_tenfold, path_tenfold / tenfold_cat,
                 path_build, path_build / floor, path_tenfold_build, path_tenfold_build / tenfold_floor))

    runs = {}
    with open(os.path.join(work, "memory.txt")) as f:
        for line in f:
            program, size_name, kilobytes = line.split()
            runs.setdefault((program, size_name), []).append(int(kilobytes))
    peaks = {run: statistics.median(values) for run, values in runs.items()}
    print("\nPeak resident memory (KB, median of %d runs), every third word / whole list / list twice over:\n"
          % len(next(iter(runs.values()))))
    print("| Program | third | whole | twice | Largest difference to third |")
    print("|---|---:|---:|---:|---:|")
    for program in ("anaprep", "anasolve"):
        third, whole, twice = (peaks[(program, s)] for s in ("third", "full", "double"))
        spread = max(abs(whole - third), abs(twice - third)) / third * 100
        print("| %s | %.0f | %.0f | %.0f | %.1f %% |" % (program, third, whole, twice, spread))

    rows = []
    for path in glob.glob(os.path.join(work, "size-*-1.json")):
        count = int(os.path.basename(path).split("-")[1])
        results = medians(os.path.join(work, "size-%d" % count))
        rows.append((count, find(results, "anasolve"),
                     find(results, "grep"), find(results, "cat alpha")))
    with open(os.path.join(work, "sizes.dat"), "w") as f:
        f.write("# words anasolve grep cat (ms)\n")
        for row in sorted(rows):
            f.write("%d %.3f %.3f %.3f\n" % row)


if __name__ == "__main__":
    main()
