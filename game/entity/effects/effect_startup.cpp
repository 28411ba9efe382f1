// The start-up animation of effect entities.
#include <cmath>

#include "animation/skeleton/simple_skeleton.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "game/entity/entity_classes.h"
#include "urender/models/render_model.h"

namespace {

// Saved games name it; the spelling is part of the saved format.
member_callback_registration startup_callback("uobject_effect:play_startup_animation",
                                              member_function<&uobject_effect::play_startup_animation>(),
                                              callback_kind::entity);

constexpr uint32_t speed_bits = 0xFFFFF; // 20 bits from bit 7
constexpr float max_speed = 500.0f;

} // namespace

const str_shared& uobject_effect::default_part() {
    static const str_shared name("default");
    return name;
}

uint32_t uobject_effect::pack_startup_speed(float speed) {
    if (!(speed > 0.0f)) speed = 0.0f; // a speed that is not a number too
    if (speed > max_speed) speed = max_speed;
    return uint32_t(std::lround(double(speed) * 0.002 * double(speed_bits))) << 7;
}

float uobject_effect::startup_speed(uint32_t word) {
    return float(double((word >> 7) & speed_bits) * double(max_speed) / double(speed_bits));
}

bool uobject_effect::io_startup(archive_stream& ar) {
    if (!ar.is_writer()) startup = startup_record{};
    uint16_t frame = uint16_t(startup.frame_word & 0xFFFF);
    float speed = startup_speed(startup.speed_word);
    bool flags[8] = {(startup.frame_word & startup_absolute) != 0,
                     (startup.frame_word & startup_freeze) != 0};
    static const char* const flag_names[8] = {
        "startup_animation_flags", "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    uint8_t looped = uint8_t((startup.frame_word >> 16) & 3u);
    io(ar, "startup_animation", io_tagged(archive_string_kind::animation_str, startup.motion));
    io(ar, "bone_part", io_tagged(archive_string_kind::part_id, startup.bone_part));
    io(ar, "start_frame", frame);
    io(ar, "speed", speed);
    io_bool8(ar, 0, flag_names, flags);
    io(ar, "force_looped", looped);
    if (ar.is_writer()) return !ar.failed();
    if (startup.motion.is_null()) startup.motion = str_shared("");
    startup.speed_word = pack_startup_speed(speed);
    startup.frame_word = frame | uint32_t(looped & 3u) << 16 | (flags[1] ? startup_freeze : 0u) |
                         (flags[0] ? startup_absolute : 0u);
    return !ar.failed();
}

void uobject_effect::play_startup_animation() {
    const char* motion_name = startup.motion.c_str();
    if (!motion_name || !*motion_name || !model) return;
    skeleton_instance* s = model->get_skeleton();
    if (!s) return;
    const char* part = startup.bone_part.c_str();
    if (!part || !*part) startup.bone_part = default_part();
    motion_descriptor d;
    d.motion = startup.motion;
    d.bone_part = startup.bone_part;
    d.speed = 0.0f;
    d.start_frame = uint16_t(startup.frame_word & 0xFFFF);
    d.loop_mode = uint8_t((startup.frame_word >> 16) & 3u);
    playing_motion* m = play_motion(d, nullptr);
    if (!s->simple()) return;
    const bool freeze = (startup.frame_word & startup_freeze) != 0;
    const float speed = startup_speed(startup.speed_word);
    if (!freeze && speed <= 0.001f) return;
    if (!m) return;
    if (freeze) {
        m->speed = 0.0f;
        m->time_current = float(d.start_frame) * (1.0f / 30.0f);
    } else {
        m->speed = (startup.frame_word & startup_absolute) ? speed : speed * m->speed;
    }
}
