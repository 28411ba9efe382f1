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
    // The product is taken in double, which holds every 32-bit millisecond count exactly, so the
    // upper test is exact and the cast stays in range: 0.5 gives 500, while 5000000 seconds
    // saturates to 0xFFFFFFFF.
    const double ms = double(s) * 1000.0;
    // Not a number counts as no time.
    return !(ms > 0.0) ? 0u : ms >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(ms);
}

void set_bit(uint32_t& word, uint32_t bit, bool on) {
    word = on ? (word | bit) : (word & ~bit);
}

// The mask is given unshifted and v is cut to it first, so an oversized value can't spill into
// neighbouring fields: with mask 7 a v of 9 is stored as 1.
void set_field(uint32_t& word, uint32_t shift, uint32_t mask, uint32_t v) {
    word = (word & ~(mask << shift)) | ((v & mask) << shift);
}

} // namespace

// The x channel goes to the low byte and w to the top one, the order particle_unpack_color reads
// back. Channels are cut, not rounded: 0.5 becomes 127.5 and then 127.
uint32_t particle_pack_color(const vec4f& c) {
    auto channel = [](float v) {
        const float s = v * 255.0f;
        // The clamp comes before the conversion because turning an out-of-range float into an
        // integer is undefined. The negated test also sends not-a-number to 0.
        return uint32_t(!(s > 0.0f) ? 0.0f : s >= 255.0f ? 255.0f : s);
    };
    return channel(c.x) | (channel(c.y) << 8) | (channel(c.z) << 16) | (channel(c.w) << 24);
}

vec4f particle_unpack_color(uint32_t c) {
    return {float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f,
            float(c >> 24) / 255.0f};
}

// Rounds up to whole ticks of 33 ms, so a non-zero life lasts at least one tick: 0 gives 0, 1 and
// 33 give 1, 34 gives 2. The sum is 64-bit so that lives near the 32-bit limit don't wrap before
// the cap at 65535.
uint16_t particle_life_ticks(uint32_t ms) {
    const uint64_t t = (uint64_t(ms) + 32u) / 33u;
    return uint16_t(t > 65535u ? 65535u : t);
}

// ---- action list ------------------------------------------------------------------------------

particle_action_list::~particle_action_list() {
    // Two kinds of memory end here: the record buffer goes back through mem_free, while the
    // editor's actions and their list came from new and are deleted.
    free_buffer();
    if (editor_) {
        for (particle_action* a : *editor_)
            delete a;
        delete editor_;
    }
}

// Pointer and size are reset together, so a repeated call does nothing; compile, load and the
// destructor all begin with it.
void particle_action_list::free_buffer() {
    if (buffer_) mem_free(buffer_);
    buffer_ = nullptr;
    buffer_size_ = 0;
}

// Makes the editor's list on the first add. On true the list owns the action and its destructor
// deletes it; on false the caller still owns it.
bool particle_action_list::add_editor_action(particle_action* a) {
    if (!a) return false;
    if (!editor_) editor_ = new (std::nothrow) u_vector<particle_action*>();
    return editor_ && editor_->push_back(a);
}

