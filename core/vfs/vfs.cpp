/*
 * Mounts a packed content tree and serves lookups and reads from it. The index content.vfx fills
 * table 0 with folders and files and a separate table with further copies of those files; each
 * patch index that mounts fills its own table and hooks its folders onto folders already there. A
 * path is resolved by lookup(), a copy close to the last chosen position is picked by
 * choose_copy(), and the bytes come from a package file opened on first use. Mounting has to
 * finish before other threads look anything up, and package reads share the "vfs" lock because
 * they share file positions.
 */
#include "core/vfs/vfs.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "core/async/io_request.h"
#include "core/files/loose_file.h"
#include "core/files/raw_file.h"
#include "core/log/log.h"
#include "platform/os/byte_reader.h"
#include "core/threading/lock_guard.h"
#include "core/threading/named_lock.h"
#include "platform/os/os_files.h"

namespace {

// Stored only after mount() has returned, so a non-null pointer means a finished tree. The release
// store in instance() pairs with the acquire loads of the readers.
std::atomic<vfs*> g_vfs{nullptr};
// The thread that mounts the process's file system sees it before the mount is done (code that
// runs during the mount may ask for it); every other thread waits for the finished object.
thread_local vfs* t_mounting = nullptr;
std::mutex g_instance_mutex;
std::atomic<int32_t> g_download_progress{0};

// lookup() refuses a path component of this length or longer, counted without its terminator.
constexpr size_t max_component = 260;
// The least bytes one record can take, used to test a count against the bytes left before memory
// is reserved for it. With 110 bytes left, an entry count of 11 is refused because 11 * 11 = 121.
constexpr size_t min_entry_bytes = 2 + 2 + 4 + 2 + 1; // a folder with a one-byte name
// A copy record: flags and package (2 bytes each), then offset, size, stored size and the index of
// its primary file (4 bytes each).
constexpr size_t copy_bytes = 20;
// An empty package name is one terminating byte, followed by the level count and one more word.
constexpr size_t min_package_bytes = 1 + 4 + 4;

// Package and end offset share one 64-bit word so that a single atomic store replaces both and a
// reader cannot see the package of one read with the end of another. Package 2 with end 0x1000
// gives 0x200001000.
uint64_t pack_cursor(uint16_t package, uint32_t end) {
    return (uint64_t(package) << 32) | end;
}

// The index's bytes, with its two name forms.
struct index_reader : plat::byte_reader {
    // A NUL-terminated text inside the bytes.
    bool cstring(const char** s, size_t* length) {
        if (error) return false;
        // The search is bounded by the bytes left, so a text without a terminator is reported
        // instead of being followed past the data.
        const void* nul = std::memchr(p + pos, 0, left());
        if (!nul) return fail("a name has no terminating byte");
        *s = reinterpret_cast<const char*>(p + pos);
        *length = size_t(static_cast<const uint8_t*>(nul) - (p + pos));
        pos += *length + 1;
        return true;
    }
    // A scrambled name: length byte L (with the terminating byte), key byte, L bytes, each XORed
    // with the key; the last byte always becomes the terminator.
    bool name(char (&out)[256], size_t* length) {
        const uint8_t l = u8();
        const uint8_t key = u8();
        if (error) return false;
        if (l == 0) return fail("a name has no length");
        if (l > left()) return fail("a name is longer than its bytes");
        // A length byte of 3, key 0x01 and bytes 60 63 01 (hex) give 'a', 'b' and the terminator,
        // so the length is 2. The length byte is at most 255, which fits the 256 bytes of out.
        for (uint8_t i = 0; i < l; ++i)
            out[i] = char(p[pos + i] ^ key);
        out[l - 1] = 0;
        // The position moves by the stored length, not by strlen, so the next field is found even
        // if a zero byte ends the text early.
        pos += l;
        *length = std::strlen(out);
        return true;
    }
};

// Reads the fields of one entry (the name into `name`); the link fields stay 0, next_copy -1.
bool read_entry(index_reader& r, vfs_entry& e, char (&name)[256], size_t* name_length) {
    // The folder bit in the flags decides the layout of what follows, so the flags must be read
    // first: a folder has 6 more bytes before its name, a file 14.
    e.flags = r.u16();
    if (e.is_folder()) {
        e.child_count = r.u16();
        e.first_child = r.u32();
    } else {
        e.package = r.u16();
        e.offset = r.u32();
        e.size = r.u32();
        e.stored_size = r.u32();
    }
    return r.name(name, name_length);
}

// Checks the ranges of entry i of a table of n entries. Children lie after their folder, so every
// walk down the tree ends.
const char* check_entry(const vfs_entry& e, uint32_t i, uint32_t n) {
    if (e.is_folder()) {
        // The sum is formed in 64 bits so it cannot wrap. Once it passes, lookup() may add the
        // same two fields in 32 bits and index the table without a further check.
        if (uint64_t(e.first_child) + e.child_count > n) return "a folder's children lie outside the table";
        if (e.child_count && e.first_child <= i) return "a folder's children do not follow it";
    } else if (e.stored_size == 0 && e.size != 0) {
        return "a file has no stored bytes";
    }
    return nullptr;
}

// Takes the number out of a package name: "content12.vfx" gives 12, while a name without digits
// after "content", or with another beginning, gives 0.
uint32_t parse_number(const char* name) {
    unsigned n = 0;
    return std::sscanf(name, "content%u", &n) == 1 ? uint32_t(n) : 0;
}

} // namespace

