/*
 * Drives the player's first-person arms and two wrist timers, from binding their records to
 * showing, updating and saving them. The set runs its parts in a fixed order, arms first, and the
 * timers then hang on the arms' visual by a locator and take its world transform. A part compares
 * whether it is wanted with visual_wanted and calls show only when the two differ, and its visual
 * is built through acquire_hud_item and make_visual. Timer visuals pass the owner's wrist reading
 * on to a digital display or an analogue dial. Records must be bound before a part can make a
 * visual, since acquire_hud_item gives null without params.
 */
#include "game/player/player_hud_objects.h"

#include <cstring>

#include <string>

#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "game/entity/placement/attach_point.h"
#include "engine/shell/cengine.h"
#include "game/game_ui.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "urender/front/view_state.h"
#include "game/player/player_classes.h"
#include "urender/front/crender.h"

player_hud_object::player_hud_object(cplayer* p) : owner(p), fsm(p) {}

extern console_var<int32_t> hud_anim_debug;

// The record is held const, but its binding changes as the item is taken and released, hence the
// casts here and in release_hud_item. make_visual is handed down as a callback, so a new item is
// built only if the binding calls for one.
chud_item* player_hud_object::acquire_hud_item(void*) {
    if (!params || !owner) return nullptr;
    hud_block& b = const_cast<player_hud_params*>(params)->hud;
    return b.binding.acquire(owner,
                             [&]() { return b.binding.get_hud_item([&]() { return make_visual(b); }); });
}

void player_hud_object::release_hud_item(void*, chud_item*) {
    if (params) const_cast<player_hud_params*>(params)->hud.binding.release();
}

// The owner must be alive and be the level's own player. A level with no view entity counts as
// looking through the player's eyes; viewing any other entity does not.
bool player_hud_object::in_first_person() const {
    if (!owner || !owner->is_alive() || !g_level || g_level->player_entity() != owner) return false;
    const uobject* viewed = g_level->view_entity();
    return !viewed || viewed == owner;
}

// show runs only on a change of the wanted state, not every frame. The frame time argument goes
// unused because the animation is advanced against the absolute game clock.
void player_hud_object::update(uint32_t) {
    const bool wanted = in_first_person();
    if (wanted && !visual_wanted) {
        show(true);
    } else if (!wanted && visual_wanted) {
        show(false);
        shown = 0;
    }
    item_anim::update(g_engine.timer.game_ms);
}

// The item is made from the record first and then given the suit's model, so the suit replaces
// only the model while the rest still comes from the record. Without either model nothing is made.
chud_item* player_arms::make_visual(hud_block&) {
    player_hud_params& record = *const_cast<player_hud_params*>(params);
    render_model* m = arms_model();
    if (!m) return nullptr;
    chud_item* v = hud_maker<player_arms_hud>::make(record);
    if (!v) return nullptr;
    if (suit_model) v->model = suit_model;
    // The arms' camera tracks are the player's.
    v->owner_link = owner->get_self_ref();
    return v;
}

render_model* player_arms::arms_model() const {
    if (suit_model) return suit_model.get();
    return params ? params->hud.visual.hud_visual.get() : nullptr;
}

str_shared player_arms::arms_model_name() const {
    if (suit_model) return suit_model_name;
    return params ? params->hud.visual.hud_visual_name : str_shared();
}

void player_arms::on_visual_created() {
    const str_shared model = arms_model_name();
    log_printf("* [player] first-person arms shown: %s, %s", model.c_str() ? model.c_str() : "",
               visual && visual->follows_others ? "following the hands' items" : "on their own");
}

// Say the record names model A and the arms wear suit B. Loading A takes the suit off, loading B
// leaves the model alone, and loading C goes through set_suit. A null section leaves the name
// empty, which also changes no model, but the animation is reset in every case.
void player_arms::load_config(archive_stream* section) {
    str_shared name;
    if (section) io(*section, "suit_visual", io_tagged(archive_string_kind::ref_model, name));
    // None named keeps the model the arms show; the record's own name takes a suit's off.
    const str_shared own = params ? params->hud.visual.hud_visual_name : str_shared();
    if (!name.empty() && name == own && suit_model) {
        // The visual is released while the suit's model is still held, and the reference is
        // dropped after it.
        release_visual();
        suit_model.reset();
        suit_model_name = str_shared();
    } else if (!name.empty() && name != arms_model_name() && g_render) {
        set_suit(name, g_render->model_with_modificators(name.c_str(), 1));
    }
    reset_animation();
}

