/*
 * Feeds decoders with a sound file's bytes, either straight from memory or through a window over
 * an open file, and keeps a table that lets opens of one path share an in-memory object. The
 * in-memory streams differ in what keeps their bytes alive: a busy cache entry, a shared file
 * object or a reader. The table holds weak references, so it keeps no file alive, and later opens
 * sweep the dead entries they walk past.
 */
#include "sound/cache/sound_stream.h"

#include <cstring>

#include "core/containers/u_vector.h"
#include "core/files/loose_file.h"
#include "core/refs/weak_link.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "core/vfs/vfs.h"
#include "sound/cache/sound_caches.h"

uint32_t sound_stream_bytes::read(void* out, uint32_t bytes) {
    // seek clamps at_ to size_, so this cannot wrap, and a read at the end gives 0.
    const uint32_t left = size_ - at_;
    const uint32_t n = bytes < left ? bytes : left;
    if (n) std::memcpy(out, bytes_ + at_, n);
    at_ += n;
    return n;
}

sound_stream_cached::sound_stream_cached(sound_cache_L2& cache, const str_shared& name, const uint8_t* bytes,
                                         uint32_t size)
    : cache_(cache), name_(name) {
    bytes_ = bytes;
    size_ = size;
}

sound_stream_cached::~sound_stream_cached() {
    // Pairs with the begin_read made before the stream was constructed; the cache must therefore
    // outlive the stream.
    cache_.end_read(name_);
}

sound_stream_memory::sound_stream_memory(ref_ptr<sound_memory_file> f)
    : file_(static_cast<ref_ptr<sound_memory_file>&&>(f)) {
    if (file_ && file_->reader) {
        bytes_ = file_->reader->data;
        size_ = uint32_t(file_->reader->size);
    }
}

sound_stream_reader::sound_stream_reader(ref_ptr<memory_reader> r)
    : reader_(static_cast<ref_ptr<memory_reader>&&>(r)) {
    if (reader_) {
        bytes_ = reader_->data;
        size_ = uint32_t(reader_->size);
    }
}

bool sound_stream_file::open(const char* path) {
    char host[content_path_capacity];
    if (!loose_file_locate(host, path)) return false;
    // An empty window makes the first read fill it, instead of serving bytes of a file opened
    // before.
    window_at_ = window_len_ = at_ = 0;
    return file_.open(host, false);
}

uint32_t sound_stream_file::read(void* out, uint32_t bytes) {
    auto* o = static_cast<uint8_t*>(out);
    uint32_t done = 0;
    while (done < bytes && at_ < size()) {
        // With the window over bytes 0 to 32767 of a larger file, a read of 100 at 32760 copies 8,
        // refills from 32768 and copies 92. A failed refill ends the read with the bytes copied so
        // far.
        if (at_ < window_at_ || at_ >= window_at_ + window_len_) {
            const uint32_t left = size() - at_;
            const uint32_t n = left < window_bytes ? left : window_bytes;
            if (!file_.seek(at_) || !file_.read(window_, n)) break;
            window_at_ = at_;
            window_len_ = n;
        }
        const uint32_t in = window_at_ + window_len_ - at_;
        const uint32_t want = bytes - done < in ? bytes - done : in;
        std::memcpy(o + done, window_ + (at_ - window_at_), want);
        done += want;
        at_ += want;
    }
    return done;
}

namespace {

struct open_file {
    str_shared path;
    weak_ref file;
};

spin_lock open_lock;
// Never destroyed: streams may outlive the statics of the string pool at exit.
u_vector<open_file>& open_files() {
    static auto* files = new u_vector<open_file>;
    return *files;
}

ref_ptr<memory_reader> read_whole(const char* path) {
    if (vfs_exists_instance() && vfs_file_size(path)) return vfs::instance()->read_file(path);
    if (!loose_file_exists(path)) return {};
    return ref_ptr<memory_reader>(loose_file_read(path));
}

} // namespace

ref_ptr<sound_memory_file> sound_open_memory_file(const char* path, bool* shared) {
    if (shared) *shared = false;
    const str_shared key(path);
    {
        lock_guard<spin_lock> g(open_lock);
        u_vector<open_file>& t = open_files();
        for (uint32_t i = 0; i < t.size();) {
            if (t[i].path == key) {
                // The strong reference is taken under the lock and tested afterwards: a match
                // whose object has died falls through to the sweep below, and the file is read
                // afresh.
                ref_ptr<sound_memory_file> f = t[i].file.lock<sound_memory_file>();
                if (f) {
                    if (shared) *shared = true;
                    return f;
                }
            }
            // Dead entries go as the table is walked.
            if (!t[i].file.is_alive()) {
                if (i + 1 != t.size()) t[i] = static_cast<open_file&&>(t.back());
                t.pop_back();
                continue;
            }
            ++i;
        }
    }
    // Read with the lock released, so other threads do not spin while a file comes in.
    ref_ptr<memory_reader> r = read_whole(path);
    if (!r) return {};
    ref_ptr<sound_memory_file> f(new (std::nothrow)
                                     sound_memory_file(static_cast<ref_ptr<memory_reader>&&>(r)));
    if (!f) return f;
    lock_guard<spin_lock> g(open_lock);
    open_file e;
    e.path = key;
    e.file.set_object(f.get());
    open_files().push_back(static_cast<open_file&&>(e));
    return f;
}

// Dead entries that no open has swept yet are left out of the count.
uint32_t sound_open_file_count() {
    lock_guard<spin_lock> g(open_lock);
    uint32_t n = 0;
    for (const open_file& e : open_files())
        n += e.file.is_alive() ? 1 : 0;
    return n;
}
