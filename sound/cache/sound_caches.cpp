/*
 * Serves sound bytes at two levels: decoded pages in a linked list and whole compressed files in
 * an array, both ordered by recency. For pages, init comes first, make_table gives a sound its
 * slots, and access either finds a page or hands over the least recent one for the caller to fill
 * through page_data. Slot and page refer to each other, so both sides change together. For files,
 * open_stream tries begin_read, then load, then streams outside the cache; each begin_read is
 * paired with one end_read.
 */
#include "sound/cache/sound_caches.h"

#include <cstdio>
#include <cstring>

#include "core/files/loose_file.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "core/vfs/vfs.h"
#include "sound/cache/sound_stream.h"

// ---- L1 -----------------------------------------------------------------------------------------

bool sound_cache_L1::init(uint32_t size_kb, uint32_t page_size) {
    release();
    if (page_size == 0) return false;
    // The added page rounds the division up: 1024 kb at 21168 bytes is 49 whole pages, so 50 are
    // made and the log shows 1033 kb.
    uint64_t count = uint64_t(size_kb) * 1024u / page_size + 1u;
    // A slot holds a 16-bit index and 0xFFFF means none.
    if (count > 0xFFFE) count = 0xFFFE;
    page_size_ = page_size;
    log_printf("* [sound] cache: %d kb, %d entries, %d bytes per entry",
               int(uint64_t(page_size) * count / 1024), int(count), int(page_size));
    // Two spare pages behind the last: a decoder may write a little past a page's end.
    const size_t bytes = size_t(page_size) * size_t(count + 2);
    block_ = static_cast<uint8_t*>(mem_alloc_aligned(bytes + sizeof(uint32_t), 16, "sound_cache_L1"));
    pages_ = static_cast<page*>(mem_alloc(sizeof(page) * count, "sound_cache_L1 pages"));
    // page_count_ is still 0 here, so the release after a failed allocation walks none of the
    // pages, whose links and owners are not set yet.
    if (!block_ || !pages_) {
        release();
        return false;
    }
    const uint32_t guard = guard_word;
    std::memcpy(block_ + size_t(page_size) * count, &guard, sizeof guard);
    page_count_ = uint32_t(count);
    // Page 0 starts as the most recent and the last page as the least, so a fresh cache is handed
    // out from its highest index down: with 50 pages, 49 first, then 48.
    for (uint32_t i = 0; i < page_count_; ++i)
        pages_[i] = {uint16_t(i == 0 ? none : i - 1), uint16_t(i + 1 == page_count_ ? none : i + 1), nullptr};
    mru_ = 0;
    lru_ = uint16_t(page_count_ - 1);
    return true;
}

uint32_t sound_cache_L1::guard() const {
    uint32_t g = 0;
    if (block_) std::memcpy(&g, block_ + size_t(page_size_) * page_count_, sizeof g);
    return g;
}

bool sound_cache_L1::make_table(sound_page_table& t, uint32_t decoded_bytes) {
    lock_guard<spin_lock> g(t.lock);
    if (t.slots) return true;
    // Rounded up: 100000 bytes at 21168 a page need 5 pages, which take 3 words; the sixth slot
    // stays unused. A length of 0 gives no table.
    const uint32_t pages = (decoded_bytes + page_size_ - 1) / page_size_;
    if (pages == 0) return false;
    // Whole words, as the slots are cleared and freed in words.
    const uint32_t words = (pages + 1) / 2;
    t.slots = static_cast<uint16_t*>(mem_alloc(size_t(words) * 4, "sound page table"));
    if (!t.slots) return false;
    std::memset(t.slots, 0xFF, size_t(words) * 4);
    t.count = pages;
    return true;
}

// A page without a neighbour on one side hands mru_ or lru_ on instead. With a single page both
// become none, and push_mru then sets both again. The caller holds lock_.
void sound_cache_L1::unlink(uint16_t i) {
    page& p = pages_[i];
    if (p.prev != none)
        pages_[p.prev].next = p.next;
    else
        mru_ = p.next;
    if (p.next != none)
        pages_[p.next].prev = p.prev;
    else
        lru_ = p.prev;
    p.prev = p.next = none;
}

void sound_cache_L1::push_mru(uint16_t i) {
    pages_[i].prev = none;
    pages_[i].next = mru_;
    if (mru_ != none) pages_[mru_].prev = i;
    mru_ = i;
    if (lru_ == none) lru_ = i;
}

void sound_cache_L1::take_counters(uint32_t* hits, uint32_t* misses) {
    lock_guard<spin_lock> g(lock_);
    *hits = hits_;
    *misses = misses_;
    hits_ = misses_ = 0;
}

