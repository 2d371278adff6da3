#!/usr/bin/env python3
"""The pace of the real binary: tones, output, CPU, the key and the start;
floods, the audio lag, the loudness, CPU beside other programs.

molpe runs on a pseudo-terminal (its controlling terminal and standard
input), with standard output and standard error redirected to files, so
that it writes the stream at its own pace and the keys still reach it.

    make bench-pace                           # every figure, about 11 minutes
    bench/pace.py --runs 1 --keys 5 --starts 3 --seconds 4 --floods 2 \
        --flood-seconds 10 --lag-seconds 30 --loudness-seconds 5 \
        --cpu-seconds 10 --cpu-copies 1 --empty-starts 5 \
        --server-seconds 8 --server-rounds 1   # a quick look, about 1 minute

Each of the later figures is left out with its count or length at 0.

What is measured, and how:

- Tones per second against the wall clock, from the text, from one second
  in to the key. The program
  flushes its text before every tone wait, and each wait ends on the note
  clock's grid of one tone (33 note ticks), so the write bursts that
  inotify reports on the output file fall on that grid. A flush with nothing
  to write leaves no burst, so each gap between bursts is rounded to a whole
  number of periods (the period taken from the data: the median gap; a
  burst within half a period of the last is the same flush, seen late); the
  rate is the periods counted over the time from the first burst to the
  last. Gaps that are off the grid by more than 2 ms are counted and shown.
- The tones in the samples of SDL's disk driver: the sounding runs (only
  silence is exactly zero), each a whole number of tones of 2718.81
  samples. Joined tones are placed by their distance in note ticks, so on
  the audio's own timeline the rate is the model's whenever there is no gap;
  the figures to look at are the gap samples (0: the generator outruns the
  tones) and the count against the text's.
- Bytes per second: the output between the first and the last of those
  bursts, over the time between them.
- CPU seconds per wall second: utime + stime of the child from wait4, over
  its whole life (start-up and end included); and, from one second in to
  the end of the run, each thread's time on a CPU and its timeslices (its
  wakeups) from /proc/<pid>/task/<tid>/schedstat.
- Key-to-exit: each key its own run; after a random 0.3 to 1.5 s a key byte
  goes into the pty master. Two times: until the pty's settings are given
  back (ICANON on again, read with tcgetattr on the master in a tight loop),
  and until wait4 reaps the child.
- Start to first text: from just before posix_spawn to the inotify event of
  the first byte in the output file, with the disk driver.

- Floods: eight redirected runs of 60 s side by side, started 0.4 s apart,
  with TZ set so that the local time is near 20:00, where the clock's part
  of the seed changes only every 1/16 s; no sound device. The most bytes
  written within any 50 ms (from every inotify event and the file's size
  then), and the distinct lines (the output split on CR LF) of 40 or more
  characters that a run holds twice or more, with how far apart the
  nearest two copies are.
- The audio lag: one run with the disk driver (10 minutes by default, in a
  process of its own beside the other figures). At 30 s, 60 s, 120 s, 5
  minutes and the end, the tones the text has asked for (its bursts on the
  grid, as above, and the part of the last one gone) against the tones the
  driver has taken (the samples file's size then). The sound runs on
  without gaps, so tones are found in the samples by their pitch (the
  sign changes in each 256 samples) and placed on the grid of the
  rendered tone length, which follows the device's real rate.
- Loudness: ITU-R BS.1770 integrated loudness of the disk driver's samples
  (K-weighting biquads at 48 kHz, 400 ms blocks every 100 ms, gated at −70
  LUFS and 10 LU below), checked first on sines of known loudness; at the
  default level, MOLPE_VOLUME=200 and 50, side by side, each its own
  stream.
- CPU side by side: three copies each, at once, each on its own 80x25 pty,
  of molpe with no device (MOLPE_VOLUME=0), molpe with SDL's dummy driver,
  cmatrix, and bench/paced_writer.c, which writes bytes that molpe wrote to
  a pty (recorded first, one record a tone) at one tone's pace with
  clock_nanosleep to absolute deadlines. wait4 over the whole life, and
  schedstat from 2 s on; medians.
- CPU on a real server: a private PulseAudio with a null sink (in a folder
  and on a socket of its own, stopped by its pid). In turns, molpe plays to
  it through SDL's pulseaudio driver, and pacat --latency-msec=40 plays a
  square wave of about the same level; the client's and the server's CPU
  (schedstat of every thread) from 2 s on, medians of the rounds, and the
  server idle after.
- A start that ends at once: standard input /dev/null, output a file,
  from posix_spawn to wait4, alternated with bench/empty.c (and with
  MOLPE_VOLUME=0, shown); medians of 30.

The watcher keeps one CPU to itself and starts the child on the others:
on the child's CPU its wakeups at each write would preempt the child
(about 8 extra context switches a second were seen) and add to its CPU.
"""

import argparse
import array
import collections
import ctypes
import fcntl
import json
import math
import os
import random
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

TIMER_CLOCK_HZ = 1193180
NOTE_TICK_CYCLES = 2048
TONE_TICKS = 33
SAMPLE_RATE_HZ = 48000
BYTES_PER_SAMPLE = 2
MODEL_TONES_PER_S = TIMER_CLOCK_HZ / NOTE_TICK_CYCLES / TONE_TICKS
SAMPLES_PER_TONE = TONE_TICKS * NOTE_TICK_CYCLES * SAMPLE_RATE_HZ / TIMER_CLOCK_HZ
# Writes closer together than this belong to the same flush; tones are
# 56.6 ms apart.
BURST_GAP_S = 0.010
# A burst further than this from a whole number of tone periods after the
# last one is off the grid of the note clock.
GRID_TOLERANCE_S = 0.002
# The figures from one second in leave the start-up out.
STEADY_FROM_S = 1.0
IN_MODIFY = 0x2
COLUMNS, ROWS = 80, 25
# The key that ends the program: any plain letter.
KEY = b"x"
EXIT_DEADLINE_S = 5.0
FIRST_TEXT_DEADLINE_S = 2.0

# SDL_AUDIODRIVER for each device. SDL knows no driver by the first name, so
# its init fails and the program's silent device stands in.
DRIVERS = {"silent": "molpe-bench-none", "disk": "disk", "dummy": "dummy"}

TARGET_TONES_PERCENT = 0.5
TARGET_CPU = 0.005
TARGET_KEY_S = 0.010
TARGET_FIRST_TEXT_S = 0.030

libc = ctypes.CDLL(None, use_errno=True)
BENCH_DIR = os.path.dirname(os.path.abspath(__file__))

# The watcher wakes at each write of the child; on the child's CPU it would
# preempt it and add to the child's wakeups and CPU time. So the watcher
# keeps one CPU to itself and the child gets the others.
ALL_CPUS = os.sched_getaffinity(0)
WATCHER_CPU = max(ALL_CPUS)
CHILD_CPUS = ALL_CPUS - {WATCHER_CPU} if len(ALL_CPUS) > 1 else ALL_CPUS


def now_s():
    return time.monotonic_ns() / 1e9


def median(values):
    return statistics.median(values) if values else float("nan")


class file_watch:
    """inotify on one file: the moments at which it is written."""

    def __init__(self, path):
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path.encode(), IN_MODIFY) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + path)

    def drain(self):
        try:
            while os.read(self.fd, 4096):
                pass
        except BlockingIOError:
            pass

    def close(self):
        os.close(self.fd)


