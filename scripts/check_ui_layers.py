#!/usr/bin/env python3
"""Checks that the imports between the interface's folders under ui/src/ point down the order.

A folder's place is the entry of LAYERS that names it or, failing that, its nearest named
parent; "." is ui/src/ itself and no parent of the others (a new top folder must be placed). Every import of another folder must stay in its layer or point
to a lower one, and no folders may import one another in a circle, inside a layer too. Static
imports, re-exports, type-only imports and import() all count: a type import is still a
dependency of the folder's code. Test files (*.test.ts, *.test.tsx) are left out.

Before the tree, the checker runs its own cases (planted faults of each kind in a throwaway
tree), so that a checker that stopped seeing a fault fails too. Prints each fault and exits 1
when there is one. `--self-test` runs the cases only.
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import cycles  # noqa: E402  (one circle search for both checks)

# Top first. A folder below a named one belongs to its entry unless it is named itself.
LAYERS = [
    [".", "app/testing", "test"],        # entry (main.tsx, App.tsx) and test support
    ["app"],                             # the frame of the window: stages, shell, close
    ["app/slots"],                       # where the features' screens join the frame
    ["setup", "settings"],               # start-up screens, the settings screen
    ["templates", "backup", "update"],   # settings sections with screens of their own
    ["reports", "research", "documents", "attachments", "sessions", "activity", "cloud"],  # features
    ["documents/editor", "archives"],    # the field editor; archives, clients and cases
    ["frame", "lists"],                  # modal, top bar, discard guard, close registry; lists
    ["kit"],                             # controls, loaders, messages, focus
    ["errors"],                          # what a failed command says
    ["format"],                          # dates, money, sizes
    ["api", "i18n"],                     # typed commands; texts
    ["bridge", "assets"],                # the channel to the backend; static files
]
SOURCE = (".ts", ".tsx")
IMPORT = re.compile(
    r"""(?:^\s*(?:import|export)\s+(?:type\s+)?(?:[^'"]*?\s+from\s+)?|\bimport\(\s*)["'](\.{1,2}/[^"']*)["']""",
    re.M,
)


def layer_of(folder, layers):
    """The index of the entry of a folder ("." or a path under src/), or None."""
    places = {name: i for i, names in enumerate(layers) for name in names}
    while folder:
        if folder in places:
            return places[folder]
        folder = os.path.dirname(folder)
    return None


def target_folder(root, folder, specifier):
    """The folder (relative to root) an import from `folder` reaches, or None outside root."""
    path = os.path.normpath(os.path.join(root, folder, specifier))
    if not os.path.isdir(path):
        path = os.path.dirname(path)
    rel = os.path.relpath(path, root)
    return None if rel.startswith("..") else rel


def faults_in(root, layers):
    faults = []
    graph = {}  # folder -> {folder: first import seen}
    for folder, _, names in sorted(os.walk(root)):
        source = os.path.relpath(folder, root)
        for name in sorted(names):
            if not name.endswith(SOURCE) or ".test." in name:
                continue
            where = os.path.join(source, name) if source != "." else name
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            own = layer_of(source, layers)
            if own is None:
                faults.append(f"ui/src/{where}: folder ui/src/{source}/ has no place in LAYERS of scripts/check_ui_layers.py")
                break
            for m in IMPORT.finditer(text):
                dest = target_folder(root, source, m.group(1))
                if dest is None or dest == source:
                    continue
                line = text.count("\n", 0, m.start(1)) + 1
                theirs = layer_of(dest, layers)
                if theirs is not None and theirs < own:
                    faults.append(f"ui/src/{where}:{line}: imports {m.group(1)}, which is in a higher layer ({dest} above {source})")
                graph.setdefault(source, {}).setdefault(dest, f"ui/src/{where}:{line}")
    for cycle in cycles(graph):
        steps = [f"{a} -> {b} ({graph[a][b]})" for a, b in zip(cycle, cycle[1:] + cycle[:1])]
        faults.append("folders import one another: " + "; ".join(steps))
    return faults


# Each case: files of a small tree, and a piece of text every fault it must report holds (none
# for a tree that passes). The order of these trees is TOY_LAYERS.
TOY_LAYERS = [["."], ["screens", "screens/parts"], ["kit"]]
SELF_CASES = [
    ("down and sideways pass",
     {"main.tsx": 'import { A } from "./screens";\n',
      "screens/index.ts": 'export { A } from "./A";\nimport "./parts/b";\n',
      "screens/A.tsx": 'import type { K } from "../kit/k";\n',
      "screens/parts/b.ts": 'import { k } from "../../kit";\n',
      "screens/A.test.tsx": 'import { x } from "../main";\n',
      "kit/index.ts": 'export const k = 1;\n'},
     []),
    ("an import up the order",
     {"kit/k.ts": 'import type { A } from "../screens/A";\n', "screens/A.ts": ""},
     ["ui/src/kit/k.ts:1: imports ../screens/A, which is in a higher layer"]),
    ("an import() up the order",
     {"kit/k.ts": 'const a = () => import("../screens");\n', "screens/index.ts": ""},
     ["higher layer (screens above kit)"]),
    ("a circle inside one layer",
     {"screens/a.ts": 'export { p } from "./parts/p";\n',
      "screens/parts/p.ts": 'import { a } from "../a";\n'},
     ["folders import one another: screens -> screens/parts"]),
    ("a folder with no place",
     {"stray/s.ts": 'import { k } from "../kit";\n', "kit/index.ts": ""},
     ["folder ui/src/stray/ has no place"]),
]


def self_test():
    failed = []
    for title, files, expected in SELF_CASES:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            found = faults_in(root, TOY_LAYERS)
        missing = [e for e in expected if not any(e in fault for fault in found)]
        if missing or (not expected and found) or len(found) != len(expected):
            failed.append(f"self-test '{title}': expected {expected}, found {found}")
    return failed


def main():
    failed = self_test()
    if "--self-test" not in sys.argv[1:]:
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "src")
        args = [a for a in sys.argv[1:] if not a.startswith("--")]
        failed += faults_in(os.path.normpath(args[0] if args else root), LAYERS)
    for fault in failed:
        print(fault, file=sys.stderr)
    if failed:
        print(f"check_ui_layers: {len(failed)} fault(s); the order is LAYERS in scripts/check_ui_layers.py", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
