/*
 * Moves collections, scenes and the small link records between memory and a stream. Writers open
 * their own element, while the read methods start after a header that the caller has consumed. A
 * scene is its fields followed by one contents collection; a collection is a name, nine counts and
 * then the lists, in an order that writing and reading must share. Actors come before joints and
 * pair flags because those store actors as indices into the current collection, which both
 * directions put in the stream's context first.
 */
#include "physics/descriptions/desc_collection.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "physics/descriptions/desc_actor.h"
#include "physics/descriptions/desc_io.h"
#include "physics/descriptions/desc_joint.h"
#include "physics/descriptions/desc_mesh.h"

namespace {

// Reads `count` elements of one list: the header, then a new record's fields, appended.
template <class T> void read_list(desc_reader& s, owned_list<T>& list, uint32_t count, const char* what) {
    // The count comes from the stream, so it is tested against the smallest possible element and a
    // cap of 65535 before any record is made.
    if (!desc_count_fits(s, count, desc_element_min_bytes, 0xFFFF, what)) return;
    element_header h;
    for (uint32_t i = 0; i < count && !s.failed(); ++i) {
        s.read_element_header(h, what);
        desc_read_appended(s, list, h.name);
    }
}

// Names count from 0: the third joint under "Joint_%u" becomes "Joint_2". The first record that
// fails ends the list, and the caller gives up the whole collection.
template <class T> bool write_list(desc_writer& s, const owned_list<T>& list, const char* pattern) {
    char n[64];
    for (uint32_t i = 0; i < list.size(); ++i) {
        std::snprintf(n, sizeof(n), pattern, i);
        if (list[i]->write(s, n) == desc_failed) return false;
    }
    return true;
}

} // namespace

// ---- pair flag, effector, cloth, instanced model ----------------------------------------------

void NX_PAIR_FLAG_DESC::fields(desc_io& io) {
    // Five fields of 4 bytes make up the 20 that write announces. Actors travel as list indices
    // and are looked up again at once on reading, not in a later pass.
    io.flags(flags, "mFlag");
    io.ref(desc_ref::actor, actor[0], "mActor0");
    io.u32(shape_index[0], "mShapeIndex0");
    io.ref(desc_ref::actor, actor[1], "mActor1");
    io.u32(shape_index[1], "mShapeIndex1");
}

uint32_t NX_PAIR_FLAG_DESC::write(desc_writer& s, const char* name) {
    desc_begin(s, desc_pair_flag, 20, name);
    desc_io io(s);
    fields(io);
    s.end_element();
    return desc_result(s.failed(), desc_pair_flag);
}

uint32_t NX_PAIR_FLAG_DESC::read(desc_reader& s, const char*) {
    desc_io io(s);
    fields(io);
    return desc_result(s.failed(), desc_pair_flag);
}

uint32_t NX_EFFECTOR_DESC::write(desc_writer& s, const char* name) {
    desc_begin(s, desc_effector, 0, name);
    s.end_element();
    return desc_result(s.failed(), desc_effector);
}

uint32_t NX_EFFECTOR_DESC::read(desc_reader& s, const char*) {
    return desc_result(s.failed(), desc_effector);
}

uint32_t NX_CLOTH_DESC::write(desc_writer& s, const char* name) {
    desc_begin(s, desc_cloth, 0, name);
    s.end_element();
    // This value does not reflect the stream's state, so a caller that needs to know about a
    // failure has to ask the stream.
    return desc_cloth;
}

uint32_t NX_CLOTH_DESC::read(desc_reader& s, const char*) {
    return desc_result(s.failed(), desc_cloth);
}

void NX_MODEL_DESC::fields(desc_io& io) {
    io.pose(pose, "mPose");
    io.ref(desc_ref::model, model, "mModel");
}

uint32_t NX_MODEL_DESC::write(desc_writer& s, const char* name) {
    // 52 is 48 bytes of pose and a 4-byte model index.
    desc_begin(s, desc_model, 52, name);
    desc_io io(s);
    fields(io);
    s.end_element();
    return desc_result(s.failed(), desc_model);
}

uint32_t NX_MODEL_DESC::read(desc_reader& s, const char*) {
    desc_io io(s);
    fields(io);
    return desc_result(s.failed(), desc_model);
}

// ---- collection -------------------------------------------------------------------------------

NX_COLLECTION_DESC::~NX_COLLECTION_DESC() {
    // Joints and pair flags go after the actors they point to, so their destruction must not
    // follow those pointers. Without these calls the members would be destroyed in reverse order
    // of declaration, models first.
    actors.clear();
    effectors.clear();
    joints.clear();
    materials.clear();
    models.clear();
    pair_flags.clear();
    cloths.clear();
}

