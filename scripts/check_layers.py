#!/usr/bin/env python3
"""Checks that the includes of the program's code under src/ point down the layers, and that
each module's link lists name exactly the modules its code includes.

A folder's layer is given by its first name under src/ ("." is src/ itself). Every include
must stay in its layer or point to a lower one, and no folders may include one another in a
circle, inside a layer too. Both include forms count: "core/db/db.h" and <core/db/db.h> name
the same header of the program. Test code is held to no layer: the *_test.cpp files and the
headers that only test code reaches.

Each pendrel_module(NAME DEPS ... TEST_DEPS ...) in a src/**/CMakeLists.txt must list in DEPS
every module that the code of its folder includes and no other; its tests may include the
modules in DEPS and TEST_DEPS (and testing/'s helpers, which every test program links), and
TEST_DEPS lists only modules they need beyond DEPS. Names that are no module of src/ (system
libraries, third-party targets) are not compared. A library under lib/ is tested alone: its
tests reach nothing of the program but testing/.

Prints each fault and exits 1 when there is one.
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

# Faults known and being removed elsewhere: each is printed as still open but does not fail
# the check. An entry that matches no fault any more fails it, so that the list cannot outlive
# its reason: delete the entry then.
PENDING = set()

SOURCE = (".h", ".hpp", ".cpp", ".def", ".inc")
HEADER = (".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
# The library every test program links (cmake/PendrelModule.cmake).
TESTING = "pendrel_testing"


def main():
    # PENDING belongs to the program's own tree; another tree (a test's) is checked without it.
    if len(sys.argv) > 1:
        root, known = sys.argv[1], frozenset()
    else:
        root, known = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src"), PENDING
    faults, pending = check(os.path.normpath(root), known)
    for fault in pending:
        print(f"still open (PENDING in scripts/check_layers.py): {fault}", file=sys.stderr)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} fault(s); the order is LAYERS in scripts/check_layers.py",
              file=sys.stderr)
        return 1
    return 0


def check(root, known=frozenset()):
    """The faults of the tree at root (src/): (failing messages, messages of known faults)."""
    includes = read_includes(root)
    program = program_files(includes)
    faults = [(None, f) for f in layer_faults(includes, program)]
    faults += module_faults(root, includes, program)
    failing = [message for key, message in faults if key not in known]
    held = [message for key, message in faults if key in known]
    seen = {key for key, _ in faults}
    failing += [f"PENDING in scripts/check_layers.py names \"{key}\", which is no fault any more: delete it"
                for key in sorted(known - seen)]
    return failing, held


def read_includes(root):
    """file (relative to src/) -> [(line number, included file of the program)].

    A quoted name is looked up beside the file too; an angle-bracket name only from src/.
    """
    includes = {}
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
                    quoted, angled = m.groups()
                    candidates = [quoted, os.path.join(os.path.dirname(rel), quoted)] if quoted else [angled]
                    for candidate in candidates:
                        candidate = os.path.normpath(candidate)
                        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
                            found.append((number, candidate))
                            break
            includes[rel] = found
    return includes


def program_files(includes):
    """The program's code: what its non-test sources reach, and headers that nothing includes."""
    included = {t for found in includes.values() for _, t in found}
    todo = [f for f in includes
            if not f.endswith("_test.cpp") and (not f.endswith(HEADER) or f not in included)]
    program = set(todo)
    while todo:
        for _, t in includes[todo.pop()]:
            if t not in program:
                program.add(t)
                todo.append(t)
    return program


def layer_faults(includes, program):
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
    return faults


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


# --- Link lists -------------------------------------------------------------------------------

def cmake_calls(text):
    """(command, [arguments]) for each command call of a CMakeLists.txt, comments left out."""
    calls = []
    tokens = re.findall(r'"(?:[^"\\]|\\.)*"|#[^\n]*|[()]|[^\s()"#]+', text)
    i = 0
    while i < len(tokens):
        if i + 1 < len(tokens) and tokens[i + 1] == "(" and re.fullmatch(r"\w+", tokens[i]):
            command, args, depth = tokens[i], [], 1
            i += 2
            while i < len(tokens) and depth:
                token = tokens[i]
                depth += token == "("
                depth -= token == ")"
                if depth and not token.startswith("#"):
                    args.append(token)
                i += 1
            calls.append((command.lower(), args))
        else:
            i += 1
    return calls