// Serialises package opening, seeking and reading. open() and read_with_callback() hold it while
// package_file() takes it again, so the lock must let its owner enter a second time.
named_lock& vfs_lock() {
    static named_lock lock("vfs");
    return lock;
}

// ---- creation and mount ------------------------------------------------------------------------

vfs* vfs::instance() {
    // This test must come before the mutex: code run by mount() on this thread may call instance()
    // again, and a std::mutex cannot be locked twice by its owner.
    if (t_mounting) return t_mounting;
    vfs* v = g_vfs.load(std::memory_order_acquire);
    if (v) return v;
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    // Another thread may have finished the mount while this one waited for the mutex, so the
    // pointer is read once more before an object is made.
    v = g_vfs.load(std::memory_order_acquire);
    if (v) return v;
    v = new (std::nothrow) vfs;
    if (!v) return nullptr;
    v->root_ = ::content_root();
    t_mounting = v;
    v->mount();
    t_mounting = nullptr;
    g_vfs.store(v, std::memory_order_release);
    // Set after the pointer is published, because the source reads through g_vfs and would
    // otherwise treat packed files as loose ones.
    io_set_file_source(vfs_file_source());
    return v;
}

bool vfs_exists_instance() {
    return g_vfs.load(std::memory_order_acquire) != nullptr || t_mounting;
}

// An object made this way mounts its own tree and is not published in g_vfs, so the process-wide
// helpers do not see it.
vfs::vfs(const char* root) : root_(root ? root : "") {
    mount();
}

vfs::~vfs() {
    unmount();
}

// Returns the object to its unmounted state but keeps root_, so that mount() can fill it again.
// Entry pointers handed out earlier point into the tables freed here and must not be used
// afterwards.
void vfs::clear() {
    for (auto& t : tables_)
        t.free();
    for (auto& c : cursors_)
        c.store(0, std::memory_order_relaxed);
    for (uint16_t i = 0; i < package_count_; ++i) {
        vfs_package& p = packages_[i];
        p.file.close();
        p.levels.free();
        p.name.release();
        p.path.release();
        p.number = 0;
    }
    package_count_ = 0;
    max_number_ = 0;
    dlc_open_.store(false, std::memory_order_relaxed);
    header_word_ = 0;
    std::memset(header_bytes_, 0, sizeof header_bytes_);
}

