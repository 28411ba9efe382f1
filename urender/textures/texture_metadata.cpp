/*
 * Packs texture descriptions from binary archives into small pooled records and finds them by
 * name. Loading creates one record per readable file, reads it through the unpacked
 * texture_metadata_file and stores it in the bucket its key selects. A lookup first passes the
 * name through the alias table, when there is one, and then scans a single bucket. Stored keys
 * come from texture_name_key and are compared as they are, so a handle passed to find must have
 * that form too.
 */
#include "urender/textures/texture_metadata.h"

#include <cmath>
#include <new>

#include "core/archive/archive_io.h"
#include "core/containers/u_small_vector.h"
#include "core/strings/str_helpers.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "core/vfs/file_finder.h"
#include "core/vfs/vfs.h"
#include "urender/textures/texture_aliases.h"

namespace {

constexpr const char* metadata_folder = "content\\textures\\";

// Records are many and small: a free list refilled 512 at a time from one heap block each. The
// blocks live until exit, so a record may be released on any thread at any time.
class metadata_pool {
  public:
    static constexpr uint32_t refill = 512;

    // Returns raw memory, which the caller must construct in; nullptr when the list is empty and
    // no new block can be had.
    void* take() {
        lock_guard<spin_lock> g(lock_);
        if (!free_ && !grow()) return nullptr;
        node* n = free_;
        free_ = n->next;
        return n;
    }
    void give(void* p) {
        lock_guard<spin_lock> g(lock_);
        node* n = static_cast<node*>(p);
        n->next = free_;
        free_ = n;
    }

  private:
    // A free node keeps the list link in the same bytes a record uses once it is taken, so the
    // free list needs no memory of its own.
    union node {
        node* next;
        alignas(texture_metadata) unsigned char bytes[sizeof(texture_metadata)];
    };
    // Called from take with the lock already held, so it must not lock again.
    bool grow() {
        auto* block = static_cast<node*>(::operator new(sizeof(node) * refill, std::nothrow));
        if (!block) return false;
        // The block is recorded before its nodes are linked, so on failure it can be freed while
        // nothing points into it.
        if (!blocks_.push_back(block)) {
            ::operator delete(block);
            return false;
        }
        for (uint32_t i = 0; i < refill; ++i) {
            block[i].next = free_;
            free_ = &block[i];
        }
        return true;
    }

    spin_lock lock_;
    node* free_ = nullptr;
    u_small_vector<node*, 16> blocks_;
};

metadata_pool& pool() {
    static metadata_pool* p = new metadata_pool; // never destroyed: records may outlive statics
    return *p;
}

// Gives a failed lookup something to return by reference that outlives the call.
const ref_ptr<texture_metadata>& empty_ref() {
    static const ref_ptr<texture_metadata> none;
    return none;
}

} // namespace

texture_metadata::texture_metadata() : bump_name(""), detail_name("") {}

// Leaves the reference count and pooled_ alone. A copied pooled_ could make dispose hand heap
// memory to the pool, or delete memory that lies inside a pool block.
texture_metadata& texture_metadata::operator=(const texture_metadata& o) {
    if (this == &o) return *this;
    name = o.name;
    bump_name = o.bump_name;
    detail_name = o.detail_name;
    aux0_name = o.aux0_name;
    aux1_name = o.aux1_name;
    word_a = o.word_a;
    word_b = o.word_b;
    displacement_height = o.displacement_height;
    avg_color = o.avg_color;
    return *this;
}

void texture_metadata::dispose(int flags) {
    (void)flags;
    if (!pooled_) {
        delete this;
        return;
    }
    // The destructor must run first, because give writes the list link over the record's bytes.
    this->~texture_metadata();
    pool().give(this);
}

// The record starts with one reference that belongs to the caller, who takes it over with adopt;
// adding another would keep the record from ever being released.
texture_metadata* texture_metadata::create() {
    void* mem = pool().take();
    if (!mem) return nullptr;
    auto* m = new (mem) texture_metadata;
    m->pooled_ = true;
    m->add_ref();
    return m;
}

