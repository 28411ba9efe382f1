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
// skeleton: the shared, read-only description of an animated model's hierarchy and of what is named
// relative to it, and skeleton_instance: one model's current pose over it.
//
// One u16 id space covers bones, locators and aux bones in that order: bones 0 .. B-1, locators
// B .. B+L-1, aux bones B+L .. on; 0xFFFF is none. A bone keeps its bind rotation q and translation t
// relative to its parent, its children and the inverse of its model-space bind (a matrix_43T); a
// locator or aux bone hangs on a bone, a locator (or an earlier aux bone) by name. Names are shared
// strings: the name maps are sorted by the address of the interned entry and searched by lower
// bound, so a lookup compares handles and never texts, and a name used by nothing gives 0xFFFF.
//
// Partitions (bone parts) name a weight per bone for motions played on part of the body ("default"
// is what game code asks for when it names none). The motion set maps names to motions (30 frames a
// second); collections are names that stand for a random choice among several motions, drawn from
// the engine's shared random step. The IK chains, fixed bones and parameters are kept for the pose
// passes and the animation graph.
//
// A skeleton is filled once, by its loader or the in-memory builder below, and is read-only
// afterwards, so any thread may look names up. Its count is atomic; the release that finds it 0
// claims it by compare-and-swap, so a new reference taken meanwhile keeps it alive. A
// skeleton_instance is written by the animation update of its owner and read under the owner's
// locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "animation/data/motion.h"
#include "animation/data/motion_set.h"
#include "animation/model/model_id_table.h"
#include "animation/pose/pose_entry.h"
#include "animation/skeleton/bone_matrices.h"
#include "animation/skeleton/dynamic_bones.h"
#include "animation/skeleton/procedural_bones.h"
#include "core/containers/sorted_pairs.h"
#include "core/containers/u_vector.h"
#include "core/math/matrix.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

constexpr uint16_t bone_none = 0xFFFF;
constexpr uint8_t bone_group_none = 0xFF;

class simple_skeleton;
class anim_controller;
class graph_animator;
class state_node;
class hit_preset;
class model_resource;
class vfs;
class archive_stream;
struct skeleton_load_context;
class skeleton_sequence;
struct motion_desc;
class taskpool;
class anim_resource_manager;
class facefx_actor;

class skeleton : public ref_object {
  public:
    // The three records share their head; kind 0 bone, 1 locator, 2 aux bone.
    struct bone {
        vec4f q{0.0f, 0.0f, 0.0f, 1.0f}; // bind rotation relative to the parent, as given
        vec4f t{0.0f, 0.0f, 0.0f, 0.0f}; // bind translation relative to the parent
        str_shared name;
        str_shared parent; // the parent's name; empty for the root
        uint16_t id = bone_none;
        uint16_t parent_id = bone_none;
        uint16_t bp = 0; // kept with the bone, used by no operation here
        uint16_t kind = 0;
        matrix_43T inverse_bind = matrix_43T::identity();
        u_vector<uint8_t> children; // bone indices, in order
        // The model-space bind built from q and t, the instance's starting pose.
        matrix rest = matrix::identity();
        // The bone's hit group (0xFF none), whose process-wide factor scales what a hit does.
        uint8_t group = bone_group_none;
    };
    struct locator {
        vec4f q{0.0f, 0.0f, 0.0f, 1.0f};
        vec4f t{0.0f, 0.0f, 0.0f, 0.0f};
        str_shared name;
        str_shared parent;
        uint16_t id = bone_none;
        uint16_t parent_id = bone_none; // a bone, else a locator
        uint16_t zero = 0;
        uint16_t kind = 1;
        // Bit 1: computed with the facial animation; bit 0: the file's other flag bit.
        uint8_t flags = 0;
        matrix offset = matrix::identity(); // relative to the parent
    };
    struct aux_bone {
        vec4f q{0.0f, 0.0f, 0.0f, 1.0f};
        vec4f t{0.0f, 0.0f, 0.0f, 0.0f};
        str_shared name;
        str_shared parent;
        uint16_t id = bone_none;
        uint16_t parent_id = bone_none; // a bone, locator or earlier aux bone id
        uint16_t zero = 0;
        uint16_t kind = 2;
        matrix offset = matrix::identity(); // relative to the parent
    };
    // A partition: one influence byte per bone.
    struct bone_part {
        str_shared name;
        u_vector<uint8_t> influence;
    };
    struct ik_chain {
        vec4f knee_dir{0.0f, 0.0f, 0.0f, 0.0f};
        float knee_lim = 0.0f;
        str_shared name;
        uint16_t b0 = bone_none, b1 = bone_none, b2 = bone_none; // root to end
    };
    struct param {
        str_shared name;
        float b = 0.0f, e = 0.0f;
        float loop = 0.0f; // the period of a cyclic parameter; below 1e-7 not cyclic
    };
    struct collection_member {
        str_shared name;
        float weight = 1.0f;
    };
    struct collection {
        str_shared name;
        str_shared path;
        u_vector<collection_member> members;
    };
    // The motions of the skeleton are loaded ".m2" motions.
    using motion = ::motion;
    // What the in-memory builder makes a motion of: its header values and root keys, one per frame
    // (rotation x, y, z, w and translation), which become the motion's root group.
    struct motion_keys {
        str_shared name;
        uint32_t frames = 0;
        float speed = 1.0f;
        float accrue = 0.0f; // default fade rates, amount per second
        float falloff = 0.0f;
        uint32_t flags = 0;
        u_vector<vec4f> root_q;
        u_vector<vec3f> root_t;
    };

