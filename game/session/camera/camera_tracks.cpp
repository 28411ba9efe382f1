/*
 * Reads camera tracks from a packed file into a library and finds them there by the CRC of their
 * names. anims_library_load walks the file's sections; camera_track::load turns each section's
 * archive into a track, and append_by_swap moves it to the end of the library. The lookup is a
 * binary search and nothing here sorts, so the sections have to come in rising CRC order. A
 * section with bad contents costs only its own track, while a size that runs past the end stops
 * the walk and keeps what was loaded before.
 */
#include "game/session/camera/camera_tracks.h"

#include <cmath>
#include <cstring>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "core/vfs/vfs.h"
#include "sound/manager/sound_manager.h"

camera_track_library g_camera_tracks;

const str_shared& camera_track::default_name() {
    static const str_shared name("no_name");
    return name;
}

float camera_track::channel_default(uint32_t channel) {
    // Indexed by channel: the first six, position and angles, rest at 0, and channel 9 at -0.2. An
    // index of 38 or more gives 0 instead of reading past the table.
    static const float defaults[channel_count] = {
        0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f,  -0.2f, 0.025f, 150.0f, 0.0f,
        1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.33f, 0.33f, 0.33f,  0.0f,   0.0f,
        0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,  1.0f,  1.0f,   0.1f};
    return channel < channel_count ? defaults[channel] : 0.0f;
}

bool track_tag::load(archive_stream& ar) {
    ::io(ar, "tag", tag);
    ::io(ar, "time", time);
    ::io(ar, "flags", io_flags(flags));
    return !ar.failed();
}

bool track_sound_key::load(archive_stream& ar, const char* owner) {
    // The volume envelope comes first in the record, ahead of the plain values, and has to be read
    // first.
    if (!volume.io(ar, 1.0f, owner)) return false;
    uint8_t bits = 0;
    ::io(ar, "flags0", io_bits8(bits));
    ::io(ar, "name", name);
    ::io(ar, "wave_begin", wave_begin);
    ::io(ar, "wave_length", wave_length);
    ::io(ar, "time", time);
    ::io(ar, "sound_end", sound_end);
    ::io(ar, "channel", channel);
    ::io(ar, "sound_type", sound_type);
    if (ar.failed()) return false;
    // Only three flag bits are kept, so a stored 0x0C becomes 4.
    flags0 = bits & 7;
    // The sound is resolved once, at load. The outcome of the lookup is not checked, so it does
    // not decide whether the key is kept.
    sound_find(sound, name);
    return true;
}

bool track_particle_key::load(archive_stream& ar) {
    uint8_t deferred = 0, wipe = 0, constr = 0;
    ::io(ar, "name", name);
    ::io(ar, "time", time);
    ::io(ar, "channel", channel);
    ::io(ar, "deferred", deferred);
    ::io(ar, "type", type);
    ::io(ar, "wipe", wipe);
    ::io(ar, "constr", constr);
    if (ar.failed()) return false;
    // Only the lowest bit of each byte counts. Deferred 1, wipe 0 and constr 1 pack into 5; a
    // stored 2 counts as 0.
    bits = uint8_t((deferred & 1) | (wipe & 1) << 1 | (constr & 1) << 2);
    return true;
}

namespace {

// Reads an array of records into a key list sized to the stored count.
template <class K, class F> bool load_keys(archive_stream& ar, const char* name, u_vector<K>& out, F&& one) {
    out.clear();
    uint32_t count = 0;
    return io_array(ar, 0, name, "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        // The count is known only once io_array has begun, so the room is reserved at the first
        // record. An empty array reserves nothing.
        if (i == 0 && !out.reserve_exact(count)) return false;
        K* k = out.emplace_back();
        return k && one(rec, *k);
    });
}

} // namespace