def thread_figures(pid):
    """Per thread id: its role, CPU seconds and timeslices so far."""
    figures = {}
    try:
        tids = [int(t) for t in os.listdir(f"/proc/{pid}/task")]
    except FileNotFoundError:
        return figures
    for tid in tids:
        task = f"/proc/{pid}/task/{tid}"
        try:
            with open(f"{task}/comm") as f:
                name = f.read().strip()
            # Nanoseconds on a CPU, nanoseconds waiting for one, timeslices.
            with open(f"{task}/schedstat") as f:
                fields = f.read().split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        role = "main" if tid == pid else ("device thread" if name == "molpe" else name)
        figures[tid] = (role, int(fields[0]) / 1e9, int(fields[2]))
    return figures


def terminal_given_back(master):
    try:
        return (termios.tcgetattr(master)[3] & termios.ICANON) != 0
    except termios.error:
        return False


class run:
    """One run of the binary on a fresh pty, ended by a key."""

    def __init__(self, binary, device, folder, extra_env=None):
        self.text_path = os.path.join(folder, "text.out")
        self.error_path = os.path.join(folder, "error.out")
        self.audio_path = os.path.join(folder, "audio.raw")
        for path in (self.text_path, self.error_path, self.audio_path):
            open(path, "wb").close()
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        slave_name = os.ttyname(slave)
        os.close(slave)
        env = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
        env["TERM"] = "xterm"
        env["SDL_AUDIODRIVER"] = DRIVERS[device]
        env["SDL_DISKAUDIOFILE"] = self.audio_path
        env.update(extra_env or {})
        self.watch = file_watch(self.text_path)
        self.bursts = []  # (start of the burst, bytes in the file after it)
        self.writes = []  # (moment, bytes in the file after it): every write seen
        self.pty_bytes = 0
        # A session leader's first terminal opened becomes its controlling
        # terminal, as a shell would have it.
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, slave_name, os.O_RDWR, 0),
            (os.POSIX_SPAWN_OPEN, 1, self.text_path, os.O_WRONLY, 0),
            (os.POSIX_SPAWN_OPEN, 2, self.error_path, os.O_WRONLY, 0),
        ]
        os.sched_setaffinity(0, CHILD_CPUS)
        self.started = now_s()
        self.pid = os.posix_spawn(binary, [binary], env, file_actions=actions, setsid=True)
        os.sched_setaffinity(0, {WATCHER_CPU})

    def _note_write(self, at):
        size = os.stat(self.text_path).st_size
        if size == 0:
            return
        self.writes.append((at, size))
        if self.bursts and at - self.bursts[-1][0] < BURST_GAP_S:
            self.bursts[-1] = (self.bursts[-1][0], size)
        else:
            self.bursts.append((at, size))

    def pump_until(self, deadline, done=lambda: False):
        """Records the writes and drains the pty until the deadline."""
        while not done():
            left = deadline - now_s()
            if left <= 0:
                return
            ready, _, _ = select.select([self.watch.fd, self.master], [], [], left)
            at = now_s()
            if self.watch.fd in ready:
                self.watch.drain()
                self._note_write(at)
            if self.master in ready:
                try:
                    self.pty_bytes += len(os.read(self.master, 4096))
                except OSError:
                    pass

    def first_text_s(self):
        return self.bursts[0][0] - self.started if self.bursts else None

    def audio_bytes(self):
        return os.stat(self.audio_path).st_size

    def send_key_and_reap(self):
        """The key; then, in a tight loop, the pty's settings and wait4."""
        raw_before = not terminal_given_back(self.master)
        sent = now_s()
        os.write(self.master, KEY)
        given_back = None
        while True:
            pid, status, usage = os.wait4(self.pid, os.WNOHANG)
            at = now_s()
            if pid == self.pid:
                break
            if given_back is None and raw_before and terminal_given_back(self.master):
                given_back = at
            if at - sent > EXIT_DEADLINE_S:
                os.kill(self.pid, 9)
                pid, status, usage = os.wait4(self.pid, 0)
                break
        reaped = now_s()
        # What the end writes is no burst of the stream.
        self.watch.close()
        os.close(self.master)
        lived_s = reaped - self.started
        return {
            "clean": os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
            and os.stat(self.error_path).st_size == 0,
            "key_s": reaped - sent,
            "given_back_s": given_back - sent if given_back is not None else None,
            "cpu_per_wall": (usage.ru_utime + usage.ru_stime) / lived_s,
            "cpu_s": usage.ru_utime + usage.ru_stime,
            "lived_s": lived_s,
        }

    def samples(self):
        data = array.array("h")
        with open(self.audio_path, "rb") as f:
            data.frombytes(f.read())
        if sys.byteorder != "little":
            data.byteswap()
        return data


def sounding_runs(samples):
    """(start, length) of each run of samples that are not zero."""
    runs = []
    start = None
    for i, value in enumerate(samples):
        if value != 0:
            if start is None:
                start = i
        elif start is not None:
            runs.append((start, i - start))
            start = None
    if start is not None:
        runs.append((start, len(samples) - start))
    return runs


def tones_in_audio(samples):
    """Tones counted in the samples, the span they cover and the gaps."""
    runs = sounding_runs(samples)
    if not runs:
        return 0, 0.0, 0
    tones = sum(round(length / SAMPLES_PER_TONE) for _, length in runs[:-1])
    # The end of the program may cut the last tone short.
    last_start, last_length = runs[-1]
    last_whole = int(last_length / SAMPLES_PER_TONE)
    tones += last_whole
    span_end = last_start + round(last_whole * SAMPLES_PER_TONE)
    span_s = (span_end - runs[0][0]) / SAMPLE_RATE_HZ
    gap_samples = sum(b[0] - (a[0] + a[1]) for a, b in zip(runs, runs[1:]))
    return tones, span_s, gap_samples


def tone_periods(bursts):
    """How many tone periods the bursts span, and how many gaps between
    them are off the grid. The period is the median gap, since most gaps
    are one period: it comes from the data, not from the model. A burst
    within half a period of the one before is the same flush, seen late
    by a watcher that was held up."""
    times = [b[0] for b in bursts]
    period = statistics.median(b - a for a, b in zip(times, times[1:]))
    flushes = [times[0]]
    for at in times[1:]:
        if at - flushes[-1] >= period / 2:
            flushes.append(at)
    periods = 0
    off_grid = 0
    for gap in (b - a for a, b in zip(flushes, flushes[1:])):
        whole = round(gap / period)
        periods += whole
        if abs(gap - whole * period) > GRID_TOLERANCE_S:
            off_grid += 1
    return periods, flushes[-1] - flushes[0], off_grid


def pace_run(binary, device, seconds):
    with tempfile.TemporaryDirectory(prefix="molpe-pace-") as folder:
        r = run(binary, device, folder)
        r.pump_until(r.started + STEADY_FROM_S)
        early, early_at, early_audio = thread_figures(r.pid), now_s(), r.audio_bytes()
        r.pump_until(r.started + seconds)
        late, late_at, late_audio = thread_figures(r.pid), now_s(), r.audio_bytes()
        result = r.send_key_and_reap()
        result["pty_bytes"] = r.pty_bytes
        bursts = [b for b in r.bursts if b[0] >= early_at]
        if len(bursts) >= 3:
            span = bursts[-1][0] - bursts[0][0]
            periods, flush_span, off_grid = tone_periods(bursts)
            result["text_tones"] = periods
            result["text_tones_per_s"] = periods / flush_span
            result["off_grid"] = off_grid
            result["bytes_per_s"] = (bursts[-1][1] - bursts[0][1]) / span
            result["largest_burst"] = max(b[1] - a[1] for a, b in zip(bursts, bursts[1:]))
        window = late_at - early_at
        threads = {}
        for tid, (role, cpu_s, slices) in late.items():
            if tid in early:
                name = role if role not in threads else f"{role} {tid}"
                threads[name] = ((cpu_s - early[tid][1]) / window, (slices - early[tid][2]) / window)
        result["threads"] = threads
        result["steady_cpu_per_wall"] = sum(cpu for cpu, _ in threads.values())
        if device == "disk":
            result["text_tones_all"] = tone_periods(r.bursts)[0] + 1 if len(r.bursts) >= 3 else None
            tones, span_s, gaps = tones_in_audio(r.samples())
            with open(r.audio_path, "rb") as f:
                starts, length, _ = tone_starts(f.read())
            result["audio_tones_by_pitch"] = starts[-1][1] + 1
            result["rendered_tone_samples"] = length
            result["audio_tones"] = tones
            result["audio_tones_per_s"] = tones / span_s if span_s > 0 else 0.0
            result["audio_gap_samples"] = gaps
            result["audio_speed"] = (late_audio - early_audio) / BYTES_PER_SAMPLE / SAMPLE_RATE_HZ / window
        return result


