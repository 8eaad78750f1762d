#!/usr/bin/python3
"""Draws the shell's embedded images into resources/ and the application icons into resources/icons/.

Run with Debian's interpreter (needs python3-pil and fonts-dejavu-core, both in setup.sh):
    /usr/bin/python3 scripts/make_images.py
The outputs are committed; run this again only to change the pictures.
"""

import math
import os
from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources")

BACKGROUND = (0x0E, 0x0E, 0x11)      # the container and navigation bar colour
ICON_COLOUR = (0xE5, 0xE7, 0xEB)     # light grey, readable on the dark bar
VIOLETS = [(0xA7, 0x8B, 0xFA), (0x8B, 0x5C, 0xF6), (0x7C, 0x3A, 0xED)]  # the offline page's accents
WORD_COLOUR = (0xF9, 0xFA, 0xFB)
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

ICON = 60
SS = 8                # icons are drawn 8x larger and box-filtered down, for clean anti-aliasing
S = ICON * SS


def stroke(draw, points, width):
    """A polyline with round caps and joins."""
    draw.line(points, fill=255, width=width, joint="curve")
    r = width / 2
    for x, y in (points[0], points[-1]):
        draw.ellipse((x - r, y - r, x + r, y + r), fill=255)


def icon(paint):
    """Paints a glyph into an alpha mask and tints it; only the glyph is opaque."""
    mask = Image.new("L", (S, S), 0)
    paint(ImageDraw.Draw(mask))
    mask = mask.resize((ICON, ICON), Image.Resampling.BOX)
    img = Image.new("RGBA", (ICON, ICON), ICON_COLOUR + (0,))
    img.putalpha(mask)
    return img


def arrow(d, pointing_left):
    w = 6 * SS
    tip, tail = (15 * SS, 45 * SS) if pointing_left else (45 * SS, 15 * SS)
    head = 13 * SS if pointing_left else -13 * SS
    mid = 30 * SS
    stroke(d, [(tip, mid), (tail, mid)], w)
    stroke(d, [(tip + head, mid - 13 * SS), (tip, mid), (tip + head, mid + 13 * SS)], w)


def refresh(d):
    w = 6 * SS
    cx, cy, r = 30 * SS, 31 * SS, 17 * SS
    end = 250
    # An open circle ending in an arrowhead that points along the turn: "load again".
    d.arc((cx - r, cy - r, cx + r, cy + r), start=-25, end=end, fill=255, width=w)
    rr = r - w / 2
    a = math.radians(-25)
    x, y = cx + rr * math.cos(a), cy + rr * math.sin(a)
    d.ellipse((x - w / 2, y - w / 2, x + w / 2, y + w / 2), fill=255)
    a = math.radians(end)
    x, y = cx + rr * math.cos(a), cy + rr * math.sin(a)
    tx, ty = -math.sin(a), math.cos(a)      # direction of travel, clockwise on screen
    nx, ny = math.cos(a), math.sin(a)       # outwards
    tip, back, half = 10 * SS, 2 * SS, 9 * SS
    d.polygon([(x + tx * tip, y + ty * tip),
               (x - tx * back + nx * half, y - ty * back + ny * half),
               (x - tx * back - nx * half, y - ty * back - ny * half)], fill=255)


def power(d):
    w = 6 * SS
    cx, cy, r = 30 * SS, 32 * SS, 17 * SS
    # The power glyph: the whole main component is torn down and started again.
    d.arc((cx - r, cy - r, cx + r, cy + r), start=-55, end=235, fill=255, width=w)
    rr = r - w / 2   # the arc is drawn inwards from its box; its centre line is here
    for angle in (-55, 235):
        a = math.radians(angle)
        x, y = cx + rr * math.cos(a), cy + rr * math.sin(a)
        d.ellipse((x - w / 2, y - w / 2, x + w / 2, y + w / 2), fill=255)
    stroke(d, [(cx, 9 * SS), (cx, 29 * SS)], w)


def paint_gradient(img, mask, box, colours, horizontal):
    """Paints a linear gradient through the colours across box, through mask (full-size, L)."""
    x0, y0, x1, y1 = box
    n = (x1 - x0) if horizontal else (y1 - y0)
    line = Image.new("RGB", (n, 1) if horizontal else (1, n))
    px = line.load()
    for i in range(n):
        t = i / max(1, n - 1) * (len(colours) - 1)
        k = min(int(t), len(colours) - 2)
        f = t - k
        a, b = colours[k], colours[k + 1]
        c = tuple(round(a[j] + (b[j] - a[j]) * f) for j in range(3))
        px[(i, 0) if horizontal else (0, i)] = c
    fill = line.resize((x1 - x0, y1 - y0), Image.Resampling.NEAREST)
    img.paste(fill, (x0, y0), mask.crop(box))