void vfs::unmount() {
    lock_guard<named_lock> guard(vfs_lock());
    clear();
}

void vfs::set_content_root(const std::string& root) {
    if (root == root_) return;
    unmount();
    root_ = root;
    mount();
}

// Slots are given out in index order, so the slot equals the package number stored in the base
// entries. When the table is full the remaining packages get no slot, and open_package_file()
// turns their numbers away because they are not below package_count_.
uint16_t vfs::add_package(const char* name, size_t length) {
    if (package_count_ >= vfs_max_packages) {
        log_printf("! VFS: more than %u packages, '%.*s' is not added", vfs_max_packages, int(length), name);
        return vfs_no_package;
    }
    vfs_package& p = packages_[package_count_];
    p.name = str_shared(name, length, 0);
    std::string path = root_;
    // Root and name are joined without a separator, so a root that is not empty has to end with
    // one.
    path.append(name, length);
    p.path = str_shared(path.c_str());
    p.number = parse_number(p.name.c_str() ? p.name.c_str() : "");
    if (p.number > max_number_) max_number_ = p.number;
    return package_count_++;
}

void vfs::mount() {
    clear();
    const std::string index = root_ + "content.vfx";
    ref_ptr<memory_reader> r(loose_file_read(index.c_str()));
    if (!r) {
        // Nothing packed: every lookup fails. Said with the folder, for a game started elsewhere.
        char host[4096];
        const bool present = host_path_resolve(index.c_str(), host, sizeof host) && plat::file_exists(host);
        const std::string folder = plat::absolute_path(root_);
        log_printf("! VFS: content.vfx %s in the folder '%s'; no content is mounted",
                   present ? "cannot be read" : "not found", folder.c_str());
        return;
    }
    if (!mount_base(r->data, size_t(r->size))) {
        clear();
        return;
    }
    // Table t belongs to the file numbered t - 1, so patch.vfx0 fills table 1. A missing or
    // damaged patch is skipped and the next one is still tried; the order matters because a later
    // patch may overlay folders of an earlier one.
    for (uint32_t t = 1; t <= vfs_patch_count; ++t) {
        char name[64];
        std::snprintf(name, sizeof name, "patch.vfx%u", t - 1);
        const std::string path = root_ + name;
        ref_ptr<memory_reader> p(loose_file_read(path.c_str()));
        if (p) mount_patch(t, p->data, size_t(p->size), name);
    }
}

// Mounts from bytes already in memory. Only the base index decides the result: a null patch is
// passed over, and a damaged one is logged by mount_patch() while the call still returns true.
bool vfs::mount_from(const uint8_t* index, size_t size, const uint8_t* const* patches,
                     const size_t* patch_sizes, uint32_t patch_count) {
    clear();
    if (!index || !mount_base(index, size)) {
        clear();
        return false;
    }
    for (uint32_t t = 1; t <= patch_count && t <= vfs_patch_count; ++t) {
        char name[64];
        std::snprintf(name, sizeof name, "patch.vfx%u", t - 1);
        if (patches[t - 1]) mount_patch(t, patches[t - 1], patch_sizes[t - 1], name);
    }
    return true;
}

