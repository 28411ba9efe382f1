// The records of the world's outside look: environment descriptions (sky, clouds, fog, wind, sun,
// flares) shared by name through a counted pointer, the library that holds them in 53 buckets by
// the name's CRC-32, the environment states that blend from one description to another, and the
// manager the game object owns (two states and the library). Reading descriptions, blending and
// handing them to the renderer come with the environment code; here the records live and die.
//
// Description counts change atomically (the environment tasks share descriptions); the buckets
// and the states belong to the game thread.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class ref_counted;

// One parameter block. The owned fields are released by destroy; the plain values belong to the
// reader and the blending.
struct environment_params {
    str_shared sky_texture;
    str_shared sky_hdr_light_texture;
    str_shared clouds_texture;
    float plain[48];
    str_shared sun_texture;
    ref_counted* sun_shader = nullptr; // "effects\sun" made from the sun texture
    str_shared flares;

    // Releases the owned fields; a block whose fields are all null stays as it is.
    void destroy();
    // Every field of o, taking references on its names and its sun shader.
    void copy_from(const environment_params& o);
};

// A library entry; its count sits after the parameters.
struct environment_desc {
    environment_params params;
    ref_header header;
    str_shared name;

    // From the engine heap with the owned fields null and count 0 (the plain values are not set);
    // null when the heap is exhausted.
    static environment_desc* create();
    // Releases the name, detaches the weak link, destroys the parameters, frees the record.
    static void destroy(environment_desc* d);
    // The claim (count 0 to the dying marker), then destroy; false when a reference came back.
    static bool try_destroy(environment_desc* d);

    // False when the record is being destroyed (the taker treats it as null).
    bool add_ref() { return header.add_ref(); }
    // The release that finds 1 tries to destroy; true when this call destroyed the record.
    bool release() { return header.release_reached_zero() && try_destroy(this); }
};

// A counted pointer to a description.
class environment_desc_ptr {
  public:
    environment_desc_ptr() = default;
    explicit environment_desc_ptr(environment_desc* d) { assign(d); }
    environment_desc_ptr(const environment_desc_ptr& o) { assign(o.p_); }
    environment_desc_ptr& operator=(const environment_desc_ptr& o) {
        assign(o.p_);
        return *this;
    }
    ~environment_desc_ptr() { reset(); }

    // Takes a reference to d (null when d is dying) and releases the old one.
    void assign(environment_desc* d);
    void reset();
    environment_desc* get() const { return p_; }
    environment_desc* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    environment_desc* p_ = nullptr;
};

class environment_desc_library {
  public:
    static constexpr uint32_t bucket_count = 53;

    environment_desc_library();
    virtual ~environment_desc_library();
    environment_desc_library(const environment_desc_library&) = delete;
    environment_desc_library& operator=(const environment_desc_library&) = delete;

    // The bucket a name belongs in.
    static uint32_t bucket_of(const str_shared& name) { return name.crc() % bucket_count; }
    // Releases every bucket's references (the descriptions nobody else holds are destroyed).
    void clear();
    // The description whose name is the same shared string, or null.
    environment_desc* find(const str_shared& name) const;

    u_vector<environment_desc_ptr> buckets[bucket_count];
    str_shared folder;    // "content\environments\"
    str_shared file_kind; // "environment"
    uint32_t value = 0;
};

struct environment_state {
    environment_params current;
    environment_params source;
    environment_params target;
    str_shared source_name;
    str_shared target_name;
    uint32_t blend_start = 0; // game ms
    uint32_t blend_end = 0;
    float weight = 0.0f; // the blend factor the last blend step reached
    environment_desc_ptr pending;
    uint32_t pending_ms = 0;
    float sun_dir[3] = {0.0f, 0.0f, 0.0f};
    float sun_dir_target[3] = {0.0f, 0.0f, 0.0f};
    ref_counted* flares = nullptr;
    delegate pending_call; // the delayed call that completes a pending blend

    environment_state() = default;
    environment_state(const environment_state&) = delete;
    environment_state& operator=(const environment_state&) = delete;
    ~environment_state();

    // Both sun directions to the default sun, both names empty, the times, weight and pending time
    // zero, the pending description and its delayed call dropped.
    void reset();

    // Starts showing d at game time now_ms. Forced: at once, in all three blocks, with no pending
    // blend, no completion call and no sun flare until the flare library makes d's. Otherwise d
    // becomes the pending description, blended to over seconds from whatever is on screen when the
    // blend step takes it (d already the target: only the pending one goes); completion, when set,
    // is due at now + the blend time. An earlier completion still pending is cancelled either way.
    // A time that is no number, negative or beyond the clock's range is taken as 0 or the longest
    // time the clock holds.
    void set_description(environment_desc* d, float seconds, bool force, const delegate& completion,
                         uint32_t now_ms);
};

// The sun's default direction (unit length).
extern const float environment_default_sun[3];

class environment_manager {
  public:
    // From the engine heap; null when it is exhausted.
    static environment_manager* create();
    static void destroy(environment_manager* m);

    environment_state states[2]; // the first is the one the environment commands blend
    environment_desc_library library;

    // The library's description of that name shown on the first state (see set_description);
    // false when there is none.
    bool set_by_name(const str_shared& name, float seconds, bool force, const delegate& completion,
                     uint32_t now_ms);
    void* owned[2] = {nullptr, nullptr};
    str_shared names[2];
};
