/*
 * Walks a folder of the mounted tables depth first and collects what it finds into a sorted list
 * without repeats. The walk keeps an explicit stack of levels: start resolves the folder and
 * pushes the first one, and next resumes at the top level, pushing overlays and subfolders as it
 * meets them and popping levels that are used up. find_files sets the options and masks, drains
 * the walk, then sorts and merges. The order of the walk matters, since it decides which of
 * several entries with one name survives.
 */
#include "core/vfs/file_finder.h"

#include "core/strings/str_helpers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/vfs/vfs.h"

// ---- file_entry --------------------------------------------------------------------------------

file_entry::file_entry(file_entry&& o) noexcept : time(o.time), size(o.size), attributes(o.attributes) {
    // The inline characters are copied even when the name is on the heap. The source is left
    // empty, so its destructor does not free the storage taken over here.
    std::memcpy(inline_, o.inline_, sizeof inline_);
    heap_ = o.heap_;
    length_ = o.length_;
    o.heap_ = nullptr;
    o.inline_[0] = 0;
    o.length_ = 0;
}

file_entry& file_entry::operator=(file_entry&& o) noexcept {
    // Without this test a self-move would free the name before copying it.
    if (this != &o) {
        destroy();
        std::memcpy(inline_, o.inline_, sizeof inline_);
        heap_ = o.heap_;
        length_ = o.length_;
        time = o.time;
        size = o.size;
        attributes = o.attributes;
        o.heap_ = nullptr;
        o.inline_[0] = 0;
        o.length_ = 0;
    }
    return *this;
}

bool file_entry::set_name(const char* text, uint32_t n) {
    // Exactly 36 characters still fit, with the terminator in the 37th byte. The text must not
    // point into this entry's own name here, because destroy blanks or frees that before the copy.
    if (n <= inline_chars) {
        destroy();
        std::memcpy(inline_, text, n);
        inline_[n] = 0;
        length_ = n;
        return true;
    }
    char* h = static_cast<char*>(global_heap::instance()->realloc(nullptr, size_t(n) + 1, 0, "file_entry"));
    if (!h) return false;
    std::memcpy(h, text, n);
    h[n] = 0;
    // The old name goes only after the new one is allocated and copied, which keeps it intact when
    // the allocation fails.
    destroy();
    heap_ = h;
    length_ = n;
    return true;
}

void file_entry::destroy() {
    if (heap_) global_heap::instance()->realloc(heap_, 0, 0, "file_entry");
    heap_ = nullptr;
    inline_[0] = 0;
    length_ = 0;
}

void free_file_entries(file_entries* entries) {
    for (file_entry& e : *entries)
        e.destroy();
    entries->free();
}

// ---- masks -------------------------------------------------------------------------------------

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

} // namespace

// Splits at commas and drops pieces that are blank, so "*.dds, ,*.tga" gives two masks and " , "
// gives none, which matches all files. After running out of memory the list is empty too, so the
// caller must heed the false result or the search would match everything.
bool file_finder::set_masks(const char* masks) {
    masks_.free();
    if (!masks) return true;
    for (const char* p = masks;;) {
        const char* comma = std::strchr(p, ',');
        const char* end = comma ? comma : p + std::strlen(p);
        const char* a = p;
        const char* b = end;
        while (a < b && blank(*a))
            ++a;
        while (b > a && blank(b[-1]))
            --b;
        if (b > a) {
            str_small m;
            if (!m.assign(a, uint32_t(b - a)) || !masks_.push_back(static_cast<str_small&&>(m))) {
                log_printf("! find_files: out of memory for the masks");
                masks_.free();
                return false;
            }
        }
        if (!comma) break;
        p = comma + 1;
    }
    return true;
}

// The name is the lower-cased path below the searched folder, not the bare file name, so masks
// must be written in lower case and allow for folders.
bool file_finder::matches_mask(const char* name) const {
    if (masks_.empty()) return true;
    for (const str_small& m : masks_)
        if (wildcard_match(name, m.c_str())) return true;
    return false;
}

// ---- the walk ----------------------------------------------------------------------------------