// A false return can leave the track partly filled, so the caller must drop it, as
// anims_library_load does.
bool camera_track::load(archive_stream& ar, const str_shared& library_name) {
    name = library_name;
    uint8_t version = 0;
    str_shared stored_name; // the library gives the name
    float start = 0.0f, end = 0.0f, fps = 0.0f;
    ::io(ar, "version", version);
    ::io(ar, "name", stored_name);
    ::io(ar, "time_start", start);
    ::io(ar, "time_end", end);
    ::io(ar, "FPS", fps);
    // Written as !(fps > 0) to turn down zero and negative rates before the division; NaN and
    // infinity fail the finite test.
    if (ar.failed() || !std::isfinite(fps) || !(fps > 0.0f)) return false;
    // The stored start and end are in frames: at 30 FPS an end of 90 becomes 3 seconds.
    const float inv = 1.0f / fps;
    // A denormal rate gives an infinite frame time, and a start or end that is not a number is
    // never passed: such a track would play for ever.
    const float from = start * inv, to = end * inv;
    if (!std::isfinite(inv) || !std::isfinite(from) || !std::isfinite(to)) return false;
    time_start = from;
    time_end = to;
    // An archive that ends after the header is a valid track with a time range but no envelopes,
    // flags or keys.
    if (ar.bytes_left(0) == 0) return true;

    const char* owner = name.c_str();
    uint32_t count = 0;
    bool surplus = false;
    const bool envelopes_ok =
        io_array(ar, 0, "envelopes", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            // With fewer records than channels, the remaining envelopes stay without keys, and
            // such channels hold their defaults.
            if (i < channel_count) return envelopes[i].io(rec, fps, owner);
            // The channels are fixed; a surplus record is read past so the values after it line up.
            surplus = true;
            envelope ignored;
            return ignored.io(rec, fps, owner);
        });
    if (surplus)
        log_printf("camera track '%s': %u envelopes, those past %u ignored", owner, count, channel_count);
    if (!envelopes_ok) return false;
    if (!load_keys(ar, "tags", tags, [](archive_stream& rec, track_tag& t) { return t.load(rec); }))
        return false;
    ::io(ar, "flags", flags);
    if (!load_keys(ar, "sounds", sounds,
                   [owner](archive_stream& rec, track_sound_key& k) { return k.load(rec, owner); }))
        return false;
    if (!load_keys(ar, "particles", particles,
                   [](archive_stream& rec, track_particle_key& k) { return k.load(rec); }))
        return false;
    return !ar.failed();
}

camera_track_entry* camera_track_library::append_by_swap(camera_track_entry& source) {
    // Room is made before anything moves, so on failure the source is untouched and still belongs
    // to the caller.
    if (entries_.capacity() < entries_.size() + 1u && !entries_.reserve(entries_.size() + 1u)) return nullptr;
    camera_track_entry* slot = entries_.emplace_back();
    // Nothing in an entry points into itself, so exchanging the bytes moves both whole: no shared
    // string or key array is copied or released on the way.
    alignas(16) unsigned char aside[sizeof(camera_track_entry)];
    // After the exchange the source holds the new slot's blank entry, so destroying it in the
    // caller releases nothing of the track now in the library.
    std::memcpy(aside, static_cast<void*>(slot), sizeof aside);
    std::memcpy(static_cast<void*>(slot), static_cast<const void*>(&source), sizeof aside);
    std::memcpy(static_cast<void*>(&source), aside, sizeof aside);
    return slot;
}

const camera_track* camera_track_library::find(uint32_t crc) const {
    // Finds the first entry whose key is not below crc: keys before lo are smaller, keys from hi
    // on are not. For 20 among 10, 20, 30, hi drops to 1, then lo rises to 1, and entry 1 matches.
    // An empty library skips the loop and gives null.
    uint32_t lo = 0, hi = entries_.size();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (entries_[mid].key < crc)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < entries_.size() && entries_[lo].key == crc ? &entries_[lo].track : nullptr;
}

const camera_track* camera_track_library::find(const char* name) const {
    // The name must not be null, as strlen reads it. This CRC has to agree with str_shared::crc,
    // which made the keys at load.
    return find(crc32(name, std::strlen(name)));
}

