"""The native side's folders depend one way: binding -> front -> engines -> projection, tree ->
common.
Read from the include lines of src/, so a change that breaks the direction fails here."""
import os
import re
import unittest

SRC = os.path.join(os.path.dirname(__file__), "..", "..", "src")
INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)
FAMILIES = {"common", "projection", "tree", "front", "binding"}


def engine_folders():
    return {d for d in os.listdir(SRC) if os.path.isdir(os.path.join(SRC, d))} - FAMILIES


def allowed(folder):
    """The folders (and top-level headers) a file of `folder` may include."""
    engines = engine_folders()
    if folder == "common":
        return {"common"}
    if folder in ("projection", "tree"):
        return {"common", folder}
    if folder in engines:
        return {"common", "projection", "tree", folder}
    if folder == "front":
        return {"common", "projection", "tree", "front", "engines.h"} | engines
    if folder == "engines.h":
        return {"common", "projection", "tree"} | engines
    return None  # module.cpp and binding/: the binding may include anything


def includes():
    """(file relative to src, its folder or top-level name, included path)"""
    for root, _, files in os.walk(SRC):
        for name in files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, SRC)
            folder = rel.split(os.sep)[0]
            with open(path) as f:
                for included in INCLUDE.findall(f.read()):
                    yield rel, folder, included


class LayersTest(unittest.TestCase):
    def test_includes_follow_the_direction(self):
        wrong = []
        for rel, folder, included in includes():
            rule = allowed(folder)
            target = included.split("/")[0]
            if rule is not None and target not in rule:
                wrong.append(f"{rel} includes {included}")
        self.assertEqual(wrong, [])

    def test_every_include_names_a_file_of_src(self):
        missing = [f"{rel} includes {included}" for rel, _, included in includes()
                   if not os.path.exists(os.path.join(SRC, included))]
        self.assertEqual(missing, [])


if __name__ == "__main__":
    unittest.main()
