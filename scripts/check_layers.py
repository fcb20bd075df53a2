#!/usr/bin/env python3
"""Checks that the includes of the program's code under src/ point down the layers.

A folder's layer is given by its first name under src/ ("." is src/ itself). Every include
must stay in its layer or point to a lower one, and no folders may include one another in a
circle, inside a layer too. Test code is left out: the *_test.cpp files and the headers that
only test code reaches. Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

# Top first. Every folder under src/ belongs to the entry of its first name.
LAYERS = [
    ["testing"],                      # fakes, the research seed, the e2e stand-in backend
    [".", "headless"],                # entry points: src/main.cpp, the scripted runner
    ["backend"],                      # the wiring: builds every service
    ["commands"],                     # command table, dispatcher, one thin file per area
    ["cloud", "research", "media"],   # services over the state and outside services
    ["app"],                          # AppState, Runtime, Services: knows no feature
    ["platform"],                     # GTK, WebKit, HTTP, keyring: implement the ports
    ["ports"],                        # what platform implements or calls
    ["core"],                         # rules and storage
    ["lib"],                          # libraries that know nothing of the program
]
LAYER_OF = {name: i for i, names in enumerate(LAYERS) for name in names}
SOURCE = (".h", ".hpp", ".cpp", ".def", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    root = os.path.normpath(sys.argv[1] if len(sys.argv) > 1 else root)

    includes = {}  # file (relative to src/) -> [(line number, included file)]
    for folder, _, names in os.walk(root):
        for name in names:
            if not name.endswith(SOURCE):
                continue
            rel = os.path.relpath(os.path.join(folder, name), root)
            found = []
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    for candidate in (target, os.path.join(os.path.dirname(rel), target)):
                        candidate = os.path.normpath(candidate)
                        if os.path.isfile(os.path.join(root, candidate)):
                            found.append((number, candidate))
                            break
            includes[rel] = found

    # The program's code: what its non-test sources reach, and headers that nothing includes.
    included = {t for found in includes.values() for _, t in found}
    todo = [f for f in includes
            if not f.endswith("_test.cpp") and (not f.endswith((".h", ".hpp")) or f not in included)]
    program = set(todo)
    while todo:
        for _, t in includes[todo.pop()]:
            if t not in program:
                program.add(t)
                todo.append(t)

    faults = []
    graph = {}  # folder -> {folder: first include seen}
    for rel in sorted(program):
        source = os.path.dirname(rel) or "."
        top = source.split("/")[0]
        if top not in LAYER_OF:
            faults.append(f"src/{rel}: folder src/{top}/ has no place in the layers of scripts/check_layers.py")
            continue
        for number, target in includes[rel]:
            dest = os.path.dirname(target) or "."
            if dest == source:
                continue
            dest_top = dest.split("/")[0]
            if LAYER_OF.get(dest_top, -1) < LAYER_OF[top]:
                faults.append(f"src/{rel}:{number}: includes {target}, which is in a higher layer ({dest_top} above {top})")
            graph.setdefault(source, {}).setdefault(dest, f"src/{rel}:{number}")

    for cycle in cycles(graph):
        steps = [f"{a} -> {b} ({graph[a][b]})" for a, b in zip(cycle, cycle[1:] + cycle[:1])]
        faults.append("folders include one another: " + "; ".join(steps))

    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} fault(s); the order is LAYERS in scripts/check_layers.py", file=sys.stderr)
        return 1
    return 0


def cycles(graph):
    """One circle of folders for each group of folders that reach one another (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(set(group))

    for v in sorted(graph):
        if v not in index:
            visit(v)

    found = []
    for group in groups:
        # A shortest way back to the start, through the group only.
        start = min(group)
        paths = {start: [start]}
        queue = [start]
        while queue:
            v = queue.pop(0)
            for w in sorted(graph.get(v, {})):
                if w == start:
                    queue = []
                    found.append(paths[v])
                    break
                if w in group and w not in paths:
                    paths[w] = paths[v] + [w]
                    queue.append(w)
    return found


if __name__ == "__main__":
    sys.exit(main())