// The whole part of the base-2 logarithm, in four bits: 512 gives 9, and so does 1000.
uint32_t texture_metadata::size_code(uint32_t size) {
    if (size == 0) size = 1; // no logarithm of 0: the smallest size
    // The small bias keeps exact powers of two from landing just below their integer.
    const double l = std::log(double(size)) / std::log(2.0) + 0.00001;
    return uint32_t(l) & 0xF;
}

// Scales by 127 and keeps 1 to 63: 0.1 gives 12 and 0.5 gives 63. Limiting the float first matters
// because converting one outside the range of int32_t is undefined; a non-finite height ends up as
// 1.
uint32_t texture_metadata::bump_height_code(float height) {
    const float scaled = height * 127.0f;
    int32_t c = std::isfinite(scaled) ? int32_t(std::fmax(std::fmin(scaled, 1e6f), -1e6f)) : 0;
    if (c < 1) c = 1;
    if (c > 63) c = 63;
    return uint32_t(c);
}

bool texture_metadata_file::io(archive_stream& ar) {
    ::io(ar, "bump_name", bump_name);
    ::io(ar, "det_name", det_name);
    ::io(ar, "aux0_name", aux0_name);
    ::io(ar, "aux1_name", aux1_name);
    ::io(ar, "type", type);
    ::io(ar, "width", width);
    ::io(ar, "height", height);
    ::io(ar, "bump_height", bump_height);
    ::io(ar, "displ_type", displ_type);
    ::io(ar, "displ_height", displ_height);
    ::io(ar, "animated", animated);
    ::io(ar, "mipmapped", mipmapped);
    ::io(ar, "streamable", streamable);
    ::io(ar, "priority", priority);
    ::io(ar, "det_u_scale", det_u_scale);
    ::io(ar, "det_v_scale", det_v_scale);
    ::io(ar, "det_intesity", det_intensity);
    ::io(ar, "format", format);
    ::io(ar, "avg_color", avg_color);
    return !ar.failed();
}

// Packs even when the read failed. load ignores the result, so such a record still enters the
// table.
bool texture_metadata::read(archive_stream& ar) {
    texture_metadata_file f;
    const bool ok = f.io(ar);
    pack(f);
    return ok;
}

void texture_metadata::pack(const texture_metadata_file& f) {
    // Negative or non-finite scales have no code: 0.
    const auto code = [](float v, float scale, uint32_t mask) {
        const float s = v * scale;
        // The cap keeps the conversion to an integer defined. With a scale of 16 the code counts
        // sixteenths, so 2.5 gives 40.
        return (std::isfinite(s) && s > 0.0f) ? uint32_t(std::fmin(s, 65535.0f)) & mask : 0u;
    };
    // Null bump and detail names become empty strings, as in the constructor, while the aux names
    // may stay null.
    bump_name = f.bump_name.is_null() ? str_shared("") : f.bump_name;
    detail_name = f.det_name.is_null() ? str_shared("") : f.det_name;
    aux0_name = f.aux0_name;
    aux1_name = f.aux1_name;
    // Type 2, 512 x 256, bump height 0.1 and displacement type 1 give 2 + 0x90 + 0x800 + 0xC0000 +
    // 0x400000 = 0x4C0892.
    word_a = (f.type & 0xFu) | (size_code(f.width) << 4) | (size_code(f.height) << 8) |
             (bump_height_code(f.bump_height) << 16) | (uint32_t(f.displ_type & 3) << 22);
    set_flag(a_animated, f.animated);
    set_flag(a_mipmapped, f.mipmapped);
    set_flag(a_streamable, f.streamable);
    set_flag(a_priority, (f.priority & 1) != 0);
    word_b = code(f.det_u_scale, 16.0f, 0x3FF) | (code(f.det_v_scale, 16.0f, 0x3FF) << 10) |
             (code(f.det_intensity, 63.0f, 0x3F) << 20) | (uint32_t(f.format & 0x1F) << 26);
    displacement_height = f.displ_height;
    avg_color = f.avg_color;
}

