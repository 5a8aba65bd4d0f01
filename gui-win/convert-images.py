#!/usr/bin/python3
"""convert-images.py SOURCE_DIR OUT_DIR: the pictures of gui/images in the forms the Windows
resource compiler takes: the three logo JPEGs as 24-bit BMP files, the program icon (48, 32
and 16 pixels) and the 16 x 16 icons of the event log and connection table as ICO files with
32-bit colour, an alpha channel and the AND mask older readers use. Run by the Windows build."""
import os
import struct
import sys

from PIL import Image


def write_ico(path, images):
    """An ICO file of uncompressed 32-bit DIB entries, one per image (RGBA)."""
    entries, data = [], []
    offset = 6 + 16 * len(images)
    for image in images:
        width, height = image.size
        pixels = image.load()
        colour = bytearray()
        for y in reversed(range(height)):  # bottom-up rows
            for x in range(width):
                r, g, b, a = pixels[x, y]
                colour += bytes((b, g, r, a))
        mask_row = ((width + 31) // 32) * 4
        mask = bytearray()
        for y in reversed(range(height)):
            row = bytearray(mask_row)
            for x in range(width):
                if pixels[x, y][3] == 0:
                    row[x // 8] |= 0x80 >> (x % 8)
            mask += row
        # The DIB header counts the colour and mask halves together: twice the height.
        header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
        blob = header + bytes(colour) + bytes(mask)
        entries.append(struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(blob), offset))
        data.append(blob)
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)))
        f.write(b"".join(entries))
        f.write(b"".join(data))


def main():
    source, out = sys.argv[1:3]
    os.makedirs(out, exist_ok=True)
    for name in ("logo-idle", "logo-connecting", "logo-connected"):
        Image.open(os.path.join(source, name + ".jpg")).convert("RGB").save(os.path.join(out, name + ".bmp"))
    logo = Image.open(os.path.join(source, "pelorin.png")).convert("RGBA")
    write_ico(os.path.join(out, "pelorin.ico"),
              [logo.resize((size, size), Image.Resampling.LANCZOS) for size in (48, 32, 16)])
    for name in ("log-information", "log-error", "conn-waiting", "conn-active", "conn-finished"):
        icon = Image.open(os.path.join(source, name + ".png")).convert("RGBA")
        write_ico(os.path.join(out, name + ".ico"), [icon.resize((16, 16), Image.Resampling.LANCZOS)])


if __name__ == "__main__":
    main()