// Parses packages, entries and copies in that order, since entries are checked against the package
// count and copies against the entries. The first error stops the remaining steps; the tables may
// then be partly filled, and both callers call clear() after a false result.
bool vfs::mount_base(const uint8_t* data, size_t size) {
    index_reader r{{data, size}};
    r.u32();
    header_word_ = r.u32();
    r.take(header_bytes_, sizeof header_bytes_);
    const uint32_t package_count = r.u32();
    const uint32_t entry_count = r.u32();
    const uint32_t copy_count = r.u32();
    if (!r.error && uint64_t(package_count) * min_package_bytes > r.left())
        r.fail("the package count passes the end");

    for (uint32_t i = 0; i < package_count && !r.error; ++i) {
        const char* name;
        size_t length;
        if (!r.cstring(&name, &length)) break;
        const uint32_t level_count = r.u32();
        // A level name takes at least its terminating byte, so a count above the bytes left cannot
        // be true.
        if (level_count > r.left() || level_count > 0xFFFF) {
            r.fail("a level count passes the end");
            break;
        }
        // Without a slot the level names are still read and dropped, because the reader has to
        // reach the next package record.
        const uint16_t slot = add_package(name, length);
        vfs_package* p = slot == vfs_no_package ? nullptr : &packages_[slot];
        if (p && !p->levels.reserve(level_count)) r.fail("no memory for the level names");
        for (uint32_t l = 0; l < level_count && !r.error; ++l) {
            const char* level;
            size_t level_length;
            if (r.cstring(&level, &level_length) && p)
                p->levels.emplace_back(level, level_length, uint16_t(0));
        }
        r.u32();
    }

    if (!r.error && uint64_t(entry_count) * min_entry_bytes > r.left())
        r.fail("the entry count passes the end");
    u_vector32<vfs_entry>& base = tables_[0];
    if (!r.error && !base.resize(entry_count)) r.fail("no memory for the entries");
    char name[256];
    for (uint32_t i = 0; i < entry_count && !r.error; ++i) {
        vfs_entry& e = base[i];
        size_t length;
        if (!read_entry(r, e, name, &length)) break;
        if (!e.is_folder() && e.package >= package_count) {
            r.fail("a file refers to a package the index does not list");
            break;
        }
        if (const char* why = check_entry(e, i, entry_count)) {
            r.fail(why);
            break;
        }
        e.name = str_shared(name, length, 0);
    }
    // Lookups start at entry 0 of table 0, so it has to be a folder. An index with no entries
    // passes and leaves an empty tree.
    if (!r.error && entry_count && !base[0].is_folder()) r.fail("the first entry is not the root folder");

    if (!r.error && uint64_t(copy_count) * copy_bytes > r.left()) r.fail("the copy count passes the end");
    u_vector32<vfs_entry>& copies = tables_[vfs_copy_table];
    if (!r.error && !copies.resize(copy_count)) r.fail("no memory for the copies");
    for (uint32_t i = 0; i < copy_count && !r.error; ++i) {
        vfs_entry& c = copies[i];
        c.flags = r.u16();
        c.package = r.u16();
        c.offset = r.u32();
        c.size = r.u32();
        c.stored_size = r.u32();
        const uint32_t primary = r.u32();
        if (r.error) break;
        if (primary >= entry_count || base[primary].is_folder() || (c.flags & vfs_flag_folder)) {
            r.fail("a copy names no file");
            break;
        }
        vfs_entry& f = base[primary];
        // A copy may stand in for its file in any read, so the unpacked size must agree. The
        // stored size may differ and is kept per copy.
        if (c.package >= package_count || c.size != f.size || (c.stored_size == 0 && c.size != 0)) {
            r.fail("a copy does not match its file");
            break;
        }
        // Puts the copy at the front of the file's list. If copies 0 and 4 belong to one file, the
        // file points to 4, copy 4 to 0, and copy 0 ends the list with -1.
        c.next_copy = f.next_copy;
        f.next_copy = int32_t(i);
        c.name = f.name;
    }

    if (r.error) {
        log_printf("! VFS: %scontent.vfx is damaged: %s (byte %zu), nothing is mounted", root_.c_str(),
                   r.error, r.pos);
        return false;
    }
    return true;
}

