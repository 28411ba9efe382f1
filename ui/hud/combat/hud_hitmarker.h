// hud_hitmarker: where the hits on the player came from. Each recent source has one marker on a
// circle around the screen centre, turned towards the source's horizontal direction relative to
// the view; it follows a living source, fades through a colour animation over its lifetime and
// goes when the lifetime is over (markers of dead or vanished sources, and of bare positions, by
// a scaled lifetime).
//
// Threads: add (the HUD's hit handler), draw (its draw) and clear take the marker lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "ui/controls/ui_sprite.h"

class archive_stream;
struct color_anim;

// What the markers ask of the world: a source's centre while it is alive (false when it is dead
// or gone).
class hud_marker_world {
  public:
    virtual bool source_center(const weak_ref& source, vec3f& out) = 0;

  protected:
    ~hud_marker_world() = default;
};

struct hud_marker_view {
    vec3f position{0, 0, 0};
    vec3f forward{0, 0, 1};
    uint32_t width = 1024, height = 768;
    bool map_loaded = true;
    uint32_t now = 0;
};

struct alignas(16) marker_entry {
    weak_ref source;
    uint32_t started = 0;
    vec4f direction{0, 0, 1, 0};
    vec4f position{0, 0, 0, 0};
    float weight = 1.0f;
};

class hud_hitmarker {
  public:
    // The section "marker", "lifetime", "color_anim", "position_const", "size_const",
    // "dead_npc_factor".
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
    // A hit from that source (or a bare position when the source is not alive) at `now`: the
    // marker of the same living source, or of a bare position less than 0.1 away, is refreshed;
    // otherwise one is added. False when the list could not grow: the hit is dropped.
    bool add(const weak_ref& source, const vec4f& position, uint32_t now, hud_marker_world& world);
    void clear();
    // Removes the markers whose time is over and draws the rest; answers how many were drawn.
    uint32_t draw(const hud_marker_view& view, hud_marker_world& world);

    uint32_t count() const;
    // The angle the last draw gave marker i (0 straight ahead, positive to the right).
    float last_angle(uint32_t i) const;

    ui_sprite marker;
    uint32_t lifetime = 1000;
    str_shared color_anim_name;
    const color_anim* anim = nullptr;
    float position_const = 0.5f;
    float size_const = 1.0f;
    float dead_npc_factor = 1.0f;

  private:
    mutable spin_lock lock_;
    u_vector<marker_entry> markers_;
    u_vector<float> angles_;
    vec4f last_forward_{0, 0, 1, 0};
};
