#include "ai/covers/cover_manager.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/storage/storage_data.h"
#include "core/threading/lock_guard.h"

bool cover_manager::load_covers(const uint8_t* bytes, uint32_t size, const char* file) {
    if (!bytes || size < 8) return false;
    uint32_t magic = 0, version = 0;
    std::memcpy(&magic, bytes, 4);
    std::memcpy(&version, bytes + 4, 4);
    if (magic != file_magic || version != file_version) return false;
    clear();
    names_.free();
    if (size == 8) return true; // the header alone: a level without covers
    const char* failed = nullptr;
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes + 8, size - 8);
    if (ar) ar->mute_failures(); // the one line below says it
    if (!ar) {
        failed = "the archive's start";
    } else if (ar->next_key_is(0, "ucovers")) {
        uint32_t n = 0;
        bool told = false;
        const bool ok = io_array(*ar, 0, "ucovers", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
            // Ids are 16 bits, 0xFFFF none: no more covers than that.
            if (i == 0 && !reserve_covers(n > 0xFFFF ? 0xFFFF : n)) return false;
            if (i >= capacity_ || !records_[i].load(rec, ids_, &told)) return false;
            count_ = i + 1;
            return true;
        });
        if (!ok) failed = "ucovers";
    }
    if (!failed) io_lists(*ar, &failed);
    if (failed)
        log_printf("!AI covers file '%s' damaged in %s: %u covers read, the lists after it left empty", file,
                   failed, unsigned(count_));
    cover_table_set(records_, count_);
    index_built_.store(false, std::memory_order_release);
    return !failed;
}

bool cover_manager::io_lists(archive_stream& ar, const char** failed) {
    const bool writing = ar.is_writer();
    // A reader skips a list the file does not hold (plain archives hold them all up to the end).
    auto present = [&](const char* list) { return writing || ar.next_key_is(0, list); };
    auto stop = [&](const char* list) {
        *failed = list;
        return false;
    };
    uint32_t n = names_.size();
    if (present("unames") && !io_array(ar, 0, "unames", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
            cover_name_entry e;
            if (writing) e = names_[i];
            cover_name_load(rec, e.name);
            io(rec, "id", e.id);
            return !rec.failed() && (writing || names_.push_back(e));
        }))
        return stop("unames");
    n = groups_.size();
    if (present("ugroups") &&
        !io_array(ar, 0, "ugroups", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
            str_shared name;
            if (writing) name = groups_[i];
            io(rec, "name", name);
            return !rec.failed() && (writing || groups_.push_back(name));
        }))
        return stop("ugroups");
    n = move_links_.size();
    if (present("ulinks") && !io_array(ar, 0, "ulinks", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
            if (writing) return move_links_[i].write(rec);
            if (i == 0)
                move_links_.reserve(uint64_t(move_links_.size()) + n); // a failure only grows it later
            cover_link_record l;
            if (!l.read(rec, 0, nullptr) || !move_links_.push_back(static_cast<cover_link_record&&>(l)))
                return false;
            move_links_sorted_ = false;
            return true;
        }))
        return stop("ulinks");
    n = path_links_.size();
    if (present("ulinks_pe") &&
        !io_array(ar, 0, "ulinks_pe", "rec_%06d", n, [&](archive_stream& rec, uint32_t i) {
            if (writing) return path_links_[i].io_fields(rec);
            cover_path_link l;
            if (!l.io_fields(rec) || !path_links_.push_back(static_cast<cover_path_link&&>(l))) return false;
            path_links_resolved_ = false;
            return true;
        }))
        return stop("ulinks_pe");
    if (present("pe_dist_coefs") && !io(ar, "pe_dist_coefs", dist_coefs_)) return stop("pe_dist_coefs");
    if (present("pe_dist_infos")) {
        if (writing)
            ar.write_u8_array(0, "pe_dist_infos", dist_infos_.data(), dist_infos_.size());
        else
            ar.read_u8_array(0, "pe_dist_infos", dist_infos_);
        if (ar.failed()) return stop("pe_dist_infos");
    }
    return true;
}

bool cover_manager::write_covers(storage_data_t* out, uint8_t archive_flags) {
    if (!out) return false;
    out->wb.put(file_magic);
    out->wb.put(file_version);
    ref_ptr<archive_stream> ar = archive_writer_create(out, archive_flags);
    if (!ar) return false;
    uint32_t n = count_;
    io_array(*ar, 0, "ucovers", "rec_%04d", n,
             [&](archive_stream& rec, uint32_t i) { return records_[i].write(rec); });
    const char* failed = nullptr;
    io_lists(*ar, &failed);
    ar->finish();
    return !failed && !ar->failed() && !out->failed();
}