def key_run(binary, device, rng):
    with tempfile.TemporaryDirectory(prefix="molpe-key-") as folder:
        r = run(binary, device, folder)
        r.pump_until(r.started + rng.uniform(0.3, 1.5))
        return r.send_key_and_reap()


def first_text_run(binary, device):
    with tempfile.TemporaryDirectory(prefix="molpe-start-") as folder:
        r = run(binary, device, folder)
        r.pump_until(r.started + FIRST_TEXT_DEADLINE_S, lambda: bool(r.bursts))
        first = r.first_text_s()
        r.send_key_and_reap()
        return first


# ---- Floods: bursts and repeated lines over long redirected runs ----------

FLOOD_WINDOW_S = 0.050
TARGET_FLOOD_BYTES = 16 * 1024
# Lines this long are drawn afresh almost surely; one seen twice is a loop.
LONG_LINE = 40
# The local time that the flood runs start near. From 18:12:16 on, seconds
# since midnight as a single have an ulp of 1/128 s, so the clock's part of
# the seed (eight ulps up) steps only every 1/16 s: the coarsest case.
FLOOD_LOCAL_S = 20 * 3600


def tz_for_local(seconds_since_midnight):
    """A TZ value whose local time is near the given time of day now, and
    its offset east of UTC in seconds."""
    utc = time.gmtime()
    now_s = utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec
    east = (seconds_since_midnight - now_s) % 86400
    # POSIX TZ counts hours west of Greenwich, so east is negative; glibc
    # takes offsets up to 24 hours.
    return f"<BENCH>-{east // 3600:02d}:{east % 3600 // 60:02d}:{east % 60:02d}", east


def largest_window_burst(writes, window_s):
    """The most bytes written within any window of window_s."""
    best = 0
    first = 0
    for last, (at, size) in enumerate(writes):
        while writes[first][0] < at - window_s:
            first += 1
        before = writes[first - 1][1] if first > 0 else 0
        best = max(best, size - before)
    return best


