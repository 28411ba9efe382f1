// The library's records: the action list and its compiled buffer, the effect's keys of versions 1
// to 5, the system and its items, and the particle's colour packing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "urender/particles/particle_action.h"
#include "urender/particles/particle_domain.h"
#include "urender/particles/particles_library.h"
#include "urender/shaders/shader_instance.h"

namespace {

// Seconds in the file, milliseconds in the record, truncated toward zero.
uint32_t seconds_to_ms(float s) {
    const double ms = double(s) * 1000.0;
    // Not a number counts as no time.
    return !(ms > 0.0) ? 0u : ms >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(ms);
}

void set_bit(uint32_t& word, uint32_t bit, bool on) {
    word = on ? (word | bit) : (word & ~bit);
}

void set_field(uint32_t& word, uint32_t shift, uint32_t mask, uint32_t v) {
    word = (word & ~(mask << shift)) | ((v & mask) << shift);
}

} // namespace

uint32_t particle_pack_color(const vec4f& c) {
    auto channel = [](float v) {
        const float s = v * 255.0f;
        return uint32_t(!(s > 0.0f) ? 0.0f : s >= 255.0f ? 255.0f : s);
    };
    return channel(c.x) | (channel(c.y) << 8) | (channel(c.z) << 16) | (channel(c.w) << 24);
}

vec4f particle_unpack_color(uint32_t c) {
    return {float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f,
            float(c >> 24) / 255.0f};
}

uint16_t particle_life_ticks(uint32_t ms) {
    const uint64_t t = (uint64_t(ms) + 32u) / 33u;
    return uint16_t(t > 65535u ? 65535u : t);
}

// ---- action list ------------------------------------------------------------------------------

particle_action_list::~particle_action_list() {
    free_buffer();
    if (editor_) {
        for (particle_action* a : *editor_)
            delete a;
        delete editor_;
    }
}

void particle_action_list::free_buffer() {
    if (buffer_) mem_free(buffer_);
    buffer_ = nullptr;
    buffer_size_ = 0;
}

bool particle_action_list::add_editor_action(particle_action* a) {
    if (!a) return false;
    if (!editor_) editor_ = new (std::nothrow) u_vector<particle_action*>();
    return editor_ && editor_->push_back(a);
}

bool particle_action_list::compile(particle_action* const* actions, uint32_t count) {
    free_buffer();
    // The offsets inside records are 16 bits, so the list ends before the action that would pass
    // them; what fits still runs.
    uint32_t total = 0, kept = 0;
    for (; kept < count; ++kept) {
        const uint32_t size = actions[kept]->compiled_size();
        if (total + size + 4u > particle_list_max_bytes) {
            log_printf("! particles: the actions of '%s' pass 64 KB; %u of %u compiled", name.c_str(), kept,
                       count);
            break;
        }
        total += size;
    }
    const uint32_t bytes = (total + 4u + 15u) & ~15u;
    buffer_ = static_cast<uint8_t*>(mem_alloc_aligned(bytes, 16, "particle_actions"));
    if (!buffer_) return false;
    std::memset(buffer_, 0, bytes);
    buffer_size_ = bytes;
    uint8_t* cursor = buffer_;
    for (uint32_t i = 0; i < kept; ++i) {
        uint8_t* at = cursor;
        actions[i]->compile(buffer_, cursor);
        const uint16_t size = uint16_t(actions[i]->compiled_size());
        std::memcpy(at + 2, &size, sizeof size);
        cursor = at + size;
    }
    const uint32_t end = 0;
    std::memcpy(cursor, &end, sizeof end);
    return true;
}