// Up to 259 characters fit. A longer name gives a null key instead of a cut one, since two long
// names with the same beginning would otherwise share a key.
str_shared texture_name_key(const char* name) {
    if (!name || !name[0]) return str_shared();
    char buf[260];
    size_t n = 0;
    for (; name[n] && n + 1 < sizeof(buf); ++n)
        buf[n] = ascii_lower(name[n]);
    if (name[n]) return str_shared(); // longer than any content path
    buf[n] = 0;
    return str_shared(buf, n, 0);
}

uint32_t texture_metadata_table::load(vfs* fs) {
    uint32_t added = 0;
    if (fs) {
        file_entries names;
        find_files(fs, &names, metadata_folder, "*.bin", true, false);
        for (const file_entry& f : names) {
            char path[300];
            if (snprintf(path, sizeof(path), "%s%s.bin", metadata_folder, f.name()) >= int(sizeof(path)))
                continue;
            ref_ptr<memory_reader> r = fs->read_file(path);
            ref_ptr<archive_stream> ar = r ? archive_open(r) : ref_ptr<archive_stream>();
            if (!ar) continue;
            ar->mute_failures();
            ref_ptr<texture_metadata> m = ref_ptr<texture_metadata>::adopt(texture_metadata::create());
            if (!m) break;
            m->name = texture_name_key(f.name());
            if (m->name.is_null()) continue;
            m->read(*ar);
            // A second file with the same key replaces the record in its slot but still raises
            // added, so the result can exceed the number of entries.
            ref_ptr<texture_metadata>* s = slot(m->name);
            if (!s) break;
            *s = m;
            ++added;
        }
        free_file_entries(&names);
    }
    loaded_ = 1;
    return added;
}

// A new slot holds a null reference, and the caller must fill it before the next scan, because the
// scans read the name through every entry. The pointer is good only until the bucket grows.
ref_ptr<texture_metadata>* texture_metadata_table::slot(const str_shared& name) {
    u_vector<ref_ptr<texture_metadata>>& b = buckets_[bucket_of(name)];
    for (ref_ptr<texture_metadata>& e : b)
        if (e->name == name) return &e;
    ref_ptr<texture_metadata>* e = b.emplace_back();
    if (e) ++count_;
    return e;
}

// The result refers into the bucket itself; copy it to keep the record beyond a change to the
// table.
const ref_ptr<texture_metadata>& texture_metadata_table::find(const str_shared& name) const {
    const str_shared& key = aliases_ ? aliases_->resolve(name) : name;
    if (key.is_null()) return empty_ref();
    for (const ref_ptr<texture_metadata>& e : buckets_[bucket_of(key)])
        if (e->name == key) return e;
    return empty_ref();
}

const texture_metadata* texture_metadata_table::find(const char* name) const {
    // The raw pointer adds no reference, so it lasts only while something else holds the record.
    return find(texture_name_key(name)).get();
}

bool texture_metadata_table::add(const texture_metadata& m) {
    str_shared key = texture_name_key(m.name.c_str());
    if (key.is_null()) return false;
    ref_ptr<texture_metadata> copy = ref_ptr<texture_metadata>::adopt(texture_metadata::create());
    if (!copy) return false;
    *copy = m; // fields only: the count and the pool mark stay the new record's own
    copy->name = key;
    ref_ptr<texture_metadata>* s = slot(key);
    if (!s) return false;
    *s = copy;
    return true;
}

// Drops just the table's own references; a record still held elsewhere lives on.
void texture_metadata_table::clear() {
    for (auto& b : buckets_)
        b.free();
    count_ = 0;
    loaded_ = 0;
}