void NX_COLLECTION_DESC::set_name(const char* text) {
    // Clearing the whole buffer and copying at most 255 bytes keeps the last byte 0, so a
    // 300-character name is cut to its first 255. Null gives an empty name. The text must not
    // point into this buffer, as it would be wiped before the copy.
    std::memset(name, 0, sizeof(name));
    if (text) std::memcpy(name, text, strnlen(text, sizeof(name) - 1));
}

uint32_t NX_COLLECTION_DESC::write(desc_writer& s, const char* element) {
    // Must precede the records: joints and pair flags turn their actor pointers into indices
    // through this context.
    s.context.collection = this;
    desc_begin(s, desc_collection, 0, element);
    s.write_text(element ? element : "", 256, "name");
    // All nine counts stand before the first record, and the reader relies on their positions.
    // With two cloths the seventh count is 0 and the eighth is 2; the reader then loads no cloths
    // and leaves the eighth unused.
    s.write_u32(materials.size(), "matCount");
    s.write_u32(actors.size(), "actorCount");
    s.write_u32(joints.size(), "jointCount");
    s.write_u32(pair_flags.size(), "pairFlagCount");
    s.write_u32(effectors.size(), "effectorCount");
    s.write_u32(collision_groups_a.size(), "collisionGroupCount");
    s.write_u32(0, "fluidCount");
    s.write_u32(cloths.size(), "clothCount");
    s.write_u32(models.size(), "modelCount");
    if (!write_list(s, materials, "Material_%u")) return desc_failed;
    // Actors are written under their own names instead of a numbered pattern, because the reader
    // takes the name back from the element header. A name of nine characters or fewer is written
    // but not restored.
    for (NX_ACTOR_DESC* a : actors)
        if (a->write(s, a->name.c_str() ? a->name.c_str() : "") == desc_failed) return desc_failed;
    if (!write_list(s, joints, "Joint_%u") || !write_list(s, pair_flags, "PairFlag_%u") ||
        !write_list(s, effectors, "Effector_%u"))
        return desc_failed;
    char n[64];
    for (uint32_t i = 0; i < collision_groups_a.size(); ++i) {
        std::snprintf(n, sizeof(n), "CollisionGroup_%u", i);
        desc_begin(s, desc_collision_group, 8, n);
        s.write_u32(collision_groups_a[i], "mCollisionGroupA");
        // A second list that is shorter is padded with 0: with three entries in the first and two
        // in the second, the last pair is written with 0 as its second value.
        s.write_u32(i < collision_groups_b.size() ? collision_groups_b[i] : 0, "mCollisionGroupB");
        s.end_element();
    }
    // The reader takes the cloth count where "fluidCount" (0) stands, so cloths inside a
    // collection write no element: one would be read as the next instanced model.
    if (!write_list(s, models, "Instanced Model_%u")) return desc_failed;
    s.end_element();
    return desc_result(s.failed(), desc_collection);
}

uint32_t NX_COLLECTION_DESC::read(desc_reader& s, const char*) {
    s.context.collection = this;
    s.read_text(name, sizeof(name), "name");
    uint32_t counts[9] = {};
    static const char* const count_names[9] = {"matCount",      "actorCount",    "jointCount",
                                               "pairFlagCount", "effectorCount", "collisionGroupCount",
                                               "clothCount",    "fluidCount",    "modelCount"};
    for (int i = 0; i < 9; ++i)
        s.read_u32(counts[i], count_names[i]);
    read_list(s, materials, counts[0], "material count");
    // Actors need their own loop instead of read_list because the header's name may have to be
    // kept in the record.
    if (desc_count_fits(s, counts[1], desc_element_min_bytes, 0xFFFF, "actor count")) {
        element_header h;
        for (uint32_t i = 0; i < counts[1] && !s.failed(); ++i) {
            s.read_element_header(h, "actor");
            NX_ACTOR_DESC* a = new (std::nothrow) NX_ACTOR_DESC;
            // The actor joins the list before its fields are read, so the collection already owns
            // it if that read fails.
            if (!a || !actors.add(a)) {
                s.refuse("out of memory for an actor");
                break;
            }
            // Bone actors carry the bone's name and nine more characters; shorter names are none.
            if (std::strlen(h.name) >= 10) a->name = h.name;
            a->read(s, h.name);
        }
    }
    if (desc_count_fits(s, counts[2], desc_element_min_bytes, 0xFFFF, "joint count")) {
        for (uint32_t i = 0; i < counts[2] && !s.failed(); ++i) {
            // Null without a stream failure means a skipped kind, so the list can end up shorter
            // than the count: three elements with one unknown kind give two joints. A joint whose
            // fields failed is still returned and added, and the loop then ends.
            NX_JOINT_DESC* j = read_joint_record(s, "joint", nullptr);
            if (j && !joints.add(j)) s.refuse("out of memory for a joint");
        }
    }
    read_list(s, pair_flags, counts[3], "pair flag count");
    read_list(s, effectors, counts[4], "effector count");
    // The extra 8 bytes are the two group numbers that follow each header.
    if (desc_count_fits(s, counts[5], desc_element_min_bytes + 8, 0xFFFF, "collision group count")) {
        element_header h;
        for (uint32_t i = 0; i < counts[5] && !s.failed(); ++i) {
            uint32_t a = 0, b = 0;
            s.read_element_header(h, "collision group");
            s.read_u32(a, "mCollisionGroupA").read_u32(b, "mCollisionGroupB");
            // Tested before either push, so a pair that was only half read enters neither list and
            // the entries stay matched.
            if (s.failed()) break;
            if (!collision_groups_a.push_back(a) || !collision_groups_b.push_back(b)) {
                s.refuse("out of memory for collision groups");
                break;
            }
        }
    }
    read_list(s, cloths, counts[6], "cloth count");
    read_list(s, models, counts[8], "instanced model count");
    return desc_result(s.failed(), desc_collection);
}

