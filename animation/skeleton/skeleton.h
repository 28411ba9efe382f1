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
    // An extra transform a skinned model hangs below a bone, a locator or an earlier aux bone.
    enum class point_kind : uint8_t { bone, locator, aux_bone };
    struct aux_bone {
        str_shared name;
        point_kind parent_kind = point_kind::bone;
        uint16_t parent = bone_none; // index among the parent's kind
        matrix offset;               // relative to the parent
    };

    // False (nothing added) when the table cannot grow or the parent is not an earlier bone.
    bool add_bone(const str_shared& name, uint16_t parent, const matrix& rest,
                  uint8_t group = bone_group_none);
    bool add_locator(const str_shared& name, uint16_t bone, const matrix& offset);
    // The parent is named: a bone, else a locator, else an aux bone added before. False (nothing
    // added) when no parent has that name or the table cannot grow.
    bool add_aux_bone(const str_shared& name, const str_shared& parent, const matrix& offset);

    uint16_t bone_count() const { return bones_.size(); }
    const bone* bone_at(uint16_t id) const { return id < bones_.size() ? &bones_[id] : nullptr; }
    const locator* locator_at(uint16_t id) const { return id < locators_.size() ? &locators_[id] : nullptr; }
    const aux_bone* aux_bone_at(uint16_t id) const {
        return id < aux_bones_.size() ? &aux_bones_[id] : nullptr;
    }
    // Ids by name; bone_none when absent.
    uint16_t find_bone(const str_shared& name) const;
    uint16_t find_locator(const str_shared& name) const;
    uint16_t find_aux_bone(const str_shared& name) const;
    // The root bone, bone_none for a skeleton without bones.
    uint16_t root_bone() const { return bones_.empty() ? bone_none : 0; }

  private:
    u_vector<bone> bones_;
    u_vector<locator> locators_;
    u_vector<aux_bone> aux_bones_;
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
    uint16_t find_aux_bone_id(const str_shared& name) const {
        return skeleton_ ? skeleton_->find_aux_bone(name) : bone_none;
    }
    // The bone's current model-space matrix; identity for an unknown bone.
    const matrix& bone_matrix(uint16_t bone) const;
    // False for an unknown bone.
    bool set_bone_matrix(uint16_t bone, const matrix& m);
    // The locator's model-space transform (its offset times its bone's matrix); false when unknown.
    bool locator_xform(uint16_t locator, matrix& out) const;
    // The aux bone's model-space transform (its offset times its parent's); false when unknown.
    bool aux_bone_xform(uint16_t aux, matrix& out) const;
    // The bone's group, bone_group_none for none or an unknown bone.
    uint8_t bone_group(uint16_t bone) const;

  private:
    ref_ptr<skeleton> skeleton_;
    u_vector<matrix> pose_;
};

// The process-wide factor of each bone group (1.0 until set).
float bone_group_factor(uint8_t group);
void bone_group_set_factor(uint8_t group, float factor);

// Row-vector product a x b.
matrix matrix_mul(const matrix& a, const matrix& b);
