// The wrist timer's faces, parts of their owners (the first-person timers and the timer entities):
// the digital display and the analogue dial. The owner answers where the face is, how wide the view
// is and which skeleton carries it; the face counts the value it shows, keeps its tick sound and
// the light bone.
#pragma once

#include <cstdint>
#include <string>

#include "core/math/vec_types.h"
#include "core/threading/named_lock.h"
#include "sound/manager/sound_ref.h"

class archive_stream;
class param_reader;
class skeleton_instance;

constexpr uint32_t timer_value_none = 0xFFFFFFFFu;

// The digital face's block in its owner's parameters. Colours are packed as alpha, red, green,
// blue from the four integers of a "vec4i".
struct timer_display_params {
    float font_size = 0.0f;
    str_shared font_name, locator_text;
    uint32_t color = 0, color_active = 0, color_time = 0, color_vs = 0;
    str_shared locators[4];
    str_shared light_bone, snd_adj;

    static void load(timer_display_params& p, param_reader& r, uint16_t version);
    // The same keys in the same order, the colours as four integers again.
    void save(archive_stream& w) const;
};

// The dial's block: only its light bone and tick.
struct timer_dial_params {
    str_shared light_bone, snd_adj;

    static void load(timer_dial_params& p, param_reader& r, uint16_t version);
    void save(archive_stream& w) const;
};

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

// The local wall-clock time the faces show when there is nothing to count.
struct timer_clock_reading {
    uint32_t hours = 0, minutes = 0, seconds = 0;
};

// One frame of the count shared by both faces: a value that rises runs up to the target in one
// second of game time, one that falls is shown at once. A face that has shown nothing yet counts up
// from zero unless shown_fresh is set (the script countdown shows its target at once). Answers
// whether the tick may sound this frame.
bool timer_count_step(timer_face_values& f, uint32_t target, uint8_t alt_flag, uint32_t frame_ms,
                      bool shown_fresh);

// The camera the digital face's texts are placed in, on a screen of width x height pixels.
struct timer_camera {
    matrix view = matrix::identity(); // world to view, row vectors, z looking forward
    float vertical_fov = 50.625f;     // degrees
    float aspect = -1.0f;             // -1: the screen's
    float near_distance = 0.1f;
    float width = 0.0f, height = 0.0f;
};

// One text of the face as the screen shows it: its centre and its height in pixels.
struct timer_text_place {
    std::string text;
    float x = 0.0f, y = 0.0f, size = 0.0f;
};

// Where a world point lands on the camera's screen, with the height in pixels of a text size_world
// high there. A surface three or more times as wide as high (three monitors) projects on its
// centre third. False behind the near plane or without a screen.
bool timer_project(const vec3f& at, float size_world, const timer_camera& c, float fov_factor,
                   timer_text_place& out);

class timer_display {
  public:
    virtual ~timer_display() { tick_sound_cancel(); }
    virtual bool face_create();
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
    virtual void set_light_bone(uint32_t level);
    // The skeleton the face's bones and locators are found on; none draws nothing.
    virtual skeleton_instance* face_skeleton() const { return nullptr; }
    virtual timer_clock_reading local_clock() const;

    // Modes: 0 the local clock, 1 the filter's seconds, 2 a script's countdown.
    void update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, bool with_sound, uint8_t mode,
                uint32_t now);
    void set_time(uint32_t value) { face.start_value = face.shown_value = value; }
    // Hours or minutes first, then minutes or seconds, each as tens and units.
    void set_digits(uint32_t a, uint32_t b);
    // The four texts left to right, copied under the lock.
    void read_digits(std::string out[4]);
    // Whether the digits are drawn this frame: under a minute of filter the settled digits blink.
    bool digits_shown() const;
    // The colour of the current mode, packed as alpha, red, green, blue.
    uint32_t colour(uint32_t filter, uint32_t filter_alt, uint32_t clock, uint32_t countdown) const;
    void tick_sound_cancel() { face.tick_sound.release(); }
    // The face's texts placed for the camera: each digit not empty at its locator and, while the
    // colon shows, the separator at "locator_text"; nothing while the settled digits blink off.
    // Kept under the lock for the draw; how many landed on the screen.
    uint32_t place_texts(const timer_camera& c);
    // The placed texts and their colour, copied under the lock.
    uint32_t read_placed(timer_text_place out[5], uint32_t& argb);

    named_lock lock{"caption"};
    timer_text_place placed[5];
    uint32_t placed_count = 0;
    uint32_t placed_colour = 0;
    std::string digits[4];
    timer_face_values face;
    uint32_t blink_time = 0;
    uint8_t blink = 0;
    uint8_t mode = 0;
    uint32_t renders = 0;
};

class timer_dial {
  public:
    virtual ~timer_dial() { face.tick_sound.release(); }
    virtual bool face_create();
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
    virtual void set_light_bone(uint32_t level);
    virtual skeleton_instance* face_skeleton() const { return nullptr; }
    virtual timer_clock_reading local_clock() const;

    // The clock hands at most twice a second, then the timer hand's count.
    void update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, bool with_sound, uint32_t now);
    void set_time(uint32_t value) { face.start_value = face.shown_value = value; }

    timer_face_values face;
    uint32_t refresh_time = 0;
};

// Packs a colour given as red, green, blue and alpha integers; only the low byte of each counts.
uint32_t timer_pack_colour(int32_t r, int32_t g, int32_t b, int32_t a);

// The dial's hand values on the twelve marks: "sec", "min", "hour".
void timer_dial_hands(uint32_t seconds, uint32_t minutes, uint32_t hours, float out[3]);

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