// Works in two passes: the first adds up sizes and decides how many actions fit, the second writes
// their records one after another. The old buffer goes first, so a failed allocation leaves the
// list with none. The actions stay the caller's, and a list cut short still returns true.
bool particle_action_list::compile(particle_action* const* actions, uint32_t count) {
    free_buffer();
    // The offsets inside records are 16 bits, so the list ends before the action that would pass
    // them; what fits still runs.
    uint32_t total = 0, kept = 0;
    for (; kept < count; ++kept) {
        const uint32_t size = actions[kept]->compiled_size();
        // The extra 4 bytes keep room for the end word, so it fits even after the last action
        // accepted.
        if (total + size + 4u > particle_list_max_bytes) {
            log_printf("! particles: the actions of '%s' pass 64 KB; %u of %u compiled", name.c_str(), kept,
                       count);
            break;
        }
        total += size;
    }
    // Rounds the records and the end word up to a multiple of 16: a total of 40 needs 44 and gets
    // 48. An empty list still gets 16 bytes, holding nothing but the end word.
    const uint32_t bytes = (total + 4u + 15u) & ~15u;
    buffer_ = static_cast<uint8_t*>(mem_alloc_aligned(bytes, 16, "particle_actions"));
    if (!buffer_) return false;
    // Bytes that a record skips and the padding at the tail would otherwise hold whatever the heap
    // left there.
    std::memset(buffer_, 0, bytes);
    buffer_size_ = bytes;
    uint8_t* cursor = buffer_;
    for (uint32_t i = 0; i < kept; ++i) {
        uint8_t* at = cursor;
        // The action gets the cursor by reference, but where it leaves it doesn't matter: the next
        // record starts at `at + size`, from the same compiled_size() the first pass counted.
        actions[i]->compile(buffer_, cursor);
        const uint16_t size = uint16_t(actions[i]->compiled_size());
        // Bytes 2 and 3 of the record hold its size. They are written after the action's own
        // compile, so nothing it puts there survives.
        std::memcpy(at + 2, &size, sizeof size);
        cursor = at + size;
    }
    // A zero word where the next record's head would stand closes the list.
    const uint32_t end = 0;
    std::memcpy(cursor, &end, sizeof end);
    return true;
}

// Reads the list's own keys, then each action as a temporary object, compiles the ones kept and
// deletes them. After a stream failure the actions read so far are still compiled, yet the result
// is false.
bool particle_action_list::load(archive_stream& ar) {
    free_buffer();
    load_own(ar);
    uint16_t count = 0;
    ar.read_u16(0, "action_count", count);
    // Holds the kept actions until they are compiled. Surplus ones are still read below but not
    // stored, so n can't pass the array's end.
    particle_action* kept[particle_list_max_actions] = {};
    uint32_t n = 0;
    for (uint32_t i = 0; i < count && !ar.failed(); ++i) {
        char section[32];
        // The index is padded to four digits, as save_actions writes it: action 7 is looked up as
        // action_0007.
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
            // With a section of its own, an unknown action can be skipped alone, since the next
            // one is opened by name.
            continue;
        }
        // Loading comes before the tests for disabled or surplus actions, because in place their
        // values have to be consumed to reach the next action.
        const bool ok = a->load(*s);
        // A lost domain is treated apart from other refusals: in place, the values behind it were
        // not read, so the list has to stop there.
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
        // Other refusals let the loop go on even in place; an animator naming an unknown
        // animation, for example, has read all its keys by then. Disabled and surplus actions are
        // dropped without a message.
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

// Writes from the editor's objects, not from the compiled buffer, and uses the same count key,
// section names and type key that load expects.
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
    // The descriptor holds one reference on its shader; the exchange takes the pointer out, so
    // that reference is released once.
    if (shader_instance* s = shader.exchange(nullptr, std::memory_order_acq_rel)) s->release();
}

