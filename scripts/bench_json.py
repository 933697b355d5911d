#!/usr/bin/env python3
"""The hyperfine JSON exports of scripts/bench.sh.

  bench_json.py median EXPORT             the median of the export's one command, in seconds
  bench_json.py merge OUT LABEL EXPORT...  the times of every export as the runs of one
                                          command LABEL, written to OUT as hyperfine
                                          writes an export (its median, its times);
                                          prints the median
"""
import json
import statistics
import sys


def times_of(path):
    with open(path) as f:
        return json.load(f)["results"][0]["times"]


def main(argv):
    if len(argv) == 2 and argv[0] == "median":
        with open(argv[1]) as f:
            print(json.load(f)["results"][0]["median"])
        return 0
    if len(argv) >= 4 and argv[0] == "merge":
        out, label, exports = argv[1], argv[2], argv[3:]
        times = [t for path in exports for t in times_of(path)]
        median = statistics.median(times)
        with open(out, "w") as f:
            json.dump({"results": [{"command": label, "median": median, "times": times}]}, f)
            f.write("\n")
        print(median)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
