#!/usr/bin/env python3
"""Renders the desktop program's drawn artwork for its compiled-in resources.

Icons, images and the synchronisation animation are SVG sources in this directory. The
icons come in two sets with the same names, ":/icons/..." and ":/icons/black/...", that
differ only in the colour of their outlines; the tab icons also get a variant drawn in
black for the hovered and checked tab. The animation is written as MNG frames of the
spinner turned step by step. Writes the PNG, MNG and an "art.qrc" listing them under
their resource names into the output directory.

Usage: render_art.py <source dir> <output dir> <rsvg-convert>
"""
import concurrent.futures
import os
import struct
import subprocess
import sys
import zlib

INK = "#4d4e53"  # the outline colour the sources are drawn with
ICON_SETS = [("icons", "#66615b"), ("icons/black", "#292a2b")]
ACTIVE_INK = "#000000"
# Tab icon -> its variant for the hovered and checked tab.
TAB_VARIANTS = {
    "overview": "overview_black",
    "receiving_addresses": "receiving_addresses_black",
    "send": "send_black",
    "history": "history_black",
    "account-report": "account_back",
    "address-book": "address-book_black",
    "statistics": "statistics_black",
    "block": "block_black",
}
ICON_SIZE = 64
SPINNER_SIZE = 20
SPINNER_FRAMES = 12


def render(rsvg, svg_text, width=None, height=None):
    cmd = [rsvg, "-f", "png"]
    if width:
        cmd += ["-w", str(width), "-h", str(height)]
    return subprocess.run(cmd, input=svg_text.encode(), stdout=subprocess.PIPE, check=True).stdout


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def mng(frames, width, height):
    # A plain MNG: header, loop forever, a clear background before every frame (framing
    # mode 3; the default would paint each frame over the last), then each frame as an
    # embedded PNG stream.
    out = b"\x8aMNG\r\n\x1a\n"
    out += png_chunk(b"MHDR", struct.pack(">7I", width, height, 10, 0, len(frames), 0, 0))
    out += png_chunk(b"TERM", struct.pack(">BBII", 3, 0, 0, 0x7FFFFFFF))
    out += png_chunk(b"FRAM", b"\x03")
    for frame in frames:
        assert frame[:8] == b"\x89PNG\r\n\x1a\n"
        out += frame[8:]
    out += png_chunk(b"MEND", b"")
    return out


def main():
    src, out, rsvg = sys.argv[1:4]
    entries = []  # (resource name, file relative to out)
    # rsvg-convert spends most of its time starting up: a few run side by side.
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=3)
    pending = []

    def render_to(rel, svg, width=None, height=None):
        pending.append(pool.submit(lambda: write(os.path.join(out, rel), render(rsvg, svg, width, height))))

    icon_dir = os.path.join(src, "icons")
    icons = sorted(f[:-4] for f in os.listdir(icon_dir) if f.endswith(".svg"))
    for prefix, ink in ICON_SETS:
        for name in icons:
            with open(os.path.join(icon_dir, name + ".svg")) as f:
                svg = f.read()
            variants = [(name, ink)]
            if name in TAB_VARIANTS:
                variants.append((TAB_VARIANTS[name], ACTIVE_INK))
            for outname, colour in variants:
                rel = "%s/%s.png" % (prefix, outname)
                render_to(rel, svg.replace(INK, colour), ICON_SIZE, ICON_SIZE)
                entries.append(("%s/%s" % (prefix, outname), rel))

    image_dir = os.path.join(src, "images")
    for f in sorted(os.listdir(image_dir)):
        if f.endswith(".svg"):
            with open(os.path.join(image_dir, f)) as fh:
                svg = fh.read()
            rel = "images/%s.png" % f[:-4]
            render_to(rel, svg)
            entries.append(("images/" + f[:-4], rel))
    # The paper wallet's template holds no picture: the dialog draws nothing under its
    # labels.
    write(os.path.join(out, "images/paper_wallet"), b"")
    entries.append(("images/paper_wallet", "images/paper_wallet"))

    with open(os.path.join(src, "movies", "update_spinner.svg")) as f:
        spinner = f.read()
    for name, ink in (("update_spinner", ICON_SETS[0][1]), ("update_spinner_black", ICON_SETS[1][1])):
        frames = []
        for i in range(SPINNER_FRAMES):
            svg = spinner.replace(INK, ink).replace(
                '<g id="spin">', '<g id="spin" transform="rotate(%d 32 32)">' % (i * 360 // SPINNER_FRAMES))
            frames.append(pool.submit(render, rsvg, svg, SPINNER_SIZE, SPINNER_SIZE))
        rel = "movies/%s.mng" % name
        write(os.path.join(out, rel), mng([frame.result() for frame in frames], SPINNER_SIZE, SPINNER_SIZE))
        entries.append(("movies/" + name, rel))

    for job in pending:
        job.result()

    qrc = ['<!DOCTYPE RCC><RCC version="1.0">', '<qresource prefix="/">']
    qrc += ['    <file alias="%s">%s</file>' % entry for entry in entries]
    qrc += ["</qresource>", "</RCC>", ""]
    with open(os.path.join(out, "art.qrc"), "w") as f:
        f.write("\n".join(qrc))


if __name__ == "__main__":
    main()
