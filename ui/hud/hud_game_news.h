// hud_game_news: the news ticker a level script runs on an object in the world, a line of the
// game's general hints ("general_hint_1", "general_hint_2", ... up to the first missing key, those
// holding markup left out, shuffled) scrolling sideways across a stretch of the object's surface and
// fading in and out at its ends. The text lies in the plane of a bone, locator or aux bone of the
// object's model ("locator_center"), a 1024 x 768 text space mapped onto the unit square of the
// carrier's X-Y plane, centred on it and mirrored in both axes; a carrier the model lacks puts it at
// the model's origin.
//
// Positions along the line are ticker units: the 1024-unit width of the text space spans 2.0.
// `active_zone` x is the stretch's high end, y its low end; text scrolls from the high end down at
// `text_speed` units a second, one text on the line at a time, `interval` plus the stretch apart,
// and the pass starts over after the last.
//
// Threads: start, stop, fill and update on the game thread (update copies the object's placement);
// draw on the render thread. The lock "news_lock" guards the shown items, the hand-over of the text
// list and the copied placement; fill writes the list unlocked and sets `pending` last.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"

class archive_stream;

// What the ticker asks of the game (tests give their own).
class hud_news_world {
  public:
    // The engine clock, milliseconds.
    virtual uint32_t clock_ms() = 0;
    // The object's world transform and the carrier's transform in the model (identity when the
    // model has no such name), read under the object's owner lock; false once the object is gone.
    virtual bool placement(const weak_ref& object, const str_shared& carrier, matrix& world,
                           matrix& local) = 0;
    // The text of a string-table key (empty: the table has none).
    virtual str_shared text_of(const char* key) = 0;
    // A step of the engine's random sequence (15 bits).
    virtual uint32_t random_step() = 0;

  protected:
    ~hud_news_world() = default;
};

// What drawing the ticker asks of the font (the render side gives the running game's).
class hud_news_canvas {
  public:
    // The width of a text at the ticker's font and size, virtual units (768 the screen height).
    virtual float width(const char* text) = 0;
    // One character at the pen (ticker units, y down), in the colour.
    virtual void print(float x, float y, uint32_t colour, const char* text) = 0;

  protected:
    ~hud_news_canvas() = default;
};

struct news_item {
    str_shared text;
    float x = 0.0f, y = 0.0f;
};

class hud_game_news {
  public:
    hud_game_news();
    hud_game_news(const hud_game_news&) = delete;
    hud_game_news& operator=(const hud_game_news&) = delete;

    // "ui.game_news", keys in order: "font_color" (vec4i), "font_name", "font_size", "max_news",
    // "left_alpha_zone", "right_alpha_zone", "locator_tl", "locator_br", "locator_center",
    // "text_speed", "active_zone" (vec4f), "interval". Leaves the ticker inactive.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;

    // Runs the ticker on the object; whether any text was found.
    bool start(const weak_ref& object, hud_news_world& world);
    // The shown items go; the text list stays.
    void stop();
    // Each frame while active: the object's placement and the clock.
    void update(hud_news_world& world);
    // The hints into the text list, shuffled; whether it holds any.
    bool fill(hud_news_world& world);

    // The text transform for a frame: the text space onto the carrier, the carrier in the model,
    // the model in the world, the view and the projection (row vectors); false while inactive or
    // with nothing to place it on.
    bool text_transform(const matrix& view, const matrix& projection, matrix& out);
    // Draws the scrolling text through the canvas; how many characters were printed.
    uint32_t draw(hud_news_canvas& canvas);
    // One text at the pen with the fade bands; whether any character was printed.
    bool draw_text(hud_news_canvas& canvas, float a, float b, const char* text, uint32_t& printed);
    // The opacity of a character starting at a (1 inside, falling to 0 across the fade bands).
    float opacity_at(float a, float g) const;

    bool active() const { return active_.load(std::memory_order_acquire); }
    uint32_t shown_items();
    uint32_t texts_listed() const { return texts_.size(); }
    const weak_ref& object() const { return object_; }

    uint32_t font_color = 0xFFFFFFFFu;
    str_shared font_name;
    float font_size = 20.0f;
    uint32_t max_news = 0;
    float left_alpha_zone = 0.0f;
    float right_alpha_zone = 0.0f;
    float text_speed = 0.0f;
    float interval = 0.0f;
    vec4f active_zone{1.0f, -1.0f, 0.0f, 0.0f};
    str_shared locator_tl, locator_br, locator_center;

  private:
    std::atomic<bool> active_{false};
    uint32_t now_ = 0;
    weak_ref object_;
    matrix start_xform_;
    matrix current_xform_;
    matrix carrier_xform_;
    bool placed_ = false;
    std::atomic<bool> pending_{false};
    u_vector<str_shared> texts_;
    named_lock lock_{"news_lock"};
    uint32_t scroll_start_ = 0;
    u_vector<news_item> items_;
};

// The key of hint n ("general_hint_%d").
void hud_news_hint_key(uint32_t n, char (&out)[32]);