namespace {

// A bit of the flags word as its own boolean key.
bool io_flag_bit(archive_stream& ar, const char* key, uint32_t& word, uint32_t bit) {
    bool b = (word & bit) != 0;
    const bool got = io(ar, key, b);
    // The word changes only on reading. Saving passes a descriptor whose const was cast away, so
    // the writer's path has to leave it alone.
    if (!ar.is_writer()) set_bit(word, bit, b);
    return got;
}

// A field of the flags word as a byte key, or as a boolean one (set: 1) in older versions.
void io_flag_field(archive_stream& ar, const char* key, uint32_t& word, uint32_t shift, uint32_t mask,
                   bool as_bool) {
    const bool w = ar.is_writer();
    const uint8_t v = uint8_t((word >> shift) & mask);
    // The boolean form knows two states: writing folds every non-zero mode into true, and reading
    // gives back mode 1, so a mode of 3 returns as 1.
    if (as_bool) {
        bool b = w && v != 0;
        io(ar, key, b);
        if (!w) set_field(word, shift, mask, b ? 1u : 0u);
    } else {
        uint8_t u = w ? v : 0;
        io(ar, key, u);
        if (!w) set_field(word, shift, mask, u);
    }
}

// A time kept in milliseconds and stored in seconds.
void io_seconds(archive_stream& ar, const char* key, uint32_t& ms) {
    float t = ar.is_writer() ? float(double(ms) * 0.001) : 0.0f;
    io(ar, key, t);
    if (!ar.is_writer()) ms = seconds_to_ms(t);
}

// The effect's keys once, for the reader (versions 1 to 5, the version read from the record) and
// the writer (the version given).
bool io_system(archive_stream& ar, particle_system_desc& d, uint16_t version) {
    const bool w = ar.is_writer();
    // The version is the first key because the choices further down depend on it. A reader's value
    // is replaced here by the record's; a writer's is stored as given.
    io(ar, "version", version);
    float f = w ? d.initial_radius : 0.0f;
    io(ar, "initial_radius", f);
    if (!w) d.initial_radius = std::min(f, 2048.0f);
    io_seconds(ar, "time_limit", d.time_limit);
    // The file keeps 16 bits, so a writer saturates: 70000 is stored as 65535 instead of wrapping
    // to 4464.
    uint16_t max = uint16_t(std::min<uint32_t>(d.max_particles, 0xFFFF));
    io(ar, "max_particles", max);
    if (!w) d.max_particles = max;
    io(ar, "warmup_time", d.warmup_time);
    io(ar, "ext_shader_param", d.shader_param);
    io_seconds(ar, "particles_life_time", d.particle_life_time);
    io(ar, "particle_max_size", d.particle_max_size);
    io_flag_bit(ar, "fl_force_aabb", d.flags, particle_system_force_aabb);
    // Taken after the flag's own key, so that a reader sees the value just read. An unforced box
    // is written as zeros, not as the huge inverted extents kept in memory.
    const bool forced = (d.flags & particle_system_force_aabb) != 0;
    vec3f mn = w && forced ? vec3f{d.forced_min.x, d.forced_min.y, d.forced_min.z} : vec3f{0, 0, 0};
    vec3f mx = w && forced ? vec3f{d.forced_max.x, d.forced_max.y, d.forced_max.z} : vec3f{0, 0, 0};
    io(ar, "force_aabb_mn", mn);
    io(ar, "force_aabb_mx", mx);
    if (!w) {
        // Corners may come in either order on an axis; the swaps make the minimum no greater than
        // the maximum.
        if (mn.x > mx.x) std::swap(mn.x, mx.x);
        if (mn.y > mx.y) std::swap(mn.y, mx.y);
        if (mn.z > mx.z) std::swap(mn.z, mx.z);
        if (forced) {
            d.forced_min = {mn.x, mn.y, mn.z, 0.0f};
            d.forced_max = {mx.x, mx.y, mx.z, 0.0f};
        } else {
            // Without a forced box the extents are inverted, largest float as minimum and its
            // negative as maximum. This is the empty box: merging a first point by min and max
            // yields exactly that point.
            d.forced_min = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f};
            d.forced_max = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 0.0f};
        }
    }
    io(ar, "rate_anim", io_tagged(archive_string_kind::ref_coloranim, d.rate_anim_name));
    // The pointer belonged to the name held before this read, so it is dropped.
    if (!w) d.rate_anim = nullptr;
    io_flag_bit(ar, "fl_physx_enabled", d.flags, particle_system_physics);
    io_flag_bit(ar, "fl_physx_anim_enabled", d.flags, particle_system_physics_anim);
    io_flag_field(ar, "physx_type", d.flags, particle_system_preset_shift, 7, false);
    io_flag_field(ar, "fl_sort", d.flags, particle_system_sort_shift, 7, version <= 1);
    // The velocity scale's mode is the word's two low bits.
    io_flag_field(ar, "fl_velocity_scale", d.flags, 0, 3, version <= 4);
    // Up to version 2 two booleans stand for the align mode: no motion is 0, motion alone 1,
    // motion with face 2. Face without motion reads as 0, and when writing, modes above 2 come out
    // as motion alone.
    if (version <= 2) {
        const uint8_t align = uint8_t((d.flags >> particle_system_align_shift) & 7u);
        bool motion = w && align != 0, face = w && align == 2;
        io(ar, "fl_align_to_motion", motion);
        io(ar, "fl_face_align", face);
        if (!w) set_field(d.flags, particle_system_align_shift, 7, !motion ? 0u : face ? 2u : 1u);
    } else {
        io_flag_field(ar, "fl_align_type", d.flags, particle_system_align_shift, 7, false);
    }
    io_flag_bit(ar, "fl_adjust_by_aspect", d.flags, particle_system_adjust_by_aspect);
    static const char* const sprite_keys[5] = {"fl_framed", "fl_animated", "fl_random_frame",
                                               "fl_random_playback", "fl_random_start_frame"};
    // A 32-bit copy is used because io_flag_bit works on a 32-bit word. Key i owns bit i, so
    // fl_random_frame is the value 4. A reader starts from 0, which clears the bits no key names.
    uint32_t sprite = w ? d.sprite_flags : 0u;
    for (uint32_t i = 0; i < 5; ++i)
        io_flag_bit(ar, sprite_keys[i], sprite, 1u << i);
    if (!w) d.sprite_flags = uint8_t(sprite);
    io(ar, "texture_name", io_tagged(archive_string_kind::texture, d.texture_name));
    io(ar, "shader_name", io_tagged(archive_string_kind::choose, d.shader_name));
    io_flag_bit(ar, "fl_uv_flip_u", d.flags, particle_system_uv_flip_u);
    io_flag_bit(ar, "fl_uv_flip_v", d.flags, particle_system_uv_flip_v);
    io(ar, "frame_size", d.frame_size);
    io(ar, "frame_wcount_p2", d.frame_columns_p2);
    io(ar, "frame_count", d.frame_count);
    io(ar, "frame_num", io_tex_frames(d.frames));
    io(ar, "frame_speed", d.frame_speed);
    io(ar, "velocity_scale", d.velocity_scale);
    io_flag_bit(ar, "fl_still_rot_local", d.flags, particle_system_still_rot_local);
    io(ar, "still_rotation", d.still_rotation);
    io(ar, "color_scale", d.color_scale);
    io_flag_bit(ar, "fl_use_parent_color", d.flags, particle_system_parent_color);
    // Writing this form keeps x alone: factors of 1, 2, 3 are stored as 1 and read back as 1, 1,
    // 1.
    if (version <= 3) {
        // One factor for the three axes.
        f = w ? d.motion_factor.x : 0.0f;
        io(ar, "motion_factor", f);
        if (!w) d.motion_factor = {f, f, f};
    } else {
        io(ar, "motion_factor", d.motion_factor);
    }
    return !ar.failed();
}

} // namespace