// After a miss the slot already names its new page, though the bytes are still the previous
// owner's. A second access would count as a hit, so the caller must decode into the page, or call
// drop when it cannot.
bool sound_cache_L1::access(sound_page_table& t, uint32_t page_no) {
    lock_guard<spin_lock> g(lock_);
    if (!t.slots || t.count == 0 || page_count_ == 0) return false;
    // Streams ask for their pages in order: the division only for a number past the table.
    uint16_t& slot = t.slots[page_no < t.count ? page_no : page_no % t.count];
    if (slot != not_resident && slot < page_count_) {
        ++hits_;
        if (slot != mru_) {
            unlink(slot);
            push_mru(slot);
        }
        return true;
    }
    ++misses_;
    const uint16_t taken = lru_;
    unlink(taken);
    push_mru(taken);
    page& p = pages_[taken];
    // The old owner's slot is cleared before the new one is written; otherwise two slots would
    // name one page and the first sound would read the other's data.
    if (p.owner) *p.owner = not_resident;
    slot = taken;
    p.owner = &slot;
    return false;
}

uint8_t* sound_cache_L1::peek(sound_page_table& t, uint32_t page_no) {
    lock_guard<spin_lock> g(lock_);
    if (!t.slots || t.count == 0 || page_count_ == 0) return nullptr;
    const uint16_t slot = t.slots[page_no < t.count ? page_no : page_no % t.count];
    if (slot == not_resident || slot >= page_count_) return nullptr;
    ++hits_;
    if (slot != mru_) {
        unlink(slot);
        push_mru(slot);
    }
    return block_ + size_t(slot) * page_size_;
}

void sound_cache_L1::drop(sound_page_table& t, uint32_t page_no) {
    lock_guard<spin_lock> g(lock_);
    if (!t.slots || t.count == 0) return;
    uint16_t& slot = t.slots[page_no % t.count];
    if (slot == not_resident || slot >= page_count_) return;
    page& p = pages_[slot];
    // Without this the next takeover of the page would write not_resident through the owner
    // pointer into a slot that may by then hold a different page.
    if (p.owner == &slot) p.owner = nullptr;
    // To the least recent end: it is the next page handed out.
    const uint16_t i = slot;
    unlink(i);
    p.next = none;
    p.prev = lru_;
    if (lru_ != none) pages_[lru_].next = i;
    lru_ = i;
    if (mru_ == none) mru_ = i;
    slot = not_resident;
}

uint8_t* sound_cache_L1::page_data(const sound_page_table& t, uint32_t page_no) {
    if (!t.slots || t.count == 0) return nullptr;
    const uint16_t slot = t.slots[page_no % t.count];
    return slot < page_count_ ? block_ + size_t(slot) * page_size_ : nullptr;
}

// Breaks the link from both sides, and clears a page's owner only if it still points at this very
// slot. The bytes stay in place until access hands the page out again.
void sound_cache_L1::forget_table(sound_page_table& t) {
    lock_guard<spin_lock> g(lock_);
    if (!t.slots) return;
    for (uint32_t i = 0; i < t.count; ++i) {
        uint16_t& s = t.slots[i];
        if (s == not_resident) continue;
        if (s < page_count_ && pages_[s].owner == &s) pages_[s].owner = nullptr;
        s = not_resident;
    }
}

// A forced free forgets the table first, because a page whose owner pointed into the freed array
// would have not_resident written through it at its next takeover. Without force, one resident
// slot is enough to keep the array.
void sound_cache_L1::free_table(sound_page_table& t, bool force) {
    if (!force) {
        lock_guard<spin_lock> g(lock_);
        for (uint32_t i = 0; t.slots && i < t.count; ++i)
            if (t.slots[i] != not_resident) return;
    } else {
        forget_table(t);
    }
    lock_guard<spin_lock> g(t.lock);
    mem_free(t.slots);
    t.slots = nullptr;
    t.count = 0;
}

// Writes through every owner pointer, so the slot arrays must still exist when this runs, and
// likewise when release or init calls it.
void sound_cache_L1::clear_owners() {
    lock_guard<spin_lock> g(lock_);
    for (uint32_t i = 0; i < page_count_; ++i) {
        if (pages_[i].owner) *pages_[i].owner = not_resident;
        pages_[i].owner = nullptr;
    }
}

void sound_cache_L1::release() {
    if (pages_) clear_owners();
    mem_free(block_);
    mem_free(pages_);
    block_ = nullptr;
    pages_ = nullptr;
    page_count_ = 0;
    mru_ = lru_ = none;
}

// ---- L2 -----------------------------------------------------------------------------------------

