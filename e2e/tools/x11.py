#!/usr/bin/env python3
"""Small X11 helpers for the end-to-end tests (no window manager runs under Xvfb).

  x11.py find TITLE        print the ids of mapped top-level windows named TITLE, one a line
  x11.py close WINDOW-ID   ask the window to close, as a window manager's close button does
                           (a WM_DELETE_WINDOW client message)
  x11.py drop WINDOW-ID PATH...
                           drop files on the window as a file manager does: the drag-and-drop
                           protocol's source side, offering the paths as a text/uri-list
  x11.py selected          print the text selected now in any window (the PRIMARY selection),
                           nothing when none is

Windows come and go while the tool looks at them: one destroyed meanwhile is skipped by find,
counts as closed for close (there is nothing left to close), and ends a drop with status 3 and
a message, never with Xlib's own error exit. Any other X error still ends the tool (status 1).
"""
import ctypes
import ctypes.util
import os
import sys

try:
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
except OSError:  # looking the library up runs ldconfig: slow, so only when the usual name fails
    xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
xlib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XGetErrorText.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


BAD_WINDOW, BAD_DRAWABLE = 3, 9
# Windows that turned out to be destroyed (BadWindow or BadDrawable naming them).
vanished = set()


@ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))
def on_x_error(display, event):
    error = event.contents
    if error.error_code in (BAD_WINDOW, BAD_DRAWABLE):
        vanished.add(error.resourceid)
        return 0
    text = ctypes.create_string_buffer(256)
    xlib.XGetErrorText(display, error.error_code, text, len(text))
    sys.stderr.write(f"x11.py: X error {text.value.decode(errors='replace')} (request {error.request_code}, "
                     f"resource {error.resourceid:#x})\n")
    sys.stderr.flush()
    os._exit(1)  # an exception cannot leave an Xlib callback


xlib.XSetErrorHandler.restype = ctypes.c_void_p
xlib.XSetErrorHandler.argtypes = [ctypes.c_void_p]


def window_gone(display, window):
    """Ends a verb that needs `window` once it turned out to be destroyed."""
    sys.stderr.write(f"x11.py: window {window} is gone\n")
    sys.exit(3)


def gone(display, window):
    """True when `window` was found destroyed (pending errors are collected first)."""
    xlib.XSync(display, 0)
    return window in vanished


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XSelectionRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class XSelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent),
                ("xselectionrequest", XSelectionRequestEvent), ("xselection", XSelectionEvent),
                ("pad", ctypes.c_long * 24)]


xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
xlib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
xlib.XPending.argtypes = [ctypes.c_void_p]
xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                 ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
xlib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong)]


xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]


def next_event(display, deadline):
    """The display's next event, waiting on its connection until `deadline` (time.monotonic());
    None once the deadline has passed with no event."""
    import select
    import time
    while not xlib.XPending(display):
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        select.select([xlib.XConnectionNumber(display)], [], [], left)
    event = XEvent()
    xlib.XNextEvent(display, ctypes.byref(event))
    return event


