#include "core/files/raw_file.h"

#include <cstring>
#include <string>

#include "core/compression/lz4_wrappers.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/strings/str_helpers.h"
#include "platform/os/os_files.h"
#include "platform/os/os_threads.h"

namespace {

// Anything of exactly that name, a link that points nowhere included.
bool exists_exact(const std::string& p) {
    return plat::path_stat(p.c_str(), false).kind != plat::path_kind::missing;
}

// Copies the decoded window of a streamed read: the last 64 KB of everything produced so far stay in
// front of the next block's output.
void keep_window(uint8_t* front, uint32_t& history, const uint8_t* block, uint32_t n) {
    if (n >= lz4_window) {
        std::memcpy(front, block + n - lz4_window, lz4_window);
        history = lz4_window;
        return;
    }
    std::memmove(front, front + n, lz4_window - n);
    std::memcpy(front + lz4_window - n, block, n);
    history = history + n > lz4_window ? lz4_window : history + n;
}

void report_sequence(const char* name, lz4_sequence_status s, uint32_t produced, uint32_t size) {
    log_printf("!!Critical IO Error on '%s'", name ? name : "");
    log_printf("! packed file: %s after %u of %u bytes", lz4_sequence_status_text(s), produced, size);
}

// Where the next block of a sequence is decoded: `at`, with the `history` bytes of earlier output
// right before it that the block may refer back into, and `room` bytes it may fill.
struct block_place {
    uint8_t* at;
    uint32_t history;
    uint32_t room;
};

// The one loop over a stored block sequence, for whole and streamed reads alike. Each block's
// header is checked before its body is read into the scratch buffer (never beyond it), a failed
// source read is reported as an I/O error, and the blocks must produce exactly `size` bytes.
// place(produced) tells where the next block goes; took(at, n, more) receives each decoded block
// and returns false to stop the read there, which is no failure. False when the read failed
// (logged).
template <class Place, class Took>
bool read_sequence(byte_source& source, uint32_t size, uint32_t stored_size, uint8_t* scratch,
                   uint32_t scratch_size, const char* name, Place place, Took took) {
    uint32_t produced = 0, stored_left = stored_size;
    lz4_sequence_status status = lz4_sequence_status::ok;
    bool stopped = false;
    while (stored_left > 0 && !stopped) {
        if (stored_left < lz4_block_header_size) {
            status = lz4_sequence_status::truncated_header;
            break;
        }
        if (!source.source_read(scratch, lz4_block_header_size)) {
            report_io_error(name, LOG_HERE);
            status = lz4_sequence_status::truncated_header;
            break;
        }
        status = lz4_sequence_check_header(scratch, size - produced);
        if (status != lz4_sequence_status::ok) break;
        const uint32_t total = lz4_block_packed_size(scratch);
        if (total > scratch_size || total > stored_left) {
            status = total > scratch_size ? lz4_sequence_status::bad_block_size
                                          : lz4_sequence_status::truncated_block;
            break;
        }
        if (!source.source_read(scratch + lz4_block_header_size, total - lz4_block_header_size)) {
            report_io_error(name, LOG_HERE);
            status = lz4_sequence_status::truncated_block;
            break;
        }
        const uint32_t n = lz4_block_unpacked_size(scratch);
        const block_place at = place(produced);
        if (n > at.room) {
            status = lz4_sequence_status::bad_unpacked;
            break;
        }
        status = lz4_sequence_decode_block(scratch, total, at.at - at.history, at.history);
        if (status != lz4_sequence_status::ok) break;
        produced += n;
        stored_left -= total;
        stopped = !took(at.at, n, stored_left > 0);
    }
    if (status == lz4_sequence_status::ok && !stopped && produced != size)
        status = lz4_sequence_status::size_mismatch;
    if (status != lz4_sequence_status::ok) {
        report_sequence(name, status, produced, size);
        return false;
    }
    return true;
}

} // namespace

bool memory_byte_source::source_read(void* destination, uint32_t n) {
    if (n > size_ - pos_) return false;
    if (n) std::memcpy(destination, data_ + pos_, n);
    pos_ += n;
    return true;
}

