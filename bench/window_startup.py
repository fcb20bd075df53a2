#!/usr/bin/env python3
"""The window's start-up, measured from outside as a person sees it (run by window-startup.sh,
inside its private X server and session bus; not run by CI).

For each run the program starts on a copy of a prepared data folder (a profile set up, data
locked), and this script watches the X server: the time until the window is mapped (the blank
window), the time until the window shows what it settles on (the unlock screen: the first
content), then types the password as a person would and, once home has settled, adds up the
proportional memory (PSS) of the program and every process it started (the web engine's).

  window_startup.py PENDREL TEMPLATE-DATA-DIR PASSWORD RUNS
"""
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

# The goals, as ratios to the floor measured in turns with the program.
GOAL_CONTENT_RATIO = 1.15
GOAL_MEMORY_RATIO = 1.15
# The floor beside the figures: WebKitGTK's own sample browser on a blank page, drawn without
# compositing as the program's window is (its three processes, as for the program).
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
TITLE = b"Pendrel"
SAMPLE_EVERY_S = 0.010
# Two frames are the same screen when fewer than this share of the sampled pixels differ (a
# blinking caret or a spinner differs in a few).
SAME_SCREEN = 0.005

# The X11 bindings the end-to-end tests use, with the calls that sampling the screen needs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "tools"))
from x11 import XWindowAttributes, xlib  # noqa: E402

xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.c_void_p
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XSetErrorHandler.argtypes = [ctypes.c_void_p]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


# A window that goes away between two calls raises an X error: ignore it (the next sample sees it).
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


class Screen:
    def __init__(self):
        self.display = xlib.XOpenDisplay(None)
        if not self.display:
            sys.exit("window_startup: cannot open the display")
        xlib.XSetErrorHandler(ctypes.cast(ERROR_HANDLER, ctypes.c_void_p))
        self.root = xlib.XDefaultRootWindow(self.display)

    def mapped_window(self, title=TITLE):
        """The mapped top-level window named `title` (any large one when None), or None."""
        r, p, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
        children = ctypes.POINTER(ctypes.c_ulong)()
        if not xlib.XQueryTree(self.display, self.root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children),
                               ctypes.byref(n)):
            return None
        found = None
        for i in range(n.value):
            name = ctypes.c_char_p()
            named = xlib.XFetchName(self.display, children[i], ctypes.byref(name))
            if title is None or (named and name.value == title):
                attrs = XWindowAttributes()
                xlib.XGetWindowAttributes(self.display, children[i], ctypes.byref(attrs))
                if attrs.map_state == 2 and (title is not None or attrs.width * attrs.height >= 200 * 200):
                    found = (children[i], attrs.width, attrs.height)
        if children:
            xlib.XFree(children)
        return found

    def sample(self, window):
        """Every 17th pixel of the window (a ZPixmap grab), as bytes."""
        wid, width, height = window
        image = xlib.XGetImage(self.display, wid, 0, 0, width, height, 0xFFFFFFFF, 2)
        if not image:
            return None
        img = XImage.from_address(image)
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        # XDestroyImage is a macro; for an image of XGetImage it frees the pixels and the struct.
        xlib.XFree(img.data)
        xlib.XFree(image)
        return memoryview(raw).cast("I")[::17].tobytes()


def differing(a, b):
    """The share of pixels that differ between two samples of the same size."""
    if a is None or b is None or len(a) != len(b):
        return 1.0
    if a == b:
        return 0.0
    va, vb = memoryview(a).cast("I"), memoryview(b).cast("I")
    return sum(x != y for x, y in zip(va, vb)) / len(va)


