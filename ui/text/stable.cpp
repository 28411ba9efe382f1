/*
 * Keeps a language's texts by key, along with the list of characters they are written in. A text
 * is a string of indexes into that list, one or two bytes each, so it can only be read with the
 * characters it was encoded with. Loading fills the characters and the pairs through a sink, then
 * sorts a reverse index that encode() searches. Entries hang in hash chains under lock_ and come
 * from a pool under pool_lock_; where both are needed, lock_ is taken first.
 */
#include "ui/text/stable.h"

#include "ui/text/stable_file.h"

#include "core/async/io_request.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/vfs/vfs.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

stable* g_stable = nullptr;
stable* g_font_stable = nullptr;

stable* stable::create() {
    void* mem = mem_alloc_aligned(sizeof(stable), alignof(stable));
    return mem ? ::new (mem) stable : nullptr;
}

void stable::destroy(stable* t) {
    if (!t) return;
    // Comes before the blocks are let go, because the entries whose strings it destroys lie in
    // them.
    t->clear();
    t->name_.release();
    t->blocks_.clear();
    t->chars_.free();
    t->reverse_.free();
    t->~stable();
    mem_free(t);
}

// Null means only that memory ran out: with no data the caller still gets a table, named but
// empty.
stable* stable::create_and_load(const io_bytes* data, const char* language) {
    stable* t = create();
    if (!t) return nullptr;
    t->name_ = language ? language : "";
    if (data != nullptr && data->size() > 0)
        t->read(data->data(), data->size(), language);
    else
        log_printf("fail stable::load(%s)", t->name().c_str());
    return t;
}

bool stable::load(const char* name) {
    log_printf("begin stable::load(%s)", name);
    char path[260];
    snprintf(path, sizeof path, "content\\localization\\stable_%s.lng", name);
    // Without a mounted file system there is nothing to read (and none is made for it).
    const ref_ptr<memory_reader> file = vfs_exists_instance() && vfs_file_exists(path)
                                            ? vfs::instance()->read_file(path)
                                            : ref_ptr<memory_reader>();
    // A failed load returns before read(), so the table keeps its former name, characters and
    // texts.
    if (!file) {
        log_printf("fail stable::load(%s)", name);
        return false;
    }
    read(file->data, file->size > 0 ? uint32_t(file->size) : 0u, name);
    return true;
}

namespace {

class table_sink final : public stable_file_sink {
  public:
    explicit table_sink(stable& t) : t_(t) {}
    bool character(uint16_t code) override { return t_.chars().push_back(code) != nullptr; }
    bool pair(const char* key, uint32_t key_length, const char* text, uint32_t text_length) override {
        return t_.add(str_shared(key, key_length, 0), str_shared(text, text_length, 0));
    }

  private:
    stable& t_;
};

} // namespace

void stable::read(const uint8_t* data, uint32_t size, const char* name) {
    name_ = name ? name : "";
    chars_.clear();
    table_sink sink(*this);
    stable_file_read(data, size, sink, name_.c_str());
    // Has to follow the reading, as the reverse index is built from the finished character list.
    index_chars();
    loaded_ = true;
    log_printf("end stable::load(%s)", name_.c_str() ? name_.c_str() : "");
}

void stable::index_chars() {
    reverse_.clear();
    if (!reverse_.reserve_exact(chars_.size())) return;
    // Character above, index below: 65 at index 3 becomes 65 * 65536 + 3 = 4259843, so sorting
    // plain numbers orders by character first.
    for (uint32_t i = 0; i < chars_.size(); ++i)
        reverse_.push_back(uint32_t(chars_[i]) << 16 | i);
    // Equal characters sort by index, so the first of a run is the first entry holding it.
    std::sort(reverse_.begin(), reverse_.end());
}

stable::entry* stable::take_entry() {
    lock_guard<spin_lock> g(pool_lock_);
    if (!free_) {
        // One heap call per 256 entries, chained in address order.
        entry* block = static_cast<entry*>(container_alloc(sizeof(entry) * entries_per_block, 0));
        if (!block) return nullptr;
        // A block that cannot be recorded is given back at once, since nothing would own it later.
        if (!blocks_.add(block)) {
            container_free(block);
            return nullptr;
        }
        for (uint32_t i = 0; i + 1 < entries_per_block; ++i)
            block[i].next = &block[i + 1];
        block[entries_per_block - 1].next = nullptr;
        free_ = block;
    }
    entry* e = free_;
    free_ = e->next;
    return e;
}

void stable::give_entry(entry* e) {
    lock_guard<spin_lock> g(pool_lock_);
    e->next = free_;
    free_ = e;
}

bool stable::set(const str_shared& key, const str_shared& text) {
    const uint32_t b = key.crc() % bucket_count;
    {
        // The scope ends before add(), which takes lock_ itself.
        lock_guard<spin_lock> g(lock_);
        for (entry* e = buckets_[b]; e; e = e->next)
            if (e->key == key) {
                e->text = text;
                return true;
            }
    }
    return add(key, text);
}

