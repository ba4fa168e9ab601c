#!/usr/bin/env python3
"""Renders the start panel picture of the receiver board (board.jpg).

The picture is drawn, not photographed: a green board with the USB socket, the FT232RL bit-bang
chip, the Si4735 tuner, its 4 MHz crystal, the antenna header and the audio jack, lit like a
product photo on a grey desk. Everything is drawn at kScale times the final size and shrunk at
the end, which gives smooth edges and small legible markings. The output is deterministic: the
grain comes from a seeded generator.

Usage: make_board_photo.py [output.jpg]   (default: board.jpg next to this script)
"""

import math
import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont, ImageOps

kWidthPx = 313
kHeightPx = 212
kScale = 4  # drawing is done at this multiple of the final size
kSeed = 4735
kJpegQuality = 90

# A point of a part that stands kHeight px above the board is drawn shifted by
# (kRise[0] * height, kRise[1] * height): the camera looks from the front left, slightly above.
kRise = (0.14, -0.24)
# Shadows fall to the lower right; a part of height h casts a shadow kShadow * h long.
kShadow = (0.42, 0.34)

# Board outline in final pixels.
kBoard = (24.0, 21.0, 288.0, 183.0)
kBoardCornerPx = 7.0
kBoardThicknessPx = 2.6

kMask = (22, 98, 52)  # solder mask over bare laminate
kMaskCopper = (36, 122, 62)  # solder mask over copper
kBoardEdge = (150, 146, 96)  # cut FR4 laminate
kSilk = (236, 236, 226)
kGold = (214, 178, 96)
kGoldDark = (150, 112, 48)
kTin = (206, 206, 200)
kTinDark = (120, 122, 122)
kChipTop = (34, 34, 36)
kChipSide = (22, 22, 24)
kMarking = (214, 214, 206)


def px(v):
    """Final pixels to drawing pixels."""
    return int(round(v * kScale))


def pbox(b):
    return tuple(px(v) for v in b)


def ppts(points):
    return [(px(x), px(y)) for x, y in points]


def font(names, size_px):
    for name in names:
        try:
            return ImageFont.truetype(name, px(size_px))
        except OSError:
            continue
    return ImageFont.load_default()


def sans_bold(size_px):
    return font(["DejaVuSans-Bold.ttf", "LiberationSans-Bold.ttf"], size_px)


def sans_cond(size_px):
    return font(["DejaVuSansCondensed-Bold.ttf", "DejaVuSans-Bold.ttf"], size_px)


# --- Gradients ------------------------------------------------------------------------------


def gradient(size, direction):
    """An 'L' ramp 0..255: 'v' top to bottom, 'h' left to right, 'd' top left to lower right."""
    w, h = max(size[0], 1), max(size[1], 1)
    ramp = Image.linear_gradient("L")
    if direction == "v":
        return ramp.resize((w, h), Image.BILINEAR)
    across = ramp.transpose(Image.ROTATE_90).transpose(Image.FLIP_LEFT_RIGHT)
    if direction == "h":
        return across.resize((w, h), Image.BILINEAR)
    down = ramp.resize((w, h), Image.BILINEAR)
    return ImageChops.add(down, across.resize((w, h), Image.BILINEAR), scale=2.0)


def paste_gradient(img, bbox, c0, c1, direction="d", radius=0.0, shape=None):
    """Fills bbox (final pixels) with a colour ramp, clipped to a rounded rectangle or ellipse."""
    x0, y0, x1, y1 = pbox(bbox)
    w, h = x1 - x0, y1 - y0
    if w <= 0 or h <= 0:
        return
    colours = ImageOps.colorize(gradient((w, h), direction), c0, c1)
    mask = Image.new("L", (w, h), 0)
    md = ImageDraw.Draw(mask)
    if shape == "ellipse":
        md.ellipse((0, 0, w - 1, h - 1), fill=255)
    else:
        md.rounded_rectangle((0, 0, w - 1, h - 1), radius=px(radius), fill=255)
    img.paste(colours, (x0, y0), mask)


def shade(c, f):
    return tuple(max(0, min(255, int(round(v * f)))) for v in c)


# --- Parts standing on the board --------------------------------------------------------------


