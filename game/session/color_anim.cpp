/*
 * Reads colour animations from an archive into a list of heap-allocated curves that the library
 * owns, and finds them again by name. load_file() opens the archive and hands it to load(), which
 * builds one curve per record through load_one() and appends it only when it is complete. Both
 * find() forms end in the same linear search, which the free functions also offer for other lists.
 * Pointers returned by a search stay owned by the library and die with free().
 */
#include "game/session/color_anim.h"

#include <cstring>
#include <new>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/vfs/config_records.h"

color_anim_library g_color_anims;

namespace {

bool load_one(archive_stream& rec, color_anim& a) {
    uint32_t length = 0;
    uint16_t smooth = 0;
    ::io(rec, "name", a.name);
    ::io(rec, "length", length);
    ::io(rec, "smooth_type", smooth);
    // The header fields are checked before the keys are read, so a bad length can't be used to
    // clamp them.
    if (rec.failed()) return false;
    a.length = length;
    a.smooth_type = smooth;
    u_vector<color_key> keys;
    uint32_t count = 0;
    const bool ok = io_array(rec, 0, "keys", "key_%.4d", count, [&](archive_stream& k, uint32_t i) {
        // Relies on io_array having filled count by the first callback; an animation without keys
        // reserves nothing.
        if (i == 0 && !keys.reserve_exact(count)) return false;
        int32_t time = 0;
        vec4f value{};
        ::io(k, "time", time);
        ::io(k, "value", io_color(value));
        if (k.failed()) return false;
        // With a length of 100, a time of -5 becomes 0 and one of 130 becomes 100. The negative
        // case goes first because the next test compares as unsigned.
        if (time < 0) time = 0;
        if (uint32_t(time) > length) time = int32_t(length > 0x7FFFFFFFu ? 0x7FFFFFFFu : length);
        return keys.push_back({time, value}) != nullptr;
    });
    return ok && a.set_keys(keys.data(), keys.size());
}

} // namespace

uint32_t color_anim_library::load(archive_stream& ar) {
    uint32_t count = 0, loaded = 0;
    io_array(ar, 0, "color_anims", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        // The sum is made in 64 bits so that it can't wrap.
        if (i == 0 && !anims_.reserve(uint64_t(anims_.size()) + count)) return false;
        color_anim* a = new (std::nothrow) color_anim;
        if (!a) return false;
        if (!load_one(rec, *a)) {
            log_printf("color_anim_lib: record %u is damaged; %u animations kept", i, loaded);
            delete a;
            return false;
        }
        // Ownership passes to the list here; until then each failing path must delete the curve
        // itself.
        if (!anims_.push_back(a)) {
            delete a;
            return false;
        }
        ++loaded;
        return true;
    });
    return loaded;
}

bool color_anim_library::load_file() {
    char path[] = "content\\scripts\\color_anim_lib.bin";
    ref_ptr<memory_reader> r = config_bin_open(path);
    if (!r) return false;
    ref_ptr<archive_stream> ar = archive_open(r);
    if (!ar) {
        log_printf("color_anim_lib: not an archive");
        return false;
    }
    // The count is dropped, so true means that the archive opened, even if a damaged record cut
    // the load short.
    load(*ar);
    return true;
}

const color_anim* color_anim_find_in(const u_vector<color_anim*>& list, const str_shared& name) {
    const uint32_t at = color_anim_position_in(list, name);
    return at < list.size() ? list[at] : nullptr;
}

// The first match wins, so a later curve with a duplicate name is reachable only by index.
uint32_t color_anim_position_in(const u_vector<color_anim*>& list, const str_shared& name) {
    if (name.empty()) return list.size();
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i]->name == name) return i;
    return list.size();
}

const color_anim* color_anim_library::find(const str_shared& name) const {
    return color_anim_find_in(anims_, name);
}

const color_anim* color_anim_library::find(const char* name) const {
    if (!name || !*name) return nullptr;
    return find(str_shared(name));
}

void color_anim_library::free() {
    for (color_anim* a : anims_)
        delete a;
    // Emptying the list also lets the destructor call free() again without deleting a curve twice.
    anims_.free();
}
