/*
 * Runs the visible side of the map held in the hands: its page of texts, its needle and its
 * lighter flame. Texts are laid out once they are copied, at the largest scale that fits, then
 * drawn into a view target; invalidating them starts this again. The page's texts and serials are
 * handled under texts_lock, and the serials tell a new layout from one already logged. Bones, the
 * needle's channel and the event listener belong to one model, so they are taken when the visual
 * is created and dropped before it goes.
 */
#include "game/devices/player_map_hud.h"

#include "core/log/log.h"
#include "game/game_ui.h"
#include "game/session/loading/loading_screen_settings.h"
#include "urender/front/crender.h"
#include "core/console/console_var.h"
#include "game/entity/placement/attach_point.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "game/items/item_classes.h"
#include "urender/models/render_model.h"
#include "core/math/matrix.h"

#include <cmath>

extern console_var<int32_t> hud_anim_debug;

namespace {
// The column's top and the depth at which the page is full, in the page's 0 to 2 height.
constexpr float page_top = 0.1f;
constexpr float page_full = 1.7f;
// Scales in twentieths: laid out from full size down to 11/20; 10/20 is drawn when nothing fit.
constexpr int scale_steps = 20;
constexpr int least_laid_out = 11;

// Without an installed game UI it finds no text and lays out no lines, so the page keeps its keys
// but shows nothing.
class ui_map_text_layouter final : public map_text_layouter {
  public:
    str_shared resolve(const str_shared& key) override {
        game_ui* ui = game_ui_installed();
        return ui ? ui->translate(key) : str_shared();
    }
    void lay_out(const str_shared& text, float height, uint32_t line_spacing,
                 u_vector<ui_text_run>& out) override {
        game_ui* ui = game_ui_installed();
        // Deep enough that no line is cut: the page measures what overflows.
        if (ui) ui->layout_text(text, vec4f{0.0f, 0.0f, 1.0f, 1000.0f}, height, line_spacing, 0, out);
    }
};

// Stacks the texts down the page at scale s and returns the depth reached. Depth runs from 0 to 2
// while lines are stored from -1 to 1, so a first line at the top, 0.1, is kept at -0.9. A font
// size of 24 at full scale is 24 / 768 = 0.03125 of the page, and three such lines move y on by
// 0.1875. The gaps between texts do not shrink with s.
float lay_out_at(u_vector<map_page_text>& texts, const map_page_style& style, map_text_layouter& layouter,
                 float s) {
    float y = page_top;
    u_vector<ui_text_run> runs;
    for (uint32_t i = 0; i < texts.size(); ++i) {
        map_page_text& t = texts[i];
        const bool header = t.type == 1;
        const float h = float(header ? style.header_font_size : style.task_font_size) * s / 768.0f;
        if (i != 0) y += float(header ? style.header_offset : style.task_offset) / 768.0f;
        // A text once found stays in the entry, so the tries at smaller scales do not look it up
        // again.
        if (t.text.empty()) {
            const str_shared found = layouter.resolve(t.key);
            // A key without a text of the language shows as it is.
            t.text = found.empty() ? t.key : found;
        }
        // Emptied for each text, or one that gets no layout would repeat the lines of the text
        // before it.
        runs.clear();
        if (!t.text.empty()) layouter.lay_out(t.text, h, style.line_spacing, runs);
        t.lines.clear();
        for (uint32_t l = 0; l < runs.size(); ++l)
            if (map_page_line* line = t.lines.push_back(map_page_line{})) {
                line->text = runs[l].text;
                line->x = runs[l].x * 2.0f - 1.0f;
                line->y = y - 1.0f + runs[l].y * 2.0f;
            }
        // Counted from the runs, not the stored lines, so the depth holds even if a line could not
        // be added.
        t.line_count = runs.size();
        y += float(t.line_count) * 2.0f * h;
    }
    return y;
}
} // namespace

map_text_layouter& default_map_text_layouter() {
    static ui_map_text_layouter layouter;
    return layouter;
}

// Tries 1.0, 0.95 and so on down to 0.55 and keeps the first whose depth stays under page_full. If
// none does, 0.5 is returned without another layout: the lines keep their places from 0.55 and are
// drawn smaller.
float layout_map_page(u_vector<map_page_text>& texts, const map_page_style& style,
                      map_text_layouter& layouter) {
    for (int k = scale_steps; k >= least_laid_out; --k) {
        const float s = float(k) / float(scale_steps);
        if (lay_out_at(texts, style, layouter, s) < page_full) return s;
    }
    return float(least_laid_out - 1) / float(scale_steps);
}

player_map_hud::player_map_hud(const void* source_section) : chud_item(source_section) {}