void player_arms::save_config(archive_stream& ar) {
    // The record's own model goes without a name, as a level's configuration holds it.
    str_shared name = suit_model ? suit_model_name : str_shared();
    io(ar, "suit_visual", io_tagged(archive_string_kind::ref_model, name));
}

// The name is compared with what the arms show now, suit or record, so asking for the same model
// again does not rebuild the visual. Clearing visual_wanted makes the next update see a fresh
// change to wanted and call show(true), which is what brings the arms back with the new model.
bool player_arms::set_suit(const str_shared& name, const ref_ptr<render_model>& model) {
    // Models are told apart by name: until the model files load every request is a model of its own.
    if (name.empty() || !model || name == arms_model_name()) return false;
    release_visual();
    suit_model = model;
    suit_model_name = name;
    // The suits' models are made ready for the arms that now wear them.
    if (g_level) g_level->bind_suit_models(model.get(), nullptr);
    // Made again from the new model when next wanted.
    visual_wanted = false;
    shown = 0;
    if (hud_anim_debug.get()) log_printf("* [player] first-person arms take the suit's %s", name.c_str());
    return true;
}

player_hud_objects::player_hud_objects(cplayer* p) : owner(p), arms(p), timer(p), timer_ulmar(p) {}

// Parts keep pointers into the caller's array, so it must outlive the binding. Each pointer is
// cleared first, which leaves a part without a matching section unbound. The search does not stop
// at a match, so if two records share a section name the later one is used.
void player_hud_objects::bind_params(const player_hud_params* from, uint32_t n) {
    records = from;
    for (player_hud_object* o : objects) {
        o->params = nullptr;
        for (uint32_t i = 0; from && i < n; ++i)
            if (std::strcmp(from[i].section, o->params_section()) == 0) o->params = &from[i];
    }
}

void player_hud_objects::apply_class_params() {
    for (player_hud_object* o : objects)
        o->apply_class_params();
}

void player_hud_objects::destroy() {
    for (player_hud_object* o : objects)
        o->destroy();
}

bool player_hud_objects::io_config(archive_stream& ar) {
    // When reading, a missing section reaches load_config as null, and each part must accept that.
    // Writing goes to the archive itself, straight after the section start.
    for (player_hud_object* o : objects) {
        // A writer's section start is nothing in plain archives and the key the reader checks in
        // keyed ones.
        auto s = io_section(ar, 0, o->section_name());
        if (ar.is_writer())
            o->save_config(ar);
        else
            o->load_config(s.get());
    }
    return !ar.failed();
}

void player_hud_objects::update(uint32_t frame_ms) {
    for (player_hud_object* o : objects)
        o->update(frame_ms);
}

// ---- the wrist timers in first person ------------------------------------------------------------

timer_hud_visual::timer_hud_visual(const void* record) : chud_item(record) {
    light.outer = this;
    const player_hud_params* r = this->record();
    light.set_params(r ? &r->light : nullptr);
}

timer_hud_visual::~timer_hud_visual() = default;
timer_hud_visual::light_part::~light_part() = default;

// The glow is switched on only after the base visual was made; a failed base returns with it still
// off.
bool timer_hud_visual::create_visual() {
    if (!chud_item::create_visual()) return false;
    light.switch_on();
    return true;
}

// The face's tick is cancelled before the base visual goes. Clearing the cached skeleton and id
// makes the next visual look its locator up again rather than reuse an id from arms that may have
// changed.
void timer_hud_visual::destroy_visual() {
    face_tick_cancel();
    chud_item::destroy_visual();
    light.switch_off();
    locator_skeleton = nullptr;
    locator_id = 0xFFFF;
}