// ---- scene ------------------------------------------------------------------------------------

NX_SCENE_DESC::~NX_SCENE_DESC() {
    delete contents;
}

void NX_SCENE_DESC::fields(desc_io& io) {
    io.fixed_bool(0, "groundPlane");
    io.fixed_bool(0, "boundsPlanes");
    // The io works on vec3f, so gravity passes through a copy that is stored back only when
    // reading.
    vec3f g{desc.gravity.x, desc.gravity.y, desc.gravity.z};
    io.vec3(g, "gravity");
    if (io.reading()) desc.gravity = {g.x, g.y, g.z};
    io.fixed_enum(0, "timeStepMethod");
    io.fixed_f32(0.016f, "maxTimestep");
    io.fixed_u32(1, "maxIter");
    if (io.has(desc_has_sim_type)) io.fixed_enum(0, "simType");
    // Our scenes always carry their limits and bounds; older files may not.
    uint32_t has = 1;
    // Writing always stores 1 and the block after it. When a file holds 0 the block is absent, and
    // the members keep the values they had.
    io.boolean(has, "hasLimits");
    if (has) {
        io.u32(limits.max_actors, "limits.maxActors");
        io.u32(limits.max_bodies, "limits.maxBodies");
        io.u32(limits.max_static_shapes, "limits.maxStaticShapes");
        io.u32(limits.max_dynamic_shapes, "limits.maxDynamicShapes");
        io.fixed_u32(0, "limits.maxJoints");
    }
    has = 1;
    io.boolean(has, "hasBounds");
    if (has) {
        io.vec3(bounds_min, "min");
        io.vec3(bounds_max, "max");
    }
    if (io.has(desc_has_threads)) {
        io.fixed_u32(0, "internalThreadCount");
        io.fixed_u32(0, "threadMask");
    }
}

uint32_t NX_SCENE_DESC::write(desc_writer& s, const char* element) {
    desc_begin(s, desc_scene, 0, element);
    desc_io io(s);
    fields(io);
    char contents_name[256];
    // Reading builds the name in the same way: a scene "A" has the contents "A_contents". Names
    // too long for the buffer are cut.
    std::snprintf(contents_name, sizeof(contents_name), "%s_%s", element ? element : "", "contents");
    // The readers expect a contents collection in every scene.
    NX_COLLECTION_DESC empty;
    NX_COLLECTION_DESC* c = contents ? contents : &empty;
    // Writing therefore renames the scene's own contents collection as well.
    c->set_name(contents_name);
    if (c->write(s, contents_name) == desc_failed) return desc_failed;
    s.end_element();
    return desc_result(s.failed(), desc_scene);
}

uint32_t NX_SCENE_DESC::read(desc_reader& s, const char* element) {
    desc_io io(s);
    fields(io);
    // Leaving here keeps the previous contents; past this point they are replaced.
    if (s.failed()) return desc_failed;
    element_header h;
    s.read_element_header(h, "contents");
    // The old collection goes first, so a failed allocation leaves null here and no dangling
    // pointer.
    delete contents;
    contents = new (std::nothrow) NX_COLLECTION_DESC;
    if (!contents) {
        s.refuse("out of memory for a scene's contents");
        return desc_failed;
    }
    char contents_name[256];
    std::snprintf(contents_name, sizeof(contents_name), "%s_%s", element ? element : "", "contents");
    contents->set_name(contents_name);
    // The name stored in the stream is read over the one just set. The result can be ignored
    // because a failure also shows in the stream's state, tested next.
    contents->read(s, h.name);
    return desc_result(s.failed(), desc_scene);
}
