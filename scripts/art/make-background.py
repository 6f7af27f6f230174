#!/usr/bin/python3
"""Draws the wizard page's background: a straight road running to a glowing
horizon under a purple-to-pink dusk sky, low buildings on both sides.

Writes a lossless PNG; cwebp turns it into the page's WebP picture.
Usage: make-background.py <out.png>
"""
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

W, H = 1920, 1080
HORIZON = 610
VX = W // 2
rng = random.Random(47940)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def gradient(draw, y0, y1, stops):
    for y in range(y0, y1):
        t = (y - y0) / max(1, y1 - y0 - 1)
        for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
            if p0 <= t <= p1:
                draw.line([(0, y), (W, y)], fill=mix(c0, c1, (t - p0) / (p1 - p0)))
                break


def glow(img, box, colour, blur, alpha):
    layer = Image.new("RGBA", img.size, colour + (0,))
    d = ImageDraw.Draw(layer)
    d.ellipse(box, fill=colour + (alpha,))
    layer = layer.filter(ImageFilter.GaussianBlur(blur))
    img.alpha_composite(layer)


def buildings(img, side):
    d = ImageDraw.Draw(img)
    x = 0 if side < 0 else W
    edge = VX - 190 if side < 0 else VX + 190
    while (x < edge) if side < 0 else (x > edge):
        # Buildings shrink towards the horizon so the street keeps its depth.
        dist = abs(x - VX) / (W / 2)
        w = int(rng.randint(70, 150) * (0.45 + dist))
        h = int(rng.randint(40, 120) * (0.35 + dist * 1.2))
        x0, x1 = (x, x + w) if side < 0 else (x - w, x)
        top = HORIZON - h
        base = HORIZON + int(18 * dist)
        shade = mix((26, 10, 52), (44, 16, 78), rng.random())
        d.rectangle([x0, top, x1, base], fill=shade)
        if rng.random() < 0.4:
            d.rectangle([x0 + w // 4, top - 8, x0 + w // 4 + 10, top], fill=shade)
        # A few warm windows.
        for wy in range(top + 8, base - 10, 14):
            for wx in range(x0 + 6, x1 - 8, 16):
                if rng.random() < 0.16:
                    lit = mix((255, 150, 200), (255, 210, 150), rng.random())
                    d.rectangle([wx, wy, wx + 5, wy + 6], fill=lit)
        x = x1 + rng.randint(2, 10) if side < 0 else x0 - rng.randint(2, 10)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    img = Image.new("RGBA", (W, H))
    d = ImageDraw.Draw(img)
    gradient(d, 0, HORIZON, [
        (0.0, (24, 8, 62)), (0.35, (64, 22, 120)), (0.7, (168, 48, 150)), (1.0, (255, 128, 170))])
    gradient(d, HORIZON, H, [(0.0, (52, 16, 80)), (0.4, (30, 10, 58)), (1.0, (16, 6, 38))])
    # Stars in the upper sky.
    for _ in range(140):
        sx, sy = rng.randrange(W), rng.randrange(int(HORIZON * 0.55))
        a = rng.randint(60, 200)
        d.point((sx, sy), fill=(255, 235, 250, a))
    glow(img, (VX - 700, HORIZON - 170, VX + 700, HORIZON + 170), (255, 120, 180), 90, 200)
    glow(img, (VX - 260, HORIZON - 60, VX + 260, HORIZON + 60), (255, 190, 200), 40, 170)
    # The sun half-sunk behind the horizon.
    sun = Image.new("RGBA", img.size, (255, 170, 190, 0))
    ImageDraw.Draw(sun).ellipse((VX - 120, HORIZON - 120, VX + 120, HORIZON + 120), fill=(255, 170, 190, 190))
    sun = sun.crop((0, 0, W, HORIZON)).filter(ImageFilter.GaussianBlur(2))
    img.alpha_composite(sun, (0, 0))
    buildings(img, -1)
    buildings(img, 1)
    d = ImageDraw.Draw(img)
    # Road: a trapezoid from the bottom edge to the vanishing point.
    d.polygon([(VX - 14, HORIZON), (VX + 14, HORIZON), (VX + 980, H), (VX - 980, H)], fill=(36, 14, 64))
    # Its surface catches the horizon's glow.
    shine = Image.new("RGBA", img.size, (0, 0, 0, 0))
    ImageDraw.Draw(shine).polygon([(VX - 8, HORIZON), (VX + 8, HORIZON), (VX + 260, H), (VX - 260, H)],
                                  fill=(255, 120, 180, 70))
    img.alpha_composite(shine.filter(ImageFilter.GaussianBlur(30)))
    d = ImageDraw.Draw(img)
    # Kerbs and the dashed centre line in perspective.
    for s in (-1, 1):
        d.line([(VX + s * 14, HORIZON), (VX + s * 980, H)], fill=(255, 140, 200), width=4)
    y = HORIZON + 4.0
    step = 6.0
    while y < H:
        t0 = (y - HORIZON) / (H - HORIZON)
        y1 = min(H, y + step)
        t1 = (y1 - HORIZON) / (H - HORIZON)
        d.polygon([(VX - 1 - 8 * t0, y), (VX + 1 + 8 * t0, y), (VX + 1 + 8 * t1, y1), (VX - 1 - 8 * t1, y1)],
                  fill=(255, 226, 240))
        y = y1 + step * 1.1
        step *= 1.32
    # Horizon line glow over everything.
    glow(img, (VX - 900, HORIZON - 5, VX + 900, HORIZON + 5), (255, 190, 220), 6, 120)
    # A faint grain keeps the large gradients from banding.
    grain = Image.effect_noise((W, H), 24).convert("RGBA")
    grain.putalpha(14)
    img.alpha_composite(grain)
    img.convert("RGB").filter(ImageFilter.GaussianBlur(0.6)).save(sys.argv[1])


if __name__ == "__main__":
    main()