// Does not look for the key: a repeated one goes in front of the older entry and hides it from
// lookup().
bool stable::add(const str_shared& key, const str_shared& text) {
    const uint32_t b = key.crc() % bucket_count;
    lock_guard<spin_lock> g(lock_);
    entry* e = take_entry();
    if (!e) return false;
    ::new (&e->key) str_shared(key);
    ::new (&e->text) str_shared(text);
    e->next = buckets_[b];
    buckets_[b] = e;
    return true;
}

// An unknown key comes back as its own text with found at 0. A hit may reorder the chain, so even
// reading needs the lock.
str_shared stable::lookup(const str_shared& key, int32_t& found) {
    found = 0;
    if (key.empty()) return key;
    entry** head = &buckets_[key.crc() % bucket_count];
    lock_guard<spin_lock> g(lock_);
    for (entry **link = head, *e = *head; e; link = &e->next, e = e->next)
        if (e->key == key) {
            if (link != head) {
                // Texts shown often stay at the heads of their chains.
                *link = e->next;
                // e's old successor is already in *link, so this overwrite loses nothing.
                e->next = *head;
                *head = e;
            }
            found = 1;
            return e->text;
        }
    return key;
}

void stable::clear() {
    lock_guard<spin_lock> g(lock_);
    for (entry*& head : buckets_) {
        for (entry* e = head; e;) {
            // Read before give_entry(), which reuses the field for the free list.
            entry* next = e->next;
            e->text.~str_shared();
            e->key.~str_shared();
            give_entry(e);
            e = next;
        }
        head = nullptr;
    }
}

// Falls back to missing_char, then to the list's size when that is absent too.
uint32_t stable::index_of(uint16_t c) const {
    auto first_of = [&](uint16_t ch, uint32_t* out) {
        // Index 0 in the low half makes this the smallest value for the character, so the search
        // stops at its first entry.
        const uint32_t want = uint32_t(ch) << 16;
        const uint32_t* p = std::lower_bound(reverse_.begin(), reverse_.end(), want);
        if (p == reverse_.end() || (*p >> 16) != ch) return false;
        *out = *p & 0xFFFFu;
        return true;
    };
    uint32_t i = 0;
    if (first_of(c, &i) || first_of(missing_char, &i)) return i;
    return chars_.size();
}

uint32_t stable::put_index(uint32_t index, char* out) {
    if (index < 224) {
        out[0] = char(index);
        return 1;
    }
    // Index 500 is 276 above: lead 224 + 1 = 225, trail 1 + 21 = 22. The trail is never 0, which
    // would end the string.
    const uint32_t above = index - 224;
    out[0] = char(224 + above / 255);
    out[1] = char(1 + above % 255);
    return 2;
}

str_shared stable::encode(const uint16_t* wide) const {
    if (!wide || !*wide) return str_shared("");
    size_t n = 0;
    while (wide[n])
        ++n;
    char local[1024];
    // Two bytes at most per character, plus the terminator.
    char* buf = 2 * n + 1 <= sizeof local ? local : static_cast<char*>(mem_alloc(2 * n + 1));
    if (!buf) return str_shared("");
    uint32_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t index = index_of(wide[i]);
        // Past the last addressable index the stand-in is all that can be written.
        if (index > max_index || index == 0) {
            index = index_of(missing_char);
            if (index > max_index || index == 0) continue;
        }
        at += put_index(index, buf + at);
    }
    buf[at] = 0;
    str_shared out(buf, at, 0);
    if (buf != local) mem_free(buf);
    return out;
}

uint32_t stable::decode(const char* text, uint16_t* buffer, uint32_t capacity) const {
    if (capacity == 0 || !buffer) return 0;
    uint32_t n = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text ? text : "");
    // Capacity counts the closing zero, so at most capacity - 1 characters are written.
    while (*p && n + 1 < capacity) {
        uint32_t index = *p++;
        if (index >= 224) {
            // A lead byte with nothing after it ends the text.
            if (!*p) break;
            // The reverse of put_index(): 225, 22 gives 224 + 255 + 21 = 500.
            index = 224 + (index - 224) * 255 + (uint32_t(*p++) - 1);
        }
        buffer[n++] = char_at(index);
    }
    buffer[n] = 0;
    return n;
}

// out needs room for three bytes: lead, trail and terminator.
uint32_t stable::copy_first_char(const char* text, char* out) {
    out[0] = 0;
    if (!text || !text[0]) return 0;
    // A lead byte takes its trail with it, whatever the trail holds.
    const uint32_t n = uint8_t(text[0]) >= 224 ? 2 : 1;
    std::memcpy(out, text, n);
    out[n] = 0;
    return n;
}