bool file_finder::push(uint32_t table, uint32_t folder, const char* path, const char* spelled,
                       uint32_t length) {
    // A full stack refuses the folder without a message, and next goes on with the current level.
    // An overlay uses up a level as well: a searched folder with one overlay already takes two of
    // the 16. The lengths were checked by next, so the copies fit.
    if (depth_ >= max_levels) return false;
    level& l = levels_[depth_++];
    std::memcpy(l.path, path, length);
    l.path[length] = 0;
    std::memcpy(l.spelled, spelled, length);
    l.spelled[length] = 0;
    l.path_length = length;
    l.table = table;
    l.folder = folder;
    l.cursor = -2;
    return true;
}

bool file_finder::start(const char* folder) {
    // Dropping the old levels first lets one finder be started again, and leaves next with nothing
    // to walk if the folder is not found.
    depth_ = 0;
    if (!fs_ || fs_->table_size(0) == 0) return false;
    size_t n = folder ? std::strlen(folder) : 0;
    if (n && folder[n - 1] == '\\') --n; // the lookup goes without the final backslash
    // The folder of the base tree, not the patch folder a plain lookup would meet first: the walk
    // reaches the patches through the base folder's overlay link, and the base children after them.
    uint32_t table = 0, index = 0;
    // For "content\textures" the component "content" is looked up first, at moves from 0 to 8, and
    // "textures" is searched among the children of the entry found. An empty folder skips the loop
    // and leaves entry 0, the root.
    for (size_t at = 0; at < n;) {
        const char* sep = static_cast<const char*>(std::memchr(folder + at, '\\', n - at));
        const size_t len = sep ? size_t(sep - (folder + at)) : n - at;
        const vfs_entry* dir = fs_->table_entry(0, index);
        const str_shared component(folder + at, len, 0);
        bool found = false;
        for (uint32_t i = 0; dir && len && i < dir->child_count; ++i) {
            const vfs_entry* c = fs_->table_entry(0, dir->first_child + i);
            if (c && c->is_folder() && c->name == component) {
                index = dir->first_child + i;
                found = true;
                break;
            }
        }
        if (!found) {
            // A folder new in a patch exists only there.
            const std::string path(folder, n);
            const vfs_entry* e = fs_->find_entry(0, 0, path.c_str(), false, &table);
            if (!e || !e->is_folder()) return false;
            // The distance from the table's first entry gives the index. The whole path was
            // resolved at once, so the component loop ends here.
            index = uint32_t(e - fs_->table_entry(table, 0));
            break;
        }
        at += len + 1;
    }
    return push(table, index, "", "", 0);
}

bool file_finder::next(item* out) {
    while (depth_ > 0) {
        level& l = levels_[depth_ - 1];
        const vfs_entry* dir = fs_->table_entry(l.table, l.folder);
        if (!dir) {
            --depth_;
            continue;
        }
        if (l.cursor == -2) {
            // Moved on before the push, so that when the overlay's level is popped, this one
            // continues with its own children instead of pushing the overlay again.
            l.cursor = -1;
            // The newer folders that overlay this one are walked first, newest patch first.
            if (dir->link_table != 0 && !(dir->flags & vfs_flag_end_of_chain)) {
                // The overlay gets the same path, so its files come out under the same names as
                // the ones they replace. Its own link, if it has one, is followed in the same way
                // before its children.
                push(dir->link_table, dir->link_index, l.path, l.spelled, l.path_length);
                continue;
            }
        }
        if (l.cursor == -1) l.cursor = 0;
        if (uint32_t(l.cursor) >= dir->child_count) {
            --depth_;
            continue;
        }
        const vfs_entry* c = fs_->table_entry(l.table, dir->first_child + uint32_t(l.cursor));
        // Advanced before the child is handled, so each way out below resumes at the next child.
        ++l.cursor;
        if (!c) continue;
        const char* name = c->name.c_str() ? c->name.c_str() : "";
        const uint32_t name_length = c->name.length();
        // The 2 leaves room for a folder's backslash and the terminator: with a path of 200, a
        // name of 58 characters passes and one of 59 is skipped. Skipping a folder skips all below
        // it.
        if (l.path_length + name_length + 2 > path_chars) {
            log_printf("~ find_files: %s%s: path too long, skipped", l.path, name);
            continue;
        }
        char rel[path_chars], spelled[path_chars];
        std::memcpy(rel, l.path, l.path_length);
        std::memcpy(spelled, l.spelled, l.path_length);
        for (uint32_t i = 0; i < name_length; ++i) {
            rel[l.path_length + i] = lower(name[i]);
            spelled[l.path_length + i] = name[i];
        }
        uint32_t rel_length = l.path_length + name_length;
        spelled[rel_length] = 0;

        if (c->is_folder()) {
            spelled[rel_length] = '\\';
            spelled[rel_length + 1] = 0;
            rel[rel_length++] = '\\';
            rel[rel_length] = 0;
            // The filter decides only whether the folder is reported; a rejected folder is still
            // entered. Because the push comes before the return, the following call starts inside
            // the folder just reported.
            const bool accepted = folders && filter.accepts(rel);
            // The 17th level below the searched folder is not entered.
            if (!non_recursive)
                push(l.table, uint32_t(c - fs_->table_entry(l.table, 0)), rel, spelled, rel_length);
            if (accepted) {
                std::memcpy(out->name, rel, size_t(rel_length) + 1);
                std::memcpy(out->spelled, spelled, size_t(rel_length) + 1);
                out->time = 0;
                out->size = c->size;
                out->attributes = file_attribute_folder;
                return true;
            }
            continue;
        }
        if (!files) continue;
        rel[rel_length] = 0;
        if (non_recursive && std::memchr(rel, '\\', rel_length)) continue;
        // Masks see the name with its extension, the filter sees it after stripping. With
        // strip_extension, "*.dds" therefore still selects "a.dds", but the filter is asked about
        // "a".
        if (!matches_mask(rel)) continue;
        if (strip_extension) {
            const char* slash = std::strrchr(rel, '\\');
            char* dot = std::strrchr(rel, '.');
            // Only a dot after the last backslash starts an extension, so "v1.2\readme" stays
            // whole.
            if (dot && (!slash || dot > slash)) {
                *dot = 0;
                rel_length = uint32_t(dot - rel);
            }
        }
        if (!filter.accepts(rel)) continue;
        std::memcpy(out->name, rel, size_t(rel_length) + 1);
        // The spelled path keeps its extension and may be longer than rel_length by now, so it is
        // measured afresh.
        std::memcpy(out->spelled, spelled, std::strlen(spelled) + 1);
        out->time = 0;
        out->size = c->size;
        out->attributes = 0;
        return true;
    }
    return false;
}