class Scene:
    """The board layer with its shadow mask; parts are drawn in back-to-front order."""

    def __init__(self, size):
        self.img = Image.new("RGBA", size, (0, 0, 0, 0))
        self.draw = ImageDraw.Draw(self.img)
        self.shadow = Image.new("L", size, 0)
        self.shadow_draw = ImageDraw.Draw(self.shadow)

    def cast(self, bbox, height, radius=0.0, strength=200):
        """Marks the shadow of a block of the given footprint and height."""
        steps = max(2, int(height))
        for i in range(steps + 1):
            t = i / steps
            dx, dy = kShadow[0] * height * t, kShadow[1] * height * t
            b = (bbox[0] + dx, bbox[1] + dy, bbox[2] + dx, bbox[3] + dy)
            self.shadow_draw.rounded_rectangle(pbox(b), radius=px(radius), fill=strength)

    def block(self, bbox, height, top, side, radius=0.0, top_dir="d"):
        """A box seen from the front left: its sides are swept up from the footprint, then the
        top face is laid on. top and side are (light, dark) colour pairs; side[1] is the colour
        at the foot. Returns the bbox of the top face.
        """
        x0, y0, x1, y1 = bbox
        dx, dy = kRise[0] * height, kRise[1] * height
        steps = max(2, int(math.ceil(height * kScale * 0.3)))
        for i in range(steps):
            t = i / steps
            c = tuple(int(side[1][k] + (side[0][k] - side[1][k]) * t) for k in range(3))
            b = (x0 + dx * t, y0 + dy * t, x1 + dx * t, y1 + dy * t)
            self.draw.rounded_rectangle(pbox(b), radius=px(radius), fill=c)
        tb = (x0 + dx, y0 + dy, x1 + dx, y1 + dy)
        paste_gradient(self.img, tb, top[0], top[1], top_dir, radius=radius)
        return tb

    def text(self, xy, s, fnt, fill, anchor="mm", angle=0):
        if angle == 0:
            self.draw.text(pbox(xy), s, font=fnt, fill=fill, anchor=anchor)
            return
        bb = self.draw.textbbox((0, 0), s, font=fnt, anchor="lt")
        tile = Image.new("L", (bb[2] + 4, bb[3] + 4), 0)
        ImageDraw.Draw(tile).text((2, 2), s, font=fnt, fill=255, anchor="lt")
        tile = tile.rotate(angle, expand=True, resample=Image.BICUBIC)
        x, y = pbox(xy)
        solid = Image.new("RGBA", tile.size, fill)
        self.img.paste(solid, (x - tile.width // 2, y - tile.height // 2), tile)


def ssop(scene, cx, cy, body_w, body_h, pins_per_side, pitch, lines, fnt):
    """A gull-wing SSOP package, long side horizontal, pin 1 at the lower left."""
    x0, y0 = cx - body_w / 2, cy - body_h / 2
    x1, y1 = cx + body_w / 2, cy + body_h / 2
    lead_len, lead_w = 5.2, pitch * 0.48
    span = pitch * (pins_per_side - 1)
    d = scene.draw
    for i in range(pins_per_side):
        lx = cx - span / 2 + i * pitch
        for top_side in (True, False):
            if top_side:
                pad = (lx - lead_w * 0.75, y0 - lead_len - 1.2, lx + lead_w * 0.75, y0 - 0.8)
                lead = (lx - lead_w / 2, y0 - lead_len, lx + lead_w / 2, y0 + 0.5)
            else:
                pad = (lx - lead_w * 0.75, y1 + 0.8, lx + lead_w * 0.75, y1 + lead_len + 1.2)
                lead = (lx - lead_w / 2, y1 - 0.5, lx + lead_w / 2, y1 + lead_len)
            d.rectangle(pbox(pad), fill=shade(kTin, 0.82))
            paste_gradient(scene.img, lead, kTin, kTinDark, "v" if top_side else "d")
            # the bend of the gull wing catches the light
            by = lead[1] + 1.3 if top_side else lead[3] - 2.2
            d.rectangle(pbox((lead[0], by, lead[2], by + 0.9)), fill=(238, 238, 234))
    scene.cast((x0, y0, x1, y1), 6, radius=0.6)
    top = scene.block((x0, y0, x1, y1), 6, ((52, 52, 55), (26, 26, 28)),
                      ((60, 60, 62), (14, 14, 15)), radius=0.6)
    tx0, ty0, tx1, ty1 = top
    # pin 1 dimple and the moulding marks
    r = 1.5
    d.ellipse(pbox((tx0 + 2.2, ty1 - 2.2 - 2 * r, tx0 + 2.2 + 2 * r, ty1 - 2.2)),
              fill=(18, 18, 19), outline=(64, 64, 66))
    n = len(lines)
    line_h = fnt.size / kScale * 1.12
    for i, s in enumerate(lines):
        y = (ty0 + ty1) / 2 + (i - (n - 1) / 2) * line_h
        scene.text(((tx0 + tx1) / 2 + 0.6, y), s, fnt, kMarking)


def smd(scene, cx, cy, kind, vertical=False):
    """An 0603/0805 resistor ('r'), capacitor ('c') or LED ('led') with its two tinned ends."""
    length, width = (8.0, 4.4) if kind != "c6" else (6.4, 3.4)
    if vertical:
        b = (cx - width / 2, cy - length / 2, cx + width / 2, cy + length / 2)
    else:
        b = (cx - length / 2, cy - width / 2, cx + length / 2, cy + width / 2)
    pad_ext = 1.0
    d = scene.draw
    if vertical:
        pads = [(b[0] - 0.6, b[1] - pad_ext, b[2] + 0.6, b[1] + 2.4),
                (b[0] - 0.6, b[3] - 2.4, b[2] + 0.6, b[3] + pad_ext)]
    else:
        pads = [(b[0] - pad_ext, b[1] - 0.6, b[0] + 2.4, b[3] + 0.6),
                (b[2] - 2.4, b[1] - 0.6, b[2] + pad_ext, b[3] + 0.6)]
    for p in pads:
        paste_gradient(scene.img, p, (232, 232, 226), (150, 150, 146), "d", radius=0.7)
    h = 2.6
    scene.cast(b, h, radius=0.4, strength=150)
    if kind == "r":
        top, side = ((44, 44, 46), (22, 22, 24)), ((30, 30, 32), (12, 12, 12))
    elif kind == "led":
        top, side = ((150, 226, 150), (60, 160, 80)), ((110, 190, 110), (40, 110, 50))
    else:
        top, side = ((190, 150, 104), (132, 98, 62)), ((150, 116, 78), (96, 70, 44))
    tb = scene.block(b, h, top, side, radius=0.5)
    caps = 1.7
    if vertical:
        ends = [(tb[0], tb[1], tb[2], tb[1] + caps), (tb[0], tb[3] - caps, tb[2], tb[3])]
    else:
        ends = [(tb[0], tb[1], tb[0] + caps, tb[3]), (tb[2] - caps, tb[1], tb[2], tb[3])]
    for e in ends:
        paste_gradient(scene.img, e, (240, 240, 236), (150, 152, 150), "d", radius=0.4)
    if kind == "led":
        c = ((tb[0] + tb[2]) / 2, (tb[1] + tb[3]) / 2)
        d.ellipse(pbox((c[0] - 1.3, c[1] - 1.3, c[0] + 1.3, c[1] + 1.3)), fill=(246, 255, 240))
    return b


def sot23(scene, cx, cy):
    body = (cx - 4.6, cy - 2.6, cx + 4.6, cy + 2.6)
    d = scene.draw
    for lx, top_side in ((cx - 3.0, False), (cx + 3.0, False), (cx, True)):
        if top_side:
            lead = (lx - 0.9, body[1] - 2.6, lx + 0.9, body[1] + 0.4)
        else:
            lead = (lx - 0.9, body[3] - 0.4, lx + 0.9, body[3] + 2.6)
        d.rectangle(pbox((lead[0] - 0.5, lead[1] - 0.6, lead[2] + 0.5, lead[3] + 0.6)),
                    fill=shade(kTin, 0.8))
        paste_gradient(scene.img, lead, kTin, kTinDark, "d")
    scene.cast(body, 4.5, radius=0.4)
    scene.block(body, 4.5, ((50, 50, 53), (26, 26, 28)), ((58, 58, 60), (14, 14, 15)), radius=0.4)


# --- The board ---------------------------------------------------------------------------------


def draw_base(scene):
    """Laminate edge, solder mask, copper under the mask, pads and the silkscreen."""
    d = scene.draw
    bx0, by0, bx1, by1 = kBoard
    t = kBoardThicknessPx
    # the cut edge of the board, seen below the front and left of the top face
    d.rounded_rectangle(pbox((bx0 - 0.2, by0 + t, bx1, by1 + t)), radius=px(kBoardCornerPx),
                        fill=kBoardEdge)
    paste_gradient(scene.img, (bx0, by1 - kBoardCornerPx, bx1, by1 + t), (178, 172, 118),
                   (112, 110, 70), "h", radius=kBoardCornerPx)
    d.rounded_rectangle(pbox(kBoard), radius=px(kBoardCornerPx), fill=kMask)

    # copper pour along the edges and traces, visible as lighter green under the mask
    traces = [
        # USB data and power into the FT232RL
        [(50, 66), (64, 66), (70, 60), (80, 60)],
        [(50, 71), (66, 71), (72, 65), (80, 65)],
        [(50, 76), (62, 76), (66, 80), (66, 104), (72, 110)],
        # bit-bang lines: SCL, SDA and RST to the tuner
        [(118, 93), (118, 102), (128, 112), (150, 112), (156, 118), (160, 118)],
        [(110, 93), (110, 104), (124, 118), (146, 118), (152, 124), (165, 124)],
        [(102, 93), (102, 106), (122, 126), (140, 126)],
        [(140, 126), (148, 134), (168, 134), (171, 131)],
        # the crystal feeds the tuner's reference input
        [(196, 148), (228, 148), (232, 144), (232, 130), (226, 124), (215, 124)],
        # audio out to the jack
        [(203, 96), (203, 86), (214, 76), (240, 76), (250, 86), (250, 118)],
        [(197, 96), (197, 84), (211, 70), (252, 70), (262, 80), (262, 118)],
        # antenna inputs
        [(181, 96), (181, 62), (200, 44), (236, 44)],
        [(187, 96), (187, 66), (204, 50), (250, 50)],
        # supply and decoupling
        [(90, 44), (142, 44), (150, 52), (150, 86), (158, 94)],
        [(86, 93), (86, 104), (78, 112), (78, 128)],
        [(126, 54), (126, 40), (132, 34), (200, 34)],
        [(44, 118), (58, 132), (150, 132)],
    ]
    for tr in traces:
        d.line(ppts(tr), fill=kMaskCopper, width=px(1.5), joint="curve")
    for tr in ([(40, 40), (40, 50)], [(30, 100), (30, 150)]):
        d.line(ppts(tr), fill=kMaskCopper, width=px(1.5), joint="curve")
    # a ground pour strip along the bottom edge
    d.rounded_rectangle(pbox((bx0 + 4, by1 - 9, bx1 - 4, by1 - 4)), radius=px(2),
                        fill=kMaskCopper)
    d.rounded_rectangle(pbox((bx0 + 4, by0 + 4, bx0 + 9, by1 - 4)), radius=px(2),
                        fill=kMaskCopper)

    vias = [(66, 104), (78, 128), (140, 126), (232, 137), (150, 86), (40, 40), (30, 100),
            (44, 118), (200, 34), (158, 160), (122, 160), (262, 165), (236, 100), (96, 150),
            (230, 60), (110, 38), (214, 112)]
    for vx, vy in vias:
        d.ellipse(pbox((vx - 2.0, vy - 2.0, vx + 2.0, vy + 2.0)), fill=kMaskCopper)
        d.ellipse(pbox((vx - 1.1, vy - 1.1, vx + 1.1, vy + 1.1)), fill=(16, 40, 24))

    # mounting holes: gold ring, drill open to the desk
    for hx, hy in ((33, 30), (279, 30), (33, 174), (279, 174)):
        paste_gradient(scene.img, (hx - 5.2, hy - 5.2, hx + 5.2, hy + 5.2), (238, 206, 128),
                       kGoldDark, "d", shape="ellipse")
        d.ellipse(pbox((hx - 3.1, hy - 3.1, hx + 3.1, hy + 3.1)), fill=(0, 0, 0, 0))

    # silkscreen
    silk = kSilk
    w = px(0.55)
    d.rounded_rectangle(pbox((72, 45, 140, 93)), radius=px(1), outline=silk, width=w)
    d.ellipse(pbox((68, 95, 71, 98)), fill=silk)
    d.rounded_rectangle(pbox((165, 94, 221, 128)), radius=px(1), outline=silk, width=w)
    d.ellipse(pbox((161, 129, 164, 132)), fill=silk)
    scene.text((106, 99.5), "U1", sans_bold(4.2), silk)
    scene.text((193, 90), "U2", sans_bold(4.2), silk)
    scene.text((190, 163), "Y1  4 MHz", sans_bold(4.0), silk)
    scene.text((36, 98), "USB", sans_bold(4.6), silk, angle=90)
    scene.text((254, 167), "AUDIO", sans_bold(4.6), silk)
    scene.text((221, 40), "ANT", sans_bold(5.0), silk)
    for i, s in enumerate(("FM", "AM", "GND")):
        scene.text((237 + i * 13, 53), s, sans_cond(3.2), silk)
    scene.text((58, 32), "PWR", sans_bold(3.6), silk)
    scene.text((45, 150), "TUNAVO", sans_bold(12.5), silk, anchor="lm")
    scene.text((46, 164), "FM/AM RX  \u00b7  USB", sans_bold(5.2), silk, anchor="lm")
    scene.text((46, 172), "rev 1.2", sans_cond(3.8), silk, anchor="lm")
    # a little broadcast mark next to the name
    cx, cy = 137, 146
    d.ellipse(pbox((cx - 1.6, cy - 1.6, cx + 1.6, cy + 1.6)), fill=silk)
    for r in (4.5, 8.0, 11.5):
        d.arc(pbox((cx - r, cy - r, cx + r, cy + r)), -50, 50, fill=silk, width=px(1.0))
        d.arc(pbox((cx - r, cy - r, cx + r, cy + r)), 130, 230, fill=silk, width=px(1.0))
    # crystal outline and the jack's keep-out line
    d.rounded_rectangle(pbox((159, 130, 225, 157)), radius=px(8), outline=silk, width=w)
    d.line(ppts([(240, 112), (240, 160)]), fill=silk, width=w)


def draw_usb(scene):
    """Mini-B socket over the left edge, mouth facing out of the board."""
    x0, y0, x1, y1 = 15.0, 58.0, 52.0, 88.0
    d = scene.draw
    # soldered tabs of the shell
    for ty in (y0 - 4.5, y1 + 0.5):
        d.rectangle(pbox((38, ty - 0.6, 50, ty + 4.6)), fill=shade(kTin, 0.78))
        paste_gradient(scene.img, (39.5, ty, 48.5, ty + 4.0), kTin, kTinDark, "d")
    # signal leads at the back
    for i in range(5):
        ly = 64.5 + i * 2.5
        d.rectangle(pbox((51, ly - 0.6, 57, ly + 0.6)), fill=kTin)
    h = 16
    scene.cast((x0, y0, x1, y1), h, radius=1.0)
    tb = scene.block((x0, y0, x1, y1), h, ((236, 238, 240), (128, 132, 138)),
                     ((200, 204, 208), (88, 92, 96)), radius=1.2)
    tx0, ty0, tx1, ty1 = tb
    # the folded lip of the mouth, stamped ribs and the latch windows
    paste_gradient(scene.img, (tx0, ty0, tx0 + 4.5, ty1), (150, 154, 160), (230, 232, 236), "h",
                   radius=1.0)
    d.line(ppts([(tx0 + 4.8, ty0 + 1), (tx0 + 4.8, ty1 - 1)]), fill=(96, 100, 106), width=px(0.5))
    for ry in (ty0 + 8, ty1 - 8):
        paste_gradient(scene.img, (tx0 + 10, ry - 1.2, tx1 - 6, ry + 1.2), (250, 250, 252),
                       (150, 154, 160), "v", radius=1.0)
    for lx in (tx0 + 14, tx0 + 24):
        d.rectangle(pbox((lx, (ty0 + ty1) / 2 - 2.2, lx + 5, (ty0 + ty1) / 2 + 2.2)),
                    fill=(70, 74, 80))
    # the dark mouth seen over the lip
    my = (ty0 + ty1) / 2
    d.polygon(ppts([(x0 - 0.6, my - 8), (x0 + 1.6, my - 9.5), (x0 + 1.6, my + 9.5),
                    (x0 - 0.6, my + 8)]), fill=(18, 18, 20))


def draw_crystal(scene):
    """HC-49/US can on two leads."""
    x0, y0, x1, y1 = 161.0, 133.5, 223.0, 154.0
    d = scene.draw
    for lx in (176, 208):
        d.ellipse(pbox((lx - 3, 143.5 - 3, lx + 3, 143.5 + 3)), fill=kGold)
    h = 17
    scene.cast((x0, y0, x1, y1), h, radius=9)
    tb = scene.block((x0, y0, x1, y1), h, ((246, 247, 250), (136, 140, 146)),
                     ((196, 200, 206), (92, 96, 100)), radius=10)
    tx0, ty0, tx1, ty1 = tb
    # rolled rim, a specular streak along the can and the marking
    d.rounded_rectangle(pbox((tx0 + 1.6, ty0 + 1.6, tx1 - 1.6, ty1 - 1.6)), radius=px(8.5),
                        outline=(168, 172, 178), width=px(0.7))
    paste_gradient(scene.img, (tx0 + 8, ty0 + 3.5, tx1 - 10, ty0 + 6.5), (255, 255, 255),
                   (205, 208, 214), "h", radius=1.5)
    cx, cy = (tx0 + tx1) / 2, (ty0 + ty1) / 2 + 1.8
    scene.text((cx, cy), "4.000", sans_bold(6.4), (58, 60, 66))
    scene.text((cx, cy + 6.0), "SJK 23", sans_cond(3.4), (90, 92, 98))


def draw_jack(scene):
    """3.5 mm stereo jack over the right edge."""
    x0, y0, x1, y1 = 244.0, 117.0, 284.0, 149.0
    d = scene.draw
    for px_, py_ in ((248, 114.0), (270, 114.0), (256, 151.0), (278, 151.0)):
        d.rectangle(pbox((px_ - 2.6, py_ - 2.0, px_ + 2.6, py_ + 2.0)), fill=shade(kTin, 0.8))
        paste_gradient(scene.img, (px_ - 1.8, py_ - 1.6, px_ + 1.8, py_ + 1.6), kTin, kTinDark,
                       "d")
    h = 24
    # the barrel reaches past the edge of the board
    barrel = (x1 - 1, 123.5, 299.0, 142.5)
    scene.cast((x0, y0, barrel[2], y1), h, radius=1.5)
    scene.block(barrel, h * 0.8, ((62, 62, 66), (14, 14, 16)), ((36, 36, 38), (8, 8, 9)),
                radius=2.0, top_dir="v")
    tb = scene.block((x0, y0, x1, y1), h, ((60, 60, 64), (22, 22, 24)),
                     ((40, 40, 42), (10, 10, 11)), radius=1.5)
    tx0, ty0, tx1, ty1 = tb
    # moulded recess and the light on the barrel
    d.rounded_rectangle(pbox((tx0 + 4, ty0 + 4, tx1 - 6, ty1 - 4)), radius=px(1.5),
                        outline=(70, 70, 74), width=px(0.6))
    rx = kRise[0] * h * 0.8
    ry = kRise[1] * h * 0.8
    paste_gradient(scene.img, (x1 + rx, 127.0 + ry, barrel[2] + rx - 0.5, 129.5 + ry),
                   (150, 150, 156), (70, 70, 74), "h", radius=1.0)
    # the socket's mouth on the end face
    ex = barrel[2] + rx
    d.ellipse(pbox((ex - 3.0, 133 + ry - 6.0, ex + 1.2, 133 + ry + 6.0)), fill=(30, 30, 32))
    d.ellipse(pbox((ex - 2.2, 133 + ry - 3.4, ex + 0.6, 133 + ry + 3.4)), fill=(4, 4, 5))


def draw_header(scene):
    """Three-pin antenna header: black plastic strip with square gold pins."""
    x0, y0, x1, y1 = 229.0, 38.0, 271.0, 50.0
    d = scene.draw
    h_base = 12
    scene.cast((x0, y0, x1, y1), h_base, radius=0.5)
    tb = scene.block((x0, y0, x1, y1), h_base, ((56, 56, 60), (24, 24, 26)),
                     ((40, 40, 42), (10, 10, 11)), radius=0.5)
    tx0, ty0, tx1, ty1 = tb
    for i in range(3):
        cx = tx0 + 7.5 + i * 13.5
        cy = (ty0 + ty1) / 2
        d.rectangle(pbox((cx - 6.5, ty0 + 0.8, cx - 6.2, ty1 - 0.8)), fill=(18, 18, 19))
        h_pin = 30
        # shadow of the pin on the board
        sx, sy = kShadow[0] * (h_pin + h_base), kShadow[1] * (h_pin + h_base)
        scene.shadow_draw.line(pbox((cx - kRise[0] * h_base, cy - kRise[1] * h_base,
                                     cx + sx, cy + sy)), fill=150, width=px(2.2))
        top = (cx + kRise[0] * h_pin, cy + kRise[1] * h_pin)
        pw = 1.8
        body = [(cx - pw, cy), (cx + pw, cy), (top[0] + pw, top[1]), (top[0] - pw, top[1])]
        d.polygon(ppts(body), fill=kGoldDark)
        d.polygon(ppts([(cx - pw, cy), (cx - 0.2, cy), (top[0] - 0.2, top[1]),
                        (top[0] - pw, top[1])]), fill=(240, 206, 120))
        d.line(ppts([(cx - pw + 0.5, cy), (top[0] - pw + 0.5, top[1])]), fill=(255, 240, 190),
               width=px(0.5))
        paste_gradient(scene.img, (top[0] - pw, top[1] - pw, top[0] + pw, top[1] + pw),
                       (255, 236, 170), (190, 150, 70), "d", radius=0.4)


def draw_parts(scene):
    draw_usb(scene)
    ssop(scene, 106, 69, 52, 28, 14, 3.5, ["FTDI", "FT232RL", "2327-C"], sans_cond(5.0))
    ssop(scene, 193, 111, 44, 19, 12, 3.4, ["Si4735", "D60-GU"], sans_cond(5.0))
    draw_crystal(scene)
    draw_jack(scene)
    draw_header(scene)
    sot23(scene, 80, 118)
    smd(scene, 48, 36, "led")
    passives = [
        (84, 36, "c", False), (98, 36, "r", False), (142, 62, "c", True), (142, 77, "c", True),
        (62, 96, "r", True), (62, 110, "r", True), (92, 118, "c", False), (72, 124, "c", True),
        (150, 100, "r", True), (158, 100, "r", True), (150, 118, "c", True), (222, 103, "c", True),
        (230, 103, "c", True), (232, 120, "c", True), (220, 88, "r", False), (236, 88, "r", False),
        (208, 60, "c", False), (224, 60, "c", False), (170, 84, "c", False), (231, 160, "r", True),
        (122, 140, "c", False), (132, 120, "r", False), (118, 32, "c", False),
    ]
    for cx, cy, kind, vertical in passives:
        smd(scene, cx, cy, kind, vertical)


# --- Camera ------------------------------------------------------------------------------------


def solve(a, b):
    """Gaussian elimination for the small perspective system."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(n):
            if r != c:
                f = m[r][c] / m[c][c]
                for k in range(c, n + 1):
                    m[r][k] -= f * m[c][k]
    return [m[i][n] / m[i][i] for i in range(n)]


def perspective_coeffs(dst, src):
    """Coefficients for Image.transform that move the src corners to the dst corners."""
    a, b = [], []
    for (x, y), (u, v) in zip(dst, src):
        a.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        b.append(u)
        a.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        b.append(v)
    return solve(a, b)


def camera(layer):
    """A slight keystone and tilt, as from a camera held a little in front of the board."""
    w, h = layer.size
    src = [(0, 0), (w, 0), (w, h), (0, h)]
    dst = [(0.028 * w, 0.018 * h), (0.968 * w, 0.004 * h), (1.006 * w, 0.99 * h),
           (-0.004 * w, 1.004 * h)]
    return layer.transform((w, h), Image.PERSPECTIVE, perspective_coeffs(dst, src),
                           Image.BICUBIC)


# --- Picture -----------------------------------------------------------------------------------


def desk(size):
    """A warm grey desk, brighter at the upper left where the light comes from."""
    w, h = size
    g = gradient((w, h), "d")
    base = ImageOps.colorize(g, (212, 209, 202), (150, 147, 141))
    spot = Image.radial_gradient("L").resize((w * 2, h * 2), Image.BILINEAR)
    spot = spot.crop((int(w * 0.75), int(h * 0.8), int(w * 1.75), int(h * 1.8)))
    light = ImageOps.invert(spot).point(lambda v: int(v * 0.22))
    return Image.composite(Image.new("RGB", size, (236, 234, 228)), base, light)


def lighting(board):
    """Falloff of the key light across the board and the sheen of the glossy mask."""
    w, h = board.size
    fall = gradient((w, h), "d").point(lambda v: 255 - int(v * 0.24))
    rgb = ImageChops.multiply(board.convert("RGB"), Image.merge("RGB", (fall, fall, fall)))
    sheen = Image.new("L", (w, h), 0)
    ImageDraw.Draw(sheen).ellipse((int(w * 0.02), int(-h * 0.35), int(w * 0.62), int(h * 0.42)),
                                  fill=38)
    sheen = sheen.filter(ImageFilter.GaussianBlur(px(22)))
    sheen = ImageChops.multiply(sheen, board.getchannel("A"))
    rgb = Image.composite(Image.new("RGB", (w, h), (255, 255, 250)), rgb, sheen)
    out = rgb.convert("RGBA")
    out.putalpha(board.getchannel("A"))
    return out


def grain(img, rng):
    """Sensor noise: mostly luminance, a little chroma."""
    w, h = img.size
    n = w * h
    luma = [int(max(0, min(255, 128 + rng.gauss(0, 3.2)))) for _ in range(n)]
    bands = []
    for _ in range(3):
        b = bytes(max(0, min(255, luma[i] + int(rng.gauss(0, 1.3)))) for i in range(n))
        bands.append(Image.frombytes("L", (w, h), b))
    noise = Image.merge("RGB", bands)
    return ImageChops.add(img, noise, scale=1.0, offset=-128)


def vignette(img):
    w, h = img.size
    r = Image.radial_gradient("L").resize((int(w * 1.25), int(h * 1.45)), Image.BILINEAR)
    r = r.crop(((r.width - w) // 2, (r.height - h) // 2, (r.width - w) // 2 + w,
                (r.height - h) // 2 + h))
    dark = r.point(lambda v: max(0, int((v - 150) * 0.75)))
    return Image.composite(Image.new("RGB", img.size, (40, 38, 36)), img, dark)


def render():
    size = (px(kWidthPx), px(kHeightPx))
    scene = Scene(size)
    draw_base(scene)
    # parts first cast their shadows onto the bare board, then are drawn over them
    parts = Scene(size)
    draw_parts(parts)
    shadow = parts.shadow.filter(ImageFilter.GaussianBlur(px(1.6)))
    shadow = ImageChops.multiply(shadow, scene.img.getchannel("A"))
    shadow = shadow.point(lambda v: int(v * 0.62))
    base_rgb = Image.composite(Image.new("RGB", size, (4, 16, 8)), scene.img.convert("RGB"),
                               shadow)
    base = base_rgb.convert("RGBA")
    base.putalpha(scene.img.getchannel("A"))
    base.alpha_composite(parts.img)
    board = camera(lighting(base))

    alpha = board.getchannel("A")
    soft = Image.new("L", size, 0)
    soft.paste(alpha, (px(5), px(6)))
    soft = soft.filter(ImageFilter.GaussianBlur(px(6))).point(lambda v: int(v * 0.55))
    contact = Image.new("L", size, 0)
    contact.paste(alpha, (px(1.2), px(1.8)))
    contact = contact.filter(ImageFilter.GaussianBlur(px(1.4))).point(lambda v: int(v * 0.6))
    ground = desk(size)
    ground = Image.composite(Image.new("RGB", size, (58, 54, 50)), ground, soft)
    ground = Image.composite(Image.new("RGB", size, (40, 38, 34)), ground, contact)
    ground.paste(board.convert("RGB"), (0, 0), alpha)

    photo = ground.resize((kWidthPx, kHeightPx), Image.LANCZOS)
    photo = photo.filter(ImageFilter.UnsharpMask(radius=1.0, percent=35, threshold=2))
    photo = vignette(photo)
    photo = grain(photo, random.Random(kSeed))
    return photo


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "board.jpg")
    photo = render()
    assert photo.size == (kWidthPx, kHeightPx)
    photo.save(out, "JPEG", quality=kJpegQuality, subsampling=2, progressive=False,
               optimize=False)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