// The 0 is a seed; io_system replaces it with the record's version before a choice depends on it.
bool particle_system_desc::load_own(archive_stream& ar) {
    return io_system(ar, *this, 0);
}

// The const is cast away because reader and writer share one function, whose own assignments to
// the descriptor happen only when reading.
void particle_system_desc::save_version(archive_stream& ar, uint16_t version) const {
    io_system(ar, const_cast<particle_system_desc&>(*this), version);
}

// Swaps in the shader for the current names and releases the one held before. Both names must be
// non-empty for the services to be asked. A fruitless search still marks the descriptor as
// resolved, so that outcome is remembered too.
bool particle_system_desc::bind_shading(particle_library_services* services) {
    shader_instance* s = nullptr;
    const char* sn = shader_name.c_str();
    const char* tn = texture_name.c_str();
    if (services && sn && *sn && tn && *tn) s = services->particle_shading(sn, tn);
    shader_instance* old = shader.exchange(s, std::memory_order_acq_rel);
    if (old) old->release();
    // Set after the pointer and with release order, so a thread that sees the mark through an
    // acquire load also sees the shader.
    shader_resolved.store(true, std::memory_order_release);
    return s != nullptr;
}

// ---- system and items -------------------------------------------------------------------------

namespace {

bool io_item(archive_stream& ar, particle_effect_item_desc& d) {
    const bool w = ar.is_writer();
    io(ar, "main_effect_name", io_tagged(archive_string_kind::particles_effect, d.system));
    io(ar, "probability", d.probability);
    io_seconds(ar, "timetable_1", d.timetable_1);
    io_seconds(ar, "timetable_2", d.timetable_2);
    io_seconds(ar, "freeze_time_1", d.freeze_time_1);
    io_seconds(ar, "freeze_time_2", d.freeze_time_2);
    io(ar, "on_playing_effect_name", io_tagged(archive_string_kind::particles, d.on_playing));
    io(ar, "on_birth_effect_name", io_tagged(archive_string_kind::particles, d.on_birth));
    io(ar, "on_death_effect_name", io_tagged(archive_string_kind::particles, d.on_death));
    // The file's first two bits are the other way round.
    const auto swap_low = [](uint32_t v) { return (v & 0x3Cu) | ((v & 1u) << 1) | ((v >> 1) & 1u); };
    // The swap is its own inverse, so one function serves both directions: 1 becomes 2, 2 becomes
    // 1, and 5 becomes 6. Bits 2 to 5 keep their places and higher ones are not written.
    uint8_t b = w ? uint8_t(swap_low(d.flags)) : 0;
    io(ar, "flags", io_bits8(b));
    // Replaces the six stored bits, keeps the higher ones the item already had, and marks it as
    // loaded.
    if (!w) d.flags = (d.flags & ~0x3Fu) | swap_low(b) | particle_item_loaded;
    return !ar.failed();
}

} // namespace

