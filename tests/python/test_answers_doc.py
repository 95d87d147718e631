"""docs/answers.md runs as written: its python blocks in order in one namespace, in a scratch
folder, each printing what the text block after it shows (`...` stands for any text)."""
import contextlib
import io
import os
import re

from test_package_readme import ROOT, check_output

FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.M | re.S)


def test_the_examples_run(tmp_path, monkeypatch):
    with open(os.path.join(ROOT, "docs", "answers.md")) as f:
        text = f.read()
    os.symlink(os.path.join(ROOT, "examples"), tmp_path / "examples")
    monkeypatch.chdir(tmp_path)
    found = list(FENCE.finditer(text))
    namespace = {}
    ran = 0
    for k, block in enumerate(found):
        if block.group(1) != "python":
            continue
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            exec(compile(block.group(2), f"docs/answers.md block {k}", "exec"), namespace)
        ran += 1
        following = found[k + 1] if k + 1 < len(found) else None
        if (following and following.group(1) == "text"
                and not text[block.end():following.start()].strip()):
            check_output(following.group(2), printed.getvalue())
    assert ran >= 7
    assert all((tmp_path / name).stat().st_size > 1000
               for name in ("patterns.png", "rules.png", "contrast.png"))