    skeleton() = default;
    // destroy, for the last holder's release.
    ~skeleton() override;
    // Releases every list with the handles its records hold and the owned motion set, then the
    // name handles; the skeleton is empty afterwards.
    void destroy();
    skeleton(const skeleton&) = delete;
    skeleton& operator=(const skeleton&) = delete;

    // ---- the in-memory builder: the loader's calls, and the tests' ------------------------------
    // Each adds one entry; false (nothing added) when the table cannot grow, a name is null or
    // already used in its table, or a parent is no earlier entry. Locators and aux bones go after
    // every bone is in: their ids start at the bone count. A bone's inverse bind and model bind are
    // computed as it goes in (its parent is in already).
    bool add_bone(const str_shared& name, uint16_t parent, const vec4f& q, const vec4f& t, uint16_t bp = 0);
    // By its model-space bind: q and t become the bind relative to the parent.
    bool add_bone(const str_shared& name, uint16_t parent, const matrix& rest,
                  uint8_t group = bone_group_none);
    // The parent by name: a bone, else a locator added before. fl: the file's flag byte.
    bool add_locator(const str_shared& name, const str_shared& parent, const vec4f& q, const vec4f& t,
                     uint8_t fl = 0);
    bool add_locator(const str_shared& name, uint16_t bone, const matrix& offset);
    // A dynamic bone, bound to the bones added so far by its name; false without memory.
    bool add_dynamic_bone(const dynamic_bone& d);
    // A driven bone, bound by its names to what is in so far (its twister not announced).
    bool add_driven_bone(const driven_bone& d);
    bool add_aux_bone(const str_shared& name, uint16_t parent, const matrix& offset = matrix::identity());
    // The parent by name: a bone, else a locator, else an aux bone added before.
    bool add_aux_bone(const str_shared& name, const str_shared& parent, const matrix& offset);
    // influence: bone_count bytes.
    bool add_bone_part(const str_shared& name, const uint8_t* influence);
    bool add_ik_chain(const ik_chain& c);
    bool add_fixed_bone(uint16_t bone);
    bool add_param(const str_shared& name, float b, float e, float loop);
    // Takes the motion (released when it cannot be added); its id, bone_none when it cannot be added.
    uint16_t add_motion(const str_shared& name, motion* m);
    // Writes and loads a motion of root keys (version 15, kind-1 root tracks at 1/30 s a key).
    uint16_t add_motion(const motion_keys& m);
    // members: weights as given; with a motion set every member must name one of its motions.
    bool add_collection(const str_shared& name, const collection_member* members, uint32_t count,
                        const str_shared& path = str_shared());
    // The skeleton names motion folders: it has a motion set, even an empty one. False without
    // memory.
    bool create_motion_set();
    void set_name(const str_shared& n) { name_ = n; }
    void set_facefx(const str_shared& n) { facefx_ = n; }
    void set_crc(uint32_t crc) { crc_ = crc; }
    // The bones CRC of the bones in (bones_crc of their names and parents' names).
    uint32_t compute_bones_crc() const;

    // Fills this empty skeleton from a skeleton file (see skeleton_file.h). The file is refused
    // (false, one log line naming it, the skeleton left empty) when the archive fails, when it has
    // no bone without parent or several, a parent that names no bone, a bone the root does not
    // reach, a repeated bone name, more than 128 bones or locators, or IK chain or fixed bone ids
    // that are no bone.
    bool load(archive_stream& ar, const char* file_name, const skeleton_load_context& ctx);

    // ---- reading -------------------------------------------------------------------------------
    const str_shared& name() const { return name_; }
    const str_shared& facefx() const { return facefx_; }
    // Loads the face actor its "facefx" name gives ahead of speech (through the process manager
    // when none is given); the manager's registry holds it. Null without a name, for a skeleton
    // being destroyed, or when the actor cannot be had.
    facefx_actor* request_facefx(anim_resource_manager* through = nullptr);
    uint32_t crc() const { return crc_; }
    uint16_t bone_count() const { return bones_.size(); }
    uint16_t locator_count() const { return locators_.size(); }
    uint16_t aux_bone_count() const { return aux_.size(); }
    const bone* bone_at(uint16_t id) const { return id < bones_.size() ? &bones_[id] : nullptr; }
    // By locator id (bone count + index).
    const locator* locator_at(uint16_t id) const;
    const aux_bone* aux_bone_at(uint16_t id) const;
    bool is_bone(uint16_t id) const { return id < bones_.size(); }
    // Ids by name handle; bone_none when absent.
    uint16_t find_bone(const str_shared& name) const;
    uint16_t find_locator(const str_shared& name) const;
    uint16_t find_aux_bone(const str_shared& name) const;
    // The first parameter of that name (list order), bone_none when none.
    uint16_t find_param(const str_shared& name) const;
    // The name of an id, searching bones, then locators, then aux bones; null for none.
    str_shared id_name(uint16_t id) const;
    // The root bone, bone_none for a skeleton without bones.
    uint16_t root_bone() const { return bones_.empty() ? bone_none : root_; }

