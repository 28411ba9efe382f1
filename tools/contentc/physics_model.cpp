/*
 * Turns physics_model blocks of text into the bytes of description files, and prints such files
 * back as text. On the way in, compile_blocks hands each block to compile_one, whose read
 * functions fill a model_source; build copies that into description records, which then write
 * themselves through a binary stream into memory. Names are resolved to list positions while
 * reading, so a material, mesh or actor has to be stated before the shape or joint that uses it.
 * build adds its records in the order of those lists, which is why the same positions still select
 * the right ones. The read functions and compile_one return false on the first error and leave its
 * text in err.
 */
#include "tools/contentc/physics_model.h"

#include <cstdio>
#include <cstring>

#include "core/memory/global_heap.h"
#include "physics/descriptions/binary_desc_stream.h"
#include "physics/descriptions/desc_sdk.h"
#include "physics/descriptions/cloth_model.h"
#include "physics/descriptions/memory_desc_stream.h"
#include "physics/descriptions/text_desc_stream.h"
#include "platform/physics_sdk/px_sdk.h"
#include "tools/contentc/statement_reader.h"

namespace content {

namespace {

// Points and indices are flat lists, so the vertex and triangle counts are their sizes divided by
// three. The records made by build point into both vectors, which therefore must not grow or move
// before the write is done.
struct mesh_source {
    std::string name;
    std::vector<float> points; // x y z per vertex
    std::vector<uint16_t> indices;
    std::vector<uint8_t> cooked;
};

// The meaning of size depends on type: a box uses all three numbers, a sphere only size[0] as its
// radius, a capsule size[0] as its radius and size[1] as its half height. mesh is a position in
// model_source::meshes and stays -1 for everything but triangles.
struct shape_source {
    px::geometry_type type = px::geometry_type::box;
    float size[3] = {};
    float at[3] = {};
    int mesh = -1;
    // A position in model_source::materials. It stays 0 when the shape names none, which is also
    // the index of the first material stated.
    uint16_t material = 0;
};

struct actor_source {
    std::string bone;
    bool has_body = false;
    float mass = 0;
    float at[3] = {};
    std::vector<shape_source> shapes;
    int line = 0;
};

// actor holds positions in model_source::actors. The three flags record whether a limit was given
// at all, because a limit of 0 is a legal value and cannot stand for "not given".
struct joint_source {
    int actor[2] = {-1, -1};
    float anchor[2][3] = {};
    float axis[3] = {0, 0, 1};
    float normal[3] = {0, 1, 0};
    bool swing1 = false, swing2 = false, twist = false;
    float swing1_limit = 0, swing2_limit = 0, twist_low = 0, twist_high = 0;
};

struct material_source {
    std::string name;
    float static_friction = 0.5f, dynamic_friction = 0.5f, restitution = 0.0f;
};

// The lists may only be appended to while a block is read: shapes and joints already hold
// positions in them, and removing or sorting entries would redirect those.
struct model_source {
    std::string name;
    int line = 0;
    std::vector<material_source> materials;
    std::vector<mesh_source> meshes;
    std::vector<actor_source> actors;
    std::vector<joint_source> joints;
};

// Compares exactly, case included, and returns the position of the first match or -1. The readers
// use it both to refuse a duplicate and to resolve a reference.
template <class T> int find_named(const std::vector<T>& list, const std::string& name) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name) return int(i);
    return -1;
}

int find_actor(const model_source& m, const std::string& bone) {
    for (size_t i = 0; i < m.actors.size(); ++i)
        if (m.actors[i].bone == bone) return int(i);
    return -1;
}

