"""Writes two 256-colour animations as other programs write them, for the
animation benchmark to decode:

  DIR/pillow.gif       Pillow's save_all (each frame quantised to its own
                       256 colours, so local tables; transparency on every
                       fourth frame; Pillow's defaults otherwise: interlaced
                       frames cropped to what changed)
  DIR/imagemagick.gif  ImageMagick's `convert -layers optimize` of the same
                       frames (the frames cropped, pixels that stay made
                       transparent, each frame quantised and dithered)

The frames: 120 of 480 x 360, a backdrop of smooth gradients in three
directions and a few discs and a gradient patch moving over it. Every run
makes the same frames. Quantised by Pillow, the gradients become bands of
one index: about 37% of the codes of Pillow's file are strings of 7 to 16
pixels (4% of ImageMagick's, whose dithering breaks the bands).

  python3 peer_animations.py DIR [CONVERT]

CONVERT is ImageMagick's convert (default: convert on the PATH). Needs
Pillow; exits non-zero when either file cannot be made.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageDraw

WIDTH, HEIGHT, FRAMES = 480, 360, 120


def backdrop():
    across = Image.linear_gradient('L').rotate(90).resize((WIDTH, HEIGHT))
    down = Image.linear_gradient('L').resize((WIDTH, HEIGHT))
    ring = Image.radial_gradient('L').resize((WIDTH, HEIGHT))
    return Image.merge('RGB', (across, down, ring))


def frames():
    rng = random.Random(19)
    back = backdrop()
    patch = Image.merge('RGB', (Image.linear_gradient('L').resize((96, 64)),
                                Image.radial_gradient('L').resize((96, 64)),
                                Image.linear_gradient('L').rotate(90).resize((96, 64))))
    movers = []
    for _ in range(6):
        movers.append({
            'x': rng.uniform(0, WIDTH), 'y': rng.uniform(0, HEIGHT),
            'vx': rng.uniform(-4, 4), 'vy': rng.uniform(-3, 3),
            'r': rng.randint(14, 40),
            'colour': (rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255)),
        })
    for i in range(FRAMES):
        im = back.copy()
        im.paste(patch, (int(40 + 2.5 * i) % (WIDTH - 96), int(60 + 1.5 * i) % (HEIGHT - 64)))
        draw = ImageDraw.Draw(im)
        for m in movers:
            x = (m['x'] + m['vx'] * i) % WIDTH
            y = (m['y'] + m['vy'] * i) % HEIGHT
            r = m['r']
            draw.ellipse((x - r, y - r, x + r, y + r), fill=m['colour'], outline=(0, 0, 0))
        yield im


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit('usage: peer_animations.py DIR [CONVERT]')
    out = sys.argv[1]
    convert = sys.argv[2] if len(sys.argv) == 3 else 'convert'
    work = tempfile.mkdtemp(dir=out)
    try:
        pictures = []
        for i, im in enumerate(frames()):
            im.save(os.path.join(work, 'f%03d.ppm' % i))
            p = im.convert('P', palette=Image.Palette.ADAPTIVE, colors=256)
            if i % 4 == 3:
                p.info['transparency'] = p.getpixel((0, 0))
            pictures.append(p)
        pictures[0].save(os.path.join(out, 'pillow.gif'), save_all=True,
                         append_images=pictures[1:], duration=40, loop=0)
        names = sorted(os.path.join(work, n) for n in os.listdir(work))
        subprocess.run([convert, '-delay', '4', '-loop', '0', *names, '-layers', 'optimize',
                        os.path.join(out, 'imagemagick.gif')], check=True)
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