    uint16_t bone_part_count() const { return parts_.size(); }
    uint16_t find_bone_part(const str_shared& name) const;
    const bone_part* bone_part_at(uint16_t id) const { return id < parts_.size() ? &parts_[id] : nullptr; }
    // Whether a motion on the part moves the root: the whole body (bone_none), or a part that gives
    // the root a non-zero weight.
    bool part_has_root(uint16_t part) const;
    const u_vector<ik_chain>& ik_chains() const { return chains_; }
    const u_vector<uint16_t>& fixed_bones() const { return fixed_; }
    const u_vector<param>& params() const { return params_; }
    const u_vector<driven_bone>& driven_bones() const { return driven_; }
    const u_vector<dynamic_bone>& dynamic_bones() const { return dynamic_; }
    const collection* collection_at(uint32_t i) const {
        return i < collections_.size() ? &collections_[i] : nullptr;
    }
    const collection* find_collection(const str_shared& name) const;
    uint32_t collection_count() const { return collections_.size(); }

    // Null when the skeleton names no motion folders.
    const motion_set* motions() const { return motion_set_; }
    bool has_motion_set() const { return motion_set_ != nullptr; }
    uint16_t motion_count() const { return motion_set_ ? motion_set_->count() : 0; }
    // The motion of an id, loading it on first use (null while its asynchronous read is pending, or
    // when it cannot be loaded: tried again on the next call).
    const motion* get_motion(uint16_t id) const { return motion_set_ ? motion_set_->acquire(id) : nullptr; }
    motion_set* motions() { return motion_set_; }
    // Creates the motion set and scans the comma-separated motion folders of fs into it, for this
    // skeleton's crc and bone count. False without memory.
    bool scan_motion_folders(vfs* fs, const char* folders);
    // Appends every motion name (name-table order), then every collection name; nothing without a
    // motion set.
    void list_motion_names(name_list& out) const;
    // Appends the motion names a name stands for: the motion itself, or a collection's members
    // (a name that is both is the motion). The count of appends that broke ascending handle order:
    // callers sort and remove repeats when it is not 0.
    int expand_motion_name(name_list& out, const str_shared& name) const;
    str_shared motion_name(uint16_t id) const { return motion_set_ ? motion_set_->name(id) : str_shared(); }
    // The id of a motion or collection name, bone_none when none (always without a motion set);
    // mask as for pick_motion.
    uint16_t find_motion(const str_shared& name, uint32_t* mask = nullptr) const;
    // The motion chosen for a collection name (bone_none when the name is no collection): one
    // member draws nothing; equal weights draw one member, and with a no-repeat mask (one bit per
    // member, kept by the caller) every member comes once before any repeats; other weights give
    // member i with the probability of its share of the total.
    uint16_t pick_motion(const str_shared& name, uint32_t* mask = nullptr) const;

    // Fills the inverse bind (and model bind) of bone and of every bone below it, parent being the
    // model-space bind of its parent. The loader calls it on the root with the identity.
    void compute_inverse_bind(uint16_t bone, const matrix& parent);

  private:
    struct name_entry {
        str_shared name;
        uint16_t id; // with bit 15 set, as stored
    };
    // A parameter as the file gives it (a null name included).
    bool add_param_any(const str_shared& name, float b, float e, float loop);
    static uint16_t map_find(const u_vector<name_entry>& map, const str_shared& name);
    static bool map_insert(u_vector<name_entry>& map, const str_shared& name, uint16_t id);
    static void map_erase(u_vector<name_entry>& map, const str_shared& name);

    str_shared name_, facefx_;
    u_vector<bone> bones_;
    uint32_t crc_ = 0;
    u_vector<aux_bone> aux_;
    u_vector<locator> locators_;
    u_vector<bone_part> parts_;
    u_vector<ik_chain> chains_;
    u_vector<uint16_t> fixed_;
    u_vector<param> params_;
    u_vector<driven_bone> driven_;
    u_vector<dynamic_bone> dynamic_;
    motion_set* motion_set_ = nullptr; // owned
    u_vector<collection> collections_; // sorted by name handle
    u_vector<name_entry> bone_map_, aux_map_, locator_map_;
    uint16_t root_ = 0;
};

// The local transform of a rotation q (normalised first, as the binds are, unless the caller has a
// unit one) and translation t, as bones compose: child x parent.
matrix bone_local_matrix(const vec4f& q, const vec4f& t, bool unit = false);

// The last holder's release of a skeleton whose count it brought to 0: claims it (a new reference
// taken meanwhile wins: false, nothing done), destroys it and frees its memory.
bool skeleton_release_last(skeleton* s);

// The animation time of every controller: the installed skeleton services' clock (0 without
// them). A skeleton instance brings its controller up to it.
uint32_t anim_clock();
// Tells the installed services that a motion started on an instance of the owner (nothing for an
// empty or dead link, or without services).
void anim_motion_started(const weak_ref& owner);

// What receives the events of an animated model's motions: the event's value and the motion id.
class motion_event_receiver {
  public:
    virtual void on_motion_event(uint32_t event, uint32_t argument) = 0;

