#!/usr/bin/env python3
"""The demo character's leg keys for a looped walk or run, printed as motion source bone blocks.

Each foot's sole ("loc_foot_l" / "loc_foot_r", 5 cm ahead of the ankle) stays where it came down
from its landing to its lift-off while the body goes on at the motion's speed, so the animation
itself keeps a planted foot still and the IK lock only has to hold it, blends included. In the air
the sole swings forward on an eased path, raised by the lift height. The legs reach their soles
through the thigh and the shin (a two-bone solve with the knee ahead, in the leg's plane); the hips
bob twice a cycle, lowest at the landings and lift-offs.

Keys are float keys in seconds, one a frame: the sampling spline passes midway between its keys, so
key k holds the pose of frame k - 0.5 (key 0 the first frame's, and one key past the end).

    leg_cycle.py walk > keys.txt
"""
import math
import sys

THIGH, SHIN = 0.45, 0.45
SOLE = (0.05, -0.45)  # the sole from the knee along an unturned shin, (z, y)
HIP = (0.1, -0.05)  # the hip from the pelvis (|x|, y)

CYCLES = {
    # speed m/s, landing, lift-off (left foot, phase), lift height, hips mean and bob, sole centre z
    "walk": dict(speed=1.4, land=0.23, lift=0.62, height=0.1, hips=0.905, bob=0.015, centre=0.02),
    "run": dict(speed=3.0, land=0.24, lift=0.61, height=0.18, hips=0.735, bob=0.015, centre=0.02),
}
FRAMES = 30  # one second a cycle


def smooth(s):
    return s * s * (3.0 - 2.0 * s)


def sole_at(c, phase):
    """The left sole's (z, y) in the model at a phase of the cycle."""
    stance = c["lift"] - c["land"]
    sweep = c["speed"] * stance
    front, back = c["centre"] + sweep / 2, c["centre"] - sweep / 2
    x = (phase - c["land"]) % 1.0
    if x <= stance:
        return front - c["speed"] * x, 0.0
    s = (x - stance) / (1.0 - stance)
    return back + (front - back) * smooth(s), c["height"] * math.sin(math.pi * s) ** 2


def hips_at(c, phase):
    mid = (c["land"] + c["lift"]) / 2
    return c["hips"] + c["bob"] * math.cos(4.0 * math.pi * (phase - mid))


def angle(v):
    return math.atan2(v[1], v[0])


def solve(hip, sole):
    """Thigh and shin turns (about x, forward positive) that put the sole on its place."""
    lower = math.hypot(*SOLE)
    d = (sole[0] - hip[0], sole[1] - hip[1])
    n = math.hypot(*d)
    if n > (THIGH + lower) * 0.995:
        raise SystemExit("a sole out of the leg's reach: %.3f m" % n)
    a = (THIGH * THIGH - lower * lower + n * n) / (2 * n)
    h = math.sqrt(max(THIGH * THIGH - a * a, 0.0))
    u = (d[0] / n, d[1] / n)
    # The knee ahead of the hip-sole line: the normal that points forward.
    normal = (-u[1], u[0]) if -u[1] > 0 else (u[1], -u[0])
    knee = (hip[0] + a * u[0] + h * normal[0], hip[1] + a * u[1] + h * normal[1])
    thigh = angle((knee[0] - hip[0], knee[1] - hip[1])) - angle((0.0, -1.0))
    whole = angle((sole[0] - knee[0], sole[1] - knee[1])) - angle(SOLE)
    return thigh, whole - thigh


def quat(a):
    return "%.5f 0 0 %.5f" % (math.sin(a / 2), math.cos(a / 2))


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "walk"
    c = CYCLES[name]
    times = [0.0] + [(k - 0.5) / FRAMES for k in range(1, FRAMES + 2)]
    keys = {b: [] for b in ("pelvis", "thigh_l", "shin_l", "thigh_r", "shin_r")}
    for k, t in enumerate(times):
        y = hips_at(c, t)
        keys["pelvis"].append("%g : 0 %.5f 0" % (k / FRAMES, y))
        for side, shift in (("l", 0.0), ("r", 0.5)):
            thigh, shin = solve((0.0, y + HIP[1]), sole_at(c, t - shift))
            keys["thigh_" + side].append("%g : %s" % (k / FRAMES, quat(thigh)))
            keys["shin_" + side].append("%g : %s" % (k / FRAMES, quat(shin)))
    place = {"thigh_l": "%g %g 0" % (HIP[0], HIP[1]), "thigh_r": "%g %g 0" % (-HIP[0], HIP[1]),
             "shin_l": "0 %g 0" % -THIGH, "shin_r": "0 %g 0" % -THIGH}
    for bone, rows in keys.items():
        print('    bone "%s" {' % bone)
        if bone == "pelvis":
            print("        translation 1 {")
        else:
            print("        translation 2 { %s }" % place[bone])
            print("        rotation 1 hemisphere {")
        for r in rows:
            print("            " + r.replace(" : ", " : ", 1))
        print("        }")
        print("    }")


if __name__ == "__main__":
    main()
