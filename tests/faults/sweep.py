#!/usr/bin/env python3
"""Fault sweep of the correction (Linux, strace).

Runs `tarnwick -C` (and `tarnwick --apply` of a one-row table that gives the
file the same block) on each input once for every call of each system call it
makes: with ENOSPC and with EIO injected at that call, with EMFILE at the
calls that make descriptors, and, at the calls that change files, with the
process killed there, and with SIGTERM and SIGINT delivered there. After
every run the judge checks the sound file against the states the fixture
builder allows (the input, the corrected file, and for some inputs a state
between the two), the report, and the folder for left-over temporary files;
a killed run must be finished by the next plain run. A run that a signal
stops is judged more strictly: it finishes the file under way, so the file
must be as it was or exactly corrected, with no temporary file, the stop
message on standard error and at the end of the log, and the process ended
by the signal. Then the lost-update cases: a new version moved into place
while the program waits before replacing the file must survive. Then a
folder corrected under a low limit on open files, and with EMFILE injected
at a run of its opens. Then two runs at one file: a second run is started
against the file while the first is held at each of its writing calls in
turn; the file must end corrected, with no temporary file, and each report
must say what happened.
Then the folder moved: the file's folder is renamed while the run is held at
each of its writing calls; no temporary file may stay anywhere, and the file
must be as it was or exactly corrected, as the report says.
Last the table: a report of a good file with --table over an old table (one
with the same text, one with another), with every error, kill and stop
signal as above, and an --apply run with --table among the inputs. The
table's name must hold the old text or a whole new table (for the report,
the one the fixture's values give, or one whose row tells of a failure the
report tells too), never a half one, never a link; the old text may stay in
place of a new one only where the run was killed or said that it left the
table as it was, and a run that said so must have left it. The link at the
name older versions wrote their temporary table under must never be written
through, and no temporary file may stay but a killed run's, which the next
run with --table must remove.

Every correcting run of the inputs keeps its journal in a folder of its own:
a run that left the file changed (corrected, or a state between) must have
left a journal whose --undo gives the input back byte for byte. Last --undo
itself: the journal of a clean correction taken back with every error and
kill as above; the file must then be as the correction left it or exactly
the input, as the report says, with no temporary file, and a second --undo
of the same journal must finish what a failed or killed one left.

Usage: sweep.py --program TARNWICK --inputs FAULT_INPUTS --encoder-file OGG --work DIR
                [--max-runs N] [--only SUBSTRING] [--part PART]...
       sweep.py --list-parts

Each input above and each of the trials after them is a part; --part runs
only the parts named (CTest runs each part as a test of its own), and
--list-parts names them all, one a line. Ends with the figures, and with
the failed runs listed; the status is 1 when a run failed.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import queue
import sys
import threading
import time

# The inputs: the fixture writer's name, and the arguments besides -C and the
# file. APPLY instead runs --apply of a table whose one row gives the file the
# block -C writes.
APPLY = "--apply"
# The table a run writes (TABLE_ARG among an input's arguments), and beside it
# a link at the temporary name older versions wrote their table under, to a
# file that must never change.
OUT_TABLE = "out.csv"
TABLE_ARG = "--table=" + OUT_TABLE
OLD_TEMP = OUT_TABLE + "~.tmp"
VICTIM = "victim.txt"
VICTIM_TEXT = b"not a table\n"
TABLE_LEFT = f"Table {OUT_TABLE} left as it was: the run did not finish.\n"
INPUTS = [
    ("rebuild", []),
    ("patch", []),
    ("bad_later", []),
    ("rebuild", [APPLY]),
    ("patch", [APPLY]),
    ("bad_later", [APPLY, "-lrun.log"]),
    # The same writing its table too, over another one.
    ("rebuild", [APPLY, TABLE_ARG]),
    ("rebuild", ["-lrun.log"]),
    ("bad_later", ["-lrun.log"]),
    # The file as one of a folder handled side by side: its copy goes to disk
    # with the file system's sync, as a batch's does; the same one at a time.
    ("rebuild", ["-j2", "-F."]),
    ("rebuild", ["-j1", "-F."]),
    # A header over two pages laid out on one, the page after it renumbered;
    # the same with that page damaged, renumbered and left so.
    ("pages", []),
    ("pages", ["-j2", "-F."]),
    ("pages_bad_later", ["-lrun.log"]),
]
# Every call of these fails once with each error. The list names the jobs
# (read, write, open, seek, sync, close, replace, remove, owner and mode) under
# every name the program or its runtime may use for them; only the names a
# clean run makes are swept.
ERROR_CALLS = ["read", "pread64", "readv", "write", "pwrite64", "writev", "openat", "open", "lseek", "fsync",
               "fdatasync", "syncfs", "close", "rename", "renameat", "renameat2", "unlink", "unlinkat", "fchmod",
               "fchown", "newfstatat", "fstat", "lstat", "stat", "statx", "readlink", "flock"]
ERRORS = ["ENOSPC", "EIO"]
# Every call that makes a descriptor also finds none free once: the program
# must wait for one and try again, and never blame the file for its shortage.
SHORTAGE_CALLS = ["openat", "open", "fcntl", "dup", "dup2", "dup3"]
SHORTAGE = "EMFILE"
CANT_OPEN = "Cant open input file"
# A folder corrected under a low limit on open files, at each of these job
# counts; and the same with a run of opens in the middle finding none free.
LOW_LIMIT = 64
LOW_LIMIT_FILES = 120
LOW_LIMIT_JOBS = ["-j1", "-j16", "-j64"]
# Every call of these kills the process once: the calls that change files.
KILL_CALLS = ["write", "pwrite64", "writev", "fsync", "fdatasync", "syncfs", "close", "rename", "renameat", "renameat2",
              "unlink", "unlinkat", "openat", "open", "fchmod", "fchown"]
# Delivered at each of the same calls: signals that ask the run to stop.
STOP_SIGNALS = ["SIGTERM", "SIGINT"]
STOPPED = "Stopped by {}: files not yet started are left as they are.\n"
LOG_END = re.compile(r"\nEnd: \d{8} \d\d:\d\d:\d\d\n\Z")

SOUND = "sound.ogg"
LOG = "run.log"
TABLE = "apply.csv"
TABLE_TEXT = ("file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance\r\n"
              f"{SOUND},3,1,24,1,0x08000080,24\r\n").encode()
# What may stand in a run's folder besides temporary files left.
KEPT = {SOUND, LOG, TABLE, OUT_TABLE, OLD_TEMP, VICTIM}
COMPLETED = "Correct ogg-comment completed."
CHANGED = "!!! --- Error: file changed during correction, left as it is."
IN_USE = "!!! --- Error: file is being corrected by another run, left as it is.\nCan't correct ogg-comment.\n"
# The inputs and arguments of the first run when two runs meet at one file.
# (A first run on several threads is left out: which of its threads makes the
# n-th call differs from run to run, so the call to hold cannot be named.)
SECOND_RUN_INPUTS = [("rebuild", []), ("patch", []), ("rebuild", ["-j1", "-F."])]
SECOND_RUN_HOLD_US = 500000
# What a correction says of a page whose checksum it found wrong: left so, or
# (the page of the record, which it writes anyway) corrected.
DAMAGE = re.compile(r"^!!! --- page at offset \d+ (had a wrong checksum, corrected: its data may be damaged\."
                    r"|has a wrong checksum: its data may be damaged; left as it is\.)$", re.M)
# The inputs and arguments of a run whose folder is renamed while it is held
# (one thread, for the same reason); the file is named through the folder.
FOLDER_MOVE_INPUTS = [("rebuild", []), ("rebuild", ["-j1", "-Fbox"])]
# The table sweep: a report of the corrected file with --table; the table
# its values give (the vendor is the fixture's own, read from its comment
# header); and the old tables it runs over.
TABLE_HEADER = (b"file,verdict,action,quality,min_distance,max_distance,base_volume,sound_type,sound_type_name,"
                b"max_ai_distance,vendor,other_comments\r\n")
TABLE_ROW = b"sound.ogg,good,none,3,1,24,1,0x08000080,World ambient,24,%s,0\r\n"
OTHER_TABLE = TABLE_HEADER + b"other.ogg,no-block,none,,,,,,,,x,0\r\n"
NOT_STARTED = re.compile(r"error while loading shared libraries")
# The sanitizer's own runtime failing at an error injected into one of its
# calls: it ends the program where it stands, as a kill does.
RUNTIME_FAILED = "SanitizerTool: CHECK failed"
# A run refused before it touched anything, and before its table was begun.
REFUSED_EARLY = re.compile(r"^(Can't (open|read) table file |Can't open log file |Error in table |Can't write journal )",
                           re.M)
# The values of the row of a file corrected to the block -C writes.
CORRECTED_VALUES = b",3,1,24,1,0x08000080,World ambient,24,"
# A report that says something went wrong.
FAILURE_WORDS = re.compile(r"FAILED|Error|Can't|Cant ")
# The messages that report a failed call: each is followed by the reason
# line, which names the injected error.
FAILED_CALL = re.compile(r"^(!!! Error opening (new_)?file: |Cant open input file | Write - FAILED L:"
                         r"| Corrected - FAILED !|!!! --- Error reading file at offset "
                         r"|!!! --- Error: unable to (rename temp file|sync the folder of )|Error in deleting a file\."
                         r"|Can't (open|write) log file |Can't (open|read|write) table file |Can't (write|read) journal "
                         r"|cannot (open directory|enter directory, skipped|read, skipped): )")
REASON_OF = {"ENOSPC": "  reason: no space left on the device", "EIO": "  reason: system error 5"}
PUT_BACK = "Put back as it was before the run of "
UNDO_INPUTS = ["rebuild", "patch", "bad_later"]
# A correction whose write or whose reading back failed says so, with the
# failed call's reason where one failed.
MAY_HAVE_REASON = re.compile(r"^Error, when correct ogg-comment\.$")
# A sanitizer's finding, as opposed to its runtime failing to start.
SANITIZER = re.compile(r"ERROR: AddressSanitizer: (?!failed)|runtime error:|ERROR: LeakSanitizer: detected")
RUN_TIMEOUT = 60

# ASan's leak check cannot run under a tracer.
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:" + os.environ.get("ASAN_OPTIONS", ""), LC_ALL="C")


def vendor_of(ogg):
    """The vendor text of an Ogg Vorbis file's comment header."""
    at = ogg.index(b"\x03vorbis") + 7
    size = int.from_bytes(ogg[at:at + 4], "little")
    return ogg[at + 4:at + 4 + size]