  protected:
    ~motion_event_receiver() = default;
};

// A request a script hands an animation through its entity; the blocks that make one derive it.
class anim_event_request {
  public:
    virtual ~anim_event_request() = default;
};

// What takes script requests over for an instance (its animation graph, installed with it): it may
// refuse one it cannot play.
class anim_request_receiver {
  public:
    virtual bool accepts(const anim_event_request& r) = 0;
    virtual void take(const anim_event_request& r) = 0;

  protected:
    ~anim_request_receiver() = default;
};

// Whoever places some of an instance's bones from physics bodies instead of the animation (a
// physics shell); the instance asks it for those bones' poses.
class bone_pose_source {
  public:
    virtual ~bone_pose_source() = default;
    // The bone's model-space matrix as the bodies have it; false leaves the animated pose.
    virtual bool get_bone_pose(uint16_t bone, matrix& out) = 0;
};

// What a skeleton instance asks of the entity that shows it and of the frame it runs in. The game
// installs one at start-up (anim_set_skeleton_services); an instance may be given its own.
// A place on an AI map: the cell and the point on it.
struct ai_map_location {
    int32_t cell = -1;
    vec4f point{0.0f, 0.0f, 0.0f, 0.0f};
};

class skeleton_services {
  public:
    // Each is asked also for an empty or dead link, which answers as no owner would.
    // The owner entity's lock word; null for an empty or dead link (the shared word is used).
    virtual std::atomic<uint32_t>* owner_lock(const weak_ref& owner) = 0;
    // The owner's byte that keeps its bones from being posed on another thread.
    virtual bool forbids_deferral(const weak_ref& owner) = 0;
    virtual bool owner_visible(const weak_ref& owner) = 0;
    virtual bool owner_position(const weak_ref& owner, vec4f& out) = 0;
    // The camera of the current view; false without one.
    virtual bool camera_position(vec4f& out) = 0;
    // The entities attached to the owner recompute their transforms from its new bones.
    virtual void update_attached(const weak_ref& owner) = 0;
    // The owner's animation factor, which a graph reads as it loads; 1 for no owner.
    virtual float owner_anim_factor(const weak_ref&) { return 1.0f; }
    // Deferred bone updates: the pool they run on and the entity manager's gate, which counts the
    // jobs in flight so that its serial phases wait for them. Null: no entity manager, nothing is
    // deferred.
    virtual taskpool* deferral_pool() = 0;
    virtual void task_begin() = 0;
    // Lowers the gate by count (the tasks that ran, or that were taken off the ring unrun).
    virtual void task_end(uint32_t count) = 0;
    // The animation time of every controller, in ms: the game clock.
    virtual uint32_t clock_ms() = 0;
    // A motion started on an instance of the (live) owner, so that a still entity comes back to the
    // world updates.
    virtual void motion_started(const weak_ref& owner) = 0;
    // What a graph animator asks of its owner; the answers of no owner by default.
    // The owner wants its bones fixed up by inverse kinematics.
    virtual bool ik_enabled(const weak_ref&) { return false; }
    // 0 at the start of every graph update, 1 for each chain solved.
    virtual void set_ik_active(const weak_ref&, uint32_t) {}
    // For each chain about to be solved: its end bone's distance from the target and its weight.
    virtual void ik_error(const weak_ref&, float, float) {}
    // The owner's feet follow the ground: its ground requests probe the world below them.
    virtual bool ik_ground_enabled(const weak_ref&) { return false; }
    // The nearest surface along a ray from `from` (world space) along the unit `dir` within
    // `range`, leaving out NPCs and the owner: where it was hit and the surface normal. Called from
    // task-pool workers; false for no hit.
    virtual bool ik_ground_ray(const weak_ref&, const vec3f& from, const vec3f& dir, float range, vec3f& hit,
                               vec3f& normal) {
        (void)from, (void)dir, (void)range, (void)hit, (void)normal;
        return false;
    }
    // What the ground pass found this update: the lower and higher foot height (world y) and the
    // slope's normal between the feet.
    virtual void ik_foot_heights(const weak_ref&, float low, float high) { (void)low, (void)high; }
    virtual void ik_ground_normal(const weak_ref&, const vec3f& n) { (void)n; }
    // The owner's game hosts a network game: its feet never lock (clients would see them slide).
    virtual bool ik_network_host(const weak_ref&) { return false; }
    // Where the owner holds what the locator name names, for a hand's attach request (world
    // space; rotation and position hold the current target on the way in); false for nothing.
    virtual bool ik_attach_target(const weak_ref&, const str_shared& name, quatf& rotation, vec3f& position) {
        (void)name, (void)rotation, (void)position;
        return false;
    }
    // Where the owner stands on the AI map; false off the map.
    virtual bool ai_map_cell(const weak_ref&, uint32_t& x, uint32_t& y, int32_t& cell) {
        x = y = 0;
        cell = -1;
        return false;
    }
    // Root paths tested on the owner's AI map: where a point lies on it, and how far a walk from a
    // location toward a point gets (the location reached). option: the map's query option. Only
    // NPCs have a map: every other owner refuses.
    virtual bool ai_map_locate(const weak_ref&, const vec4f& point, bool option, ai_map_location& out) {
        (void)point, (void)option, (void)out;
        return false;
    }
    virtual bool ai_map_trace(const weak_ref&, const ai_map_location& from, const vec4f& to, bool option,
                              ai_map_location& out) {
        (void)from, (void)to, (void)option, (void)out;
        return false;
    }
    virtual bool owner_world(const weak_ref&, matrix&) { return false; }
    // The animation time stamp of the owner (its topmost parent's); false without an owner.
    virtual bool owner_time_stamp(const weak_ref&, uint32_t&) { return false; }
    // The last frame's length in game milliseconds.
    virtual uint32_t frame_ms() { return 0; }
    // The owner's name for the log lines (empty: none).
    virtual str_shared owner_name(const weak_ref&) { return str_shared(); }