void sound_cache_L2::create(uint32_t size_mb) {
    clear();
    // 4096 MB would be 2^32 bytes and wrap to 0 in 32 bits, so anything above 4095 becomes the
    // largest budget the field can hold.
    budget_ = size_mb > 4095 ? 0xFFFFFFFFu : size_mb * 1024u * 1024u;
}

bool sound_cache_L2::path_of(char (&out)[260], const str_shared& name, const str_shared* language) {
    const char* n = name.c_str() ? name.c_str() : "";
    const int w = language && !language->empty()
                      ? std::snprintf(out, sizeof out, "content\\sounds.%s\\%s.vba", language->c_str(), n)
                      : std::snprintf(out, sizeof out, "content\\sounds\\%s.vba", n);
    // snprintf returns the length it wanted, without the terminator: 259 characters still fit, 260
    // would have been cut.
    return w > 0 && w < int(sizeof out);
}

ref_ptr<memory_reader> sound_cache_L2::read(const str_shared& name, const str_shared* language) {
    char path[260];
    if (!path_of(path, name, language)) return {};
    // A packed file larger than what is cached is not read at all; a loose one beside the packages
    // (a modder's) serves as well.
    const uint32_t packed = vfs_exists_instance() ? vfs_file_size(path) : 0;
    if (packed > largest_cached) return {};
    if (packed) return vfs::instance()->read_file(path);
    if (!loose_file_exists(path)) return {};
    return ref_ptr<memory_reader>(loose_file_read(path));
}

// Entries are matched by name alone; the language only chooses which file is read when the name is
// not cached yet.
uint32_t sound_cache_L2::find(const str_shared& name) const {
    for (uint32_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == name) return i;
    return entries_.size();
}

// Keeps the order of the others: a, b, c with i = 2 becomes c, a, b. Only the entry records move,
// so data pointers given out by begin_read stay good.
void sound_cache_L2::to_front(uint32_t i) {
    if (i == 0 || i >= entries_.size()) return;
    entry e = static_cast<entry&&>(entries_[i]);
    for (uint32_t k = i; k > 0; --k)
        entries_[k] = static_cast<entry&&>(entries_[k - 1]);
    entries_[0] = static_cast<entry&&>(e);
}

// Copies the bytes, so the entry does not depend on the reader. The caller holds the lock and has
// checked the budget, as used_ is raised here without a test.
bool sound_cache_L2::insert_front(const str_shared& name, ref_ptr<memory_reader>& file) {
    const uint32_t size = uint32_t(file->size);
    auto* bytes = static_cast<uint8_t*>(mem_alloc(size ? size : 1, "sound_cache_L2"));
    if (!bytes) return false;
    std::memcpy(bytes, file->data, size);
    if (!entries_.push_back(entry())) {
        mem_free(bytes);
        return false;
    }
    entry& e = entries_.back();
    e.name = name;
    e.data = bytes;
    e.size = size;
    to_front(entries_.size() - 1);
    used_ += size;
    return true;
}

bool sound_cache_L2::prefetch(const str_shared& name, const str_shared* language) {
    lock_guard<named_lock> g(lock_);
    const uint32_t at = find(name);
    if (at < entries_.size()) {
        to_front(at);
        return true;
    }
    ref_ptr<memory_reader> file = read(name, language);
    if (!file || file->size <= 0 || uint32_t(file->size) > largest_cached) return false;
    // Prefetching evicts nothing: what is cached was asked for as well.
    if (uint64_t(used_) + uint32_t(file->size) > budget_) return false;
    return insert_front(name, file);
}

bool sound_cache_L2::load(const str_shared& name, const str_shared* language) {
    lock_guard<named_lock> g(lock_);
    if (find(name) < entries_.size()) return true;
    ref_ptr<memory_reader> file = read(name, language);
    // A missing file evicts nothing.
    if (!file || file->size <= 0 || uint32_t(file->size) > largest_cached) return false;
    const uint32_t size = uint32_t(file->size);
    // From the least recent end: free what is idle, move what is read to the front, until it fits
    // or only busy entries are left.
    uint32_t looked = 0;
    // looked counts the busy entries passed over. With A idle and B and C busy behind it, C and
    // then B go to the front, A becomes last and is freed, and the loop ends at the latest with
    // looked and the size both 2. Idle entries freed on the way stay gone even if the file still
    // does not fit.
    while (uint64_t(used_) + size > budget_ && looked < entries_.size()) {
        const uint32_t last = entries_.size() - 1;
        if (entries_[last].busy) {
            to_front(last);
            ++looked;
            continue;
        }
        used_ -= entries_[last].size;
        mem_free(entries_[last].data);
        entries_.pop_back();
    }
    if (uint64_t(used_) + size > budget_) return false;
    if (!insert_front(name, file)) return false;
    ++loads_;
    // open_stream calls begin_read right after this, which counts a hit; taking one off first
    // makes a first open count as a load only. From 0 the counter wraps to 0xFFFFFFFF and that hit
    // brings it back to 0.
    --hits_;
    return true;
}