void cover_manager::clear() {
    link_starts_.clear();
    move_links_.free();
    move_links_sorted_ = true;
    path_links_.free();
    path_links_resolved_ = true;
    dist_coefs_.free();
    dist_infos_.free();
    groups_.free();
    {
        lock_guard<spin_lock> g(index_lock_);
        index_.free();
        index_built_.store(true, std::memory_order_release); // empty until the next load
    }
    if (!records_) return;
    // Another manager's table stays; the records' own links are emptied as they go.
    if (count_ > 0 && cover_table_find(0) == &records_[0]) cover_table_set(nullptr, 0);
    // Every id of the set came from these records, the free ones taken for missing or doubled
    // ids too (which the records do not name): all go back.
    ids_.clear();
    for (uint32_t i = 0; i < capacity_; ++i)
        records_[i].~cover_record();
    ::operator delete(records_);
    records_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

void cover_manager::resolve_links() {
    for (cover_path_link& l : path_links_) {
        l.from.resolve();
        l.to.resolve();
    }
    path_links_resolved_ = true;
    for (cover_link_record& l : move_links_) {
        l.from.resolve();
        l.to.resolve();
    }
    if (move_links_sorted_) return;
    // By the cover a move starts at, in file order among equals; links from no cover last.
    const uint32_t n = move_links_.size();
    u_vector32<uint32_t> order;
    u_vector<cover_link_record> sorted;
    if (!order.reserve(n) || !sorted.reserve(n)) return; // stays unsorted: asked again next time
    for (uint32_t i = 0; i < n; ++i) {
        const ucover_link& from = move_links_[i].from;
        order.push_back((uint32_t(from.valid ? from.id : 0xFFFF) << 16) | i);
    }
    std::sort(order.begin(), order.end());
    for (uint32_t k : order)
        sorted.push_back(static_cast<cover_link_record&&>(move_links_[k & 0xFFFF]));
    move_links_.swap(sorted);
    move_links_sorted_ = true;
}

void cover_manager::ensure_sorted() {
    lock_guard<spin_lock> g(order_lock_);
    if (move_links_sorted_ && path_links_resolved_ && link_starts_.size() == count_ + 1) return;
    resolve_links();
    if (!move_links_sorted_) return;
    // Where each cover's links begin, so a search finds them without a bisection.
    link_starts_.clear();
    if (!link_starts_.reserve(count_ + 1)) return;
    uint32_t at = 0;
    for (uint32_t c = 0; c <= count_; ++c) {
        while (at < move_links_.size() && move_links_[at].from.valid && move_links_[at].from.id < c)
            ++at;
        link_starts_.push_back(at);
    }
}

void cover_manager::save_state(archive_stream& ar, uint32_t now, const cover_owner_query& q) const {
    uint32_t n = count_;
    io(ar, "covers", n);
    for (uint32_t i = 0; i < n; ++i)
        records_[i].save_owner_state(ar, now, q);
}

bool cover_manager::load_state(archive_stream& ar, uint32_t now, const cover_owner_query& q) {
    uint32_t n = 0;
    if (!io(ar, "covers", n)) return false;
    // Every state reads at least a few bytes, so a count the data cannot hold ends at its end.
    for (uint32_t i = 0; i < n; ++i) {
        if (i < count_) {
            if (!records_[i].load_owner_state(ar, now, q)) return false;
            continue;
        }
        cover_record dropped;
        if (!dropped.load_owner_state(ar, now, q)) return false;
    }
    return !ar.failed();
}

bool cover_manager::reserve_covers(uint32_t n) {
    if (records_ || n > 0xFFFF) return false;
    if (n == 0) return true;
    // Built one by one in plain storage: an array new would keep a cookie in front of the records
    // that the sanitizers poison and the global heap does not clear when it takes the block back.
    void* storage = ::operator new(size_t(n) * sizeof(cover_record), std::nothrow);
    if (!storage) return false;
    records_ = static_cast<cover_record*>(storage);
    for (uint32_t i = 0; i < n; ++i)
        new (&records_[i]) cover_record();
    capacity_ = n;
    return true;
}

cover_record* cover_manager::add_cover() {
    if (count_ >= capacity_) return nullptr;
    cover_record& r = records_[count_];
    r.id = uint16_t(count_);
    ids_.claim(r.id);
    ++count_;
    index_built_.store(false, std::memory_order_release);
    return &r;
}

cover_record* cover_manager::find_by_name(const str_shared& name) const {
    for (const cover_name_entry& e : names_)
        if (e.name == name) return record(e.id);
    return nullptr;
}

uint8_t cover_manager::group_index(const str_shared& name) const {
    for (uint32_t i = 0; i < groups_.size() && i < no_group; ++i)
        if (groups_[i] == name) return uint8_t(i);
    return no_group;
}