  protected:
    ~skeleton_services() = default;
};
void anim_set_skeleton_services(skeleton_services* s);
skeleton_services* anim_skeleton_services();

// The speech-driven face of an instance (animation/facial): it keeps the speech sound, which
// follows the face.
class facial_controller;

// How the animation moves a playing sound it holds a handle of; the sound module installs it.
class anim_sound_mover {
  public:
    virtual void set_position(void* sound, const vec4f& position) = 0;

  protected:
    ~anim_sound_mover() = default;
};
void anim_set_sound_mover(anim_sound_mover* m);
anim_sound_mover* anim_get_sound_mover();

class skeleton_instance {
  public:
    // Starts in the skeleton's model-space bind; a null skeleton gives an instance without bones.
    // ids: the model's bone-id tables (kept by the caller, may be null) and the variant in use.
    explicit skeleton_instance(skeleton* s, const model_id_table* ids = nullptr, uint16_t variant = 0);
    skeleton_instance(const skeleton_instance&) = delete;
    skeleton_instance& operator=(const skeleton_instance&) = delete;

    skeleton* get_skeleton() const { return skeleton_.get(); }
    uint16_t root_bone() const { return skeleton_ ? skeleton_->root_bone() : bone_none; }
    // A bone, else a locator, else an aux bone of that name; bone_none when none.
    uint16_t find_bone_id(const str_shared& name) const;
    // The id through the model's tables: the variant's when it has the id, else the base's;
    // bone_none when neither does.
    uint16_t map_id(uint16_t id) const;
    uint16_t find_locator_id(const str_shared& name) const {
        return skeleton_ ? skeleton_->find_locator(name) : bone_none;
    }
    // The bone's current model-space matrix; identity for an unknown bone.
    const matrix& bone_matrix(uint16_t bone) const;
    // False for an unknown bone.
    bool set_bone_matrix(uint16_t bone, const matrix& m);
    // The bone's model matrix from a local rotation and translation under its parent's current
    // matrix (a root: the local one); update_bone the same from its bind. False for an unknown bone.
    bool update_bone_from_pose(uint16_t bone, const quatf& q, const vec4f& t);
    bool update_bone(uint16_t bone);
    // ---- constrained bones ------------------------------------------------------------------------
    // Records of axis 0 take the blend of their position and orientation lists; the others are
    // aimed (aim_frame). Each pass skips records whose lists weigh only the bone itself, then
    // rebuilds the direct children of every bone it set from their bind. False for an empty list.
    bool apply_constrained_bones(const constrained_bone* list, uint32_t count);
    bool aim_constrained_bones(const constrained_bone* list, uint32_t count);
    // The same over records held elsewhere (a graph's, handed over for the frame), in order.
    void apply_handed_bones(const constrained_bone* const* list, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            if (list[i]) apply_constrained_bones(list[i], 1);
    }
    void aim_handed_bones(const constrained_bone* const* list, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            if (list[i]) aim_constrained_bones(list[i], 1);
    }
    // The bone's model matrix aimed along axis (1: X, 2: Y, else Z) from its current place at
    // target, its roll from the orientation; the current matrix when the target is on the bone.
    void aim_frame(uint16_t bone, uint8_t axis, const quatf& orientation, const vec4f& target,
                   matrix& out) const;
    // The model matrices by bone (bone_count of them), for the controllers' passes.
    matrix* bone_matrices() { return pose_.data(); }
    // The locator's transform on its bone's current matrix, as no motion carries it.
    bool static_locator_xform(uint16_t locator, matrix& out) const;
    // The same over the given bone model matrices (count of them) instead of the posed ones.
    bool static_locator_xform(uint16_t locator, const matrix* bones, uint32_t count, matrix& out) const;
    // The locator's model-space transform (its offset times its bone's matrix); false when unknown.
    // Before the first bone update it is computed on the spot; afterwards it comes from the
    // locator's slot (see ensure_locator).
    bool locator_xform(uint16_t locator, matrix& out) const;

