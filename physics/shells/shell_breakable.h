// cnxph_shell_breakable: the shell of an object that breaks into pieces. Hits add to the impulse an
// element has taken; past the shell's threshold the hit bone and every bone below it in that
// element move into new elements (one for the bone, one per child subtree), which fly off with the
// hit. A leaf piece hit again is pushed, or removed with the death effect. Area hits fracture every
// element within their reach. Fixed bones and triangle-mesh shapes never break.
//
// Each shape of a breakable shell has a shape record (shape_user_data) naming its bone, kept in the
// shell's list rather than in the shape's user data, which the world reads as its own body record.
// The records come from the pool the shell is given and go back with their shapes. Every breaking
// operation runs under the shell's write lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "physics/shells/physics_shell.h"

class shape_user_data;
class shape_user_data_pool;
namespace px {
class shape;
}

class cnxph_shell_breakable final : public cphysics_shell {
  public:
    // records: where the shapes' records come from and go back to.
    cnxph_shell_breakable(const physics_services* services, shape_user_data_pool& records);
    ~cnxph_shell_breakable() override;
    // The records go back with every body.
    uint32_t clear() override;

    bool hit(const hit_desc& h) override;
    // Splits the saved pieces off again (bones that left their body in the saved game) and puts
    // every body back with its saved pose, impulse and velocity; the record is freed. A piece of a
    // bone the shell lacks, or a body without saved data, is reported and left as built.
    void apply_active_state(shell_active_state*& state) override;
    // Breaks the bone off without a push; false when no element carries it or nothing broke.
    bool break_bone(uint16_t bone);
    void set_breaking_blocked(bool on) override;
    bool breaking_blocked() override { return test_flags(shell_breaking_blocked) != 0; }
    // The bone breaks off as break_bone breaks it.
    void bone_reaction(uint16_t bone) override { break_bone(bone); }
    void set_break_particles(const char* effect) override { break_particles_ = effect; }
    const char* break_particles() const { return break_particles_; }

    // The element's bones at or below the bone, the bone first when the element carries it, then
    // the others in shape order, once each.
    void collect_subtree_bones(shell_element& e, uint16_t bone, u_vector<uint16_t>& out) const;
    // The shapes of the listed bones move into a new element bound to the first bone (null when
    // nothing could be made); the old body keeps the mass of the shapes it kept.
    shell_element* split_element(shell_element& e, const u_vector<uint16_t>& bones);
    // The bone breaks off the element with its child subtrees; the pieces are pushed along the
    // direction. True when a new element was split off.
    bool break_off(shell_element& e, uint16_t bone, const vec3f& direction, float power);
    // Every element within the hit's radius takes the hit less its distance's share and breaks when
    // past the threshold; stops after 50 new elements. True when the shell has more elements.
    bool fracture_in_radius(const hit_desc& h);
    bool break_at_hit(shell_element& e, const hit_desc& h);

    // The record of a shape (null for a shape without one), and the first shape of the element
    // that names a bone.
    shape_user_data* record_of(const px::shape* s) const;
    px::shape* bone_shape(shell_element& e, uint16_t bone) const;
    // The element that carries the bone: as its own, else among its shapes.
    shell_element* carrier(uint16_t bone);
    // Gives the shape its record from the pool.
    bool tag_shape(px::shape& s, uint16_t bone);
    uint32_t record_count() const { return shape_records_.size(); }
    uint16_t shape_bone(const px::shape* s, uint16_t element_bone) const override;
    void on_shape_bone(px::shape& s, uint16_t bone) override { tag_shape(s, bone); }

    static constexpr uint32_t fracture_limit = 50;

  protected:
    void forget_shapes_of(shell_element& e) override;

  private:
    void drop_record(const px::shape* s);
    void remove_shape(px::shape* s, shell_element& e);
    void push(shell_element& e, const vec3f& direction, float power);
    bool is_fixed_bone(uint16_t bone) const;
    void mark_owner_broken();

    shape_user_data_pool& records_;
    u_vector<shape_user_data*> shape_records_;
    const char* break_particles_ = nullptr;
};
