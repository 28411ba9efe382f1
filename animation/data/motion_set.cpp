/*
 * Maps motion names to 16-bit ids and loads the motions behind them, on demand or ahead of time.
 * scan_folders gives the files it finds slots and enters their names in table_, kept in sort_key
 * order for the binary search and for the merge in request_motions. A slot holds null (not
 * loaded), the pending marker (read requested) or a motion. acquire loads a null slot at once
 * under load_lock_, while prefetch queues a motion_load_request that fills the slot when it
 * completes. Both ways check_motion turns away a motion whose bone count or bones CRC is not the
 * set's.
 */
#include "animation/data/motion_set.h"

#include <atomic>
#include <cstring>
#include <new>

#include "animation/resources/motion_requests.h"
#include "animation/skeleton/skeleton.h"
#include "core/async/async_queue.h"
#include "core/files/memory_reader.h"
#include "core/memory/global_heap.h"
#include "core/strings/str_helpers.h"
#include "core/vfs/file_finder.h"
#include "core/vfs/vfs.h"

namespace {

constexpr const char motions_root[] = "content\\motions\\";

// Appends text to out[n..]; false when the whole would not fit below path_chars with its NUL.
bool append(char* out, uint32_t& n, const char* text, uint32_t length) {
    // An exact fit is refused as well, because the NUL needs the last byte. On failure out and n
    // are unchanged.
    if (uint64_t(n) + length >= motion_set::path_chars) return false;
    std::memcpy(out + n, text, length);
    n += length;
    out[n] = 0;
    return true;
}

// A motion for this set: the file's bone count and bones CRC must be the set's.
motion* check_motion(motion* m, const char* path, uint32_t bone_count, uint32_t crc) {
    if (!m) {
        debug_msg("![ANI] Can't load motion: %s", path);
        return nullptr;
    }
    if (m->bone_count != bone_count) {
        debug_msg("![ANI] Invalid motion: %s. Different bone count.", path);
        motion::release(m);
        return nullptr;
    }
    if (m->bones_crc != crc) {
        debug_msg("![ANI] Invalid motion: %s. Different bones crc.", path);
        motion::release(m);
        return nullptr;
    }
    return m;
}

} // namespace

// Shell sort by sort_key with gaps 1, 4, 13 and so on. For 100 names the gap grows until it
// exceeds 100 / 9 = 11, so the passes use 13, 4 and 1. Below 9 names it is a plain insertion sort.
void sort_name_list(str_shared* names, uint32_t count) {
    uint32_t h = 1;
    if (count >= 9)
        while (h <= count / 9)
            h = 3 * h + 1;
    for (; h > 0; h /= 3)
        for (uint32_t i = h; i < count; ++i) {
            str_shared v = static_cast<str_shared&&>(names[i]);
            uint32_t j = i;
            for (; j >= h && v.sort_key() < names[j - h].sort_key(); j -= h)
                names[j] = static_cast<str_shared&&>(names[j - h]);
            names[j] = static_cast<str_shared&&>(v);
        }
}

// Compares each name with the last one kept, so equal names must already be adjacent. a, a, b, c,
// c becomes a, b, c and the result is begin + 3; what lies behind is left over for
// truncate_name_list to drop.
str_shared* unique_name_list(str_shared* begin, str_shared* end) {
    if (begin == end) return end;
    str_shared* out = begin;
    for (str_shared* p = begin + 1; p != end; ++p)
        if (!(*p == *out)) {
            ++out;
            if (out != p) *out = static_cast<str_shared&&>(*p);
        }
    return out + 1;
}

void truncate_name_list(name_list& list, str_shared* new_end) {
    const uint32_t keep = uint32_t(new_end - list.data());
    while (list.size() > keep)
        list.pop_back();
}

// One asynchronous read of a slot's file; its completion parses and checks the bytes and replaces
// the pending marker (null on failure).
class motion_load_request : public io_request {
  public:
    motion_load_request(const char* path, skeleton* owner, motion** slot, motion_set* set,
                        const str_shared& folder, const str_shared& name)
        : io_request(path), owner_(owner), slot_(slot), set_(set), folder_(folder), name_(name) {}