    // ---- locator slots ---------------------------------------------------------------------------
    // Each locator keeps its last transform with the update frame it was computed for; a slot is
    // current exactly when its stamp is the current update frame, so every bone update makes all
    // of them stale at once. ensure_locator brings one up to date: at most once a frame, under the
    // owner lock; a deferred instance (mode 1) answers a stale slot's older matrix and computes it
    // with its next update instead (mask A, or mask B for facial locators while the face is busy),
    // unless update asks for it now. try_lock: a query that finds the owner lock held by another
    // thread never waits; the slot keeps its content and is stamped.
    void ensure_locator(uint16_t locator, bool update, bool try_lock) const;
    // ensure_locator with the try-lock, then the slot; false while the locator was never computed.
    bool calc_locator_xform(uint16_t locator, matrix& out) const;
    // The slot as it stands; false for an unknown locator or one never computed.
    bool peek_locator_xform(uint16_t locator, matrix& out) const;
    // When a new update frame starts: the locators computed in the previous one are marked to be
    // computed with this update (mask B with face for facial locators, else mask A).
    void premark_locators(bool face);
    // Computes the locators of mask A into their slots (after the bones were posed).
    void eval_pending_locators();
    // Computes the facial locators of mask B over bones, the model matrices the pose had before the
    // face's records went onto it (the facial pass's): they follow the body, not the face.
    void eval_facial_locators(const matrix* bones, uint32_t count);
    // Whether mask B holds a locator.
    bool facial_locators_marked() const;
    bool locator_marked(uint16_t locator, bool facial_mask) const;
    uint32_t locator_computations() const { return locator_computations_.load(std::memory_order_relaxed); }
    // The aux bone's model-space transform (its offsets down from the bone or locator it hangs on);
    // false when unknown.
    bool aux_bone_xform(uint16_t aux, matrix& out) const;
    // The bone's group, bone_group_none for none or an unknown bone.
    uint8_t bone_group(uint16_t bone) const;

    // ---- the model it was made of --------------------------------------------------------------
    // The manager binds the model (its tables become the instance's ids), the hit preset and the
    // extra name; the instance holds each until it is destroyed.
    void bind_model(model_resource* m, hit_preset* preset, const str_shared& extra);
    model_resource* model() const { return model_.get(); }
    hit_preset* preset() const { return hit_preset_.get(); }
    const str_shared& extra_name() const { return extra_name_; }
    // The preset's factor of the bone when it has one, else 1.0.
    float bone_hit_factor(uint16_t bone) const;

    // ---- bone visibility -------------------------------------------------------------------------
    // Every bone of the skeleton is visible from the start; what hangs on a hidden bone is hidden
    // with it. Ids past the mask (128 and above) or past the bones are never visible and cannot be
    // shown.
    bool bone_visible(uint16_t bone) const {
        return bone < visibility_limit && (visible_[bone / 32] & (1u << (bone % 32))) != 0;
    }
    bool set_bone_visible(uint16_t bone, bool visible);
    static constexpr uint16_t visibility_limit = 128;

    // ---- skinning ---------------------------------------------------------------------------------
    // Per bone, its inverse bind times its current model matrix: where the bone has taken a vertex
    // of the bind pose. out[b] for every bone b below capacity, or with a partition (bone part id)
    // only for the bones it gives a non-zero weight; other slots are left as they are. The count
    // written; nothing for a partition the skeleton does not have.
    uint32_t build_skinning(matrix* out, uint32_t capacity, uint16_t partition = bone_none) const;

    // ---- enabled bones ---------------------------------------------------------------------------
    // Every bone is enabled from the start and again at bind. A locator or aux bone answers for the
    // first bone up its parent chain; one whose chain reaches no bone reads as enabled and cannot be
    // switched (false, nothing changed). recursive: the bone's children too, depth first.
    bool set_bone_enabled(uint16_t bone, bool on, bool recursive);
    bool set_enabled(uint16_t id, bool on, bool recursive);
    bool is_enabled(uint16_t id) const;

    // ---- rest pose -------------------------------------------------------------------------------
    // Model-space rest matrices from the binds' rotations and translations: every bone, the root
    // down (out sized to the bones); one bone, composed up to the root (identity when unknown);
    // every locator on its parent's, parents first (a parent of none: the identity).
    bool rest_bone_matrices(u_vector<matrix>& out) const;
    matrix rest_bone_matrix(uint16_t bone) const;
    bool rest_locator_matrices(u_vector<matrix>& out) const;
    // Recomputes every descendant of bone under its parent's current matrix, depth first in child
    // order, from locals (by bone id; null: the binds).
    void refresh_subtree(uint16_t bone, const bone_local_pose* locals = nullptr);

    // ---- secondary matrices ----------------------------------------------------------------------
    // For the bones wanted: the skinning matrix (inverse bind times model) and the one of the update
    // before, which a consumer compares with the current one. With a smoothing rate other than 255
    // the current matrix eases toward the new one by min(dt x rate, 1) once it holds a placed one; a
    // previous matrix never set takes the new one. A bone no longer wanted gets the identity in both
    // once. Bones past 128 are never wanted.
    bool set_secondary_wanted(uint16_t bone, bool on);
    void set_smoothing_rate(uint8_t rate) { smoothing_rate_ = rate; }
    uint8_t smoothing_rate() const { return smoothing_rate_; }
    // dt: the frame's length in seconds.
    void update_secondary_matrices(float dt);
    const matrix& secondary_matrix(uint16_t bone) const;
    const matrix& previous_secondary_matrix(uint16_t bone) const;
    // Whether a previous matrix was ever set.
    bool previous_secondary_set(uint16_t bone) const;