bool vfs::mount_patch(uint32_t t, const uint8_t* data, size_t size, const char* file_name) {
    index_reader r{{data, size}};
    r.u32();
    r.u32();
    uint8_t kept[16];
    r.take(kept, sizeof kept);
    r.u32();
    const uint32_t entry_count = r.u32();
    r.u32();
    const char* package_name = nullptr;
    size_t package_length = 0;
    r.cstring(&package_name, &package_length);
    r.u32();
    if (!r.error && uint64_t(entry_count) * min_entry_bytes > r.left())
        r.fail("the entry count passes the end");

    // Everything is read and checked before the patch touches the tree, so a damaged patch leaves
    // the earlier tables as they were.
    u_vector32<vfs_entry> table;
    // The names stay apart from the entries until linking, since an overlay folder stores a whole
    // path there and ends up with the name of the folder it covers.
    u_vector32<str_shared> stored;
    if (!r.error && (!table.resize(entry_count) || !stored.resize(entry_count)))
        r.fail("no memory for the entries");
    char name[256];
    for (uint32_t j = 0; j < entry_count && !r.error; ++j) {
        vfs_entry& e = table[j];
        size_t length;
        if (!read_entry(r, e, name, &length)) break;
        if (const char* why = check_entry(e, j, entry_count)) {
            r.fail(why);
            break;
        }
        stored[j] = str_shared(name, length, 0);
    }
    if (r.error) {
        log_printf("! VFS: %s%s is damaged: %s (byte %zu), the patch is not mounted", root_.c_str(),
                   file_name, r.error, r.pos);
        return false;
    }

    // A patch whose package could not be added keeps its entries, but they name no package.
    const uint16_t package = add_package(package_name, package_length);
    // The table has to be in place before the loop below, which links folders to it by table
    // number and index and may walk through it in lookup().
    tables_[t] = static_cast<u_vector32<vfs_entry>&&>(table);
    u_vector32<vfs_entry>& mine = tables_[t];
    for (uint32_t j = 0; j < entry_count; ++j) {
        vfs_entry& e = mine[j];
        if (!e.is_folder()) {
            // A patch index describes one package, so the number stored in the file entry is
            // replaced by the slot that package received.
            e.package = package;
            e.next_copy = -1;
            e.name = stored[j];
            continue;
        }
        // Such a folder belongs to the patch itself and covers nothing. It names its own table as
        // link, but lookup() and the walk below stop at the flag and do not follow it.
        if (e.flags & vfs_flag_end_of_chain) {
            e.link_table = t;
            e.name = stored[j];
            continue;
        }
        // An overlay: its stored name is the path of a folder of the tree so far.
        uint32_t found_table = 0;
        vfs_entry* f = lookup(0, 0, stored[j].c_str() ? stored[j].c_str() : "", &found_table);
        if (!f || !f->is_folder()) {
            log_printf("! VFS: %s: the folder '%s' is not in the content tree", file_name, stored[j].c_str());
            e.name = stored[j];
            continue;
        }
        vfs_entry* last = f;
        uint32_t last_table = found_table;
        // The new overlay goes to the end of the chain. With patch 1 already on a folder, patch 2
        // is linked behind the entry of patch 1, and lookup(), which tries links first, then finds
        // files of patch 2 before those of patch 1 and the base.
        while (last->link_table != 0 && !(last->flags & vfs_flag_end_of_chain)) {
            last_table = last->link_table;
            last = &tables_[last_table][last->link_index];
        }
        // A folder that this patch already overlays (or one of its own) would chain the patch to
        // itself: chains would grow with the entry count and every later overlay walk the whole of
        // it. Each table appears once in a chain, so chains stay at most eight long.
        if (last_table == t) {
            log_printf("! VFS: %s: the folder '%s' is overlaid twice", file_name, stored[j].c_str());
            e.name = stored[j];
            continue;
        }
        last->link_table = t;
        last->link_index = j;
        // With the flag still set, lookup() would not follow the link just written.
        last->flags = uint16_t(last->flags & ~vfs_flag_end_of_chain);
        e.name = f->name;
    }
    return true;
}

// ---- lookup ------------------------------------------------------------------------------------

