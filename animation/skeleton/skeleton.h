// skeleton: the bone and locator tables a model shares with every instance of it, and
// skeleton_instance: one model's current pose over them.
//
// Bones are kept parent first (bone 0 is the root); locators hang on a bone with a fixed offset.
// Names are shared strings, so lookups compare handles. A bone may belong to a bone group, whose
// factor in the process-wide bone-group table scales what a hit on it does; 0xFF means no group.
//
// The skeleton is built once by whoever loads the model and is read-only afterwards, so any thread
// may look names up. A skeleton_instance is written by the animation update of its owner and read
// under the owner's locks.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

constexpr uint16_t bone_none = 0xFFFF;
constexpr uint8_t bone_group_none = 0xFF;

class skeleton : public ref_object {
  public:
    struct bone {
        str_shared name;
        uint16_t parent = bone_none; // bone_none for the root
        uint8_t group = bone_group_none;
        matrix rest; // model space
    };
    struct locator {
        str_shared name;
        uint16_t bone = bone_none;
        matrix offset; // relative to the bone
    };

    // False (nothing added) when the table cannot grow or the parent is not an earlier bone.
    bool add_bone(const str_shared& name, uint16_t parent, const matrix& rest,
                  uint8_t group = bone_group_none);
    bool add_locator(const str_shared& name, uint16_t bone, const matrix& offset);

    uint16_t bone_count() const { return bones_.size(); }
    const bone* bone_at(uint16_t id) const { return id < bones_.size() ? &bones_[id] : nullptr; }
    const locator* locator_at(uint16_t id) const { return id < locators_.size() ? &locators_[id] : nullptr; }
    // Ids by name; bone_none when absent.
    uint16_t find_bone(const str_shared& name) const;
    uint16_t find_locator(const str_shared& name) const;
    // The root bone, bone_none for a skeleton without bones.
    uint16_t root_bone() const { return bones_.empty() ? bone_none : 0; }

  private:
    u_vector<bone> bones_;
    u_vector<locator> locators_;
};

class skeleton_instance {
  public:
    // Starts in the skeleton's rest pose; a null skeleton gives an instance without bones.
    explicit skeleton_instance(skeleton* s);
    skeleton_instance(const skeleton_instance&) = delete;
    skeleton_instance& operator=(const skeleton_instance&) = delete;

    skeleton* get_skeleton() const { return skeleton_.get(); }
    uint16_t root_bone() const { return skeleton_ ? skeleton_->root_bone() : bone_none; }
    uint16_t find_bone_id(const str_shared& name) const {
        return skeleton_ ? skeleton_->find_bone(name) : bone_none;
    }
    uint16_t find_locator_id(const str_shared& name) const {
        return skeleton_ ? skeleton_->find_locator(name) : bone_none;
    }
    // The bone's current model-space matrix; identity for an unknown bone.
    const matrix& bone_matrix(uint16_t bone) const;
    // False for an unknown bone.
    bool set_bone_matrix(uint16_t bone, const matrix& m);
    // The locator's model-space transform (its offset times its bone's matrix); false when unknown.
    bool locator_xform(uint16_t locator, matrix& out) const;
    // The bone's group, bone_group_none for none or an unknown bone.
    uint8_t bone_group(uint16_t bone) const;

    // What the owner's world update reads and sets. animated: motions play, so the owner needs
    // world updates; blended: a second animation state is blended in. update_byte: bits 0-2 the
    // update mode the owner sets (0 driven by a root mover, 1 animated, 2 idle), bit 3 the bones
    // are posed later (deferred), the rest the animation's own.
    bool animated = false;
    bool blended = false;
    uint8_t update_byte = 0;

  private:
    ref_ptr<skeleton> skeleton_;
    u_vector<matrix> pose_;
};

// The process-wide factor of each bone group (1.0 until set).
float bone_group_factor(uint8_t group);
void bone_group_set_factor(uint8_t group, float factor);

// Row-vector product a x b.
matrix matrix_mul(const matrix& a, const matrix& b);