bool particle_action_list::load(archive_stream& ar) {
    free_buffer();
    load_own(ar);
    uint16_t count = 0;
    ar.read_u16(0, "action_count", count);
    particle_action* kept[particle_list_max_actions] = {};
    uint32_t n = 0;
    for (uint32_t i = 0; i < count && !ar.failed(); ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "action_%.4u", i);
        ref_ptr<archive_stream> s = ar.open_section(0, section);
        if (!s) break;
        uint16_t type = 0;
        s->read_u16(0, "type", type);
        // In place (unsized sections) nothing says where an action's values end: past one whose
        // values were left unread, the stream's place is lost, and the record holding the list
        // is damaged rather than read on from the wrong bytes.
        const bool in_place = s.get() == &ar;
        particle_action* a = create_action(type);
        if (!a) {
            if (in_place) {
                log_printf("! particles: '%s' holds action type %u, which has no class; nothing after it "
                           "can be read",
                           name.c_str(), type);
                ar.fail("an action of no class");
                break;
            }
            continue;
        }
        const bool ok = a->load(*s);
        if (!ok && a->lost_domain()) {
            const uint32_t code = a->lost_domain_code();
            if (code == particle_action::domain_code_none)
                log_printf("! particles: action %u of '%s' lacks a domain; it is refused", i, name.c_str());
            else if (code >= domain_type_count)
                log_printf("! particles: action %u of '%s' holds the unknown domain code %u; it is refused",
                           i, name.c_str(), code);
            else
                log_printf("! particles: action %u of '%s' is refused", i, name.c_str());
            delete a;
            if (in_place) {
                ar.fail("an action's domain could not be read");
                break;
            }
            continue;
        }
        if (!ok || !a->enabled() || n >= particle_list_max_actions) {
            if (!ok) log_printf("! particles: action %u of '%s' is refused", i, name.c_str());
            delete a;
            continue;
        }
        kept[n++] = a;
    }
    const bool compiled = compile(kept, n);
    for (uint32_t i = 0; i < n; ++i)
        delete kept[i];
    return compiled && !ar.failed();
}

void particle_action_list::save_actions(archive_stream& ar) const {
    const uint32_t n = editor_actions();
    ar.write_u16(0, "action_count", uint16_t(n));
    for (uint32_t i = 0; i < n; ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "action_%.4u", i);
        ar.write_section(0, section);
        const particle_action* a = (*editor_)[i];
        ar.write_u16(0, "type", uint16_t(a->type()));
        a->save(ar);
    }
}

// ---- effect -------------------------------------------------------------------------------------

particle_system_desc::~particle_system_desc() {
    if (shader_instance* s = shader.exchange(nullptr, std::memory_order_acq_rel)) s->release();
}