namespace {
uint32_t read_u32(const uint8_t* p) {
    // Copied byte by byte because sections have any length, so the address need not be aligned for
    // a 32-bit read.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
} // namespace

uint32_t anims_library_load(camera_track_library& lib, const uint8_t* bytes, uint32_t size) {
    if (size < 8) {
        log_printf("anims: %u bytes hold no header", size);
        return 0;
    }
    const uint32_t version = read_u32(bytes);
    if (version != anims_file_version) {
        log_printf("anims: version %u is not %u, nothing loaded", version, anims_file_version);
        return 0;
    }
    // Checked before the reserve, so a wild count cannot ask for a huge allocation: 24 bytes leave
    // room for (24 - 8) / 8 = 2 sections. Dividing the size avoids the overflow that multiplying
    // the count could bring.
    const uint32_t count = read_u32(bytes + 4);
    // Every section takes at least its id and size.
    if (count > (size - 8) / 8) {
        log_printf("anims: %u tracks cannot fit in %u bytes", count, size);
        return 0;
    }
    // The new tracks join those already in the library. The sum is made in 64 bits so that it
    // cannot wrap.
    if (!lib.reserve_exact(uint64_t(lib.size()) + count)) {
        log_printf("anims: no room for %u tracks", count);
        return 0;
    }
    uint32_t pos = 8, loaded = 0;
    uint32_t last_key = 0;
    bool have_last = false;
    for (uint32_t i = 0; i < count; ++i) {
        // pos never exceeds size, because it advances only by amounts already checked; the
        // unsigned subtraction therefore cannot wrap.
        if (size - pos < 8) {
            log_printf("anims: section %u starts past the end", i);
            break;
        }
        const uint32_t section = read_u32(bytes + pos + 4);
        pos += 8;
        if (section > size - pos) {
            log_printf("anims: section %u of %u bytes runs past the end", i, section);
            break;
        }
        const uint8_t* payload = bytes + pos;
        // Moved on before the payload is examined, so each continue below resumes at the next
        // section.
        pos += section;
        if (section == 0) continue;
        const void* zero = std::memchr(payload, 0, section);
        if (!zero) {
            log_printf("anims: section %u has a name without its end", i);
            continue;
        }
        // The payload is the name, its zero byte and then the archive: a section of 20 bytes with
        // a 5-letter name leaves 14 for the archive.
        const uint32_t name_len = uint32_t(static_cast<const uint8_t*>(zero) - payload);
        const str_shared name(reinterpret_cast<const char*>(payload), name_len, 0);
        ref_ptr<archive_stream> ar =
            archive_reader_create(nullptr, payload + name_len + 1, section - name_len - 1);
        camera_track_entry entry;
        if (!ar || !entry.track.load(*ar, name)) {
            log_printf("anims: track '%s' skipped: its archive or its rate is bad", name.c_str());
            continue;
        }
        entry.key = name.crc();
        if (have_last && entry.key < last_key)
            log_printf("anims: track '%s' is out of CRC order; it will not be found", name.c_str());
        last_key = entry.key;
        have_last = true;
        // When the library cannot grow, the walk ends; the tracks added so far stay and are
        // counted.
        if (!lib.append_by_swap(entry)) break;
        ++loaded;
    }
    return loaded;
}

// True means that the file was read, not that it held usable tracks: the number loaded is not
// passed on.
bool anims_library_load_file(camera_track_library& lib, vfs& tree) {
    ref_ptr<memory_reader> r = tree.read_file("content\\anims\\anims.bin");
    // A negative size has to be caught here, since the cast below would make it a huge unsigned
    // one.
    if (!r || r->size < 0) return false;
    anims_library_load(lib, r->data, uint32_t(r->size));
    return true;
}

bool anims_library_load_file() {
    // Asking for the process's tree would make one; without it there is nothing to load.
    if (!vfs_exists_instance()) return false;
    vfs* tree = vfs::instance();
    return tree && anims_library_load_file(g_camera_tracks, *tree);
}
