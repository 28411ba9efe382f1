// The IK targets a playing motion asks for: each of its attachment IK rules weighs in over a window
// of the motion's phase (start, fully in, fade start, end; a window past 1 wraps around the loop)
// and, while it weighs, asks the IK stage to pull its chain toward its locator, a foot to find the
// ground or a hand to reach its attach point. A rule whose chain the skeleton lacks, whose chain
// bones are not being evaluated, or whose locator is unknown asks nothing; the others are unaffected.
// Pure functions over caller data: any thread.
#pragma once

#include <cstdint>

#include "animation/pose/bone_mask_types.h"
#include "core/containers/u_vector.h"

struct attachment_ik_rule;
struct ik_request;
class motion;
class skeleton;

// The rule's weight at phase x in 0..1: eased in from start to fully in (3d^2 - 2d^3), 1 up to the
// fade start, eased out to the end.
float ik_rule_weight(const float (&window)[4], float x);

// Tells each rule of the motion (named name) whose locator the skeleton lacks, as a motion starts to
// play: such a rule asks for nothing while the motion plays. The number told.
uint32_t report_ik_rule_locators(const motion& m, const skeleton& s, const char* name);

// The motion's rules at motion time `time` (seconds, wrapped into the loop when looped), over the
// evaluated bones, appended to out in the rules' order. Nothing for a motion whose rules are off.
void append_ik_targets(const motion& m, float time, bool looped, const anim_bone_mask& evaluated,
                       const skeleton& s, u_vector<ik_request>& out);
