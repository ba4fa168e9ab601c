#!/usr/bin/env python3
"""Renders the application icon (tunavo.png): a small green receiver board with a tuning knob,
a chip and an antenna sending out radio waves, on a transparent background.

Drawn at kScale times the final size and shrunk with premultiplied alpha for clean edges.

Usage: make_icon.py [output.png]   (default: tunavo.png next to this script)
"""

import math
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageOps

kSizePx = 128
kScale = 4

kBoard = (8.0, 38.0, 120.0, 116.0)
kBoardCornerPx = 12.0
kBoardDepthPx = 5.0
kWave = (255, 178, 36)
kWaveEdge = (170, 96, 10)
kGold = (232, 190, 92)
kGoldDark = (150, 108, 40)


def px(v):
    return int(round(v * kScale))


def pbox(b):
    return tuple(px(v) for v in b)


def ppts(points):
    return [(px(x), px(y)) for x, y in points]


def gradient(size, direction):
    """An 'L' ramp from 0 to 255: 'v' top to bottom, 'd' top left to lower right."""
    w, h = max(size[0], 1), max(size[1], 1)
    ramp = Image.linear_gradient("L")
    down = ramp.resize((w, h), Image.BILINEAR)
    if direction == "v":
        return down
    across = ramp.transpose(Image.ROTATE_90).transpose(Image.FLIP_LEFT_RIGHT)
    return ImageChops.add(down, across.resize((w, h), Image.BILINEAR), scale=2.0)


def paste_gradient(img, bbox, c0, c1, direction="d", radius=0.0, ellipse=False):
    x0, y0, x1, y1 = pbox(bbox)
    w, h = x1 - x0, y1 - y0
    colours = ImageOps.colorize(gradient((w, h), direction), c0, c1).convert("RGBA")
    mask = Image.new("L", (w, h), 0)
    md = ImageDraw.Draw(mask)
    if ellipse:
        md.ellipse((0, 0, w - 1, h - 1), fill=255)
    else:
        md.rounded_rectangle((0, 0, w - 1, h - 1), radius=px(radius), fill=255)
    img.alpha_composite(Image.composite(colours, Image.new("RGBA", (w, h), (0, 0, 0, 0)), mask),
                        (x0, y0))


def drop_shadow(img, shape_alpha, offset, blur, opacity):
    sh = Image.new("L", img.size, 0)
    sh.paste(shape_alpha, (px(offset[0]), px(offset[1])))
    sh = sh.filter(ImageFilter.GaussianBlur(px(blur))).point(lambda v: int(v * opacity))
    layer = Image.new("RGBA", img.size, (0, 0, 0, 0))
    layer.putalpha(sh)
    img.alpha_composite(layer)


def draw_board(img):
    d = ImageDraw.Draw(img)
    x0, y0, x1, y1 = kBoard
    shape = Image.new("L", img.size, 0)
    ImageDraw.Draw(shape).rounded_rectangle(pbox((x0, y0, x1, y1 + kBoardDepthPx)),
                                            radius=px(kBoardCornerPx), fill=255)
    drop_shadow(img, shape, (1.5, 3.0), 3.0, 0.45)
    # board edge, then the top face
    d.rounded_rectangle(pbox((x0, y0 + kBoardDepthPx, x1, y1 + kBoardDepthPx)),
                        radius=px(kBoardCornerPx), fill=(12, 70, 34, 255))
    paste_gradient(img, (x0, y0, x1, y1), (58, 170, 86), (18, 104, 50), "d",
                   radius=kBoardCornerPx)
    # a soft sheen on the upper left of the board
    sheen = Image.new("L", img.size, 0)
    ImageDraw.Draw(sheen).ellipse(pbox((x0 - 20, y0 - 30, x0 + 70, y0 + 30)), fill=60)
    sheen = sheen.filter(ImageFilter.GaussianBlur(px(8)))
    board_mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(board_mask).rounded_rectangle(pbox((x0, y0, x1, y1)),
                                                 radius=px(kBoardCornerPx), fill=255)
    sheen = ImageChops.multiply(sheen, board_mask)
    white = Image.new("RGBA", img.size, (255, 255, 255, 0))
    white.putalpha(sheen)
    img.alpha_composite(white)

    # copper traces under the mask
    trace = (92, 196, 112, 255)
    for tr in ([(64, 70), (76, 70), (84, 62), (100, 62), (100, 52)],
               [(64, 80), (78, 80), (84, 86)],
               [(36, 98), (36, 106), (60, 106), (68, 98), (76, 98)],
               [(22, 64), (14, 64)]):
        d.line(ppts(tr), fill=trace, width=px(2.2), joint="curve")
    for vx, vy in ((14, 64), (100, 52)):
        d.ellipse(pbox((vx - 2.6, vy - 2.6, vx + 2.6, vy + 2.6)), fill=kGold)
        d.ellipse(pbox((vx - 1.1, vy - 1.1, vx + 1.1, vy + 1.1)), fill=(20, 50, 28, 255))
    # mounting holes
    for hx, hy in ((16, 46), (16, 108), (112, 108)):
        paste_gradient(img, (hx - 4, hy - 4, hx + 4, hy + 4), (250, 220, 140), kGoldDark,
                       ellipse=True)
        d.ellipse(pbox((hx - 2, hy - 2, hx + 2, hy + 2)), fill=(18, 60, 30, 255))


