/*
 * Saves and loads a whole physics description, and holds the helpers that records use to open
 * elements, check counts and turn object references into list indices and back. The lists table
 * drives both directions: its order is the order of the counts in the header and of the elements
 * after it. Both write and read first point the stream's context at the description, since
 * references are resolved through it, then pass the identity words, an optional header and the
 * lists in turn. A description of a single object without parameters is stored as that bare
 * element, which read recognises by its type.
 */
#include "physics/descriptions/desc_sdk.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/log/log.h"
#include "physics/descriptions/desc_io.h"

// ---- helpers every record uses ----------------------------------------------------------------

void desc_begin(desc_writer& s, uint32_t type, uint32_t size, const char* name) {
    element_header h;
    h.type = type;
    h.size = size;
    h.set_name(name);
    s.begin_element(h);
}

bool desc_count_fits(desc_reader& s, uint64_t count, uint64_t min_bytes, uint64_t limit, const char* what) {
    // A stream that has already failed is not refused again.
    if (s.failed()) return false;
    // The limit is tested first, which also bounds the product: 0xFFFFFFFF entries of 69 bytes
    // stay far below 64 bits. Ten such entries need 690 bytes, so with 689 left they are refused.
    if (count <= limit && count * min_bytes <= s.remaining()) return true;
    char why[128];
    std::snprintf(why, sizeof(why), "%s %llu does not fit the %llu bytes left", what ? what : "count",
                  static_cast<unsigned long long>(count), static_cast<unsigned long long>(s.remaining()));
    s.refuse(why);
    return false;
}

// ---- reference face ---------------------------------------------------------------------------

void* desc_reader::object_at(desc_ref list, uint32_t index) const {
    // Looks only at what has been loaded so far: an index to an entry that comes later in the file
    // gives null. This is why meshes and skeletons precede shapes and actors in the lists table.
    const NX_SDK_DESC* sdk = context.sdk;
    switch (list) {
    case desc_ref::triangle_mesh:
        return sdk ? sdk->triangle_meshes.at(index) : nullptr;
    case desc_ref::convex_mesh:
        return sdk ? sdk->convex_meshes.at(index) : nullptr;
    case desc_ref::ccd_skeleton:
        return sdk ? sdk->ccd_skeletons.at(index) : nullptr;
    case desc_ref::model:
        return sdk ? sdk->models.at(index) : nullptr;
    case desc_ref::actor:
        // Actors are numbered within the current collection, so the same index can mean another
        // actor once context.collection changes.
        return context.collection ? context.collection->actors.at(index) : nullptr;
    }
    return nullptr;
}

uint32_t desc_writer::index_of(desc_ref list, const void* object) const {
    // Entries are matched by address, so an equal copy that is not in the list itself gives
    // desc_no_index, as does a null object.
    const NX_SDK_DESC* sdk = context.sdk;
    switch (list) {
    case desc_ref::triangle_mesh:
        return sdk ? sdk->triangle_meshes.index_of(object) : desc_no_index;
    case desc_ref::convex_mesh:
        return sdk ? sdk->convex_meshes.index_of(object) : desc_no_index;
    case desc_ref::ccd_skeleton:
        return sdk ? sdk->ccd_skeletons.index_of(object) : desc_no_index;
    case desc_ref::model:
        return sdk ? sdk->models.index_of(object) : desc_no_index;
    case desc_ref::actor:
        return context.collection ? context.collection->actors.index_of(object) : desc_no_index;
    }
    return desc_no_index;
}

// ---- the description ---------------------------------------------------------------------------