def long_lines(path):
    """The lines of LONG_LINE characters or more, and where each one is
    among all the lines."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    return [(i, line) for i, line in enumerate(lines)
            if len(line.decode("utf-8", "replace")) >= LONG_LINE], len(lines)


# Copies of a line closer than this in time are a loop, not a replay.
LOOP_WINDOW_S = 1.0


def copy_gaps(numbered):
    """For each repeated line, how many lines apart its two nearest copies are."""
    last_seen = {}
    gaps = {}
    for i, line in numbered:
        if line in last_seen:
            gaps[line] = min(gaps.get(line, i), i - last_seen[line])
        last_seen[line] = i
    return gaps


def pump_many(runs, deadline):
    """Records the writes and drains the ptys of several runs at once."""
    by_fd = {}
    for r in runs:
        by_fd[r.watch.fd] = (r, True)
        by_fd[r.master] = (r, False)
    while True:
        left = deadline - now_s()
        if left <= 0:
            return
        ready, _, _ = select.select(list(by_fd), [], [], left)
        at = now_s()
        for fd in ready:
            r, is_watch = by_fd[fd]
            if is_watch:
                r.watch.drain()
                r._note_write(at)
            else:
                try:
                    r.pty_bytes += len(os.read(fd, 65536))
                except OSError:
                    pass


def flood_runs(binary, count, seconds, spacing_s):
    """count runs of seconds each, started spacing_s apart, near 20:00."""
    tz, east = tz_for_local(FLOOD_LOCAL_S)
    local = time.strftime("%H:%M:%S", time.gmtime(time.time() + east))
    env = {"TZ": tz, "MOLPE_VOLUME": "0"}
    results = []
    with tempfile.TemporaryDirectory(prefix="molpe-flood-") as folder:
        runs = []
        t0 = now_s()
        for i in range(count):
            sub = os.path.join(folder, str(i))
            os.mkdir(sub)
            runs.append(run(binary, "silent", sub, env))
            pump_many(runs, t0 + (i + 1) * spacing_s)
        pooled = collections.Counter()
        for i, r in enumerate(runs):
            pump_many(runs[i:], r.started + seconds)
            ended = r.send_key_and_reap()
            numbered, all_lines = long_lines(r.text_path)
            lines = [line for _, line in numbered]
            counts = collections.Counter(lines)
            gaps = copy_gaps(numbered)
            pooled.update(set(lines))
            results.append({
                "clean": ended["clean"],
                "bytes": os.stat(r.text_path).st_size,
                "largest_window": largest_window_burst(r.writes, FLOOD_WINDOW_S),
                "long_lines": len(lines),
                "repeated": sum(1 for n in counts.values() if n >= 2),
                "most_repeats": max(counts.values(), default=0),
                "nearest": min(gaps.values(), default=None),
                # Lines whose copies come within LOOP_WINDOW_S of each other.
                "near_copies": sum(1 for gap in gaps.values()
                                   if gap / (all_lines / seconds) < LOOP_WINDOW_S),
                "lines_per_s": all_lines / seconds,
            })
    across = sum(1 for n in pooled.values() if n >= 2)
    return results, tz, local, across


def report_floods(results, tz, local, across, seconds, summary):
    print(f"\n== floods: {len(results)} redirected runs of {seconds:.0f} s, TZ={tz} "
          f"(local time {local} at the first start), no sound device")
    if not all(x["clean"] for x in results):
        print("  WARNING: a run did not exit with 0, or wrote to standard error")
    worst = max(x["largest_window"] for x in results)
    repeated = sum(x["repeated"] for x in results)
    print(f"  largest burst in {FLOOD_WINDOW_S * 1000:.0f} ms, each run: "
          f"{[x['largest_window'] for x in results]} bytes")
    print(f"  bytes in each run: {[x['bytes'] for x in results]}")
    print(f"  lines of {LONG_LINE}+ characters: {[x['long_lines'] for x in results]}; "
          f"distinct ones seen twice or more within a run: {[x['repeated'] for x in results]}; "
          f"most copies of one: {max(x['most_repeats'] for x in results)}")
    nearest = [(x["nearest"], x["nearest"] / x["lines_per_s"]) for x in results if x["nearest"]]
    if nearest:
        # A loop puts its copies next to each other; copies far apart are a
        # stretch drawn again, not a flood.
        print(f"  the nearest two copies in each run that has any: "
              f"{', '.join(f'{n} lines (about {t:.1f} s) apart' for n, t in nearest)}")
    # Runs that reseed from the same clock part with the same low byte draw
    # the same lines, as two PCs would: not a loop, so only shown.
    print(f"  distinct long lines found in two runs or more (shown, no target): {across}")
    summary.append((f"largest {FLOOD_WINDOW_S * 1000:.0f} ms burst, {len(results)} runs",
                    f"{worst} B", f"≤ {TARGET_FLOOD_BYTES} B", worst <= TARGET_FLOOD_BYTES))
    summary.append((f"{LONG_LINE}+ char lines twice in a run", f"{repeated}", "0", repeated == 0))
    # A loop puts its copies next to each other. Copies far apart are a
    # reseed that landed on a state the generator had drawn earlier in the
    # run: its 24-bit generator has one cycle of 2^24 states, which the
    # stream runs through in some 20 minutes, so in a long run every line
    # break lands on one. Only those that start in the column where the
    # first copy stood show as the same rows here.
    loops = sum(x["near_copies"] for x in results)
    summary.append((f"{LONG_LINE}+ char lines twice within {LOOP_WINDOW_S:.0f} s (loops)",
                    f"{loops}", "0", loops == 0))


# ---- The audio lag: the disk driver's samples against the text -------------

TARGET_LAG_TONES = 2
LAG_CHECKPOINTS_S = (30, 60, 120, 300, 600, 1200)
TARGET_LAG_AT_S = 120
CROSS_WINDOW = 256
_SIGN_OF_HIGH_BYTE = bytes(0 if b < 128 else 1 for b in range(256))


def crossing_counts(raw):
    """Sign changes in each window of CROSS_WINDOW samples (raw: 16-bit
    little-endian): twice the pitch, in cycles a window."""
    signs = raw[1::2].translate(_SIGN_OF_HIGH_BYTE)
    counts = []
    for a in range(0, len(signs) - 1, CROSS_WINDOW):
        part = signs[a:a + CROSS_WINDOW + 1]
        counts.append(part.count(b"\x00\x01") + part.count(b"\x01\x00"))
    return counts


def pitch_changes(counts):
    """Sample positions at which the crossing rate changes by more than a
    fifth: tone starts, to a window or so. Tones too close in pitch are
    missed; the grid below needs only some."""
    spans = []
    last = -10
    for w in range(3, len(counts) - 3):
        left = sorted(counts[w - 3:w])[1]
        right = sorted(counts[w + 1:w + 4])[1]
        if abs(left - right) > max(3, 0.2 * max(left, right)):
            if w - last > 2:
                spans.append([w, w])
            else:
                spans[-1][1] = w
            last = w
    return [(a + b + 1) / 2 * CROSS_WINDOW for a, b in spans]


def tone_starts(raw):
    """(sample position, tone index) of the tone starts found in the
    samples, and the rendered tone length. The sound runs on without a gap,
    so the tones are found by their pitch; each one found is placed on the
    grid of the rendered length (taken from the last fifty tones: the
    renderer follows the device's real rate, so it differs from the
    nominal 2718.81 samples). A start off the grid is taken up as a new
    phase once the next one agrees with it; those are counted."""
    changes = pitch_changes(crossing_counts(raw))
    first = (len(raw) - len(raw.lstrip(b"\x00"))) // 2
    singles = [b - a for a, b in zip(changes, changes[1:]) if 0.9 < (b - a) / SAMPLES_PER_TONE < 1.1]
    length = statistics.median(singles) if singles else SAMPLES_PER_TONE
    starts = [(first, 0)]
    tolerance = 0.2 * SAMPLES_PER_TONE
    pending = None
    rephased = 0
    for at in changes:
        if at <= starts[-1][0] + tolerance:
            continue
        ref = next((s for s in reversed(starts) if starts[-1][1] - s[1] >= 50), None)
        if ref is not None:
            length = (starts[-1][0] - ref[0]) / (starts[-1][1] - ref[1])
        gap = at - starts[-1][0]
        whole = round(gap / length)
        if whole >= 1 and abs(gap - whole * length) <= tolerance:
            starts.append((at, starts[-1][1] + whole))
            pending = None
            continue
        if pending is not None:
            after = at - pending
            whole_after = round(after / length)
            if whole_after >= 1 and abs(after - whole_after * length) <= tolerance:
                starts.append((pending, starts[-1][1] + max(1, round((pending - starts[-1][0]) / length))))
                starts.append((at, starts[-1][1] + whole_after))
                rephased += 1
                pending = None
                continue
        pending = at
    return starts, length, rephased


def tones_rendered(starts, length, samples):
    """The index of the last tone begun before sample n, and the part of
    it rendered."""
    index, position = 0, starts[0][0]
    for at, i in starts:
        if at > samples:
            break
        index, position = i, at
    return index + (samples - position) / length if samples > position else 0.0


def lag_run(binary, seconds):
    """One run with the disk driver; at each checkpoint, the tones the text
    has asked for and the samples the driver has taken."""
    with tempfile.TemporaryDirectory(prefix="molpe-lag-") as folder:
        r = run(binary, "disk", folder)
        points = []
        for mark in [m for m in LAG_CHECKPOINTS_S if m < seconds] + [seconds]:
            r.pump_until(r.started + mark)
            points.append((mark, now_s(), r.audio_bytes() // BYTES_PER_SAMPLE, list(r.bursts)))
        ended = r.send_key_and_reap()
        with open(r.audio_path, "rb") as f:
            raw = f.read()
    starts, length, rephased = tone_starts(raw)
    rows = []
    for mark, at, samples, bursts in points:
        # Tone 0 was asked for at the first burst; the text asks for one a
        # period after each, on the grid.
        asked_whole = tone_periods(bursts)[0] + 1
        # Both as the index of the last tone begun and the part of it gone.
        asked = asked_whole - 1 + (at - bursts[-1][0]) * MODEL_TONES_PER_S
        rendered = tones_rendered(starts, length, samples)
        rows.append({"at_s": mark, "asked": asked_whole, "rendered": int(rendered) + 1,
                     "lag_tones": asked - rendered,
                     "lag_s": (asked - rendered) / MODEL_TONES_PER_S,
                     "audio_s": samples / SAMPLE_RATE_HZ, "wall_s": at - r.started})
    return {"clean": ended["clean"], "rows": rows, "length": length, "rephased": rephased,
            "found": len(starts), "tones": starts[-1][1] + 1}


def lag_run_in_child(binary, seconds, result_path):
    """The long run, in a process of its own, so that the other figures can
    be taken meanwhile without the watchers holding each other up."""
    pid = os.fork()
    if pid == 0:
        try:
            result = lag_run(binary, seconds)
            with open(result_path, "w") as f:
                json.dump(result, f)
        finally:
            os._exit(0)
    return pid


def report_lag(result, seconds, summary):
    print(f"\n== the audio lag, disk driver, one run of {seconds:.0f} s")
    if not result["clean"]:
        print("  WARNING: the run did not exit with 0, or wrote to standard error")
    print(f"  tones found in the samples by their pitch: {result['found']} of {result['tones']}, "
          f"new phases {result['rephased']}; a rendered tone {result['length']:.1f} samples "
          f"(nominal {SAMPLES_PER_TONE:.2f})")
    for row in result["rows"]:
        print(f"  at {row['at_s']:5.0f} s: asked {row['asked']:6d}, rendered {row['rendered']:6d}; "
              f"behind by {row['lag_tones']:+.2f} tones, {row['lag_s'] * 1000:+.0f} ms "
              f"(the driver had {row['audio_s']:.2f} s of samples after {row['wall_s']:.2f} s)")
        if row["at_s"] == TARGET_LAG_AT_S or row is result["rows"][-1]:
            summary.append((f"audio lag after {row['at_s']:.0f} s, disk",
                            f"{row['lag_tones']:.2f} tones, {row['lag_s'] * 1000:.0f} ms",
                            f"≤ {TARGET_LAG_TONES} tones" if row["at_s"] == TARGET_LAG_AT_S else "—",
                            row["lag_tones"] <= TARGET_LAG_TONES if row["at_s"] == TARGET_LAG_AT_S
                            else None))


# ---- Loudness: ITU-R BS.1770 integrated loudness of the samples -------------

# The K-weighting at 48 kHz: a high shelf (the head), then a high-pass
# (the revised low-frequency B curve).
K_WEIGHTING = (
    ((1.53512485958697, -2.69169618940638, 1.19839281085285), (-1.69065929318241, 0.73248077421585)),
    ((1.0, -2.0, 1.0), (-1.99004745483398, 0.99007225036621)),
)
LOUDNESS_BLOCK = 19200  # 400 ms
LOUDNESS_STEP = 4800    # 75 % overlap
TARGET_LOUDNESS = -23.0
TARGET_LOUDNESS_LU = 2.0
TARGET_VOLUME_DB = 1.0
LOUDNESS_LEVELS = (("default", None, 0.0), ("MOLPE_VOLUME=200", "200", 6.02),
                   ("MOLPE_VOLUME=50", "50", -6.02))


def biquad(x, b, a):
    b0, b1, b2 = b
    a1, a2 = a
    y = [0.0] * len(x)
    x1 = x2 = y1 = y2 = 0.0
    for i, v in enumerate(x):
        out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, v, y1, out
        y[i] = out
    return y


def integrated_loudness(samples):
    """LUFS of one channel of floats at 48 kHz: K-weighted, 400 ms blocks
    every 100 ms, gated at −70 LUFS and then 10 LU below the mean."""
    y = samples
    for b, a in K_WEIGHTING:
        y = biquad(y, b, a)
    squares = [v * v for v in y]
    sums = [0.0]
    for v in squares:
        sums.append(sums[-1] + v)
    blocks = [(sums[s + LOUDNESS_BLOCK] - sums[s]) / LOUDNESS_BLOCK
              for s in range(0, len(squares) - LOUDNESS_BLOCK + 1, LOUDNESS_STEP)]

    def lufs(power):
        return -0.691 + 10 * math.log10(power) if power > 0 else -math.inf

    gated = [p for p in blocks if lufs(p) > -70]
    if not gated:
        return -math.inf
    relative = lufs(sum(gated) / len(gated)) - 10
    gated = [p for p in gated if lufs(p) > relative]
    return lufs(sum(gated) / len(gated))


def loudness_check():
    """The measure on sines of known loudness: 1 kHz at −20 dBFS should be
    −23.0 LUFS, 997 Hz at full scale −3.01."""
    def sine(f, amplitude):
        return [amplitude * math.sin(2 * math.pi * f * i / SAMPLE_RATE_HZ) for i in range(5 * SAMPLE_RATE_HZ)]
    return integrated_loudness(sine(1000, 0.1)), integrated_loudness(sine(997, 1.0))


def loudness_runs(binary, seconds):
    """One run with the disk driver at each level, side by side."""
    with tempfile.TemporaryDirectory(prefix="molpe-loud-") as folder:
        runs = []
        for name, volume, _ in LOUDNESS_LEVELS:
            sub = os.path.join(folder, name.replace("=", "-"))
            os.mkdir(sub)
            runs.append(run(binary, "disk", sub, {"MOLPE_VOLUME": volume} if volume else {}))
        pump_many(runs, max(r.started for r in runs) + seconds)
        # All end before the slow part, so that each runs as long.
        ended = [r.send_key_and_reap() for r in runs]
        results = []
        for (name, _, _), r, end in zip(LOUDNESS_LEVELS, runs, ended):
            samples = [v / 32768.0 for v in r.samples()]
            half = len(samples) // 2
            results.append((name, end["clean"], len(samples) / SAMPLE_RATE_HZ,
                            integrated_loudness(samples), max(map(abs, samples)),
                            (integrated_loudness(samples[:half]), integrated_loudness(samples[half:]))))
    return results


def report_loudness(check, results, summary):
    print(f"\n== integrated loudness (BS.1770, K-weighted, gated), disk driver's samples")
    print(f"  the measure on sines: 1 kHz at −20 dBFS {check[0]:.2f} LUFS (−23.0 expected), "
          f"997 Hz at full scale {check[1]:.2f} LUFS (−3.01 expected)")
    default = results[0][3]
    # Each level plays its own random stream, and the loudness of a stream
    # depends on its pitches; the halves of each run show that spread.
    for (name, clean, length_s, lufs, peak, halves), (_, _, offset) in zip(results, LOUDNESS_LEVELS):
        warning = "" if clean else "  WARNING: not a clean exit"
        print(f"  {name:17s} {lufs:7.2f} LUFS, {lufs - default:+.2f} dB from the default, "
              f"peak {20 * math.log10(peak) if peak > 0 else -math.inf:.1f} dBFS, {length_s:.1f} s; "
              f"its halves {halves[0]:.2f} and {halves[1]:.2f}{warning}")
        if offset == 0.0:
            summary.append(("loudness, default", f"{lufs:.2f} LUFS",
                            f"{TARGET_LOUDNESS:.0f} ± {TARGET_LOUDNESS_LU:.0f}",
                            abs(lufs - TARGET_LOUDNESS) <= TARGET_LOUDNESS_LU))
        else:
            summary.append((f"loudness, {name}", f"{lufs - default:+.2f} dB",
                            f"{offset:+.0f} ± {TARGET_VOLUME_DB:.0f} dB",
                            abs(lufs - default - offset) <= TARGET_VOLUME_DB))


# ---- CPU side by side: molpe, cmatrix and a minimal paced writer -----------

TARGET_SILENT_OVER_WRITER = 1.3
TARGET_DUMMY_OVER_CMATRIX = 0.45
CURSOR_QUERY = b"\x1b[6n"
# The steady figures leave the start-up out.
CPU_STEADY_FROM_S = 2.0


def build_c(name, folder):
    """Builds bench/NAME.c with cc into folder."""
    out = os.path.join(folder, name)
    subprocess.run(["cc", "-O2", "-o", out, os.path.join(BENCH_DIR, name + ".c")], check=True)
    return out


class terminal_child:
    """A program on a fresh pty of the bench's size, its terminal."""

    def __init__(self, argv, env):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        slave_name = os.ttyname(slave)
        os.close(slave)
        actions = [(os.POSIX_SPAWN_OPEN, fd, slave_name, os.O_RDWR, 0) for fd in (0, 1)]
        actions.append((os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0))
        os.sched_setaffinity(0, CHILD_CPUS)
        self.started = now_s()
        self.pid = os.posix_spawn(argv[0], argv, env, file_actions=actions, setsid=True)
        os.sched_setaffinity(0, {WATCHER_CPU})
        self.reads = []  # (moment, bytes) as read from the master

    def read(self, at, keep):
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return
        if CURSOR_QUERY in data:
            # No terminal emulator answers on a bare pty: answer as one.
            os.write(self.master, b"\x1b[1;1R")
        if keep:
            self.reads.append((at, data))

    def end(self, key):
        if key:
            os.write(self.master, KEY)
        else:
            os.kill(self.pid, signal.SIGTERM)
        deadline = now_s() + EXIT_DEADLINE_S
        while True:
            pid, status, usage = os.wait4(self.pid, os.WNOHANG)
            if pid == self.pid:
                break
            if now_s() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                pid, status, usage = os.wait4(self.pid, 0)
                break
            self.drain()
            time.sleep(0.001)
        lived = now_s() - self.started
        os.close(self.master)
        return (usage.ru_utime + usage.ru_stime) / lived

    def drain(self):
        while select.select([self.master], [], [], 0)[0]:
            try:
                if not os.read(self.master, 65536):
                    return
            except OSError:
                return


