// The renderer's view of the game's entities, and the occlusion test over the level collision.
//
// An entry of the spatial database is an entity when it answers a ray target (only entities do).
// What it draws is what the visual batches applied to it last: up to three visuals, each with its
// current transform. The renderables of a frame come from a fixed table handed out under an atomic
// counter, so views on several workers ask at once without a lock; begin_views starts the table
// again (the views of the last frame are drawn by then).
//
// It also answers the ambient code for the entities it hands out: each frame's renderable carries
// its entity's lasting flag word (the ambient word) and sphere centre, and a measurement reaches
// the live entity through its weak reference.
//
// The occlusion test casts rays from the eye to the box's centre and its corners through the
// level's static forms: the box is hidden when every ray meets the level before it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/refs/weak_link.h"
#include "urender/scene/lighting/object_ambient.h"
#include "urender/models/render_model.h"
#include "urender/scene/scene_traversal.h"
#include "urender/lighting/post_lighting.h"

class ihud_manager;
class sector_collision;

class entity_render_source final : public render_object_source,
                                   public ambient_objects,
                                   public viewer_light_source,
                                   public post_lighting_hooks {
  public:
    static constexpr uint32_t capacity = 4096;

    entity_render_source() = default;
    ~entity_render_source();
    entity_render_source(const entity_render_source&) = delete;
    entity_render_source& operator=(const entity_render_source&) = delete;

    // Null for an entry that is no entity, has no applied visuals, is hidden, or when the frame's
    // table is full. Any thread.
    renderable* renderable_of(spatial_proxy& entry) override;
    // The model box placed by the entity's first transform.
    bool world_box(spatial_proxy& entry, vec3f& lo, vec3f& hi) override;
    // The entity behind a renderable a camera view shows goes on the update lists' seen list.
    void seen(spatial_proxy& entry, const renderable& r) override;
    void begin_views() override;
    // The level's water surfaces, as its last frame took them.
    void add_water_surfaces() override;
    // The level's view entity (none without a level or while it is dying).
    spatial_proxy* camera_entity(ref_ptr<ref_counted>& hold) override;
    // The view entity's lamp: a player's torch light.
    render_light* viewer_light(ref_ptr<ref_counted>& hold) override;
    // Over the lit image (render thread). The game draws nothing of its own around the clouds;
    // the level draws its visuals (the HUD's news ticker among them) and the HUD's first-person
    // pass.
    void before_clouds(post_lighting_frame& f) override { (void)f; }
    void after_clouds(post_lighting_frame& f) override { (void)f; }
    void draw_visuals(post_lighting_frame& f) override;
    void draw_first_person(post_lighting_frame& f) override;
    // The slots taken this frame, the rest of each thread's last run included.
    uint32_t handed_out() const { return used_.load(std::memory_order_relaxed); }
    // The HUD's first-person items, in front of everything else in the view, then the bullets'
    // tracers and the level's timed visuals (bullet trails); the timed visuals' frame pass runs
    // here, once a frame with the main view.
    void add_level_visuals(render_context& c, const vec4f& camera) override;

    // The ambient code's questions, for renderables this source handed out this frame (empty or
    // false for any other).
    weak_ref owner_of(const renderable& r) override;
    bool within_range(const renderable& r, const vec3f& camera) override;
    bool with_owner(const weak_ref& owner, void (*fn)(void* context, renderable& r), void* context) override;

  private:
    // A line of its own: workers on other processors fill their neighbours' slots meanwhile.
    struct alignas(64) slot {
        renderable r;
        renderable_part parts[3];
        weak_ref owner;
    };
    const slot* slot_of(const renderable& r) const;
    // The next slot of the calling thread's run; a thread takes run_slots at a time from the
    // shared counter, so views on several workers rarely touch it. Null when the table is spent.
    slot* next_slot();
    static constexpr uint32_t run_slots = 16;
    slot* slots_ = nullptr;
    // New each frame, so a run a thread kept from an earlier frame is not used again.
    std::atomic<uint32_t> frame_{0};
    // Apart from the fields every slot hand-out reads, by padding: an alignment would pass on to
    // the objects that hold the source, which the engine heap places on 16 bytes.
    [[maybe_unused]] char before_used_[64] = {};
    std::atomic<uint32_t> used_{0};
    [[maybe_unused]] char after_used_[64] = {};
    // The transforms the HUD items, tracers and trails are drawn with this frame (the lists keep
    // pointers to them), and their models, held until the next frame begins.
    static constexpr uint32_t hud_capacity = 256;
    struct hud_slot {
        matrix_43T transform;
        ref_ptr<render_model> model;
    };
    hud_slot* hud_slots_ = nullptr;
    // A slot for one more drawn model this frame; null when they are spent.
    hud_slot* take_slot(const matrix_43T& transform, render_model* model);
    // The HUD's playing particle effects: those on the view with the first-person items, the
    // others in the scene.
    void add_hud_particles(render_context& c, ihud_manager& hud);
    std::atomic<uint32_t> logged_particle_changes_{0};
    std::atomic<uint32_t> hud_used_{0};
};

class level_occlusion final : public occlusion_test {
  public:
    explicit level_occlusion(sector_collision* rays) : rays_(rays) {}

    void prepare(const vec3f& eye) override { eye_ = eye; }
    bool visible(const vec3f& centre, const vec3f& half) override;
    bool visible_after(const vec3f& centre, const vec3f& half, occlusion_memory& memory) override;

  private:
    sector_collision* rays_;
    vec3f eye_{0.0f, 0.0f, 0.0f};
};