vfs_entry* vfs::lookup(uint32_t t, uint32_t folder, const char* path, uint32_t* out_table) {
    if (t >= vfs_table_count || folder >= tables_[t].size() || !path) return nullptr;
    vfs_entry& e = tables_[t][folder];
    if (!e.is_folder()) return nullptr;
    // The linked folder gets the whole remaining path, so a patch that holds the subfolder but not
    // the file inside it still falls back to this folder's own children.
    if (e.link_table != 0 && !(e.flags & vfs_flag_end_of_chain)) {
        if (vfs_entry* found = lookup(e.link_table, e.link_index, path, out_table)) return found;
    }
    const char* sep = std::strchr(path, '\\');
    const size_t length = sep ? size_t(sep - path) : std::strlen(path);
    if (length == 0 || length >= max_component) return nullptr;
    const str_shared component(path, length, 0);
    if (component.is_null()) return nullptr;
    u_vector32<vfs_entry>& table = tables_[t];
    const uint32_t end = e.first_child + e.child_count;
    for (uint32_t i = e.first_child; i < end; ++i) {
        if (table[i].name != component) continue;
        // The first child with the right name decides; a later child of the same name is not tried
        // when the rest of the path fails.
        if (sep) return lookup(t, i, sep + 1, out_table);
        if (out_table) *out_table = t;
        return &table[i];
    }
    return nullptr;
}

// Picks the copy in the last used package whose offset is nearest to the last end. With the cursor
// at package 3, end 1000, and copies there at 900 and 5000, the distances are 100 and 4000 and the
// first wins. If no copy lies in that package, the primary file is taken.
const vfs_entry* vfs::choose_copy(uint32_t t, const vfs_entry* file) {
    const uint64_t c = cursors_[t].load(std::memory_order_relaxed);
    const uint16_t last_package = uint16_t(c >> 32);
    const uint32_t last_end = uint32_t(c);
    const vfs_entry* chosen = file;
    // Copies are listed for the base table alone; patch files have next_copy -1 and stand for
    // themselves.
    if (t == 0) {
        bool any = false;
        uint32_t best = 0;
        const u_vector32<vfs_entry>& copies = tables_[vfs_copy_table];
        for (const vfs_entry* e = file; e; e = (e->next_copy >= 0 && uint32_t(e->next_copy) < copies.size())
                                                   ? &copies[e->next_copy]
                                                   : nullptr) {
            if (e->package != last_package) continue;
            const uint32_t d = e->offset > last_end ? e->offset - last_end : last_end - e->offset;
            if (!any || d < best) {
                any = true;
                best = d;
                chosen = e;
            }
        }
    }
    // The cursor moves when a copy is chosen, not when it is read, so a lookup with select also
    // affects the next choice.
    cursors_[t].store(pack_cursor(chosen->package, chosen->offset + chosen->stored_size),
                      std::memory_order_relaxed);
    return chosen;
}

const vfs_entry* vfs::find_entry(uint32_t table, uint32_t folder, const char* path, bool select,
                                 uint32_t* out_table) {
    uint32_t found_table = table;
    const vfs_entry* e = lookup(table, folder, path, &found_table);
    if (!e) return nullptr;
    if (out_table) *out_table = found_table;
    if (select && !e->is_folder()) e = choose_copy(found_table, e);
    return e;
}

const vfs_entry* vfs::table_entry(uint32_t table, uint32_t index) const {
    if (table >= vfs_table_count || index >= tables_[table].size()) return nullptr;
    return &tables_[table][index];
}

void vfs::cursor(uint32_t table, uint16_t* package, uint32_t* end) const {
    const uint64_t c = table < vfs_table_count ? cursors_[table].load(std::memory_order_relaxed) : 0;
    if (package) *package = uint16_t(c >> 32);
    if (end) *end = uint32_t(c);
}

bool vfs::file_exists(const char* path) {
    return tables_[0].size() && lookup(0, 0, path, nullptr) != nullptr;
}

