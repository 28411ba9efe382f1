// skeleton: the bone and locator tables a model shares with every instance of it, and
// skeleton_instance: one model's current pose over them.
//
// Bones are kept parent first (bone 0 is the root); locators hang on a bone with a fixed offset;
// aux bones hang on a bone or a locator. One u16 id space covers them in that order: bones 0 ..
// B-1, locators B .. B+L-1, aux bones B+L .. on; 0xFFFF is none. Names are shared strings: the
// name maps are sorted by the address of the interned entry and searched by lower bound, so a
// lookup compares handles and never texts. A bone may belong to a bone group, whose factor in the
// process-wide bone-group table scales what a hit on it does; 0xFF means no group.
//
// Bone parts name a weight per bone for motions played on part of the body ("default" is what
// game code asks for when it names none). The motion table maps names to motion ids (30 frames a
// second); collections are names that stand for a random choice among several motions.
//
// The skeleton is built once by whoever loads the model and is read-only afterwards, so any thread
// may look names up. A skeleton_instance is written by the animation update of its owner and read
// under the owner's locks.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/matrix.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

constexpr uint16_t bone_none = 0xFFFF;
constexpr uint8_t bone_group_none = 0xFF;

class simple_skeleton;
class skeleton_sequence;

// Motion flag bits, as the playback and the entity code read them.
enum : uint32_t {
    motion_flag_looped = 0x2,
    motion_flag_replaceable = 0x10, // with 0x20 too: a locked motion
    motion_flag_absolute = 0x20,
    motion_flag_delta = 0x40,
    motion_flag_root = 0x100,
};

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

    struct aux_bone {
        str_shared name;
        uint16_t parent = bone_none; // a bone, locator or earlier aux bone id
        matrix offset;               // relative to the parent
    };
    struct bone_part {
        str_shared name;
        u_vector<uint8_t> influence; // one byte per bone
    };
    // One motion as playback needs it. The root keys (one per frame, rotation x, y, z, w and
    // translation) are the root bone's track; none keeps the root at the identity.
    struct motion {
        str_shared name;
        uint32_t frames = 0;
        float speed = 1.0f;
        float accrue = 0.0f; // default fade rates, amount per second
        float falloff = 0.0f;
        uint32_t flags = 0;
        u_vector<vec4f> root_q;
        u_vector<vec3f> root_t;
    };
    struct collection_member {
        str_shared name;
        float weight = 1.0f;
    };

    // Each adds one entry; false (nothing added) when the table cannot grow, a name is null or
    // already used in its table, or a parent is no earlier entry. Locators and aux bones go after
    // every bone is in: their ids start at the bone count.
    bool add_bone(const str_shared& name, uint16_t parent, const matrix& rest,
                  uint8_t group = bone_group_none);
    bool add_locator(const str_shared& name, uint16_t bone, const matrix& offset);
    bool add_aux_bone(const str_shared& name, uint16_t parent, const matrix& offset = matrix::identity());
    // The parent by name: a bone, else a locator, else an aux bone added before.
    bool add_aux_bone(const str_shared& name, const str_shared& parent, const matrix& offset);
    // influence: bone_count bytes.
    bool add_bone_part(const str_shared& name, const uint8_t* influence);
    // The new motion's id, bone_none when it cannot be added.
    uint16_t add_motion(const motion& m);
    // members: weights as given; every member must name a motion of the table.
    bool add_collection(const str_shared& name, const collection_member* members, uint32_t count);

    uint16_t bone_count() const { return bones_.size(); }
    uint16_t locator_count() const { return locators_.size(); }
    const bone* bone_at(uint16_t id) const { return id < bones_.size() ? &bones_[id] : nullptr; }
    // By locator id (bone count + index).
    const locator* locator_at(uint16_t id) const;
    const aux_bone* aux_bone_at(uint16_t id) const;
    bool is_bone(uint16_t id) const { return id < bones_.size(); }
    // Ids by name handle; bone_none when absent.
    uint16_t find_bone(const str_shared& name) const;
    uint16_t find_locator(const str_shared& name) const;
    uint16_t find_aux_bone(const str_shared& name) const;
    // The name of an id, searching bones, then locators, then aux bones; null for none.
    str_shared id_name(uint16_t id) const;
    // The root bone, bone_none for a skeleton without bones.
    uint16_t root_bone() const { return bones_.empty() ? bone_none : 0; }

    uint16_t bone_part_count() const { return parts_.size(); }
    uint16_t find_bone_part(const str_shared& name) const;
    const bone_part* bone_part_at(uint16_t id) const { return id < parts_.size() ? &parts_[id] : nullptr; }
    // Whether a motion on the part moves the root: the whole body (bone_none), or a part that gives
    // the root a non-zero weight.
    bool part_has_root(uint16_t part) const;

    uint16_t motion_count() const { return motions_.size(); }
    const motion* get_motion(uint16_t id) const { return id < motions_.size() ? &motions_[id] : nullptr; }
    // The id of a motion or collection name, bone_none when none; mask as for pick_motion.
    uint16_t find_motion(const str_shared& name, uint32_t* mask = nullptr) const;
    // The motion chosen for a collection name (bone_none when the name is no collection): one
    // member draws nothing; equal weights draw one member, and with a no-repeat mask (one bit per
    // member, kept by the caller) every member comes once before any repeats; other weights give
    // member i with the probability of its share of the total.
    uint16_t pick_motion(const str_shared& name, uint32_t* mask = nullptr) const;

  private:
    struct name_entry {
        str_shared name;
        uint16_t id; // with bit 15 set, as stored
    };
    struct collection {
        str_shared name;
        u_vector<collection_member> members;
    };
    static uint16_t map_find(const u_vector<name_entry>& map, const str_shared& name);
    static bool map_insert(u_vector<name_entry>& map, const str_shared& name, uint16_t id);
    static void map_erase(u_vector<name_entry>& map, const str_shared& name);

    u_vector<bone> bones_;
    u_vector<locator> locators_;
    u_vector<aux_bone> aux_;
    u_vector<bone_part> parts_;
    u_vector<motion> motions_;
    u_vector<collection> collections_;
    u_vector<name_entry> bone_map_, locator_map_, aux_map_, motion_map_;
};

