#!/usr/bin/env python3
"""The pace of the real binary: tones, output, CPU, the key and the start.

molpe runs on a pseudo-terminal (its controlling terminal and standard
input), with standard output and standard error redirected to files, so
that it writes the stream at its own pace and the keys still reach it.

    make bench-pace                                       # every figure, about 3 minutes
    bench/pace.py --runs 1 --keys 5 --starts 3 --seconds 4   # a quick look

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

The watcher keeps one CPU to itself and starts the child on the others:
on the child's CPU its wakeups at each write would preempt the child
(about 8 extra context switches a second were seen) and add to its CPU.
"""

import argparse
import array
import ctypes
import fcntl
import os
import random
import select
import statistics
import struct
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
        role = "main" if tid == pid else ("tick thread" if name == "molpe" else name)
        figures[tid] = (role, int(fields[0]) / 1e9, int(fields[2]))
    return figures


def terminal_given_back(master):
    try:
        return (termios.tcgetattr(master)[3] & termios.ICANON) != 0
    except termios.error:
        return False


class run:
    """One run of the binary on a fresh pty, ended by a key."""

    def __init__(self, binary, device, folder):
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
        self.watch = file_watch(self.text_path)
        self.bursts = []  # (start of the burst, bytes in the file after it)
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
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    rng = random.Random(args.seed)
    print(f"molpe pace: {binary}; the model: {MODEL_TONES_PER_S:.4f} tones/s, "
          f"{SAMPLES_PER_TONE:.2f} samples a tone")
    summary = []

    for device in filter(None, args.pace_devices.split(",")):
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

    print_summary(summary)


if __name__ == "__main__":
    main()
