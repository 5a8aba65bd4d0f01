#!/usr/bin/python3
"""Draws Pelorin's pictures into gui/images: the three 314 x 296 logo pictures (a stylised
bird: idle, connecting and connected colourings), the 48 x 48 window and tray icon (256
colours), and the 16 x 16 icons of the event log and connection table; and into
packaging/icons the desktop's application icon (the same bird on a round badge with clear
corners) at 48 x 48 and 256 x 256.

Run once after changing a drawing; the images are committed with the script."""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui", "images")
ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "icons")

# (background, body, wing, accent) per colouring.
COLOURINGS = {
    "logo-idle.jpg": ((255, 255, 255), (150, 212, 96), (196, 224, 64), (110, 170, 60)),
    "logo-connecting.jpg": ((255, 255, 255), (128, 128, 0), (236, 208, 32), (96, 96, 16)),
    "logo-connected.jpg": ((214, 224, 232), (40, 150, 70), (70, 180, 100), (20, 110, 50)),
}


def bird(draw, scale, ox, oy, body, wing, accent):
    """A gliding bird: a teardrop body, a swept wing, a tail and a beak."""
    def p(x, y):
        return (ox + x * scale, oy + y * scale)

    # Body: an ellipse-ish polygon leaning forward.
    pts = []
    for i in range(48):
        a = 2 * math.pi * i / 48
        x = 60 + 46 * math.cos(a)
        y = 70 + 22 * math.sin(a) - 10 * math.cos(a)
        pts.append(p(x, y))
    draw.polygon(pts, fill=body)
    # Head and beak.
    draw.ellipse([p(92, 36), p(120, 64)], fill=body)
    draw.polygon([p(118, 46), p(138, 52), p(118, 57)], fill=accent)
    draw.ellipse([p(106, 44), p(111, 49)], fill=(30, 30, 30))
    # Swept wing rising over the back.
    draw.polygon([p(40, 62), p(70, 58), p(112, 2), p(84, 8), p(52, 40)], fill=wing)
    draw.line([p(52, 58), p(100, 8)], fill=accent, width=max(1, int(2 * scale)))
    # Forked tail.
    draw.polygon([p(18, 70), p(0, 56), p(8, 74), p(0, 92), p(20, 80)], fill=accent)


def logo(name, colours):
    background, body, wing, accent = colours
    image = Image.new("RGB", (314, 296), background)
    draw = ImageDraw.Draw(image)
    # The buttons sit at x 208..265; the bird and the name stay left of them.
    bird(draw, 1.35, 10, 40, body, wing, accent)
    font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 30)
    small = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 13)
    draw.text((20, 200), "Pelorin", font=font, fill=accent)
    draw.text((22, 238), "secure tunnel  1.20", font=small, fill=accent)
    draw.line([(20, 232), (190, 232)], fill=wing, width=3)
    image.save(os.path.join(OUT, name), "JPEG", quality=92)


def icon():
    image = Image.new("RGB", (48, 48), (214, 224, 232))
    draw = ImageDraw.Draw(image)
    draw.ellipse([1, 1, 46, 46], fill=(40, 150, 70))
    bird(draw, 0.30, 3, 8, (255, 255, 255), (196, 224, 64), (20, 110, 50))
    image.convert("P", palette=Image.ADAPTIVE, colors=256).save(os.path.join(OUT, "pelorin.png"))


def desktop_icon(size):
    """The window icon's drawing at any size, drawn four times larger and scaled down so
    that the edges are smooth; outside the badge the icon is transparent."""
    big = size * 4
    f = big / 48
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.ellipse([1 * f, 1 * f, 46 * f, 46 * f], fill=(40, 150, 70, 255), outline=(20, 110, 50, 255),
                 width=max(1, int(f)))
    bird(draw, 0.30 * f, 3 * f, 8 * f, (255, 255, 255), (196, 224, 64), (20, 110, 50))
    image = image.resize((size, size), Image.LANCZOS)
    image.save(os.path.join(ICONS, "pelorin-%d.png" % size), optimize=True)


def document(name, colour):
    image = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.polygon([(3, 1), (10, 1), (13, 4), (13, 14), (3, 14)], fill=(255, 255, 255), outline=colour)
    for y in (5, 8, 11):
        draw.line([(5, y), (11, y)], fill=colour)
    image.save(os.path.join(OUT, name))


def small_icons():
    document("log-information.png", (30, 80, 200))
    document("log-error.png", (200, 30, 30))
    # Hourglass: waiting.
    image = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.polygon([(3, 1), (12, 1), (8, 8), (12, 14), (3, 14), (7, 8)], fill=(230, 190, 80), outline=(120, 80, 20))
    image.save(os.path.join(OUT, "conn-waiting.png"))
    # Green arrows: both halves active.
    image = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.polygon([(1, 5), (10, 5), (10, 2), (15, 6), (10, 10), (10, 7), (1, 7)], fill=(30, 160, 60))
    draw.polygon([(15, 11), (6, 11), (6, 8), (1, 12), (6, 16), (6, 13), (15, 13)], fill=(30, 160, 60))
    image.save(os.path.join(OUT, "conn-active.png"))
    # Check mark: finished.
    image = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.line([(2, 8), (6, 12), (14, 3)], fill=(30, 120, 30), width=3)
    image.save(os.path.join(OUT, "conn-finished.png"))


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, colours in COLOURINGS.items():
        logo(name, colours)
    icon()
    small_icons()
    os.makedirs(ICONS, exist_ok=True)
    for size in (48, 256):
        desktop_icon(size)
    return 0


if __name__ == "__main__":
    sys.exit(main())