void timer_hud_visual::update_matrices() {
    light.place(world_transform);
}

// Only levels 2 and 3 light the glow: going from 1 to 2 turns it on, while 2 to 3 leaves it as it
// was and logs nothing. The face's light bone is told the level on every call.
void timer_hud_visual::set_visibility_level(uint32_t level) {
    const uint8_t was = light.active;
    light.set_active(level == 2 || level == 3);
    face_light_bone(level);
    if (light.active != was && hud_anim_debug.get())
        log_printf("* [timer] first-person: glow %s at light level %u", light.active ? "up" : "down", level);
}

// The order of fields here is the saved layout. player_timer_part::skip_visual_state reads the
// same two values after the item's state, so the two must change together.
bool timer_hud_visual::io_state(archive_stream& ar) {
    if (!chud_item::io_state(ar)) return false;
    timer_face_values& f = face_values();
    io(ar, "_filter_time", f.start_value);
    io(ar, "_adj_time", f.shown_value);
    return !ar.failed();
}

// Reads the face's values into locals and drops them, which moves the archive past a timer
// visual's state without needing a visual.
void player_timer_part::skip_visual_state(archive_stream& ar) {
    item_anim::skip_visual_state(ar);
    uint32_t start = 0, shown = 0;
    io(ar, "_filter_time", start);
    io(ar, "_adj_time", shown);
}

void timer_hud_visual::set_attach_locator(const str_shared& name) {
    if (name == locator) return;
    locator = name;
    locator_skeleton = nullptr;
    locator_id = 0xFFFF;
}

// The result is kept per skeleton pointer, including a failed lookup, so a locator the arms lack
// is not searched for every frame. Null arms or an empty name give 0xFFFF, which callers take as
// not attached.
uint16_t timer_hud_visual::attach_locator_id(const class skeleton* arms) {
    if (arms != locator_skeleton) {
        locator_skeleton = arms;
        locator_id = arms && !locator.empty() ? arms->find_locator(locator) : uint16_t(0xFFFF);
    }
    return locator_id;
}

player_timer_hud::player_timer_hud(const void* record) : timer_hud_visual(record) {
    display.outer = this;
    const player_hud_params* r = this->record();
    display.set_params(r ? &r->display : nullptr);
}

bool player_timer_hud::create_visual() {
    if (!timer_hud_visual::create_visual()) return false;
    display.face_create();
    return true;
}

void player_timer_hud::update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, bool with_sound,
                              uint8_t m) {
    display.update(target, alt_flag, frame_ms, with_sound, m, g_engine.timer.game_ms);
}

// A hidden timer passes a default camera instead of returning early, so place_texts still runs and
// can replace what was placed before.
uint32_t player_timer_hud::place_digits() {
    // The view the camera manager published for this frame.
    const view_state& v = g_engine.view;
    timer_camera c;
    c.view = v.view_matrix;
    c.vertical_fov = v.vertical_fov;
    c.aspect = v.aspect;
    c.near_distance = v.near_distance;
    c.width = float(g_engine.window.width);
    c.height = float(g_engine.window.height);
    // A hidden timer has nothing on the screen.
    return display.place_texts(shown ? c : timer_camera{});
}

// Works from the places stored by the last place_digits call and computes no camera of its own.
void player_timer_hud::draw_screen_texts() {
    game_ui* ui = game_ui_installed();
    if (!ui) return;
    timer_text_place t[5];
    uint32_t argb = 0;
    const uint32_t n = display.read_placed(t, argb);
    for (uint32_t i = 0; i < n; ++i) {
        // Centred on the locator: the text font's glyphs are about half as wide as high.
        const float w = float(t[i].text.size()) * t[i].size * 0.5f;
        ui->draw_text_px(str_shared(t[i].text.c_str()), t[i].x - w * 0.5f, t[i].y - t[i].size * 0.5f, argb,
                         t[i].size);
    }
}

