/*
 * Turns the run of ground waypoints ahead into two time-stamped point lists, one of speeds and one
 * of body headings, and reads them back by time. plan() runs the passes in a fixed order, because
 * each one uses the lengths, times and flags left by those before it. The two lists are tied
 * together by the waypoint pointers in their points: the heading passes find how long each leg's
 * turns take, and the speed list is then stretched or reshaped to agree. Points inserted between
 * waypoints carry no pointer and are skipped in that matching. Sampling reads only the finished
 * lists, not the inputs.
 */
#include "ai/motors/motion_profile.h"

#include <cmath>
#include <cstring>

#include "ai/motors/movement_goal.h"
#include "ai/motors/turn_control.h"
#include "core/memory/global_heap.h"

float horizontal_length(const vec4f& a, const vec4f& b) {
    const float x = b.x - a.x, z = b.z - a.z;
    return std::sqrt(x * x + z * z);
}

namespace {

float leg_yaw(const vec4f& a, const vec4f& b) {
    return yaw_of(b.x - a.x, b.z - a.z);
}

// Height is interpolated too, so inserted points lie on the slope even though lengths ignore it. A
// fraction of 0 gives a and 1 gives b.
vec4f point_between(const vec4f& a, const vec4f& b, float f) {
    return vec4f{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f, 0.0f};
}

} // namespace

// ---- the vector ------------------------------------------------------------------------------------

profile_vector::~profile_vector() {
    release();
}

void profile_vector::release() {
    if (data_ != inline_) mem_free(data_);
    data_ = inline_;
    // Without inline use data_ still points at inline_, and the zero capacity is what forces the
    // next insertion to allocate.
    capacity_ = use_inline_ ? inline_capacity : 0;
    size_ = 0;
}

bool profile_vector::reserve(uint32_t need) {
    if (need <= capacity_) return true;
    if (need > 0xFFFFu) return false;
    // A full inline vector of 64 asked for 65 gets 96; an empty one without inline storage starts
    // at 4 and then goes to 6.
    uint32_t want = uint32_t(capacity_) + capacity_ / 2;
    if (want < 4) want = 4;
    if (want < need) want = need;
    if (want > 0xFFFFu) want = 0xFFFFu;
    auto* p = static_cast<profile_point*>(mem_alloc(want * sizeof(profile_point), "profile"));
    if (!p) {
        // When the roomier block cannot be had, the exact need is tried before giving up. On
        // failure the old contents stay as they were.
        want = need;
        p = static_cast<profile_point*>(mem_alloc(want * sizeof(profile_point), "profile"));
        if (!p) return false;
    }
    std::memcpy(static_cast<void*>(p), data_, size_ * sizeof(profile_point));
    if (data_ != inline_) mem_free(data_);
    data_ = p;
    capacity_ = uint16_t(want);
    return true;
}

bool profile_vector::push(const profile_point& p) {
    return insert(size_, p);
}

// The argument must not refer to an element of this same vector: growing may free the old block,
// and the shift may overwrite the element before it is copied.
bool profile_vector::insert(uint32_t at, const profile_point& p) {
    if (at > size_ || !reserve(uint32_t(size_) + 1)) return false;
    std::memmove(static_cast<void*>(data_ + at + 1), data_ + at, (size_ - at) * sizeof(profile_point));
    data_[at] = p;
    ++size_;
    return true;
}

// A count reaching past the end is cut to what is there, and a start past the end does nothing.
// Capacity is kept.
void profile_vector::erase(uint32_t from, uint32_t count) {
    if (from >= size_) return;
    if (count > size_ - from) count = size_ - from;
    std::memmove(static_cast<void*>(data_ + from), data_ + from + count,
                 (size_ - from - count) * sizeof(profile_point));
    size_ = uint16_t(size_ - count);
}

// Times before the given index are taken as right, apart from the first, which is set to 0.
// Segment times of 1 and 2 give point times 0, 1 and 3.
void profile_vector::retime(uint32_t from) {
    if (!size_) return;
    data_[0].time = 0.0f;
    if (from < 1) from = 1;
    for (uint32_t i = from; i < size_; ++i)
        data_[i].time = data_[i - 1].time + data_[i - 1].segment_time;
}

// ---- planning ----------------------------------------------------------------------------------------

