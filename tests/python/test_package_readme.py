"""The README's examples run as written: its python blocks in order in one namespace, its
command lines, each printing what the text block after it shows (`...` stands for any text),
and its table of the automatic engine choice is the one the package follows."""
import doctest
import importlib.util
import os
import re
import shlex
import shutil

import pytest

import zelkor
from zelkor import cli

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.M | re.S)


def blocks():
    """[(language, body, the text block right after it or None)] of README.md."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    found = [(m.group(1), m.group(2), m.start(), m.end()) for m in FENCE.finditer(text)]
    out = []
    for k, (language, body, _, end) in enumerate(found):
        following = found[k + 1] if k + 1 < len(found) else None
        shown = (following[1] if following and following[0] == "text"
                 and not text[end:following[2]].strip() else None)
        out.append((language, body, shown))
    return out


def check_output(shown, printed):
    checker = doctest.OutputChecker()
    printed = "\n".join(line.rstrip() for line in printed.splitlines()) + "\n"
    assert checker.check_output(shown, printed, doctest.ELLIPSIS), (
        checker.output_difference(doctest.Example("", shown), printed, doctest.ELLIPSIS))


@pytest.fixture
def scratch(tmp_path, monkeypatch):
    """A scratch working folder where the README's relative paths resolve: examples/..., and
    clicks.csv, the sample a user copies out of the installed package."""
    os.symlink(os.path.join(ROOT, "examples"), tmp_path / "examples")
    shutil.copy(zelkor.datasets.clicks_path(), tmp_path / "clicks.csv")
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_python_examples(scratch, capfd):
    pytest.importorskip("pandas")
    namespace = {}
    python = [(body, shown) for language, body, shown in blocks() if language == "python"]
    assert len(python) >= 4
    for body, shown in python:
        if "import dask" in body and importlib.util.find_spec("dask") is None:
            continue                # the README asks for zelkor[dask] there
        capfd.readouterr()
        exec(compile(body, "README.md", "exec"), namespace)
        printed = capfd.readouterr().out
        if shown is not None:
            check_output(shown, printed)


def test_command_lines(scratch, capsys):
    shell = [(body, shown) for language, body, shown in blocks() if language == "sh" and shown]
    assert shell
    for body, shown in shell:
        printed = ""
        for line in body.splitlines():
            argv = shlex.split(line, comments=True)
            assert argv[0] == "zelkor", line
            assert cli.main(argv[1:]) == 0, line
            printed += capsys.readouterr().out
        check_output(shown, printed)


def test_auto_rule_table():
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    table = text[text.index("| the data | engine |"):].split("\n\n")[0].splitlines()[2:]
    rows = [[cell.strip().strip("`") for cell in row.strip("|").split("|")][:2] for row in table]
    assert rows == [[case, engine] for case, _, engine in zelkor.engines.AUTO_RULES]