// Starts after the word "mesh". The mesh is built in a local and joins the model only once it has
// been cooked, so it cannot be found by name before that.
bool read_mesh(token_stream& ts, model_source& m, error& err) {
    mesh_source mesh;
    const int line = ts.line();
    if (!read_name(ts, mesh.name, err, "the mesh's name")) return false;
    if (find_named(m.meshes, mesh.name) >= 0)
        return ts.fail_at(err, line, "a mesh named '" + mesh.name + "' exists");
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' and the mesh's vertices and triangles");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (take_word(ts, "v")) {
            float p[3];
            if (!read_numbers(ts, p, 3, err, "v")) return false;
            // Tested before the insert, so a mesh can reach 65535 vertices. The highest index is
            // then 65534, which fits the 16-bit index list.
            if (mesh.points.size() / 3 >= 65535) return ts.fail(err, "more than 65535 vertices");
            mesh.points.insert(mesh.points.end(), p, p + 3);
        } else if (take_word(ts, "t")) {
            for (int k = 0; k < 3; ++k) {
                int64_t i = 0;
                // The upper bound comes from the vertices read so far, so a triangle can only use
                // vertices stated above it. After three "v" lines the range is 0 to 2; before the
                // first one it is 0 to -1, which no index meets.
                if (!read_integer(ts, i, 0, int64_t(mesh.points.size() / 3) - 1, err, "t")) return false;
                mesh.indices.push_back(uint16_t(i));
            }
        } else {
            return ts.fail(err, "expected 'v x y z' or 't a b c'");
        }
        if (!end_statement(ts, err)) return false;
    }
    // Each "t" statement adds exactly three indices or fails, so a list that is not empty holds
    // whole triangles.
    if (mesh.indices.empty()) return ts.fail_at(err, line, "a mesh needs triangles");
    const auto* vertices = reinterpret_cast<const px::vec3*>(mesh.points.data());
    const uint32_t vc = uint32_t(mesh.points.size() / 3), tc = uint32_t(mesh.indices.size() / 3);
    // Cooking runs twice. The first call has no buffer and only yields the size needed; the second
    // fills a buffer of that size and must report the same number of bytes. A size of 0 counts as
    // failure.
    mesh.cooked.resize(px::cook_triangle_mesh(vertices, vc, mesh.indices.data(), tc, nullptr, 0));
    if (mesh.cooked.empty() ||
        px::cook_triangle_mesh(vertices, vc, mesh.indices.data(), tc, mesh.cooked.data(),
                               mesh.cooked.size()) != mesh.cooked.size())
        return ts.fail_at(err, line, "the mesh cannot be cooked");
    m.meshes.push_back(std::move(mesh));
    return end_statement(ts, err);
}

// Reads one shape: its kind and sizes, then "at" and "material" in either order. If an option is
// repeated, the last one holds. The shape is added to the actor passed in, which is not part of
// the model yet.
bool read_shape(token_stream& ts, const model_source& m, actor_source& a, error& err) {
    shape_source s;
    const token key = ts.next();
    const int line = key.line;
    if (key.kind == token::word && key.value == "box") {
        s.type = px::geometry_type::box;
        if (!read_numbers(ts, s.size, 3, err, "box")) return false;
    } else if (key.kind == token::word && key.value == "sphere") {
        s.type = px::geometry_type::sphere;
        if (!read_numbers(ts, s.size, 1, err, "sphere")) return false;
    } else if (key.kind == token::word && key.value == "capsule") {
        s.type = px::geometry_type::capsule;
        if (!read_numbers(ts, s.size, 2, err, "capsule")) return false;
    } else if (key.kind == token::word && key.value == "triangles") {
        s.type = px::geometry_type::triangle_mesh;
        std::string mesh;
        if (!read_name(ts, mesh, err, "a mesh")) return false;
        s.mesh = find_named(m.meshes, mesh);
        if (s.mesh < 0) return ts.fail_at(err, line, "no earlier mesh is named '" + mesh + "'");
        // This relies on read_actor having read "mass" and "static" before the opening brace, so
        // has_body is final by the time a shape is read.
        if (a.has_body) return ts.fail_at(err, line, "a mesh shape belongs to a static actor");
    } else {
        return ts.fail_at(err, line, "expected a shape (box, sphere, capsule or triangles)");
    }
    for (;;) {
        if (take_word(ts, "at")) {
            if (!read_numbers(ts, s.at, 3, err, "at")) return false;
        } else if (take_word(ts, "material")) {
            std::string mat;
            if (!read_name(ts, mat, err, "a material")) return false;
            const int i = find_named(m.materials, mat);
            if (i < 0) return ts.fail_at(err, line, "no earlier material is named '" + mat + "'");
            s.material = uint16_t(i);
        } else {
            break;
        }
    }
    a.shapes.push_back(s);
    return end_statement(ts, err);
}