namespace {

// Written on the header and compared when a stream that is not text is read, so changing it makes
// existing files of those kinds unreadable.
constexpr const char* desc_header_name = "PhysX_SDK";

// The object lists in file order, with their header count and the feature bit that carries it.
struct list_info {
    // Key for list_size, list_entry and read_object. The models row uses desc_model here although
    // its elements are stored as desc_collection.
    uint32_t type;
    const char* count_name;
    uint32_t feature; // 0: always present
    // Format for an entry's name, filled with its index within its own list: the first triangle
    // mesh is TriangleMesh_0.
    const char* element_pattern;
    // Highest count a read accepts before it refuses the stream.
    uint64_t limit;
};

// The row order is the file format: moving a row changes the layout of the header and of
// everything after it. A new row also needs a case in list_size, or it is written as empty, in
// list_entry, whose result write calls without a null test, and in read_object, which otherwise
// takes the element's header and leaves its body unread.
constexpr list_info lists[] = {
    {desc_convex_mesh, "numConvexes", 0, "ConvexMesh_%u", 0xFFFF},
    {desc_triangle_mesh, "numTrimesh", 0, "TriangleMesh_%u", 0xFFFF},
    {desc_heightfield, "numHeightFields", desc_has_heightfields, "Heightfield_%u", 0xFFFF},
    {desc_ccd_skeleton, "numSkeletons", desc_has_skeletons, "CCDSkeleton_%u", 0xFFFF},
    {desc_shape, "numShapes", 0, "__templateShape_%u", 0xFFFFFFFF},
    {desc_material, "numMats", 0, "__templateMaterial_%u", 0xFFFF},
    {desc_actor, "numActors", 0, "__templateActor_%u", 0xFFFF},
    {desc_joint, "numJoints", 0, "__templateJoint_%u", 0xFFFF},
    {desc_pair_flag, "numPairFlags", 0, "__templatePairFlag_%u", 0xFFFF},
    {desc_effector, "numEffectors", 0, "__templateEffector_%u", 0xFFFF},
    {desc_fluid, "numFluids", desc_has_fluids, "", 0xFFFF},
    {desc_cloth, "numCloths", desc_has_cloths, "__templateCloth_%u", 0xFFFF},
    {desc_model, "numModels", 0, "Model_%u", 0xFFFF},
    {desc_scene, "numScenes", 0, "Scene_%u", 0xFFFF},
};
constexpr uint32_t list_count = sizeof(lists) / sizeof(lists[0]);

// Collections in the models list are files' type 2; a one-object file of type 16 holds no model.
int list_of_type(uint32_t type) {
    if (type == desc_model) return -1;
    for (uint32_t i = 0; i < list_count; ++i) {
        // Compares the models row under the type its elements carry in files: type 2 finds row 12,
        // type 9 finds row 0.
        const uint32_t t = lists[i].type == desc_model ? uint32_t(desc_collection) : lists[i].type;
        if (t == type) return int(i);
    }
    return -1;
}

uint32_t list_size(const NX_SDK_DESC& d, uint32_t type) {
    // Shapes sit in the template actor, and materials, actors, joints, pair flags, effectors and
    // cloths in the template collection; the other lists belong to the description itself.
    const NX_COLLECTION_DESC& t = d.template_collection;
    switch (type) {
    case desc_convex_mesh:
        return d.convex_meshes.size();
    case desc_triangle_mesh:
        return d.triangle_meshes.size();
    case desc_heightfield:
        return d.heightfields.size();
    case desc_ccd_skeleton:
        return d.ccd_skeletons.size();
    case desc_shape:
        return d.template_actor.shapes.size();
    case desc_material:
        return t.materials.size();
    case desc_actor:
        return t.actors.size();
    case desc_joint:
        return t.joints.size();
    case desc_pair_flag:
        return t.pair_flags.size();
    case desc_effector:
        return t.effectors.size();
    case desc_cloth:
        return t.cloths.size();
    case desc_model:
        return d.models.size();
    case desc_scene:
        return d.scenes.size();
    // Fluids end up here: they have no list, so their count is written as 0 where the features
    // carry it.
    default:
        return 0;
    }
}

desc_record* list_entry(const NX_SDK_DESC& d, uint32_t type, uint32_t i) {
    // Expects i below list_size for the same type, so the two switches must name the same lists.
    const NX_COLLECTION_DESC& t = d.template_collection;
    switch (type) {
    case desc_convex_mesh:
        return d.convex_meshes[i];
    case desc_triangle_mesh:
        return d.triangle_meshes[i];
    case desc_heightfield:
        return d.heightfields[i];
    case desc_ccd_skeleton:
        return d.ccd_skeletons[i];
    case desc_shape:
        return d.template_actor.shapes[i];
    case desc_material:
        return t.materials[i];
    case desc_actor:
        return t.actors[i];
    case desc_joint:
        return t.joints[i];
    case desc_pair_flag:
        return t.pair_flags[i];
    case desc_effector:
        return t.effectors[i];
    case desc_cloth:
        return t.cloths[i];
    case desc_model:
        return d.models[i];
    case desc_scene:
        return d.scenes[i];
    default:
        // Not reached from write, because a type without a list has a count of 0.
        return nullptr;
    }
}

// One object of a list; `first` is the element header a one-object file has already given.
void read_object(desc_reader& s, NX_SDK_DESC& d, uint32_t type, const char* name,
                 const element_header* first) {
    NX_COLLECTION_DESC& t = d.template_collection;
    if (type == desc_shape) {
        // Shapes and joints come in several kinds, so their factories deal with the element header
        // themselves, taking first when there is one. The list owns the record from add on, even
        // when add fails.
        if (NX_SHAPE_DESC* shape = read_shape_record(s, name, first))
            if (!d.template_actor.shapes.add(shape)) s.refuse("out of memory for a shape");
        return;
    }
    if (type == desc_joint) {
        if (NX_JOINT_DESC* joint = read_joint_record(s, name, first))
            if (!t.joints.add(joint)) s.refuse("out of memory for a joint");
        return;
    }
    element_header own;
    // Binds to whichever header applies. Reading another one when first is given would consume the
    // start of the object's fields. The record receives the name from the file, not the one built
    // from the pattern.
    const element_header& h = first ? *first : own;
    if (!first) s.read_element_header(own, name);
    // Leaves before a record is made, so a failed header adds no empty entry to a list.
    if (s.failed()) return;
    switch (type) {
    case desc_convex_mesh:
        desc_read_appended(s, d.convex_meshes, h.name);
        break;
    case desc_triangle_mesh:
        desc_read_appended(s, d.triangle_meshes, h.name);
        break;
    case desc_heightfield:
        desc_read_appended(s, d.heightfields, h.name);
        break;
    case desc_ccd_skeleton:
        desc_read_appended(s, d.ccd_skeletons, h.name);
        break;
    case desc_material:
        desc_read_appended(s, t.materials, h.name);
        break;
    case desc_actor:
        desc_read_appended(s, t.actors, h.name);
        break;
    case desc_pair_flag:
        desc_read_appended(s, t.pair_flags, h.name);
        break;
    case desc_effector:
        desc_read_appended(s, t.effectors, h.name);
        break;
    case desc_fluid:
        // The element is stepped over so that the next one is found in its place.
        s.skip_element(name);
        break; // no record: old files only
    case desc_cloth:
        desc_read_appended(s, t.cloths, h.name);
        break;
    case desc_model:
        desc_read_appended(s, d.models, h.name);
        break;
    case desc_scene:
        desc_read_appended(s, d.scenes, h.name);
        break;
    default:
        break;
    }
}

void set_context(desc_context& c, NX_SDK_DESC* d) {
    c.sdk = d;
    // The template collection is the default; write switches to a model only while that model is
    // being written.
    c.collection = &d->template_collection;
}

bool binary_kind(uint32_t kind) {
    // Relies on the binary kinds being numbered up to desc_kind_binary_swapped; a binary kind
    // added after it would lose its identity words.
    return kind <= desc_kind_binary_swapped;
}

const char* const guid_names[6] = {"GUID_a", "GUID_b", "GUID_c", "GUID_d", "SOURCE_TIME_a", "SOURCE_TIME_b"};

// The fields before the first element: a binary stream's identity words, written as 0 and not kept.
void identity_fields(desc_io& io) {
    // A text stream has none of these six words and starts with its first element.
    if (binary_kind(io.kind()))
        for (const char* n : guid_names)
            io.fixed_u32(0, n);
}

// The header element's body: the parameter count, the counts of the lists the stream's features
// carry, then the parameters. A parameter count the data cannot hold is refused before anything is
// made for it.
void header_body(desc_io& io, NX_SDK_DESC& d, uint32_t (&counts)[list_count]) {
    uint32_t param_count = d.params.size();
    io.u32(param_count, "numParams");
    // A count the stream does not carry keeps the caller's value, which is 0 in both directions,
    // so that list is passed over later.
    for (uint32_t i = 0; i < list_count; ++i)
        if (!lists[i].feature || io.has(lists[i].feature)) io.u32(counts[i], lists[i].count_name);
    if (!io.reading()) {
        for (const desc_param* p : d.params)
            io.writer().write_param(*p, "UNKNOWN");
        return;
    }
    desc_reader& s = io.reader();
    // Each parameter is taken to need at least 5 bytes, so a count of 100 is refused with fewer
    // than 500 left.
    if (!desc_count_fits(s, param_count, 5, 0xFFFF, "parameter count")) return;
    for (uint32_t i = 0; i < param_count && !s.failed(); ++i) {
        desc_param* p = new (std::nothrow) desc_param;
        // Added before it is read, so the list already owns the parameter if the read fails.
        if (!p || !d.params.add(p)) {
            s.refuse("out of memory for a parameter");
            break;
        }
        s.read_param(*p, "UNKNOWN");
    }
}

} // namespace