    // An empty read, a parse failure or a mismatch all put null in the slot in place of the
    // marker, so a later acquire tries the file again itself.
    void complete() override {
        motion* m = nullptr;
        if (data_ && data_->size()) m = motion::load(data_->data(), data_->size(), path());
        if (!m) debug_msg("![ANI] Invalid motion: %s", path());
        // The synchronous path's checks: a motion of another skeleton must not pose this one.
        else
            m = check_motion(m, path(), set_->bone_count_, set_->crc_);
        *slot_ = m;
    }
    skeleton* owner() const { return owner_; }

  private:
    skeleton* owner_; // no reference: the set lives as long as its skeleton
    // Points into the set's slots_, so that vector must not move or be freed until complete() has
    // run.
    motion** slot_;
    motion_set* set_;
    str_shared folder_, name_;
};

motion_set::~motion_set() {
    unload();
}

void motion_set::release_slot(slot& s) {
    // The pending marker is not a motion and must not reach motion::release.
    if (s.m != pending()) motion::release(s.m);
    s.m = nullptr;
}

// First position whose key is not below the name's, table_.size() when there is none. It is also
// the place where an insert keeps the table sorted.
uint32_t motion_set::lower_bound(const str_shared& name) const {
    const uint64_t key = name.sort_key();
    uint32_t p = 0, n = table_.size();
    while (n > 0) {
        const uint32_t h = n / 2;
        if (table_[p + h].name.sort_key() < key) {
            p += h + 1;
            n -= h + 1;
        } else {
            n = h;
        }
    }
    return p;
}

uint16_t motion_set::find(const str_shared& name) const {
    if (name.is_null()) return 0xFFFF;
    const uint32_t p = lower_bound(name);
    return p < table_.size() && table_[p].name == name ? table_[p].id : uint16_t(0xFFFF);
}

const motion* motion_set::get(uint16_t id) const {
    if (id >= slots_.size()) return nullptr;
    // Acquire pairs with the release store in load_slot, so the motion's contents are visible
    // along with its pointer. get itself does not load: an unloaded or pending slot gives null.
    motion* m = std::atomic_ref<motion*>(const_cast<motion*&>(slots_[id].m)).load(std::memory_order_acquire);
    return m == pending() ? nullptr : m;
}

// A name already in the table is redirected to the new id, so a later scan overrides an earlier
// one. When an insert fails, the pairs handled before it stay.
bool motion_set::merge(const u_vector<name_entry>& pairs) {
    for (const name_entry& e : pairs) {
        const uint32_t p = lower_bound(e.name);
        if (p < table_.size() && table_[p].name == e.name)
            table_[p].id = e.id;
        else if (!table_.insert(p, e))
            return false;
    }
    return true;
}

// Takes ownership of m in every case; a refused motion is released. The id 0xFFFF is not given
// out, as it means "no motion".
uint16_t motion_set::add(const str_shared& name, motion* m) {
    const uint16_t id = slots_.size();
    // Slot memory is reserved before the name is inserted, so the push_back below needs no further
    // allocation and the table cannot name a missing slot.
    if (!m || name.is_null() || id >= 0xFFFF || find(name) != 0xFFFF || !slots_.reserve(id + 1u)) {
        motion::release(m);
        return 0xFFFF;
    }
    if (!table_.insert(lower_bound(name), name_entry{name, id})) {
        motion::release(m);
        return 0xFFFF;
    }
    slots_.push_back(slot{m, name});
    return id;
}