uint8_t* file_buffer_alloc(uint32_t size, const char* tag) {
    if (size == 0) return nullptr;
    if (size < 64) return static_cast<uint8_t*>(mem_alloc(size, tag));
    size_t rounded = (size_t(size) + 63) & ~size_t(63);
    return static_cast<uint8_t*>(xmem_realloc(nullptr, rounded, 64, tag));
}

void file_buffer_free(void* buffer) {
    if (buffer) xmem_realloc(buffer, 0, 0, nullptr);
}

void report_io_error(const char* name, log_place where) {
    log_printf("!!Critical IO Error on '%s'", name ? name : "");
    log_printf("%s", "");
    log_printf("file: %s", where.file ? where.file : "");
    log_printf("func: %s", where.function ? where.function : "");
    log_printf("line: %d", where.line);
}

uint8_t* read_block_from(byte_source& source, uint32_t size, uint32_t stored_size, const char* name) {
    if (size == 0) return nullptr;
    uint8_t* out = file_buffer_alloc(size, "file-buffer");
    fail_if_text(!out, nullptr, "! %s: no memory for %u bytes", name ? name : "", size);
    if (stored_size == 0 || stored_size == size) {
        if (!source.source_read(out, size)) {
            report_io_error(name, LOG_HERE);
            file_buffer_free(out);
            return nullptr;
        }
        return out;
    }

    const uint32_t scratch_size = stored_size < lz4_max_framed_block ? stored_size : lz4_max_framed_block;
    uint8_t* scratch = file_buffer_alloc(scratch_size, "file-buffer");
    if (!scratch) {
        log_printf("! %s: no memory for %u bytes", name ? name : "", scratch_size);
        file_buffer_free(out);
        return nullptr;
    }
    // Every block goes right behind the output before it, all of which it may refer back into.
    const bool ok = read_sequence(
        source, size, stored_size, scratch, scratch_size, name,
        [&](uint32_t produced) {
            return block_place{out + produced, produced, size - produced};
        },
        [](uint8_t*, uint32_t, bool) { return true; });
    file_buffer_free(scratch);
    if (!ok) {
        file_buffer_free(out);
        return nullptr;
    }
    return out;
}

bool read_streamed_from(byte_source& source, uint32_t size, uint32_t stored_size, delegate piece,
                        const char* name) {
    if (size == 0) return true;
    const uint32_t area = size < file_piece_bytes ? size : file_piece_bytes;
    if (stored_size == 0 || stored_size == size) {
        uint8_t* buf = file_buffer_alloc(area, "file-buffer");
        fail_if_text(!buf, false, "! %s: no memory for %u bytes", name ? name : "", area);
        bool ok = true;
        for (uint32_t left = size; left > 0;) {
            uint32_t n = left < area ? left : area;
            if (!source.source_read(buf, n)) {
                report_io_error(name, LOG_HERE);
                ok = false;
                break;
            }
            left -= n;
            uint8_t* p = buf;
            if (!piece.call<bool, uint8_t**, uint32_t>(&p, n)) break;
        }
        file_buffer_free(buf);
        return ok;
    }

    // Packed: the output area sits behind a 64 KB front that holds the window of earlier output.
    // Always there, so blocks shorter than 196608 bytes may refer back as well.
    const uint32_t front = lz4_window;
    const uint32_t scratch_size = stored_size < lz4_max_framed_block ? stored_size : lz4_max_framed_block;
    uint8_t* buf = file_buffer_alloc(front + area, "file-buffer");
    uint8_t* scratch = file_buffer_alloc(scratch_size, "file-buffer");
    if (!buf || !scratch) {
        log_printf("! %s: no memory for a streamed read", name ? name : "");
        file_buffer_free(buf);
        file_buffer_free(scratch);
        return false;
    }
    uint32_t history = 0;
    // Decode behind the window; the window's valid part is exactly `history` bytes before it.
    const bool ok = read_sequence(
        source, size, stored_size, scratch, scratch_size, name,
        [&](uint32_t) {
            return block_place{buf + front, history, area};
        },
        [&](uint8_t* at, uint32_t n, bool more) {
            uint8_t* p = at;
            const bool go_on = piece.call<bool, uint8_t**, uint32_t>(&p, n);
            if (more) keep_window(buf, history, at, n);
            return go_on;
        });
    file_buffer_free(buf);
    file_buffer_free(scratch);
    return ok;
}