bool profile_planner::plan(const profile_inputs& in) {
    // Only the address is kept, so the inputs must stay alive while the passes run.
    in_ = &in;
    speed.release();
    heading.release();
    sprint_started = false;
    sprint_points = -1;
    float vmax = 0.0f, amax = 0.0f;
    // On failure both lists end up empty, so sample_speed then gives zero distance and speed, and
    // sample_heading its fallback.
    if (!build_speed_profile(vmax, amax)) {
        speed.release();
        return false;
    }
    // The heading pass copies these times into its own points, so a first estimate must exist
    // before it runs.
    estimate_segment_times(vmax, amax);
    build_heading_profile(vmax, amax);
    limit_acceleration(speed.size(), vmax, amax);
    // limit_acceleration has just recomputed the segment times from lengths and speeds, which
    // drops the extra time the turns need; this puts it back.
    rescale_profile_times();
    refine_heading_profile();
    plan_sprint();
    // The sprint pass recomputes the speed times, so the two lists are matched again if their ends
    // differ by a millisecond or more.
    if (std::fabs(speed.end_time() - heading.end_time()) >= 0.001f) rescale_profile_times();
    return true;
}

bool profile_planner::build_speed_profile(float& vmax, float& amax) {
    // Zero means unset here; plan_sprint substitutes the same 3 and 6, and the values must agree.
    vmax = in_->normal_speed == 0.0f ? 3.0f : in_->normal_speed;
    amax = in_->normal_accel == 0.0f ? 6.0f : in_->normal_accel;
    profile_point start;
    start.speed = in_->start_speed;
    start.position = in_->position;
    speed.push(start);
    const waypoint_path* path = in_->path;
    if (path) {
        // The path is stored in reverse, so counting down walks it forwards and the element at i -
        // 1 is the one reached after this one.
        for (size_t i = path->size(); i-- > 0;) {
            const waypoint& w = (*path)[i];
            if (w.movement_type != waypoint::ground) break;
            const waypoint* n = i > 0 ? &(*path)[i - 1] : nullptr;
            profile_point p;
            p.position = w.pos;
            p.wp = &w;
            if (w.flags & waypoint::patrol_wait) {
                p.speed = 0.0f;
            } else if (n) {
                // If the following point's type is above 2, the speed keeps its default of 0 and
                // the NPC is planned to halt here.
                if (n->movement_type <= 2) {
                    // The incoming leg starts at the last point kept, not at the previous
                    // waypoint, which may have been dropped as too close.
                    const vec4f& last = speed.back().position;
                    const float ox = n->pos.x - w.pos.x, oz = n->pos.z - w.pos.z;
                    const float ix = w.pos.x - last.x, iz = w.pos.z - last.z;
                    const float lo = std::sqrt(ox * ox + oz * oz), li = std::sqrt(ix * ix + iz * iz);
                    // Legs this short have no dependable direction, and a zero length would divide
                    // by zero below, so the point is left out.
                    if (lo < 0.0625f || li < 0.0625f) continue;
                    if (n->movement_type == 2) {
                        p.speed = in_->sprint_speed;
                    } else {
                        // The cosine of the corner plus 0.2, clamped to 0..1, scales the speed. At
                        // a normal speed of 3, bends up to about 37 degrees cost nothing, a right
                        // angle gives 0.6, and beyond about 101 degrees the speed is 0.
                        float k = (ox * ix + oz * iz) / (lo * li) + 0.2f;
                        k = k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k);
                        p.speed = vmax * k;
                    }
                }
            } else {
                p.speed = in_->final_speed;
            }
            speed.push(p);
        }
    }
    if (speed.size() < 2) return false;
    float total = 0.0f;
    for (uint32_t i = 0; i + 1 < speed.size(); ++i) {
        speed[i].length = horizontal_length(speed[i].position, speed[i + 1].position);
        total += speed[i].length;
    }
    speed.back().length = 0.0f;
    if (in_->pause_at_obstruction && in_->obstruction)
        insert_speed_point(horizontal_length(in_->position, in_->obstruction_position), 0.2f);
    // The total was summed before any insertion and still holds, since splitting a segment keeps
    // the sum. If the stopping distance is about as long as the whole run, insert_speed_point
    // ignores the request.
    if (in_->pause_at_est_end && in_->stopping_distance > 0.0f)
        insert_speed_point(total - in_->stopping_distance, 1.0f);
    return true;
}

// Walks the segments, taking each length off d until d falls inside one. With lengths 4 and 8 and
// d of 6, the second segment is split a quarter of the way along into 2 and 6. A distance past the
// end changes nothing.
void profile_planner::insert_speed_point(float d, float v) {
    if (d <= 0.0625f || speed.size() <= 1) return;
    for (uint32_t i = 0; i + 1 < speed.size(); ++i) {
        const float len = speed[i].length;
        if (len > 0.0f && d - len < 0.0f) {
            const float f = d / len;
            // Within a sixteenth of either end the existing point takes the speed, which avoids
            // tiny segments.
            if (f < 0.0625f) {
                speed[i].speed = v;
            } else if (f > 0.9375f) {
                speed[i + 1].speed = v;
            } else {
                profile_point p;
                p.position = point_between(speed[i].position, speed[i + 1].position, f);
                p.speed = v;
                p.length = len - d;
                // The first half is shortened only once the new point is in, so a failed insertion
                // leaves the lengths adding up.
                if (speed.insert(i + 1, p)) speed[i].length = d;
            }
            return;
        }
        d -= len;
    }
}