// The animation time of every controller: the game clock in ms, installed by the game session
// (0 until then). A skeleton instance brings its controller up to it.
using anim_clock_fn = uint32_t (*)();
void anim_set_clock(anim_clock_fn fn);
uint32_t anim_clock();
// Called with a skeleton instance's owner entity when a motion starts on it, so that a still
// entity comes back to the world updates; installed by the entity layer (null: nothing).
using anim_owner_hook = void (*)(const weak_ref& owner);
void anim_set_motion_start_hook(anim_owner_hook fn);
void anim_motion_started(const weak_ref& owner);

class skeleton_instance {
  public:
    // Starts in the skeleton's rest pose; a null skeleton gives an instance without bones.
    explicit skeleton_instance(skeleton* s);
    skeleton_instance(const skeleton_instance&) = delete;
    skeleton_instance& operator=(const skeleton_instance&) = delete;

    skeleton* get_skeleton() const { return skeleton_.get(); }
    uint16_t root_bone() const { return skeleton_ ? skeleton_->root_bone() : bone_none; }
    // A bone, else a locator, else an aux bone of that name; bone_none when none.
    uint16_t find_bone_id(const str_shared& name) const;
    uint16_t find_locator_id(const str_shared& name) const {
        return skeleton_ ? skeleton_->find_locator(name) : bone_none;
    }
    // The bone's current model-space matrix; identity for an unknown bone.
    const matrix& bone_matrix(uint16_t bone) const;
    // False for an unknown bone.
    bool set_bone_matrix(uint16_t bone, const matrix& m);
    // The locator's model-space transform (its offset times its bone's matrix); false when unknown.
    bool locator_xform(uint16_t locator, matrix& out) const;
    // The aux bone's model-space transform (its offsets down from the bone or locator it hangs on);
    // false when unknown.
    bool aux_bone_xform(uint16_t aux, matrix& out) const;
    // The bone's group, bone_group_none for none or an unknown bone.
    uint8_t bone_group(uint16_t bone) const;

    // ---- the model's animation interface: controller, motions, owner ---------------------------
    // The instance owns its simple skeleton and, through it, the skeleton_adv.
    ~skeleton_instance();
    // Made on first call; null without a skeleton or memory.
    simple_skeleton* create_simple_skeleton();
    simple_skeleton* simple() const { return simple_; }
    // The simple skeleton's sequence when one was made.
    skeleton_sequence* skeleton_adv() const;
    bool is_animated() const { return simple_ != nullptr; }
    uint16_t motion_count() const { return skeleton_ ? skeleton_->motion_count() : 0; }
    // Brings the controller up to the animation clock (reason: who asks, for the traces).
    void update_bones(const char* reason);
    // The entity that shows the model; bound by the entity, empty while unbound.
    weak_ref owner;
    // Receives the motion events while the model has no controller of its own.
    void* event_listener = nullptr;
    // What the owner's world update reads and sets. blended: a second animation state is blended
    // in. update_byte: bits 0-2 the update mode the owner sets (0 driven by a root mover, 1
    // animated, 2 idle), bit 3 the bones are posed later (deferred), the rest the animation's own.
    bool blended = false;
    uint8_t update_byte = 0;
    // The game material the model's surfaces report instead of their own (0: none); saved with
    // the owner's dynamic state.
    uint16_t game_mtl_override = 0;

  private:
    ref_ptr<skeleton> skeleton_;
    u_vector<matrix> pose_;
    simple_skeleton* simple_ = nullptr;
};

// The process-wide factor of each bone group (1.0 until set).
float bone_group_factor(uint8_t group);
void bone_group_set_factor(uint8_t group, float factor);