bool particle_system_desc::load_own(archive_stream& ar) {
    uint16_t version = 0;
    ar.read_u16(0, "version", version);
    float f = 0.0f;
    ar.read_fp32(0, "initial_radius", f);
    initial_radius = std::min(f, 2048.0f);
    ar.read_fp32(0, "time_limit", f);
    time_limit = seconds_to_ms(f);
    uint16_t max = 0;
    ar.read_u16(0, "max_particles", max);
    max_particles = max;
    ar.read_u32(0, "warmup_time", warmup_time);
    ar.read_fp32(0, "ext_shader_param", shader_param);
    ar.read_fp32(0, "particles_life_time", f);
    particle_life_time = seconds_to_ms(f);
    ar.read_fp32(0, "particle_max_size", particle_max_size);
    bool b = false;
    ar.read_bool(0, "fl_force_aabb", b);
    set_bit(flags, particle_system_force_aabb, b);
    vec3f mn{0, 0, 0}, mx{0, 0, 0};
    ar.read_vec3f(0, "force_aabb_mn", mn);
    ar.read_vec3f(0, "force_aabb_mx", mx);
    if (mn.x > mx.x) std::swap(mn.x, mx.x);
    if (mn.y > mx.y) std::swap(mn.y, mx.y);
    if (mn.z > mx.z) std::swap(mn.z, mx.z);
    if (b) {
        forced_min = {mn.x, mn.y, mn.z, 0.0f};
        forced_max = {mx.x, mx.y, mx.z, 0.0f};
    } else {
        forced_min = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f};
        forced_max = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 0.0f};
    }
    ar.read_tagged_string(0, "rate_anim", archive_string_kind::ref_coloranim, rate_anim_name);
    rate_anim = nullptr;
    ar.read_bool(0, "fl_physx_enabled", b);
    set_bit(flags, particle_system_physics, b);
    ar.read_bool(0, "fl_physx_anim_enabled", b);
    set_bit(flags, particle_system_physics_anim, b);
    uint8_t u = 0;
    ar.read_u8(0, "physx_type", u);
    set_field(flags, particle_system_preset_shift, 7, u);
    if (version <= 1) {
        ar.read_bool(0, "fl_sort", b);
        set_field(flags, particle_system_sort_shift, 7, b ? 1u : 0u);
    } else {
        ar.read_u8(0, "fl_sort", u);
        set_field(flags, particle_system_sort_shift, 7, u);
    }
    if (version <= 4) {
        ar.read_bool(0, "fl_velocity_scale", b);
        u = b ? 1 : 0;
    } else {
        ar.read_u8(0, "fl_velocity_scale", u);
    }
    set_field(flags, 0, 3, u);
    if (version <= 2) {
        bool motion = false, face = false;
        ar.read_bool(0, "fl_align_to_motion", motion);
        ar.read_bool(0, "fl_face_align", face);
        set_field(flags, particle_system_align_shift, 7, !motion ? 0u : face ? 2u : 1u);
    } else {
        ar.read_u8(0, "fl_align_type", u);
        set_field(flags, particle_system_align_shift, 7, u);
    }
    ar.read_bool(0, "fl_adjust_by_aspect", b);
    set_bit(flags, particle_system_adjust_by_aspect, b);
    static const char* const sprite_keys[5] = {"fl_framed", "fl_animated", "fl_random_frame",
                                               "fl_random_playback", "fl_random_start_frame"};
    sprite_flags = 0;
    for (uint32_t i = 0; i < 5; ++i) {
        ar.read_bool(0, sprite_keys[i], b);
        if (b) sprite_flags = uint8_t(sprite_flags | (1u << i));
    }
    ar.read_tagged_string(0, "texture_name", archive_string_kind::texture, texture_name);
    ar.read_tagged_string(0, "shader_name", archive_string_kind::choose, shader_name);
    ar.read_bool(0, "fl_uv_flip_u", b);
    set_bit(flags, particle_system_uv_flip_u, b);
    ar.read_bool(0, "fl_uv_flip_v", b);
    set_bit(flags, particle_system_uv_flip_v, b);
    ar.read_vec2f(0, "frame_size", frame_size);
    ar.read_u8(0, "frame_wcount_p2", frame_columns_p2);
    ar.read_u16(0, "frame_count", frame_count);
    ar.read_tex_frames(0, "frame_num", frames);
    ar.read_fp32(0, "frame_speed", frame_speed);
    ar.read_vec3f(0, "velocity_scale", velocity_scale);
    ar.read_bool(0, "fl_still_rot_local", b);
    set_bit(flags, particle_system_still_rot_local, b);
    ar.read_ang2f(0, "still_rotation", still_rotation);
    ar.read_fp32(0, "color_scale", color_scale);
    ar.read_bool(0, "fl_use_parent_color", b);
    set_bit(flags, particle_system_parent_color, b);
    if (version <= 3) {
        ar.read_fp32(0, "motion_factor", f);
        motion_factor = {f, f, f};
    } else {
        ar.read_vec3f(0, "motion_factor", motion_factor);
    }
    return !ar.failed();
}