// Assumes the NPC speeds up to vmax, cruises and brakes in each segment. From rest to rest with
// vmax 3, amax 6 and a usable length of 4.5, each ramp takes 0.5 s over 0.75, and the remaining 3
// takes 1 s, so 2 s in all.
void profile_planner::estimate_segment_times(float vmax, float amax) {
    const uint32_t n = speed.size();
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const float sa = speed[i].speed, sb = speed[i + 1].speed;
        float l2 = speed[i].length - 0.0625f;
        if (l2 < 0.01f) l2 = 0.01f;
        const float g = std::fabs(vmax - sb) / amax, l = std::fabs(vmax - sa) / amax;
        const float h = (sb + vmax) * g * 0.5f, m = (sa + vmax) * l * 0.5f;
        float t;
        if (l2 > h + m) {
            t = (l2 - m - h) / vmax + g + l;
        } else {
            // With no room to reach vmax, this is the speed where the two ramps meet. From rest to
            // rest over 1 at amax 6 it is about 2.45, giving about 0.82 s.
            const float peak = std::sqrt((sb * sb + sa * sa) * 0.5f + l2 * amax);
            const bool last = i + 2 == n;
            const float half = (sa + sb > 2.0f ? sa + sb : 2.0f) * 0.5f;
            if (sa < peak && sb < peak && (!last || l2 >= half || sa <= 0.25f)) {
                t = (std::fabs(peak - sa) + std::fabs(peak - sb)) / amax;
            } else {
                // A short final segment entered at speed, or one whose ends already exceed the
                // peak, is timed by its average speed. The floor of 1 on the sum avoids dividing
                // by zero.
                t = 2.0f * l2 / (sa + sb > 1.0f ? sa + sb : 1.0f);
                if (sb <= sa && last && in_->has_stopping_motion) {
                    // Both ends are marked because limit_acceleration tests the two flags
                    // together, and then neither shapes the segment nor recomputes its time.
                    speed[i].flags |= profile_point::stopping_motion;
                    speed[i + 1].flags |= profile_point::stopping_motion;
                }
            }
        }
        speed[i].segment_time = t;
    }
    speed.retime(1);
}

// Speed factor for a body turned x radians from its travel: 1 straight ahead, strafe_coef at 90
// degrees, backward_coef at 180, linear between. With a strafe_coef of 0.8, 45 degrees gives 0.9.
// The shifted form takes 45 degrees off angles above 67.5, so large turns are penalised less.
float profile_planner::factor(float x, bool shifted) const {
    if (shifted && x > 1.1780972f) x -= 0.7853982f;
    const float c = 0.63661975f;
    if (x < 1.5707964f) return 1.0f - x * c + x * c * in_->strafe_coef;
    const float q = (x - 1.5707964f) * c;
    return (1.0f - q) * in_->strafe_coef + q * in_->backward_coef;
}