def pump_terminals(children, deadline, keep=False):
    by_fd = {c.master: c for c in children}
    while True:
        left = deadline - now_s()
        if left <= 0:
            return
        ready, _, _ = select.select(list(by_fd), [], [], left)
        at = now_s()
        for fd in ready:
            by_fd[fd].read(at, keep)


def terminal_env(extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
    env["TERM"] = "xterm"
    env.update(extra)
    return env


def record_for_writer(binary, seconds, path):
    """molpe's bytes to its terminal, one record a tone: the reads within a
    few ms of each other are one flush, and each flush goes to the tone the
    note clock's grid puts it in."""
    child = terminal_child([binary], terminal_env({"MOLPE_VOLUME": "0"}))
    pump_terminals([child], child.started + seconds, keep=True)
    child.end(True)
    flushes = []
    for at, data in child.reads:
        data = data.replace(CURSOR_QUERY, b"")
        if flushes and at - flushes[-1][0] < BURST_GAP_S:
            flushes[-1][1].extend(data)
        else:
            flushes.append((at, bytearray(data)))
    period = 1 / MODEL_TONES_PER_S
    tones = []
    for i, (at, data) in enumerate(flushes):
        if i > 0:
            tones.extend([b""] * (max(1, round((at - flushes[i - 1][0]) / period)) - 1))
        tones.append(bytes(data))
    with open(path, "wb") as f:
        for data in tones:
            f.write(struct.pack("<I", len(data)) + data)
    return len(tones), sum(len(t) for t in tones)


def cpu_side_by_side(binary, seconds, copies, folder):
    writer = build_c("paced_writer", folder)
    recording = os.path.join(folder, "recording")
    tone_count, byte_count = record_for_writer(binary, min(seconds, 20.0), recording)
    kinds = [
        ("molpe, no device (MOLPE_VOLUME=0)", [binary], {"MOLPE_VOLUME": "0"}, True),
        ("molpe, SDL dummy driver", [binary], {"SDL_AUDIODRIVER": "dummy"}, True),
        ("cmatrix", [shutil.which("cmatrix") or "/usr/bin/cmatrix"], {}, False),
        ("paced writer", [writer, recording], {}, False),
    ]
    children = []
    # Interleaved, so that no kind gets the quieter CPUs.
    for _ in range(copies):
        for name, argv, extra, key in kinds:
            children.append((name, key, terminal_child(argv, terminal_env(extra))))
    terminals = [c for _, _, c in children]
    began = max(c.started for c in terminals)
    pump_terminals(terminals, began + CPU_STEADY_FROM_S)
    early, early_at = [thread_figures(c.pid) for c in terminals], now_s()
    pump_terminals(terminals, began + seconds)
    late, late_at = [thread_figures(c.pid) for c in terminals], now_s()
    whole = collections.defaultdict(list)
    steady = collections.defaultdict(list)
    for (name, key, child), before, after in zip(children, early, late):
        whole[name].append(child.end(key))
        steady[name].append(sum(cpu - before[tid][1] for tid, (_, cpu, _) in after.items()
                                if tid in before) / (late_at - early_at))
    return [(name, whole[name], steady[name]) for name, _, _, _ in kinds], tone_count, byte_count


def report_cpu(rows, tone_count, byte_count, seconds, summary):
    print(f"\n== CPU s per wall s, side by side, {len(rows[0][1])} copies each, "
          f"{seconds:.0f} s, each on its own {COLUMNS}x{ROWS} pty")
    print(f"  the paced writer plays molpe's bytes to its terminal: {byte_count} bytes in "
          f"{tone_count} tones, recorded first")
    whole, steady = {}, {}
    for name, whole_values, steady_values in rows:
        whole[name], steady[name] = median(whole_values), median(steady_values)
        print(f"  {name:36s} whole life (wait4) median {whole[name]:.5f}, copies "
              f"{listing(whole_values, '{:.5f}')}")
        print(f"  {'':36s} from {CPU_STEADY_FROM_S:.0f} s on (schedstat) median {steady[name]:.5f}, "
              f"copies {listing(steady_values, '{:.5f}')}")
    silent, dummy, cmatrix, writer = (name for name, _, _ in rows)
    for label, figures in (("whole life", whole), (f"from {CPU_STEADY_FROM_S:.0f} s", steady)):
        ratio = figures[silent] / figures[writer]
        summary.append((f"CPU, no-device molpe / paced writer, {label}", f"{ratio:.2f}",
                        f"≤ {TARGET_SILENT_OVER_WRITER}", ratio <= TARGET_SILENT_OVER_WRITER))
        ratio = figures[dummy] / figures[cmatrix]
        summary.append((f"CPU, dummy-driver molpe / cmatrix, {label}", f"{ratio:.3f}",
                        f"≤ {TARGET_DUMMY_OVER_CMATRIX}", ratio <= TARGET_DUMMY_OVER_CMATRIX))


# ---- A real sound server: molpe against pacat ------------------------------

TARGET_SERVER_OVER_PACAT = 1.15
PACAT_LATENCY_MS = 40
SQUARE_HZ = 440
SQUARE_AMPLITUDE = 2048  # about molpe's default level
SERVER_SINK = "molpe_bench_sink"


def process_cpu_s(pid):
    """CPU seconds of every thread a process has now (schedstat)."""
    return sum(cpu for _, cpu, _ in thread_figures(pid).values())


class pulse_server:
    """A private PulseAudio with a 48 kHz mono null sink, in a folder and on a
    socket of its own; stopped by its pid."""

    def __init__(self, folder):
        self.folder = os.path.join(folder, "pulse")
        os.makedirs(self.folder, exist_ok=True)
        self.socket = os.path.join(self.folder, "native")
        self.env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.folder,
                        PULSE_RUNTIME_PATH=self.folder, PULSE_SERVER="unix:" + self.socket)
        self.log = open(os.path.join(self.folder, "log"), "wb")
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--disallow-exit",
             f"--load=module-null-sink sink_name={SERVER_SINK} rate={SAMPLE_RATE_HZ} channels=1 "
             "format=s16le",
             f"--load=module-native-protocol-unix socket={self.socket} auth-anonymous=1"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = now_s() + 15
        while subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if now_s() > deadline:
                raise RuntimeError("the private PulseAudio did not come up")
            time.sleep(0.05)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def square_wave_file(path, seconds):
    half = SAMPLE_RATE_HZ // (2 * SQUARE_HZ)
    samples = array.array("h", ([SQUARE_AMPLITUDE] * half + [-SQUARE_AMPLITUDE] * half)
                          * int(seconds * SQUARE_HZ + 1))
    with open(path, "wb") as f:
        f.write(samples.tobytes())