void particle_system_desc::save_version(archive_stream& ar, uint16_t version) const {
    ar.write_u16(0, "version", version);
    ar.write_fp32(0, "initial_radius", initial_radius);
    ar.write_fp32(0, "time_limit", float(double(time_limit) * 0.001));
    ar.write_u16(0, "max_particles", uint16_t(std::min<uint32_t>(max_particles, 0xFFFF)));
    ar.write_u32(0, "warmup_time", warmup_time);
    ar.write_fp32(0, "ext_shader_param", shader_param);
    ar.write_fp32(0, "particles_life_time", float(double(particle_life_time) * 0.001));
    ar.write_fp32(0, "particle_max_size", particle_max_size);
    const bool forced = (flags & particle_system_force_aabb) != 0;
    ar.write_bool(0, "fl_force_aabb", forced);
    ar.write_vec3f(0, "force_aabb_mn",
                   forced ? vec3f{forced_min.x, forced_min.y, forced_min.z} : vec3f{0, 0, 0});
    ar.write_vec3f(0, "force_aabb_mx",
                   forced ? vec3f{forced_max.x, forced_max.y, forced_max.z} : vec3f{0, 0, 0});
    ar.write_tagged_string(0, "rate_anim", archive_string_kind::ref_coloranim, rate_anim_name);
    ar.write_bool(0, "fl_physx_enabled", (flags & particle_system_physics) != 0);
    ar.write_bool(0, "fl_physx_anim_enabled", (flags & particle_system_physics_anim) != 0);
    ar.write_u8(0, "physx_type", uint8_t((flags >> particle_system_preset_shift) & 7u));
    const uint8_t sort = uint8_t((flags >> particle_system_sort_shift) & 7u);
    if (version <= 1)
        ar.write_bool(0, "fl_sort", sort != 0);
    else
        ar.write_u8(0, "fl_sort", sort);
    if (version <= 4)
        ar.write_bool(0, "fl_velocity_scale", (flags & 3u) != 0);
    else
        ar.write_u8(0, "fl_velocity_scale", uint8_t(flags & 3u));
    const uint8_t align = uint8_t((flags >> particle_system_align_shift) & 7u);
    if (version <= 2) {
        ar.write_bool(0, "fl_align_to_motion", align != 0);
        ar.write_bool(0, "fl_face_align", align == 2);
    } else {
        ar.write_u8(0, "fl_align_type", align);
    }
    ar.write_bool(0, "fl_adjust_by_aspect", (flags & particle_system_adjust_by_aspect) != 0);
    static const char* const sprite_keys[5] = {"fl_framed", "fl_animated", "fl_random_frame",
                                               "fl_random_playback", "fl_random_start_frame"};
    for (uint32_t i = 0; i < 5; ++i)
        ar.write_bool(0, sprite_keys[i], (sprite_flags >> i) & 1u);
    ar.write_tagged_string(0, "texture_name", archive_string_kind::texture, texture_name);
    ar.write_tagged_string(0, "shader_name", archive_string_kind::choose, shader_name);
    ar.write_bool(0, "fl_uv_flip_u", (flags & particle_system_uv_flip_u) != 0);
    ar.write_bool(0, "fl_uv_flip_v", (flags & particle_system_uv_flip_v) != 0);
    ar.write_vec2f(0, "frame_size", frame_size);
    ar.write_u8(0, "frame_wcount_p2", frame_columns_p2);
    ar.write_u16(0, "frame_count", frame_count);
    ar.write_tex_frames(0, "frame_num", frames);
    ar.write_fp32(0, "frame_speed", frame_speed);
    ar.write_vec3f(0, "velocity_scale", velocity_scale);
    ar.write_bool(0, "fl_still_rot_local", (flags & particle_system_still_rot_local) != 0);
    ar.write_ang2f(0, "still_rotation", still_rotation);
    ar.write_fp32(0, "color_scale", color_scale);
    ar.write_bool(0, "fl_use_parent_color", (flags & particle_system_parent_color) != 0);
    if (version <= 3)
        ar.write_fp32(0, "motion_factor", motion_factor.x);
    else
        ar.write_vec3f(0, "motion_factor", motion_factor);
}

bool particle_system_desc::bind_shading(particle_library_services* services) {
    shader_instance* s = nullptr;
    const char* sn = shader_name.c_str();
    const char* tn = texture_name.c_str();
    if (services && sn && *sn && tn && *tn) s = services->particle_shading(sn, tn);
    shader_instance* old = shader.exchange(s, std::memory_order_acq_rel);
    if (old) old->release();
    shader_resolved.store(true, std::memory_order_release);
    return s != nullptr;
}

// ---- system and items -------------------------------------------------------------------------