// Opens no motion file: each listed name gets a slot with a null pointer, and the ids run on
// folder by folder. The result is the number of slots, including those from earlier calls.
uint16_t motion_set::scan_folders(vfs* fs, const char* folders, uint32_t crc, uint32_t bone_count) {
    fs_ = fs;
    crc_ = crc;
    bone_count_ = bone_count;
    const uint32_t n = str_field_count(folders, ',');
    u_vector<name_entry> pairs;
    const char* field = folders;
    for (uint32_t i = 0; i < n && field; ++i) {
        const char* comma = std::strchr(field, ',');
        uint32_t length = comma ? uint32_t(comma - field) : uint32_t(std::strlen(field));
        const char* next = comma ? comma + 1 : nullptr;
        // One trailing backslash is dropped because the path below and file_path add their own.
        if (length > 0 && field[length - 1] == '\\') --length;
        // An empty field names no folder: scanning it would list the motions root itself.
        char path[path_chars];
        uint32_t pn = 0;
        path[0] = 0;
        if (length == 0) {
            field = next;
            continue;
        }
        if (!append(path, pn, motions_root, sizeof(motions_root) - 1) || !append(path, pn, field, length) ||
            !append(path, pn, "\\", 1)) {
            debug_msg("![ANI] Motion folder path too long: %.*s", int(length), field);
            field = next;
            continue;
        }
        file_entries listing;
        listing.reserve(1000);
        find_files(fs, &listing, path, "*.m2", true, true);
        if (!listing.empty()) {
            for (const file_entry& e : listing) {
                const uint16_t id = slots_.size();
                str_shared name(e.name(), e.name_length(), 0);
                if (id >= 0xFFFF || name.is_null() || !slots_.push_back(slot{nullptr, name}) ||
                    !pairs.push_back(name_entry{name, id}))
                    break;
            }
            // Only the last id of a folder is kept. On an empty set, folders with 3 and 2 files
            // get last ids 2 and 4.
            if (!slots_.empty())
                folders_.push_back(folder_entry{uint16_t(slots_.size() - 1), str_shared(field, length, 0)});
        }
        free_file_entries(&listing);
        field = next;
    }
    // Stable insertion sort: of one name in two folders the first folder's id is kept.
    for (uint32_t i = 1; i < pairs.size(); ++i) {
        name_entry v = static_cast<name_entry&&>(pairs[i]);
        uint32_t j = i;
        for (; j > 0 && v.name.sort_key() < pairs[j - 1].name.sort_key(); --j)
            pairs[j] = static_cast<name_entry&&>(pairs[j - 1]);
        pairs[j] = static_cast<name_entry&&>(v);
    }
    u_vector<name_entry> unique;
    // The same name in folder one as id 1 and in folder two as id 4 keeps 1. Slot 4 stays, but the
    // table has no name for it. If the reservation fails, no names are merged.
    if (unique.reserve_exact(pairs.size()))
        for (const name_entry& e : pairs)
            if (unique.empty() || !(unique.back().name == e.name)) unique.push_back(e);
    merge(unique);
    return slots_.size();
}

bool motion_set::file_path(uint16_t id, char* out) const {
    out[0] = 0;
    if (id >= slots_.size()) return false;
    const char* folder = "";
    uint32_t folder_length = 0;
    // Entries are in ascending last_id, so the first one not below id is the folder. With last ids
    // 2 and 4, id 3 belongs to the second.
    for (const folder_entry& f : folders_)
        if (f.last_id >= id) {
            folder = f.folder.c_str() ? f.folder.c_str() : "";
            folder_length = f.folder.length();
            break;
        }
    const str_shared& name = slots_[id].name;
    uint32_t n = 0;
    if (append(out, n, motions_root, sizeof(motions_root) - 1) && append(out, n, folder, folder_length) &&
        append(out, n, "\\", 1) && append(out, n, name.c_str() ? name.c_str() : "", name.length()) &&
        append(out, n, ".m2", 3))
        return true;
    debug_msg("![ANI] Motion path too long: %s", name.c_str() ? name.c_str() : "");
    out[0] = 0;
    return false;
}

motion* motion_set::load_file(const char* path) const {
    // Without a file system or a file, m stays null and check_motion reports it.
    ref_ptr<memory_reader> r = fs_ ? fs_->read_file(path) : ref_ptr<memory_reader>();
    motion* m = r ? motion::load(*r, path) : nullptr;
    return check_motion(m, path, bone_count_, crc_);
}

motion* motion_set::load_motion(uint16_t id) {
    if (id >= slots_.size()) return nullptr;
    std::lock_guard<std::mutex> g(load_lock_);
    return load_slot(id);
}

// The caller must hold load_lock_ and have checked id.
motion* motion_set::load_slot(uint16_t id) {
    char path[path_chars];
    motion* m = file_path(id, path) ? load_file(path) : nullptr;
    // Stored with release only after the motion is complete, for the lock-free readers get and
    // acquire. A failure stores null, so the next acquire tries again.
    std::atomic_ref<motion*>(slots_[id].m).store(m, std::memory_order_release);
    return m;
}