namespace {
// The order is the hand index used throughout: show_clock sets 0 to 2 and show_timer sets 3. Each
// name is looked up both as an animation parameter and as a motion.
const char* const dial_hand_names[4] = {"sec", "min", "hour", "timer"};
// Stops a hand's channel at once.
constexpr float hand_stop_blend = 3.4e37f;
} // namespace

player_timer_ulmar_hud::player_timer_ulmar_hud(const void* record) : timer_hud_visual(record) {
    dial.outer = this;
    const player_hud_params* r = this->record();
    dial.set_params(r ? &r->dial : nullptr);
}

bool player_timer_ulmar_hud::create_visual() {
    if (!timer_hud_visual::create_visual()) return false;
    dial.face_create();
    const class skeleton* s = instance ? instance->get_skeleton() : nullptr;
    simple_skeleton* player = instance ? instance->simple() : nullptr;
    // Each hand's motion on the lowest channel nothing plays on (the sequences keep to 100 and up).
    uint32_t next = 0;
    // A hand can have a parameter but no motion, or the reverse, and a missing one does not stop
    // the others. The channel moves on only after a successful play, so a failed hand leaves its
    // channel to the next. With channel 0 taken and the rest free, four playable hands get 1, 2, 3
    // and 4.
    for (uint32_t i = 0; i < 4; ++i) {
        const str_shared hand(dial_hand_names[i]);
        parameter_index[i] = s ? s->find_param(hand) : uint16_t(0xFFFF);
        // An index past the skeleton's parameter list is treated the same as a parameter not
        // found.
        if (s && parameter_index[i] >= s->params().size()) parameter_index[i] = 0xFFFF;
        channel[i] = -1;
        const uint16_t m = s ? s->find_motion(hand) : uint16_t(0xFFFF);
        if (!player || m == 0xFFFF) continue;
        while (player->find_motion_on_channel(next, 0xFFFF))
            ++next;
        if (player->play(next, 0xFFFF, m, delegate(), 0, 0.0f, 0.0f, 0.0f)) channel[i] = int32_t(next++);
    }
    if (hud_anim_debug.get())
        log_printf("* [timer] first-person dial: hands on channels %d %d %d %d", int(channel[0]),
                   int(channel[1]), int(channel[2]), int(channel[3]));
    return true;
}

// Hands are stopped before the base call, while the instance's player can still be reached.
// Resetting each channel to -1 keeps a second call from fading a channel this timer no longer
// holds.
void player_timer_ulmar_hud::destroy_visual() {
    simple_skeleton* player = instance ? instance->simple() : nullptr;
    for (int32_t& c : channel) {
        if (player && c >= 0) player->fade_out(uint32_t(c), 0xFFFF, hand_stop_blend, false, false);
        c = -1;
    }
    timer_hud_visual::destroy_visual();
}

void player_timer_ulmar_hud::update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, bool with_sound,
                                    uint8_t) {
    dial.update(target, alt_flag, frame_ms, with_sound, g_engine.timer.game_ms);
}

void player_timer_ulmar_hud::set_hand(uint32_t hand, float value) {
    // The value is kept even when the model lacks the parameter, because the log reads the hands
    // from here.
    hands[hand] = value;
    const uint16_t i = parameter_index[hand];
    // The item's value array is checked too, since it can be shorter than the index found on the
    // skeleton.
    if (i == 0xFFFF || i >= anim_values.size()) return;
    anim_values[i] = vs_value();
    anim_values[i].set_fp32(value);
}

void player_timer_ulmar_hud::dial_part::show_clock(float seconds, float minutes, float hours) {
    float v[3];
    // Fractions are cut off before the hands are worked out, so 59.9 seconds counts as 59 and the
    // clock hands move in whole steps.
    timer_dial_hands(uint32_t(seconds), uint32_t(minutes), uint32_t(hours), v);
    for (uint32_t i = 0; i < 3; ++i)
        outer->set_hand(i, v[i]);
}

// params is used unchecked here and in the analogue part: acquire_hud_item has already turned away
// a null one.
chud_item* player_timer_digital::make_visual(hud_block&) {
    if (!params->hud.visual.hud_visual) return nullptr;
    return hud_maker<player_timer_hud>::make(*const_cast<player_hud_params*>(params));
}

