#!/usr/bin/python3
"""The table and the plot of bench/compare-curves, from its points.tsv.

Bjøntegaard delta rate, the classic way: for each curve a cubic polynomial
(least squares, numpy.polyfit) of the natural log of the bytes as a function
of the quality; both integrated over the quality interval both curves cover;
the mean difference of the logs over that interval, exp() - 1, is how many
more (positive) or fewer (negative) bytes the tested encoder needs than the
anchor at equal quality. Quality is PSNR in dB, or SSIM in dB
(-10 log10(1 - SSIM)), which spreads the points near 1 so that a cubic fits
them as it fits PSNR; equal SSIM is equal SSIM in dB. A curve needs four
distinct quality values to be fitted.

    curves.py POINTS.tsv [--plot PNG] [--markdown MD]
"""

import argparse
import csv
import math
import sys
from collections import defaultdict

import numpy as np

# Targets: BD-rate against gifski, percent (at most); Q100's PSNR minus
# gifski -Q 100's, dB (at least); Q1's bytes over gifski -Q 10's (at most).
BD_TARGET = -15.0
Q100_TARGET = 0.0
Q1_TARGET = 1.0
# A fall of quality larger than this (dB of PSNR or of SSIM) from one
# setting to the next higher marks a curve as doubling back.
DOUBLES_BACK_DB = 0.5


def ssim_db(s):
    return -10.0 * math.log10(max(1.0 - s, 1e-10))


def bd_rate(anchor, test):
    """(percent or None, (lo, hi)) for lists of (bytes, quality)."""
    qa = np.array([q for _, q in anchor], dtype=float)
    qt = np.array([q for _, q in test], dtype=float)
    lo, hi = max(qa.min(), qt.min()), min(qa.max(), qt.max())
    if hi <= lo or len(set(qa)) < 4 or len(set(qt)) < 4:
        return None, (lo, hi)
    ra = np.log(np.array([b for b, _ in anchor], dtype=float))
    rt = np.log(np.array([b for b, _ in test], dtype=float))
    ia = np.polyint(np.polyfit(qa, ra, 3))
    it = np.polyint(np.polyfit(qt, rt, 3))
    area_a = np.polyval(ia, hi) - np.polyval(ia, lo)
    area_t = np.polyval(it, hi) - np.polyval(it, lo)
    return (math.exp((area_t - area_a) / (hi - lo)) - 1.0) * 100.0, (lo, hi)