def splash():
    W, H = 3000, 1800
    img = Image.new("RGB", (W, H), BACKGROUND)

    # A soft violet glow behind the centre; it fades to the exact background before the edges,
    # so the image merges with the container around it.
    glow = Image.radial_gradient("L").resize((2400, 1500), Image.Resampling.BICUBIC)
    glow = glow.point(lambda v: int(max(0, 1 - v / 255) ** 2.2 * 90))
    tint = Image.new("RGB", glow.size, (0x3B, 0x1F, 0x7A))
    img.paste(tint, ((W - 2400) // 2, (H - 1500) // 2 - 60), glow)

    # Equaliser bars above the word, like the offline page's bars.
    heights = [90, 150, 230, 300, 200, 260, 170, 110, 60]
    bw, gap = 34, 26
    total = len(heights) * bw + (len(heights) - 1) * gap
    x0, base = (W - total) // 2, 760
    bars = Image.new("L", (W, H), 0)
    bd = ImageDraw.Draw(bars)
    for i, h in enumerate(heights):
        x = x0 + i * (bw + gap)
        bd.rounded_rectangle((x, base - h, x + bw, base), radius=bw // 2, fill=255)
    paint_gradient(img, bars, (x0, base - max(heights), x0 + total, base), VIOLETS, horizontal=False)

    # The word, near-white with a violet halo.
    font = ImageFont.truetype(FONT, 300)
    word = "Quibbet"
    tracking = 14
    widths = [font.getlength(ch) for ch in word]
    text_w = sum(widths) + tracking * (len(word) - 1)
    tx, ty = (W - text_w) / 2, 840
    text = Image.new("L", (W, H), 0)
    td = ImageDraw.Draw(text)
    x = tx
    for ch, cw in zip(word, widths):
        td.text((x, ty), ch, font=font, fill=255)
        x += cw + tracking
    halo = text.filter(ImageFilter.GaussianBlur(40)).point(lambda v: int(v * 0.55))
    img.paste(Image.new("RGB", (W, H), VIOLETS[1]), (0, 0), halo)
    paint_gradient(img, text, text.getbbox(), [WORD_COLOUR, WORD_COLOUR, (0xDD, 0xD6, 0xFE)],
                   horizontal=False)

    # A thin accent line under the word.
    box = (W // 2 - 260, 1250, W // 2 + 260, 1258)
    line = Image.new("L", (W, H), 0)
    ImageDraw.Draw(line).rounded_rectangle(box, radius=4, fill=200)
    paint_gradient(img, line, box, [BACKGROUND, VIOLETS[0], VIOLETS[2], BACKGROUND], horizontal=True)

    return img.convert("RGBA")


ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


def app_icon(size):
    """The launcher and window icon: equaliser bars, as on the splash, on a dark rounded tile.
    Small sizes get fewer, wider bars so they stay legible."""
    big = 1024
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    tile = Image.new("L", (big, big), 0)
    ImageDraw.Draw(tile).rounded_rectangle((40, 40, big - 40, big - 40), radius=200, fill=255)
    img.paste(Image.new("RGB", (big, big), BACKGROUND), (0, 0), tile)

    heights = [0.30, 0.55, 0.80, 0.62, 0.40] if size >= 32 else [0.45, 0.85, 0.60]
    n = len(heights)
    span, base = 700, 800
    bw = span / (n * 1.6 - 0.6)
    x0 = (big - span) / 2
    bars = Image.new("L", (big, big), 0)
    bd = ImageDraw.Draw(bars)
    for i, h in enumerate(heights):
        x = x0 + i * bw * 1.6
        bd.rounded_rectangle((x, base - h * 600, x + bw, base), radius=bw / 2, fill=255)
    paint_gradient(img, bars, (int(x0), base - 600, int(x0 + span) + 1, base), VIOLETS, horizontal=False)
    return img.resize((size, size), Image.Resampling.LANCZOS)


def main():
    icons = {
        "back-button.png": lambda d: arrow(d, True),
        "forward-button.png": lambda d: arrow(d, False),
        "refresh-button.png": refresh,
        "force-button.png": power,
    }
    for name, paint in icons.items():
        icon(paint).save(os.path.join(OUT, name), optimize=True)
    splash().save(os.path.join(OUT, "Quibbet Splash Screen.png"), optimize=True)
    os.makedirs(os.path.join(OUT, "icons"), exist_ok=True)
    for size in ICON_SIZES:
        app_icon(size).save(os.path.join(OUT, "icons", "quibbet-%d.png" % size), optimize=True)


if __name__ == "__main__":
    main()
