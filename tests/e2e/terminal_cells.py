"""Looks at a real terminal emulator's screen for the end-to-end tests.

    terminal_cells.py cells FILE
        FILE holds rows of text with SGR colour codes (a tmux capture-pane -e,
        or an xterm print-immediate file). Prints one line per row: the text
        with trailing blanks dropped, "|", and for each character its
        foreground as a hex digit of the 16 ANSI colours ("." for a blank or
        the default). Other control sequences are skipped.
    terminal_cells.py colored FILE
        Exits with 1 when any cell of FILE has a foreground or background
        other than the terminal's own, printing the first one.
    terminal_cells.py pixels DISPLAY WINDOW [RRGGBB]
        Reads the xterm window's pixels (libX11) and prints 25 rows of 80
        characters: "w" for a cell that is mostly white (the terminal's own
        background in these tests, black on white), "#" for any other. With
        a colour, then a line "color:" and each cell "row,col" that holds a
        pixel of exactly that colour.
"""

import ctypes
import ctypes.util
import re
import sys

ROWS, COLS = 25, 80
SGR = re.compile(r"\x1b\[([0-9;]*)m")
OTHER = re.compile(r"\x1b(\[[0-9;?]*[ -/]*[@-~]|#[0-9]|\][^\a]*\a|[()][0-9A-Za-z])")


def parse(path):
    """Rows of cells (char, fg, bg); fg and bg are 0-15 or None."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    rows = []
    fg = bg = None
    for line in text.replace("\r", "").split("\n")[:ROWS]:
        cells = []
        i = 0
        while i < len(line):
            m = SGR.match(line, i)
            if m:
                params = [int(p) if p else 0 for p in m.group(1).split(";")] if m.group(1) else [0]
                j = 0
                while j < len(params):
                    p = params[j]
                    if p == 0:
                        fg = bg = None
                    elif 30 <= p <= 37:
                        fg = p - 30
                    elif 90 <= p <= 97:
                        fg = p - 90 + 8
                    elif p == 39:
                        fg = None
                    elif 40 <= p <= 47:
                        bg = p - 40
                    elif 100 <= p <= 107:
                        bg = p - 100 + 8
                    elif p == 49:
                        bg = None
                    elif p in (38, 48) and j + 2 < len(params) and params[j + 1] == 5:
                        if p == 38:
                            fg = params[j + 2]
                        else:
                            bg = params[j + 2]
                        j += 2
                    j += 1
                i = m.end()
                continue
            m = OTHER.match(line, i)
            if m:
                i = m.end()
                continue
            if line[i] >= " ":
                cells.append((line[i], fg, bg))
            i += 1
        rows.append(cells[:COLS])
    while len(rows) < ROWS:
        rows.append([])
    return rows


def cells(path):
    for row in parse(path):
        text = "".join(c for c, _, _ in row).rstrip(" ")
        colours = "".join("." if c == " " or fg is None else format(fg % 16, "x") for c, fg, _ in row[: len(text)])
        print(f"{text}|{colours}")


def colored(path):
    for r, row in enumerate(parse(path), 1):
        for c, (ch, fg, bg) in enumerate(row, 1):
            if fg is not None or bg is not None:
                print(f"cell {r},{c} ({ch!r}) has fg {fg} bg {bg}")
                sys.exit(1)


def pixels(display, window, colour=None):
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XGetImage.restype = ctypes.c_void_p
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XGetPixel.restype = ctypes.c_ulong
    x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]

    class Attributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                    ("height", ctypes.c_int), ("rest", ctypes.c_byte * 256)]

    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Attributes)]
    d = x.XOpenDisplay(display.encode())
    if not d:
        sys.exit(f"cannot open display {display}")
    win = int(window, 0)
    attrs = Attributes()
    x.XGetWindowAttributes(d, win, ctypes.byref(attrs))
    border = 2  # xterm's internal border
    cw = (attrs.width - 2 * border) // COLS
    ch = (attrs.height - 2 * border) // ROWS
    img = x.XGetImage(d, win, 0, 0, attrs.width, attrs.height, 0xFFFFFFFF, 2)  # ZPixmap
    want = int(colour, 16) if colour else None
    grid, hits = [], []
    for r in range(ROWS):
        line = ""
        for c in range(COLS):
            white = total = 0
            hit = False
            for py in range(border + r * ch, border + (r + 1) * ch):
                for px in range(border + c * cw, border + (c + 1) * cw):
                    p = x.XGetPixel(img, px, py) & 0xFFFFFF
                    total += 1
                    white += p == 0xFFFFFF
                    hit = hit or p == want
            line += "w" if white * 10 > total * 6 else "#"
            if hit:
                hits.append(f"{r + 1},{c + 1}")
        grid.append(line)
    print("\n".join(grid))
    if want is not None:
        print("color: " + " ".join(hits))


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"cells": cells, "colored": colored, "pixels": pixels}[command](*args)