bool particle_effect_item_desc::load(archive_stream& ar) {
    ar.read_tagged_string(0, "main_effect_name", archive_string_kind::particles_effect, system);
    ar.read_fp32(0, "probability", probability);
    float t = 0.0f;
    ar.read_fp32(0, "timetable_1", t);
    timetable_1 = seconds_to_ms(t);
    ar.read_fp32(0, "timetable_2", t);
    timetable_2 = seconds_to_ms(t);
    ar.read_fp32(0, "freeze_time_1", t);
    freeze_time_1 = seconds_to_ms(t);
    ar.read_fp32(0, "freeze_time_2", t);
    freeze_time_2 = seconds_to_ms(t);
    ar.read_tagged_string(0, "on_playing_effect_name", archive_string_kind::particles, on_playing);
    ar.read_tagged_string(0, "on_birth_effect_name", archive_string_kind::particles, on_birth);
    ar.read_tagged_string(0, "on_death_effect_name", archive_string_kind::particles, on_death);
    uint8_t b = 0;
    io(ar, "flags", io_bits8(b));
    // The file's first two bits are the other way round.
    const uint32_t low = (b & 0x3Cu) | ((b & 1u) << 1) | ((b >> 1) & 1u);
    flags = (flags & ~0x3Fu) | low | particle_item_loaded;
    return !ar.failed();
}

void particle_effect_item_desc::save(archive_stream& ar) const {
    ar.write_tagged_string(0, "main_effect_name", archive_string_kind::particles_effect, system);
    ar.write_fp32(0, "probability", probability);
    ar.write_fp32(0, "timetable_1", float(double(timetable_1) * 0.001));
    ar.write_fp32(0, "timetable_2", float(double(timetable_2) * 0.001));
    ar.write_fp32(0, "freeze_time_1", float(double(freeze_time_1) * 0.001));
    ar.write_fp32(0, "freeze_time_2", float(double(freeze_time_2) * 0.001));
    ar.write_tagged_string(0, "on_playing_effect_name", archive_string_kind::particles, on_playing);
    ar.write_tagged_string(0, "on_birth_effect_name", archive_string_kind::particles, on_birth);
    ar.write_tagged_string(0, "on_death_effect_name", archive_string_kind::particles, on_death);
    uint8_t b = uint8_t((flags & 0x3Cu) | ((flags & 1u) << 1) | ((flags >> 1) & 1u));
    io(ar, "flags", io_bits8(b));
}

bool particle_effect_desc::load_own(archive_stream& ar) {
    float t = 0.0f;
    ar.read_fp32(0, "time_limit", t);
    duration = seconds_to_ms(t);
    ar.read_flags32(0, "flags", flags);
    alternative.store(nullptr, std::memory_order_relaxed);
    alternative_resolved.store(false, std::memory_order_relaxed);
    ar.read_tagged_string(0, "physx_alias", archive_string_kind::choose, alternative_name);
    items.free();
    ref_ptr<archive_array> a = ar.open_array(0, "items", "item_%.4d");
    if (!a) return false;
    if (!items.resize(a->count())) return false;
    uint32_t i = 0;
    while (archive_stream* e = a->next(false)) {
        if (i >= items.size()) break;
        items[i] = particle_effect_item_desc();
        items[i++].load(*e);
    }
    return !ar.failed();
}

void particle_effect_desc::save_own(archive_stream& ar) const {
    ar.write_fp32(0, "time_limit", float(double(duration) * 0.001));
    ar.write_flags32(0, "flags", flags);
    const particle_effect_desc* resolved = alternative_resolved.load(std::memory_order_acquire)
                                               ? alternative.load(std::memory_order_acquire)
                                               : nullptr;
    ar.write_tagged_string(0, "physx_alias", archive_string_kind::choose,
                           resolved ? resolved->name : alternative_name);
    uint32_t count = items.size();
    io_array(const_cast<archive_stream&>(ar), 0, "items", "item_%.4d", count,
             [&](archive_stream& w, uint32_t i) {
                 items[i].save(w);
                 return true;
             });
}
