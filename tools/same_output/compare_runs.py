#!/usr/bin/env python3
"""Compares two runs of run_once.py; exits 1 when they differ.

The text must be the same over the length both wrote. The samples are not
the same sample for sample even between two runs of one build: where a tone
falls in the stream follows the callback times from which the device's pace
is learnt. So they are compared as tones, silences left out: tone k of one
run must have the pitch of tone k of the other (from its zero crossings,
within PITCH_TOLERANCE) and its length (within LENGTH_TOLERANCE_TICKS), over
as many tones as both runs played, and all of them together as many ticks
(within TOTAL_TOLERANCE). The exact comparison from the first non-zero sample is printed as well,
with how far it holds."""
import array
import os
import sys

SAMPLE_RATE_HZ = 48000
TICK_SAMPLES = 2048 / 1193180 * SAMPLE_RATE_HZ
QUIET = 8            # below this a sample counts as silence
MARGIN = 0.1         # of a tone at each end, where it meets its neighbours
STEP = 0.06          # a change of level that starts a new tone
SHORTEST_TONE_TICKS = 20
PITCH_TOLERANCE = 0.01
# The renderer makes up a loss or gain of time at a tone's edge, so the
# same tone may last a few ticks more or less in another run.
LENGTH_TOLERANCE_TICKS = 4
TOTAL_TOLERANCE = 0.01


def samples(run):
    data = array.array("h")
    with open(os.path.join(run, "samples.raw"), "rb") as f:
        raw = f.read()
    data.frombytes(raw[: len(raw) // 2 * 2])
    return data


def rms(part):
    return (sum(v * v for v in part) / len(part)) ** 0.5


def tones(x):
    """(first sample, ticks) of each tone: a run of ticks whose level (root
    mean square) stays within STEP of the run's first, silence left out. The
    speaker's filter gives each pitch a level of its own, so a change of
    level is where one joined tone gives way to the next."""
    ticks = int(len(x) / TICK_SAMPLES)
    level = [rms(x[int(k * TICK_SAMPLES):int((k + 1) * TICK_SAMPLES)]) for k in range(ticks)]
    found, k = [], 0
    while k < ticks:
        if level[k] < QUIET:
            k += 1
            continue
        start = k
        # The tick where a tone starts may hold the end of the one before.
        reference = level[k + 1] if k + 1 < ticks else level[k]
        k += 1
        if reference < QUIET:
            continue
        while k < ticks and abs(level[k] - reference) <= STEP * reference:
            k += 1
        first, last = int(start * TICK_SAMPLES), int(k * TICK_SAMPLES)
        # A level without a crossing is a tail fading out: silence.
        if k - start >= SHORTEST_TONE_TICKS and pitch(x, first, last - first)[0] > 0:
            found.append((first, k - start))
    return found


def pitch(x, start, length):
    """The rising zero crossings in the stretch, and the frequency they give
    (none with fewer than three)."""
    seg = x[start:start + length]
    rising = [i - 1 + (-seg[i - 1]) / (seg[i] - seg[i - 1])
              for i in range(1, len(seg)) if seg[i - 1] < 0 <= seg[i]]
    if len(rising) < 3:
        return len(rising), None
    return len(rising), SAMPLE_RATE_HZ * (len(rising) - 1) / (rising[-1] - rising[0])


def same_tone(p, q):
    (count_p, hz_p), (count_q, hz_q) = p, q
    if hz_p is None or hz_q is None:
        return abs(count_p - count_q) <= 1
    return abs(hz_p - hz_q) <= PITCH_TOLERANCE * hz_p


def main():
    before, after = sys.argv[1], sys.argv[2]
    texts = [open(os.path.join(r, "text.out"), "rb").read() for r in (before, after)]
    common = min(len(t) for t in texts)
    text_same = common > 0 and texts[0][:common] == texts[1][:common]
    print(f"text: {len(texts[0])} and {len(texts[1])} bytes, {common} compared, "
          f"{'identical' if text_same else 'DIFFERENT'}")

    x, y = samples(before), samples(after)
    fx = next((i for i, v in enumerate(x) if v != 0), len(x))
    fy = next((i for i, v in enumerate(y) if v != 0), len(y))
    length = min(len(x) - fx, len(y) - fy)
    same = next((i for i in range(length) if x[fx + i] != y[fy + i]), length)
    print(f"samples: {len(x) - fx} and {len(y) - fy} from the first non-zero, "
          f"identical for the first {same} of {length}")

    # The last tone of each run is cut short where the key ended it.
    tx, ty = tones(x)[:-1], tones(y)[:-1]
    n = min(len(tx), len(ty))
    differ = []
    for k in range(n):
        (a, a_ticks), (b, b_ticks) = tx[k], ty[k]
        inner = int(min(a_ticks, b_ticks) * TICK_SAMPLES * (1 - 2 * MARGIN))
        p = pitch(x, int(a + MARGIN * a_ticks * TICK_SAMPLES), inner)
        q = pitch(y, int(b + MARGIN * b_ticks * TICK_SAMPLES), inner)
        if not same_tone(p, q) or abs(a_ticks - b_ticks) > LENGTH_TOLERANCE_TICKS:
            differ.append((k, f"{p[1] or 0:.0f} Hz ({p[0]} crossings) {a_ticks} ticks against "
                              f"{q[1] or 0:.0f} Hz ({q[0]} crossings) {b_ticks} ticks"))
    # Each tone may be a tick or two off, but the renderer keeps the pace
    # over many: a tone that is a tick longer throughout shows here.
    ticks_x = sum(t for _, t in tx[:n])
    ticks_y = sum(t for _, t in ty[:n])
    if abs(ticks_x - ticks_y) > TOTAL_TOLERANCE * ticks_x:
        differ.append((n, f"{ticks_x} ticks in all against {ticks_y}"))
    print(f"tones: {len(tx)} and {len(ty)}, {n} compared ({ticks_x} and {ticks_y} ticks), "
          f"{len(differ)} differ")
    for k, why in differ[:5]:
        print(f"  tone {k}: {why}")
    sys.exit(0 if text_same and n > 0 and not differ else 1)


if __name__ == "__main__":
    main()