class Module:
    def __init__(self, name, folder, lists):
        self.name, self.folder, self.lists = name, folder, lists
        self.deps, self.test_deps = [], []


def read_targets(root):
    """The libraries of src/: (modules by folder, owner of each source file by its path)."""
    modules, owners = {}, {}
    for folder, _, names in os.walk(root):
        if "CMakeLists.txt" not in names:
            continue
        rel = os.path.relpath(folder, root)
        lists = os.path.join("src", rel, "CMakeLists.txt") if rel != "." else "src/CMakeLists.txt"
        with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
            calls = cmake_calls(f.read())
        for command, args in calls:
            if command == "pendrel_module" and args:
                module = Module(args[0], rel, lists)
                part = None
                for arg in args[1:]:
                    if arg in ("DEPS", "TEST_DEPS"):
                        part = module.deps if arg == "DEPS" else module.test_deps
                    elif part is not None:
                        part.append(arg)
                modules[rel] = module
                owners[rel] = args[0]
            elif command == "add_library" and args:
                # A library of listed sources: a header belongs with the source of its name,
                # one without a source of its name is compiled where it is included.
                for arg in args[1:]:
                    stem, ext = os.path.splitext(arg)
                    if ext in SOURCE and "$" not in arg:
                        owners[os.path.normpath(os.path.join(rel, stem))] = args[0]
    return modules, owners


def owner_of(path, owners):
    """The library that holds a file of src/, or None."""
    stem = os.path.splitext(path)[0]
    if stem in owners:
        return owners[stem]
    folder = os.path.dirname(path)
    return owners.get(folder or ".")


def module_faults(root, includes, program):
    modules, owners = read_targets(root)
    libraries = set(owners.values())
    faults = []
    for folder, module in sorted(modules.items()):
        files = sorted(f for f in includes if (os.path.dirname(f) or ".") == folder)
        deps = {d for d in module.deps if d in libraries}
        test_deps = {d for d in module.test_deps if d in libraries}

        used = {}  # module -> first include of it
        for rel in files:
            if rel in program:
                for number, target in includes[rel]:
                    dep = owner_of(target, owners)
                    if dep and dep != module.name:
                        used.setdefault(dep, (f"src/{rel}:{number}", target))
        for dep in sorted(set(used) - deps):
            where, target = used[dep]
            faults.append((f"{module.name} -> {dep}",
                           f"{module.lists}: {module.name} includes {target} ({where}) but its DEPS lack {dep}"))
        for dep in sorted(deps - set(used)):
            faults.append((f"{module.name} -> {dep}",
                           f"{module.lists}: {module.name} lists {dep} in DEPS but includes nothing of it"))

        # The test program compiles its test files and the test-only headers they reach (those
        # belong to no library, wherever they sit): what these include, it links.
        tested = {}
        todo = sorted(f for f in files if f.endswith("_test.cpp"))
        seen = set(todo)
        while todo:
            rel = todo.pop(0)
            for number, target in includes[rel]:
                if target not in program:
                    if target not in seen:
                        seen.add(target)
                        todo.append(target)
                    continue
                dep = owner_of(target, owners)
                if dep and dep not in (module.name, TESTING):
                    tested.setdefault(dep, (f"src/{rel}:{number}", target))
        library = folder.split("/")[0] == "lib"
        for dep in sorted(tested):
            where, target = tested[dep]
            if library and target.split("/")[0] not in ("lib", "testing"):
                faults.append((f"{module.name} tests reach {dep}",
                               f"{module.lists}: the tests of {module.name} include {target} ({where}): "
                               f"a library is tested alone, with nothing of the program but testing/"))
            elif dep not in deps | test_deps:
                faults.append((f"{module.name} tests -> {dep}",
                               f"{module.lists}: the tests of {module.name} include {target} ({where}) "
                               f"but neither DEPS nor TEST_DEPS lists {dep}"))
        for dep in sorted(test_deps):
            if dep in deps:
                faults.append((f"{module.name} tests -> {dep}",
                               f"{module.lists}: {module.name} lists {dep} in TEST_DEPS and in DEPS: once is enough"))
            elif dep not in tested:
                faults.append((f"{module.name} tests -> {dep}",
                               f"{module.lists}: {module.name} lists {dep} in TEST_DEPS but its tests include nothing of it"))
    return faults


if __name__ == "__main__":
    sys.exit(main())