void profile_planner::build_heading_profile(float vmax, float amax) {
    profile_point start;
    start.speed = in_->start_speed;
    start.position = in_->position;
    start.heading = in_->body_yaw;
    heading.push(start);
    const waypoint_path* path = in_->path;
    for (uint32_t i = 0; i < speed.size(); ++i) {
        const profile_point& p = speed[i];
        if (!p.wp) continue;
        const waypoint& w = *p.wp;
        uint32_t j = i + 1;
        while (j < speed.size() && !speed[j].wp)
            ++j;
        const bool fixes = (w.flags & waypoint::yaw_fixed) != 0;
        profile_point h;
        h.time = p.time;
        h.speed = p.speed;
        h.position = w.pos;
        h.wp = &w;
        if (j >= speed.size()) {
            // Index 0 is the end of the route. There the arrival direction wins even over a fixed
            // yaw; a fixed yaw counts only where the ground run stops before the end.
            const bool final_point = (w.flags & waypoint::final_point) || (path && &(*path)[0] == &w);
            h.heading =
                fixes && !final_point ? w.yaw : yaw_of(in_->arrival_direction.x, in_->arrival_direction.z);
        } else if (fixes) {
            h.heading = w.yaw;
        } else {
            const float yin = leg_yaw(heading.back().position, w.pos);
            const float yout = leg_yaw(w.pos, speed[j].wp->pos);
            const float turn = std::fabs(wrap_diff(yin - yout));
            // Bends of up to 0.1 rad get no heading point, so one heading leg may span several
            // waypoints.
            if (turn <= 0.1f) continue;
            h.heading = turn_limit(yout, yin, 0.8f * turn);
        }
        // The time is set on the previous point only now, since waypoints in between may have been
        // skipped.
        heading.back().segment_time = h.time - heading.back().time;
        heading.push(h);
    }
    // Backward: each leg gets the time its turns need, slowed while the body is turned away.
    for (uint32_t hi = heading.size(); hi-- > 1;) {
        profile_point& pp = heading[hi - 1];
        const profile_point& np = heading[hi];
        const float m = wrap_diff(pp.heading - np.heading);
        const float o = pp.speed;
        const float t = pp.segment_time;
        const float s = wrap16(leg_yaw(pp.position, np.position));
        const float e = std::fabs(wrap_diff(wrap16(pp.heading) - s));
        const float g = std::fabs(wrap_diff(wrap16(np.heading) - s));
        // The turn is counted through the travel direction: from the starting heading to the leg's
        // yaw, then on to the end heading.
        float hsum = e + g;
        const float q = hsum > 0.0f ? (g / factor(g, true) + e / factor(e, true)) / hsum : 1.0f;
        const float rate = turn_rate(o);
        const float r = rate > 1e-5f ? rate : 1e-5f;
        const float h = hsum / r;
        // Only the part of the leg spent turning is stretched by q. For a 2 s leg with 0.5 s of
        // turning and q of 1.2 this gives 1.5 + 0.6 = 2.1 s; if the turn fills the leg, all of it
        // is stretched.
        float st = t <= h ? t * q : t - h + h * q;
        float u = rate * st;
        if (h > st) {
            const float fe = factor(e, false), fg = factor(g, false);
            const float fm = fe < fg ? fe : fg;
            if (fm > 0.0f && st < t / fm) {
                st = t / fm;
                u = rate * st;
            }
        }
        const float next_speed = np.speed;
        // When either end is faster than nostrafe_speed and the turn would not finish, the leg
        // gets the full turning time and the speed list is reshaped to fit it.
        if (in_->nostrafe_speed < (o > next_speed ? o : next_speed) && st < h) {
            split_for_turn(h, hi - 1, vmax, amax);
            u = rate * h;
            st = h;
        }
        profile_point& p2 = heading[hi - 1];
        const bool p_fixes = p2.wp && (p2.wp->flags & waypoint::yaw_fixed);
        // The body can turn only u radians on this leg, so this point's heading is moved to within
        // u of the next one. With 2.0 next, 0.5 here and u of 1.0, it becomes 1.0. The preceding
        // leg, handled next, then has to reach the new heading. The first point is the body's real
        // yaw and stays.
        if (!p_fixes && u < std::fabs(m)) {
            const float z = heading[hi].heading;
            const float aa = wrap_diff(z - p2.heading);
            float nh = hi == 1 ? p2.heading : wrap16(z - (aa > 0.0f ? u : -u));
            const float a1 = wrap_diff(wrap16(nh) - s), a2 = wrap_diff(wrap16(p2.heading) - s);
            // If the moved heading lands on the other side of the travel direction, the body faces
            // along the leg instead, and the leg's time becomes that of the turn from there.
            if (std::fabs(a1) >= 0.001f && std::fabs(a2) >= 0.001f && (a1 > 0.0f) != (a2 > 0.0f)) {
                const float ref = hi > 1 ? leg_yaw(p2.position, heading[hi].position) : p2.heading;
                split_for_turn(std::fabs(wrap_diff(heading[hi].heading - ref)) / r, hi - 1, vmax, amax);
                nh = ref;
            }
            heading[hi - 1].heading = nh;
        }
        // Legs are only lengthened here, never shortened to match a quick turn.
        if (st > heading[hi - 1].segment_time) {
            heading[hi - 1].segment_time = st;
            heading.retime(hi);
        }
    }
}

