"""The plots render to PNG without a display, in a child interpreter that never imports pyplot
(a bare Figure) and here with pyplot on the Agg backend, into new axes and into given ones."""
import os
import subprocess
import sys

SCRIPT = """
import io, sys
import zelkor
data = [["home", "search", "cart", "buy"], ["home", "help"], ["home", "search", "buy"]] * 5
groups = ["buyer", "browser", "buyer"] * 5
result = zelkor.mine(data, 2, min_length=1)
for ax in (result.plot(), result.rules(0.1).plot(), zelkor.contrast(data, 2, groups=groups).plot()):
    out = io.BytesIO()
    ax.figure.savefig(out, format="png")
    assert out.getvalue()[:8] == b"\\x89PNG\\r\\n\\x1a\\n"
assert "matplotlib.pyplot" not in sys.modules
print("ok")
"""


def test_plots_render_headless():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "MPLBACKEND")}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    run = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True,
                         timeout=120, env=env)
    assert (run.returncode, run.stdout.strip()) == (0, "ok"), run.stderr


def test_plots_into_given_axes(tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import zelkor
    result = zelkor.mine([["a", "b", "c"], ["a", "c"], ["b", "c"]] * 3, 2)
    figure, axes = plt.subplots(1, 2)
    assert result.plot(top=2, ax=axes[0]) is axes[0]
    assert [t.get_text() for t in axes[0].get_yticklabels()] == ["a > c", "b > c"]
    assert result.rules(0.5).plot(ax=axes[1]) is axes[1]
    figure.savefig(tmp_path / "both.png")
    plt.close(figure)
    assert (tmp_path / "both.png").stat().st_size > 1000