def load(path):
    clips = {}  # clip -> encoder -> {knob: row}; clips in file order
    with open(path, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            point = {
                "bytes": int(row["bytes"]),
                "psnr": float(row["psnr"]),
                "ssim": float(row["ssim"]),
                "seconds": float(row["seconds"]),
                "frames": int(row["frames"]),
            }
            clips.setdefault(row["clip"], defaultdict(dict))[row["encoder"]][int(row["knob"])] = point
    return clips


def mark(ok):
    return "met" if ok else "NOT met"


def summarize(clip, enc):
    ours, gifski, ffmpeg = enc["ours"], enc["gifski"], enc["ffmpeg"]

    def curve(points, key):
        f = ssim_db if key == "ssim" else float
        return [(p["bytes"], f(p[key])) for _, p in sorted(points.items())]

    s = {"clip": clip, "frames": ours[100]["frames"], "backs": []}
    # A curve whose quality falls as its setting rises doubles back, and a
    # cubic through it says little: such BD-rates are marked.
    for key in ("psnr", "ssim"):
        for name, points in (("ours", ours), ("gifski", gifski)):
            c = curve(points, key)
            knobs = sorted(points)
            for k in range(1, len(c)):
                if c[k - 1][1] - c[k][1] > DOUBLES_BACK_DB:
                    s["backs"].append((key, name, knobs[k - 1], knobs[k], c[k - 1][1], c[k][1]))
    s["bd_psnr"], s["psnr_range"] = bd_rate(curve(gifski, "psnr"), curve(ours, "psnr"))
    s["bd_ssim"], s["ssim_range"] = bd_rate(curve(gifski, "ssim"), curve(ours, "ssim"))
    s["bd_ffmpeg"], _ = bd_rate(curve(ffmpeg, "psnr"), curve(ours, "psnr"))
    s["q100_ours"], s["q100_gifski"] = ours[100]["psnr"], gifski[100]["psnr"]
    s["q1_ratio"] = ours[1]["bytes"] / gifski[10]["bytes"]
    same = [q for q in range(10, 101, 10) if q in ours and q in gifski]
    s["time_ratio"] = sum(ours[q]["seconds"] for q in same) / sum(gifski[q]["seconds"] for q in same)
    return s


def bd_text(v, doubles_back):
    if v is None:
        return "n/a (no overlap)"
    return f"{v:+.1f} %{'*' if doubles_back else ''} {mark(v <= BD_TARGET)}"


def row_cells(s):
    d = s["q100_ours"] - s["q100_gifski"]
    return [
        f'{s["clip"]} ({s["frames"]})',
        bd_text(s["bd_psnr"], any(b[0] == "psnr" for b in s["backs"])),
        bd_text(s["bd_ssim"], any(b[0] == "ssim" for b in s["backs"])),
        f'{s["q100_ours"]:.2f} vs {s["q100_gifski"]:.2f} ({d:+.2f}) {mark(d >= Q100_TARGET)}',
        f'{s["q1_ratio"]:.2f} {mark(s["q1_ratio"] <= Q1_TARGET)}',
        f'{s["time_ratio"]:.2f}',
        "n/a" if s["bd_ffmpeg"] is None else f'{s["bd_ffmpeg"]:+.1f} %',
    ]


HEADER = [
    "footage (frames)",
    "BD-rate PSNR",
    "BD-rate SSIM",
    "Q100 PSNR dB ours vs gifski",
    "Q1 bytes / gifski-Q10",
    "time ours/gifski",
    "BD PSNR vs ffmpeg",
]


def print_table(rows, out):
    cells = [HEADER] + [row_cells(s) for s in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(HEADER))]
    for r in cells:
        out.write("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() + "\n")
    out.write(
        "\nBD-rate: ours against gifski (negative: fewer bytes at equal quality; target <= "
        f"{BD_TARGET:.0f} %), over the PSNR / SSIM-dB interval both cover:\n"
    )
    for s in rows:
        p, q = s["psnr_range"], s["ssim_range"]
        out.write(f'  {s["clip"]}: PSNR {p[0]:.2f}-{p[1]:.2f} dB, SSIM {q[0]:.2f}-{q[1]:.2f} dB\n')
    for s in rows:
        for key, name, k0, k1, q0, q1 in s["backs"]:
            out.write(
                f'  * {s["clip"]}: {name} {key.upper()} falls from {q0:.2f} dB at {k0} to '
                f"{q1:.2f} dB at {k1}: the curve doubles back, the fit is rough\n"
            )
    out.write(
        "Time: wall time of ours (from the movie) over gifski's (from the PNGs), summed over "
        "quality 10-100.\nBD PSNR vs ffmpeg: ours against ffmpeg's palettegen max_colors curve "
        "(no target).\n"
    )
    met = sum(
        (s["bd_psnr"] is not None and s["bd_psnr"] <= BD_TARGET)
        + (s["bd_ssim"] is not None and s["bd_ssim"] <= BD_TARGET)
        + (s["q100_ours"] - s["q100_gifski"] >= Q100_TARGET)
        + (s["q1_ratio"] <= Q1_TARGET)
        for s in rows
    )
    out.write(f"Targets met: {met} of {4 * len(rows)}\n")


def write_markdown(rows, path):
    with open(path, "w") as f:
        f.write("| " + " | ".join(HEADER) + " |\n")
        f.write("|" + "---|" * len(HEADER) + "\n")
        for s in rows:
            f.write("| " + " | ".join(row_cells(s)) + " |\n")


def plot(clips, rows, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    n = len(clips)
    cols = 3 if n > 4 else min(n, 2)
    lines = math.ceil(n / cols)
    fig, axes = plt.subplots(lines, cols, figsize=(5.2 * cols, 3.9 * lines), squeeze=False)
    style = {
        "ours": ("o-", "tab:red", "ours --quality 1, 10..100"),
        "gifski": ("s-", "tab:blue", "gifski -Q 10..100"),
        "ffmpeg": ("^-", "tab:gray", "ffmpeg max_colors 8..256"),
    }
    by_clip = {s["clip"]: s for s in rows}
    for k, (clip, enc) in enumerate(clips.items()):
        ax = axes[k // cols][k % cols]
        for name, (fmt, color, label) in style.items():
            pts = sorted(enc[name].items())
            ax.plot(
                [p["psnr"] for _, p in pts],
                [p["bytes"] / 1e3 for _, p in pts],
                fmt,
                color=color,
                label=label,
                markersize=3.5,
                linewidth=1.2,
            )
            for knob, p in (pts[0], pts[-1]):
                ax.annotate(
                    str(knob),
                    (p["psnr"], p["bytes"] / 1e3),
                    textcoords="offset points",
                    xytext=(3, -9 if name == "gifski" else 4),
                    fontsize=7,
                    color=color,
                )
        s = by_clip[clip]
        bd = lambda v: "n/a" if v is None else f"{v:+.0f}%"
        ax.set_title(
            f'{clip} ({s["frames"]} frames)\nBD-rate vs gifski: PSNR {bd(s["bd_psnr"])}, '
            f'SSIM {bd(s["bd_ssim"])}',
            fontsize=9,
        )
        ax.set_yscale("log")
        ax.yaxis.set_major_locator(matplotlib.ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
        ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
        ax.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        ax.set_xlabel("PSNR (dB)", fontsize=8)
        ax.set_ylabel("GIF size (kB)", fontsize=8)
        ax.tick_params(labelsize=7)
        ax.grid(True, which="both", linewidth=0.3, alpha=0.6)
    for k in range(n, lines * cols):
        axes[k // cols][k % cols].axis("off")
    handles, labels = axes[0][0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=3, fontsize=9, frameon=False)
    fig.suptitle("Bytes against PSNR, the same frames to every encoder", fontsize=11)
    fig.tight_layout(rect=(0, 0.04, 1, 0.97))
    fig.savefig(path, dpi=110)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("points")
    ap.add_argument("--plot")
    ap.add_argument("--markdown")
    args = ap.parse_args()
    clips = load(args.points)
    for clip, enc in clips.items():
        for name, need in (("ours", (1, 100)), ("gifski", (10, 100)), ("ffmpeg", ())):
            if not enc.get(name) or any(q not in enc[name] for q in need):
                sys.exit(f"curves.py: {clip} lacks points of {name}")
    rows = [summarize(clip, enc) for clip, enc in clips.items()]
    print_table(rows, sys.stdout)
    if args.markdown:
        write_markdown(rows, args.markdown)
    if args.plot:
        plot(clips, rows, args.plot)


if __name__ == "__main__":
    main()