// Gives heading leg a exactly x seconds and reshapes the matching speed leg to cover its length in
// that time. The legs are matched by waypoint pointer; without a match only the heading time
// changes.
void profile_planner::split_for_turn(float x, uint32_t a, float vmax, float amax) {
    heading[a].segment_time = x;
    heading.retime(a > 1 ? a : 1);
    const waypoint* w = heading[a].wp;
    uint32_t f = 0;
    bool found = false;
    if (a == 0) {
        found = true; // the start point stands for the NPC itself
    } else {
        for (uint32_t i = 0; i < speed.size(); ++i)
            if (speed[i].wp == w && w) {
                f = i;
                found = true;
                break;
            }
    }
    if (!found || f + 1 >= speed.size()) {
        speed.retime(1);
        return;
    }
    float g = speed[f].length;
    // Points inserted earlier within this leg are removed and their lengths merged, so the leg is
    // a single segment again up to the next waypoint.
    while (f + 2 < speed.size() && !speed[f + 1].wp) {
        g += speed[f + 1].length;
        speed.erase(f + 1, 1);
    }
    speed[f].length = g;
    speed[f].segment_time = x;
    // End speed that covers g in x seconds with an even change of speed. For 3 in 2 s starting at
    // 1, it is 2.
    const float l = 2.0f * g / x - speed[f].speed;
    if (l > 1.0f) {
        // The fixed flag keeps apply_sprint_speed from replacing this speed, and keeps
        // shape_segment from adding points on the braking segment into it.
        speed[f + 1].speed = l;
        speed[f + 1].flags |= profile_point::speed_fixed;
    } else {
        speed[f + 1].speed = 1.0f;
        speed[f + 1].flags |= profile_point::speed_fixed;
        const float r = l - 1.0f > 0.0f ? l - 1.0f : 0.0f;
        if (f > 0) {
            speed[f].speed = r;
            uint32_t k = f - 1, n = speed.size();
            const uint32_t before = n;
            shape_segment(k, n, vmax, amax);
            // shape_segment may have inserted points ahead of f, so the index is moved on by as
            // many before the flag is set.
            const uint32_t end = f + (n - before);
            if (end < speed.size()) speed[end].flags |= profile_point::speed_fixed;
        } else {
            const float m = speed[0].speed;
            if (m > 1.001f) {
                // The start speed is the NPC's own and cannot be lowered, so it brakes to 1 over d
                // and holds that for the rest. With g of 3, x of 2 and a start speed of 3, d is 2:
                // one second braking, one second for the last 1.
                float d = g - (x - (g - x) * 2.0f / (m - 1.0f));
                if (d <= 0.1f) d = 0.1f;
                if (d < g - 0.001f) {
                    profile_point p;
                    p.speed = 1.0f;
                    p.flags = profile_point::speed_fixed;
                    p.length = g - d;
                    p.position = point_between(speed[0].position, speed[1].position, d / g);
                    if (speed.insert(1, p)) speed[0].length = d;
                }
            }
        }
    }
    speed.retime(f > 1 ? f : 1);
}

// Lowers speeds the acceleration cannot reach, adds ramp points between the first n points, then
// recomputes lengths and times for the whole list.
void profile_planner::limit_acceleration(uint32_t n, float a1, float a) {
    if (n > speed.size()) n = speed.size();
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const float sa = speed[i].speed, sb = speed[i + 1].speed, len = speed[i].length;
        if (!(sb > sa)) continue;
        if (a == 0.0f || (sa == 0.0f && len == 0.0f)) {
            speed[i + 1].speed = sa;
            continue;
        }
        const float t = (sb - sa) / a;
        // The highest speed reachable over the segment. From rest at an acceleration of 6 over
        // 0.48, a wanted 3 becomes 2.4.
        if ((0.5f * a * t + sa) * t > len) speed[i + 1].speed = std::sqrt(sa * sa + 2.0f * a * len);
    }
    for (uint32_t i = n - 1; i-- > 0;) {
        const float sa = speed[i].speed, sb = speed[i + 1].speed, len = speed[i].length;
        if (!(sb < sa) || a == 0.0f) continue;
        const float t = (sa - sb) / a;
        const float disc = sb * sb - 2.0f * a * len;
        if (len < sb * t - 0.5f * a * t * t && disc >= 0.0f) speed[i].speed = 2.0f * sb - std::sqrt(disc);
    }
    for (uint32_t k = 0; k + 1 < n;) {
        const profile_point &p = speed[k], &q = speed[k + 1];
        if ((p.flags & profile_point::speed_fixed) ||
            ((q.flags & profile_point::speed_fixed) && p.speed > q.speed) ||
            ((p.flags & q.flags) & profile_point::stopping_motion)) {
            ++k;
            continue;
        }
        // Advances k past the segment on every path and raises n for each point added, so the loop
        // ends and still covers the points that moved up.
        shape_segment(k, n, a1, a);
    }
    for (uint32_t i = 0; i < speed.size(); ++i)
        if (speed[i].speed < 0.0f) speed[i].speed = 0.0f;
    if (speed.empty()) return;
    speed[0].time = 0.0f;
    for (uint32_t i = 0; i + 1 < speed.size(); ++i) {
        profile_point &p = speed[i], &q = speed[i + 1];
        p.length = horizontal_length(p.position, q.position);
        // Two standing ends would make the average speed zero and the time infinite, so the far
        // end is given a speed of 1.
        if (std::fabs(p.speed) < 0.001f && std::fabs(q.speed) < 0.001f) q.speed = 1.0f;
        if (!((p.flags & q.flags) & profile_point::stopping_motion))
            p.segment_time = p.length / ((p.speed + q.speed) * 0.5f);
    }
    speed.retime(1);
}