def server_round(server, client_pid, seconds, during):
    """The client's and the server's CPU seconds per second, from a steady
    point on; during(deadline) keeps the client going meanwhile."""
    began = now_s()
    during(began + CPU_STEADY_FROM_S)
    client_before, server_before, at_before = (process_cpu_s(client_pid),
                                               process_cpu_s(server.process.pid), now_s())
    during(began + seconds)
    client_after, server_after, at_after = (process_cpu_s(client_pid),
                                            process_cpu_s(server.process.pid), now_s())
    span = at_after - at_before
    return (client_after - client_before) / span, (server_after - server_before) / span


def molpe_on_server(binary, server, seconds):
    child = terminal_child([binary], terminal_env({"SDL_AUDIODRIVER": "pulseaudio",
                                                   "PULSE_SERVER": server.env["PULSE_SERVER"]}))
    figures = server_round(server, child.pid, seconds,
                           lambda deadline: pump_terminals([child], deadline))
    child.end(True)
    return figures


def pacat_on_server(server, seconds, folder):
    wave = os.path.join(folder, "square.raw")
    square_wave_file(wave, seconds + 2)
    pacat = subprocess.Popen(["pacat", f"--latency-msec={PACAT_LATENCY_MS}", "--raw",
                              "--format=s16le", f"--rate={SAMPLE_RATE_HZ}", "--channels=1",
                              wave], env=server.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    figures = server_round(server, pacat.pid, seconds,
                           lambda deadline: time.sleep(max(0.0, deadline - now_s())))
    pacat.terminate()
    pacat.wait()
    return figures


def server_cpu(binary, seconds, rounds, folder):
    """Rounds of molpe and of pacat on one private server, taking turns."""
    server = pulse_server(folder)
    try:
        rows = {"molpe": [], "pacat": []}
        for _ in range(rounds):
            rows["molpe"].append(molpe_on_server(binary, server, seconds))
            rows["pacat"].append(pacat_on_server(server, seconds, folder))
        idle = server_round(server, server.process.pid, seconds / 2,
                            lambda deadline: time.sleep(max(0.0, deadline - now_s())))[1]
    finally:
        server.stop()
    return rows, idle


def report_server_cpu(rows, idle, seconds, summary):
    print(f"\n== CPU ms per wall s on a private PulseAudio (null sink), {len(rows['molpe'])} "
          f"rounds of {seconds:.0f} s each, from {CPU_STEADY_FROM_S:.0f} s on (schedstat)")
    totals = {}
    for name, label in (("molpe", "molpe"), ("pacat", f"pacat --latency-msec={PACAT_LATENCY_MS}")):
        client = median([c for c, _ in rows[name]])
        server = median([s for _, s in rows[name]])
        totals[name] = client + server
        print(f"  {label:28s} {client * 1000:6.2f}, the server {server * 1000:6.2f}, "
              f"together {totals[name] * 1000:6.2f} (medians; rounds "
              f"{listing([(c + s) * 1000 for c, s in rows[name]], '{:.2f}')})")
    print(f"  the server idle {idle * 1000:.2f}")
    ratio = totals["molpe"] / totals["pacat"]
    summary.append(("CPU on PulseAudio, molpe + server / pacat + server", f"{ratio:.2f}",
                    f"≤ {TARGET_SERVER_OVER_PACAT}", ratio <= TARGET_SERVER_OVER_PACAT))


# ---- A start that ends at once, against an empty program --------------------

TARGET_START_OVER_EMPTY = 3.0


def timed_start(argv, env, out_path):
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    os.sched_setaffinity(0, CHILD_CPUS)
    started = now_s()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions, setsid=True)
    _, status, usage = os.wait4(pid, 0)
    wall = now_s() - started
    os.sched_setaffinity(0, {WATCHER_CPU})
    return wall, usage.ru_utime + usage.ru_stime, os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0


