"""A small SVG line chart, so the benchmark needs nothing beyond the standard library."""
import math

COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b"]


def scaling_svg(path, series, width=760, height=330):
    """series: {engine: [(sequences, seconds, peak MB)]}; two log-log panels, time and memory."""
    panels = [("wall seconds", 1), ("peak MB", 2)]
    points = [p for values in series.values() for p in values]
    if not points:
        return
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>']
    panel_w, top, bottom, left = width / 2, 25, height - 70, 55
    xs = [p[0] for p in points]
    for k, (title, column) in enumerate(panels):
        ys = [p[column] for p in points]
        x0, x1 = math.log10(min(xs)), math.log10(max(xs))
        y0, y1 = math.log10(min(ys)) - 0.1, math.log10(max(ys)) + 0.1
        ox = k * panel_w + left
        pw = panel_w - left - 15

        def sx(v, x0=x0, x1=x1, ox=ox, pw=pw):
            return ox + (math.log10(v) - x0) / max(x1 - x0, 1e-9) * pw

        def sy(v, y0=y0, y1=y1):
            return bottom - (math.log10(v) - y0) / max(y1 - y0, 1e-9) * (bottom - top)

        out.append(f'<text x="{ox + pw / 2}" y="15" text-anchor="middle">{title} '
                   f'(log-log) vs sequences</text>')
        out.append(f'<line x1="{ox}" y1="{bottom}" x2="{ox + pw}" y2="{bottom}" stroke="black"/>')
        out.append(f'<line x1="{ox}" y1="{top}" x2="{ox}" y2="{bottom}" stroke="black"/>')
        for n in sorted(set(xs)):
            out.append(f'<text x="{sx(n)}" y="{bottom + 14}" text-anchor="middle">'
                       f'{n // 1000}k</text>')
        for e in range(math.floor(y0), math.ceil(y1) + 1):
            for m in (1, 2, 5):
                v = m * 10 ** e
                if y0 <= math.log10(v) <= y1:
                    out.append(f'<text x="{ox - 5}" y="{sy(v) + 4}" text-anchor="end">{v:g}</text>')
        # Linear growth for reference: slope one from the lowest first point.
        firsts = [values[0] for values in series.values() if values and values[0][0] == min(xs)]
        if firsts:
            base = min(p[column] for p in firsts)
            end = max(xs)
            y_end = base * end / min(xs)
            if math.log10(y_end) > y1:  # clip at the panel's top
                end = min(xs) * 10 ** (y1 - math.log10(base))
                y_end = 10 ** y1
            out.append(f'<line x1="{sx(min(xs)):.1f}" y1="{sy(base):.1f}" x2="{sx(end):.1f}" '
                       f'y2="{sy(y_end):.1f}" stroke="gray" stroke-dasharray="4,3"/>')
            out.append(f'<text x="{sx(end) - 4:.1f}" y="{sy(y_end) + 12:.1f}" text-anchor="end" '
                       f'fill="gray">linear</text>')
        for i, (engine, values) in enumerate(series.items()):
            if not values:
                continue
            pts = " ".join(f"{sx(p[0]):.1f},{sy(p[column]):.1f}" for p in values)
            out.append(f'<polyline points="{pts}" fill="none" stroke="{COLOURS[i % 6]}" '
                       f'stroke-width="2"/>')
    for i, engine in enumerate(series):
        x = 20 + (i % 3) * 240
        y = height - 35 + (i // 3) * 16
        out.append(f'<rect x="{x}" y="{y - 9}" width="12" height="10" fill="{COLOURS[i % 6]}"/>')
        out.append(f'<text x="{x + 18}" y="{y}">{engine}</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