NX_SDK_DESC::~NX_SDK_DESC() {
    // Convex meshes go before models and scenes, so the destructors of those records must not
    // touch a convex mesh. Clearing leaves the lists empty, and the members' own destructors then
    // find nothing to delete twice.
    convex_meshes.clear();
    models.clear();
    scenes.clear();
    params.clear();
    ccd_skeletons.clear();
    triangle_meshes.clear();
    heightfields.clear();
    template_actor.shapes.clear();
}

uint32_t NX_SDK_DESC::write(desc_writer& s, const char*) {
    // Must come before any record is written, since records look up their references through the
    // context.
    set_context(s.context, this);
    desc_io io(s);
    identity_fields(io);
    // A list whose count the header cannot carry (its feature bit clear) is not written either.
    const uint32_t features = s.features();
    uint32_t counts[list_count];
    uint32_t total = 0;
    int single = -1;
    for (uint32_t i = 0; i < list_count; ++i) {
        const bool carried = !lists[i].feature || (features & lists[i].feature);
        counts[i] = carried ? list_size(*this, lists[i].type) : 0;
        total += counts[i];
        // Ends as the last row with entries; it is used only when the total is 1, where that is
        // the sole one.
        if (counts[i]) single = int(i);
    }
    uint32_t result = 0;
    // The header is needed for parameters or for two or more objects. One actor and no parameters
    // gives just the actor's element and the result 3, a lone model gives 2, and with a header the
    // result stays 0.
    if (params.size() || total >= 2) {
        desc_begin(s, desc_header, 0, desc_header_name);
        header_body(io, *this, counts);
        s.end_element();
    } else if (single >= 0) {
        result = lists[single].type == desc_model ? uint32_t(desc_collection) : lists[single].type;
    }
    char n[64];
    for (uint32_t i = 0; i < list_count; ++i) {
        for (uint32_t k = 0; k < counts[i]; ++k) {
            std::snprintf(n, sizeof(n), lists[i].element_pattern, k);
            // While a model is written, actor references are numbered within that model's own
            // actors.
            if (lists[i].type == desc_model) s.context.collection = models[k];
            const uint32_t r = list_entry(*this, lists[i].type, k)->write(s, n);
            // Records that follow point into the template collection again.
            s.context.collection = &template_collection;
            // Stops at the first record that fails; later ones are not attempted.
            if (r == desc_failed) return desc_failed;
        }
    }
    return desc_result(s.failed(), result);
}

