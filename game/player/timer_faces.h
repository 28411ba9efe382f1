// The wrist timer's faces, parts of their owners (the first-person timers and the timer entities):
// the digital display and the analogue dial. The owner answers where the face is and how wide the
// view is; the face keeps the values it shows, its tick sound and the light bone. The counting,
// drawing and sounds arrive with the player subsystem.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/threading/named_lock.h"
#include "sound/manager/sound_ref.h"

class archive_stream;

constexpr uint32_t timer_value_none = 0xFFFFFFFFu;

// What both faces keep.
struct timer_face_values {
    uint32_t start_value = timer_value_none; // "_filter_time"
    uint32_t shown_value = timer_value_none; // "_adj_time"
    uint8_t alt_colour = 0;
    sound_ref tick_sound;
    uint16_t light_bone = 0xFFFF;
    uint32_t light_level = 0; // the visibility level the light bone was last given
    const void* params = nullptr;
};

class timer_display {
  public:
    virtual ~timer_display() { tick_sound_cancel(); }
    virtual bool face_create() {
        face.alt_colour = 0;
        mode = 0;
        face.shown_value = timer_value_none;
        blink = 0;
        return true;
    }
    virtual void face_destroy() { tick_sound_cancel(); }
    virtual bool face_load_state(archive_stream& ar, uint16_t version) {
        (void)ar, (void)version;
        return true;
    }
    virtual void face_save_state(archive_stream& ar) { (void)ar; }
    virtual void face_render(const void* camera) {
        (void)camera;
        ++renders;
    }
    virtual bool is_face() const { return true; }
    virtual const matrix& owner_transform() const = 0;
    virtual float fov_factor() const = 0;
    virtual void set_params(const void* p) { face.params = p; }
    virtual const void* get_params() const { return face.params; }
    // The light bone is shown for the visibility levels 2 and 3.
    virtual void set_light_bone(uint32_t level) { face.light_level = level; }

    void tick_sound_cancel() { face.tick_sound.release(); }

    named_lock lock{"caption"};
    timer_face_values face;
    uint32_t blink_time = 0;
    uint8_t blink = 0;
    uint8_t mode = 0;
    uint32_t renders = 0;
};

class timer_dial {
  public:
    virtual ~timer_dial() { face.tick_sound.release(); }
    virtual bool face_create() {
        face.alt_colour = 0;
        face.shown_value = timer_value_none;
        return true;
    }
    virtual void face_destroy() { face.tick_sound.release(); }
    virtual bool face_load_state(archive_stream& ar, uint16_t version) {
        (void)ar, (void)version;
        return true;
    }
    virtual void face_save_state(archive_stream& ar) { (void)ar; }
    virtual void face_render(const void* camera) { (void)camera; }
    virtual bool is_face() const { return true; }
    virtual void show_clock(float seconds, float minutes, float hours) = 0;
    virtual void show_timer(float minutes) = 0;
    virtual const matrix& owner_transform() const = 0;
    virtual float fov_factor() const = 0;
    virtual void set_params(const void* p) { face.params = p; }
    virtual const void* get_params() const { return face.params; }
    // The light bone is shown for the visibility levels 0 and 1.
    virtual void set_light_bone(uint32_t level) { face.light_level = level; }

    timer_face_values face;
    uint32_t refresh_time = 0;
};

// The timer interface the player drives every frame. Its base keeps the timer's transform, copied
// from the parent at most once a frame.
class timer_interface {
  public:
    virtual ~timer_interface() = default;
    // Identity, stamped with the frame.
    virtual void reset_transform(uint32_t frame);
    // Takes the transform when the stored frame is older, then stamps the frame.
    virtual void copy_transform(const matrix& m, uint32_t frame);
    virtual void timer_update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, uint8_t mode) {
        (void)target, (void)alt_flag, (void)frame_ms, (void)mode;
    }
    virtual void timer_render(const void* camera) { (void)camera; }
    // False while the timer is not worn.
    virtual bool set_visibility_level(uint32_t level) {
        (void)level;
        return false;
    }

    matrix transform = matrix::identity();
    uint32_t transform_frame = 0;
};