void profile_planner::shape_segment(uint32_t& k, uint32_t& n, float a1, float a) {
    const profile_point &p = speed[k], &q = speed[k + 1];
    const float sa = p.speed, sb = q.speed;
    if ((p.flags & profile_point::speed_fixed) || ((q.flags & profile_point::speed_fixed) && sa > sb)) {
        ++k;
        return;
    }
    // Zero accelerations would give infinite positions: the planner's substitute holds here too.
    if (a == 0.0f) a = 6.0f;
    // Copies, because an insertion can move the storage and leave p and q dangling.
    const vec4f pa = p.position, pb = q.position;
    const float len = horizontal_length(pa, pb);
    speed[k].length = len;
    if (len <= 0.0f) {
        ++k;
        return;
    }
    // Time and distance of the ramps between a1 and each end speed: u and e for the far end, w and
    // d for the near one. From rest to rest with a1 of 3 and a of 6 over 3, both ramps are 0.75
    // long, and points at speed 3 go in at fractions 0.25 and 0.75.
    const float u = (a1 - sb) / a, w = (a1 - sa) / a;
    const float e = (0.5f * a * u + sb) * u, d = (0.5f * a * w + sa) * w;
    // The fraction is measured on the original segment. After an insertion k stands on the new
    // point, so a second call lands behind the first.
    auto add = [&](float f, float v) {
        profile_point x;
        x.position = point_between(pa, pb, f);
        x.speed = v;
        if (!speed.insert(k + 1, x)) return false;
        speed[k].length = horizontal_length(speed[k].position, x.position);
        speed[k + 1].length = horizontal_length(x.position, speed[k + 2].position);
        ++k;
        ++n;
        return true;
    };
    if (e + d >= len - 0.001f) {
        // If the change between the end speeds already needs the whole length, there is no room
        // for a peak and nothing is inserted.
        if (a > std::fabs(sb * sb - sa * sa) * 0.5f / len) {
            const float tp = (std::sqrt(sa * sa * 0.5f + len * a + sb * sb * 0.5f) - sa) / a;
            if (tp > 0.001f && (tp * a + sa - sb) / a > 0.001f) {
                const float peak = sa + tp * a;
                if (peak < a1) {
                    float f = (0.5f * a * tp + sa) * tp / len;
                    if (std::fabs(f) <= 0.001f || std::fabs(f - 1.0f) <= 0.001f) f = 0.5f;
                    add(f, peak);
                }
            }
        }
    } else {
        if (d > 0.05f && w > 0.001f) {
            float f = d / len;
            if (std::fabs(f) <= 0.001f) f = 0.1f;
            if (std::fabs(f - 1.0f) <= 0.001f) f = 0.9f;
            add(f, a1);
        }
        if (len - e > 0.05f && u > 0.001f) {
            float f = (len - e) / len;
            if (std::fabs(f) <= 0.001f) f = 0.8f;
            if (std::fabs(f - 1.0f) <= 0.001f) f = 0.2f;
            add(f, a1);
        }
    }
    ++k;
}

// Stretches speed segment times so that both lists reach each shared waypoint together. If the
// headings take 3 s between two of them and the speeds 2 s, the segments between are scaled by
// 1.5. Speeds and lengths stay untouched.
void profile_planner::rescale_profile_times() {
    uint32_t last = 0, last_h = 0;
    for (uint32_t h = 1; h < heading.size(); ++h) {
        const waypoint* w = heading[h].wp;
        if (!w) continue;
        uint32_t j = last + 1;
        while (j < speed.size() && speed[j].wp != w)
            ++j;
        if (j >= speed.size()) continue;
        const float ht = heading[h].time - heading[last_h].time;
        const float st = speed[j].time - speed[last].time;
        if (st > 1e-6f && ht > 0.0f) {
            const float scale = ht / st;
            for (uint32_t i = last; i < j; ++i)
                speed[i].segment_time *= scale;
            speed.retime(last + 1);
        }
        last = j;
        last_h = h;
    }
}

// Inserts a heading point x seconds after point a, stepping over whole legs if needed. The new
// point's heading is left at 0, so the caller must set it. False means the profile ends first or
// no room was found.
bool profile_planner::split_at_time(uint32_t a, float x) {
    uint32_t i = a;
    while (i + 1 < heading.size() && heading[i].segment_time + 0.001f < x) {
        x -= heading[i].segment_time;
        ++i;
    }
    if (i + 1 >= heading.size()) return false;
    const profile_point p = heading[i], q = heading[i + 1];
    const float f = p.segment_time > 0.0f ? x / p.segment_time : 0.0f;
    profile_point n;
    n.speed = p.speed;
    n.segment_time = p.segment_time - x;
    n.time = p.time + (q.time - p.time) * f;
    n.position = point_between(p.position, q.position, f);
    if (!heading.insert(i + 1, n)) return false;
    heading[i].segment_time = x;
    return true;
}