// ---- find_files --------------------------------------------------------------------------------

uint32_t find_files(vfs* fs, file_entries* out, const char* folder, const char* masks, bool strip_extension,
                    bool non_recursive, file_filter filter) {
    file_finder f(fs);
    f.files = true;
    f.folders = false;
    f.strip_extension = strip_extension;
    f.non_recursive = non_recursive;
    f.filter = filter;
    if (!f.set_masks(masks) || !f.start(folder ? folder : "")) return 0;

    // Entries already in the vector are left alone: sorting, merging and the returned count cover
    // only what is added from here on.
    const uint32_t first = out->size();
    file_finder::item it;
    while (f.next(&it)) {
        file_entry e;
        // A failure here ends just the walk. What was gathered so far is still sorted, merged and
        // counted.
        if (!e.set_name(it.name, uint32_t(std::strlen(it.name))) ||
            !out->push_back(static_cast<file_entry&&>(e))) {
            log_printf("! find_files: out of memory after %u entries", out->size() - first);
            break;
        }
        file_entry& back = out->back();
        back.time = it.time;
        back.size = it.size;
        back.attributes = it.attributes;
    }
    // Stable, so of several entries with one name the first walked (the newest patch's) stays.
    file_entry* b = out->data() + first;
    file_entry* e = out->data() + out->size();
    std::stable_sort(b, e, [](const file_entry& x, const file_entry& y) {
        const int c = std::strcmp(x.name(), y.name()); // bytes as unsigned characters
        // The walk sets each time to 0, so equal names compare equal and keep their walk order.
        return c < 0 || (c == 0 && x.time < y.time);
    });
    // Closes the gaps in place: from a, a, b the second a is destroyed, b moves into its slot and
    // 2 is returned. With stripped extensions, "a.dds" and "a.tga" are one name too, and the first
    // walked stays.
    uint32_t kept = first;
    for (uint32_t i = first; i < out->size(); ++i) {
        file_entry& cur = (*out)[i];
        if (kept > first && std::strcmp((*out)[kept - 1].name(), cur.name()) == 0) {
            cur.destroy();
            continue;
        }
        if (kept != i) (*out)[kept] = static_cast<file_entry&&>(cur);
        ++kept;
    }
    // The tail holds only entries that were destroyed or moved from, so no name is lost.
    while (out->size() > kept)
        out->pop_back();
    return kept - first;
}
