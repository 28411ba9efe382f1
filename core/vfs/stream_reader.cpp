/*
 * Streams files through buffers that hold one aligned window of the file at a time. Both readers
 * share read_windows, which copies out of the current window and calls back for another when the
 * position leaves it, and read_window, which does the locked file access. The sequential reader
 * loads windows on demand into one buffer. The prefetch reader has two and lets a queued request
 * fill the back one while the front one is consumed; its pending count says who may touch the back
 * buffer, so refill and close wait for zero first.
 */
#include "core/vfs/stream_reader.h"

#include <cstring>
#include <new>

#include "core/async/async_queue.h"
#include "core/files/loose_file.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/named_lock.h"
#include "core/threading/thread.h"
#include "core/vfs/vfs.h"

namespace {

// Marks that no window is held. Zero or a negative number would not do, since a window that starts
// before the file has a negative start.
constexpr int32_t no_window = 0x7FFFFFFF;

uint8_t* buffer_alloc(uint32_t n) {
    return static_cast<uint8_t*>(xmem_realloc(nullptr, n, 128, "file-buffer"));
}

void buffer_free(uint8_t* p) {
    if (p) xmem_realloc(p, 0, 0, "file-buffer");
}

// Copies from the current window, asking `refill` for the window holding `pos` whenever the read
// leaves it; the window fields and the buffer are the reader's own and change with each refill.
template <class Refill>
uint32_t read_windows(void* destination, uint32_t count, int32_t& pos, int32_t file_size,
                      const int32_t& window_start, const int32_t& window_bytes, uint8_t* const& buffer,
                      Refill refill) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t done = 0;
    // Fewer bytes than asked for come back at the end of the file or when a refill fails; pos has
    // then moved by just the bytes copied.
    while (done < count && pos < file_size) {
        if (window_start == no_window || pos < window_start || pos - window_start >= window_bytes) {
            if (!refill(pos)) break;
        }
        // The window fields and the buffer are references, so these are the values after the
        // refill. With a window start of -904 and 8192 bytes held, position 0 reads at buffer
        // offset 904 and at most 7288 bytes come from this window.
        const uint32_t at = uint32_t(pos - window_start);
        uint32_t n = uint32_t(window_bytes) - at;
        if (n > count - done) n = count - done;
        if (n > uint32_t(file_size - pos)) n = uint32_t(file_size - pos);
        std::memcpy(out + done, buffer + at, n);
        done += n;
        pos += int32_t(n);
    }
    return done;
}

// Windows are whole multiples of the alignment, so the next window starts where this one ends and
// a prefetched window is the one the next refill asks for.
uint32_t usable_buffer(uint32_t n) {
    // If the alignment were 2048, 5000 bytes would give 4096. A buffer smaller than one unit gives
    // 0, which both open methods refuse.
    return n < stream_window_alignment ? 0 : n / stream_window_alignment * stream_window_alignment;
}

// The file of the virtual file system, stored as it is, with the copy choice. Null (logged) else.
const vfs_entry* stored_entry(vfs* fs, const char* name) {
    const vfs_entry* e = fs && fs->table_size(0) ? fs->find_entry(0, 0, name, true) : nullptr;
    fail_if_text(!e || e->is_folder(), nullptr, "! stream: %s not found", name);
    fail_if_text(e->stored_size != e->size, nullptr, "! stream: %s is stored packed and cannot be streamed",
                 name);
    // Readers keep positions as int32_t, so the file's end must fit as well as its start. The
    // first test keeps the subtraction in the second from wrapping.
    fail_if_text(e->offset > 0x7FFFFFFFu || e->size > 0x7FFFFFFFu - e->offset, nullptr,
                 "! stream: %s lies beyond 2 GB of its package", name);
    return e;
}

} // namespace

uint32_t read_window(vfs* fs, const vfs_entry* source, raw_file* loose, uint32_t file_size, uint8_t* buffer,
                     uint32_t buffer_size, uint32_t window_offset, uint32_t window_end, uint32_t base,
                     const char* name) {
    // Offsets here count from the start of the package (or loose file), not of the streamed file.
    // The sum is made in 64 bits so it cannot wrap. The count is cut at the end of the file but
    // not at its start, so an aligned window may begin with bytes that lie before it.
    const uint64_t file_end = uint64_t(base) + file_size;
    const uint64_t end = window_end < file_end ? window_end : file_end;
    if (end <= window_offset) return 0;
    uint64_t count = end - window_offset;
    if (count > buffer_size) count = buffer_size;
    // Finding the package, seeking and reading stay under one lock. Readers of the same package
    // share its file, and another seek in between would make the read return the wrong bytes.
    lock_guard<named_lock> g(vfs_lock());
    raw_file* f = loose ? loose : (fs && source ? fs->package_file(source->package) : nullptr);
    if (!f || !f->seek(window_offset) || !f->read(buffer, uint32_t(count))) {
        report_io_error(name, LOG_HERE);
        // Zero stands for a failed read as well as for nothing to read; callers treat both as a
        // window without data.
        return 0;
    }
    return uint32_t(count);
}