def table_rows(text):
    """How many rows a whole CSV table of the header and rows for the sound
    file holds; None when it is not such a table."""
    if text is None or not text.startswith(TABLE_HEADER) or not text.endswith(b"\r\n"):
        return None
    rows = text[len(TABLE_HEADER):].split(b"\r\n")[:-1]
    whole = all(r.startswith(SOUND.encode() + b",") and r.count(b",") == TABLE_HEADER.count(b",") for r in rows)
    return len(rows) if whole else None


def place_table_files(dirname, old):
    """The old table a run with --table writes over, and the link at the name
    older versions wrote their temporary table under."""
    with open(os.path.join(dirname, OUT_TABLE), "wb") as f:
        f.write(old)
    with open(os.path.join(dirname, VICTIM), "wb") as f:
        f.write(VICTIM_TEXT)
    os.symlink(VICTIM, os.path.join(dirname, OLD_TEMP))


def run_problems(res, dirname, kept):
    """What any finished run may not leave: a file in `dirname` besides
    `kept` (but after a kill), a sanitizer's finding, a hang."""
    problems = []
    stray = sorted(set(os.listdir(dirname)) - kept)
    if stray and not res.killed:
        problems.append("temp left: " + " ".join(stray))
    if SANITIZER.search(res.err):
        problems.append("sanitizer")
    if res.timed_out:
        problems.append("hung")
    return problems


class Result:
    def __init__(self, rc, out, err, timed_out):
        self.rc, self.out, self.err, self.timed_out = rc, out, err, timed_out

    @property
    def killed(self):
        return self.rc in (-signal.SIGKILL, 128 + signal.SIGKILL) or RUNTIME_FAILED in self.err


def run_args(extra, sound):
    """The arguments of a correcting run: -C with `extra` and the file (none
    for a folder scan), or --apply of the table with the rest of `extra`."""
    if APPLY in extra:
        return [APPLY + "=" + TABLE] + [a for a in extra if a != APPLY]
    return ["-C"] + extra + ([] if any(a.startswith("-F") for a in extra) else [sound])


def state_problems(res, data, state, done, done_state, failed_states):
    """What the file and the report must agree on: a file lost or corrupted
    (`state` None); `done` said of a file not in `done_state`; the report of a
    file left in one of `failed_states` that names no failure."""
    problems = []
    if data is None:
        problems.append("lost")
    elif state is None:
        problems.append("corrupted")
    if done in res.out and state != done_state:
        problems.append("wrong report")
    if state in failed_states and res.out and not FAILURE_WORDS.search(res.out) and not res.killed:
        # The report went out, yet says nothing of the failure.
        problems.append("wrong report")
    return problems


def journal_dir(dirname):
    """Where a run in `dirname` keeps its journal: beside it, not in it."""
    return dirname + ".journals"


def journal_arg(dirname):
    return "--journal=" + journal_dir(dirname) + "/"


