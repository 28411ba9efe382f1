// cform_zone: the entity whose collision form is a set of spheres and boxes, a trigger or obstacle
// volume placed in a level, and the base of the zone classes (restrictor zones, water, bushes,
// webs, claymore and heap zones) and of ladders. The catalogue of classes names it shaped_object.
//
// Its configuration carries the shapes, a label, a step material for footsteps and two mode
// fields. With at least one shape the zone makes a cform_restrictor for itself and keeps it as its
// controller (so the form's bounds are its local box); a zone without shapes has no form and every
// form operation is skipped.
//
// The zone word: bits 0-15 the step material's index (0xFFFF none), bit 16 active, bit 17 the
// second configuration flag, bits 18-19 the dynamic mode (0 static, 1 dynamic while hanging on a
// bone, 2 always dynamic).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "game/entity/uobject/uobject.h"

class cform_restrictor;
class physics_owner;
struct zone_shape;

enum : uint32_t {
    zone_word_material = 0xFFFF,
    zone_word_active = 0x10000,
    zone_word_flag1 = 0x20000,
    zone_word_dynamic_shift = 18,
    zone_word_dynamic = 0xC0000,
};

class cform_zone : public uobject {
  public:
    static constexpr const char* class_name = "shaped_object";
    using base_class = uobject;

    cform_zone();
    ~cform_zone() override;

    void apply_class_params(const uobject_params* params) override;
    void destroy() override;
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void update(uint32_t time, matrix& m) override;
    void update_post(uint32_t time) override;
    void set_transform(const matrix& m, uint32_t option) override;
    void set_attached_xform(const matrix& m, uint32_t time) override;
    float get_radius() const override;
    void after_attach_bone(uobject* parent, uint16_t bone) override;
    void after_detach_bone(uobject* parent, uint16_t bone) override;

    // Called with true right before the zone is switched on; the restrictor zones act on it.
    virtual void on_activation(bool on) { (void)on; }
    // Who hears the form's trigger reports; null: nobody.
    virtual physics_owner* trigger_events() { return nullptr; }

    // The form made an obstacle or a trigger again; false without a form.
    bool vs_restrictor_obstacle(bool on) override;
    // Switches the form (scripts set or clear zone_word_active first); nothing without a form.
    void set_active(bool on);
    // The form's shapes (none without a form) in place of the list's contents.
    void copy_shapes(u_vector<zone_shape>& out) const;
    // The box round the zone's shapes in its own frame; false, with nothing written, without shapes.
    bool bounding_box(vec3f& min, vec3f& max) const;
    // The form takes the entity's placement when it is dynamic or `force` is set; `moved` says the
    // entity was placed anew.
    void update_form(bool force, bool moved);

    uint16_t step_material() const { return uint16_t(zone_word & zone_word_material); }
    uint32_t dynamic_mode() const { return (zone_word & zone_word_dynamic) >> zone_word_dynamic_shift; }
    cform_restrictor* form() const { return form_.get(); }
    const cform* collision_form() const override;

    uint32_t zone_word = zone_word_material;
    str_shared label;

  private:
    // The configuration and the state, each in both directions.
    bool io_config(archive_stream& ar, uint16_t version);
    bool io_state(archive_stream& ar, uint16_t version);
    // Makes the form of the shapes and keeps it as the controller; false when it cannot be made.
    bool make_form(const zone_shape* shapes, uint32_t count);
    void drop_form();
    matrix world_matrix() const;

    ref_ptr<cform_restrictor> form_;
};