void sound_cache_L2::take_counters(uint32_t* hits, uint32_t* loads) {
    lock_guard<named_lock> g(lock_);
    *hits = hits_;
    *loads = loads_;
    hits_ = loads_ = 0;
}

// busy counts readers, so two streams over one entry need two end_read calls before it can be
// evicted. After to_front the entry is at index 0, wherever it was before.
const uint8_t* sound_cache_L2::begin_read(const str_shared& name, uint32_t* size) {
    lock_guard<named_lock> g(lock_);
    const uint32_t at = find(name);
    if (at >= entries_.size()) return nullptr;
    ++hits_;
    to_front(at);
    ++entries_[0].busy;
    if (size) *size = entries_[0].size;
    return entries_[0].data;
}

void sound_cache_L2::end_read(const str_shared& name) {
    lock_guard<named_lock> g(lock_);
    const uint32_t at = find(name);
    if (at < entries_.size() && entries_[at].busy) --entries_[at].busy;
}

bool sound_cache_L2::remove(const str_shared& name) {
    lock_guard<named_lock> g(lock_);
    const uint32_t at = find(name);
    if (at >= entries_.size() || entries_[at].busy) return false;
    used_ -= entries_[at].size;
    mem_free(entries_[at].data);
    for (uint32_t k = at; k + 1 < entries_.size(); ++k)
        entries_[k] = static_cast<entry&&>(entries_[k + 1]);
    entries_.pop_back();
    return true;
}

// Frees busy entries as well, so streams over cached bytes must be gone before this, create or the
// destructor runs.
void sound_cache_L2::clear() {
    lock_guard<named_lock> g(lock_);
    for (entry& e : entries_)
        mem_free(e.data);
    entries_.clear();
    used_ = 0;
}

uint32_t sound_cache_L2::entry_count() {
    lock_guard<named_lock> g(lock_);
    return entries_.size();
}

u_vector<str_shared> sound_cache_L2::order() {
    lock_guard<named_lock> g(lock_);
    u_vector<str_shared> out;
    for (const entry& e : entries_)
        out.push_back(e.name);
    return out;
}

namespace {

// The file's size: packed, else loose (0 when missing).
uint32_t sound_file_size(const char* path) {
    if (vfs_exists_instance())
        if (const uint32_t n = vfs_file_size(path)) return n;
    char host[content_path_capacity];
    if (!loose_file_locate(host, path)) return 0;
    raw_file f;
    return f.open(host, false) ? f.size() : 0;
}

ref_ptr<sound_stream> memory_stream_of(const char* path) {
    ref_ptr<sound_memory_file> f = sound_open_memory_file(path);
    if (!f) return {};
    return ref_ptr<sound_stream>(new (std::nothrow) sound_stream_memory(f));
}

} // namespace

// Picks the stream by size when the name is not cached: 40 KB is loaded into the cache, 100 KB
// becomes a shared in-memory file, and 600 KB is read through a window if loose or whole if
// packed. Each cache call takes the lock for itself; it is not held in between.
ref_ptr<sound_stream> sound_cache_L2::open_stream(const str_shared& name, const str_shared* language,
                                                  bool no_cache) {
    if (!no_cache) {
        uint32_t size = 0;
        if (const uint8_t* bytes = begin_read(name, &size))
            return ref_ptr<sound_stream>(new (std::nothrow) sound_stream_cached(*this, name, bytes, size));
    }
    char path[260];
    if (!path_of(path, name, language)) return {};
    if (no_cache) return memory_stream_of(path);
    const uint32_t size = sound_file_size(path);
    if (size > largest_in_memory) {
        auto* s = new (std::nothrow) sound_stream_file;
        ref_ptr<sound_stream> out(s);
        if (s && s->open(path)) return out;
        // A packed file has no loose copy to read piecewise: it is read whole.
        ref_ptr<memory_reader> r =
            vfs_exists_instance() ? vfs::instance()->read_file(path) : ref_ptr<memory_reader>();
        if (!r) return {};
        return ref_ptr<sound_stream>(new (std::nothrow) sound_stream_reader(r));
    }
    if (size == 0 || size > largest_cached || !load(name, language)) return memory_stream_of(path);
    uint32_t got = 0;
    // Another thread may have evicted the entry since load returned, as it was not busy yet; the
    // shared in-memory file then serves.
    if (const uint8_t* bytes = begin_read(name, &got))
        return ref_ptr<sound_stream>(new (std::nothrow) sound_stream_cached(*this, name, bytes, got));
    return memory_stream_of(path);
}