def injected_signal(inject):
    """The stop signal an injection delivers, or None."""
    m = re.search(r":signal=(SIG[A-Z]+):", inject)
    return m.group(1) if m and m.group(1) in STOP_SIGNALS else None


def damage_problems(res, state, damage):
    """Damage is told only where the fixture writer put it (`damage`, the
    lines a repairing run must print), and always by the run that repaired
    it, unless its report was lost (killed, or its output failed)."""
    problems = []
    damage = damage.decode("latin-1")
    told = DAMAGE.findall(res.out)
    if any(line + "\n" not in damage for line in told):
        problems.append("wrong report: damage told that is not there")
    if damage and state in ("expected", "partial") and res.out and not res.killed and damage not in res.out:
        problems.append("wrong report: damage not told")
    return problems


def signal_came(trace_file, sig):
    """When the injected signal reached the program, by its trace: None when
    it never did (strace counts the calls of each thread apart, so a count
    past a thread's calls injects nothing), "early" before the program caught
    the signal, "caught" after."""
    caught = False
    with open(trace_file, encoding="latin-1") as f:
        for line in f:
            if re.match(rf"\d+\s+rt_sigaction\({sig}, \{{sa_handler=0x", line):
                caught = True
            elif re.match(rf"\d+\s+--- {sig} ", line):
                return "caught" if caught else "early"
    return None