def drop(display, target, paths):
    """The source side of a drop: enter, position, wait for acceptance, drop, hand the data."""
    import time
    import urllib.parse
    atom = lambda name: xlib.XInternAtom(display, name.encode(), 0)
    root = xlib.XDefaultRootWindow(display)
    source = xlib.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    uri_list = atom("text/uri-list")
    selection = atom("XdndSelection")
    xlib.XSetSelectionOwner(display, selection, source, 0)
    attrs = XWindowAttributes()
    x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    if (not xlib.XGetWindowAttributes(display, target, ctypes.byref(attrs))
            or not xlib.XTranslateCoordinates(display, target, root, attrs.width // 2, attrs.height // 2,
                                              ctypes.byref(x), ctypes.byref(y), ctypes.byref(child))):
        window_gone(display, target)
    body = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths).encode()

    def send(kind, data):
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = target
        event.xclient.message_type = atom(kind)
        event.xclient.format = 32
        for i, value in enumerate(data):
            event.xclient.data[i] = value
        xlib.XSendEvent(display, target, 0, 0, ctypes.byref(event))
        xlib.XFlush(display)

    send("XdndEnter", [source, 5 << 24, uri_list, 0, 0])
    send("XdndPosition", [source, 0, (x.value << 16) | y.value, 0, atom("XdndActionCopy")])
    deadline = time.monotonic() + 30
    dropped = False
    while (event := next_event(display, deadline)) is not None:
        if target in vanished:
            window_gone(display, target)
        if event.type == 33 and event.xclient.message_type == atom("XdndStatus"):
            if not event.xclient.data[1] & 1:
                sys.exit("x11.py: the window does not accept the drop")
            if not dropped:
                dropped = True
                send("XdndDrop", [source, 0, 0, 0, 0])
        elif event.type == 30:  # SelectionRequest: the window asks for the dropped data
            request = event.xselectionrequest
            reply = XEvent()
            reply.xselection.type = 31  # SelectionNotify
            reply.xselection.requestor = request.requestor
            reply.xselection.selection = request.selection
            reply.xselection.target = request.target
            reply.xselection.time = request.time
            reply.xselection.property = 0
            if request.target == uri_list:
                xlib.XChangeProperty(display, request.requestor, request.property, uri_list, 8, 0, body, len(body))
                reply.xselection.property = request.property
            xlib.XSendEvent(display, request.requestor, 0, 0, ctypes.byref(reply))
            xlib.XFlush(display)
        elif event.type == 33 and event.xclient.message_type == atom("XdndFinished"):
            return
    sys.exit("x11.py: the drop did not finish")


xlib.XConvertSelection.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                   ctypes.c_ulong]
xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]


def selected(display):
    """The PRIMARY selection's text: its owner is asked to write it into a property of ours."""
    import time
    atom = lambda name: xlib.XInternAtom(display, name.encode(), 0)
    window = xlib.XCreateSimpleWindow(display, xlib.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
    into = atom("PENDREL_SELECTED")
    xlib.XConvertSelection(display, atom("PRIMARY"), atom("UTF8_STRING"), into, window, 0)
    xlib.XFlush(display)
    deadline = time.monotonic() + 10
    while (event := next_event(display, deadline)) is not None:
        if event.type != 31 or event.xselection.requestor != window:  # SelectionNotify
            continue
        if event.xselection.property == 0:
            return ""  # no owner, or one that has no text
        kind, size, count, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        xlib.XGetWindowProperty(display, window, into, 0, 1 << 16, 1, 0, ctypes.byref(kind), ctypes.byref(size),
                                ctypes.byref(count), ctypes.byref(left), ctypes.byref(data))
        if not data:
            return ""
        text = ctypes.string_at(data, count.value).decode("utf-8", "replace")
        xlib.XFree(data)
        return text
    sys.exit("x11.py: the selection's owner did not answer")


def main():
    if len(sys.argv) < 3 and sys.argv[1:] != ["selected"]:
        sys.exit(__doc__)
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("x11.py: cannot open the display")
    xlib.XSetErrorHandler(ctypes.cast(on_x_error, ctypes.c_void_p))
    if sys.argv[1] == "find":
        root = xlib.XDefaultRootWindow(display)
        r, p, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
        children = ctypes.POINTER(ctypes.c_ulong)()
        xlib.XQueryTree(display, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children), ctypes.byref(n))
        for i in range(n.value):
            window = children[i]
            # Either call fails (answers 0) for a window destroyed since the listing: skipped.
            attrs = XWindowAttributes()
            if not xlib.XGetWindowAttributes(display, window, ctypes.byref(attrs)) or attrs.map_state != 2:
                continue  # gone, or not viewable
            name = ctypes.c_char_p()
            if not xlib.XFetchName(display, window, ctypes.byref(name)) or name.value is None:
                continue
            if name.value.decode("utf-8", "replace") == sys.argv[2]:
                print(window)
        if children:
            xlib.XFree(children)
    elif sys.argv[1] == "close":
        window = int(sys.argv[2])
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        # A window destroyed meanwhile has nothing left to close: not an error.
        gone(display, window)
    elif sys.argv[1] == "drop":
        drop(display, int(sys.argv[2]), sys.argv[3:])
    elif sys.argv[1] == "selected":
        sys.stdout.write(selected(display))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