bool particle_effect_item_desc::load(archive_stream& ar) {
    return io_item(ar, *this);
}

void particle_effect_item_desc::save(archive_stream& ar) const {
    io_item(ar, const_cast<particle_effect_item_desc&>(*this));
}

namespace {

bool io_effect(archive_stream& ar, particle_effect_desc& d) {
    const bool w = ar.is_writer();
    io_seconds(ar, "time_limit", d.duration);
    io(ar, "flags", io_flags(d.flags));
    // The writer names the alternative it found, the reader looks it up again when asked.
    str_shared alternative = d.alternative_name;
    // The acquire pairs with the release in particles_library::alternative, so a set mark
    // guarantees that the pointer is visible.
    if (w && d.alternative_resolved.load(std::memory_order_acquire))
        if (const particle_effect_desc* a = d.alternative.load(std::memory_order_acquire))
            alternative = a->name;
    // A new name makes the cached answer stale, so the next request looks it up again. Relaxed
    // stores give other threads no ordering, so a descriptor must not be loaded while another
    // thread is using it.
    if (!w) {
        d.alternative.store(nullptr, std::memory_order_relaxed);
        d.alternative_resolved.store(false, std::memory_order_relaxed);
    }
    io(ar, "physx_alias", io_tagged(archive_string_kind::choose, w ? alternative : d.alternative_name));
    if (w) {
        uint32_t count = d.items.size();
        io_array(ar, 0, "items", "item_%.4d", count, [&](archive_stream& e, uint32_t i) {
            d.items[i].save(e);
            return true;
        });
        return !ar.failed();
    }
    // The old items go before the array is opened, so a record without one returns false and
    // leaves the effect empty.
    d.items.free();
    ref_ptr<archive_array> a = ar.open_array(0, "items", "item_%.4d");
    if (!a) return false;
    if (!d.items.resize(a->count())) return false;
    uint32_t i = 0;
    while (archive_stream* e = a->next(false)) {
        // The slots were sized from the array's count; an element beyond it is not stored.
        if (i >= d.items.size()) break;
        // The slot is put back to the type's defaults before its keys are read.
        d.items[i] = particle_effect_item_desc();
        d.items[i++].load(*e);
    }
    return !ar.failed();
}

} // namespace

bool particle_effect_desc::load_own(archive_stream& ar) {
    return io_effect(ar, *this);
}

void particle_effect_desc::save_own(archive_stream& ar) const {
    io_effect(const_cast<archive_stream&>(ar), const_cast<particle_effect_desc&>(*this));
}