// Reads the actor's options up to the brace, then its shapes. The actor joins the model only after
// its closing brace, so a joint can refer to complete actors only.
bool read_actor(token_stream& ts, model_source& m, error& err) {
    actor_source a;
    a.line = ts.line();
    if (!read_name(ts, a.bone, err, "the actor's bone")) return false;
    // The upper limit keeps the name made in build whole: 200 characters, nine for the suffix and
    // one for the terminator make 210, which fits its buffer of 256.
    if (a.bone.empty() || a.bone.size() > 200)
        return ts.fail_at(err, a.line, "a bone name of 1 to 200 characters");
    if (find_actor(m, a.bone) >= 0)
        return ts.fail_at(err, a.line, "an actor of the bone '" + a.bone + "' exists");
    for (;;) {
        if (take_word(ts, "mass")) {
            if (!read_numbers(ts, &a.mass, 1, err, "mass")) return false;
            // Written as a negated comparison so that a NaN is refused along with zero and
            // negative masses.
            if (!(a.mass > 0)) return ts.fail_at(err, a.line, "a mass is above 0");
            a.has_body = true;
        } else if (take_word(ts, "static")) {
            // Whichever of "mass" and "static" comes last decides whether the actor has a body;
            // with neither, it has none.
            a.has_body = false;
        } else if (take_word(ts, "at")) {
            if (!read_numbers(ts, a.at, 3, err, "at")) return false;
        } else {
            break;
        }
    }
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' and the actor's shapes");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        // Tested before read_shape so that an unclosed actor is reported as a missing brace and
        // not as a missing shape.
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the actor");
        if (!read_shape(ts, m, a, err)) return false;
    }
    if (a.shapes.empty()) return ts.fail_at(err, a.line, "an actor needs shapes");
    m.actors.push_back(std::move(a));
    return end_statement(ts, err);
}

// The order of the two bones matters: build makes the first the reference actor and the second the
// attached one, and anchor0 and anchor1 follow the same order.
bool read_joint(token_stream& ts, model_source& m, error& err) {
    joint_source j;
    const int line = ts.line();
    for (int k = 0; k < 2; ++k) {
        std::string bone;
        if (!read_name(ts, bone, err, "an actor's bone")) return false;
        j.actor[k] = find_actor(m, bone);
        if (j.actor[k] < 0) return ts.fail_at(err, line, "no earlier actor is of the bone '" + bone + "'");
    }
    // Bones are unique within a model, so comparing the positions is enough to catch the same bone
    // given twice.
    if (j.actor[0] == j.actor[1]) return ts.fail_at(err, line, "a joint joins two actors");
    for (;;) {
        if (take_word(ts, "anchor0")) {
            if (!read_numbers(ts, j.anchor[0], 3, err, "anchor0")) return false;
        } else if (take_word(ts, "anchor1")) {
            if (!read_numbers(ts, j.anchor[1], 3, err, "anchor1")) return false;
        } else if (take_word(ts, "axis")) {
            if (!read_numbers(ts, j.axis, 3, err, "axis")) return false;
        } else if (take_word(ts, "normal")) {
            if (!read_numbers(ts, j.normal, 3, err, "normal")) return false;
        } else if (take_word(ts, "swing1")) {
            if (!read_numbers(ts, &j.swing1_limit, 1, err, "swing1")) return false;
            j.swing1 = true;
        } else if (take_word(ts, "swing2")) {
            if (!read_numbers(ts, &j.swing2_limit, 1, err, "swing2")) return false;
            j.swing2 = true;
        } else if (take_word(ts, "twist")) {
            float lh[2];
            if (!read_numbers(ts, lh, 2, err, "twist")) return false;
            // Equal limits pass: "twist -0.3 0.3" and "twist 0 0" are accepted, "twist 0.3 -0.3"
            // is refused.
            if (lh[0] > lh[1]) return ts.fail_at(err, line, "the twist's low limit is above its high one");
            j.twist_low = lh[0];
            j.twist_high = lh[1];
            j.twist = true;
        } else {
            break;
        }
    }
    m.joints.push_back(j);
    return end_statement(ts, err);
}

