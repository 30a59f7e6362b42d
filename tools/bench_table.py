#!/usr/bin/env python3
"""Gathers the FIGURE lines of the benchmark programs into one table.

Every benchmark program prints each figure it measures as one line

  FIGURE {"figure": ..., "ours": ..., "anchor": ..., "anchor_is": ..., "unit": ...,
          "better": "lower"|"higher", "ratio": ..., "diff": ..., "goal": {"ratio": R}|{"diff": D}|null,
          "rounds": N, "load": "1.00 2.00 3.00"}

where ours and anchor are the medians of rounds taken in turns and ratio and
diff the medians of the rounds' own ratios ours/anchor and differences
ours - anchor.

  tools/bench_table.py <output file>... [--missing PROGRAM]... [--markdown FILE]

reads the programs' outputs, prints the table (and writes it as Markdown,
with the date and the load, when asked) and exits 1 when a program was
named missing (it failed or printed no figure) or a line cannot be read.
"""
import datetime
import json
import os
import socket
import sys


def read_figures(paths):
    figures, errors = [], []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as output:
            for number, line in enumerate(output, 1):
                # A console reporter may leave its colour reset ahead of it.
                at = line.find("FIGURE {")
                if at < 0:
                    continue
                try:
                    figure = json.loads(line[at + len("FIGURE "):])
                    for key in ("figure", "ours", "anchor", "unit", "better", "ratio", "goal", "rounds", "load"):
                        figure[key]
                except (ValueError, KeyError) as error:
                    errors.append(f"{path}:{number}: unreadable figure line ({error})")
                    continue
                figures.append(figure)
    return figures, errors


def goal_text(figure):
    goal = figure["goal"]
    if not goal:
        return "-"
    lower = figure["better"] == "lower"
    if "ratio" in goal:
        return f"{'<=' if lower else '>='} {goal['ratio']:g} x"
    return f"{'+' if lower else '-'}{goal['diff']:g} {figure['unit']}"


def holds(figure):
    """'yes', 'no' or '-' (no goal)."""
    goal = figure["goal"]
    if not goal:
        return "-"
    lower = figure["better"] == "lower"
    if "ratio" in goal:
        met = figure["ratio"] <= goal["ratio"] if lower else figure["ratio"] >= goal["ratio"]
    else:
        diff = figure.get("diff", figure["ours"] - figure["anchor"])
        met = diff <= goal["diff"] if lower else diff >= -goal["diff"]
    return "yes" if met else "NO"


def number(value):
    return f"{value:.3g}" if abs(value) < 100 else f"{value:.0f}"


def rows(figures):
    for figure in figures:
        unit = figure["unit"]
        ratio = f"{figure['ratio']:.2f}"
        if figure["goal"] and "diff" in figure["goal"]:
            ratio += f" ({figure.get('diff', 0):+.1f} {unit})"
        yield [figure["figure"], f"{number(figure['ours'])} {unit}",
               f"{number(figure['anchor'])} {unit} ({figure.get('anchor_is', '')})", ratio, goal_text(figure),
               holds(figure), str(figure["rounds"]), figure["load"]]


HEADER = ["figure", "ours", "anchor", "ratio", "goal", "holds", "rounds", "load"]


def main(arguments):
    paths, missing, markdown = [], [], None
    at = 0
    while at < len(arguments):
        if arguments[at] == "--missing" and at + 1 < len(arguments):
            missing.append(arguments[at + 1])
            at += 2
        elif arguments[at] == "--markdown" and at + 1 < len(arguments):
            markdown = arguments[at + 1]
            at += 2
        else:
            paths.append(arguments[at])
            at += 1
    figures, errors = read_figures(paths)
    table = [HEADER] + list(rows(figures))
    widths = [max(len(row[column]) for row in table) for column in range(len(HEADER))]
    for row in table:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    for program in missing:
        print(f"NO FIGURE: {program} (it failed or printed no FIGURE line)")
    for error in errors:
        print(error, file=sys.stderr)
    if markdown:
        with open("/proc/loadavg", encoding="ascii") as load:
            now_load = " ".join(load.read().split()[:3])
        when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        with open(markdown, "w", encoding="utf-8") as out:
            out.write(f"# Benchmark figures\n\n`./run bench` of {when} on {socket.gethostname()} "
                      f"({os.cpu_count()} cores), load average at the end {now_load}; each figure's own "
                      "load is in its row. Ours and the anchor are medians of rounds taken in turns; the "
                      "ratio is the median of the rounds' ratios ours / anchor.\n\n")
            out.write("| " + " | ".join(HEADER) + " |\n|" + "---|" * len(HEADER) + "\n")
            for row in table[1:]:
                out.write("| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |\n")
            for program in missing:
                out.write(f"\nNo figure from {program}: it failed or printed no FIGURE line.\n")
    return 1 if missing or errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