namespace {
// The model's motion player hands its events to listener (null: to nobody); a listener other than
// expected is left in place.
void hear_events(render_model* model, motion_event_receiver* listener, motion_event_receiver* expected) {
    skeleton_instance* k = model ? model->get_skeleton() : nullptr;
    simple_skeleton* player = k ? k->simple() : nullptr;
    if (!player || player->event_listener() != expected) return;
    player->set_event_listener(listener);
}
} // namespace

// The model may outlive this item, so it must not keep a listener that is gone.
player_map_hud::~player_map_hud() {
    hear_events(model.get(), nullptr, this);
}

// Turns the event's number into its name and time through the motion's own list, the first match
// winning, and hands it to the owning item. For the map this is how a motion lights the flame or
// puts it out.
void player_map_hud::on_motion_event(uint32_t event, uint32_t motion_id) {
    const ::skeleton* s = instance ? instance->get_skeleton() : nullptr;
    const ::skeleton::motion* m = s ? s->get_motion(uint16_t(motion_id)) : nullptr;
    inventory_item* owner = uobject_cast<inventory_item>(owner_link.get<uobject>());
    if (!m || !owner) return;
    for (const motion_event& e : m->events)
        if (e.value == event) return owner->on_hud_motion_event(e.name, e.time);
}

// The needle's y axis measured along the page's right and up axes, in degrees clockwise from up:
// pointing right gives 90, left gives -90 and so 270. A needle square to the page has no bearing
// and gives 0.
float needle_bearing(const matrix& needle, const matrix& page) {
    const float* y = needle.m[1];
    const float right = y[0] * page.m[0][0] + y[1] * page.m[0][1] + y[2] * page.m[0][2];
    const float up = y[0] * page.m[1][0] + y[1] * page.m[1][1] + y[2] * page.m[1][2];
    if (right == 0.0f && up == 0.0f) return 0.0f;
    float d = std::atan2(right, up) * 57.29578f;
    if (d < 0.0f) d += 360.0f;
    // A tiny negative angle plus 360 can round to exactly 360, which is brought back to 0.
    return d >= 360.0f ? d - 360.0f : d;
}

bool player_map_hud::create_visual() {
    if (!chud_item::create_visual()) return false;
    hear_events(model.get(), this, nullptr);
    needle_bone = attach_point_id(instance, str_shared("arrow"));
    page_bone = attach_point_id(instance, str_shared("map_body"));
    // Negative means not known yet; the owner reports the needle only from 0 up.
    needle_degrees = -1.0f;
    const int32_t seq = find_sequence(str_shared("arrow"));
    needle_channel = seq >= 0 ? start_channel(seq, false, false, 0xFFFFFFFFu, delegate()) : -1;
    // The same record again, to find its bone in the new model.
    set_wick(wick.params);
    return true;
}

// Makes the light anew only for another record, or for one that has no light yet. Clearing
// wick_model then forces the bone lookup, as the new record may name another bone.
void player_map_hud::set_wick(const wick_params* p) {
    if (p != wick.params || (p && !wick.light)) {
        wick.create(p);
        wick_model = nullptr;
    }
    // The point is looked up once per model, not by name every frame.
    if (instance == wick_model) return;
    wick_model = instance;
    wick_bone = 0xFFFF;
    if (!instance) return;
    if (p && !p->wick_bone.empty()) wick_bone = attach_point_id(instance, p->wick_bone);
    // An empty or unknown name falls back to the root bone, so the flame still has a place on the
    // model.
    if (wick_bone == 0xFFFF) wick_bone = instance->root_bone();
}