// Properties that are not stated keep the defaults of material_source: 0.5 for both frictions and
// 0 for restitution. The position the material gets here becomes its index in the file.
bool read_material(token_stream& ts, model_source& m, error& err) {
    material_source mat;
    const int line = ts.line();
    if (!read_name(ts, mat.name, err, "the material's name")) return false;
    if (find_named(m.materials, mat.name) >= 0)
        return ts.fail_at(err, line, "a material named '" + mat.name + "' exists");
    for (;;) {
        if (take_word(ts, "static_friction")) {
            if (!read_numbers(ts, &mat.static_friction, 1, err, "static_friction")) return false;
        } else if (take_word(ts, "dynamic_friction")) {
            if (!read_numbers(ts, &mat.dynamic_friction, 1, err, "dynamic_friction")) return false;
        } else if (take_word(ts, "restitution")) {
            if (!read_numbers(ts, &mat.restitution, 1, err, "restitution")) return false;
        } else {
            break;
        }
    }
    m.materials.push_back(mat);
    return end_statement(ts, err);
}

// The reader that compile_blocks calls for each block. The stream still stands at the word
// "physics_model" here, while the read functions called below find their own keyword already
// taken.
bool compile_one(token_stream& ts, model_source& m, error& err) {
    m.line = ts.line();
    ts.next(); // "physics_model"
    if (!read_name(ts, m.name, err, "the model's name")) return false;
    if (m.name.empty()) return ts.fail_at(err, m.line, "a model needs a name");
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the name");
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the model");
        const token key = ts.next();
        bool ok = false;
        if (key.kind != token::word) return ts.fail_at(err, key.line, "expected a statement");
        if (key.value == "material")
            ok = read_material(ts, m, err);
        else if (key.value == "mesh")
            ok = read_mesh(ts, m, err);
        else if (key.value == "actor")
            ok = read_actor(ts, m, err);
        else if (key.value == "d6")
            ok = read_joint(ts, m, err);
        else
            return ts.fail_at(err, key.line, "unknown statement '" + key.value + "'");
        if (!ok) return false;
    }
    // Actors are the one mandatory part; a model without materials, meshes or joints compiles.
    if (m.actors.empty()) return ts.fail_at(err, m.line, "a physics model needs actors");
    return true;
}

vec3f v3(const float* f) {
    return {f[0], f[1], f[2]};
}