    // ---- binding ---------------------------------------------------------------------------------
    // Back to the skeleton's bind in the storage the instance already holds: every bone matrix its
    // rest, the secondary ones identity (the previous ones never set), every bone enabled, smoothing
    // off, the locator slots stale and the update stamps as after construction. The controller,
    // the face and the owner stay.
    void bind();
    // A new instance of the same skeleton, tables, model, preset and name, bound; null without
    // memory.
    skeleton_instance* clone() const;
    // Makes the face through make only when the skeleton names one (make may fail: null); the face
    // replaces any before it. Whether one was made.
    using facial_factory = facial_controller* (*)(skeleton_instance& instance, void* context);
    bool create_facial(facial_factory make, void* context);

    // Back to a fresh instance of its model: the controller deleted, every bone visible, the owner
    // link released, no partition; the model, its preset and the pose stay.
    void reset();
    // The partition the instance plays on (bone part index), 255 for none.
    uint8_t partition = 0xFF;

    // ---- the model's animation interface: controller, motions, owner ---------------------------
    // The instance owns its simple skeleton and, through it, the skeleton_adv.
    ~skeleton_instance();
    // Made on first call; null without a skeleton or memory, or while a graph animator drives the
    // instance.
    simple_skeleton* create_simple_skeleton();
    simple_skeleton* simple() const;
    // The one controller, whichever kind (null: none yet).
    anim_controller* controller() const { return controller_; }
    // Replaces any controller by a graph animator running graph (null: none yet); null without a
    // skeleton or memory.
    graph_animator* create_graph_animator(state_node* graph);
    graph_animator* as_graph_animator() const;
    // The simple skeleton's sequence when one was made.
    skeleton_sequence* skeleton_adv() const;
    bool is_animated() const { return controller_ != nullptr; }
    uint16_t motion_count() const { return skeleton_ ? skeleton_->motion_count() : 0; }
    // ---- locators from pose entries ------------------------------------------------------------
    // A pose relative to a parent (bone, locator; bone_none: model space, left as it is) in model
    // space. An unknown parent leaves it unchanged.
    void local_to_model(uint16_t parent, quatf& q, vec4f& t) const;
    // The locator's model-space transform from its entries (scratch: merged and changed here). No
    // base entry: its bind on its parent, whatever the additive entries hold. With model matrices
    // (model_count of them, by parent id) entries on a parent below the count are placed by them
    // and entries in model space pass as they are; other entries go through local_to_model. False
    // for an unknown locator.
    bool eval_locator_from_entries(const matrix* model, uint32_t model_count, uint16_t locator,
                                   pose_entry_list& base, pose_entry_list& additive, matrix& out) const;

    // ---- the once-a-frame update ------------------------------------------------------------
    // Bones are posed at most once per value of the animation clock. update is the owner's
    // per-frame entry: it advances the controller and poses the bones at once, or queues the pose
    // on the task pool (mode 1), or not at all (mode 2). Whatever writes the bones holds the
    // owner's lock (re-entrant by thread); owner-less instances share one lock word.
    void update();
    // A forced update on the calling thread, in any mode (reason: who asks, for the traces).
    void update_now(const char* reason);
    // The frame bookkeeping of update: false when the bones need no update in this frame; wants:
    // the controller asks for a pose. force: also in mode 2, and the settled instance updates.
    bool begin_update(bool& wants, bool force);
    void immediate_update(bool wants);
    void deferred_update(bool wants);
    // The pose from the controller, the speech sound, and with notify what hangs on the owner
    // (once the lock taken here is given back: those entities read this one's locators under
    // their own locks).
    void full_update(bool notify);
    // The speech sound follows the face; with notify, what is attached to the owner follows.
    void after_update(bool notify);
    bool face_playing();
    // Every bone back to the model-space bind, with the driven and dynamic bones over it.
    void rebuild_bind_pose();
    // The procedural passes over the bones just posed: the driven bones, and the dynamic bones
    // stepped by the time since the previous update. A graph animator runs them in its own order.
    void run_driven_bones(const char* after);
    void run_dynamic_bones(const char* after);
    // Takes queued updates off the pool and deletes the controller (with also_facial, the facial
    // controller too).
    void release_controllers(bool also_facial);
    void set_partition(uint8_t index) { partition = index; }
    const str_shared& name() const { return extra_name_; }
    facial_controller* get_facial_controller() const { return facial_; }
    // Takes ownership.
    void set_facial_controller(facial_controller* f);
    // The services this instance uses (the installed ones unless given).
    skeleton_services* services() const { return services_ ? services_ : anim_skeleton_services(); }
    void set_services(skeleton_services* s) { services_ = s; }
    // The owner's lock word, or the shared one.
    std::atomic<uint32_t>& owner_lock_word() const;
    // Frame stamps of the last two bone updates (-1: none, or settled) and the updates run.
    int32_t current_update_frame() const { return current_frame_; }
    int32_t previous_update_frame() const { return previous_frame_; }
    uint32_t bone_updates() const { return bone_updates_.load(std::memory_order_relaxed); }
    // The controller's facial flag, as the last update set it.
    uint32_t facial_flag = 0;
    // A suspended animation holds its pose (its entity was deactivated); resume lets it run again.
    void suspend() { suspended_ = true; }
    void resume() { suspended_ = false; }
    bool is_suspended() const { return suspended_; }
    // The skeleton flag scripts set (255 minus the script's byte).
    uint8_t script_flag = 0;
    // Hands the request to the receiver when there is one and it accepts it; whether it did.
    bool hand_over(const anim_event_request& r) {
        if (!request_receiver || !request_receiver->accepts(r)) return false;
        request_receiver->take(r);
        return true;
    }
    // Not owned; null while nothing takes requests.
    anim_request_receiver* request_receiver = nullptr;
    // The entity that shows the model; bound by the entity, empty while unbound.
    weak_ref owner;
    // Receives the motion events; a simple skeleton made later takes it over.
    motion_event_receiver* event_listener = nullptr;
    // What the owner's world update reads and sets. blended: a second animation state is blended
    // in. update_byte: bits 0-2 the update mode the owner sets (0 at once, 1 deferred, 2 idle), bit
    // 3 this update runs deferred, bit 4 the owner forbids deferral; locator queries of other
    // threads read the mode while the owner's update rewrites the other bits.
    bool blended = false;
    std::atomic<uint8_t> update_byte{0};