uint32_t NX_SDK_DESC::read(desc_reader& s, const char*) {
    set_context(s.context, this);
    desc_io io(s);
    identity_fields(io);
    // Lives for the whole read, because pending may point at it until the first object has been
    // read.
    element_header first;
    s.read_element_header(first, "first");
    if (s.failed()) return desc_failed;
    // Zeroed, so lists the header does not mention, or a one-object file does not hold, are
    // skipped by the loop below.
    uint32_t counts[list_count] = {};
    const element_header* pending = nullptr;
    if (first.type == desc_header) {
        // Other files of the same stream (a cloth model) read as a header of zero counts: only the
        // header's own name makes one.
        if (s.kind() != desc_kind_text && std::strcmp(first.name, desc_header_name) != 0) {
            log_printf("!![PhysX] physics description: the first element is no \"%s\" header; not a "
                       "description file",
                       desc_header_name);
            s.refuse("no description header");
            return desc_failed;
        }
        header_body(io, *this, counts);
    } else {
        const int list = list_of_type(first.type);
        // A type without a row leaves every count at 0: nothing is loaded, yet its code is
        // returned, so the result alone does not prove that an object was read.
        if (list >= 0) counts[list] = 1;
        pending = &first;
    }
    char n[64];
    for (uint32_t i = 0; i < list_count && !s.failed(); ++i) {
        // A pending object has already given up its header, so the minimum of 69 bytes no longer
        // applies to it: a lone heightfield has no fields and may leave 0 bytes, which the check
        // would refuse. With a header, 100 entries need 6900 bytes.
        if (!pending &&
            !desc_count_fits(s, counts[i], desc_element_min_bytes, lists[i].limit, lists[i].count_name))
            break;
        for (uint32_t k = 0; k < counts[i] && !s.failed(); ++k) {
            std::snprintf(n, sizeof(n), lists[i].element_pattern, k);
            read_object(s, *this, lists[i].type, n, pending);
            // The stored header belongs to the first object only.
            pending = nullptr;
            // Restores the default in case reading the record moved it, so later actor references
            // resolve in the template collection.
            s.context.collection = &template_collection;
        }
    }
    // Gives 0 for a file with a header, otherwise the type of its one object.
    return desc_result(s.failed(), first.type);
}

// ---- holder -----------------------------------------------------------------------------------

NX_SDK_HOLDER::NX_SDK_HOLDER() : desc_(new (std::nothrow) NX_SDK_DESC) {}

NX_SDK_HOLDER::~NX_SDK_HOLDER() {
    delete desc_;
}

uint32_t NX_SDK_HOLDER::read(desc_reader& s) {
    // Null when the allocation in the constructor or in reset failed.
    if (!desc_) return desc_failed;
    // Records are appended to what the description already holds, so call reset first to load
    // another file from scratch.
    return desc_->read(s, nullptr);
}

NX_SDK_DESC* NX_SDK_HOLDER::reset() {
    // Destroys the old description with all it owns, so pointers taken from it are dead after this
    // call. The old one goes before the new one is made, so the two never take memory together; if
    // the allocation fails, the holder is left with null.
    delete desc_;
    desc_ = new (std::nothrow) NX_SDK_DESC;
    return desc_;
}