def start_against_empty(binary, count, folder):
    empty = build_c("empty", folder)
    env = {k: v for k, v in os.environ.items() if not k.startswith("SDL_")}
    out = os.path.join(folder, "start.out")
    silent_env = dict(env, MOLPE_VOLUME="0")
    molpe, nothing, silent = [], [], []
    # Alternated, so that all see the same machine.
    for _ in range(count):
        molpe.append(timed_start([binary], env, out))
        nothing.append(timed_start([empty], env, out))
        silent.append(timed_start([binary], silent_env, out))
    return molpe, nothing, silent


def report_start(molpe, nothing, silent, summary):
    print(f"\n== a start that ends at once (standard input /dev/null, output a file), "
          f"{len(molpe)} runs each, alternated")
    if not all(ok for _, _, ok in molpe):
        print("  WARNING: a run of molpe did not exit with 0")
    walls = sorted(w for w, _, _ in molpe)
    empty_walls = sorted(w for w, _, _ in nothing)
    silent_walls = sorted(w for w, _, _ in silent)
    print(f"  molpe: wall median {ms(median(walls))}, best {ms(walls[0])}, worst {ms(walls[-1])}; "
          f"CPU median {ms(median([c for _, c, _ in molpe]))}")
    print(f"  empty C program: wall median {ms(median(empty_walls))}, best {ms(empty_walls[0])}, "
          f"worst {ms(empty_walls[-1])}; CPU median {ms(median([c for _, c, _ in nothing]))}")
    # Without a device SDL is never loaded: the difference is the wait for
    # the device's thread to load SDL and open (or fail to open) a device.
    print(f"  molpe with MOLPE_VOLUME=0 (shown, no target): wall median {ms(median(silent_walls))}, "
          f"best {ms(silent_walls[0])}; CPU median {ms(median([c for _, c, _ in silent]))}; "
          f"{median(silent_walls) / median(empty_walls):.2f} × the empty program")
    ratio = median(walls) / median(empty_walls)
    summary.append(("start that ends at once / empty program", f"{ratio:.2f}",
                    f"≤ {TARGET_START_OVER_EMPTY:.0f}", ratio <= TARGET_START_OVER_EMPTY))


def ms(value):
    return "n/a" if value is None else f"{value * 1000:.1f} ms"


def listing(values, form):
    return ", ".join(form.format(v) for v in values)


def report_pace(device, results, summary):
    print(f"\n== {device} device: {len(results)} runs")
    if not all(x["clean"] for x in results):
        print("  WARNING: a run did not exit with 0, or wrote to standard error")
    rates = [x["text_tones_per_s"] for x in results if "text_tones_per_s" in x]
    rate = median(rates)
    off = (rate / MODEL_TONES_PER_S - 1) * 100
    print(f"  tones/s (text bursts, wall clock): median {rate:.4f}, {off:+.3f} % from the model "
          f"{MODEL_TONES_PER_S:.4f}; runs {listing(rates, '{:.4f}')}; gaps off the grid "
          f"{[x.get('off_grid') for x in results]}")
    summary.append((f"tones/s, {device}", f"{rate:.3f} ({off:+.2f} %)",
                    f"{MODEL_TONES_PER_S:.3f} ± {TARGET_TONES_PERCENT} %",
                    abs(off) <= TARGET_TONES_PERCENT))
    if "audio_tones" in results[0]:
        print(f"  tones in the samples: {[x['audio_tones'] for x in results]} (in the text, "
              f"start to key: {[x.get('text_tones_all') for x in results]}; the rest were still "
              f"on their way to the driver); gap samples between them "
              f"{[x['audio_gap_samples'] for x in results]}; on the audio's own timeline "
              f"{listing([x['audio_tones_per_s'] for x in results], '{:.4f}')} tones/s")
        # The renderer follows the device's real rate, so its tones are as
        # much shorter in samples as the driver is slow: counted by their
        # pitch instead, as for the audio lag.
        print(f"  tones in the samples found by their pitch: "
              f"{[x['audio_tones_by_pitch'] for x in results]}, a tone "
              f"{listing([x['rendered_tone_samples'] for x in results], '{:.1f}')} samples")
        print(f"  the disk driver's samples per wall second: "
              f"{listing([x['audio_speed'] for x in results], '{:.4f}')} × 48000")
    bytes_per_s = median([x["bytes_per_s"] for x in results if "bytes_per_s" in x])
    print(f"  bytes/s: median {bytes_per_s:.0f}; runs "
          f"{listing([x['bytes_per_s'] for x in results if 'bytes_per_s' in x], '{:.0f}')}")
    # A line break within the same hundredth of a second as the reseed before
    # it repeats the same lines, untimed when they hold no tone, until the
    # clock moves on: a burst of tens or hundreds of kB.
    print(f"  largest burst: {[x.get('largest_burst') for x in results]} bytes")
    summary.append((f"bytes/s, {device}", f"{bytes_per_s:.0f}", "about 5400", None))
    whole = median([x["cpu_per_wall"] for x in results])
    steady = median([x["steady_cpu_per_wall"] for x in results])
    print(f"  CPU s per wall s, whole life (wait4): median {whole:.5f}; runs "
          f"{listing([x['cpu_per_wall'] for x in results], '{:.5f}')}")
    print(f"  CPU s per wall s, from {STEADY_FROM_S:.0f} s on (schedstat): median {steady:.5f}; runs "
          f"{listing([x['steady_cpu_per_wall'] for x in results], '{:.5f}')}")
    target = f"≤ {TARGET_CPU}" if device == "silent" else "—"
    summary.append((f"CPU s/s, {device}, whole life", f"{whole:.4f}", target,
                    whole <= TARGET_CPU if device == "silent" else None))
    summary.append((f"CPU s/s, {device}, from 1 s", f"{steady:.4f}", target,
                    steady <= TARGET_CPU if device == "silent" else None))
    for role in sorted({role for x in results for role in x["threads"]}):
        cpu = median([x["threads"][role][0] for x in results if role in x["threads"]])
        wakeups = median([x["threads"][role][1] for x in results if role in x["threads"]])
        per_wakeup = cpu / wakeups * 1e6 if wakeups > 0 else 0.0
        print(f"    {role:16s} {cpu:.5f} CPU s/s, {wakeups:6.1f} wakeups/s, "
              f"{per_wakeup:5.0f} µs a wakeup")
    if any(x["pty_bytes"] for x in results):
        print(f"  bytes written to the terminal: {[x['pty_bytes'] for x in results]}")