// A missing path, a folder and an empty file all give 0. file_exists() separates a missing path
// from the others, but is true for folders as well.
uint32_t vfs::file_size(const char* path) {
    const vfs_entry* e = tables_[0].size() ? lookup(0, 0, path, nullptr) : nullptr;
    return e && !e->is_folder() ? e->size : 0;
}

// ---- packages ----------------------------------------------------------------------------------

bool vfs::open_package_file(uint16_t package, bool report) {
    if (package >= package_count_) return false;
    lock_guard<named_lock> guard(vfs_lock());
    vfs_package& p = packages_[package];
    // A package is opened at the first request and stays open until clear(), so later requests
    // cost only this test.
    if (p.file.is_open()) return true;
    if (p.file.open(p.path.c_str(), false)) return true;
    if (report) report_io_error(p.path.c_str(), LOG_HERE);
    return false;
}

raw_file* vfs::package_file(uint16_t package) {
    return open_package_file(package, true) ? &packages_[package].file : nullptr;
}

// Tries to open the package without a report on failure, unlike package_file().
bool vfs::package_ready(uint16_t package) {
    return open_package_file(package, false);
}

// The first package that lists the level decides the result. If it cannot be opened, the download
// progress starts again at 0; an unknown level leaves the progress alone.
bool vfs::open_level_package(const char* level) {
    if (!level) return false;
    for (uint16_t i = 0; i < package_count_; ++i) {
        for (const str_shared& l : packages_[i].levels) {
            if (!l.c_str() || std::strcmp(l.c_str(), level) != 0) continue;
            if (open_package_file(i, false)) return true;
            g_download_progress.store(0, std::memory_order_relaxed);
            return false;
        }
    }
    return false;
}

bool vfs::open_dlc_packages() {
    if (dlc_open_.load(std::memory_order_acquire)) return true;
    for (uint16_t i = 0; i < package_count_; ++i) {
        for (const str_shared& l : packages_[i].levels) {
            if (!l.c_str() || !std::strstr(l.c_str(), "dlc")) continue;
            // One failure ends the call with the flag unset, so the next call tries again;
            // packages opened before it stay open and pass quickly.
            if (!open_package_file(i, false)) return false;
            break;
        }
    }
    dlc_open_.store(true, std::memory_order_release);
    return true;
}

// ---- reads -------------------------------------------------------------------------------------

ref_ptr<memory_reader> vfs::open(const char* path, bool raw, uint32_t* unpacked_size) {
    if (unpacked_size) *unpacked_size = 0;
    if (tables_[0].empty()) return nullptr;
    const vfs_entry* e = find_entry(0, 0, path, true);
    // An empty file gives null just like a missing one, so callers cannot tell the two apart by
    // the result.
    if (!e || e->is_folder() || e->size == 0) return nullptr;
    const uint32_t size = e->size, stored = e->stored_size;
    // The length is kept as int32_t below. The limit applies to the bytes that will be delivered:
    // the stored ones for a raw read, the unpacked ones otherwise.
    if ((raw ? stored : size) > 0x7FFFFFFFu) {
        log_printf("! VFS: '%s' is too large to be read whole", path);
        return nullptr;
    }
    // Zero tells the caller that the stored bytes are the file itself; another value is the size
    // they unpack to.
    if (unpacked_size) *unpacked_size = size == stored ? 0 : size;

    uint8_t* data = nullptr;
    int32_t length = 0;
    {
        // The lock covers the seek and the read together. Another thread reading the same package
        // in between would move the shared file position.
        lock_guard<named_lock> guard(vfs_lock());
        raw_file* f = package_file(e->package);
        if (!f) {
            log_printf("! VFS: '%s' cannot be read: its package is missing", path);
            return nullptr;
        }
        if (!f->seek(e->offset)) return nullptr;
        length = int32_t(raw ? stored : size);
        data = raw ? f->read_block(stored, 0) : f->read_block(size, stored);
    }
    if (!data) {
        file_buffer_free(data);
        log_printf("! VFS: '%s' could not be read", path);
        return nullptr;
    }
    autofree_reader* reader = autofree_reader::create(data, length);
    // Without a reader to own it the buffer still belongs to this function and has to be freed
    // here.
    if (!reader) {
        file_buffer_free(data);
        return nullptr;
    }
    return ref_ptr<memory_reader>(reader);
}