def run(cmd, cwd, on_start=None):
    """Runs cmd in its own process group; on_start(proc) runs while it does."""
    proc = subprocess.Popen(cmd, cwd=cwd, env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        if on_start:
            on_start(proc)
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
        timed_out = False
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        timed_out = True
    return Result(proc.returncode, out.decode("latin-1"), err.decode("latin-1"), timed_out)


def strace(inject, program, args, cwd, trace_to="/dev/null", trace=None, on_start=None):
    cmd = ["strace", "-f", "-o", trace_to]
    if trace:
        cmd += ["-e", "trace=" + trace]
    if inject:
        cmd += ["-e", "inject=" + inject]
    return run(cmd + [program] + args, cwd, on_start)


def call_names(trace_file):
    """The system calls of a trace, in order."""
    names = []
    with open(trace_file, encoding="latin-1") as f:
        for line in f:
            m = re.match(r"\d+\s+([a-z0-9_]+)\(", line)
            if m:
                names.append(m.group(1))
    return names


def when_held(proc, trace_file, sc, n, action):
    """Runs action() once the n-th call of `sc` in the trace is being held:
    strace writes a call's name and arguments before it holds it, so that is
    the n-th entry without a result. Gives action's result, or None when the
    process ends first."""
    deadline = time.monotonic() + RUN_TIMEOUT / 2
    while time.monotonic() < deadline and proc.poll() is None:
        lines = [l for l in (open(trace_file, encoding="latin-1").read().splitlines()
                             if os.path.exists(trace_file) else []) if re.match(rf"\d+\s+{sc}\(", l)]
        if len(lines) >= n and " = " not in lines[n - 1]:
            return action(lines[n - 1])
        time.sleep(0.005)
    return None


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def reason_problems(text, reason):
    """Where the report of a run with one injected error names no reason, or
    another: every message of a failed call must be followed by the injected
    error's reason, and a reason line follows nothing else."""
    lines = text.splitlines()
    problems = []
    for i, line in enumerate(lines):
        follows = i + 1 < len(lines) and lines[i + 1].startswith("  reason: ")
        if FAILED_CALL.match(line) and not follows:
            problems.append("no reason after: " + line)
        elif FAILED_CALL.match(line) and lines[i + 1] != reason:
            problems.append("wrong reason: " + lines[i + 1].strip())
        if MAY_HAVE_REASON.match(line) and follows and lines[i + 1] != reason:
            problems.append("wrong reason: " + lines[i + 1].strip())
        after_message = i > 0 and (FAILED_CALL.match(lines[i - 1]) or MAY_HAVE_REASON.match(lines[i - 1]))
        if line.startswith("  reason: ") and not after_message:
            problems.append("stray reason: " + line.strip())
    return problems


class Sweep:
    def __init__(self, opts):
        self.opts = opts
        self.work = os.path.abspath(opts.work)
        self.runs = 0
        self.tally = collections.Counter()
        self.failures = []
        # The injected runs of an input go side by side, each in a folder of
        # its own; the counts are kept under a lock.
        self.lock = threading.Lock()
        self.workers = max(2, len(os.sched_getaffinity(0)))

    def count(self, key):
        with self.lock:
            self.tally[key] += 1

    # ---- one input ---------------------------------------------------------

    def states(self, name):
        """What the fixture writer allows the file to be after a run on input `name`."""
        found = {}
        for state, suffix in (("input", ".ogg"), ("expected", ".expected"), ("partial", ".partial")):
            data = read_or_none(os.path.join(self.work, "inputs", name + suffix))
            if data is not None:
                found[state] = data
        return found

    def damage(self, name):
        """The lines a run that corrects input `name` must print, as the fixture writer gives them."""
        return read_or_none(os.path.join(self.work, "inputs", name + ".damage")) or b""

    def place(self, states, dirname):
        shutil.rmtree(dirname, ignore_errors=True)
        shutil.rmtree(journal_dir(dirname), ignore_errors=True)
        os.makedirs(dirname)
        with open(os.path.join(dirname, SOUND), "wb") as f:
            f.write(states["input"])
        with open(os.path.join(dirname, TABLE), "wb") as f:
            f.write(TABLE_TEXT)
        place_table_files(dirname, OTHER_TABLE)

    def undo_problems(self, dirname, states, journal):
        """A file the run changed must be put back by the run's journal, in
        the folder `journal`: its --undo gives the input again, byte for byte.
        The file is then set back as the run left it, for the rest of the
        judging."""
        path = os.path.join(dirname, SOUND)
        left = read_or_none(path)
        undo = run([self.opts.program, "--undo", "--journal=" + journal + "/"], dirname)
        problems = []
        if read_or_none(path) != states["input"]:
            problems.append("not put back by its journal")
        else:
            self.count("changed, put back by its journal")
        if SANITIZER.search(undo.err):
            problems.append("sanitizer")
        with open(path, "wb") as f:
            f.write(left)
        return problems

    def judge(self, res, dirname, states, damage=b"", injected=None, table=False, journal=None):
        """The problems of one finished run; empty when it is right. `damage`:
        the lines the fixture writer says a repairing run must print;
        `injected`: the error injected, whose reason the report must give;
        `table`: the run wrote its table too; `journal`: the folder of the
        run's journal, which must put a changed file back."""
        problems = self.table_problems(res, dirname, OTHER_TABLE, corrected=COMPLETED in res.out) if table else []
        if injected in REASON_OF:
            problems += reason_problems(res.out + res.err, REASON_OF[injected])
        data = read_or_none(os.path.join(dirname, SOUND))
        state = next((k for k, v in states.items() if v == data), None) if data is not None else None
        problems += state_problems(res, data, state, COMPLETED, "expected", ("input", "partial"))
        problems += run_problems(res, dirname, KEPT)
        if state == "expected" and COMPLETED not in res.out:
            self.count("corrected, not reported so")
        problems += damage_problems(res, state, damage)
        if journal and state in ("expected", "partial"):
            problems += self.undo_problems(dirname, states, journal)
        if res.killed:
            self.count("killed")
            # With its table: the next run's table clears what the killed one left.
            again = run([self.opts.program, "-C"] + ([TABLE_ARG] if table else []) + [SOUND], dirname)
            left = sorted(set(os.listdir(dirname)) - KEPT)
            if read_or_none(os.path.join(dirname, SOUND)) != states["expected"] or left:
                problems.append("not finished by the next run")
            if SANITIZER.search(again.err):
                problems.append("sanitizer")
        if state:
            self.count("ended " + state)
        return problems

    def judge_shortage(self, res, states, dirname):
        """An open that found no descriptor free: the file ends corrected
        after the program waited, or its report does not call it unreadable."""
        data = read_or_none(os.path.join(dirname, SOUND))
        if data != states["expected"] and CANT_OPEN in res.out:
            return ["shortage blamed on the file"]
        if data == states["expected"]:
            self.count("shortage: waited and corrected")
        return []

    def judge_early(self, res, dirname, states, sig):
        """The problems of a run that `sig` ended before it was caught: the
        program must not have touched anything yet."""
        problems = []
        if read_or_none(os.path.join(dirname, SOUND)) != states["input"]:
            problems.append("changed before the signals were caught")
        if res.out or sorted(set(os.listdir(dirname)) - KEPT):
            problems.append("work done before the signals were caught")
        if res.rc != -getattr(signal, sig):
            problems.append(f"not ended by the signal: {sig}, status {res.rc}")
        self.count("stopped by a signal before it was caught")
        return problems

    def judge_stopped(self, res, dirname, states, sig, logged, damage, table=False, journal=None):
        """The problems of a run that `sig` asked to stop."""
        problems = self.table_problems(res, dirname, OTHER_TABLE, corrected=COMPLETED in res.out) if table else []
        data = read_or_none(os.path.join(dirname, SOUND))
        state = next((k for k in ("input", "expected") if states[k] == data), None)
        if state is None:
            problems.append("lost" if data is None else "neither unchanged nor corrected")
        if COMPLETED in res.out and state != "expected":
            problems.append("wrong report")
        problems += damage_problems(res, state, damage)
        if journal and state == "expected":
            problems += self.undo_problems(dirname, states, journal)
        stray = sorted(set(os.listdir(dirname)) - KEPT)
        if stray:
            problems.append("temp left: " + " ".join(stray))
        if res.rc != -getattr(signal, sig):
            problems.append(f"not ended by the signal: {sig}, status {res.rc}")
        message = STOPPED.format(sig)
        if message not in res.err:
            problems.append("no stop message")
        if table and res.err.endswith(message + TABLE_LEFT) != (TABLE_LEFT in res.err):
            problems.append("wrong report: the table's word not after the stop message")
        if logged:
            # A signal that comes while the log is being closed finds it
            # complete: the run's files were all finished by then.
            log = (read_or_none(os.path.join(dirname, LOG)) or b"").decode("latin-1")
            end = LOG_END.search(log)
            if not end or not (log[:end.start()].endswith(message) or (message not in log and state == "expected")):
                problems.append("log not ended with the stop message and its end stamp")
        if SANITIZER.search(res.err):
            problems.append("sanitizer")
        if res.timed_out:
            problems.append("hung")
        if state:
            self.count(f"stopped by a signal, file {'corrected' if state == 'expected' else 'unchanged'}")
        return problems

    def stop_at(self, inject, sig, args, extra, dirname, states, damage):
        """One run with a stop signal injected, judged by when it came."""
        signal_trace = dirname + "-signal.trace"
        res = strace(inject, self.opts.program, args, dirname, trace_to=signal_trace,
                     trace=inject.split(":")[0] + ",rt_sigaction")
        came = signal_came(signal_trace, sig)
        table = TABLE_ARG in extra
        journal = journal_dir(dirname)
        if came == "caught":
            return res, self.judge_stopped(res, dirname, states, sig, "-l" + LOG in extra, damage, table, journal)
        if came == "early":
            return res, self.judge_early(res, dirname, states, sig)
        self.count("signal never delivered (past the calling thread's count)")
        return res, self.judge(res, dirname, states, damage, table=table, journal=journal)

    def record(self, label, problems, res):
        with self.lock:
            self.runs += 1
        for p in problems:
            key = p.split(":")[0]
            self.count("problem: " + key)
        if problems:
            with self.lock:
                self.failures.append(f"{label}: {', '.join(problems)}\n      out: {res.out.strip()!r}"
                                     + (f"\n      err: {res.err.strip()[:400]!r}" if res.err.strip() else ""))

    def sweep_input(self, name, extra):
        label = labelled(name, extra)
        states = self.states(name)
        dirname = os.path.join(self.work, "run")
        args = run_args(extra, SOUND)

        # A clean run: the calls it makes, and it must correct the file.
        self.place(states, dirname)
        trace = os.path.join(self.work, "clean.trace")
        res = strace(None, self.opts.program, args + [journal_arg(dirname)], dirname, trace_to=trace)
        counts = collections.Counter(call_names(trace))
        damage = self.damage(name)
        problems = self.judge(res, dirname, states, damage, table=TABLE_ARG in extra, journal=journal_dir(dirname))
        if read_or_none(os.path.join(dirname, SOUND)) != states["expected"] or COMPLETED not in res.out:
            problems.append("clean run did not correct the file")
        self.record(f"{label} clean", problems, res)

        plan = [(f"{sc}:error={e}:when={n}") for sc in ERROR_CALLS for e in ERRORS for n in range(1, counts[sc] + 1)]
        plan += [f"{sc}:error={SHORTAGE}:when={n}" for sc in SHORTAGE_CALLS for n in range(1, counts[sc] + 1)]
        plan += [f"{sc}:signal=KILL:when={n}" for sc in KILL_CALLS for n in range(1, counts[sc] + 1)]
        plan += [f"{sc}:signal={sig}:when={n}" for sig in STOP_SIGNALS for sc in KILL_CALLS
                 for n in range(1, counts[sc] + 1)]
        plan, total = self.chosen(plan)
        swept = " ".join(f"{sc}x{counts[sc]}" for sc in dict.fromkeys(ERROR_CALLS + KILL_CALLS) if counts[sc])
        print(f"{label}: calls {swept}; {len(plan)} of {total} injections", flush=True)

        self.side_by_side(label, [lambda folder, inject=inject: self.inject_once(inject, label, args, extra, folder,
                                                                               states, damage) for inject in plan])

    def chosen(self, plan):
        """The injections of `plan` a sweep makes: those --only names, at most
        --max-runs of them, sampled evenly; and how many there were."""
        if self.opts.only:
            plan = [p for p in plan if self.opts.only in p]
        total = len(plan)
        if self.opts.max_runs and total > self.opts.max_runs:
            step = total / self.opts.max_runs
            plan = [plan[int(i * step)] for i in range(self.opts.max_runs)]
        return plan, total

    def side_by_side(self, label, tasks, held=False):
        """Runs each task(folder) as many at once as there are workers (twice
        as many for runs that spend most of their time held), each in a folder
        of its own; says how far it is every twenty seconds or so."""
        workers = self.workers * (2 if held else 1)
        folders = queue.Queue()
        for k in range(workers):
            folders.put(os.path.join(self.work, f"run{k}"))

        def one(task):
            folder = folders.get()
            try:
                task(folder)
            finally:
                folders.put(folder)

        shown = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            for i, done in enumerate(concurrent.futures.as_completed([pool.submit(one, t) for t in tasks]), 1):
                done.result()
                if time.monotonic() - shown >= 20 and i < len(tasks):
                    shown = time.monotonic()
                    print(f"{label}: {i} of {len(tasks)} done, {len(self.failures)} failed so far", flush=True)

    def inject_once(self, inject, label, args, extra, dirname, states, damage):
        """One run of an input with `inject`, in `dirname`, judged."""
        self.place(states, dirname)
        sig = injected_signal(inject)
        args = args + [journal_arg(dirname)]
        if sig:
            res, problems = self.stop_at(inject, sig, args, extra, dirname, states, damage)
        else:
            res = strace(inject, self.opts.program, args, dirname)
            error = re.search(r"error=(\w+)", inject)
            problems = self.judge(res, dirname, states, damage, error and error.group(1), TABLE_ARG in extra,
                                  journal_dir(dirname))
            if SHORTAGE in inject:
                problems += self.judge_shortage(res, states, dirname)
        self.record(f"{label} {inject}", problems, res)

    # ---- the undo ----------------------------------------------------------------

    def undo_place(self, states, dirname):
        """The input corrected in `dirname` by a clean run that keeps its
        journal beside the folder: the journal's path; None when the run did
        not correct the file."""
        self.place(states, dirname)
        shutil.rmtree(dirname + ".undo-journals", ignore_errors=True)
        run([self.opts.program, "-C", journal_arg(dirname), SOUND], dirname)
        names = os.listdir(journal_dir(dirname)) if os.path.isdir(journal_dir(dirname)) else []
        if read_or_none(os.path.join(dirname, SOUND)) != states["expected"] or len(names) != 1:
            return None
        return os.path.join(journal_dir(dirname), names[0])

    def undo_args(self, journal, dirname):
        """An undo of `journal` whose own journal goes beside the folder."""
        return ["--undo=" + journal, "--journal=" + dirname + ".undo-journals/"]

    def judge_undo(self, res, dirname, states, journal, injected):
        """The problems of one undo: the file must be the input (put back) or
        as the correction left it, as the report says; a failed or killed
        undo must be finished by the next."""
        path = os.path.join(dirname, SOUND)
        data = read_or_none(path)
        state = next((k for k in ("input", "expected") if states[k] == data), None)
        problems = state_problems(res, data, state, PUT_BACK, "input", ("expected",))
        if injected in REASON_OF:
            problems += reason_problems(res.out + res.err, REASON_OF[injected])
        problems += run_problems(res, dirname, KEPT)
        if res.killed:
            self.count("undo killed")
        if res.killed or state == "expected":
            again = run([self.opts.program] + self.undo_args(journal, dirname), dirname)
            left = sorted(set(os.listdir(dirname)) - KEPT)
            if read_or_none(path) != states["input"] or left:
                problems.append("not finished by the next undo")
            if SANITIZER.search(again.err):
                problems.append("sanitizer")
        if state:
            self.count("undo ended " + ("put back" if state == "input" else "as corrected"))
        return problems

    def undo_once(self, inject, label, dirname, states):
        journal = self.undo_place(states, dirname)
        if journal is None:
            self.record(f"{label} {inject}", ["the correction before the undo failed"], Result(0, "", "", False))
            return
        res = strace(inject, self.opts.program, self.undo_args(journal, dirname), dirname)
        error = re.search(r"error=(\w+)", inject)
        self.record(f"{label} {inject}", self.judge_undo(res, dirname, states, journal, error and error.group(1)), res)

    def sweep_undo(self, name):
        """--undo of a clean correction's journal, once per call with each
        error injected there and once killed there."""
        label = "undo " + name
        states = self.states(name)
        dirname = os.path.join(self.work, "run")
        journal = self.undo_place(states, dirname)
        if journal is None:
            self.record(f"{label} clean", ["the correction before the undo failed"], Result(0, "", "", False))
            return
        trace = os.path.join(self.work, "clean.trace")
        res = strace(None, self.opts.program, self.undo_args(journal, dirname), dirname, trace_to=trace)
        counts = collections.Counter(call_names(trace))
        problems = self.judge_undo(res, dirname, states, journal, None)
        if read_or_none(os.path.join(dirname, SOUND)) != states["input"] or PUT_BACK not in res.out:
            problems.append("clean undo did not put the file back")
        self.record(f"{label} clean", problems, res)
        plan = [(f"{sc}:error={e}:when={n}") for sc in ERROR_CALLS for e in ERRORS for n in range(1, counts[sc] + 1)]
        plan += [f"{sc}:signal=KILL:when={n}" for sc in KILL_CALLS for n in range(1, counts[sc] + 1)]
        plan, total = self.chosen(plan)
        print(f"{label}: {len(plan)} of {total} injections", flush=True)
        self.side_by_side(label, [lambda folder, inject=inject: self.undo_once(inject, label, folder, states)
                                  for inject in plan])

    # ---- lost update -----------------------------------------------------------

    def lost_update(self):
        """A new version moved into place while the program pauses before it
        replaces the file: at the check that the file is unchanged, and at the
        replace itself. The new version must stay, with no temporary file."""
        name = "rebuild"
        states = self.states(name)
        newer = states["input"] + b"newer version"
        dirname = os.path.join(self.work, "run")
        trace = os.path.join(self.work, "clean.trace")
        self.place(states, dirname)
        strace(None, self.opts.program, ["-C", SOUND], dirname, trace_to=trace)
        names = call_names(trace)
        replace = next((i for i, n in enumerate(names) if n.startswith("rename")), None)
        if replace is None:
            self.record("lost update: clean run", ["no rename in a clean run"], Result(0, "", "", False))
            return
        # The last look at the file by name before the replace.
        check = max(i for i in range(replace) if names[i] in ("newfstatat", "stat", "statx", "lstat"))
        pauses = [("at the check", names[check], names[:check + 1].count(names[check])),
                  ("at the replace", names[replace], 1)]
        for where, sc, n in pauses:
            label = f"lost update, paused {where} ({sc} #{n})"
            self.place(states, dirname)
            paused_trace = os.path.join(self.work, "paused.trace")
            seen = []

            def put_newer(line, seen=seen):
                with open(os.path.join(dirname, "newer.tmp"), "wb") as f:
                    f.write(newer)
                os.replace(os.path.join(dirname, "newer.tmp"), os.path.join(dirname, SOUND))
                seen.append(line)

            def swap(proc, sc=sc, n=n, paused_trace=paused_trace, put_newer=put_newer):
                when_held(proc, paused_trace, sc, n, put_newer)

            res = strace(f"{sc}:delay_enter=2000000:when={n}", self.opts.program, ["-C", SOUND], dirname,
                         trace_to=paused_trace, trace=sc, on_start=swap)
            problems = []
            if not seen:
                problems.append("the pause was never reached")
            elif f'"{SOUND}' not in seen[0]:
                problems.append("paused at another call: " + seen[0])
            if read_or_none(os.path.join(dirname, SOUND)) != newer:
                problems.append("new version overwritten")
            if CHANGED not in res.out:
                problems.append("no 'file changed' report")
            if COMPLETED in res.out:
                problems.append("wrong report")
            stray = sorted(set(os.listdir(dirname)) - KEPT)
            if stray:
                problems.append("temp left: " + " ".join(stray))
            print(f"{label}: {'ok' if not problems else ', '.join(problems)}", flush=True)
            self.record(label, problems, res)

    # ---- a run held at each writing call ------------------------------------------

    def writing_calls(self, label, args, cwd):
        """The writing calls of a clean run of args in cwd (placed by the
        caller), as (call, n) pairs."""
        trace = os.path.join(self.work, "clean.trace")
        strace(None, self.opts.program, args, cwd, trace_to=trace)
        counts = collections.Counter(call_names(trace))
        plan = [(sc, n) for sc in KILL_CALLS for n in range(1, counts[sc] + 1)]
        if self.opts.only:
            plan = [(sc, n) for sc, n in plan if self.opts.only in f"{sc}:when={n}"]
        print(f"{label}: {len(plan)} writing calls", flush=True)
        return plan

    def run_held(self, sc, n, args, cwd, trace, action):
        """Runs the program with args in cwd, held at the n-th call of `sc`;
        action(line) runs while it is held. Gives the run's result and a list
        of what action gave: empty when the hold was never reached."""
        done = []
        res = strace(f"{sc}:delay_enter={SECOND_RUN_HOLD_US}:when={n}", self.opts.program, args, cwd,
                     trace_to=trace, trace=sc,
                     on_start=lambda proc: when_held(proc, trace, sc, n, lambda line: done.append(action(line))))
        return res, done

    # ---- two runs at one file ---------------------------------------------------

    def second_runs(self, name, extra):
        """The first run held at each of its writing calls in turn while a
        second run corrects the same file."""
        label = "two runs, " + labelled(name, extra)
        states = self.states(name)
        dirname = os.path.join(self.work, "run")
        args = ["-C"] + extra + ([] if any(a.startswith("-F") for a in extra) else [SOUND])
        self.place(states, dirname)
        # Each run's journal in a folder of its own, made anew: every run
        # makes the calls of the traced one.
        self.side_by_side(label, [lambda folder, sc=sc, n=n: self.second_run_once(label, states, args
                                                                                  + [journal_arg(folder)], sc, n, folder)
                                  for sc, n in self.writing_calls(label, args + [journal_arg(dirname)], dirname)],
                          held=True)

    def second_run_once(self, label, states, args, sc, n, dirname):
        """The first run held at the n-th call of `sc` while a second run
        corrects the same file, in `dirname`; judged."""
        self.place(states, dirname)
        held_trace = dirname + "-held.trace"
        first, second = self.run_held(sc, n, args, dirname, held_trace,
                                      lambda _line: run([self.opts.program, "-C", SOUND], dirname))
        problems = []
        if not second:
            problems.append("the held call was never reached")
        data = read_or_none(os.path.join(dirname, SOUND))
        if data is None:
            problems.append("lost")
        elif data != states["expected"]:
            problems.append("corrupted" if data not in states.values() else "not corrected")
        for who, res in [("first", first)] + [("second", r) for r in second]:
            # Without faults the only failure a report may tell is that the
            # other run had the file.
            told = res.out.replace(IN_USE, "")
            if FAILURE_WORDS.search(told):
                problems.append(f"wrong report ({who})")
            if res.out.count(COMPLETED) + res.out.count(IN_USE) == 0 and FAILURE_WORDS.search(res.out):
                problems.append(f"wrong report ({who})")
            if SANITIZER.search(res.err):
                problems.append("sanitizer")
            if res.timed_out:
                problems.append("hung")
            if IN_USE in res.out:
                self.count("second run: told the file was in use")
        if second and COMPLETED not in first.out and COMPLETED not in second[0].out:
            problems.append("corrected, reported by neither")
        stray = sorted(set(os.listdir(dirname)) - KEPT)
        if stray:
            problems.append("temp left: " + " ".join(stray))
        self.record(f"{label} held at {sc}:when={n}", problems, second[0] if second and problems else first)

    # ---- a low limit on open files ---------------------------------------------

    def low_limit(self):
        """A folder of files to rebuild and to patch, corrected under a low
        limit on open files: every file must end corrected and reported so,
        with no temporary file left; then the same with a run of opens in the
        middle of the work finding no descriptor free."""
        names = ["rebuild", "patch"]
        states = {n: self.states(n) for n in names}
        dirname = os.path.join(self.work, "run")
        runs = [(jobs, None) for jobs in LOW_LIMIT_JOBS]
        runs += [(jobs, f"openat:error={SHORTAGE}:when=60..90") for jobs in ("-j1", "-j16")]
        for jobs, inject in runs:
            label = f"limit {LOW_LIMIT} {jobs}" + (f" {inject}" if inject else "")
            shutil.rmtree(dirname, ignore_errors=True)
            os.makedirs(dirname)
            files = {}
            for i in range(LOW_LIMIT_FILES):
                name = names[i % 3 % 2]  # two rebuilds to every patch
                files[f"f{i:03}.ogg"] = name
                with open(os.path.join(dirname, f"f{i:03}.ogg"), "wb") as f:
                    f.write(states[name]["input"])
            cmd = ["prlimit", f"--nofile={LOW_LIMIT}:{LOW_LIMIT}"]
            if inject:
                cmd += ["strace", "-f", "-o", "/dev/null", "-e", "inject=" + inject]
            res = run(cmd + [self.opts.program, "-C", jobs, "-F."], dirname)
            problems = []
            wrong = [f for f, n in files.items() if read_or_none(os.path.join(dirname, f)) != states[n]["expected"]]
            if wrong:
                problems.append(f"not corrected: {len(wrong)} files, first {wrong[0]}")
            if res.out.count(COMPLETED) != LOW_LIMIT_FILES or FAILURE_WORDS.search(res.out):
                problems.append("wrong report")
            stray = sorted(set(os.listdir(dirname)) - set(files))
            if stray:
                problems.append("temp left: " + " ".join(stray[:5]))
            self.record(label, problems, res)
    # ---- the folder moved ---------------------------------------------------------

    def folder_moves(self, name, extra):
        """The run names the file through its folder, and is held at each of
        its writing calls in turn while another program renames that folder.
        Nothing the rebuild made may stay behind, neither in the moved folder
        nor under the old name, and the file must be as it was or exactly
        corrected, with a report that says which."""
        label = "folder moved, " + labelled(name, extra)
        states = self.states(name)
        top = os.path.join(self.work, "run")
        box = os.path.join(top, "box")
        args = ["-C"] + extra + ([] if any(a.startswith("-F") for a in extra) else ["box/" + SOUND])

        shutil.rmtree(top, ignore_errors=True)
        self.place(states, box)
        self.side_by_side(label, [lambda folder, sc=sc, n=n: self.folder_move_once(label, states, args
                                                                                  + [journal_arg(folder)], sc, n, folder)
                                  for sc, n in self.writing_calls(label, args + [journal_arg(top)], top)], held=True)

    def folder_move_once(self, label, states, args, sc, n, top):
        """The run held at the n-th call of `sc` in `top` while its folder is
        renamed; judged."""
        box, moved = os.path.join(top, "box"), os.path.join(top, "moved")
        shutil.rmtree(top, ignore_errors=True)
        shutil.rmtree(journal_dir(top), ignore_errors=True)
        self.place(states, box)
        held_trace = top + "-held.trace"
        res, renamed = self.run_held(sc, n, args, top, held_trace, lambda _line: os.rename(box, moved))
        problems = []
        if not renamed:
            problems.append("the held call was never reached")
        data = read_or_none(os.path.join(moved, SOUND))
        state = next((k for k, v in states.items() if v == data), None) if data is not None else None
        if data is None:
            problems.append("lost")
        elif state not in ("input", "expected"):
            problems.append("corrupted")
        if COMPLETED in res.out and state != "expected":
            problems.append("wrong report")
        # A folder scan that found the folder gone says so on standard error.
        if state == "input" and not FAILURE_WORDS.search(res.out) and not (not res.out and "box" in res.err):
            problems.append("wrong report")
        stray = sorted(set(os.listdir(moved)) - KEPT) if os.path.isdir(moved) else []
        stray += sorted(set(os.listdir(top)) - {"moved"})
        if stray:
            problems.append("temp left: " + " ".join(stray))
        if SANITIZER.search(res.err):
            problems.append("sanitizer")
        if res.timed_out:
            problems.append("hung")
        if problems:
            print(f"{label} held at {sc}:when={n}: {', '.join(problems)}", flush=True)
        if state:
            self.count("folder moved: ended " + state)
        self.record(f"{label} held at {sc}:when={n}", problems, res)

    # ---- the table ---------------------------------------------------------------

    def tables(self):
        """A report of the corrected file with --table over an old table, for
        each old table, with every error, kill and stop signal injected once
        at each call of a clean run."""
        sound = self.states("rebuild")["expected"]
        expected = TABLE_HEADER + TABLE_ROW % vendor_of(sound)
        args = [TABLE_ARG, SOUND]
        for what, old in (("the same table", expected), ("another table", OTHER_TABLE)):
            label = f"table over {what}"
            dirname = os.path.join(self.work, "run")
            self.place_table(dirname, sound, old)
            trace = os.path.join(self.work, "clean.trace")
            res = strace(None, self.opts.program, args, dirname, trace_to=trace)
            counts = collections.Counter(call_names(trace))
            problems = self.judge_table(res, dirname, sound, old, expected, args)
            if read_or_none(os.path.join(dirname, OUT_TABLE)) != expected:
                problems.append("clean run did not write the table")
            self.record(f"{label} clean", problems, res)
            plan = [f"{sc}:error={e}:when={n}" for sc in ERROR_CALLS for e in ERRORS for n in range(1, counts[sc] + 1)]
            plan += [f"{sc}:signal={sig}:when={n}" for sig in ["KILL"] + STOP_SIGNALS for sc in KILL_CALLS
                     for n in range(1, counts[sc] + 1)]
            if self.opts.only:
                plan = [p for p in plan if self.opts.only in p]
            print(f"{label}: {len(plan)} injections", flush=True)
            self.side_by_side(label, [lambda folder, inject=inject, old=old: self.table_once(
                label, inject, args, folder, sound, old, expected) for inject in plan])

    def place_table(self, dirname, sound, old):
        shutil.rmtree(dirname, ignore_errors=True)
        os.makedirs(dirname)
        with open(os.path.join(dirname, SOUND), "wb") as f:
            f.write(sound)
        place_table_files(dirname, old)

    def table_once(self, label, inject, args, dirname, sound, old, expected):
        self.place_table(dirname, sound, old)
        res = strace(inject, self.opts.program, args, dirname)
        error = re.search(r"error=(\w+)", inject)
        problems = self.judge_table(res, dirname, sound, old, expected, args, error and error.group(1))
        self.record(f"{label} {inject}", problems, res)

    def judge_table(self, res, dirname, sound, old, expected, args, injected=None):
        """A report with --table: the sound file untouched, the table judged
        by table_problems; a killed run's temporary file is cleared by the
        next run, whose table is the expected one."""
        problems = []
        if injected in REASON_OF:
            problems += reason_problems(res.out + res.err, REASON_OF[injected])
        if read_or_none(os.path.join(dirname, SOUND)) != sound:
            problems.append("lost")
        problems += self.table_problems(res, dirname, old, expected)
        problems += run_problems(res, dirname, KEPT)
        if res.killed:
            self.count("table: killed")
            again = run([self.opts.program] + args, dirname)
            if sorted(set(os.listdir(dirname)) - KEPT) or read_or_none(os.path.join(dirname, OUT_TABLE)) != expected:
                problems.append("not finished by the next run")
            if SANITIZER.search(again.err):
                problems.append("sanitizer")
        return problems

    def table_problems(self, res, dirname, old, expected=None, corrected=False):
        """The table under OUT_TABLE after a run over `old`: the old text or a
        whole new table of the one row of the sound file, never half, never a
        link, and never written through the link at OLD_TEMP. `expected`,
        where known, is the table the file's values give, which a new one must
        be unless the report tells of a failure; `corrected`: the report says
        the file was corrected, and a new row must hold the values written.
        The old text may stay in place of a new table only where the run was
        killed, said that it left the table as it was, or was refused before
        it began the table; and a run that said so must have left it."""
        problems = []
        path = os.path.join(dirname, OUT_TABLE)
        link = os.path.join(dirname, OLD_TEMP)
        if (read_or_none(os.path.join(dirname, VICTIM)) != VICTIM_TEXT or not os.path.islink(link)
                or os.readlink(link) != VICTIM or os.path.islink(path)):
            problems.append("table written through a link")
        table = read_or_none(path)
        left = TABLE_LEFT in res.err
        # Killed, or ended by a stop signal that came before the program
        # caught it: it had no word to say.
        died = res.killed or (res.rc < 0 and "Stopped by " not in res.err)
        if table is None:
            problems.append("table lost")
        elif NOT_STARTED.search(res.err):
            if table != old:
                problems.append("table changed by a run that never started")
            self.count("table: the program never started")
        elif table == old and expected != old:
            if not left and not died and not REFUSED_EARLY.search(res.out):
                problems.append("wrong report: the table left as it was, not told")
            self.count("table: old one kept " + ("by a run ended unannounced" if died and not left else "and said so"))
        elif table_rows(table) == 1:
            if left and table != old:
                problems.append("wrong report: the table told left as it was, yet replaced")
            if expected is not None and table != expected and not FAILURE_WORDS.search(res.out + res.err):
                problems.append("table not the one the file's values give")
            if corrected and CORRECTED_VALUES not in table:
                problems.append("table not the one the file's values give")
            self.count("table: " + ("the same kept" if table == old else "replaced"))
        else:
            problems.append("table half-written")
        return problems

    # ---- the whole ---------------------------------------------------------------

    def main(self):
        t0 = time.monotonic()
        # Every run that writes keeps a journal: those that name none keep it
        # here, never in the home folder.
        ENV["XDG_STATE_HOME"] = os.path.join(self.work, "state")
        inputs = os.path.join(self.work, "inputs")
        shutil.rmtree(inputs, ignore_errors=True)
        subprocess.run([self.opts.inputs, self.opts.encoder_file, inputs], check=True, env=ENV)
        for label, part in parts(self):
            if not self.opts.part or label in self.opts.part:
                part()

        print()
        print(f"runs: {self.runs} in {time.monotonic() - t0:.0f}s")
        lost = self.tally["problem: lost"] + self.tally["problem: corrupted"]
        print(f"lost or corrupted files: {lost}")
        print(f"wrong reports: {self.tally['problem: wrong report']}")
        print(f"temp files left: {self.tally['problem: temp left']}")
        print(f"tables lost or half-written: {self.tally['problem: table lost'] + self.tally['problem: table half-written']}")
        print(f"tables written through a link: {self.tally['problem: table written through a link']}")
        print(f"killed runs not finished by the next run: {self.tally['problem: not finished by the next run']}")
        print(f"changed files without a journal entry that puts them back: "
              f"{self.tally['problem: not put back by its journal']}")
        print(f"undos not finished by the next undo: {self.tally['problem: not finished by the next undo']}")
        print(f"sanitizer findings: {self.tally['problem: sanitizer']}, hung runs: {self.tally['problem: hung']}")
        for key in ("problem: neither unchanged nor corrected", "problem: not ended by the signal", "problem: no stop message",
                    "problem: log not ended with the stop message and its end stamp"):
            if self.tally[key]:
                print(f"signal runs, {key[9:]}: {self.tally[key]}")
        for key in ("problem: new version overwritten", "problem: no 'file changed' report"):
            if self.tally[key]:
                print(f"lost update, {key[9:]}: {self.tally[key]}")
        print("outcomes: " + ", ".join(f"{k} {v}" for k, v in sorted(self.tally.items())
                                       if not k.startswith("problem")))
        print(f"failed runs: {len(self.failures)}")
        for f in self.failures:
            print("  " + f)
        return 1 if self.failures else 0


def labelled(name, extra):
    """An input's name with its arguments, as the sweep names its runs."""
    return name + ("" if not extra else " " + " ".join(extra))


def parts(sweep):
    """The sweep's parts in order: (label, the part's run). `sweep` may be
    None where only the labels are wanted."""
    found = [(labelled(name, extra), lambda n=name, e=extra: sweep.sweep_input(n, e)) for name, extra in INPUTS]
    found.append(("lost update", lambda: sweep.lost_update()))
    found.append(("low limit", lambda: sweep.low_limit()))
    found += [("two runs, " + labelled(name, extra), lambda n=name, e=extra: sweep.second_runs(n, e))
              for name, extra in SECOND_RUN_INPUTS]
    found += [("folder moved, " + labelled(name, extra), lambda n=name, e=extra: sweep.folder_moves(n, e))
              for name, extra in FOLDER_MOVE_INPUTS]
    found.append(("tables", lambda: sweep.tables()))
    found += [("undo, " + name, lambda n=name: sweep.sweep_undo(n)) for name in UNDO_INPUTS]
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    listing = "--list-parts" in sys.argv
    ap.add_argument("--program", required=not listing)
    ap.add_argument("--inputs", required=not listing, help="the fixture writer, fault_inputs")
    ap.add_argument("--encoder-file", required=not listing)
    ap.add_argument("--work", required=not listing)
    ap.add_argument("--max-runs", type=int, default=0, help="injections per input at most, sampled evenly")
    ap.add_argument("--only", default="", help="only injections whose text holds this")
    ap.add_argument("--part", action="append", default=[], help="only this part (more than one may be named)")
    ap.add_argument("--list-parts", action="store_true", help="name the parts, one a line")
    opts = ap.parse_args()
    labels = [label for label, _ in parts(None)]
    if opts.list_parts:
        print("\n".join(labels))
        return 0
    unknown = [p for p in opts.part if p not in labels]
    if unknown:
        ap.error("no such part: " + ", ".join(unknown))
    opts.program = os.path.abspath(opts.program)
    # A sweep started in the background of a script inherits SIGINT ignored,
    # and the program keeps a signal ignored as it finds it: the signal runs
    # need the usual dispositions. A handled signal is set back to its default
    # in each program started.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(sig) == signal.SIG_IGN:
            signal.signal(sig, signal.default_int_handler)
    if shutil.which("strace") is None:
        print("strace is not installed")
        return 1
    return Sweep(opts).main()


if __name__ == "__main__":
    sys.exit(main())
