"""Plots of patterns, rules and contrasts (needs zelkor[plot]). Each draws into the matplotlib
Axes given, or a new figure's, and returns the Axes (ax.figure.savefig(path) writes it). A new
figure comes from pyplot when the caller uses pyplot, and is a bare Figure otherwise, which
needs no display."""
import sys

from zelkor.result import pattern_text

_LABEL_WIDTH = 40            # characters of a pattern's text shown on an axis


def _axes(ax, size):
    if ax is not None:
        return ax
    if "matplotlib.pyplot" in sys.modules:
        return sys.modules["matplotlib.pyplot"].subplots(figsize=size)[1]
    try:
        from matplotlib.figure import Figure
    except ImportError as error:
        raise ImportError(f"plots need matplotlib: pip install zelkor[plot] ({error})") from None
    return Figure(figsize=size, layout="constrained").subplots()


def _short(text):
    return text if len(text) <= _LABEL_WIDTH else text[:_LABEL_WIDTH - 1] + "…"


def patterns(result, top=20, ax=None):
    """The `top` most frequent patterns, a horizontal bar of support each, most frequent on top."""
    shown = result[:top]
    ax = _axes(ax, (7, 0.3 * len(shown) + 1.2))
    labels = [_short(pattern_text(p.itemsets)) for p in shown]
    ax.barh(range(len(shown)), [p.support for p in shown], color="#4878a8")
    ax.set_yticks(range(len(shown)), labels)
    ax.invert_yaxis()
    ax.set_xlabel(f"support (sequences of {result.n_sequences:,})")
    ax.set_title(f"The {len(shown)} most frequent patterns")
    return ax


def rules(found, ax=None):
    """Each rule's support against its confidence, coloured by lift."""
    ax = _axes(ax, (7, 5))
    support, confidence, lift = found._rules()[3:]
    points = ax.scatter(support / max(found.n_sequences, 1), confidence, c=lift, s=8,
                        cmap="viridis")
    ax.figure.colorbar(points, ax=ax, label="lift")
    ax.set_xlabel("relative support")
    ax.set_ylabel("confidence")
    ax.set_title(f"{len(found):,} rules")
    return ax


def contrast(found, top=10, ax=None):
    """The relative support in each group of the `top` patterns by q-value, bars side by side."""
    frame = found.to_pandas().head(top)
    ax = _axes(ax, (7, 0.45 * len(frame) + 1.2))
    width = 0.8 / len(found.groups)
    for g, name in enumerate(found.groups):
        ax.barh([k + g * width for k in range(len(frame))], frame[f"relative_support_{name}"],
                height=width, label=str(name))
    ax.set_yticks([k + 0.4 - width / 2 for k in range(len(frame))],
                  [_short(pattern_text(p)) for p in frame.pattern])
    ax.invert_yaxis()
    ax.set_xlabel("relative support in the group")
    ax.legend(title="group")
    ax.set_title(f"The {len(frame)} patterns that best tell the groups apart")
    return ax
