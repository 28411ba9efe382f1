// What every description record shares: its two stream operations, the element type codes (also
// their result codes), the owned lists records keep of each other, and the count check every list
// and array read passes before it loops or allocates.
//
// A record's write opens its element itself; its read is called after the caller has read the
// element header (the shape and joint factories read their own). Both return the record's type
// code, or desc_failed when the stream failed (a read past the data, a refused count, a lost write).
// Destroying a record destroys what it owns.
#pragma once

#include <cstdint>
#include <new>

#include "core/containers/u_vector.h"
#include "physics/descriptions/desc_stream.h"

enum desc_type : uint32_t {
    desc_header = 0,
    desc_scene = 1,
    desc_collection = 2,
    desc_actor = 3,
    desc_joint = 4,
    desc_material = 5,
    desc_pair_flag = 6,
    desc_shape = 7,
    desc_triangle_mesh = 8,
    desc_convex_mesh = 9,
    desc_ccd_skeleton = 10,
    desc_effector = 11,
    desc_fluid = 12,
    desc_cloth = 13,
    desc_heightfield = 15,
    desc_model = 16,
    desc_collision_group = 18,
    desc_failed = 19,
};

// Optional fields by feature bit of the stream header.
enum desc_feature : uint32_t {
    desc_has_skeletons = 0x1,
    desc_has_ccd_threshold = 0x2,
    desc_has_sim_type = 0x4,
    desc_has_threads = 0x80,
    desc_has_heightfields = 0x100,
    desc_has_fluids = 0x400,
    desc_has_cloths = 0x800,
    desc_has_shape_mass = 0x1000,
    desc_has_groups_mask = 0x2000,
    desc_has_mesh_scale = 0x4000,
};

// The fewest bytes an element can take in a binary stream: its header.
constexpr uint64_t desc_element_min_bytes = 69;

class desc_record {
  public:
    virtual ~desc_record() = default;
    virtual uint32_t write(desc_writer& s, const char* name) = 0;
    virtual uint32_t read(desc_reader& s, const char* name) = 0;
};

// The type code, or desc_failed when the stream has failed.
inline uint32_t desc_result(bool failed, uint32_t type) {
    return failed ? uint32_t(desc_failed) : type;
}

// Opens an element {type, size, name}; a null name gives the empty one.
void desc_begin(desc_writer& s, uint32_t type, uint32_t size, const char* name);

// True when `count` entries of at least `min_bytes` each fit in what is left of the data and in
// `limit`; otherwise the stream is refused (it fails like a short read) and false.
bool desc_count_fits(desc_reader& s, uint64_t count, uint64_t min_bytes, uint64_t limit, const char* what);

// A list that owns its entries: they are destroyed with it, in index order.
template <class T, class V = u_vector<T*>> class owned_list {
  public:
    owned_list() = default;
    owned_list(const owned_list&) = delete;
    owned_list& operator=(const owned_list&) = delete;
    ~owned_list() { clear(); }

    // Takes the entry in every case: one that cannot be added is destroyed. False then.
    bool add(T* entry) {
        if (!entry) return false;
        if (!items_.push_back(entry)) {
            delete entry;
            return false;
        }
        return true;
    }
    void clear() {
        for (T* e : items_)
            delete e;
        items_.clear();
    }
    uint32_t size() const { return uint32_t(items_.size()); }
    bool empty() const { return items_.empty(); }
    T* operator[](uint32_t i) const { return items_[i]; }
    T* const* begin() const { return items_.begin(); }
    T* const* end() const { return items_.end(); }
    // Index of the first entry equal to `entry`, or -1.
    uint32_t index_of(const void* entry) const {
        if (!entry) return desc_no_index;
        for (uint32_t i = 0; i < size(); ++i)
            if (items_[i] == entry) return i;
        return desc_no_index;
    }
    // Null for -1 and for indices past the list.
    T* at(uint32_t i) const { return i < size() ? items_[i] : nullptr; }

  private:
    V items_;
};

// A new record of the list's kind, appended, then its fields read (its element header has been
// read). Out of memory refuses the stream.
template <class T, class V>
void desc_read_appended(desc_reader& s, owned_list<T, V>& list, const char* name) {
    T* record = new (std::nothrow) T;
    if (!record || !list.add(record)) {
        s.refuse("out of memory for a description record");
        return;
    }
    record->read(s, name);
}