    // ---- bones placed by physics ----------------------------------------------------------------
    // With a driver: marks the bone (the first driver of a marked set stays). Without one: unmarks
    // it, and the driver goes with the last bone; bone_none clears the whole set. Ids past the set
    // (128 and above) are refused and change nothing.
    bool set_physics_bone(bone_pose_source* driver, uint16_t bone);
    bool is_physics_bone(uint16_t bone) const {
        return bone < physics_bone_limit && (physics_bones_[bone / 32] & (1u << (bone % 32))) != 0;
    }
    const uint32_t* physics_bones() const { return physics_bones_; }
    bone_pose_source* pose_source() const { return pose_source_; }
    static constexpr uint16_t physics_bone_limit = 128;
    // The game material the model's surfaces report instead of their own (0: none); saved with
    // the owner's dynamic state.
    uint16_t game_mtl_override = 0;

  private:
    // The matrix is written under the owner lock, but a query that found the lock taken reads it
    // meanwhile: it is kept in atomic words behind a sequence count (odd while being written), and
    // a reader copies it again until the count is even and unchanged across its copy.
    struct locator_slot {
        locator_slot();
        std::atomic<uint32_t> sequence{0};
        std::atomic<float> xform[16];
        std::atomic<int32_t> stamp{-1};    // the frame it was last asked for in
        std::atomic<int32_t> computed{-1}; // the frame its matrix is of
        void store(const matrix& m);
        void load(matrix& out) const;
    };
    bool compute_locator(uint16_t locator, matrix& out) const;
    dynamic_bone_states dynamic_states_;
    // The driven frames last logged per record (diagnostics only).
    u_small_vector<float, 4> driven_logged_;
    // A dynamic bone's lag behind its pose since it last fell far behind (diagnostics only): when
    // it did (-1 while it follows), the most it lagged and the updates since.
    struct dynamic_lag {
        int32_t since = -1;
        float most = 0.0f;
        uint32_t updates = 0;
    };
    u_small_vector<dynamic_lag, 4> dynamic_logged_;
    // The slot of a locator id (bones come first), -1 for none.
    int32_t slot_of(uint16_t locator) const;
    void mark_locator(uint32_t index, bool facial) const;
    bool index_marked(uint32_t index, bool facial_mask) const;
    locator_slot* slots_ = nullptr; // one per locator
    uint16_t slot_count_ = 0;
    mutable std::atomic<uint32_t> mask_a_[4] = {};
    mutable std::atomic<uint32_t> mask_b_[4] = {};
    mutable std::atomic<uint32_t> locator_computations_{0};
    void show_all_bones();
    void move_speech_sound();
    void after_attached(bool notify);
    static void run_deferred(void* self);
    // Read by locator queries of other threads.
    std::atomic<int32_t> current_frame_{-1};
    std::atomic<int32_t> previous_frame_{0};
    std::atomic<uint32_t> bone_updates_{0};
    // Takes this instance's queued updates off the pool and lowers the gate for them; their count.
    uint32_t cancel_queued();
    facial_controller* facial_ = nullptr;
    skeleton_services* services_ = nullptr;
    bool suspended_ = false;
    uint32_t visible_[4] = {};
    ref_ptr<model_resource> model_;
    ref_ptr<hit_preset> hit_preset_;
    str_shared extra_name_;
    ref_ptr<skeleton> skeleton_;
    const model_id_table* ids_ = nullptr;
    uint16_t variant_ = 0;
    u_vector<matrix> pose_;
    // Every bone enabled unless switched off; bones past 128 read as enabled.
    uint32_t enabled_[4] = {};
    u_vector<matrix> secondary_, secondary_prev_;
    uint32_t secondary_wanted_[4] = {};
    uint32_t secondary_wanted_last_[4] = {};
    uint8_t smoothing_rate_ = 255;
    void enable_all_bones();
    anim_controller* controller_ = nullptr;
    uint32_t physics_bones_[4] = {};
    bone_pose_source* pose_source_ = nullptr;
};

// The process-wide factor of each bone group (1.0 until set).
float bone_group_factor(uint8_t group);
void bone_group_set_factor(uint8_t group, float factor);
