#!/usr/bin/env python3
"""Generates the embedded parts of the application context as C++ sources.

  generate_context.py assets --dist DIR --out FILE.cpp
      Every file of the web build in DIR becomes an asset: its URL path ("/" + the path relative
      to DIR), its MIME type by extension, its size and its bytes compressed with Brotli. Scripts
      (.js, .mjs) also get their policy hash "'sha256-<base64 of the SHA-256 digest>'"; each HTML
      page gets the hashes of the inline scripts it holds (none in the pages we build). The table
      is sorted by path. Nothing is rewritten when the inputs did not change.

  generate_context.py icon --out FILE.cpp
      The default window icon: 32 x 32 RGBA pixels (4,096 bytes), drawn here.
"""

import argparse
import base64
import hashlib
import html.parser
import os
import sys

NAMESPACE = "zuvo::context::detail"
SCRIPT_EXTENSIONS = {"js", "mjs"}
MIME_TYPES = {
    "html": "text/html; charset=utf-8",
    "htm": "text/html; charset=utf-8",
    "js": "text/javascript; charset=utf-8",
    "mjs": "text/javascript; charset=utf-8",
    "css": "text/css; charset=utf-8",
    "json": "application/json",
    "map": "application/json",
    "txt": "text/plain; charset=utf-8",
    "svg": "image/svg+xml",
    "png": "image/png",
    "jpg": "image/jpeg",
    "jpeg": "image/jpeg",
    "gif": "image/gif",
    "webp": "image/webp",
    "avif": "image/avif",
    "ico": "image/x-icon",
    "woff": "font/woff",
    "woff2": "font/woff2",
    "ttf": "font/ttf",
    "otf": "font/otf",
    "wasm": "application/wasm",
    "mp3": "audio/mpeg",
    "wav": "audio/wav",
    "ogg": "audio/ogg",
    "opus": "audio/ogg",
    "mp4": "video/mp4",
    "webm": "video/webm",
    "xml": "application/xml",
}


def fail(message):
    print(f"generate_context: {message}", file=sys.stderr)
    sys.exit(1)


def extension(path):
    name = path.rsplit("/", 1)[-1]
    return name.rsplit(".", 1)[-1].lower() if "." in name else ""


def policy_hash(data):
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode("ascii") + "'"


class InlineScripts(html.parser.HTMLParser):
    """Collects the text of every <script> element without a src attribute."""

    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.scripts = []
        self._inline = None

    def handle_starttag(self, tag, attrs):
        if tag == "script":
            self._inline = [] if not any(name == "src" for name, _ in attrs) else None

    def handle_endtag(self, tag):
        if tag == "script":
            if self._inline is not None:
                self.scripts.append("".join(self._inline))
            self._inline = None

    def handle_data(self, data):
        if self._inline is not None:
            self._inline.append(data)


def inline_script_hashes(page):
    parser = InlineScripts()
    parser.feed(page.decode("utf-8"))
    parser.close()
    return [policy_hash(script.encode("utf-8")) for script in parser.scripts if script]


def c_string(value):
    """A C++ string literal of the text (ASCII only)."""
    if any(ord(c) < 0x20 or ord(c) > 0x7E for c in value):
        fail(f"not a plain ASCII text: {value!r}")
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def c_bytes(data, indent="    "):
    """Adjacent string literals holding the bytes; every escape is three octal digits, so the
    following character can never extend it."""
    lines = []
    line = []
    width = 0
    for byte in data:
        if 0x20 <= byte <= 0x7E and byte not in (0x22, 0x5C, 0x3F):
            piece = chr(byte)
        else:
            piece = "\\%03o" % byte
        line.append(piece)
        width += len(piece)
        if width >= 96:
            lines.append(indent + '"' + "".join(line) + '"')
            line, width = [], 0
    if line or not lines:
        lines.append(indent + '"' + "".join(line) + '"')
    return "\n".join(lines)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(tmp, path)


def list_files(dist):
    files = []
    for folder, dirs, names in os.walk(dist):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, dist).replace(os.sep, "/")
            files.append(("/" + rel, full))
    files.sort(key=lambda item: item[0].encode("utf-8"))
    return files


