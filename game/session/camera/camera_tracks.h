// Camera tracks in memory and the process-wide camera-track library.
//
// The library holds its entries in ascending order of the key (the track name's CRC-32 compared as
// an unsigned number), the order "anims.bin" stores them in, so tracks are found by binary search.
// It is written only while the game libraries load and clear (one thread) and only read during play.
//
// "anims.bin" (little-endian): u32 version (1; any other loads nothing), u32 count, then count
// sections of u32 id, u32 size and a payload: the track name with its terminating zero, then the
// track's archive ("camera_track": "version", "name", "time_start", "time_end", "FPS", ...; times
// are stored in frames). The file is content a modder writes, so the loader trusts no count or size.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "game/session/camera/envelope.h"
#include "sound/manager/sound_ref.h"

class archive_stream;

struct track_tag {
    float time = 0.0f;
    str_shared tag;
    uint32_t flags = 0; // carried along unread

    bool load(archive_stream& ar);
};

struct track_sound_key {
    envelope volume;
    str_shared name;
    float time = 0.0f, sound_end = 0.0f, wave_begin = 0.0f, wave_length = 0.0f;
    uint32_t sound_type = 0;
    uint8_t channel = 0;
    uint8_t flags0 = 5; // bits 0 and 2 on a new key
    sound_ref sound;    // resolved from the name at load; empty for a name the sounds do not know

    // Bit 2: the sound stops (fades) with its track; without it the sound plays on.
    bool stops_with_track() const { return (flags0 & 4) != 0; }
    // One "sounds" record: the volume envelope (times in seconds), then the key's values.
    bool load(archive_stream& ar, const char* owner);
};

struct track_particle_key {
    str_shared name;
    float time = 0.0f;
    uint8_t type = 0;
    uint8_t channel = 0;
    uint8_t bits = 4; // deferred 1, wipe 2, constr 4

    bool load(archive_stream& ar);
};

// Track flag: the track wraps from its end to its start.
constexpr uint16_t camera_track_looped = 0x4;

struct alignas(16) camera_track {
    static constexpr uint32_t channel_count = 38;

    // The default name is interned once; a new track only takes a reference to it.
    static const str_shared& default_name();

    str_shared name{default_name()};
    uint16_t flags = 0;
    float time_start = 0.0f; // seconds
    float time_end = 0.0f;
    envelope envelopes[channel_count];
    u_vector<track_tag> tags;
    u_vector<track_sound_key> sounds;
    u_vector<track_particle_key> particles;

    // Default value of each channel while it has no keys.
    static float channel_default(uint32_t channel);

    // Reads a "camera_track" archive: header, channel envelopes, tags, flags, sounds, particles.
    // Frame times (start, end, channel keys) are divided by "FPS"; tag, sound and particle times
    // are seconds already. A track stored with its header alone has no keys. False (the track is
    // to be dropped) when the archive fails or the rate is not finite and positive; envelope
    // records past the channel count are read past and ignored.
    bool load(archive_stream& ar, const str_shared& library_name);
    bool load(archive_stream& ar) { return load(ar, name); }
};

struct alignas(16) camera_track_entry {
    uint32_t key = 0; // CRC-32 of the name
    camera_track track;
};

class camera_track_library {
  public:
    // Appends the source entry by exchanging its bytes with a default entry: the library holds the
    // source's key and track, the source a default track. Null (nothing changed) when the library
    // cannot grow.
    camera_track_entry* append_by_swap(camera_track_entry& source);
    bool reserve(uint64_t n) { return entries_.reserve(n); }
    bool reserve_exact(uint64_t n) { return entries_.reserve_exact(n); }
    // Destroys every track; the storage stays.
    void clear() { entries_.clear(); }
    // Destroys every track and frees the storage.
    void free() { entries_.free(); }

    // The track with this name CRC, or null.
    const camera_track* find(uint32_t crc) const;
    const camera_track* find(const char* name) const;

    uint32_t size() const { return entries_.size(); }
    uint32_t capacity() const { return entries_.capacity(); }
    const camera_track_entry* data() const { return entries_.data(); }
    const camera_track_entry& operator[](uint32_t i) const { return entries_[i]; }

  private:
    u_vector<camera_track_entry> entries_;
};

extern camera_track_library g_camera_tracks;

constexpr uint32_t anims_file_version = 1;

// Appends the tracks of an "anims.bin" image to the library (which it first reserves for exactly
// the stored count). Returns the tracks appended. Refused before reserving: a version other than 1
// or a count the bytes cannot hold. A section past the end stops the load with what was read; a
// section of size 0 is skipped; a name without its zero or a track the reader refuses is skipped
// with a log line; a track out of CRC order is logged and kept.
uint32_t anims_library_load(camera_track_library& lib, const uint8_t* bytes, uint32_t size);
// Reads "content\anims\anims.bin" of the tree (the process's tree by default) into the library
// (g_camera_tracks by default); false when the file is missing.
class vfs;
bool anims_library_load_file(camera_track_library& lib, vfs& tree);
bool anims_library_load_file();