bool vfs::read_with_callback(const char* path, delegate piece) {
    if (tables_[0].empty()) return false;
    const vfs_entry* e = find_entry(0, 0, path, true);
    if (!e || e->is_folder()) return false;
    // Held until read_streamed() returns, so other package reads wait for the whole file.
    lock_guard<named_lock> guard(vfs_lock());
    raw_file* f = package_file(e->package);
    if (!f || !f->seek(e->offset)) return false;
    return f->read_streamed(e->size, e->stored_size, piece);
}

// Builds a path under the content root with '/' separators. With root "data/", "maps\.\a.dat"
// becomes "data/maps/a.dat"; empty and "." parts are dropped. A ".." part makes the result an
// empty string, which callers must take as a refusal.
std::string vfs::host_path(const char* path) const {
    std::string out = root_;
    if (!out.empty() && out.back() != '/') out += '/';
    // Content names never climb out of the content root.
    std::string part;
    bool ok = true;
    auto flush = [&]() {
        if (part == "..") ok = false;
        if (!part.empty() && part != ".") {
            if (!out.empty() && out.back() != '/') out += '/';
            out += part;
        }
        part.clear();
    };
    for (const char* p = path; p && *p && ok; ++p) {
        if (*p == '\\' || *p == '/')
            flush();
        else
            part += *p;
    }
    // The last part has no separator behind it, so it is added, or refused, here.
    flush();
    return ok ? out : std::string();
}

// ---- process-wide helpers ----------------------------------------------------------------------

bool vfs_file_exists(const char* path) {
    // Reads the pointer directly instead of calling instance(), so a query does not start a mount;
    // before the mount is done the answer is false.
    vfs* v = g_vfs.load(std::memory_order_acquire);
    return v && v->file_exists(path);
}

uint32_t vfs_file_size(const char* path) {
    vfs* v = g_vfs.load(std::memory_order_acquire);
    return v ? v->file_size(path) : 0;
}

int32_t vfs_download_progress() {
    return g_download_progress.load(std::memory_order_relaxed);
}

void vfs_reset_download_progress() {
    g_download_progress.store(0, std::memory_order_relaxed);
}

namespace {
class vfs_source final : public io_file_source {
  public:
    bool read_file(const char* path, io_bytes** out, uint32_t* unpacked_size) override {
        return vfs_io_read(path, out, unpacked_size);
    }
};
} // namespace

// The I/O side keeps using the object after this call, so it is a static one and not owned by the
// caller.
io_file_source* vfs_file_source() {
    static vfs_source source;
    return &source;
}

// Delivers the stored bytes in an io_bytes block, with unpacked_size telling whether they still
// need unpacking. Only a path the tree does not know, or a missing file system, leads to the loose
// file; a failed packed read returns false without trying it.
bool vfs_io_read(const char* path, io_bytes** out, uint32_t* unpacked_size) {
    *out = nullptr;
    *unpacked_size = 0;
    vfs* v = g_vfs.load(std::memory_order_acquire);
    if (!v || !v->file_exists(path)) return io_read_loose_file(path, out, unpacked_size);
    uint32_t unpacked = 0;
    ref_ptr<memory_reader> r = v->open_raw(path, &unpacked);
    if (!r) return false;
    io_bytes* b = io_bytes::create(uint32_t(r->size));
    if (!b) {
        log_printf("! VFS: no memory for '%s'", path);
        return false;
    }
    if (r->size) std::memcpy(b->data(), r->data, size_t(r->size));
    *out = b;
    *unpacked_size = unpacked;
    return true;
}