def descendants(root):
    """The process and every process below it (the web engine's processes are its children)."""
    parent = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            parent[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            pass
    found, frontier = [root], [root]
    while frontier:
        pid = frontier.pop()
        for child, ppid in parent.items():
            if ppid == pid and child not in found:
                found.append(child)
                frontier.append(child)
    return found


def memory_mb(pids):
    """PSS and USS (private pages only) of the processes, in MB (10^6 bytes), and each process's
    PSS by its name. PSS splits shared pages among every process that maps them, so it moves
    with what else runs on the machine (other web engines); USS does not."""
    pss = uss = 0
    parts = []
    for pid in pids:
        try:
            fields = {}
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if rest.strip().endswith("kB"):
                        fields[key] = int(rest.split()[0])
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
        except (OSError, ValueError):
            continue
        pss += fields.get("Pss", 0)
        uss += fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
        parts.append(f"{name} {fields.get('Pss', 0) * 1024 / 1e6:.0f}")
    return pss * 1024 / 1e6, uss * 1024 / 1e6, parts


def alone_mb(pids):
    """The memory the processes would hold alone on the machine, in MB: every physical page any
    of them maps, counted once (from /proc/PID/pagemap; needs root, else None). PSS splits a
    shared library's pages with every other process that maps it, so it falls and rises as other
    programs on the machine start and end; this does not."""
    frames = set()
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                span = None
                for line in smaps:
                    head = line.split()
                    if head and "-" in head[0] and not head[0].endswith(":"):
                        start, end = (int(x, 16) for x in head[0].split("-"))
                        span = (start, end)
                    elif head and head[0] == "Rss:" and span is not None and int(head[1]) > 0:
                        start, end = span
                        pagemap.seek(start // 4096 * 8)
                        entries = memoryview(pagemap.read((end - start) // 4096 * 8)).cast("Q")
                        for entry in entries:
                            if entry >> 63:
                                frames.add(entry & ((1 << 55) - 1))
        except (OSError, ValueError):
            continue
    if frames == {0}:
        return None  # frame numbers hidden: not root
    return len(frames) * 4096 / 1e6


def largest_mappings(pids, count=8):
    """The mappings of each process that hold the most PSS, as text lines."""
    lines = []
    for pid in pids:
        sizes = {}
        name = None
        try:
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{pid}/smaps") as f:
                for line in f:
                    head = line.split()
                    if head and "-" in head[0] and not head[0].endswith(":"):
                        name = head[5] if len(head) > 5 else "[anonymous]"
                    elif head and head[0] == "Pss:":
                        sizes[name] = sizes.get(name, 0) + int(head[1])
        except OSError:
            continue
        top = sorted(sizes.items(), key=lambda item: -item[1])[:count]
        threads = len(os.listdir(f"/proc/{pid}/task"))
        lines.append(f"  {comm} ({threads} threads): " + ", ".join(f"{n} {kb / 1000:.1f}" for n, kb in top))
    return lines


def settle(screen, window, started, deadline, quiet_s):
    """Samples the window until it has not changed for `quiet_s`. Answers [(t, sample)]."""
    samples = []
    last_change = time.monotonic()
    while time.monotonic() < deadline:
        shot = screen.sample(window)
        now = time.monotonic()
        if shot is not None:
            if not samples or differing(samples[-1][1], shot) > SAME_SCREEN:
                last_change = now
            samples.append((now - started, shot))
            if now - last_change >= quiet_s and len(samples) > 1:
                break
        time.sleep(SAMPLE_EVERY_S)
    return samples


def one_run(program, template, password, work):
    data = os.path.join(work, "run-data")
    shutil.rmtree(data, ignore_errors=True)
    shutil.copytree(template, data)
    os.chmod(data, 0o700)
    env = dict(os.environ, PENDREL_DATA_DIR=data)
    screen = Screen()
    started = time.monotonic()
    # PENDREL_BENCH_LOG names a file that keeps what the program writes to its standard error.
    log = os.environ.get("PENDREL_BENCH_LOG")
    errors = open(log, "ab") if log else subprocess.PIPE
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=errors)
    if log:
        errors.close()
    try:
        window, blank = None, None
        while time.monotonic() - started < 30:
            window = screen.mapped_window()
            if window is not None:
                blank = time.monotonic() - started
                break
            if proc.poll() is not None:
                said = proc.stderr.read().decode(errors="replace")[-2000:] if proc.stderr else f"(see {log})"
                raise RuntimeError("the program ended: " + said)
            time.sleep(0.002)
        if window is None:
            raise RuntimeError("no window within 30 s")
        samples = settle(screen, window, started, started + 30, quiet_s=1.5)
        final = samples[-1][1]
        # First content: the first frame that already shows the screen the window settles on.
        content = next(t for t, shot in samples if differing(shot, final) <= SAME_SCREEN)
        if differing(samples[0][1], final) <= SAME_SCREEN:
            raise RuntimeError("the window never changed from its first frame: nothing was measured")
        start_pss, _, _ = memory_mb(descendants(proc.pid))

        # Home: the password typed into the unlock screen's focused field, as a person does.
        subprocess.run(["xdotool", "type", "--delay", "5", password], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        # The key derivation may take a while on a loaded machine: settle again while the unlock
        # screen still shows.
        deadline = time.monotonic() + 60
        home = settle(screen, window, time.monotonic(), deadline, quiet_s=3.0)
        while differing(home[-1][1], final) <= SAME_SCREEN and time.monotonic() < deadline:
            home = settle(screen, window, time.monotonic(), deadline, quiet_s=3.0)
        if differing(home[-1][1], final) <= SAME_SCREEN:
            raise RuntimeError("the window still shows the unlock screen after the password was typed")
        time.sleep(2.0)
        home_pss, home_uss, parts = memory_mb(descendants(proc.pid))
        home_alone = alone_mb(descendants(proc.pid))
        # PENDREL_BENCH_SMAPS=1: where the memory at home is, per process (largest mappings, MB).
        if os.environ.get("PENDREL_BENCH_SMAPS"):
            print("\n".join(largest_mappings(descendants(proc.pid))), flush=True)
        return blank, content, start_pss, home_pss, home_uss, home_alone, parts
    finally:
        end_window(proc)


def end_window(proc):
    """Ends a window's program (SIGTERM, then SIGKILL after 10 s) and the processes it started."""
    pids = descendants(proc.pid)
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for pid in pids[1:]:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def blank_window_memory(settle_s=5.0):
    """PSS and memory alone (MB) of a blank WebKitGTK window and its web processes, or None
    without one to start."""
    browser = os.environ.get("PENDREL_BENCH_BLANK_BROWSER", MINIBROWSER)
    if not os.access(browser, os.X_OK):
        return None
    env = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1")
    proc = subprocess.Popen([browser, "--private", "about:blank"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        # Its web and network processes start with the window; wait until both are there.
        deadline = time.monotonic() + 30
        while len(descendants(proc.pid)) < 3 and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.05)
        # Then until its memory stops moving (a loaded machine starts the web process slowly).
        time.sleep(settle_s)
        last = None
        while time.monotonic() < deadline + 30:
            pss, _, _ = memory_mb(descendants(proc.pid))
            if last is not None and abs(pss - last) < 1.0:
                break
            last = pss
            time.sleep(2.0)
        return pss, alone_mb(descendants(proc.pid))
    finally:
        end_window(proc)


# The page the floor's window shows first: about what the unlock screen shows (a heading, a line
# of text, a password field and a button), from a file, with no script.
FLOOR_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Floor</title></head>
<body style="font-family: sans-serif; display: grid; place-items: center; height: 90vh">
<form><h1>Pendrel</h1><p>Escriba su contraseña para abrir sus datos.</p>
<input type="password" autofocus> <button type="button">Desbloquear</button></form></body></html>
"""


def blank_window_first_paint(work):
    """Seconds from the start of a blank WebKitGTK window (the floor's browser, drawn without
    compositing) until it shows a small local page as it settles, measured as the program's
    first content is; None without a browser to start."""
    browser = os.environ.get("PENDREL_BENCH_BLANK_BROWSER", MINIBROWSER)
    if not os.access(browser, os.X_OK):
        return None
    page = os.path.join(work, "floor-page.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(FLOOR_PAGE)
    env = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1")
    screen = Screen()
    started = time.monotonic()
    proc = subprocess.Popen([browser, "--private", "file://" + page], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        window = None
        while time.monotonic() - started < 30 and proc.poll() is None:
            window = screen.mapped_window(None)
            if window is not None:
                break
            time.sleep(0.002)
        if window is None:
            return None
        samples = settle(screen, window, started, started + 30, quiet_s=1.5)
        final = samples[-1][1]
        return next(t for t, shot in samples if differing(shot, final) <= SAME_SCREEN)
    finally:
        end_window(proc)


def main():
    program, template, password, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    work = os.path.dirname(template)
    results = []
    paints = []
    floors = []

    def program_run(i):
        blank, content, start_pss, home_pss, home_uss, home_alone, parts = one_run(program, template, password, work)
        results.append((blank, content, start_pss, home_pss, home_uss, home_alone))
        print(f"run {i + 1}: blank window {blank:.2f} s, first content {content:.2f} s, "
              f"PSS at the unlock screen {start_pss:.0f} MB, at home {home_pss:.0f} MB ({', '.join(parts)}), "
              f"USS at home {home_uss:.0f} MB, alone at home {home_alone or 0:.0f} MB", flush=True)

    def floor_run(i):
        paint = blank_window_first_paint(work)
        if paint is not None:
            paints.append(paint)
        floor = blank_window_memory()
        if floor is not None:
            floors.append(floor)
        print(f"floor {i + 1}: blank window first paint {paint if paint is None else f'{paint:.2f} s'}, "
              f"PSS {'none' if floor is None else f'{floor[0]:.0f} MB'}", flush=True)

    # The program and its floor in turns, which goes first alternating, so that both see the same
    # moments of a shared machine.
    for i in range(runs):
        for run in ((program_run, floor_run) if i % 2 == 0 else (floor_run, program_run)):
            run(i)
            time.sleep(0.5)

    def line(label, values, unit, goal=None):
        best, median = min(values), statistics.median(values)
        fmt = "{:.2f}" if unit == "s" else "{:.0f}"
        text = f"{label:<28} min {fmt.format(best)} {unit}, median {fmt.format(median)} {unit}"
        if goal is not None:
            verdict = "met" if median < goal else "NOT met"
            text += f"   goal < {fmt.format(goal)} {unit}: {verdict} (median {median / goal:.2f}x of the goal)"
        print(text)

    print(f"---- {runs} runs of {program}")
    line("time to blank window", [r[0] for r in results], "s")
    line("time to first content", [r[1] for r in results], "s")
    line("PSS at the unlock screen", [r[2] for r in results], "MB")
    line("PSS at home", [r[3] for r in results], "MB")
    line("USS at home", [r[4] for r in results], "MB")
    if all(r[5] is not None for r in results):
        line("alone at home", [r[5] for r in results], "MB")
    if paints:
        line("blank window first paint", paints, "s")
    if floors:
        line("PSS of a blank window", [f[0] for f in floors], "MB")
        if all(f[1] is not None for f in floors):
            line("blank window alone", [f[1] for f in floors], "MB")

    def ratio(label, figures, floor_figures, goal):
        if not figures or not floor_figures:
            return
        r = statistics.median(figures) / statistics.median(floor_figures)
        print(f"{label:<28} {r:.2f}x its floor   goal <= {goal:.2f}x: {'met' if r <= goal else 'NOT met'}")

    ratio("first content", [r[1] for r in results], paints, GOAL_CONTENT_RATIO)
    if all(r[5] is not None for r in results) and floors and all(f[1] is not None for f in floors):
        ratio("alone at home", [r[5] for r in results], [f[1] for f in floors], GOAL_MEMORY_RATIO)
    elif floors:
        ratio("PSS at home", [r[3] for r in results], [f[0] for f in floors], GOAL_MEMORY_RATIO)


if __name__ == "__main__":
    main()