// Splits a leg so the body turns into the travel direction, faces it while walking, then turns to
// the end heading. For a 2 s leg with turns of 0.5 and 0.4 s, points go in at 0.5 and 1.6 s. Legs
// without enough spare time keep one even turn.
void profile_planner::refine_heading_profile() {
    for (uint32_t c = 0; c + 1 < heading.size(); ++c) {
        const profile_point p = heading[c], q = heading[c + 1];
        const float yseg = leg_yaw(p.position, q.position);
        const float rate = turn_rate(p.speed);
        const float k = 1.0f / (rate > 0.001f ? rate : 0.001f);
        const float m = std::fabs(wrap_diff(yseg - p.heading)) * k;
        const float o = std::fabs(wrap_diff(q.heading - yseg)) * k;
        const float d = q.time - p.time, r = 0.8f * d;
        const float h = wrap_diff(q.heading - p.heading);
        if (m >= 0.01f && o >= 0.01f) {
            if (d >= o + m && (r > o + m || (d + 0.001f > o + m && std::fabs(h) > 1.5707964f))) {
                if (split_at_time(c, m)) {
                    heading[c + 1].heading = wrap16(yseg);
                    float t2 = heading[c + 1].segment_time - o;
                    if (!(t2 > 0.001f)) t2 = o;
                    if (split_at_time(c + 1, t2)) {
                        heading[c + 2].heading = wrap16(yseg);
                        // Steps over the points just inserted, so the pieces are not split again.
                        c += 2;
                    } else {
                        c += 1;
                    }
                }
            }
        } else if (m >= 0.01f) {
            if (r >= m && split_at_time(c, m)) {
                heading[c + 1].heading = wrap16(yseg);
                c += 1;
            }
        } else if (o <= r && o >= 0.05f) {
            // The start is already within 0.01 s of turning from the travel direction, so it is
            // set exactly on it and only the final turn is held back.
            heading[c].heading = wrap16(yseg);
            if (split_at_time(c, d - o)) {
                heading[c + 1].heading = wrap16(yseg);
                c += 1;
            }
        }
    }
    heading.retime(1);
}

// Raises the points after the first to s up to time x and returns the index of the last one. If x
// falls inside a segment, the sprint ends on a new point: for one starting at 2 s and lasting 4, x
// of 3 splits it into 1 and 3 s. Fixed speeds and approach waypoints keep their own speed.
uint32_t profile_planner::apply_sprint_speed(float x, float s) {
    if (speed.size() <= 1) return 1;
    for (uint32_t i = 1; i < speed.size(); ++i) {
        profile_point& p = speed[i];
        const bool keep =
            (p.flags & profile_point::speed_fixed) || (p.wp && (p.wp->flags & waypoint::approach));
        if (!keep) p.speed = s;
        if (i + 1 < speed.size() && x < p.time + p.segment_time) {
            float b = p.segment_time > 0.0f ? (x - p.time) / p.segment_time : 0.0f;
            // The end of the sprint is practically the next point, so the loop goes on and that
            // point is used instead of a new one.
            if (std::fabs(b - 1.0f) <= 0.001f) continue;
            if (std::fabs(b) <= 0.001f || b < 0.0f) b = 0.5f;
            profile_point n;
            n.speed = s;
            n.position = point_between(p.position, speed[i + 1].position, b);
            n.length = p.length * (1.0f - b);
            n.segment_time = p.segment_time * (1.0f - b);
            n.time = p.time + p.segment_time * b;
            if (!speed.insert(i + 1, n)) return i;
            // Indexed afresh, because the insertion may have moved the storage that p refers to.
            speed[i].length *= b;
            speed[i].segment_time *= b;
            return i + 1;
        }
    }
    return speed.size() - 1;
}