// The description of a model: one collection with its materials, actors and joints, and the
// meshes its shapes use. Mesh points and indices stay with the source, which outlives the write.
void build(model_source& m, NX_SDK_DESC& d) {
    // Runs parallel to m.meshes, one record per source mesh in the same order, so
    // shape_source::mesh can index it directly.
    std::vector<NX_TRIANGLE_MESH_DESC*> meshes;
    for (mesh_source& src : m.meshes) {
        NX_TRIANGLE_MESH_DESC* t = new NX_TRIANGLE_MESH_DESC;
        t->vertex_count = uint32_t(src.points.size() / 3);
        // Strides are in bytes: a point is three 4-byte floats, and a triangle below is three
        // 2-byte indices, hence 6. The triangle stride and the 16-bit flag have to change together
        // if the index type does.
        t->point_stride = 12;
        t->points = src.points.data();
        t->triangle_count = uint32_t(src.indices.size() / 3);
        t->triangle_stride = 6;
        t->triangles = src.indices.data();
        t->flags = desc_mesh_16bit_indices;
        // The record frees its cooked bytes: they come from the heap.
        t->cooked_size = uint32_t(src.cooked.size());
        t->cooked_data = static_cast<uint8_t*>(mem_alloc(src.cooked.size()));
        std::memcpy(t->cooked_data, src.cooked.data(), src.cooked.size());
        d.triangle_meshes.add(t);
        meshes.push_back(t);
    }
    NX_COLLECTION_DESC* model = new NX_COLLECTION_DESC;
    for (size_t i = 0; i < m.materials.size(); ++i) {
        NX_MATERIAL_DESC* mat = new NX_MATERIAL_DESC;
        // The same number that read_shape stored in the shapes, so the two stay matched only while
        // materials are added in source order.
        mat->index = uint16_t(i);
        mat->static_friction = m.materials[i].static_friction;
        mat->dynamic_friction = m.materials[i].dynamic_friction;
        mat->restitution = m.materials[i].restitution;
        model->materials.add(mat);
    }
    char name[256];
    for (size_t i = 0; i < m.actors.size(); ++i) {
        const actor_source& src = m.actors[i];
        NX_ACTOR_DESC* a = new NX_ACTOR_DESC;
        // The bone "link_a" at position 12 becomes "link_a_00000012". The number is the actor's
        // place in the model, so reordering actors in the source renames them.
        std::snprintf(name, sizeof(name), "%s_%08u", src.bone.c_str(), unsigned(i));
        a->name = name;
        a->has_body = src.has_body;
        a->mass = src.mass;
        // Only the translation row is filled from the source; the rest of the pose keeps what the
        // record was constructed with.
        a->global_pose.m[3][0] = src.at[0];
        a->global_pose.m[3][1] = src.at[1];
        a->global_pose.m[3][2] = src.at[2];
        for (const shape_source& s : src.shapes) {
            NX_SHAPE_DESC* shape = new NX_SHAPE_DESC(s.type);
            px::geometry& g = shape->geometry;
            // Just the geometry fields that belong to the shape's type are set, as size means
            // something different for each.
            if (s.type == px::geometry_type::box) g.half_extents = {s.size[0], s.size[1], s.size[2]};
            if (s.type == px::geometry_type::sphere) g.radius = s.size[0];
            if (s.type == px::geometry_type::capsule) {
                g.radius = s.size[0];
                g.half_height = s.size[1];
            }
            // Shapes that name the same mesh share one record instead of each getting a copy.
            if (s.mesh >= 0) shape->triangle_mesh = meshes[size_t(s.mesh)];
            shape->local_pose.p = {s.at[0], s.at[1], s.at[2]};
            shape->material_index = s.material;
            a->shapes.add(shape);
        }
        model->actors.add(a);
    }
    // Joints come last because they take pointers to actor records, which must be in the
    // collection by then at the positions the source recorded.
    for (const joint_source& src : m.joints) {
        NX_D6_JOINT_DESC* j = new NX_D6_JOINT_DESC;
        j->ref_actor = model->actors[uint32_t(src.actor[0])];
        j->attached_actor = model->actors[uint32_t(src.actor[1])];
        // Both actors get the same axis and normal, each stored as local to its own side; only the
        // anchors can differ between the two.
        for (int k = 0; k < 2; ++k) {
            j->local_anchor[k] = v3(src.anchor[k]);
            j->local_axis[k] = v3(src.axis);
            j->local_normal[k] = v3(src.normal);
        }
        // Motions: 0 locked, 1 limited, 2 free; x, y, z, swing 1, swing 2, twist.
        j->motion[3] = src.swing1 ? 1 : 2;
        // A limit that was not given leaves its motion free. With "swing1 0.5" alone, motion[3] is
        // 1 with the value 0.5, while motion[4] and motion[5] are 2 and their limits are written
        // as 0.
        j->motion[4] = src.swing2 ? 1 : 2;
        j->motion[5] = src.twist ? 1 : 2;
        j->swing1_limit.value = src.swing1_limit;
        j->swing2_limit.value = src.swing2_limit;
        j->twist_limit.low.value = src.twist_low;
        j->twist_limit.high.value = src.twist_high;
        model->joints.add(j);
    }
    d.models.add(model);
}

} // namespace