motion* motion_set::acquire(uint16_t id) {
    if (id >= slots_.size()) return nullptr;
    std::atomic_ref<motion*> at(slots_[id].m);
    motion* m = at.load(std::memory_order_acquire);
    // A queued read is not waited for: the caller gets null until the request completes.
    if (m == pending()) return nullptr;
    if (m) return m;
    // Another worker may be loading it: the one that holds the lock loads, the others find it.
    std::lock_guard<std::mutex> g(load_lock_);
    // Looked at again under the lock. Without this, a thread that had waited would load the file a
    // second time and overwrite the pointer others already use.
    m = at.load(std::memory_order_acquire);
    if (m == pending()) return nullptr;
    return m ? m : load_slot(id);
}

// Walks the slots upwards and ids from its back, so ids must be in descending order. With ids 5, 2
// and 7 slots, slots 2 and 5 are requested if empty, and unload_others releases 0, 1, 3, 4 and 6.
void motion_set::prefetch(const u_vector<uint16_t>& ids, skeleton* owner, bool unload_others,
                          async_queue* queue) {
    uint32_t left = ids.size(); // ids[left - 1] is the current value
    for (uint32_t k = 0; k < slots_.size();) {
        if (left == 0 || ids[left - 1] > k) {
            if (unload_others) release_slot(slots_[k]);
            ++k;
            continue;
        }
        // Reached by a repeated id: its slot has been handled and k has moved on, so the entry is
        // skipped.
        if (ids[left - 1] < k) {
            --left;
            continue;
        }
        if (!slots_[k].m) {
            char path[path_chars];
            if (file_path(uint16_t(k), path)) {
                // The marker goes in before the request is queued; set afterwards it could
                // overwrite a motion that has already arrived. If the request cannot be made, the
                // slot returns to null so acquire can still load it.
                slots_[k].m = pending();
                if (!request_load(uint16_t(k), path, owner, queue)) slots_[k].m = nullptr;
            }
        }
        ++k;
        --left;
    }
}

bool motion_set::request_load(uint16_t id, const char* path, skeleton* owner, async_queue* queue) {
    if (id >= slots_.size() || !queue) return false;
    str_shared folder;
    for (const folder_entry& f : folders_)
        if (f.last_id >= id) {
            folder = f.folder;
            break;
        }
    motion_load_request* r =
        new (std::nothrow) motion_load_request(path, owner, &slots_[id].m, this, folder, slots_[id].name);
    if (!r) return false;
    queue->push(r);
    return true;
}

void motion_set::prefetch_names(const name_list& names, skeleton* owner, motion_request_list& out) const {
    if (!owner || owner->collection_count() == 0) {
        request_motions(names, owner, out);
        return;
    }
    name_list local;
    local.reserve(names.size());
    int disorder = 0;
    for (const str_shared& n : names)
        disorder += owner->expand_motion_name(local, n);
    // A nonzero sum means the expanded list must be sorted and freed of duplicates again, since
    // request_motions needs ascending keys. Otherwise the names are taken as already ordered.
    if (disorder != 0) {
        sort_name_list(local.data(), local.size());
        truncate_name_list(local, unique_name_list(local.begin(), local.end()));
    }
    request_motions(local, owner, out);
}

void motion_set::request_motions(const name_list& names, skeleton* owner, motion_request_list& out) const {
    // Holds a reference to the skeleton for the length of the loop; a null owner requests nothing.
    ref_ptr<skeleton> hold(owner);
    if (!hold) return;
    uint32_t t = 0, n = 0;
    // Merges two ascending lists in one pass. Table keys 2, 5, 9 against names 4, 5: 2 is passed,
    // then 4, and 5 matches and is requested. Names not in the table are skipped silently.
    while (t < table_.size() && n < names.size()) {
        const uint64_t a = table_[t].name.sort_key(), b = names[n].sort_key();
        if (a < b) {
            ++t;
        } else if (a > b) {
            ++n;
        } else {
            out.request_motion(owner, table_[t].id);
            ++t;
            ++n;
        }
    }
}

// Only the slots go. table_ and folders_ stay, so find may still return an id, for which get and
// acquire then answer null.
void motion_set::unload() {
    for (slot& s : slots_)
        release_slot(s);
    slots_.free();
}
