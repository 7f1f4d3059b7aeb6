"""The frame scenario's model: pixel-centre coverage, point sampling and the
comparison rules, and that the faults the scene is built to expose (a channel
swap, a missing sRGB step, a flipped axis, a wrong texture coordinate, a lost
draw) each leave pixels no rule excuses.

usage: frame_model_test.py MODEL.py SCENE.json
"""
import copy
import importlib.util
import json
import sys
import unittest

MODEL = None
SCENE = None
EXCUSED = 3  # the whole-frame rules: primitive edges and colour edges
TOLERANCE = 3


def load(path):
    spec = importlib.util.spec_from_file_location("frame_model", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def pixels(frame_bytes):
    """(r, g, b, flags) per pixel."""
    return [tuple(frame_bytes[i:i + 4]) for i in range(0, len(frame_bytes), 4)]


def mismatches(shown, expected):
    count = 0
    for (r, g, b), (er, eg, eb, flags) in zip(shown, expected):
        if flags & EXCUSED:
            continue
        if abs(r - er) > TOLERANCE or abs(g - eg) > TOLERANCE or abs(b - eb) > TOLERANCE:
            count += 1
    return count


def tiny_scene(draw):
    return {"width": 8, "height": 8,
            "texture": {"palette": {"A": [200, 0, 0, 255], "B": [0, 0, 200, 255]},
                        "rows": ["AB" * 4, "BA" * 4] * 4},
            "frames": [{"clear": [0, 0, 0, 255], "draws": [draw]}]}


class Rasterisation(unittest.TestCase):
    def test_pixel_centres_decide_coverage(self):
        scene = tiny_scene({"kind": "auto", "primitive": "triangle_list", "vertices": [
            [0, 0, 255, 255, 255, 255], [8, 0, 255, 255, 255, 255], [0, 8, 255, 255, 255, 255]]})
        frame = pixels(MODEL.render(scene, 8, 8, 0).flags())
        # The hypotenuse runs through x + y = 8 in pixel units.
        for x, y, covered in [(0, 0, True), (6, 0, True), (3, 3, True), (0, 6, True),
                              (4, 4, False), (7, 7, False), (1, 7, False), (7, 1, False)]:
            with self.subTest(x=x, y=y):
                self.assertEqual(frame[y * 8 + x][:3], (255, 255, 255) if covered else (0, 0, 0))

    def test_interpolation_rounds_the_exported_colour(self):
        # Red falls from 255 at x = 0 to 0 at x = 8: the centre of column x
        # gets 255 * (1 - (x + 0.5) / 8), rounded.
        scene = tiny_scene({"kind": "indexed", "primitive": "triangle_list",
                            "indices": [0, 1, 2, 2, 1, 3], "vertices": [
                                [0, 0, 255, 0, 0, 255], [8, 0, 0, 0, 0, 255],
                                [0, 8, 255, 0, 0, 255], [8, 8, 0, 0, 0, 255]]})
        frame = pixels(MODEL.render(scene, 8, 8, 0).flags())
        for x in range(8):
            with self.subTest(x=x):
                self.assertEqual(frame[3 * 8 + x][0], int(255 * (1 - (x + 0.5) / 8) + 0.5))

    def test_texture_quads_sample_the_nearest_texel(self):
        scene = tiny_scene({"kind": "texture", "primitive": "triangle_strip", "vertices": [
            [0, 0, 0, 0], [8, 0, 1, 0], [0, 8, 0, 1], [8, 8, 1, 1]]})
        frame = pixels(MODEL.render(scene, 16, 16, 0).flags())
        # Two pixels a texel; texel (x, y) is A where x + y is even.
        for x, y in [(0, 0), (1, 1), (2, 0), (15, 15), (14, 2), (5, 9)]:
            with self.subTest(x=x, y=y):
                colour = (200, 0, 0) if (x // 2 + y // 2) % 2 == 0 else (0, 0, 200)
                self.assertEqual(frame[y * 16 + x][:3], colour)

    def test_instances_move_right_by_their_step(self):
        scene = tiny_scene({"kind": "auto", "primitive": "triangle_list", "instances": 2,
                            "instance_step": 4, "vertices": [
                                [0, 0, 255, 255, 255, 255], [2, 0, 255, 255, 255, 255],
                                [0, 2, 255, 255, 255, 255]]})
        frame = pixels(MODEL.render(scene, 8, 8, 0).flags())
        self.assertEqual(frame[0 * 8 + 0][:3], (255, 255, 255))
        self.assertEqual(frame[0 * 8 + 4][:3], (255, 255, 255))
        self.assertEqual(frame[0 * 8 + 2][:3], (0, 0, 0))


class Faults(unittest.TestCase):
    """The real scene at 320 x 180: what a faulty road would show fails."""

    W, H = 320, 180

    @classmethod
    def setUpClass(cls):
        cls.expected = [pixels(MODEL.render(SCENE, cls.W, cls.H, i).flags())
                        for i in range(len(SCENE["frames"]))]

    def shown(self, frame):
        return [p[:3] for p in self.expected[frame]]

    def test_the_model_matches_itself(self):
        for frame in range(len(self.expected)):
            self.assertEqual(mismatches(self.shown(frame), self.expected[frame]), 0)

    def test_each_fault_fails(self):
        def srgb(c):
            v = c / 255
            v = 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
            return round(v * 255)

        def flipped(frame):
            rows = [frame[y * self.W:(y + 1) * self.W] for y in range(self.H)]
            return [p for row in reversed(rows) for p in row]

        def without(frame, kind):
            scene = copy.deepcopy(SCENE)
            draws = scene["frames"][frame]["draws"]
            draws.remove(next(d for d in draws if d["kind"] == kind))
            return [p[:3] for p in pixels(MODEL.render(scene, self.W, self.H, frame).flags())]

        def texture_mirrored(frame):
            scene = copy.deepcopy(SCENE)
            for draw in scene["frames"][frame]["draws"]:
                if draw["kind"] == "texture":
                    for v in draw["vertices"]:
                        v[2] = 1 - v[2]
            return [p[:3] for p in pixels(MODEL.render(scene, self.W, self.H, frame).flags())]

        faults = {
            "red and blue swapped": lambda f: [(b, g, r) for r, g, b in self.shown(f)],
            "sRGB encoded once more": lambda f: [tuple(map(srgb, p)) for p in self.shown(f)],
            "y flipped": lambda f: flipped(self.shown(f)),
            "texture u mirrored": texture_mirrored,
            "indexed draw lost": lambda f: without(f, "indexed"),
            "texture quad lost": lambda f: without(f, "texture"),
        }
        for name, fault in faults.items():
            for frame in range(len(self.expected)):
                with self.subTest(fault=name, frame=frame + 1):
                    self.assertGreater(mismatches(fault(frame), self.expected[frame]), 100)


if __name__ == "__main__":
    MODEL = load(sys.argv[1])
    with open(sys.argv[2]) as file:
        SCENE = json.load(file)
    unittest.main(argv=sys.argv[:1])
