#!/usr/bin/env python3
"""Prints the side-by-side table of a korvel_bench JSON file (Google Benchmark's
--benchmark_out_format=json): ours, the reference, their ratio and whether the goal is met.

Usage: table.py bench.json [--markdown]
"""

import json
import sys

# Built-in effect rows: (effect, our benchmark prefix, reference benchmark). Ours is run at
# "/ours/init" and "/ours/heavy"; the goal is ours no slower than the reference.
EFFECTS = [
    ("Trance Gate", "Gate", "Gate/mda RoundPan (nearest kind)"),
    ("Vowel", "Vowel", "Filter/mda RezFilter"),
    ("Filter", "Filter", "Filter/mda RezFilter"),
    ("Sync Delay", "Delay", "Delay/mda Delay"),
    ("Saturator", "Saturator", "Saturator/mda Overdrive"),
    ("Reverb", "Reverb", "Reverb/Dragonfly Hall Reverb"),
    ("Dyn EQ", "DynEq", "DynEq/x42 fil4 four sections"),
    ("Phaser", "Phaser", "Phaser/mda ThruZero (nearest modulation effect, not a phaser)"),
    ("Wah", "Wah", "Wah/mda RezFilter"),
    ("Master Drive", "MasterDrive", "MasterDrive/mda Overdrive"),
    ("Master Stereo Width", "MasterWidth", "MasterWidth/mda Image"),
    ("Master Limiter", "MasterLimiter", "MasterLimiter/x42 dpl stereo"),
    ("Master Wah", "MasterWah", "MasterWah/mda RezFilter"),
    ("Master Phaser", "MasterPhaser", "MasterPhaser/mda ThruZero (nearest kind)"),
]

GRAPH_SIZES = [1, 8, 40]
GRAPH_GOAL = 0.5          # our per-block time at most half of AudioProcessorGraph's
REALTIME_GOAL = 20.0      # the heavy set at 20x real time or better


def base_name(name):
    """The name as registered, without the run options Google Benchmark appends."""
    options = ("min_time:", "iterations:", "repeats:", "real_time", "manual_time")
    return "/".join(p for p in name.split("/") if not p.startswith(options))


def load(path):
    with open(path) as f:
        data = json.load(f)
    rows, medians = {}, {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        if b.get("run_type", "iteration") == "iteration":
            rows[base_name(b["run_name"] if "run_name" in b else b["name"])] = b
        elif b.get("aggregate_name") == "median":  # with --benchmark_repetitions, the median counts
            medians[base_name(b["run_name"])] = b
    rows.update(medians)
    return data.get("context", {}), rows


def ns_per_sample(row):
    return row["per_sample"] * 1e9 if row and "per_sample" in row else None


def ns_per_iteration(row):
    if not row:
        return None
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[row.get("time_unit", "ns")]
    return row["cpu_time"] * scale


def fmt(value, unit=""):
    if value is None:
        return "not run"
    if value >= 100:
        return f"{value:.0f}{unit}"
    if value >= 10:
        return f"{value:.1f}{unit}"
    return f"{value:.2f}{unit}"


def goal(met):
    return "-" if met is None else ("yes" if met else "no")


def table(rows):
    """(header, lines) of the whole table."""
    header = ["measure", "ours", "reference", "ratio", "goal met"]
    lines = []

    for label, prefix, ref in EFFECTS:
        theirs = ns_per_sample(rows.get(ref))
        ref_name = ref.split("/", 1)[1]
        if " (" in ref_name:
            ref_name = ref_name.split(" (")[0] + " (nearest kind)"
        for setting in ("init", "heavy"):
            ours = ns_per_sample(rows.get(f"{prefix}/ours/{setting}"))
            ratio = ours / theirs if ours is not None and theirs else None
            lines.append([f"{label}, {setting} (ns/sample) vs {ref_name}", fmt(ours), fmt(theirs),
                          fmt(ratio), goal(None if ratio is None else ratio <= 1.0)])

    for n in GRAPH_SIZES:
        ours = ns_per_iteration(rows.get(f"GraphRender/ours/{n} nodes"))
        theirs = ns_per_iteration(rows.get(f"GraphRender/juce AudioProcessorGraph/{n} nodes"))
        ratio = ours / theirs if ours is not None and theirs else None
        lines.append([f"Graph render, {n} nodes (ns/block) vs AudioProcessorGraph", fmt(ours), fmt(theirs),
                      fmt(ratio), goal(None if ratio is None else ratio <= GRAPH_GOAL)])

    # What one more node costs, the fixed per-segment cost of each side taken out.
    first, last = GRAPH_SIZES[0], GRAPH_SIZES[-1]
    per_node = []
    for side in ("ours", "juce AudioProcessorGraph"):
        a = ns_per_iteration(rows.get(f"GraphRender/{side}/{first} nodes"))
        b = ns_per_iteration(rows.get(f"GraphRender/{side}/{last} nodes"))
        per_node.append((b - a) / (last - first) if a is not None and b is not None else None)
    ours, theirs = per_node
    ratio = ours / theirs if ours is not None and theirs else None
    lines.append(["Graph render, each added node (ns/block) vs AudioProcessorGraph", fmt(ours), fmt(theirs),
                  fmt(ratio), goal(None if ratio is None else ratio <= GRAPH_GOAL)])

    plan = ns_per_iteration(rows.get("BM_MakePlan"))
    lines.append(["makePlan, 40 nodes with feedback and sidechain (us/plan)",
                  fmt(None if plan is None else plan / 1e3), "-", "-", "-"])

    heavy = rows.get("BM_HeavySet")
    factor = heavy.get("realtime_factor") if heavy else None
    lines.append(["Heavy set offline, one core (x real time)", fmt(factor), fmt(REALTIME_GOAL), "-",
                  goal(None if factor is None else factor >= REALTIME_GOAL)])

    for name, label in (("BM_SetWrite", "write"), ("BM_SetRead", "read")):
        t = ns_per_iteration(rows.get(name))
        lines.append([f"Set file {label}, 8 full graphs, 32 x 512 notes per channel (ms)",
                      fmt(None if t is None else t / 1e6), "-", "-", "-"])
    return header, lines


def print_plain(header, lines):
    widths = [max(len(str(r[i])) for r in [header] + lines) for i in range(len(header))]
    def row(cells):
        return "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w) for i, (c, w) in enumerate(zip(cells, widths)))
    print(row(header))
    print("  ".join("-" * w for w in widths))
    for line in lines:
        print(row(line))


def print_markdown(header, lines):
    print("| " + " | ".join(header) + " |")
    print("| " + " | ".join(["---"] + ["---:"] * (len(header) - 1)) + " |")
    for line in lines:
        print("| " + " | ".join(line) + " |")


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    context, rows = load(argv[1])
    header, lines = table(rows)
    (print_markdown if "--markdown" in argv[2:] else print_plain)(header, lines)
    skipped = [n for n in (ref for _, _, ref in EFFECTS) if n not in rows]
    if skipped:
        print("\nNot run or skipped: " + ", ".join(sorted(set(skipped))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