def draw_chip(img):
    d = ImageDraw.Draw(img)
    x0, y0, x1, y1 = 24.0, 56.0, 62.0, 94.0
    pitch, n = 6.0, 5
    for i in range(n):
        o = (y0 + y1) / 2 - pitch * (n - 1) / 2 + i * pitch
        q = (x0 + x1) / 2 - pitch * (n - 1) / 2 + i * pitch
        for b in ((x0 - 4, o - 1.5, x0 + 1, o + 1.5), (x1 - 1, o - 1.5, x1 + 4, o + 1.5),
                  (q - 1.5, y0 - 4, q + 1.5, y0 + 1), (q - 1.5, y1 - 1, q + 1.5, y1 + 4)):
            paste_gradient(img, b, (240, 240, 236), (140, 142, 144), radius=0.6)
    body = Image.new("L", img.size, 0)
    ImageDraw.Draw(body).rounded_rectangle(pbox((x0, y0, x1, y1)), radius=px(3), fill=255)
    drop_shadow(img, body, (1.5, 2.0), 1.6, 0.5)
    paste_gradient(img, (x0, y0, x1, y1), (70, 72, 78), (22, 22, 26), radius=3)
    d.rounded_rectangle(pbox((x0 + 0.8, y0 + 0.8, x1 - 0.8, y1 - 0.8)), radius=px(2.5),
                        outline=(96, 98, 104, 255), width=px(0.8))
    d.ellipse(pbox((x0 + 5, y0 + 5, x0 + 10, y0 + 10)), fill=(14, 14, 16, 255))
    # a stylised marking: two bars of laser etching
    d.rounded_rectangle(pbox((x0 + 9, y0 + 19, x1 - 9, y0 + 22)), radius=px(1.2),
                        fill=(170, 172, 176, 255))
    d.rounded_rectangle(pbox((x0 + 12, y0 + 26, x1 - 12, y0 + 28.5)), radius=px(1.0),
                        fill=(130, 132, 136, 255))


def draw_knob(img):
    d = ImageDraw.Draw(img)
    cx, cy, r = 92.0, 90.0, 17.0
    disc = Image.new("L", img.size, 0)
    ImageDraw.Draw(disc).ellipse(pbox((cx - r, cy - r, cx + r, cy + r)), fill=255)
    drop_shadow(img, disc, (2.0, 3.0), 2.5, 0.55)
    # knurled rim, then the cap
    paste_gradient(img, (cx - r, cy - r, cx + r, cy + r), (120, 124, 132), (30, 32, 36),
                   ellipse=True)
    for i in range(36):
        a = i * math.pi * 2 / 36
        d.line(ppts([(cx + (r - 3) * math.cos(a), cy + (r - 3) * math.sin(a)),
                     (cx + (r - 0.4) * math.cos(a), cy + (r - 0.4) * math.sin(a))]),
               fill=(24, 24, 28, 255), width=px(0.7))
    rc = r - 4
    paste_gradient(img, (cx - rc, cy - rc, cx + rc, cy + rc), (210, 214, 222), (88, 92, 100),
                   ellipse=True)
    # indicator
    d.line(ppts([(cx - 3.5, cy - 3.5), (cx - 9, cy - 9)]), fill=(255, 150, 30, 255),
           width=px(2.6))


def draw_antenna(img):
    d = ImageDraw.Draw(img)
    bx, by = 100.0, 52.0
    tx, ty = 100.0, 19.0
    # socket on the board, telescopic rod, ball tip
    rod = Image.new("L", img.size, 0)
    ImageDraw.Draw(rod).line(ppts([(bx, by), (tx, ty)]), fill=255, width=px(3.2))
    drop_shadow(img, rod, (2.0, 1.5), 1.2, 0.35)
    paste_gradient(img, (bx - 1.6, ty, bx + 1.6, by), (248, 250, 252), (120, 124, 130), "d")
    paste_gradient(img, (bx - 2.4, ty + 14, bx + 2.4, ty + 16), (250, 250, 252),
                   (130, 134, 140), "d", radius=0.5)
    paste_gradient(img, (bx - 5, by - 4, bx + 5, by + 3), (90, 92, 98), (20, 20, 24), "d",
                   radius=1.5)
    paste_gradient(img, (tx - 4.2, ty - 4.2, tx + 4.2, ty + 4.2), (255, 255, 255),
                   (130, 134, 140), "d", ellipse=True)
    # radio waves around the tip
    for r, w in ((10.0, 3.6), (18.0, 3.6)):
        for start, end in ((-52, 52), (128, 232)):
            box = pbox((tx - r, ty - r, tx + r, ty + r))
            d.arc(box, start, end, fill=kWaveEdge + (255,), width=px(w + 1.4))
    for r, w in ((10.0, 3.6), (18.0, 3.6)):
        for start, end in ((-50, 50), (130, 230)):
            box = pbox((tx - r + 0.7, ty - r + 0.7, tx + r - 0.7, ty + r - 0.7))
            d.arc(box, start, end, fill=kWave + (255,), width=px(w))


def render():
    img = Image.new("RGBA", (px(kSizePx), px(kSizePx)), (0, 0, 0, 0))
    draw_board(img)
    draw_chip(img)
    draw_knob(img)
    draw_antenna(img)
    small = img.convert("RGBa").resize((kSizePx, kSizePx), Image.LANCZOS)
    return small.convert("RGBA")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "tunavo.png")
    icon = render()
    icon.save(out, "PNG", optimize=True)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