chud_item* player_timer_ulmar_part::make_visual(hud_block&) {
    if (!params->hud.visual.hud_visual) return nullptr;
    return hud_maker<player_timer_ulmar_hud>::make(*const_cast<player_hud_params*>(params));
}

str_shared player_timer_part::attach_locator() const {
    // A disabled timer gives an empty name, which attach_locator_id turns into 0xFFFF, so the
    // timer is not placed. Otherwise a suit's locator wins over the record's.
    if (!enabled) return str_shared();
    // The suit the player wears may move the timer to a locator of its own.
    if (owner && g_level) {
        const str_shared suits = owner->suit_timer_locator();
        if (!suits.empty()) return suits;
    }
    return params ? params->attach_hud_loc : str_shared();
}

void player_timer_part::reattach() {
    // Without a visual nothing is stored; on_visual_created calls this again, so a suit changed in
    // the meantime still takes effect.
    if (timer_hud_visual* v = hud()) v->set_attach_locator(attach_locator());
}

bool player_timer_part::set_visibility_level(uint32_t level) {
    timer_hud_visual* v = hud();
    if (!v) return false;
    v->set_visibility_level(level);
    return true;
}

bool player_timer_part::set_timer(uint32_t seconds) {
    timer_hud_visual* v = hud();
    if (!v) return false;
    v->set_timer(seconds);
    return true;
}

namespace {

// Holds the reading as it stood before the face's update, so that log_reading can tell a change
// from a steady state.
struct wrist_reading_log {
    uint8_t mode;
    bool counting;
};

const char* face_mode_name(uint8_t mode) {
    return mode == 0 ? "clock" : mode == 1 ? "filter" : mode == 2 ? "countdown" : "?";
}

// What a watcher of the wrist sees change: the mode, a count starting and a count settling. The
// dial tells the same in its own words.
void log_reading(const wrist_reading_log& was, timer_hud_visual& v, uint8_t mode, uint32_t target,
                 bool dial) {
    if (!hud_anim_debug.get()) return;
    const char* who = dial ? "first-person dial" : "first-person";
    const timer_face_values& f = v.face_values();
    if (mode != was.mode) log_printf("* [timer] %s: mode %u (%s)", who, unsigned(mode), face_mode_name(mode));
    // The digital face in clock mode has no count to report; the dial goes on to the checks below
    // in every mode.
    if (mode == 0 && !dial) return;
    const bool counting = f.shown_value != f.start_value;
    if (counting && !was.counting)
        log_printf("* [timer] %s: counting up from %u to %u s", who, f.start_value, target);
    // Passes only on the frame where a running count reaches its end, that is, when the shown
    // value meets the start value again.
    if (!was.counting || counting) return;
    if (dial) {
        // The cast relies on the caller passing dial as true only for the analogue timer's visual.
        const player_timer_ulmar_hud& d = static_cast<const player_timer_ulmar_hud&>(v);
        log_printf("* [timer] first-person dial: timer hand at %.2f, clock hands %.2f %.2f %.2f",
                   double(d.hands[3]), double(d.hands[0]), double(d.hands[1]), double(d.hands[2]));
        return;
    }
    std::string digits[4];
    static_cast<player_timer_hud&>(v).display.read_digits(digits);
    log_printf("* [timer] first-person: reads %s%s:%s%s", digits[0].c_str(), digits[1].c_str(),
               digits[2].c_str(), digits[3].c_str());
}

// The digits placed at the face's locators: what a watcher of the screen reads there, told once a
// mode as its count settles.
void log_digits(player_timer_hud& v, uint8_t& told_mode) {
    // Placing comes before the debug check because the screen texts depend on it every frame,
    // whether or not anything is logged.
    const uint32_t n = v.place_digits();
    const timer_display& d = v.display;
    if (!hud_anim_debug.get() || d.mode == told_mode || d.face.shown_value != d.face.start_value) return;
    timer_text_place t[5];
    uint32_t argb = 0;
    const uint32_t got = v.display.read_placed(t, argb);
    std::string text;
    for (uint32_t i = 0; i < got; ++i)
        if (t[i].text != ":") text += t[i].text;
    // With the colon left out, 12:34 gathers as 1234 and is split again after two characters.
    // Fewer than four digits on screen returns without marking the mode as told, so a later frame
    // can still log it.
    if (text.size() != 4) return;
    told_mode = d.mode;
    log_printf("* [timer] first-person digits %s:%s at the face's locators, %u texts on screen, the first at "
               "%.0f %.0f, %.1f px high",
               text.substr(0, 2).c_str(), text.substr(2).c_str(), n, double(t[0].x), double(t[0].y),
               double(t[0].size));
}

} // namespace

