"""Tables of the bench: medians, min-max and ratios, as text, Markdown, CSV and a PNG chart."""

import csv
import math
import os
import statistics


def _ok(values):
    return [v for v in values if v is not None and not (isinstance(v, float) and math.isnan(v))]


def median(values):
    values = _ok(values)
    return statistics.median(values) if values else None


def percentile(values, share):
    """The value below which `share` percent of the values lie (nearest rank)."""
    values = sorted(_ok(values))
    if not values:
        return None
    return values[min(len(values) - 1, max(0, math.ceil(share / 100.0 * len(values)) - 1))]


def spread(values):
    values = _ok(values)
    return (min(values), max(values)) if values else (None, None)


def fmt(value, digits=2, unit=""):
    if value is None:
        return "-"
    return f"{value:.{digits}f}{unit}"


def fmt_range(values, digits=2):
    lo, hi = spread(values)
    if lo is None:
        return "-"
    return f"{lo:.{digits}f}-{hi:.{digits}f}"


def fmt_cell(values, digits=0):
    """The median, and the range in brackets where several rounds give different values."""
    ok = _ok(values)
    if not ok:
        return "-"
    text = fmt(median(ok), digits)
    lo, hi = min(ok), max(ok)
    if len(ok) > 1 and fmt(lo, digits) != fmt(hi, digits):
        text += f" ({fmt(lo, digits)}-{fmt(hi, digits)})"
    return text


class Table:
    def __init__(self, title, columns, note=""):
        self.title, self.columns, self.note = title, columns, note
        self.rows = []

    def add(self, *cells):
        self.rows.append([str(c) for c in cells])

    def text(self):
        widths = [max(len(self.columns[i]), *(len(r[i]) for r in self.rows)) if self.rows
                  else len(self.columns[i]) for i in range(len(self.columns))]
        lines = [self.title, ""]
        lines.append("  ".join(c.ljust(w) for c, w in zip(self.columns, widths)))
        lines.append("  ".join("-" * w for w in widths))
        for r in self.rows:
            lines.append("  ".join(c.ljust(w) for c, w in zip(r, widths)))
        if self.note:
            lines += ["", self.note]
        return "\n".join(lines) + "\n"

    def markdown(self):
        lines = [f"### {self.title}", ""]
        lines.append("| " + " | ".join(self.columns) + " |")
        lines.append("|" + "|".join("---" for _ in self.columns) + "|")
        for r in self.rows:
            lines.append("| " + " | ".join(r) + " |")
        if self.note:
            lines += ["", self.note]
        return "\n".join(lines) + "\n"


def write_csv(path, records):
    """One line per measurement: suite, contender, round, metric, value."""
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["suite", "contender", "round", "metric", "value"])
        for r in records:
            w.writerow([r["suite"], r["contender"], r["round"], r["metric"],
                        "" if r["value"] is None else f"{r['value']:.4f}"])


def write_chart(path, suites):
    """suites: [(title, [(panel title, [(label, value, inner value or None)])])], one row of
    panels a suite; an inner value is drawn over its bar (CPU outside the rasteriser, say).
    Returns False when matplotlib is missing or there is nothing to draw."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    if not suites:
        # Only the start-up or failover suites ran: nothing to chart.
        return False
    columns = max(len(panels) for _, panels in suites)
    fig, axes = plt.subplots(len(suites), columns, figsize=(4.6 * columns, 3.4 * len(suites)),
                             squeeze=False)
    for row, (title, panels) in enumerate(suites):
        for col in range(columns):
            ax = axes[row][col]
            if col >= len(panels):
                ax.axis("off")
                continue
            name, entries = panels[col]
            labels = [e[0] for e in entries]
            values = [e[1] or 0 for e in entries]
            bars = ax.barh(labels, values, color="#4c72b0")
            if any(e[2] is not None for e in entries):
                ax.barh(labels, [e[2] or 0 for e in entries], color="#dd8452")
            ax.axvline(0, color="black", linewidth=0.6)
            ax.set_title(f"{title}: {name}", fontsize=8)
            ax.invert_yaxis()
            ax.tick_params(labelsize=7)
            for bar, e in zip(bars, entries):
                if e[1] is not None:
                    text = f" {e[1]:.0f}" if abs(e[1]) >= 100 else f" {e[1]:.3g}"
                    ax.text(bar.get_width(), bar.get_y() + bar.get_height() / 2, text,
                            va="center", fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def write_all(outdir, header, tables, records, chart_suites):
    os.makedirs(outdir, exist_ok=True)
    text = header + "\n" + "\n".join(t.text() for t in tables)
    with open(os.path.join(outdir, "results.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(outdir, "results.md"), "w") as f:
        f.write("# Tamso bench\n\n" + "\n".join("    " + l if l else "" for l in header.splitlines())
                + "\n\n" + "\n".join(t.markdown() for t in tables))
    write_csv(os.path.join(outdir, "results.csv"), records)
    charted = write_chart(os.path.join(outdir, "results.png"), chart_suites)
    return text, charted
