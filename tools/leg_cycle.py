#!/usr/bin/env python3
"""The demo character's leg keys for a looped walk or run, printed as motion source bone blocks.

Each foot's sole ("loc_foot_l" / "loc_foot_r", 5 cm ahead of the ankle) stays where it came down
from its landing to its lift-off while the body goes on at the motion's speed, so the animation
itself keeps a planted foot still and the IK lock only has to hold it, blends included. In the air
the sole swings forward on an eased path, raised by the lift height. The legs reach their soles
through the thigh and the shin (a two-bone solve with the knee ahead, in the leg's plane); the hips
bob twice a cycle, lowest at the landings and lift-offs.

Keys are one a frame (the hips' by frame, the turns in seconds): the sampling spline passes midway
between its keys, so key k holds the pose of frame k - 0.5 (key 0 the first frame's, and one key
past the end). The motion's frame count, root path and events are the motion source's own (a run
cycle is 18 frames).

    leg_cycle.py walk > keys.txt

"stand" prints the standing pose's constant keys instead: the hips as low as the walk's, the ankles
at their bind places under them and the feet turned back level, so that a standing foot's lock keeps
room to pull as a walk fades in, a leg set on a step or a slope can reach down to it, and a foot put
on the ground lies flat on it.
"""
import math
import sys

THIGH = 0.45
SOLE = (0.05, -0.45)  # the sole from the knee along an unturned shin, (z, y)
HIP = (0.1, -0.05)  # the hip from the pelvis (|x|, y)

CYCLES = {
    # speed m/s, frames a cycle (30 a second), landing and lift-off (left foot, phase), lift height,
    # hips mean and bob, sole centre z. The run's quicker cycle keeps its stride within the legs'
    # reach with the hips well up, its feet down over the walk's share of the cycle; both leave the
    # legs a couple of centimetres short of straight, room for a blend's or a turn's lock to pull.
    "walk": dict(speed=1.4, frames=30, land=0.245, lift=0.605, height=0.1, hips=0.895, bob=0.01, centre=0.0),
    "run": dict(speed=3.0, frames=18, land=0.25, lift=0.6, height=0.15, hips=0.88, bob=0.005, centre=0.0),
}


# The standing pose's hips; its ankles stay at their bind places (the soles 5 cm ahead of them).
STAND_HIPS = 0.9
STAND_ANKLE = (0.0, 0.0)
SHIN = (0.0, -0.45)  # the ankle from the knee along an unturned shin, (z, y)


def smooth(s):
    return s * s * (3.0 - 2.0 * s)


def sole_at(c, phase):
    """The left sole's (z, y) in the model at a phase of the cycle."""
    stance = c["lift"] - c["land"]
    cycle = c["frames"] / 30.0
    sweep = c["speed"] * stance * cycle
    front, back = c["centre"] + sweep / 2, c["centre"] - sweep / 2
    x = (phase - c["land"]) % 1.0
    if x <= stance:
        return front - c["speed"] * x * cycle, 0.0
    s = (x - stance) / (1.0 - stance)
    return back + (front - back) * smooth(s), c["height"] * math.sin(math.pi * s) ** 2


def hips_at(c, phase):
    mid = (c["land"] + c["lift"]) / 2
    return c["hips"] + c["bob"] * math.cos(4.0 * math.pi * (phase - mid))


def angle(v):
    return math.atan2(v[1], v[0])


def solve(hip, sole, end=SOLE):
    """Thigh and shin turns (about x, forward positive) that put the sole (or the shin's other
    end point given) on its place."""
    lower = math.hypot(*end)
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
    whole = angle((sole[0] - knee[0], sole[1] - knee[1])) - angle(end)
    return thigh, whole - thigh


def quat(a):
    return "%.5f 0 0 %.5f" % (math.sin(a / 2), math.cos(a / 2))


def print_stand():
    thigh, shin = solve((0.0, STAND_HIPS + HIP[1]), STAND_ANKLE, SHIN)
    print('    bone "pelvis" {')
    print("        translation 2 { 0 %g 0 }" % STAND_HIPS)
    print("    }")
    for side, x in (("l", HIP[0]), ("r", -HIP[0])):
        for bone, place, turn in (("thigh_", "%g %g 0" % (x, HIP[1]), thigh), ("shin_", "0 %g 0" % -THIGH, shin),
                                  ("foot_", "0 %g 0" % SHIN[1], -(thigh + shin))):
            print('    bone "%s%s" {' % (bone, side))
            print("        translation 2 { %s }" % place)
            print("        rotation 2 { %s }" % quat(turn))
            print("    }")


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "walk"
    if name == "stand":
        print_stand()
        return
    c = CYCLES[name]
    frames = c["frames"]
    phases = [0.0] + [(k - 0.5) / frames for k in range(1, frames + 2)]
    seconds = [k / 30.0 for k in range(frames + 2)]
    keys = {b: [] for b in ("pelvis", "thigh_l", "shin_l", "thigh_r", "shin_r")}
    for k, t in enumerate(phases):
        y = hips_at(c, t)
        keys["pelvis"].append("%d : 0 %.5f 0" % (k, y))
        for side, shift in (("l", 0.0), ("r", 0.5)):
            thigh, shin = solve((0.0, y + HIP[1]), sole_at(c, t - shift))
            keys["thigh_" + side].append("%g : %s" % (seconds[k], quat(thigh)))
            keys["shin_" + side].append("%g : %s" % (seconds[k], quat(shin)))
    place = {"thigh_l": "%g %g 0" % (HIP[0], HIP[1]), "thigh_r": "%g %g 0" % (-HIP[0], HIP[1]),
             "shin_l": "0 %g 0" % -THIGH, "shin_r": "0 %g 0" % -THIGH}
    for bone, rows in keys.items():
        print('    bone "%s" {' % bone)
        if bone == "pelvis":
            print("        translation 4 rate 30 {")
        else:
            print("        translation 2 { %s }" % place[bone])
            print("        rotation 1 hemisphere {")
        for r in rows:
            print("            " + r)
        print("        }")
        print("    }")


if __name__ == "__main__":
    main()