def generate_assets(dist, out):
    if not os.path.isfile(os.path.join(dist, "index.html")):
        fail(f"the web application is not built ({dist}/index.html is missing): run scripts/web first")
    files = list_files(dist)
    for url_path, _ in files:
        if any(ord(c) <= 0x20 or ord(c) > 0x7E for c in url_path) or '"' in url_path or "\\" in url_path:
            fail(f"asset path with characters a URL path does not carry as is: {url_path!r}")

    # Skip the compression when neither the inputs nor this script changed.
    digest = hashlib.sha256()
    with open(__file__, "rb") as me:
        digest.update(me.read())
    contents = []
    for url_path, full in files:
        with open(full, "rb") as f:
            data = f.read()
        contents.append((url_path, data))
        digest.update(url_path.encode("utf-8") + b"\0" + str(len(data)).encode("ascii") + b"\0" + data)
    stamp = "// inputs: " + digest.hexdigest() + "\n"
    try:
        with open(out, encoding="utf-8") as existing:
            if existing.readline() == stamp:
                return
    except FileNotFoundError:
        pass

    try:
        import brotli
    except ImportError:
        fail("Python's brotli module is missing: install python3-brotli (scripts/deps)")

    parts = [stamp, "// Generated by generate_context.py from the web build; do not edit.\n"]
    parts.append('#include "assets_table.hpp"\n\nnamespace ' + NAMESPACE + " {\n\nnamespace {\n")
    records = []
    script_hashes = []
    page_hashes = []
    for index, (url_path, data) in enumerate(contents):
        ext = extension(url_path)
        compressed = brotli.compress(data, quality=11)
        parts.append(f"\n// {url_path}: {len(data)} bytes, {len(compressed)} compressed\n")
        parts.append(f"constexpr char kData{index}[] =\n{c_bytes(compressed)};\n")
        mime = MIME_TYPES.get(ext, "application/octet-stream")
        records.append(
            f"    {{{c_string(url_path)}, {c_string(mime)}, "
            f"{{kData{index}, {len(compressed)}}}, {len(data)}}},"
        )
        if ext in SCRIPT_EXTENSIONS:
            script_hashes.append(policy_hash(data))
        if ext in ("html", "htm"):
            for h in inline_script_hashes(data):
                page_hashes.append((url_path, h))
    parts.append("\n}  // namespace\n\n")
    parts.append(f"extern const EmbeddedAsset kAssets[] = {{\n" + "\n".join(records) + "\n};\n")
    parts.append(f"extern const std::size_t kAssetCount = {len(records)};\n\n")
    parts.append(
        "// One entry per script asset, in the order of the table.\n"
        "extern const std::string_view kScriptHashes[] = {\n"
        + "".join(f"    {c_string(h)},\n" for h in script_hashes)
        + ('    "",\n' if not script_hashes else "")
        + "};\n"
        f"extern const std::size_t kScriptHashCount = {len(script_hashes)};\n\n"
    )
    parts.append(
        "// (page path, hash) of the inline scripts of each page.\n"
        "extern const PageScriptHash kPageScriptHashes[] = {\n"
        + "".join(f"    {{{c_string(p)}, {c_string(h)}}},\n" for p, h in page_hashes)
        + ('    {"", ""},\n' if not page_hashes else "")
        + "};\n"
        f"extern const std::size_t kPageScriptHashCount = {len(page_hashes)};\n"
    )
    parts.append("\n}  // namespace " + NAMESPACE + "\n")
    write_if_changed(out, "".join(parts))


def draw_icon():
    """A dark rounded square with a red recording dot; 4 x 4 samples per pixel."""
    size, samples = 32, 4
    radius_square = 7.0
    dot_radius = 7.0
    background = (0x1C, 0x1C, 0x1B)
    dot = (0xE5, 0x48, 0x4D)
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            square_cover = 0
            dot_cover = 0
            for sy in range(samples):
                for sx in range(samples):
                    px = x + (sx + 0.5) / samples
                    py = y + (sy + 0.5) / samples
                    # Inside the rounded square (0..32 with corners of radius 7)?
                    cx = min(max(px, radius_square), size - radius_square)
                    cy = min(max(py, radius_square), size - radius_square)
                    if (px - cx) ** 2 + (py - cy) ** 2 <= radius_square**2:
                        square_cover += 1
                        if (px - size / 2) ** 2 + (py - size / 2) ** 2 <= dot_radius**2:
                            dot_cover += 1
            total = samples * samples
            if square_cover == 0:
                pixels += bytes((0, 0, 0, 0))
                continue
            mix = dot_cover / square_cover
            rgb = [round(background[i] * (1 - mix) + dot[i] * mix) for i in range(3)]
            pixels += bytes(rgb + [round(255 * square_cover / total)])
    assert len(pixels) == size * size * 4
    return size, pixels


def generate_icon(out):
    size, pixels = draw_icon()
    text = (
        "// Generated by generate_context.py; do not edit.\n"
        "#include <cstddef>\n\nnamespace " + NAMESPACE + " {\n\n"
        f"extern const int kIconSize = {size};\n"
        f"// {size} x {size} pixels, RGBA, rows from the top.\n"
        f"extern const char kIconRgba[] =\n{c_bytes(pixels)};\n"
        f"extern const std::size_t kIconRgbaSize = {len(pixels)};\n\n"
        "}  // namespace " + NAMESPACE + "\n"
    )
    write_if_changed(out, text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="what", required=True)
    assets = sub.add_parser("assets")
    assets.add_argument("--dist", required=True)
    assets.add_argument("--out", required=True)
    icon = sub.add_parser("icon")
    icon.add_argument("--out", required=True)
    args = parser.parse_args()
    if args.what == "assets":
        generate_assets(os.path.abspath(args.dist), args.out)
    else:
        generate_icon(args.out)


if __name__ == "__main__":
    main()