void profile_planner::plan_sprint() {
    bool wanted = in_->sprint_wanted;
    if (!wanted && in_->target_runs) wanted = true;
    if (!in_->sprint_allowed) return;
    if (!wanted && !within_15_degrees(in_->eye_yaw, in_->move_yaw)) return;
    if (heading.empty() || in_->sprint_speed == 0.0f) return;
    const float na = in_->normal_accel == 0.0f ? 6.0f : in_->normal_accel;
    const float ns = in_->normal_speed == 0.0f ? 3.0f : in_->normal_speed;
    const float fin = in_->final_speed;
    // Time to brake from sprint speed, taken off the run only when the NPC must end at a
    // standstill. At a sprint speed of 6 and an acceleration of 6 it is 1 s.
    const float tb = std::fabs(fin) >= 1e-7f ? 0.0f : (in_->sprint_speed - fin) / na;
    float run = 0.0f;
    const float h0 = heading[0].heading;
    // Finds how long the planned heading stays within 15 degrees of the first; a waypoint with a
    // fixed yaw or another movement type ends the stretch too.
    for (uint32_t i = 1; i < heading.size(); ++i) {
        const profile_point& p = heading[i];
        if (p.wp && (p.wp->movement_type != waypoint::ground || (p.wp->flags & waypoint::yaw_fixed))) break;
        if (std::fabs(wrap_diff(p.heading - h0)) > 0.2617994f) break;
        run = p.time;
    }
    run -= tb;
    // A sprint nobody asked for must last longer than it takes to walk 3 units at normal speed,
    // which is 1 s at the default speed.
    if (!wanted && run <= 3.0f / ns) return;
    const uint32_t last = apply_sprint_speed(run, in_->sprint_speed);
    if (last == 0) return;
    const uint32_t size_before = speed.size();
    const float sa = in_->sprint_accel == 0.0f ? 6.0f : in_->sprint_accel;
    limit_acceleration(last + 1, in_->sprint_speed, sa);
    // A profile that begins on a fixed speed (a pause or a turn point right ahead) is the one the
    // motor ends a sprint on before its first step, so only a free start begins one.
    if (speed.size() >= 2 &&
        !((speed[0].flags & profile_point::speed_fixed) ||
          ((speed[1].flags & profile_point::speed_fixed) && speed[0].speed > speed[1].speed)))
        sprint_started = true;
    // Shaping adds its points before the last sprint point, so its index moves on by the growth of
    // the list.
    sprint_points = int32_t(last + (speed.size() - size_before));
}

// ---- sampling ------------------------------------------------------------------------------------------

void profile_planner::sample_speed(float dt, float& distance, float& speed_out) const {
    distance = 0.0f;
    speed_out = 0.0f;
    if (speed.empty()) return;
    speed_out = speed[0].speed;
    for (uint32_t i = 0; i + 1 < speed.size(); ++i) {
        const profile_point &p = speed[i], &q = speed[i + 1];
        // Segments with zero time are passed over here for any dt from 0 up, so the division below
        // does not meet them. Once dt runs past the end, the whole length and the last speed are
        // returned.
        if (dt >= p.segment_time) {
            speed_out = q.speed;
            dt -= p.segment_time;
            distance += p.length;
            continue;
        }
        const float v = p.speed + (dt / p.segment_time) * (q.speed - p.speed);
        speed_out = v;
        // Speed changes evenly within a segment, so the mean of the two speeds gives the distance.
        // Going from 0 to 3 in 0.5 s, a dt of 0.1 gives speed 0.6 and distance 0.03.
        distance += (v + p.speed) * 0.5f * dt;
        return;
    }
}

float profile_planner::sample_heading(float fallback, float dt, float max_step) const {
    if (heading.size() <= 1) return fallback;
    for (uint32_t i = 0; i + 1 < heading.size(); ++i) {
        const profile_point &p = heading[i], &q = heading[i + 1];
        if (dt >= p.segment_time) {
            dt -= p.segment_time;
            continue;
        }
        float d = (dt / p.segment_time) * wrap_diff(q.heading - p.heading);
        // The step is limited relative to the heading at the start of the segment that dt falls
        // in.
        if (d > max_step) d = max_step;
        if (d < -max_step) d = -max_step;
        return wrap16(p.heading + d);
    }
    return fallback;
}

void profile_planner::advance(profile_vector& p, float dt, const vec4f& position) {
    for (uint32_t i = 0; i + 1 < p.size(); ++i) {
        profile_point &a = p[i], &b = p[i + 1];
        // Ending within a millisecond of a point counts as reaching it, so no sliver of a segment
        // is left at the front.
        if (dt >= a.segment_time || std::fabs(dt - a.segment_time) <= 0.001f) {
            dt -= a.segment_time;
            continue;
        }
        const float f = a.segment_time > 0.0f ? dt / a.segment_time : 0.0f;
        a.heading = wrap16(a.heading + f * wrap_diff(b.heading - a.heading));
        a.speed = a.speed + (b.speed - a.speed) * f;
        a.segment_time -= dt;
        a.position = position;
        a.length = horizontal_length(position, b.position);
        // The front point now stands for the NPC's present position, not for the waypoint it came
        // from.
        a.wp = nullptr;
        p.erase(0, i);
        p.retime(1);
        return;
    }
    // The whole profile has been used up, so it is emptied.
    p.release();
}