bool player_map_hud::wick_point(vec3f& out) const {
    if (!instance) return false;
    matrix local = matrix::identity();
    // Without the attach point the model's own origin serves; local is set again in case the
    // failed call changed it.
    if (!attach_point_xform(instance, wick_bone, local)) local = matrix::identity();
    const matrix w = matrix_mul(local, world_transform);
    out = {w.m[3][0], w.m[3][1], w.m[3][2]};
    return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

bool frame_wick_view(wick_view& v) {
    if (!g_render) return false;
    const view_state& fv = g_render->frame_view();
    // Written as a negation so that a NaN distance counts as no view as well; v is then left
    // untouched.
    if (!(fv.far_distance > fv.near_distance)) return false;
    v.position = fv.position;
    v.direction = fv.direction;
    v.up = fv.normal;
    v.right = fv.right;
    return true;
}

// False when there is no light, no usable point or no frame view; nothing is switched in those
// cases.
bool player_map_hud::light_flame() {
    vec3f at;
    wick_view v;
    if (!wick.light || !wick_point(at) || !frame_wick_view(v)) return false;
    wick.light_up(at, v);
    return wick.is_lit();
}

void player_map_hud::update_flame(float dt) {
    // The way set by the owner's update_pointer is passed on even while the flame is out.
    wick.has_way = has_way;
    wick.way_dir = way_dir;
    vec3f at;
    wick_view v;
    if (wick.is_lit() && wick_point(at) && frame_wick_view(v)) wick.update(dt, at, v);
}

void player_map_hud::destroy_visual() {
    if (needle_channel >= 0) stop_channel(uint32_t(needle_channel), 3.4028235e37f);
    needle_channel = -1;
    needle_bone = page_bone = 0xFFFF;
    needle_degrees = -1.0f;
    wick.put_out();
    wick_bone = 0xFFFF;
    wick_model = nullptr;
    // Done before the base class, while the model is still at hand.
    hear_events(model.get(), nullptr, this);
    chud_item::destroy_visual();
}

// Both points must be found: the needle's angle means nothing without the page it is measured on.
void player_map_hud::update_matrices() {
    matrix needle, page;
    if (!attach_point_xform(instance, needle_bone, needle) ||
        !attach_point_xform(instance, page_bone, page)) {
        needle_degrees = -1.0f;
        return;
    }
    needle_degrees = needle_bearing(needle, page);
}

// Emptying the texts makes the next layout look up their keys again; clearing laid_out alone would
// lay out the old words.
void player_map_hud::invalidate_texts() {
    lock_guard<spin_lock> g(texts_lock);
    for (map_page_text& t : texts)
        t.text = str_shared();
    laid_out = false;
}

// True only when a new layout was made. Nothing happens before the texts are copied or while the
// last layout holds.
bool player_map_hud::layout_texts(map_text_layouter& layouter) {
    lock_guard<spin_lock> g(texts_lock);
    if (laid_out || !copied) return false;
    page_scale = layout_map_page(texts, style, layouter);
    laid_out = true;
    ++layout_serial;
    return true;
}

uint32_t player_map_hud::line_total() const {
    uint32_t n = 0;
    for (const map_page_text& t : texts)
        n += t.line_count;
    return n;
}

// Returns the number of lines drawn, or -1 when there is no layout or the canvas does not open;
// end is not called then.
int32_t player_map_hud::draw_page(page_canvas& canvas) {
    lock_guard<spin_lock> g(texts_lock);
    if (!laid_out || !canvas.begin(paper_argb)) return -1;
    // The lines' places are the page's -1 to 1 both ways; a line is its height of the target.
    constexpr float side = float(crender::view_target_size);
    // Drawn first, so that the texts lie over it.
    if (!page_source.empty()) canvas.image(page_source, side);
    int32_t drawn = 0;
    for (const map_page_text& t : texts) {
        // Must match the height used in lay_out_at, or the lines would no longer fit their
        // spacing.
        const float h =
            float(t.type == 1 ? style.header_font_size : style.task_font_size) * page_scale / 768.0f;
        for (const map_page_line& l : t.lines) {
            if (l.text.empty()) continue;
            // From -1 to 1 into pixels: a y of -0.9 lands at 0.05 of the side.
            canvas.line(l.text, (l.x + 1.0f) * 0.5f * side, (l.y + 1.0f) * 0.5f * side, ink_argb, h * side);
            ++drawn;
        }
    }
    canvas.end();
    drawn_serial = layout_serial;
    return drawn;
}

void player_map_hud::render_texts() {
    struct front_canvas final : page_canvas {
        crender& r;
        game_ui& ui;
        front_canvas(crender& front, game_ui& u) : r(front), ui(u) {}
        bool begin(uint32_t paper) override {
            matrix screen;
            render_cmd_list::screen_projection(screen, crender::view_target_size, crender::view_target_size);
            // Sends drawing to the view target until end passes null; a refusal here becomes
            // draw_page's -1.
            return r.render_view(&screen, paper);
        }
        void image(const str_shared& texture, float side) override {
            ui.draw_image_px(texture, 0.0f, 0.0f, side, side, 0xFFFFFFFFu);
        }
        void line(const str_shared& text, float x, float y, uint32_t argb, float size) override {
            ui.draw_text_px(text, x, y, argb, size);
        }
        void end() override { r.render_view(nullptr); }
    };
    crender* r = g_render;
    game_ui* ui = game_ui_installed();
    if (!r || !ui) return;
    front_canvas canvas(*r, *ui);
    const int32_t lines = draw_page(canvas);
    // One log line for each layout. With the console variable off the serial is not marked as
    // logged, so turning it on later still reports the current page.
    if (lines < 0 || drawn_serial == logged_serial || !hud_anim_debug.get()) return;
    logged_serial = drawn_serial;
    log_printf("* [map] page drawn into %s: %d lines at scale %.2f", crender::view_target_name, int(lines),
               double(page_scale));
}