// ---- sequential_reader -------------------------------------------------------------------------

bool sequential_reader::open(vfs* fs, const char* name, uint32_t buffer_size, uint8_t* buffer) {
    // Closing first lets a reader be opened again without leaking its earlier buffer.
    close();
    const uint32_t usable = usable_buffer(buffer_size);
    fail_if_text(!name || !usable, false, "! stream: %s: a buffer of %u bytes is too small", name ? name : "",
                 buffer_size);
    source_ = stored_entry(fs, name);
    if (!source_) return false;
    buffer_ = buffer ? buffer : buffer_alloc(usable);
    if (!buffer_) {
        log_printf("! stream: %s: out of memory for a buffer of %u bytes", name, usable);
        source_ = nullptr;
        return false;
    }
    fs_ = fs;
    // A buffer passed in stays the caller's: close leaves it alone, and it must live as long as
    // the reader uses it.
    owns_buffer_ = !buffer;
    buffer_size_ = usable;
    name_ = name;
    pos_ = 0;
    base_ = int32_t(source_->offset);
    file_size_ = int32_t(source_->size);
    window_start_ = no_window;
    window_bytes_ = 0;
    windows_ = 0;
    // A failure is not reported here: load leaves no window, and the first read tries again. An
    // empty file opens successfully and reads as 0 bytes.
    if (file_size_ > 0) load(0);
    return true;
}

bool sequential_reader::load(int32_t pos) {
    // Rounds down to the alignment, which must be a power of two for the mask to work. With 2048
    // and a file at base 5000, position 0 gives offset 4096 and window start -904.
    const uint32_t offset = uint32_t(base_ + pos) & ~(stream_window_alignment - 1);
    window_start_ = int32_t(offset) - base_;
    const uint32_t n = read_window(fs_, source_, nullptr, uint32_t(file_size_), buffer_, buffer_size_, offset,
                                   offset + buffer_size_, uint32_t(base_), name_.c_str());
    ++windows_;
    window_bytes_ = int32_t(n);
    // The window must reach past pos, not merely hold some bytes: in that example 904 bytes would
    // all lie before the file. Dropping the window makes the next read load again.
    if (window_bytes_ <= pos - window_start_) {
        window_start_ = no_window;
        window_bytes_ = 0;
        return false;
    }
    return true;
}

uint32_t sequential_reader::read(void* destination, uint32_t count) {
    return read_windows(destination, count, pos_, file_size_, window_start_, window_bytes_, buffer_,
                        [this](int32_t at) { return load(at); });
}

void sequential_reader::close() {
    if (owns_buffer_) buffer_free(buffer_);
    buffer_ = nullptr;
    owns_buffer_ = false;
    source_ = nullptr;
    name_.release();
}

// ---- prefetch_reader ---------------------------------------------------------------------------

// Reads the next window into the reader's back buffer on the IO-download thread. It touches the
// reader only until it lowers the pending count: the reader may be closed right after.
class prefetch_request final : public io_request {
  public:
    prefetch_request(prefetch_reader* r, uint32_t offset, uint32_t end)
        : io_request(r->name_.c_str()), r_(r), offset_(offset), end_(end) {}
    void read() override {
        prefetch_reader* r = r_;
        // The byte count and the buffer are written before the release decrement. It pairs with
        // the acquire load in wait_pending, so the reader sees both once the count is zero.
        r->prefetched_bytes_ =
            read_window(r->fs_, r->source_, r->loose_file_, uint32_t(r->file_size_), r->back_buffer_,
                        r->buffer_size_, offset_, end_, uint32_t(r->base_), r->name_.c_str());
        r_ = nullptr;
        r->pending_reads_.fetch_sub(1, std::memory_order_release);
    }
    void decompress() override {}

  private:
    prefetch_reader* r_;
    uint32_t offset_, end_;
};

