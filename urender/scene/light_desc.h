// Light records and the references the light server keeps to its lights.
//
// Game code creates a `render_light` through the front end and drives it; the light server keeps a
// `light_instance` that mirrors it for drawing. Both carry a `light_desc`. A light_instance has its
// own 32-bit count: holders add and release with atomic operations, and the release that reaches 0
// claims it with one compare-and-swap (0 -> 0xBFFFFFFD), so two threads that both see 0 cannot both
// destroy it; an add that finds a negative count takes the light as none.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

#include "platform/gpu/gpu_types.h"

using gpu_query = plat::gpu::query;
class query_object;

// Bits 0-3 of light_desc::flags.
enum light_type : uint32_t {
    light_omni_normal = 1,
    light_omni_shadowed = 2,
    light_omni_ambient = 3,
    light_spot_normal = 4,
    light_spot_shadowed = 5,
    light_spot_ambient = 6,
    light_quad_normal = 7,
    light_quad_shadowed = 8,
    light_quad_ambient = 9,
    light_elliptic_normal = 10,
    light_elliptic_ambient = 11,
    light_directional_normal = 12,
    light_directional_shadowed = 13,
    light_halfomni_normal = 14,
    light_halfomni_ambient = 15,
};

enum : uint32_t {
    light_flag_type_mask = 0x0f,
    // While set, the first change after the server took the light signals the server (bit 24 then
    // records that the signal went out).
    light_flag_signal_change = 1u << 6,
    light_flag_signalled = 1u << 24,
    // The instance changed since the server last looked.
    light_flag_changed = 1u << 25,
    // Type 4 (spot), bits 7, 13 and 18 to 23.
    light_flags_initial = 4u | (1u << 7) | (1u << 13) | (0x3fu << 18),
};

struct light_desc {
    uint32_t flags = light_flags_initial;
    vec3f position = {__builtin_nanf(""), __builtin_nanf(""), __builtin_nanf("")};
    vec3f direction = {0.0f, -1.0f, 0.0f};
    // The range of the shadowed types (2, 5, 8, 13) is kept at least 1.1 times this.
    float inner_size = 0.05f;
    float range = 8.0f;
    float cone_angle = 1.0471976f; // pi / 3: the full opening of spot and quad lights
    str_shared name;
    vec4f colour = {1.0f, 1.0f, 1.0f, 1.0f};
    vec3f ellipse_scales = {1.0f, 1.0f, 1.0f};
    vec2f box_size = {1.0f, 1.0f}; // width and height of directional lights
    // Parameters of the light server, copied with the record.
    uint32_t server_data[8] = {};

    uint32_t type() const { return flags & light_flag_type_mask; }
    // Writes the defaults above (the name is dropped).
    void init() { *this = light_desc(); }
    // The range setter of render_light: shadowed types keep at least 1.1 x the inner size.
    void set_range(float r);
};

// The light's bounding box: its size and the offset of its centre from the light's position.
void light_extents(const light_desc& d, vec3f& size, vec3f& offset);

// A light that game code drives. Its last release hands it to the light server's deferred-release
// list instead of deleting it (the server's frame may still read it).
class alignas(16) render_light : public ref_counted {
  public:
    // A new light with its defaults and one reference for the caller; null when memory ran out.
    static render_light* create();
    void dispose(int flags) override;

    light_desc desc;
    uint32_t word = 0;
};

// Released render lights wait here until the light server destroys them.
class light_release_list {
  public:
    void append(render_light* l);
    // Deletes every waiting light; returns how many.
    uint32_t destroy_all();
    uint32_t size();

  private:
    spin_lock lock_;
    u_vector<render_light*> lights_;
};
light_release_list& light_deferred_releases();

class alignas(16) light_instance {
  public:
    static light_instance* create();
    virtual ~light_instance() = default;

    // True when the reference was taken (false: the light is dying, treat it as none).
    bool add_ref() { return refs.fetch_add(1, std::memory_order_relaxed) >= 0; }
    // The release that reaches 0 runs light_try_destroy; true when this call destroyed it.
    bool release();

    std::atomic<int32_t> refs{0};
    light_desc desc;
};

// Claims an instance whose count reached 0 and deletes it; false when it was referenced again.
bool light_try_destroy(light_instance* l);
// References the new instance (a dying one is stored as none), releases the old one, stores.
void light_ref_assign(light_instance*& slot, light_instance* l);
// Releases every reference of [first, last); slots whose instance went are cleared.
void light_release_range(light_instance** first, light_instance** last);

// The light server's list of changed lights: counted references appended under its spin lock.
struct light_list {
    spin_lock lock;
    u_vector<light_instance*> entries;
};
// False when the light is dying or the list cannot grow (nothing appended).
bool light_list_append(light_list& list, light_instance* l);
// Removes every entry equal to the instance, the others keeping their order (references are left
// to the caller).
void light_list_remove(u_vector<light_instance*>& list, light_instance* l);
template <uint32_t N> void light_list_remove(u_small_vector<light_instance*, N>& list, light_instance* l) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i] != l) list[out++] = list[i];
    while (list.size() > out)
        list.pop_back();
}

// Light pointers with 64 kept inside the owner; above that the engine heap.
class light_ptr_list : public u_small_vector<light_instance*, 64> {
  public:
    ~light_ptr_list() { clear_release(); }
    // Appends with a reference taken; false for a dying light or a failed growth.
    bool append_counted(light_instance* l);
    // Replaces the contents by the pointers of [first, last) (no references taken).
    bool assign_range(light_instance* const* first, light_instance* const* last);
    // Releases every reference, then back to the inline storage.
    void clear_release();
    // Drops the plain pointers, back to the inline storage.
    void clear_plain() { reset(); }
};

// Gives every query of the list back to the pool (or drops it without one) and empties the list.
void query_list_release(query_object* pool, u_vector<gpu_query*>& list);