// Parses the whole source before writing, so a syntax error adds nothing to out. If a later model
// fails to write, the models before it are already in out; use out only when the result is true.
bool compile_physics_models(const std::string& source, const std::string& file, bool swapped,
                            std::vector<physics_model_file>& out, error& err) {
    std::vector<model_source> models;
    if (!compile_blocks(
            source, file, "physics_model", "a physics model ('physics_model \"<name>\" {')", "physics model",
            models, err, [](token_stream& ts, model_source& m, error& e) { return compile_one(ts, m, e); },
            [](const model_source& a, const model_source& b) {
                return lowered_path(a.name) == lowered_path(b.name);
            }))
        return false;
    for (model_source& m : models) {
        // A fresh description for each model, so every file holds just its own collection and
        // meshes.
        NX_SDK_DESC d;
        build(m, d);
        binary_desc_stream s;
        // Held here as well as by the stream, because the written bytes are read from it after the
        // write.
        ref_ptr<desc_memory_target> target(desc_memory_target::create());
        s.begin_write(ref_ptr<file_writer>(target.get()), swapped);
        if (d.write(s, nullptr) == desc_failed) {
            err = {file, m.line, "the physics model cannot be written"};
            return false;
        }
        physics_model_file f;
        f.name = m.name;
        f.line = m.line;
        f.bytes.assign(target->bytes(), target->bytes() + target->length());
        out.push_back(std::move(f));
    }
    return true;
}

// The name "props\yard_chain" gives "meshes/props/yard_chain.pbi33x".
std::string physics_model_host_path(const physics_model_file& f) {
    std::string p = "meshes/" + f.name + ".pbi33x";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

bool dump_physics_description(const std::vector<uint8_t>& file, const char* name, std::string& text,
                              std::string& why) {
    // The memory block below holds a 32-bit size, so a longer file would be cut short without
    // notice by the cast.
    if (file.size() > 0xFFFFFFFFu) {
        why = std::string(name) + ": too large for a description";
        return false;
    }
    desc_memory_block block{file.data(), uint32_t(file.size())};
    // The reader works on the caller's bytes through block, and it has to be deleted here: both
    // branches do so right after reading, before they look at the result, so no early return leaks
    // it.
    desc_reader* in = open_desc_file_stream(desc_kind_binary_swapped, name, &block);
    if (!in) {
        why = std::string(name) + ": not a description stream";
        return false;
    }
    text_desc_stream out;
    ref_ptr<desc_memory_target> target(desc_memory_target::create());
    out.attach(ref_ptr<file_writer>(target.get()));
    // The same optional lists as the file carried.
    out.set_features(in->features());
    // Only the last dot counts, and the comparison is case-sensitive. A name without a dot is read
    // as a physics description.
    const char* dot = std::strrchr(name, '.');
    if (dot && std::strcmp(dot, cloth_model_extension) == 0) {
        // A cloth file: the model; the cooked bytes after it are the physics layer's.
        cloth_model m;
        const bool read = cloth_model_read(*in, m);
        delete in;
        if (!read) {
            why = std::string(name) + ": the cloth model does not read whole";
            return false;
        }
        cloth_model_write(out, m);
    } else {
        NX_SDK_HOLDER holder;
        // The stream's own failure flag is checked besides the returned value, and both are taken
        // before the reader is deleted.
        const bool read = holder.read(*in) != uint32_t(desc_failed) && !in->failed();
        delete in;
        if (!read || !holder.desc()) {
            why = std::string(name) + ": the description does not read whole";
            return false;
        }
        holder.desc()->write(out, nullptr);
    }
    // The length is passed because the target's bytes are not treated as a terminated string. text
    // is left untouched on every failure.
    text.assign(reinterpret_cast<const char*>(target->bytes()), target->length());
    return true;
}

} // namespace content