bool raw_file::open(const char* path, bool sequential) {
    (void)sequential; // the C runtime reads ahead by itself on Linux
    close();
    char host[4096];
    if (!path || !host_path_resolve(path, host, sizeof host)) return false;
    std::strncpy(name_, path, sizeof name_ - 1);
    name_[sizeof name_ - 1] = 0;
    // Only regular files: a FIFO or a device in a file's place would block the open or never end.
    uint64_t len = 0;
    plat::read_refusal why = plat::read_refusal::none;
    fp_ = plat::open_regular_read(host, 0xFFFFFFFFu, &len, &why);
    if (!fp_ && why == plat::read_refusal::failed) {
        plat::thread_yield(10);
        fp_ = plat::open_regular_read(host, 0xFFFFFFFFu, &len, &why);
    }
    if (!fp_) {
        if (why == plat::read_refusal::too_large)
            log_printf("! %s: files of 4 GiB and more cannot be read", path);
        else if (why == plat::read_refusal::not_a_file)
            log_printf("! %s %s", path, plat::read_refusal_text(why));
        return false;
    }
    size_ = uint32_t(len);
    position_ = 0;
    return true;
}

void raw_file::close() {
    if (fp_) std::fclose(fp_);
    fp_ = nullptr;
    position_ = 0;
    size_ = 0;
}

bool raw_file::seek(uint32_t offset) {
    if (!fp_ || std::fseek(fp_, long(offset), SEEK_SET) != 0) {
        report_io_error(name_, LOG_HERE);
        return false;
    }
    position_ = offset;
    return true;
}

bool raw_file::source_read(void* destination, uint32_t n) {
    if (!fp_) return false;
    size_t got = n ? std::fread(destination, 1, n, fp_) : 0;
    position_ += uint32_t(got);
    return got == n;
}

bool raw_file::read(void* buffer, uint32_t count) {
    if (source_read(buffer, count)) return true;
    report_io_error(name_, LOG_HERE);
    return false;
}

bool host_path_map(const char* path, std::string& out) {
    out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    for (size_t start = 0; start <= out.size();) {
        size_t end = out.find('/', start);
        if (end == std::string::npos) end = out.size();
        if (end - start == 2 && out.compare(start, 2, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

bool host_path_resolve(const char* path, char* out, size_t capacity) {
    if (!path || !*path) return false;
    std::string mapped;
    if (!host_path_map(path, mapped)) return false;
    std::string found = mapped;
    if (!exists_exact(mapped)) {
        // Walk from the first component, matching each ignoring case.
        std::string cur = mapped[0] == '/' ? "/" : "";
        bool ok = true;
        size_t pos = mapped[0] == '/' ? 1 : 0;
        while (ok && pos <= mapped.size()) {
            size_t end = mapped.find('/', pos);
            if (end == std::string::npos) end = mapped.size();
            std::string part = mapped.substr(pos, end - pos);
            pos = end + 1;
            if (part.empty() || part == ".") continue;
            std::string exact = cur.empty() ? part : (cur.back() == '/' ? cur + part : cur + "/" + part);
            if (exists_exact(exact)) {
                cur = exact;
                continue;
            }
            ok = false;
            plat::folder_listing folder(cur.empty() ? "." : cur.c_str());
            while (const char* entry = folder.next()) {
                if (str_iequal(entry, part.c_str())) {
                    cur = cur.empty() ? std::string(entry)
                                      : (cur.back() == '/' ? cur + entry : cur + "/" + entry);
                    ok = true;
                    break;
                }
            }
        }
        if (ok) found = cur;
    }
    if (found.size() + 1 > capacity) return false;
    std::memcpy(out, found.c_str(), found.size() + 1);
    return true;
}