void player_timer_part::on_visual_created() {
    reattach();
    last_mode = 0;
    // 0xFF stands for no mode told yet, so that mode 0, the clock, is also logged once for a new
    // visual.
    placed_mode = 0xFF;
    const str_shared at = attach_locator();
    log_printf("* [timer] first-person %s shown on the arms' \"%s\"", survival ? "dial" : "timer",
               at.c_str() ? at.c_str() : "");
}

// Replaces the base update rather than extending it, since being wanted also depends on the worn
// timer and the game mode. A disabled part returns before anything else, so it neither shows nor
// hides itself here.
void player_timer_part::update(uint32_t frame_ms) {
    if (!enabled) return;
    // The digital timer is the one worn outside survival games, the analogue one in them.
    const bool wanted = in_first_person() && owner->current_timer() && owner->survival_mode() == survival;
    if (wanted && !visual_wanted) {
        show(true);
    } else if (!wanted && visual_wanted) {
        show(false);
        shown = 0;
    }
    // A zero anim_end_time means no end is set, and the animation is then not finished from here.
    if (playing && anim_end_time && g_engine.timer.game_ms >= anim_end_time) finish();
    timer_hud_visual* v = hud();
    if (!v || !v->has_visual()) return;
    // Hung on the arms' locator: it moves with whatever the arms play.
    chud_item* arms = owner->hud_objects.arms.visual.get();
    const skeleton_instance* k = arms && arms->has_visual() ? arms->instance : nullptr;
    const uint16_t id = v->attach_locator_id(k ? k->get_skeleton() : nullptr);
    matrix local = matrix::identity();
    // A valid id implies a live arms skeleton, so the attach point is asked for only when there is
    // one to read.
    const bool placed = id != 0xFFFF && attach_point_xform(k, id, local);
    // The last column is forced to 0, 0, 0, 1, so the locator's matrix carries only the rotation,
    // scale and offset part into update_hud.
    for (int r = 0; r < 3; ++r)
        local.m[r][3] = 0.0f;
    local.m[3][3] = 1.0f;
    // Hiding affects only the drawing: the face is still updated below, so its count goes on while
    // the arms are hidden.
    v->shown = placed && shown && arms->shown;
    v->update_hud(local, placed ? arms->world_transform : matrix::identity());
    v->prepare_draw();
    const timer_face_values& f = v->face_values();
    const cplayer::wrist_reading& r = owner->wrist_now;
    // f refers to the face's live values, so whether it is counting must be noted before v->update
    // changes them.
    const wrist_reading_log before{last_mode, f.shown_value != f.start_value};
    v->update(r.seconds, r.flag, frame_ms, true, r.mode);
    log_reading(before, *v, r.mode, r.seconds, survival);
    last_mode = r.mode;
    // Only the digital part is built with survival false, and its make_visual creates a
    // player_timer_hud, which makes the cast valid.
    if (!survival) log_digits(static_cast<player_timer_hud&>(*v), placed_mode);
}

// Unlike io_config, a missing section is a failure here, and the first timer that fails ends the
// call without trying the next.
bool player_hud_objects::io_state(archive_stream& ar) {
    for (player_timer_part* t :
         {static_cast<player_timer_part*>(&timer), static_cast<player_timer_part*>(&timer_ulmar)}) {
        auto s = io_section(ar, 0, t->section_name());
        if (!s || !t->io_state(*s)) return false;
    }
    return !ar.failed();
}
