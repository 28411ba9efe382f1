// The player map's first-person item: its own copy of the task texts, kept under a lock of its
// own because the page pass reads them while the game updates the map, their layout onto the
// right page (shrunk until they fit, never below half size), and the compass's way direction.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "game/devices/hud_wick.h"
#include "animation/skeleton/skeleton.h"
#include "game/items/chud_item.h"

struct ui_text_run;

// The page's type sizes and gaps, in 1/768 units.
struct map_page_style {
    uint8_t header_font_size = 32;
    uint8_t header_offset = 16;
    uint8_t task_font_size = 24;
    uint8_t task_offset = 8;
    uint8_t line_spacing = 4;
};

// What the page layout needs of the text services: a key's text (empty: the key has none) and
// one text broken into lines of that height across a page one unit wide, each line's offset
// from the text's top in the same units.
class map_text_layouter {
  public:
    virtual str_shared resolve(const str_shared& key) = 0;
    virtual void lay_out(const str_shared& text, float height, uint32_t line_spacing,
                         u_vector<ui_text_run>& out) = 0;

  protected:
    ~map_text_layouter() = default;
};

// The interface's own text services, or nothing laid out without them.
map_text_layouter& default_map_text_layouter();

// One line of a laid-out text, in the page's normalised coordinates (-1 to 1 both ways).
struct map_page_line {
    str_shared text;
    float x = 0.0f, y = 0.0f;
};

// One task text as the page shows it: its key, its text once resolved (reset to the key by a
// language change), 1 for a header, its sort key and its lines.
struct map_page_text {
    str_shared key;
    str_shared text;
    uint8_t type = 0;
    uint8_t order = 0;
    u_vector<map_page_line> lines;
    uint32_t line_count = 0;
};

// The texts top down from 0.1, each at its type's size and after its type's gap; while the
// column reaches 1.7 or more, all are laid out again 5% smaller, down to 55%. Answers the scale
// the page is drawn at: 0.5 when even 55% did not fit.
float layout_map_page(u_vector<map_page_text>& texts, const map_page_style& style,
                      map_text_layouter& layouter);

class player_map_hud : public chud_item, public motion_event_receiver {
  public:
    explicit player_map_hud(const void* source_section);
    ~player_map_hud() override;
    // The model's motion events go to the map that shows it (its flame's start and stop).
    void on_motion_event(uint32_t event, uint32_t motion_id) override;
    player_map_hud* as_map_hud() override { return this; }
    // The compass needle's sequence ("arrow", turned by the "pointer" parameter) runs on a channel
    // of its own for as long as the model is there, beside the map's own motions.
    bool create_visual() override;
    void destroy_visual() override;
    // The needle's bearing on the page as its bone stands this frame.
    void update_matrices() override;

    // A new copy of the map's texts, in their order; marks the copy made.
    template <class Text> void copy_texts(const u_vector<Text>& from) {
        lock_guard<spin_lock> g(texts_lock);
        texts.clear();
        for (uint32_t i = 0; i < from.size(); ++i) {
            map_page_text* t = texts.push_back(map_page_text{});
            if (!t) break;
            t->key = from[i].key;
            t->type = from[i].type;
            t->order = from[i].order;
        }
        copied = true;
        laid_out = false;
    }
    // The texts shown are looked up again (the language changed): each goes back to its key.
    void invalidate_texts();
    // Lays the copy out when it changed since the last layout; true when it did.
    bool layout_texts(map_text_layouter& layouter);
    uint32_t line_total() const;
    // The render side's page pass: the laid-out lines drawn in black onto the paper of the right
    // page's target, at the scale of the layout. Nothing before the first layout.
    void render_texts() override;
    // The same through the drawing calls given (the pass, and tests with their own).
    struct page_canvas {
        virtual bool begin(uint32_t paper_argb) = 0;
        // The named texture over the whole target of side pixels.
        virtual void image(const str_shared& texture, float side) = 0;
        virtual void line(const str_shared& text, float x, float y, uint32_t argb, float size) = 0;
        virtual void end() = 0;

      protected:
        ~page_canvas() = default;
    };
    // Answers the lines drawn, or -1 when no pass began.
    int32_t draw_page(page_canvas& canvas);
    static constexpr uint32_t paper_argb = 0xFFE8D8A8u;
    // The right page's own picture under the texts (the record's "map_texture", given once the
    // map is first drawn); plain paper while empty.
    str_shared page_source;
    static constexpr uint32_t ink_argb = 0xFF000000u;
    // Each layout's number, the one the last drawn page showed (both under the lock), and the
    // last one the pass told of.
    uint32_t layout_serial = 0;
    uint32_t drawn_serial = 0;
    uint32_t logged_serial = 0;

    map_page_style style;
    spin_lock texts_lock;
    u_vector<map_page_text> texts;
    bool copied = false;
    bool laid_out = false;
    float page_scale = 1.0f;
    // The compass: the owner's direction to its way point this frame, valid while has_way.
    vec4f way_dir = {0.0f, 0.0f, 0.0f, 0.0f};
    bool has_way = false;
    // The needle's channel (-1: none), its bone and its bearing on the page: degrees clockwise
    // from the page's top, -1 before the first posed frame or without the bone.
    int32_t needle_channel = -1;
    uint16_t needle_bone = 0xFFFF;
    uint16_t page_bone = 0xFFFF;
    float needle_degrees = -1.0f;

    // The flame of the lighter held over the map: made from the record once the item knows it,
    // at the model's wick point (a bone or locator of the record's name, else the model's root).
    void set_wick(const wick_params* p);
    // The wick's world point as the model is posed and placed this frame; false without a model.
    bool wick_point(vec3f& out) const;
    // Lit at the wick and placed at once; put out; the frame's lean (the way this frame's, so a
    // way point gone stops leaning it at once). None of them does anything without a frame view.
    bool light_flame();
    void put_out_flame() { wick.put_out(); }
    void update_flame(float dt);
    hud_wick wick;
    uint16_t wick_bone = 0xFFFF;
    const skeleton_instance* wick_model = nullptr;
};

// The drawn frame's camera as the flame takes it; false before a frame was drawn.
bool frame_wick_view(wick_view& v);

// The bearing, in degrees clockwise from the page's top (0 to 360), of a needle whose model-space
// transform is given, on a page whose transform is given: the needle points along its own y.
float needle_bearing(const matrix& needle, const matrix& page);