def report_keys(device, results, summary):
    times = sorted(x["key_s"] for x in results)
    given_back = sorted(x["given_back_s"] for x in results if x["given_back_s"] is not None)
    print(f"\n== key-to-exit, {device} device: {len(times)} keys at random moments")
    if not all(x["clean"] for x in results):
        print("  WARNING: a run did not exit with 0, or wrote to standard error")
    print(f"  until reaped: median {ms(median(times))}, worst {ms(times[-1])}, best {ms(times[0])}")
    if given_back:
        print(f"  until the pty's settings are back: median {ms(median(given_back))}, "
              f"worst {ms(given_back[-1])}")
    cpu = median([x["cpu_s"] for x in results])
    print(f"  CPU of a whole run of 0.3 to 1.5 s: median {cpu * 1000:.1f} ms")
    summary.append((f"key-to-exit, {device} (median / worst)",
                    f"{ms(median(times))} / {ms(times[-1])}", f"≤ {ms(TARGET_KEY_S)} worst",
                    times[-1] <= TARGET_KEY_S))


def print_summary(summary):
    print("\n== summary")
    width = max(len(row[0]) for row in summary)
    for name, value, target, met in summary:
        verdict = "" if met is None else ("met" if met else "NOT MET")
        print(f"  {name:{width}s}  {value:22s}  {target:18s}  {verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default="build/molpe")
    parser.add_argument("--seconds", type=float, default=10.0, help="length of a pace run")
    parser.add_argument("--runs", type=int, default=3, help="pace runs per device")
    parser.add_argument("--keys", type=int, default=20, help="key runs per device")
    parser.add_argument("--starts", type=int, default=20, help="start-up runs with the disk driver")
    parser.add_argument("--pace-devices", default="silent,disk")
    parser.add_argument("--key-devices", default="silent,disk,dummy")
    parser.add_argument("--floods", type=int, default=8, help="flood runs, side by side (0: none)")
    parser.add_argument("--flood-seconds", type=float, default=60.0)
    parser.add_argument("--flood-spacing", type=float, default=0.4, help="seconds between their starts")
    parser.add_argument("--lag-seconds", type=float, default=600.0,
                        help="length of the audio-lag run with the disk driver (0: none)")
    parser.add_argument("--loudness-seconds", type=float, default=60.0,
                        help="length of each loudness run (0: none)")
    parser.add_argument("--cpu-seconds", type=float, default=30.0,
                        help="length of the CPU runs side by side (0: none)")
    parser.add_argument("--cpu-copies", type=int, default=3)
    parser.add_argument("--server-seconds", type=float, default=16.0,
                        help="length of each round on a private PulseAudio (0: none)")
    parser.add_argument("--server-rounds", type=int, default=3)
    parser.add_argument("--empty-starts", type=int, default=30,
                        help="starts that end at once, and of the empty program (0: none)")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    rng = random.Random(args.seed)
    print(f"molpe pace: {binary}; the model: {MODEL_TONES_PER_S:.4f} tones/s, "
          f"{SAMPLES_PER_TONE:.2f} samples a tone; watcher on CPU {WATCHER_CPU}, "
          f"children on {len(CHILD_CPUS)} others; load average {os.getloadavg()[0]:.2f}")
    summary = []
    folder = tempfile.mkdtemp(prefix="molpe-bench-")

    # The long run goes on beside everything else: it is light, and what it
    # measures is the driver's samples against the text, not CPU.
    lag_pid = None
    lag_path = os.path.join(folder, "lag.json")
    if args.lag_seconds > 0:
        lag_pid = lag_run_in_child(binary, args.lag_seconds, lag_path)
        lag_began = now_s()

    # CPU first, while nothing heavier than that run is going on.
    if args.cpu_seconds > 0 and args.cpu_copies > 0:
        rows, tone_count, byte_count = cpu_side_by_side(binary, args.cpu_seconds, args.cpu_copies, folder)
        report_cpu(rows, tone_count, byte_count, args.cpu_seconds, summary)
    if args.server_seconds > 0 and args.server_rounds > 0:
        rows, idle = server_cpu(binary, args.server_seconds, args.server_rounds, folder)
        report_server_cpu(rows, idle, args.server_seconds, summary)
    if args.empty_starts > 0:
        report_start(*start_against_empty(binary, args.empty_starts, folder), summary)

    for device in filter(None, args.pace_devices.split(",") if args.runs > 0 else []):
        report_pace(device, [pace_run(binary, device, args.seconds) for _ in range(args.runs)],
                    summary)

    firsts = [first_text_run(binary, "disk") for _ in range(args.starts)]
    got = sorted(f for f in firsts if f is not None)
    if firsts:
        print(f"\n== start to first text, disk device: {len(firsts)} starts")
    if len(got) < len(firsts):
        print(f"  WARNING: {len(firsts) - len(got)} starts wrote nothing within "
              f"{FIRST_TEXT_DEADLINE_S} s")
    if got:
        print(f"  median {ms(median(got))}, worst {ms(got[-1])}, best {ms(got[0])}")
        summary.append(("start to first text, disk (median / worst)",
                        f"{ms(median(got))} / {ms(got[-1])}", f"≤ {ms(TARGET_FIRST_TEXT_S)}",
                        got[-1] <= TARGET_FIRST_TEXT_S and len(got) == len(firsts)))

    for device in filter(None, args.key_devices.split(",") if args.keys > 0 else []):
        report_keys(device, [key_run(binary, device, rng) for _ in range(args.keys)], summary)

    # The heavy parts last: floods may write megabytes, and the loudness
    # is pure Python over every sample.
    if args.floods > 0:
        report_floods(*flood_runs(binary, args.floods, args.flood_seconds, args.flood_spacing),
                      args.flood_seconds, summary)
    if args.loudness_seconds > 0:
        report_loudness(loudness_check(), loudness_runs(binary, args.loudness_seconds), summary)

    if lag_pid is not None:
        left = args.lag_seconds - (now_s() - lag_began)
        if left > 1:
            print(f"\n(waiting {left:.0f} s for the audio-lag run)", flush=True)
        os.waitpid(lag_pid, 0)
        if os.path.exists(lag_path):
            with open(lag_path) as f:
                report_lag(json.load(f), args.lag_seconds, summary)
        else:
            print("\n== the audio lag: WARNING: the run left no result")

    shutil.rmtree(folder, ignore_errors=True)
    print_summary(summary)

if __name__ == "__main__":
    main()