bool prefetch_reader::open(vfs* fs, const char* name, uint32_t buffer_size, bool loose, async_queue* queue) {
    close();
    const uint32_t usable = usable_buffer(buffer_size);
    fail_if_text(!name || !usable, false, "! stream: %s: a buffer of %u bytes is too small", name ? name : "",
                 buffer_size);
    if (loose) {
        char host[content_path_capacity];
        raw_file* f = new (std::nothrow) raw_file;
        if (!f || !loose_file_locate(host, name) || !f->open(host, true)) {
            log_printf("! stream: %s not found", name);
            delete f;
            return false;
        }
        loose_file_ = f;
        base_ = 0;
        // A loose file too large for int32_t gets size 0 and is turned away below as empty.
        file_size_ = f->size() > 0x7FFFFFFFu ? 0 : int32_t(f->size());
    } else {
        source_ = stored_entry(fs, name);
        if (!source_) return false;
        base_ = int32_t(source_->offset);
        file_size_ = int32_t(source_->size);
    }
    fs_ = fs;
    loose_ = loose;
    name_ = name;
    queue_ = queue ? queue : g_async;
    if (queue_ && !queue_->running()) queue_ = nullptr; // nobody would serve a prefetch
    buffer_size_ = usable;
    buffer_ = buffer_alloc(usable);
    back_buffer_ = buffer_alloc(usable);
    if (!buffer_ || !back_buffer_) {
        log_printf("! stream: %s: out of memory for two buffers of %u bytes", name, usable);
        // close frees whichever buffer was allocated and the loose file, so the failures from here
        // on need no clean-up of their own.
        close();
        return false;
    }
    if (file_size_ <= 0) {
        log_printf("! stream: %s is empty", name);
        close();
        return false;
    }
    pos_ = 0;
    window_start_ = no_window;
    window_bytes_ = 0;
    refill(0);
    return true;
}

// Yields until no request is outstanding. Until then the back buffer and prefetched_bytes_ belong
// to the request.
void prefetch_reader::wait_pending() {
    while (pending_reads_.load(std::memory_order_acquire) != 0)
        thread_yield(1);
}

bool prefetch_reader::refill(int32_t pos) {
    const uint32_t offset = uint32_t(base_ + pos) & ~(stream_window_alignment - 1);
    const uint32_t end = offset + buffer_size_;
    window_start_ = int32_t(offset) - base_;
    wait_pending();
    uint32_t n = 0;
    // The prefetch counts only if it covers exactly this window and brought bytes. After a failed
    // prefetch or a jump elsewhere, the window is read directly on the calling thread.
    if (int64_t(offset) == prefetched_start_ && int64_t(end) == prefetched_end_ && prefetched_bytes_) {
        // Swapping pointers saves a copy, and the consumed front buffer becomes the target of the
        // next prefetch.
        uint8_t* t = buffer_;
        buffer_ = back_buffer_;
        back_buffer_ = t;
        n = prefetched_bytes_;
        ++swaps_;
    } else {
        n = read_window(fs_, source_, loose_file_, uint32_t(file_size_), buffer_, buffer_size_, offset, end,
                        uint32_t(base_), name_.c_str());
        ++direct_reads_;
    }
    // Used or not, the prefetch is spent; clearing the range keeps a later refill from taking its
    // stale bytes.
    prefetched_start_ = prefetched_end_ = -1;
    prefetched_bytes_ = 0;
    window_bytes_ = int32_t(n);
    if (window_bytes_ <= pos - window_start_) {
        window_start_ = no_window;
        window_bytes_ = 0;
        return false;
    }
    // The next window, while this one is consumed.
    if (queue_ && uint64_t(end) < uint64_t(base_) + uint64_t(file_size_)) {
        prefetch_request* r = new (std::nothrow) prefetch_request(this, end, end + buffer_size_);
        if (r) {
            // Raised before the push, because the request may run and lower the count before push
            // returns. If the request cannot be allocated, the next refill simply reads directly.
            pending_reads_.fetch_add(1, std::memory_order_acq_rel);
            prefetched_start_ = end;
            prefetched_end_ = int64_t(end) + buffer_size_;
            ++prefetches_;
            queue_->push(r);
        }
    }
    return true;
}

uint32_t prefetch_reader::read(void* destination, uint32_t count) {
    return read_windows(destination, count, pos_, file_size_, window_start_, window_bytes_, buffer_,
                        [this](int32_t at) { return refill(at); });
}

void prefetch_reader::close() {
    // Must come first: a running request still uses the back buffer, the loose file and the name
    // released below.
    wait_pending();
    buffer_free(buffer_);
    buffer_free(back_buffer_);
    buffer_ = back_buffer_ = nullptr;
    if (loose_file_) {
        loose_file_->close();
        delete loose_file_;
        loose_file_ = nullptr;
    }
    source_ = nullptr;
    prefetched_start_ = prefetched_end_ = -1;
    prefetched_bytes_ = 0;
    name_.release();
}
