#!/usr/bin/env python3
"""Other programs on the same disk (Linux).

Two trials on trees of sound files made from the fault sweep's inputs:

  writer  `tarnwick -C -F` over a tree of N files while another program keeps
          replacing files of the tree with new ones (written beside, renamed
          over). The tree holds no link and no second name of any file, so
          every "already handled in this run" message is false.
  race    two `tarnwick -C -F` started together on one tree. Afterwards every
          file must be exactly the corrected file and no temporary file may
          be left: nothing half-written, nothing lost.
  tables  two `tarnwick --table=T -F` of two different trees started
          together, both writing the one table T. Afterwards T must be
          exactly one run's whole table, as each run writes it alone, with
          no temporary file beside it, and both runs must have ended well.

The states a file may end in come from the fixture writer (NAME.ogg and
NAME.expected), never from the program.

Usage: shared_disk.py --program TARNWICK --inputs FAULT_INPUTS --encoder-file OGG --work DIR
                      [--writer-runs N] [--files N] [--race-pairs N] [--race-files N]
                      [--table-pairs N] [--part writer|race|tables]...
       shared_disk.py --list-parts
--part runs only the trials named (CTest runs each as a test of its own).
Ends with the figures, and the trials that failed; the status is 1 when one
did.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import threading
import time

ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:" + os.environ.get("ASAN_OPTIONS", ""), LC_ALL="C")
SKIPPED = "already handled in this run"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_tree(root, files, contents):
    """`files` .ogg files in folders of 50, each a copy of one of `contents`."""
    shutil.rmtree(root, ignore_errors=True)
    names = {}
    for i in range(files):
        folder = os.path.join(root, f"d{i // 50:03d}")
        os.makedirs(folder, exist_ok=True)
        name = os.path.join(folder, f"s{i:05d}.ogg")
        kind = i % len(contents)
        with open(name, "wb") as f:
            f.write(contents[kind][0])
        names[name] = kind
    return names


def writer_trial(opts, contents, runs):
    false_skips = 0
    replaced = 0
    for run in range(runs):
        root = os.path.join(opts.work, "writer")
        names = make_tree(root, opts.files, contents)
        targets = sorted(names)
        stop = threading.Event()
        count = [0]

        def keep_replacing(seed=run):
            rnd = random.Random(seed)
            while not stop.is_set():
                target = rnd.choice(targets)
                new = target + ".new"
                with open(new, "wb") as f:
                    f.write(contents[rnd.randrange(len(contents))][0])
                os.replace(new, target)
                count[0] += 1

        t = threading.Thread(target=keep_replacing)
        t.start()
        res = subprocess.run([opts.program, "-C", "-j16", "-F" + root], env=ENV, capture_output=True, timeout=600)
        stop.set()
        t.join()
        err = res.stderr.decode("latin-1")
        skips = err.count(SKIPPED)
        false_skips += skips
        replaced += count[0]
        print(f"writer run {run + 1}: {count[0]} files replaced meanwhile, {skips} false skips", flush=True)
    return false_skips, replaced


def race_trial(opts, contents, pairs):
    broken = 0
    left = 0
    told_in_use = 0
    for pair in range(pairs):
        root = os.path.join(opts.work, "race")
        names = make_tree(root, opts.race_files, contents)
        procs = [subprocess.Popen([opts.program, "-C", "-F" + root], env=ENV, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE) for _ in range(2)]
        outs = [p.communicate(timeout=600) for p in procs]
        told_in_use += sum(o[0].decode("latin-1").count("being corrected by another run") for o in outs)
        bad = [n for n, kind in names.items() if read(n) != contents[kind][1]]
        extra = [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs
                 if os.path.join(d, f) not in names]
        broken += len(bad)
        left += len(extra)
        if bad or extra:
            print(f"race pair {pair + 1}: {len(bad)} files not as expected ({bad[:3]}), left: {extra[:3]}", flush=True)
    return broken, left, told_in_use


def table_trial(opts, contents, pairs):
    """Pairs of runs writing one table of two trees: the table ends as one
    run's whole table. Returns the pairs whose table is neither run's, those
    that left something beside the table, and those where a run failed."""
    trees = [os.path.join(opts.work, "tables", name) for name in ("a", "b")]
    make_tree(trees[0], opts.race_files, contents)
    make_tree(trees[1], opts.race_files // 2, contents[1:] + contents[:1])
    shared = os.path.join(opts.work, "tables", "shared")
    alone = []
    for i, tree in enumerate(trees):
        name = os.path.join(opts.work, "tables", f"alone{i}.csv")
        subprocess.run([opts.program, "--table=" + name, "-F" + tree], env=ENV, capture_output=True, check=True)
        alone.append(read(name))
    neither = beside = failed = 0
    tally = [0, 0]
    for pair in range(pairs):
        shutil.rmtree(shared, ignore_errors=True)
        os.makedirs(shared)
        table = os.path.join(shared, "t.csv")
        procs = [subprocess.Popen([opts.program, "--table=" + table, "-F" + tree], env=ENV,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for tree in trees]
        errs = [p.communicate(timeout=600)[1] for p in procs]
        if any(p.returncode != 0 for p in procs):
            failed += 1
            print(f"table pair {pair + 1}: a run failed: {[e.decode('latin-1')[:200] for e in errs]}", flush=True)
        now = read(table) if os.path.exists(table) else None
        if now in alone:
            tally[alone.index(now)] += 1
        else:
            neither += 1
            print(f"table pair {pair + 1}: the table is neither run's", flush=True)
        if os.listdir(shared) != ["t.csv"]:
            beside += 1
            print(f"table pair {pair + 1}: left beside the table: {sorted(os.listdir(shared))[:3]}", flush=True)
    print(f"tables: {tally[0]} times the first run's, {tally[1]} times the second's", flush=True)
    return neither, beside, failed


def writer_part(opts, contents):
    false_skips, replaced = writer_trial(opts, contents, opts.writer_runs)
    print(f"writer: {opts.writer_runs} runs over {opts.files} files, {replaced} files replaced by the writer, "
          f"{false_skips} false 'already handled' skips")
    return ["writer: false skips"] if false_skips else []


def race_part(opts, contents):
    broken, left, told = race_trial(opts, contents, opts.race_pairs)
    print(f"race: {opts.race_pairs} pairs of runs over {opts.race_files} files, {broken} files half-written or "
          f"otherwise not corrected, {left} files left over, {told} times told the file was another run's")
    return ["race: files not as expected"] if broken or left else []


def tables_part(opts, contents):
    neither, beside, table_failed = table_trial(opts, contents, opts.table_pairs)
    print(f"tables: {opts.table_pairs} pairs of runs writing one table, {neither} tables neither run's whole one, "
          f"{beside} times something left beside it, {table_failed} pairs with a run that failed")
    return ["tables: not one run's whole table"] if neither + beside + table_failed else []


# The trials in order; each gives what failed.
PARTS = {"writer": writer_part, "race": race_part, "tables": tables_part}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    listing = "--list-parts" in sys.argv
    ap.add_argument("--program", required=not listing)
    ap.add_argument("--inputs", required=not listing)
    ap.add_argument("--encoder-file", required=not listing)
    ap.add_argument("--work", required=not listing)
    ap.add_argument("--writer-runs", type=int, default=30)
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--race-pairs", type=int, default=100)
    ap.add_argument("--race-files", type=int, default=200)
    ap.add_argument("--table-pairs", type=int, default=140)
    ap.add_argument("--part", action="append", default=[], choices=list(PARTS),
                    help="only this trial (more than one may be named)")
    ap.add_argument("--list-parts", action="store_true", help="name the trials, one a line")
    opts = ap.parse_args()
    if opts.list_parts:
        print("\n".join(PARTS))
        return 0
    opts.program = os.path.abspath(opts.program)
    opts.work = os.path.abspath(opts.work)
    # Every run that writes keeps a journal: here, never in the home folder.
    ENV["XDG_STATE_HOME"] = os.path.join(opts.work, "state")
    inputs = os.path.join(opts.work, "inputs")
    shutil.rmtree(inputs, ignore_errors=True)
    subprocess.run([opts.inputs, opts.encoder_file, inputs], check=True, env=ENV)
    # A file that is rebuilt and one that is patched in place.
    contents = [(read(os.path.join(inputs, n + ".ogg")), read(os.path.join(inputs, n + ".expected")))
                for n in ("rebuild", "patch")]
    t0 = time.monotonic()
    failed = []
    for name, part in PARTS.items():
        if not opts.part or name in opts.part:
            failed += part(opts, contents)
    print(f"time: {time.monotonic() - t0:.0f}s")
    for f in failed:
        print("failed: " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
