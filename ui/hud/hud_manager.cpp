/*
 * Keeps the first-person HUD: it builds the elements, reads and writes their settings block by
 * block, takes the game's events and draws the result. The game's side changes plain fields, and
 * prepare copies them into shown_ under lock_; draw, draw_views and draw_cursor work from that
 * copy with the same lock held, so they see one consistent set. The clock, player, inventory,
 * sounds and text output all come through host_. The shop windows also run under lock_, but their
 * effects on the game wait in a queue that run_shop_effects empties after the lock is let go,
 * because those effects may call back into the HUD. The constructor makes the elements,
 * post_construct checks them and loads the settings, and both must have run before any other call.
 */
#include "ui/hud/hud_manager.h"

#include "urender/lighting/post_lighting.h"

#include <atomic>

#include "core/archive/archive_io.h"
#include "core/archive/static_data.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/attach_point.h"
#include "game/entity/uobject/uobject.h"
#include "game/devices/player_map_hud.h"
#include "game/items/chud_item.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/session/hud_interface.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/bullets/hit_desc.h"
#include "ui/controls/ui_space.h"
#include "ui/manager/ui_manager.h"
#include "ui/menus/ui_menu.h"
#include "ui/shop/weapon_dialog.h"
#include "ui/text/text_ref.h"
#include "vs/blocks/trade_blocks.h"
#include "urender/front/view_state.h"
#include "urender/particles/particle_effect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/console/console_var.h"

extern console_var<int32_t> hud_anim_debug;

// A name's place in this list is its block number: load_settings and save_settings switch on it,
// and the file holds the blocks in this order. Numbers 1 to 6 are plain values at the root, the
// others are sections. The three hit marks are found by number too: block 23 goes to marks_[23 -
// 22], which is marks_[1]. Inserting or moving a name means renumbering the cases in both methods.
const char* const hud_manager::block_names[hud_manager::block_count] = {
    "ui.ui_crosshair",
    "single_hit_sound",
    "hit_sound_cooldown",
    "hit_sound_distance",
    "hit_sound_volume_above",
    "hit_sound_volume_below",
    "ammo_show_delay",
    "ui.ui_hitmarker",
    "ui.ui_weapon",
    "ui.ui_shells",
    "ui.ui_nightvision",
    "ui.ui_nightvision_lowbat",
    "ui.ui_nv_light_indicator",
    "ui.ui_use_objects_icons",
    "ui.ui_hud_sounds",
    "ui.ui_milestone",
    "ui.ui_mouse_cursors",
    "ui.ui_dialog_mode",
    "ui.ui_arrow_icon",
    "ui.ui_trade_deal",
    "ui.ui_bullet_exchange",
    "ui.ui_pause_label",
    "ui.ui_crosshitmark_icon",
    "ui.ui_attachhitmark_icon",
    "ui.ui_friendhitmark_icon",
    "ui.hit_effects",
    "ui.game_news",
    "ui.weapon_background",
    "ui.ui_popup_gpad_menu",
    "ui.ui_money_icon",
};

namespace {

// The weapon background as the trade windows' listener: their showing, hiding and updates reach
// the tile list, whose operations for them do nothing; the list is the HUD's and outlives them.
class hud_weapon_background final : public weapon_dialog_listener {
  public:
    explicit hud_weapon_background(hud_tile_list& tiles) : tiles_(tiles) {}
    void dialog_shown() override {
        // Cleared on each showing, so the first backdrop drawn afterwards writes its line again.
        // The flag is atomic because the window draws on the HUD's draw side, while this call
        // comes from the opening of the window.
        drawn_logged_.store(false, std::memory_order_relaxed);
        tiles_.on_attach();
        if (hit_log_enabled())
            log_printf("* [hud] weapon background: %u tiles with the trade window",
                       unsigned(tiles_.tiles.size()));
    }
    void dialog_hidden() override {
        tiles_.on_detach();
        if (hit_log_enabled()) log_printf("* [hud] weapon background: the trade window closed");
    }
    void dialog_update() override { tiles_.update(); }
    void dialog_draw_backdrop() override {
        const uint32_t n = tiles_.draw(1.0f);
        // exchange gives back the former value, so just the first draw with sprites gets past this
        // test. It stands before hit_log_enabled, which means the flag is used up even while the
        // log is off; turning the log on in the middle of a showing gives no line until the next
        // one.
        if (n && !drawn_logged_.exchange(true, std::memory_order_relaxed) && hit_log_enabled())
            log_printf("* [hud] weapon background: %u sprites drawn behind the trade window", unsigned(n));
    }

  private:
    hud_tile_list& tiles_;
    // The draw's line once a showing: the window draws on the HUD's draw side every frame.
    std::atomic<bool> drawn_logged_{false};
};

} // namespace

namespace {

// Bits of hud_flags. The gas mask bit remembers the last state set_gasmask took, the night vision
// bit lets draw show the light indicator, and the allowed bit makes apply_fade raise the
// crosshair's opacity; without it the opacity sinks to 0. prepare publishes the whole word, so a
// change reaches the draw with the next prepare.
constexpr uint32_t hud_flag_gasmask = 4, hud_flag_nightvision = 8, hud_flag_allowed = 16;

// An element takes a block only when it reads whole: a copy reads, the element keeps its values
// otherwise.
template <class E> bool load_element(E& element, archive_stream& s) {
    // The copy starts from the present values, so a field the reader leaves alone keeps what it
    // had. Both the reader's answer and the stream's own failed state are asked before anything is
    // written back.
    E copy = element;
    if (!copy.load(s) || s.failed()) return false;
    element = copy;
    return true;
}

} // namespace

namespace {
// Every trade event carries the player's link to the level's listeners and scripts.
void fire_trade_event(uint32_t id) {
    log_printf("* [ui] trade window: level event %u", id);
    // With no level loaded the event goes nowhere and the log line above is all that remains.
    if (igame_level* l = g_level) l->fire_event(id, l->player);
}
} // namespace

// The hit effects' world: the host's, with the particles on the overlay queue placed for the view.
class hud_manager::hit_world final : public hud_hit_world {
  public:
    explicit hit_world(hud_manager& m) : m_(m) {}
    uint32_t clock_ms() override { return m_.host_->frame_state().now_ms; }
    bool draws_blood(uint32_t t) override { return m_.host_->hit_draws_blood(t); }
    bool is_monster(const weak_ref& i) override { return m_.host_->is_monster(i); }
    // Turns a screen place, -1 to 1 on both axes with 0,0 in the middle, into a world point 0.1 in
    // front of the view. The field of view is in degrees and vertical, so times pi / 360 gives
    // half of it in radians. With 90 degrees t is 0.1, and on a 1920 by 1080 screen x = 1, y = 0
    // lands 0.1 * 1.778 = 0.178 to the right of the axis.
    vec3f screen_point(float x, float y) override {
        const hud_particle_view v = m_.host_->particle_view();
        const hud_frame_state st = m_.host_->frame_state();
        // Through the clip-space point at the near distance of the HUD's view.
        const float t = std::tan(st.fov_degrees * 3.1415927f / 360.0f) * 0.1f;
        // A height of 0 would divide by zero, so the shape falls back to 4:3.
        const float a = st.height ? float(st.width) / float(st.height) : 4.0f / 3.0f;
        const vec3f& p = v.position;
        return vec3f{p.x + v.forward.x * 0.1f + v.right.x * x * t * a + v.up.x * y * t,
                     p.y + v.forward.y * 0.1f + v.right.y * x * t * a + v.up.y * y * t,
                     p.z + v.forward.z * 0.1f + v.right.z * x * t * a + v.up.z * y * t};
    }
    void start_particles(const str_shared& name, uint8_t type, const vec3f& at) override {
        m_.overlay_particles.start(name, type, 1, 0, 0, &at, weak_ref(), m_.host_->particle_view());
        if (hit_log_enabled())
            log_printf("* [hud] overlay particles [%s] started, kind %u", name.c_str(), unsigned(type));
    }
    void precache_track(const str_shared& name) override { m_.host_->precache_track(name); }
    bool track_playing(const str_shared& tag) override { return m_.host_->track_playing(tag); }
    void stop_tracks(const str_shared& tag) override { m_.host_->stop_tracks(tag); }
    bool start_track(const str_shared& name, const str_shared& tag, float weight,
                     const weak_ref& owner) override {
        return m_.host_->start_track(name, tag, weight, owner);
    }

  private:
    hud_manager& m_;
};

// The shop windows' world: the host's clock and camera tracks, the input object, and the trade
// block's listener behind the window's trade interface.
class hud_manager::dialog_world final : public weapon_dialog_world, public input_receiver {
  public:
    explicit dialog_world(hud_manager& m) : m_(m) {}
    uint32_t clock_ms() override { return m_.host_->frame_state().now_ms; }
    bool player_money(uint32_t& money) override { return m_.host_->player_money(money); }
    void start_track(const str_shared& name) override {
        // The name serves as the tag as well, which is what lets stop_track find the track again
        // by its name alone. An empty name starts nothing.
        if (!name.empty()) m_.host_->start_track(name, name, -1.0f, weak_ref());
    }
    void stop_track(const str_shared& name) override {
        if (!name.empty()) m_.host_->stop_tracks(name);
    }
    void show_hints(bool show) override { (void)show; }
    void take_input(bool take) override {
        // taking_ makes repeated requests harmless: the receiver is pushed once and removed once
        // however often a window asks. Without an input object the state stays as it was, so a
        // later request can still take effect.
        if (!g_input || take == taking_) return;
        taking_ = take;
        if (take)
            g_input->push_receiver(this, 0);
        else
            g_input->remove_receiver(this);
    }
    void fire_level_event(uint32_t id) override { fire_trade_event(id); }

    // The input while a window is open: every key goes to the window, nothing to the game.
    void on_key_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override {
        (void)modifiers;
        // A missing menu counts as the default one. The menu is looked up before the HUD's lock is
        // taken, and the windows get just the answer.
        ui_menu* menu = ui_manager::instance()->current_menu();
        const bool in_default = !menu || menu->menu_name == str_shared("default");
        {
            lock_guard<spin_lock> g(m_.lock_);
            if (m_.bullet_exchange_->is_active()) {
                // A held key's repeats: the ammunition row repeats its deals on its own clock.
                if (!repeat) m_.bullet_exchange_->on_key(int32_t(action), int32_t(key), in_default);
            } else {
                // This window is given the repeats as well, marked by the flag, and decides itself
                // which keys act again while held. It gets the key whenever the exchange window is
                // not active.
                m_.trade_deal_->on_key(int32_t(action), int32_t(key), repeat != 0, in_default);
            }
        }
        // Called after the scope above has ended: run_shop_effects takes lock_ itself, and the
        // outputs it runs may come back into the HUD.
        m_.run_shop_effects();
    }
    // A window that stops taking input under the HUD's lock is told of the keys still held: the
    // releases wait here for the next update, which hands them on under the lock.
    void on_key_up(uint32_t action, uint32_t key, uint32_t, uint32_t) override {
        (void)action;
        lock_guard<spin_lock> g(releases_lock_);
        releases_.push_back(int32_t(key));
    }
    // Releases left from the window before: a new window starts without them.
    void drop_releases() {
        lock_guard<spin_lock> g(releases_lock_);
        releases_.clear();
    }
    // Under the HUD's lock.
    void hand_on_releases(bullet_exchange_window& w) {
        // The keys are swapped out first so that the window's handling runs without
        // releases_lock_; a key released meanwhile goes into the emptied list and waits for the
        // next update. The order of the two locks is the HUD's first, then this one, and on_key_up
        // takes this one alone.
        std::vector<int32_t> keys;
        {
            lock_guard<spin_lock> g(releases_lock_);
            keys.swap(releases_);
        }
        for (int32_t k : keys)
            w.on_key_release(k);
    }
    void on_key_hold(uint32_t, uint32_t, uint32_t) override {}
    void on_mouse_move(float, float, int32_t, uint32_t) override {}
    void on_pad_axes(float left_x, float left_y, float, float, float, float) override {
        {
            lock_guard<spin_lock> g(m_.lock_);
            trade_deal_window& w = *m_.trade_deal_;
            // Just the trade window reads the stick. When it is closed nothing can have been
            // queued here, so the effects are not run either.
            if (!w.is_active()) return;
            ui_menu* menu = ui_manager::instance()->current_menu();
            const bool in_default = !menu || menu->menu_name == str_shared("default");
            // The stick helper turns the axes into key codes and hands each to the window as a
            // first press with action 0. The vertical axis is negated on the way in.
            w.stick.on_stick(left_x, -left_y, [&](int32_t code) { w.on_key(0, code, false, in_default); });
        }
        m_.run_shop_effects();
    }
    void on_activate() override {}
    void on_deactivate() override {}
    bool wants_repress(uint32_t, uint32_t) override { return false; }

  private:
    hud_manager& m_;
    bool taking_ = false;
    spin_lock releases_lock_;
    std::vector<int32_t> releases_;
};

// The trade block's listener as the window's trade interface.
// The window closes under the HUD's lock (from a key, its own update or the block): the block is
// told once the lock is let go, on the game's side, since its outputs run the level script, which
// may call the HUD again.
class hud_manager::trade_link final : public trade_interface {
  public:
    // The trade block whose window is open, null for a sale a script opened and after the window
    // has closed. Without one, charity mode reads as off and the exchange as allowed.
    trade_listener* listener = nullptr;
    // The block of a window that has closed but which has not been told yet. tell_finished_trade
    // takes it out under the HUD's lock and makes the calls after it.
    trade_listener* finished = nullptr;
    void dialog_left() override {}
    bool charity_mode() const override { return listener && listener->charity_mode(); }
    bool allow_exchange() const override { return !listener || listener->allow_exchange(); }
    void close() override {
        // The test keeps a second close from wiping the block that still waits in finished, since
        // listener is already null by then.
        if (listener) finished = listener;
        listener = nullptr;
    }
};

// The bars' trade and player. Reads go to the trade block and the host at once; the effects wait
// in a queue that run_shop_effects empties once the HUD's lock is let go.
class hud_manager::shop_link final : public shop_world {
  public:
    explicit shop_link(hud_manager& m) : m_(m) {}
    uint32_t clock_ms() override { return m_.host_->frame_state().now_ms; }
    bool has_player() override { return m_.host_->frame_state().player; }
    uint32_t money() override {
        uint32_t v = 0;
        // A host that knows no amount counts as no money, so the bars show 0 and do not need a
        // case of their own.
        return m_.host_->player_money(v) ? v : 0;
    }
    uint32_t purse_money() override {
        uint32_t v = 0;
        return m_.host_->player_purse(v) ? v : 0;
    }
    bool vorlan_mode() override { return m_.host_->shop_vorlan_mode(); }
    uint32_t object_count() override {
        trade_listener* l = listener();
        return l ? l->object_count() : 0;
    }
    bool object(uint32_t index, shop_goods& out) override {
        trade_listener* l = listener();
        if (!l) return false;
        const weak_ref r = l->object_at(index);
        // The reference may have died while the index was still listed, so it is asked before the
        // host describes the goods. On false the caller has nothing to use in out.
        return r.is_alive() && m_.host_->shop_goods_of(r, out);
    }
    bool place_weapon(uint8_t place, shop_place_weapon& out) override {
        return m_.host_->shop_weapon_of_place(place, out);
    }
    void report_result(uint32_t code) override { push({kind::result, code, 0, 0, {}}); }
    void signal(shop_signal s) override { push({kind::signal, uint32_t(s), 0, 0, {}}); }
    void browse_object(uint32_t index) override { push({kind::browse, index, 0, 0, {}}); }
    void sell_weapon(uint8_t place, uint32_t value) override { push({kind::sell, place, value, 0, {}}); }
    void buy_object(uint32_t index, uint8_t place, uint32_t price) override {
        trade_listener* l = listener();
        // The object is looked up now and not when the effect runs: by then an earlier effect may
        // have changed the block's list, and the same index would name other goods.
        push({kind::buy, index, place, price, l ? l->object_at(index) : weak_ref()});
    }
    void take_out_weapon(uint8_t place) override { push({kind::take_out, place, 0, 0, {}}); }
    void hand_over(uint32_t index, uint8_t place, int32_t money_change) override {
        trade_listener* l = listener();
        // The signed amount travels in an unsigned field and is cast back in run: -50 is stored as
        // 4294967246 and comes out as -50 again. ammo_deal and change_money do the same.
        push({kind::hand_over, index, place, uint32_t(money_change), l ? l->object_at(index) : weak_ref()});
    }
    void level_event(uint32_t id) override { push({kind::event, id, 0, 0, {}}); }
    uint32_t ammo_count(int32_t ammo_class) override { return m_.host_->shop_ammo_count(ammo_class); }
    bool has_ammo_item(int32_t ammo_class) override { return m_.host_->shop_has_ammo_item(ammo_class); }
    uint32_t can_take(uint32_t index) override {
        trade_listener* l = listener();
        return l ? m_.host_->shop_can_take(l->object_at(index)) : 0;
    }
    uint16_t ammo_price_factor() override { return m_.host_->shop_ammo_price_factor(); }
    void ammo_deal(int32_t ammo_class, int32_t rounds, int32_t money_change) override {
        push({kind::ammo, uint32_t(ammo_class), uint32_t(rounds), uint32_t(money_change), {}});
    }
    uint32_t count_of_kind(uint8_t kind) override { return m_.host_->shop_count_of_kind(kind); }
    bool kind_sellable(uint8_t kind) override { return m_.host_->shop_kind_sellable(kind); }
    uint32_t goods_room(uint32_t index, uint32_t extra) override {
        trade_listener* l = listener();
        return l ? m_.host_->shop_goods_room(l->object_at(index), extra) : 0;
    }
    void buy_goods(uint32_t index, uint32_t price) override {
        trade_listener* l = listener();
        push({kind::buy_goods, index, price, 0, l ? l->object_at(index) : weak_ref()});
    }
    void sell_goods(uint8_t slot_kind, uint32_t value) override {
        push({kind::sell_goods, slot_kind, value, 0, {}});
    }
    void preset_pairs(u_vector<uint16_t>& out) override {
        // Without a trade block the caller's list is left as it was passed in.
        if (trade_listener* l = listener()) m_.host_->shop_preset_pairs(l->trade_preset(), out);
    }
    bool can_sell_attaches() override {
        trade_listener* l = listener();
        return l && l->can_sell_attaches();
    }
    u_vector<uint16_t>* attachment_ids() override {
        trade_listener* l = listener();
        return l ? l->attachment_ids() : nullptr;
    }
    bool attachment_price(uint8_t type, uint8_t kind, uint32_t& price) override {
        return m_.host_->shop_attachment_price(type, kind, price);
    }
    uint16_t weapon_cost_factor() override { return m_.host_->shop_weapon_factor(false); }
    uint16_t weapon_price_factor() override { return m_.host_->shop_weapon_factor(true); }
    weak_ref customize_price_entity() override {
        trade_listener* l = listener();
        return l ? l->customize_price_entity() : weak_ref();
    }
    void change_money(int32_t amount, uint32_t category) override {
        push({kind::money, uint32_t(amount), category, 0, {}});
    }
    customize_weapon* customize_weapon_of(uint8_t place) override {
        return m_.host_->shop_customize_weapon(place);
    }
    shop_player* customize_player() override { return m_.host_->shop_customize_player(); }
    void customize_begin(uint8_t place) override {
        trade_listener* l = listener();
        // The block's customize point is taken along at the time of the request, like the goods of
        // a purchase. With no block the host gets an empty reference.
        push({kind::customize_begin, place, 0, 0, l ? l->customize_point() : weak_ref()});
    }
    void customize_end(uint8_t place, uint32_t rounds) override {
        push({kind::customize_end, place, rounds, 0, {}});
    }
    bool customize_ready(uint8_t place) override {
        trade_listener* l = listener();
        return m_.host_->shop_customize_ready(place, l ? l->customize_point() : weak_ref());
    }

    enum class kind : uint8_t {
        result,
        signal,
        browse,
        sell,
        buy,
        take_out,
        hand_over,
        ammo,
        event,
        money,
        customize_begin,
        customize_end,
        buy_goods,
        sell_goods
    };
    // One queued effect. What a, b and c hold depends on the kind: for a purchase they are the
    // index, the place and the price, for a sale the place and the value. run must unpack them in
    // the way the method that pushed them packed them, so a new kind needs a change in both
    // places.
    struct effect {
        kind what;
        uint32_t a, b, c;
        weak_ref object;
        // Set by push when the effect is queued. The link forgets its block as the window closes,
        // so reading it in run would lose the last effects of a window that closed in the same
        // step.
        trade_listener* listener = nullptr;
    };
    // Taken under the HUD's lock.
    std::vector<effect> queue;

    // Runs the effects in the order they were asked for, without the HUD's lock. Results, signals
    // and browsing go to the trade block and are dropped when there was none; the sales, purchases
    // and money changes go to the host and work without a block, which a sale opened by a script
    // relies on.
    void run(std::vector<effect>& effects) {
        for (effect& e : effects) {
            trade_listener* l = e.listener;
            switch (e.what) {
            case kind::result:
                if (l) l->report_result(e.a);
                break;
            case kind::signal:
                if (!l) break;
                switch (shop_signal(e.a)) {
                case shop_signal::first:
                    l->first_output();
                    break;
                case shop_signal::object_browse:
                    l->object_browse();
                    break;
                case shop_signal::context_browse:
                    l->context_browse();
                    break;
                case shop_signal::trade_start:
                    l->trade_start();
                    break;
                case shop_signal::trade_finish:
                    l->trade_finish();
                    break;
                case shop_signal::customize_start:
                case shop_signal::customize_finish:
                case shop_signal::customize_browse:
                case shop_signal::customize_cat_browse:
                    // The block gets the signal's distance from customize_start, so
                    // customize_start itself arrives as 0. The numbering of the outputs therefore
                    // follows the order of these signals in their enumeration.
                    l->customize_output(uint8_t(e.a - uint32_t(shop_signal::customize_start)));
                    break;
                }
                break;
            case kind::browse:
                if (l) l->browse_object(e.a);
                break;
            case kind::sell:
                m_.host_->shop_sell(uint8_t(e.a), e.b);
                break;
            case kind::buy:
                m_.host_->shop_buy(e.object, uint8_t(e.b), e.c);
                break;
            case kind::take_out:
                m_.host_->shop_take_out(uint8_t(e.a));
                break;
            case kind::hand_over:
                m_.host_->shop_hand_over(e.object, uint8_t(e.b), int32_t(e.c));
                break;
            case kind::ammo:
                m_.host_->shop_ammo_deal(int32_t(e.a), int32_t(e.b), int32_t(e.c));
                break;
            case kind::event:
                fire_trade_event(e.a);
                break;
            case kind::money:
                m_.host_->shop_change_money(int32_t(e.a), e.b);
                break;
            case kind::customize_begin:
                // With no trade block nothing needs attaching and the camera track comes in with a
                // time of 0.
                m_.host_->shop_customize_begin(uint8_t(e.a), e.object, l && l->need_attach(),
                                               l ? l->cam_track_accrue() : 0.0f);
                break;
            case kind::customize_end:
                m_.host_->shop_customize_end(uint8_t(e.a), e.b, l ? l->cam_track_falloff() : 0.0f);
                break;
            case kind::buy_goods:
                m_.host_->shop_buy_goods(e.object, e.b);
                break;
            case kind::sell_goods:
                m_.host_->shop_sell_goods(uint8_t(e.a), e.b);
                break;
            }
        }
    }

  private:
    trade_listener* listener();
    // The one way into the queue, so that no effect is left without its block. The window methods
    // that end up here run with the HUD's lock held, which is what guards the queue.
    void push(effect e) {
        e.listener = listener();
        queue.push_back(static_cast<effect&&>(e));
    }
    hud_manager& m_;
};

trade_listener* hud_manager::shop_link::listener() {
    return m_.trade_link_ ? m_.trade_link_->listener : nullptr;
}

// Swaps the queue into a local list under the lock and runs it after. An effect may open or close
// a window or queue more effects: those go into the emptied queue and wait for the next call, so
// the list being walked does not change. Must not be called with lock_ held.
void hud_manager::run_shop_effects() {
    std::vector<shop_link::effect> effects;
    {
        lock_guard<spin_lock> g(lock_);
        if (!shop_link_ || shop_link_->queue.empty()) return;
        effects.swap(shop_link_->queue);
    }
    shop_link_->run(effects);
}

void hud_manager::open_trade_dialog(uint8_t which, trade_listener* listener) {
    // A script's sale opens the window with no listener: no goods of its own, the player's money,
    // and its own keys close it.
    if (which > 1) return;
    // Done before the window opens, as a release left from the last window would otherwise reach
    // the new one at its first update.
    dialog_world_->drop_releases();
    {
        lock_guard<spin_lock> g(lock_);
        // Set before open, so whatever the window asks through the link while it opens is answered
        // by this block.
        trade_link_->listener = listener;
        if (which == 0)
            trade_deal_->open(trade_link_, weapon_background_);
        else
            bullet_exchange_->open(trade_link_, weapon_background_);
    }
    // Told outside the lock, because the output may run level script that calls the HUD. It comes
    // before the queued effects, so the block hears of the start before anything the opening
    // itself queued.
    if (listener) listener->trade_start();
    run_shop_effects();
}

void hud_manager::close_trade_dialog(uint8_t which) {
    if (which > 1) return;
    {
        lock_guard<spin_lock> g(lock_);
        if (which == 0)
            trade_deal_->close(false);
        else
            bullet_exchange_->close(false);
    }
    // The close above ran under the lock and just noted the block in the link; this call, made
    // after the scope, is what tells it.
    tell_finished_trade();
}

// The order matters: the queued effects go first, so a last purchase or sale is carried out before
// the block hears that the trade is over, then trade_finish, then close. finished is read and
// cleared in one hold of the lock, so each closing is told once. on_player_update calls this as
// well, which catches windows closed by a key or by their own update.
void hud_manager::tell_finished_trade() {
    run_shop_effects();
    trade_listener* l = nullptr;
    {
        lock_guard<spin_lock> g(lock_);
        l = trade_link_ ? trade_link_->finished : nullptr;
        if (l) trade_link_->finished = nullptr;
    }
    if (!l) return;
    l->trade_finish();
    l->close();
}

// The answer of a host with no inventory of its own: any kind reads as a default hud_kind_reading.
// The object is a function static without state, so the reference stays valid and can be shared by
// all such hosts. The two world getters below work the same way.
hud_inventory_view& hud_host::inventory_view() {
    struct empty_view final : hud_inventory_view {
        hud_kind_reading item_of_kind(uint8_t kind) override { return (void)kind, hud_kind_reading{}; }
    };
    static empty_view none;
    return none;
}

ref_ptr<particle_effect> hud_host::create_particles(const str_shared& name) {
    (void)name;
    return {};
}

hud_news_world& hud_host::news_world() {
    struct no_world final : hud_news_world {
        uint32_t clock_ms() override { return 0; }
        bool placement(const weak_ref&, const str_shared&, matrix&, matrix&) override { return false; }
        str_shared text_of(const char*) override { return str_shared(); }
        uint32_t random_step() override { return 0; }
    };
    static no_world none;
    return none;
}

// The default reading has no player and the preset gives no rows, so a popup opened on this world
// has no actions to offer. Key and action names all resolve to 0, the value the interface uses for
// an unknown name.
hud_devices_world& hud_host::devices_world() {
    struct no_world final : hud_devices_world {
        uint32_t clock_ms() override { return 0; }
        hud_device_reading reading() override { return {}; }
        void preset_rows(u_vector<hud_preset_row>&) override {}
        int32_t key_code(const char*) override { return 0; }
        int32_t action_id(const char*) override { return 0; }
    };
    static no_world none;
    return none;
}

// Makes the elements and checks none of them here, apart from those another one is built from:
// post_construct refuses the manager when an allocation failed. The particle queues need their
// source before the first start, so it is set at the top.
hud_manager::hud_manager() : host_(&hud_game_host()) {
    overlay_particles.set_source(host_);
    scene_particles.set_source(host_);
    hud_flags |= hud_flag_allowed;
    crosshair_ = game_new<hud_crosshair>(16);
    cursor_ = game_new<hud_cursor>(16);
    nightvision_ = game_new<ui_sprite>(16);
    lowbat_ = game_new<ui_anim_sprite>(16);
    use_hint_ = game_new<hud_use_hint>(16);
    hitmarker_ = game_new<hud_hitmarker>(16);
    for (hud_hit_mark*& m : marks_)
        m = game_new<hud_hit_mark>(16);
    milestone_ = game_new<hud_text_widget>(16);
    money_ = game_new<hud_money_panel>(16);
    sounds_ = game_new<hud_sound_table>(16);
    hit_effects_ = game_new<hud_hit_effects>(16);
    weapon_panel_ = game_new<hud_weapon_panel>(16);
    // The list is given the weapon panel, so the panel is made before it and, in the destructor,
    // deleted after it.
    shells_ = game_new<hud_shells_list>(16, weapon_panel_);
    prompts_ = game_new<hud_dialog_prompts>(16);
    arrow_ = game_new<hud_arrow_icon>(16);
    background_ = game_new<hud_tile_list>(16);
    if (background_) weapon_background_ = game_new<hud_weapon_background>(16, *background_);
    news_ = game_new<hud_game_news>(16);
    popup_ = game_new<hud_gpad_popup>(16);
    dialog_world_ = game_new<dialog_world>(16, *this);
    // The windows hold a reference to this world, so they are made only when it exists. That is
    // also why post_construct need not test it: without it trade_deal_ is null, and that is
    // tested.
    if (dialog_world_) {
        trade_deal_ = game_new<trade_deal_window>(16, *dialog_world_);
        bullet_exchange_ = game_new<bullet_exchange_window>(16, *dialog_world_);
        trade_link_ = game_new<trade_link>(16);
        shop_link_ = game_new<shop_link>(16, *this);
        if (trade_deal_ && shop_link_) trade_deal_->set_shop_world(shop_link_);
        if (bullet_exchange_ && shop_link_) bullet_exchange_->set_shop_world(shop_link_);
    }
}

hud_manager::~hud_manager() {
    // The game has already let go of this manager, so an item's own destructor cannot find it:
    // the items held here leave the list first, or the list's end would write to freed items.
    auto let_go = [this](ref_ptr<chud_item>& held) {
        // An item can be held twice, as the page and among the texts. Clearing registered at the
        // first hold makes the second one skip the list and just drop its reference.
        if (chud_item* item = held.get(); item && item->registered) {
            ihud_manager::unregister_item(item);
            item->registered = 0;
        }
        held.reset();
    };
    let_go(page_item_);
    for (ref_ptr<chud_item>& held : text_items_)
        let_go(held);
    text_items_.clear();
    {
        lock_guard<spin_lock> g(released_lock_);
        for (ref_ptr<chud_item>& held : released_items_)
            let_go(held);
        released_items_.clear();
    }
    // A plain pointer without a reference of its own, and the items it could name have just been
    // let go.
    anchor_item = nullptr;
    game_delete(crosshair_);
    game_delete(cursor_);
    game_delete(nightvision_);
    game_delete(lowbat_);
    game_delete(use_hint_);
    game_delete(hitmarker_);
    for (hud_hit_mark* m : marks_)
        game_delete(m);
    game_delete(milestone_);
    game_delete(money_);
    game_delete(sounds_);
    game_delete(prompts_);
    game_delete(arrow_);
    game_delete(hit_effects_);
    game_delete(news_);
    game_delete(background_);
    game_delete(popup_);
    game_delete(shells_);
    game_delete(weapon_panel_);
    // From here the order follows the references: first the windows, then the trade link and shop
    // link they were given, then the world they were built on, and after them the background that
    // served as their listener.
    game_delete(bullet_exchange_);
    game_delete(trade_deal_);
    game_delete(trade_link_);
    game_delete(shop_link_);
    game_delete(dialog_world_);
    // The member is held under a less specific type, so the cast gives game_delete the class that
    // was made.
    game_delete(static_cast<hud_weapon_background*>(weapon_background_));
}

// Gives null when an element could not be made, and the caller then deletes the manager. The
// result of load_settings is not asked: a missing file or a refused block leaves defaults and is
// no reason to go without a HUD.
ihud_manager* hud_manager::post_construct() {
    if (!crosshair_ || !cursor_ || !nightvision_ || !lowbat_ || !use_hint_ || !hitmarker_ || !marks_[0] ||
        !marks_[1] || !marks_[2] || !milestone_ || !money_ || !sounds_ || !hit_effects_ || !weapon_panel_ ||
        !shells_ || !prompts_ || !arrow_ || !background_ || !news_ || !popup_ || !trade_deal_ ||
        !bullet_exchange_ || !trade_link_ || !shop_link_) {
        log_printf("! [hud] no memory for the HUD's elements");
        return nullptr;
    }
    load_settings();
    return this;
}

// ---- settings -------------------------------------------------------------------------------

bool hud_manager::load_settings() {
    static const char path[] = "content\\scripts\\hud_manager.bin";
    ref_ptr<archive_stream> ar = typed_data_open("hud_manager");
    if (!ar) {
        log_printf("! [hud] settings: %s missing", path);
        return false;
    }
    // Answers true only when no block was refused; the blocks that did read have taken effect in
    // either case.
    const hud_settings_result r = load_settings(*ar);
    return r.refused == 0;
}

// Reads the blocks in the order of block_names. They stand alone: a refused one is logged and
// counted, and the reading goes on with the next. Each block is counted once, so found and refused
// add up to block_count; two bad sections out of the thirty give found 28 and refused 2.
hud_settings_result hud_manager::load_settings(archive_stream& root) {
    hud_settings_result r;
    // The refusals are this reader's to tell.
    root.mute_failures();
    const auto finish = [&](uint32_t i, bool ok) {
        if (ok) {
            ++r.found;
            return;
        }
        ++r.refused;
        log_printf("! [hud] settings: block \"%s\" refused, defaults kept", block_names[i]);
    };
    // A section's reader: the block is taken only when the section reads whole and as named.
    const auto section = [&](uint32_t i, auto&& read) {
        ref_ptr<archive_stream> s = root.open_section(0, block_names[i]);
        if (!s) return finish(i, false);
        // A value read under another name than the file's is counted by the stream and need not
        // fail the read. Comparing the count before and after refuses a section whose values were
        // read but whose names did not fit. The counts are compared, not tested for 0, so earlier
        // mismatches do not matter.
        const uint32_t mismatches = s->key_mismatches();
        const bool ok = !s->failed() && read(*s) && !s->failed() && s->key_mismatches() == mismatches;
        finish(i, ok);
    };

    section(0, [&](archive_stream& s) {
        hud_crosshair c = *crosshair_;
        vec2f limit = disp_limit;
        float speed = disp_speed;
        bool ok = c.load(s);
        // The read stands left of the test, so it is made even when an earlier one failed; written
        // the other way round, the first failure would skip the reads after it.
        ok = io(s, "disp_limit_hud", limit) && ok;
        ok = io(s, "disp_speed_hud", io_angle(speed)) && ok;
        if (!ok) return false;
        *crosshair_ = c;
        disp_limit = limit;
        disp_speed = speed;
        tgt_disp = 0.0f;
        // The spread starts at its lower limit with a target of 0, which the first player update
        // replaces. set_disp takes lock_ itself, so it has to come before the guard on the next
        // line.
        set_disp(disp_limit.x);
        lock_guard<spin_lock> g(lock_);
        fade_ = 0.0f;
        return true;
    });
    // The manager's own root values.
    const auto value = [&](uint32_t i, auto& field) {
        // These six stand at the root and have no section, so they are read from the root stream
        // directly. The copy has the field's own type, which selects the matching reader, and the
        // field changes just when both value and name were right.
        auto v = field;
        const uint32_t mismatches = root.key_mismatches();
        const bool ok = io(root, block_names[i], v) && root.key_mismatches() == mismatches;
        if (ok) field = v;
        finish(i, ok);
    };
    value(1, single_hit_sound);
    value(2, hit_sound_cooldown);
    value(3, hit_sound_distance);
    value(4, hit_sound_volume_above);
    value(5, hit_sound_volume_below);
    value(6, ammo_show_delay);
    for (uint32_t i = 7; i < block_count; ++i) {
        // The cases are not in numeric order, but the reading is: the loop's i decides which block
        // comes next.
        switch (i) {
        case 8:
            section(i, [&](archive_stream& s) {
                // Read into a copy: a refused block leaves the panel as it was.
                hud_weapon_panel* p = game_new<hud_weapon_panel>(16);
                if (!p) return false;
                *p = *weapon_panel_;
                const bool ok = p->load(s, *host_) && !s.failed();
                if (ok) *weapon_panel_ = *p;
                game_delete(p);
                return ok;
            });
            break;
        case 9:
            section(i, [&](archive_stream& s) { return shells_->load(s, *host_); });
            break;
        case 10:
            section(i, [&](archive_stream& s) {
                ui_sprite n = *nightvision_;
                if (!n.load(s)) return false;
                // The overlay always stretches over the screen.
                n.set_scale_mode(0);
                *nightvision_ = n;
                return true;
            });
            break;
        case 11:
            section(i, [&](archive_stream& s) {
                ui_anim_sprite l = *lowbat_;
                if (!l.load(s)) return false;
                *lowbat_ = l;
                return true;
            });
            break;
        case 12:
            section(i, [&](archive_stream& s) {
                nv_light_indicator n = nv_indicator;
                if (!n.load(s)) return false;
                nv_indicator = n;
                return true;
            });
            break;
        case 7:
            section(i, [&](archive_stream& s) { return hitmarker_->load(s); });
            break;
        case 13:
            section(i, [&](archive_stream& s) { return use_hint_->load(s); });
            break;
        case 14:
            section(i, [&](archive_stream& s) {
                // The block is read into a table of its own, and its entries are moved to the end
                // of the list held when all of it has read. Entries from an earlier read stay in
                // front of them.
                hud_sound_table t;
                if (!t.load(s, host_->sound_world()) || s.failed()) return false;
                for (hud_sound_entry& e : t.entries)
                    sounds_->entries.push_back(static_cast<hud_sound_entry&&>(e));
                return true;
            });
            break;
        case 15:
            section(i, [&](archive_stream& s) { return load_element(*milestone_, s); });
            break;
        case 22:
        case 23:
        case 24:
            section(i, [&](archive_stream& s) { return load_element(*marks_[i - 22], s); });
            break;
        case 25:
            section(i, [&](archive_stream& s) {
                hit_world w(*this);
                return hit_effects_->load(s, w);
            });
            break;
        case 29:
            section(i, [&](archive_stream& s) { return load_element(*money_, s); });
            break;
        case 16:
            section(i, [&](archive_stream& s) {
                hud_cursor c = *cursor_;
                if (!c.load(s)) return false;
                lock_guard<spin_lock> g(lock_);
                *cursor_ = c;
                return true;
            });
            break;
        case 17:
            // Its named profiles add to those held, as a second read of the block would.
            section(i, [&](archive_stream& s) { return prompts_->load(s); });
            break;
        case 18:
            section(i, [&](archive_stream& s) { return load_element(*arrow_, s); });
            break;
        case 26:
            section(i, [&](archive_stream& s) { return news_->load(s); });
            break;
        case 27:
            section(i, [&](archive_stream& s) { return background_->load(s); });
            break;
        case 28:
            section(i, [&](archive_stream& s) {
                // Read into a copy: a refused block leaves the popup as it was.
                hud_gpad_popup* p = game_new<hud_gpad_popup>(16);
                if (!p) return false;
                *p = *popup_;
                const bool ok = p->load(s, *host_) && !s.failed();
                if (ok) {
                    *popup_ = *p;
                    // The assignment brought over the back pointer held by the copy, which is
                    // deleted just below. It is set to the popup that stays.
                    popup_->layout.popup = popup_;
                }
                game_delete(p);
                return ok;
            });
            break;
        case 19:
            section(i, [&](archive_stream& s) { return trade_deal_->load(s); });
            break;
        case 20:
            section(i, [&](archive_stream& s) { return bullet_exchange_->load(s); });
            break;
        case 21:
            section(i, [&](archive_stream& s) {
                hud_text_label l = pause_label;
                if (!l.load(s)) return false;
                pause_label = l;
                return true;
            });
            break;
        default:
            // The elements of these blocks are not built yet: their sections are only found.
            section(i, [](archive_stream&) { return true; });
            break;
        }
    }
    log_printf("* [hud] settings: %u of %u blocks found", r.found, block_count);
    return r;
}

void hud_manager::save_settings(archive_stream& ar) const {
    // The two disp values are written straight after the crosshair's own, inside its section,
    // which is where the reader looks for them.
    io_section(ar, 0, block_names[0]);
    crosshair_->save(ar);
    vec2f limit = disp_limit;
    float speed = disp_speed;
    io(ar, "disp_limit_hud", limit);
    io(ar, "disp_speed_hud", io_angle(speed));
    io(ar, block_names[1], single_hit_sound);
    io(ar, block_names[2], hit_sound_cooldown);
    io(ar, block_names[3], hit_sound_distance);
    io(ar, block_names[4], hit_sound_volume_above);
    io(ar, block_names[5], hit_sound_volume_below);
    io(ar, block_names[6], ammo_show_delay);
    // The order of the tests below has no effect on the file, since a single one fits each i. What
    // counts is that the sections come out in the order of block_names.
    for (uint32_t i = 7; i < block_count; ++i) {
        io_section(ar, 0, block_names[i]);
        if (i == 8) weapon_panel_->save(ar);
        if (i == 9) shells_->save(ar);
        if (i == 10) nightvision_->save(ar);
        if (i == 11) lowbat_->save(ar);
        if (i == 12) nv_indicator.save(ar);
        if (i == 7) hitmarker_->save(ar);
        if (i == 13) use_hint_->save(ar);
        if (i == 14) sounds_->save(ar);
        if (i == 15) milestone_->save(ar);
        if (i >= 22 && i <= 24) marks_[i - 22]->save(ar);
        if (i == 25) hit_effects_->save(ar);
        if (i == 29) money_->save(ar);
        if (i == 16) cursor_->save(ar);
        if (i == 21) pause_label.save(ar);
        if (i == 17) prompts_->save(ar);
        if (i == 18) arrow_->save(ar);
        if (i == 26) news_->save(ar);
        if (i == 27) background_->save(ar);
        if (i == 28) popup_->save(ar);
        if (i == 19) trade_deal_->save(ar);
        if (i == 20) bullet_exchange_->save(ar);
    }
}

// ---- saved state ----------------------------------------------------------------------------

void hud_manager::save_state(archive_stream& ar) {
    // Writes the same names in the same order as load_state reads them; a field added to one has
    // to be added to the other at the same place.
    const uint32_t now = host_->frame_state().now_ms;
    // Six switches in one byte. With the items visible, the gas mask on and the map open it is 1 +
    // 4 + 32 = 37, and load_state takes it apart with the same bits.
    uint8_t flags0 =
        uint8_t((items_visible ? 1u : 0u) | (crosshair_allowed ? 2u : 0u) | (gasmask_on ? 4u : 0u) |
                (panel_shown ? 8u : 0u) | (panel_alt ? 16u : 0u) | (map_mode ? 32u : 0u));
    float d = disp();
    io(ar, "flags0", io_bits8(flags0));
    io(ar, "_hud_disabled", hud_disabled_);
    io(ar, "_hud_draw_disabled", hud_draw_disabled);
    io(ar, "_floating", floating);
    io(ar, "_ui_mode", ui_mode_);
    io(ar, "_ui_mode_last", ui_mode_last_);
    io(ar, "_disp", d);
    io(ar, "_disp_speed", disp_speed);
    io(ar, "_tgt_disp", tgt_disp);
    // The timer is a moment on the game's clock, so it goes through io_time_left together with the
    // present time and not as a bare number.
    io(ar, "_timer_hit_sound", io_time_left(hit_sound_timer, now));
    io(ar, "_last_dir_inert", last_dir_inert);
    io(ar, "_last_dir", last_dir);
    io(ar, "_last_pos", last_pos);
    io(ar, "_off_ang", off_ang);
}

bool hud_manager::load_state(archive_stream& ar) {
    const uint32_t now = host_->frame_state().now_ms;
    // All values are read into locals first, and the members are touched only after the whole
    // state has read. The locals start at plain defaults, apart from the timer, which starts from
    // the present one.
    uint8_t flags0 = 0;
    int32_t disabled = 0, draw_disabled = 0, floats = 0;
    uint8_t mode = 0, mode_last = 3;
    float d = 0, speed = 0, target = 0, ang = 0;
    uint32_t timer = hit_sound_timer;
    vec3f inert{}, dir{}, pos{};
    bool ok = io(ar, "flags0", io_bits8(flags0));
    ok = io(ar, "_hud_disabled", disabled) && ok;
    ok = io(ar, "_hud_draw_disabled", draw_disabled) && ok;
    ok = io(ar, "_floating", floats) && ok;
    ok = io(ar, "_ui_mode", mode) && ok;
    ok = io(ar, "_ui_mode_last", mode_last) && ok;
    ok = io(ar, "_disp", d) && ok;
    ok = io(ar, "_disp_speed", speed) && ok;
    ok = io(ar, "_tgt_disp", target) && ok;
    ok = io(ar, "_timer_hit_sound", io_time_left(timer, now)) && ok;
    ok = io(ar, "_last_dir_inert", inert) && ok;
    ok = io(ar, "_last_dir", dir) && ok;
    ok = io(ar, "_last_pos", pos) && ok;
    ok = io(ar, "_off_ang", ang) && ok;
    // A damaged state changes nothing.
    if (!ok || ar.failed()) {
        log_printf("! [hud] saved state refused");
        return false;
    }
    items_visible = flags0 & 1u, crosshair_allowed = flags0 & 2u, gasmask_on = flags0 & 4u;
    panel_shown = flags0 & 8u, panel_alt = flags0 & 16u, map_mode = flags0 & 32u;
    // The modes are put back as values and set_ui_mode is not called: the saved hold count already
    // includes them, and going through the mode change would count a second time.
    hud_disabled_ = disabled, hud_draw_disabled = draw_disabled, floating = floats;
    ui_mode_ = mode, ui_mode_last_ = mode_last;
    set_disp(d);
    disp_speed = speed, tgt_disp = target, hit_sound_timer = timer;
    last_dir_inert = inert, last_dir = dir, last_pos = pos, off_ang = ang;
    // Recomputes the panel's state from the two restored bits and brings the popup in line with
    // it. prepare then publishes everything, so the next draw shows the restored state without
    // waiting for an update.
    set_panel_mode(panel_shown ? 1u : 0u, panel_alt);
    prepare();
    return true;
}

// ---- modes ----------------------------------------------------------------------------------

void hud_manager::count_disabled(int32_t delta) {
    // The number of holders that want the HUD disabled. The input is told only at the edges: 0 to
    // 1 releases the held keys and asks for a resync, 1 to 0 asks for a resync, while 1 to 2 and
    // back to 1 says nothing. The count is kept even without an input object.
    const int32_t before = hud_disabled_;
    hud_disabled_ += delta;
    if (!g_input) return;
    if (before == 0 && hud_disabled_ == 1) {
        g_input->request_release_all();
        g_input->request_resync();
    } else if (before == 1 && hud_disabled_ == 0) {
        g_input->request_resync();
    }
}

// Modes 1 and 2 each add one hold on the HUD and mode 0 takes one off, so every entry needs its
// own return to 0. Mode 1 also puts the cursor in the middle, under the lock because the draw
// reads it. Leaving mode 2 hides the dialog's prompts first, whatever the next mode is.
void hud_manager::set_ui_mode(uint8_t mode) {
    if (ui_mode_ == 2) {
        prompts_->hide();
        prompts_->switched = 0;
    }
    ui_mode_last_ = ui_mode_;
    ui_mode_ = mode;
    switch (mode) {
    case 1: {
        lock_guard<spin_lock> g(lock_);
        cursor_->center();
    }
        count_disabled(1);
        break;
    case 2:
        count_disabled(1);
        break;
    case 0:
        count_disabled(-1);
        break;
    default:
        return; // no such mode: nothing counted, nothing captured
    }
    // Follows the count and not the mode: the pointer stays in its menu behaviour as long as
    // anyone holds the HUD.
    host_->cursor_system().set_ui_pointer(hud_disabled_ > 0);
    if (g_level) g_level->set_input_capture(mode);
}

// Goes back one step and no further. set_ui_mode stores the mode being left in ui_mode_last_, so
// the value is overwritten with 3 afterwards, a mode for which set_ui_mode counts and captures
// nothing.
void hud_manager::restore_ui_mode() {
    set_ui_mode(ui_mode_last_);
    ui_mode_last_ = 3;
}

bool hud_manager::assisted_target(weak_ref& target, vec3f& point) const {
    // Gives false without touching the outputs when the target is gone. The point is kept in the
    // object's own space and transformed with its present matrix, so it follows a target that
    // moves.
    const uobject* o = crosshair_target_.get<uobject>();
    if (!o) return false;
    target = crosshair_target_;
    point = transform_point(crosshair_local_, o->world);
    return true;
}

// The panel is hidden in a single case, hidden with kind 0; hidden with another kind leaves it
// shown in its alternative form. A hidden panel closes the popup at once, and the null in place of
// a sound world keeps that silent.
void hud_manager::set_panel_mode(uint32_t kind, bool hidden) {
    panel_alt = hidden;
    panel_shown = !hidden || kind != 0;
    if (panel_shown)
        popup_->set_mode(panel_alt ? 1u : 0u);
    else
        popup_->close(true, host_->devices_world(), nullptr);
}

void hud_manager::reset() {
    panel_shown = true;
    panel_alt = false;
    map_mode = false;
    gasmask_on = false;
    hud_flags &= ~(hud_flag_nightvision | hud_flag_gasmask);
    if (ui_mode_ == 1) set_ui_mode(0);
    // Read after set_ui_mode, which may just have taken off the last hold: the count is then 0
    // already, the input has been asked to resync there and is not asked again. Holds left by
    // others are dropped here in one go.
    const int32_t was = hud_disabled_;
    hud_disabled_ = 0;
    if (was != 0 && g_input) g_input->request_resync();
    // No mode holds the HUD any more: the mouse goes back to relative motion.
    if (was != 0) host_->cursor_system().set_ui_pointer(false);
    items_visible = false;
    crosshair_allowed = false;
    overlay_particles.clear();
    scene_particles.clear();
    hitmarker_->clear();
    for (hud_hit_mark* m : marks_)
        m->release();
    reset_item_panels();
    prompts_->hide();
    news_->stop();
    popup_->close(true, host_->devices_world(), nullptr);
    // Publishes the cleared state, so the draw does not go on showing what the last level left.
    prepare();
}

void hud_manager::reset_item_panels() {
    weapon_panel_->reset_state();
    shells_->clear();
}

// ---- cursor ---------------------------------------------------------------------------------

void hud_manager::move_cursor(float dx, float dy, int32_t wheel) {
    // The cursor lives in a space of 1024 by 768 whatever the window's size, and mouse motion
    // comes in pixels. In a window 1920 wide a move of 15 pixels becomes 15 * 1024 / 1920 = 8
    // units. An unknown window size, given as 0, counts as 1024 by 768, where the two are the
    // same.
    const float w = g_engine.window.width ? float(g_engine.window.width) : 1024.0f;
    const float h = g_engine.window.height ? float(g_engine.window.height) : 768.0f;
    // cursor_position and set_cursor each take the lock for themselves, so it must not be held
    // here.
    const vec2f at = cursor_position();
    set_cursor(vec2f{at.x + dx * 1024.0f / w, at.y + dy * 768.0f / h});
    wheel_ += wheel;
}

// Handed out as a copy made under the lock, since the draw works on the same cursor object with
// that lock held. The two getters below do the same.
vec2f hud_manager::cursor_position() const {
    lock_guard<spin_lock> g(lock_);
    return cursor_->position;
}

vec2f hud_manager::cursor_pixel_position() const {
    lock_guard<spin_lock> g(lock_);
    return cursor_->pixel_position;
}

vec2f hud_manager::cursor_offset() const {
    lock_guard<spin_lock> g(lock_);
    return cursor_->cursor_hotspot_offset;
}

void hud_manager::read_cursor() {
    lock_guard<spin_lock> g(lock_);
    cursor_->read_system_cursor(host_->cursor_system());
}

void hud_manager::set_cursor(const vec2f& p) {
    // Both ends are allowed values, so the cursor can stand on the far edge at 1024 or 768.
    auto clamp = [](float v, float hi) { return v < 0.0f ? 0.0f : (v > hi ? hi : v); };
    lock_guard<spin_lock> g(lock_);
    cursor_->position = vec2f{clamp(p.x, 1024.0f), clamp(p.y, 768.0f)};
    // The system pointer follows, so that the next read of it finds the cursor where it was put.
    hud_cursor_system& sys = host_->cursor_system();
    int32_t r[4] = {0, 0, 0, 0};
    // With the window inactive, or without a client area of some size, the HUD's own position has
    // still been set and the system pointer is left where it is.
    if (!sys.window_active() || !sys.client_rect(r) || r[2] <= r[0] || r[3] <= r[1]) return;
    const float w = float(r[2] - r[0]), h = float(r[3] - r[1]);
    // Rounded, and only when the pointer stands elsewhere: a pixel read back as 1.6 virtual units
    // and truncated on the way out lands a pixel short, and that warp's own motion would come back
    // as a mouse move, walking the cursor across the screen by itself.
    const int32_t x = r[0] + int32_t(std::lround(cursor_->position.x * w / 1024.0f));
    const int32_t y = r[1] + int32_t(std::lround(cursor_->position.y * h / 768.0f));
    int32_t now_x = 0, now_y = 0;
    sys.cursor(&now_x, &now_y);
    if (x != now_x || y != now_y) sys.warp(x, y);
}

// Gives the ray from the eye through the cursor, for picking things in the scene. It answers
// false, with both outputs untouched, when no view has been set yet, an output is null or the
// direction has no length.
bool hud_manager::cursor_ray(vec3f* origin, vec3f* direction) const {
    if (!has_view_ || !origin || !direction) return false;
    const vec2f c = cursor_position();
    // The cursor on the view plane at distance 1: -1..1 across, +1 at the top.
    const float t = std::tan(view_.fov * 0.5f);
    // 0 to 1024 becomes -1 to 1 across, and 0 to 768 becomes 1 to -1 down. The field of view is in
    // radians here, unlike the degrees of the frame state. A cursor at 768, 384 with a field of 90
    // degrees and a 16:9 view gives x = 0.5 * 1 * 1.778 = 0.889 and y = 0.
    const float x = (c.x / 512.0f - 1.0f) * t * view_.aspect;
    const float y = (1.0f - c.y / 384.0f) * t;
    const vec3f& r = view_.right;
    const vec3f& u = view_.up;
    const vec3f& f = view_.forward;
    vec3f d{f.x + r.x * x + u.x * y, f.y + r.y * x + u.y * y, f.z + r.z * x + u.z * y};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Written as a negation so that a length that is not a number fails as well.
    if (!(len > 0.0f)) return false;
    *origin = view_.position;
    *direction = vec3f{d.x / len, d.y / len, d.z / len};
    return true;
}

// ---- menus ----------------------------------------------------------------------------------

void hud_manager::menu_start(const char* arguments, uint32_t mode) {
    // A dialog's prompts: the switch gives no confirm or cancel text of its own yet.
    prompts_->show(prompts_->profile_name, choose_value(), choose_value(), uint8_t(mode));
    // Marks that the prompts came from a menu switch. set_ui_mode clears the mark again when mode
    // 2 is left.
    prompts_->switched = 1;
    prompts_->switch_argument = uint8_t(mode);
    menu_.arguments = arguments ? arguments : "";
}

void hud_manager::menu_start_named(const str_shared& name, uint32_t value, const char* argument) {
    // The weapon panel's state and the pickup notices are cleared before the prompts come up. This
    // form keeps its value in switch_value, whereas menu_start and menu_start_dialog use
    // switch_argument.
    reset_item_panels();
    prompts_->show_profile(name, uint8_t(value));
    prompts_->switched = 1;
    prompts_->switch_value = uint8_t(value);
    menu_.arguments = argument ? argument : "";
}

bool hud_manager::register_item(chud_item* item) {
    // Asked before the item is added: the first item after an empty list starts the inertia from
    // the present view. Otherwise it would swing in from wherever the view pointed when the last
    // item left.
    if (hud_items.count() == 0) {
        const view_state& v = g_engine.view;
        last_dir_inert = last_dir = v.direction;
        last_pos = v.position;
        off_ang = 0.0f;
    }
    return ihud_manager::register_item(item);
}

bool hud_manager::attach_object(const weak_ref& object, const str_shared& locator, const matrix_43T& offset) {
    uobject* o = object.get<uobject>();
    const uobject* parent = o ? o->parent.get<uobject>() : nullptr;
    // An object that already has a parent gets its place from there, so it is refused, like one
    // that is gone or dead. All refusals come before detach_object, so a failed call leaves an
    // existing attachment as it was.
    if (!o || !o->is_alive() || parent) {
        debug_msg("!object [%s] is empty or is parented to another object [%s]", o ? o->name.c_str() : "",
                  parent ? parent->name.c_str() : "");
        return false;
    }
    if (locator.empty()) {
        debug_msg("!attp for object [%s][%s]", o->name.c_str(), "");
        return false;
    }
    // Removes an earlier entry of the same object, so that it is listed once and a new locator
    // replaces the old one.
    detach_object(object);
    attached_object a;
    a.object = object, a.locator = locator;
    attached_objects.push_back(a);
    o->set_xform(offset);
    if (hit_log_enabled())
        log_printf("* [hud] object [%s] carried at [%s]", o->name.c_str(), locator.c_str());
    return true;
}

bool hud_manager::detach_object(const weak_ref& object) {
    const uobject* o = object.get<uobject>();
    for (uint32_t i = 0; i < attached_objects.size(); ++i) {
        // The test of o matters when the reference is dead: it resolves to null, and so do the
        // list's other dead entries, which would otherwise match it. Those are left for
        // update_attached to drop.
        if (attached_objects[i].object.get<uobject>() != o || !o) continue;
        // The last entry fills the gap, so the order of the list is not kept.
        attached_objects[i] = attached_objects[attached_objects.size() - 1];
        attached_objects.pop_back();
        if (hit_log_enabled()) log_printf("* [hud] object [%s] let go", o->name.c_str());
        return true;
    }
    return false;
}

// The first item in the list whose skeleton has the locator decides. The place is built from the
// inside out: t in the locator's space, the locator in the item's, the item in the world. Items
// without a skeleton are passed over as if they had no such point, and on false out is unchanged.
bool hud_manager::locator_xform(matrix& out, const str_shared& name, const matrix& t) {
    for (uint32_t i = 0; i < hud_items.count(); ++i) {
        const chud_item* it = hud_items.at(i);
        const skeleton_instance* k = it ? it->instance : nullptr;
        const uint16_t id = k ? attach_point_id(k, name) : 0xFFFFu;
        matrix l;
        if (id == 0xFFFFu || !attach_point_xform(k, id, l)) continue;
        out = matrix_mul(matrix_mul(t, l), it->world_transform);
        return true;
    }
    debug_msg("cannot find attachement locator [%s] for [%s]", name.c_str() ? name.c_str() : "", "hud");
    return false;
}

void hud_manager::update_attached() {
    for (uint32_t i = 0; i < attached_objects.size();) {
        uobject* o = attached_objects[i].object.get<uobject>();
        if (!o || !o->is_alive()) {
            // The last entry takes the gone one's place and is visited next.
            attached_objects[i] = attached_objects[attached_objects.size() - 1];
            attached_objects.pop_back();
            continue;
        }
        matrix local = matrix::identity();
        {
            // Held just while the offset is copied; the search for the locator and the move of the
            // object follow after it is released.
            owner_lock_scope hold(o->owner_thread);
            // The attach offset is kept transposed: its rows are the columns of the place it gives.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c)
                    local.m[r][c] = o->attach_offset.m[c][r];
        }
        matrix placed;
        // When no item has the locator the object stays where it was and the entry is kept, so it
        // is placed as soon as an item with that locator is in the list.
        if (locator_xform(placed, attached_objects[i].locator, local)) {
            o->set_transform(placed, 0);
            // placed keeps the log to one line per attachment: a later update finds it set.
            if (!attached_objects[i].placed && hit_log_enabled()) {
                const view_state& v = g_engine.view;
                const float dx = placed.m[3][0] - v.position.x, dy = placed.m[3][1] - v.position.y,
                            dz = placed.m[3][2] - v.position.z;
                log_printf("* [hud] object [%s] placed %.2f m from the view", o->name.c_str(),
                           double(std::sqrt(dx * dx + dy * dy + dz * dz)));
            }
            attached_objects[i].placed = true;
        }
        ++i;
    }
}

void hud_manager::unregister_item(chud_item* item) {
    // An item that leaves leads no more: the placement never reads a gone item.
    if (item == anchor_item) anchor_item = nullptr;
    ihud_manager::unregister_item(item);
}

void hud_manager::release_item_later(chud_item* item) {
    if (!item) return;
    if (item == anchor_item) anchor_item = nullptr;
    // Takes a reference that keeps the item alive until the next prepare empties the list. The
    // item leads no more from this moment, although it may stay registered until then.
    ref_ptr<chud_item> held(item);
    lock_guard<spin_lock> g(released_lock_);
    released_items_.push_back(static_cast<ref_ptr<chud_item>&&>(held));
}

// Plays the sequence on the item and, unless solo or the item has its own animation, on those that
// follow others and know the sequence. The answer is the one of the item itself; what the
// followers answer is dropped. 0xFFFFFFFF means nothing was played: no item, no name, or an item
// that is not in the list.
uint32_t hud_manager::play_synced(chud_item* item, const str_shared& name, float blend, bool solo) {
    uint32_t answer = 0xFFFFFFFFu;
    if (!item || name.empty() || hud_items.count() == 0) return answer;
    bool listed = false;
    for (uint32_t i = 0; i < hud_items.count(); ++i)
        listed = listed || hud_items.at(i) == item;
    if (!listed) return answer;
    uint32_t followers = 0;
    for (uint32_t i = 0; i < hud_items.count(); ++i) {
        chud_item* s = hud_items.at(i);
        if (s == item) {
            answer = s->play_sequence(name, blend);
        } else if (!solo && !item->own_animation && s->follows_others && s->has_sequence(name)) {
            s->play_sequence(name, blend);
            ++followers;
        }
    }
    if (followers && hud_anim_debug.get())
        log_printf("* [hud] [%s] of %s played along by %u following first-person items", name.c_str(),
                   item->model && item->model->name.c_str() ? item->model->name.c_str() : "", followers);
    // The leading item is the one place_items asks whether it is being aimed. An item with its own
    // animation does not take over the lead.
    if (!item->own_animation) anchor_item = item;
    return answer;
}

void hud_manager::on_view_teleport(const matrix& old, const matrix& now) {
    // Moves the remembered position by the same step as the view, so the turn value does not take
    // the jump for motion. A view going from x = 10 to 110 takes last_pos.x from 9.5 to 109.5, and
    // the half unit between them stays. Row 3 of the matrix is the position and row 2 the forward
    // axis.
    last_pos.x += now.m[3][0] - old.m[3][0];
    last_pos.y += now.m[3][1] - old.m[3][1];
    last_pos.z += now.m[3][2] - old.m[3][2];
    vec3f d{last_dir.x + now.m[2][0] - old.m[2][0], last_dir.y + now.m[2][1] - old.m[2][1],
            last_dir.z + now.m[2][2] - old.m[2][2]};
    const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // If the shifted direction has almost no length the old one stays, since dividing by it would
    // give no direction.
    if (l > 1e-6f) last_dir = vec3f{d.x / l, d.y / l, d.z / l};
    if (hit_log_enabled())
        log_printf("* [hud] view moved %.2f m by a teleport",
                   double(std::sqrt((now.m[3][0] - old.m[3][0]) * (now.m[3][0] - old.m[3][0]) +
                                    (now.m[3][1] - old.m[3][1]) * (now.m[3][1] - old.m[3][1]) +
                                    (now.m[3][2] - old.m[3][2]) * (now.m[3][2] - old.m[3][2]))));
}

void hud_manager::note_lag(const matrix& view) {
    // How far the items' direction is behind the view's forward axis, for the log: one line once a
    // turn has left them behind and they are back in front of the view.
    const vec3f& d = last_dir_inert;
    const float dl = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float fl =
        std::sqrt(view.m[2][0] * view.m[2][0] + view.m[2][1] * view.m[2][1] + view.m[2][2] * view.m[2][2]);
    // Without a length in either vector there is no angle to measure.
    if (dl < 1e-6f || fl < 1e-6f) return;
    const float c = (d.x * view.m[2][0] + d.y * view.m[2][1] + d.z * view.m[2][2]) / (dl * fl);
    // Rounding can push the cosine of two equal directions a little over 1, where acos has no
    // answer. 57.29578 turns radians into degrees.
    const float lag = std::acos(std::clamp(c, -1.0f, 1.0f)) * 57.29578f;
    constexpr float behind = 2.0f, back = 0.25f;
    // A turn is noted once the lag passes 2 degrees, and the peak is kept until it falls below
    // 0.25. Lags of 1, 5, 3 and 0.2 degrees give a single line, with 5.0. The gap between the two
    // limits keeps a lag that hovers around one of them from writing many lines.
    if (lag > behind || (lag_peak_ > 0.0f && lag > lag_peak_)) lag_peak_ = std::max(lag_peak_, lag);
    if (lag_peak_ > 0.0f && lag < back) {
        if (hit_log_enabled())
            log_printf("* [hud] items followed a turn, %.1f degrees behind at most", double(lag_peak_));
        lag_peak_ = 0.0f;
    }
}

// Gives the matrix the items are drawn with: the view, turned back by the inertia when every
// item's description allows it. An item without a description counts as not allowing it, and an
// empty list has no inertia. The step also moves last_dir_inert on by dt, so this may run once a
// frame, which item_view sees to.
matrix hud_manager::place_items(const matrix& view, float dt, bool paused, const hud_inertia_settings& s) {
    matrix placed = view;
    // One item that does not take the inertia keeps every item at the view.
    bool inert = hud_items.count() > 0;
    for (uint32_t i = 0; i < hud_items.count(); ++i) {
        const chud_item* it = hud_items.at(i);
        inert = inert && it->description && it->description->allow_inertion;
    }
    const bool aimed = anchor_item && anchor_item->aim_query();
    if (aimed != anchor_aimed_) {
        anchor_aimed_ = aimed;
        if (hit_log_enabled())
            log_printf("* [hud] items follow the view at %s speed", aimed ? "the aimed" : "their own");
    }
    if (inert) {
        hud_inertia_step(last_dir_inert, placed, aimed ? s.speed_aimed : s.speed, dt, s);
        note_lag(view);
    }
    // While paused, or with another anim setting, off_ang keeps its last value.
    if (s.anim == 1 && !paused) off_ang = hud_turn_value(last_dir, last_pos, view, dt, false, s);
    return placed;
}

matrix hud_manager::item_view(const matrix& view, float* turn) {
    const uint32_t frame = g_engine.frame;
    // The placing moves the inertia on by the frame's time, so a second call in the same frame
    // gets the stored result, whatever view it passes. A paused game that is being stepped counts
    // as running.
    if (frame != items_frame_) {
        items_frame_ = frame;
        const bool paused = g_engine.is_paused() && !g_engine.timer.stepping;
        items_view_ = place_items(view, g_engine.timer.frame_seconds, paused,
                                  hud_inertia_settings::current(g_engine.view.vertical_fov));
    }
    if (turn) *turn = off_ang;
    return items_view_;
}

void hud_manager::news_start(const weak_ref& object) {
    news_->start(object, host_->news_world());
}

void hud_manager::news_stop() {
    news_->stop();
}

uint32_t hud_manager::draw_news(const matrix& view, const matrix& projection) {
    return news_->active() ? host_->draw_news(*news_, view, projection) : 0u;
}

bool hud_manager::on_render_pass(post_lighting_frame& f, bool news_pass, uint8_t pass) {
    (void)pass;
    // The scripts' world texts of each pass: the scene's, then the first-person view's.
    bool texts =
        g_subtitles && g_subtitles->draw_world_texts(matrix_mul(f.view, f.projection), news_pass ? 0u : 1u);
    // The pass of the first-person view has nothing but the texts; everything below belongs to the
    // scene's pass. The answer tells whether anything was drawn.
    if (!news_pass) return texts;
    // The call stands before the test of texts, because after it a pass with texts would skip the
    // news.
    bool drew = draw_news(f.view, f.projection) != 0 || texts;
    // Menus placed on scene objects draw in the scene's pass too.
    if (ui_manager* ui = ui_manager::existing(); ui && ui->render_attached(matrix_mul(f.view, f.projection)))
        drew = true;
    // An open shop window's tags hang on the scene's models, so they draw in the scene's pass.
    weapon_dialog* open = trade_deal_ && trade_deal_->is_active() ? static_cast<weapon_dialog*>(trade_deal_)
                          : bullet_exchange_ && bullet_exchange_->is_active() ? bullet_exchange_
                                                                              : nullptr;
    if (open && host_->draw_price_tags(*open, f.view, f.projection) != 0) drew = true;
    return drew;
}

void hud_manager::menu_stop() {
    prompts_->hide();
}

void hud_manager::menu_start_dialog(const str_shared& profile, const str_shared& confirm,
                                    const str_shared& cancel, uint32_t value) {
    // The two captions arrive as strings and are wrapped as text references. They are resolved
    // when the labels are drawn, and once more below for the log line.
    const auto key = [](const str_shared& k) {
        text_ref ref{k};
        ref.set_small_field(0);
        return ref;
    };
    prompts_->show(profile, key(confirm), key(cancel), uint8_t(value));
    prompts_->switched = 1;
    prompts_->switch_argument = uint8_t(value);
    // What the labels show, resolved as they draw them.
    const str_shared yes = resolve_text_ref(prompts_->pc_profile.confirm_label.caption, false);
    const str_shared no = resolve_text_ref(prompts_->pc_profile.cancel_label.caption, false);
    log_printf("* [hud] dialog prompts '%s': confirm '%s', cancel '%s'",
               profile.c_str() ? profile.c_str() : "", yes.c_str() ? yes.c_str() : "",
               no.c_str() ? no.c_str() : "");
}

void hud_manager::show_hit_mark(uint32_t flags, float distance, float power) {
    const hud_frame_state st = host_->frame_state();
    const hud_sound_names& names = hud_sound_names::get();
    str_shared name;
    // Bit 2 wins over bit 4: a hit on a friend clears the attachment mark and shows its own. Bit 1
    // is separate and can come with either. Flags 5 therefore show marks_[1] and marks_[0], and
    // the sound is the attachment's, since the plain hit sound is used only when no other name was
    // chosen.
    if (flags & 2u) {
        marks_[1]->release();
        marks_[2]->add_hit(-1.0f, st.now_ms, st.frame);
        name = names.friend_hit;
    } else if (flags & 4u) {
        marks_[1]->add_hit(-1.0f, st.now_ms, st.frame);
        name = names.attach_hit;
    }
    if (flags & 1u) {
        marks_[0]->add_hit(power, st.now_ms, st.frame);
        if (name.empty()) name = names.hit;
    }
    // Applies only when single_hit_sound is set. The signed difference stays right when the clock
    // wraps: at 1000 with the timer at 1200 it is -200 and the sound is held back. The mark itself
    // is shown in any case.
    const bool held_back = single_hit_sound && (int32_t(st.now_ms - hit_sound_timer) < 0 ||
                                                (!name.empty() && sounds_->is_playing(name)));
    if (!held_back && !name.empty()) {
        const float volume = distance >= hit_sound_distance ? hit_sound_volume_above : hit_sound_volume_below;
        sounds_->play(name, volume, weak_ref(), 0, host_->sound_world());
        last_hit_sound = name;
        ++hit_sounds;
    }
    // Every hit moves the cool-down on, so a burst closer than it gives one sound.
    const uint64_t until = uint64_t(st.now_ms) + hit_sound_cooldown;
    const uint32_t t = until > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(until);
    if (int32_t(t - hit_sound_timer) > 0) hit_sound_timer = t;
    if (hit_log_enabled()) {
        log_printf("* [hud] hit mark: flags %u, power %.2f, distance %.1f, sound [%s]", flags, double(power),
                   double(distance), held_back || name.empty() ? "" : name.c_str());
        log_sound_started(held_back ? str_shared() : name);
    }
}

void hud_manager::log_sound_started(const str_shared& name) {
    // Whether the sound manager took the sound: its handle stays bound only while the sound plays.
    if (!name.empty() && sounds_->is_playing(name)) log_printf("* [hud] sound [%s] playing", name.c_str());
}

void hud_manager::on_player_hit(const hit_desc& hit, bool shown, uint32_t slot, const weak_ref& own,
                                const vec3f& position, bool quiet, bool variant) {
    const hud_frame_state st = host_->frame_state();
    hit_world w(*this);
    hit_effects_->play_screen_particles(hit, shown, int32_t(slot), variant, w);
    add_damage_marker(hit, shown, own, position, quiet, st);
    hit_effects_->play_camera_track(hit, int32_t(slot), own, w);
}

void hud_manager::add_damage_marker(const hit_desc& hit, bool shown, const weak_ref& own,
                                    const vec3f& position, bool quiet, const hud_frame_state& st) {
    if (!shown) return;
    vec3f at{};
    // at is filled only when the initiator is still there; the code below uses it just in that
    // case.
    const bool initiator_alive = !hit.initiator.empty() && host_->source_center(hit.initiator, at);
    if ((!initiator_alive && hit.type == 2) || (hit.flags & 0x4u) || quiet) return;
    // For these two types the marker stands at the initiator's centre and not at the position
    // passed in, which requires an initiator that still exists.
    const bool near = initiator_alive && (hit.type == 101 || hit.type == 102);
    weak_ref source = hit.initiator;
    // The marker gets no source when the player hurt himself or when flag 0x40 is set and the hit
    // is not of the near types. It then has the point alone to go by.
    if ((!own.empty() && hit.initiator.get() == own.get()) || ((hit.flags & 0x40u) && !near))
        source = weak_ref();
    const vec3f p = near ? at : position;
    hitmarker_->add(source, vec4f{p.x, p.y, p.z, 1.0f}, st.now_ms, *host_);
    if (hit_log_enabled())
        log_printf("* [hud] damage marker: type %u, from %.1f %.1f %.1f, %u shown", unsigned(hit.type),
                   double(p.x), double(p.y), double(p.z), hitmarker_->count());
}

void hud_manager::on_ammo_taken(bool money, uint32_t count, const hud_ammo_pickup& what) {
    const hud_frame_state st = host_->frame_state();
    if (!st.player || !st.player_alive) return;
    // Counted before any test of what is shown, so it rises for money and for a count of 0 too.
    // The sound further down plays in those cases as well; just the notice is held back.
    ++ammo_taken_notices;
    // Money shows in its own panel; the pad's pop-up, while it shows, holds the notices back.
    if (!money && count && weapon_panel_->popup_visibility <= 0.0f)
        shells_->add(what.kind, what.icon, count, st.now_ms, st.reduced);
    const hud_sound_names& n = hud_sound_names::get();
    const str_shared& sound = money ? n.take_ammo_money : n.take_ammo_default;
    sounds_->play(sound, 1.0f, weak_ref(), 0, host_->sound_world());
    if (hit_log_enabled()) {
        log_printf("* [hud] ammunition taken: %u%s", count, money ? " (money)" : "");
        log_sound_started(sound);
    }
}

void hud_manager::open_weapon_screen(bool prepare_only) {
    if (prepare_only) return;
    const hud_frame_state st = host_->frame_state();
    // Asked before the lock and kept in a local, so the whole opening works with one answer. When
    // open_screen refuses, nothing further happens: no key is rebound and no track or sound
    // starts.
    const uint8_t held = host_->panel_reading().held_kind;
    {
        lock_guard<spin_lock> g(lock_);
        if (!weapon_panel_->open_screen(false, st.unscaled_ms)) return;
        // The ribbon opens on the weapon in hand, the switcher on the player's quick item.
        weapon_panel_->top_ribbon.update(host_->inventory_view(), held, st.reduced, st.unscaled_ms);
        // With kind 11 in hand the panel keeps the weapon it showed before, as show_box does for
        // the ribbon.
        if (held != 11) weapon_panel_->weapon_kind = held;
        weapon_panel_->fastdrop_switcher.refresh(host_->inventory_view(), host_->quick_kind());
        // The ammunition ribbon starts unlit; the loaded type's slot lights up from here.
        weapon_panel_->ammo_ribbon.refresh_items(host_->inventory_view(), false);
        weapon_panel_->open_frame = st.frame;
        // Mouse motion gathered before the opening must not choose a slot, so it starts again from
        // zero.
        weapon_panel_->mouse_accum = vec2f{0, 0};
    }
    // The reload key changes the ammunition while the screen is open.
    constexpr uint32_t reload_action = 31;
    if (const uint32_t key = weapon_panel_->reload_key_code) {
        // rebind_key answers what the key did before. close_weapon_screen gives that value back,
        // so each opening needs its closing, or the key would keep the reload action. A key code
        // of 0 means there is no such key and nothing is bound.
        saved_binding_ = host_->rebind_key(key, reload_action);
        if (hit_log_enabled())
            log_printf("* [hud] reload key %u bound to %u, was %u", key, reload_action, saved_binding_);
    }
    const str_shared& track = weapon_panel_->track;
    if (!st.reduced && !track.empty()) host_->start_track(track, track, 1.0f, weak_ref());
    if (hit_log_enabled()) log_printf("* [hud] weapon selection opened");
    // The hardest difficulty opens and closes the screen silently.
    if (!st.hardcore && !map_mode) play_panel_sound(0, weapon_panel_->open_sound);
}

bool hud_manager::on_key(uint32_t action, uint32_t phase) {
    if (phase != 1) return false;
    {
        // A first look, so that keys cost no more than this while the screen is closed. The lock
        // is let go before the host is asked for its readings and taken again for the key itself.
        lock_guard<spin_lock> g(lock_);
        if (!weapon_panel_->selection_open) return false;
    }
    const hud_frame_state st = host_->frame_state();
    const bool busy = host_->panel_reading().busy;
    bool taken = false;
    int32_t before = -1, after = -1;
    uint8_t kind = 255;
    bool change_ammo = false;
    {
        lock_guard<spin_lock> g(lock_);
        hud_weapon_ribbon& r = weapon_panel_->top_ribbon;
        before = r.selected;
        taken = weapon_panel_->on_key(action, busy, st.pad_active, st.unscaled_ms, this,
                                      &host_->inventory_view());
        after = r.selected;
        if (const weapon_ribbon_slot* s = r.selected_slot()) kind = s->slot_id;
        // A request the panel leaves behind: it is taken and cleared under the lock and carried
        // out after it, because changing the ammunition goes to the game.
        change_ammo = weapon_panel_->ammo_ribbon.change_asked;
        weapon_panel_->ammo_ribbon.change_asked = false;
    }
    if (change_ammo) {
        if (hit_log_enabled()) log_printf("* [hud] reload key: the held weapon changes its ammunition");
        host_->inventory_view().change_held_ammo();
    }
    if (after != before && hit_log_enabled())
        log_printf("* [hud] weapon selection: slot %d, kind %u chosen", int(after), unsigned(kind));
    return taken;
}

bool hud_manager::claim_mouse(float dx, float dy, int32_t wheel) {
    (void)wheel;
    const hud_frame_state st = host_->frame_state();
    lock_guard<spin_lock> g(lock_);
    if (!weapon_panel_->selection_open) return false;
    weapon_panel_->on_mouse(dx, dy, st.frame, st.unscaled_ms, *this);
    // True tells the caller that the motion was used up by the selection, so it should not also
    // turn the view.
    return true;
}

void hud_manager::quick_kind_chosen(uint8_t kind) {
    // on_key and claim_mouse hand this manager to the weapon panel while they hold lock_, so a
    // call the panel makes back must not take it. quick_changed_ waits until close_weapon_screen
    // shows the box.
    host_->set_quick_kind(kind);
    // The box shows the new quick item for its whole life once the screen is closed.
    quick_changed_ = true;
    if (hit_log_enabled()) log_printf("* [hud] quick switcher: kind %u chosen", unsigned(kind));
}

void hud_manager::play_sound(const str_shared& name, bool restart) {
    if (name.empty()) return;
    if (switcher_sound_.is_playing()) {
        // The same sound already playing is left alone unless a restart is asked for; another
        // name, or a restart, cuts off the old one. All sounds of this method share one reference,
        // so two cannot overlap.
        if (!restart && name == switcher_sound_name_) return;
        switcher_sound_.cancel();
    }
    hud_sound_world& w = host_->sound_world();
    if (w.level_state() < 5) return;
    w.find(switcher_sound_, name);
    // Remembered for the test above and for stop_sound, which stops the sound only when it is the
    // one named.
    switcher_sound_name_ = name;
    sound_params p;
    p.flags = 0x26;
    p.name = str_shared("");
    w.play(switcher_sound_, p, weak_ref());
}

void hud_manager::stop_sound(const str_shared& name) {
    if (!name.empty() && name == switcher_sound_name_ && switcher_sound_.is_playing())
        switcher_sound_.cancel();
}

void hud_manager::close_weapon_screen() {
    const hud_frame_state st = host_->frame_state();
    const uint8_t held = host_->panel_reading().held_kind;
    uint8_t chosen = 255;
    {
        lock_guard<spin_lock> g(lock_);
        // A screen that was not open ends the method here, before the key binding is given back;
        // otherwise an old saved_binding_ would be written over the key.
        if (!weapon_panel_->close_screen(st.unscaled_ms)) return;
        if (const weapon_ribbon_slot* s = weapon_panel_->top_ribbon.selected_slot(); s && !map_mode)
            chosen = s->slot_id;
        // Shows the quick item's box now that the screen no longer covers it, and with the item
        // just chosen. The mark is cleared, so a closing without a new choice leaves the box
        // alone.
        if (quick_changed_) {
            weapon_panel_->show_box(3, st.unscaled_ms, host_->panel_reading());
            weapon_panel_->refresh_quick_item(host_->inventory_view(), host_->quick_kind());
            quick_changed_ = false;
        }
    }
    // The chosen slot's weapon goes into the hands as the screen closes.
    if (chosen != 255 && chosen != held) host_->take_kind(chosen);
    if (const uint32_t key = weapon_panel_->reload_key_code) {
        host_->rebind_key(key, saved_binding_);
        if (hit_log_enabled()) log_printf("* [hud] reload key %u given back %u", key, saved_binding_);
    }
    const str_shared& track = weapon_panel_->track;
    if (!track.empty() && host_->track_playing(track)) host_->stop_tracks(track);
    if (hit_log_enabled()) {
        if (chosen != 255 && chosen != held)
            log_printf("* [hud] weapon selection closed, kind %u taken", unsigned(chosen));
        else
            log_printf("* [hud] weapon selection closed");
    }
    if (!st.hardcore && !map_mode) play_panel_sound(1, weapon_panel_->close_sound);
}

void hud_manager::play_panel_sound(uint32_t which, const str_shared& name) {
    // Opening and closing have a reference each, 0 and 1, so closing the screen quickly does not
    // cut off the opening sound.
    sound_ref& ref = panel_sounds_[which];
    // A sound still playing is not started over.
    if (name.empty() || ref.is_playing()) return;
    hud_sound_world& w = host_->sound_world();
    if (w.level_state() < 5) return;
    w.find(ref, name);
    sound_params p;
    p.flags = 0x26;
    p.name = str_shared("");
    w.play(ref, p, weak_ref());
    ++panel_sounds_started;
    if (hit_log_enabled() && ref.is_playing()) log_printf("* [hud] sound [%s] playing", name.c_str());
}

void hud_manager::select_ribbon_slot(uint32_t direction) {
    const hud_frame_state st = host_->frame_state();
    if (!st.player) return;
    const uint8_t held = host_->panel_reading().held_kind;
    uint8_t kind = 255;
    bool open = false;
    {
        lock_guard<spin_lock> g(lock_);
        hud_weapon_ribbon& r = weapon_panel_->top_ribbon;
        open = weapon_panel_->selection_open;
        // Closed, the ribbon starts from the weapon in hand.
        if (!open) r.update(host_->inventory_view(), held, st.reduced, st.unscaled_ms);
        // Moves the selection by one step and gives the kind of the slot reached; 255 stands for
        // none and takes nothing below. In reduced mode the weapon is taken straight away even
        // with the screen open.
        kind = r.step(direction, false, st.unscaled_ms);
    }
    if (hit_log_enabled()) log_printf("* [hud] ribbon: kind %u chosen", unsigned(kind));
    // The open screen only moves its selection; the weapon is taken as it closes.
    if (kind != 255 && kind != held && (!open || st.reduced)) host_->take_kind(kind);
}

void hud_manager::show_box(uint32_t kind) {
    const hud_frame_state st = host_->frame_state();
    const hud_panel_reading r = host_->panel_reading();
    lock_guard<spin_lock> g(lock_);
    weapon_panel_->show_box(kind, st.unscaled_ms, r);
    // The weapon box shows the ribbon's slot of the weapon in hand; kind 11 keeps the slot it had.
    if (kind == 1 && !weapon_panel_->selection_open && r.held_kind != 11)
        weapon_panel_->top_ribbon.update(host_->inventory_view(), r.held_kind, st.reduced, st.unscaled_ms);
}

void hud_manager::hide_box(uint32_t kind) {
    const hud_frame_state st = host_->frame_state();
    lock_guard<spin_lock> g(lock_);
    weapon_panel_->hide_box(kind, st.unscaled_ms);
}

void hud_manager::hide_weapon_boxes() {
    hide_box(1);
    hide_box(2);
}

void hud_manager::on_item_received(uint32_t kind, uint32_t count) {
    const hud_sound_names& n = hud_sound_names::get();
    // The sound of a received throwable or blade by its kind; kind 15 is taken silently.
    const str_shared* sound = nullptr;
    // A kind not named here is counted and logged but makes no sound. Kind 15 returns before the
    // count, so it leaves no trace at all.
    switch (kind) {
    case 0:
        sound = &n.knife;
        break;
    case 3:
    case 9:
    case 13:
    case 18:
        sound = &n.grenade;
        break;
    case 10:
    case 14:
        sound = &n.take_object;
        break;
    case 17:
        sound = &n.arrow;
        break;
    case 15:
        return;
    default:
        break;
    }
    ++item_received_notices;
    if (sound) sounds_->play(*sound, 1.0f, weak_ref(), 0, host_->sound_world());
    if (hit_log_enabled()) {
        log_printf("* [hud] item received: kind %u, %u", kind, count);
        if (sound) log_sound_started(*sound);
    }
}

void hud_manager::notify_item_panel(uint32_t kind, bool value) {
    item_notice n;
    // The bit the popup and the info table know the device by: kinds 2 and 4 give 4, which
    // hud_notice_action reads as the filter, and other kinds give 2, the mask.
    n.flag = (kind == 2 || kind == 4) ? 4u : 2u;
    n.value = value;
    n.popup = host_->frame_state().pad_active;
    // Only the latest few matter to the panel: the record stays bounded.
    if (item_notices.size() >= 16) item_notices.erase(0);
    item_notices.push_back(n);
    if (n.popup)
        popup_notice(uint8_t(n.flag), false, value, false);
    else
        notify_panel(n.flag, value);
}

void hud_manager::touch_item_panel(uint32_t force, bool value) {
    const hud_frame_state st = host_->frame_state();
    // Nothing is reported before the level has reached state 5. Without force there must also be
    // an item in the hands. The bit is 1, the medical kit, and it goes to the popup with a pad and
    // to the info table without.
    if (st.level_state < 5 || (!force && hud_items.count() == 0)) return;
    if (st.pad_active) {
        item_notice n;
        n.flag = 1, n.value = value, n.popup = true;
        if (item_notices.size() >= 16) item_notices.erase(0);
        item_notices.push_back(n);
        popup_notice(1, false, value, false);
        return;
    }
    notify_panel(1, value);
}

void hud_manager::popup_notice(uint8_t bit, bool warning, bool red, bool green) {
    popup_->notify(bit, warning, red, green, host_->devices_world(), &host_->sound_world());
    if (hit_log_enabled()) log_printf("* [hud] devices popup notice: bit %u", unsigned(bit));
}

void hud_manager::open_gpad_popup(bool prepare_only) {
    hud_devices_world& w = host_->devices_world();
    // Opening takes two calls. The first, with prepare_only, builds the popup's items if the panel
    // is shown and the pad may open it; the second shows it and plays its sound. When the first
    // was refused, open is still false and the second does nothing.
    if (prepare_only) {
        if (!panel_shown || !gpad_can_open()) return;
        popup_->open_with(background_, panel_alt ? 1u : 0u, w);
        if (hit_log_enabled()) {
            // The draw side can work on the same list, so even its size is read under the list's
            // own lock.
            lock_guard<spin_lock> g(popup_->layout.item_lock.lock);
            log_printf("* [hud] devices popup: open, %u items", popup_->layout.items.size());
        }
        return;
    }
    if (!popup_->open) return;
    popup_->set_shown(true, w, host_->sound_world());
    if (hit_log_enabled()) log_printf("* [hud] devices popup: shown");
}

void hud_manager::close_gpad_popup() {
    if (!popup_->open) return;
    popup_->close(false, host_->devices_world(), &host_->sound_world());
    if (hit_log_enabled()) log_printf("* [hud] devices popup: closed");
}

bool hud_manager::gpad_translate_button(uint32_t& action, uint32_t& key, uint32_t& value, uint32_t kind) {
    (void)value;
    // translate_button writes its result over action, so the original is kept for the log.
    const uint32_t in = action;
    const bool done = popup_->translate_button(action, key, kind, host_->devices_world());
    if (done && hit_log_enabled())
        log_printf("* [hud] devices popup: %s of action %u is action %u", kind == 0 ? "press" : "release", in,
                   action);
    return done;
}

bool hud_manager::gpad_stick_pick(const float (&values)[4], uint32_t& action) {
    int32_t a = 0, key = 0;
    uint8_t flag = 0;
    // The first two of the four values are the stick. action changes only when a direction picked
    // something; the key and the flag the popup gives are not passed on.
    if (!popup_->translate_stick(values[0], values[1], a, key, flag)) return false;
    action = uint32_t(a);
    return true;
}

void hud_manager::notify_panel(uint32_t flags, bool value) {
    const hud_frame_state st = host_->frame_state();
    {
        lock_guard<spin_lock> g(lock_);
        hud_info_table& t = weapon_panel_->info_table;
        // The table reads the inventory before it is shown, so the counts that appear are those
        // after the change that caused the notice.
        t.update(host_->inventory_view());
        t.show(flags, value, st.unscaled_ms);
    }
    if (hit_log_enabled()) {
        const hud_info_table& t = weapon_panel_->info_table;
        log_printf("* [hud] info table: flags %u, %s kits, filter %s", flags, t.medkit_text, t.filter_text);
    }
}

void hud_manager::set_gasmask(bool on) {
    // Compared with the flag and not with gasmask_on: load_state restores gasmask_on alone, so a
    // call after loading still sets the flag. A repeated call changes nothing and leaves the
    // particles alone.
    if (on == ((hud_flags & hud_flag_gasmask) != 0)) return;
    gasmask_on = on;
    hud_flags = on ? (hud_flags | hud_flag_gasmask) : (hud_flags & ~hud_flag_gasmask);
    // The mask's dirt and condensation go with the mask.
    if (!on) overlay_particles.stop_kind(hud_particles::kind_controlled, false);
}

void hud_manager::set_nightvision(bool on) {
    hud_flags = on ? (hud_flags | hud_flag_nightvision) : (hud_flags & ~hud_flag_nightvision);
}

void hud_manager::on_object_taken() {
    ++object_taken_notices;
    sounds_->play(hud_sound_names::get().take_object, 1.0f, weak_ref(), 0, host_->sound_world());
}

void hud_manager::show_money(bool show, int32_t value, int32_t extra) {
    if (show)
        money_->show_money(value, 0, 1, uint8_t(extra), host_->frame_state().now_ms);
    else
        money_->release();
}

void hud_manager::show_milestone(int32_t value) {
    milestone_->set_value(value);
    milestone_->show(0, host_->frame_state().now_ms);
}

void hud_manager::on_map_changed(const weak_ref& holder) {
    milestone_->show(0, host_->frame_state().now_ms);
    const uobject* o = holder.get<uobject>();
    log_printf("* [hud] milestone shown: %s's map changed", o && o->name.c_str() ? o->name.c_str() : "");
}

// ---- frames ---------------------------------------------------------------------------------

float hud_manager::disp() const {
    // The draw side eases disp_ and fade_ under this lock, so the game's side reads them through
    // these two methods. set_disp takes it as well; none of the three may be called with the lock
    // held.
    lock_guard<spin_lock> g(lock_);
    return disp_;
}

float hud_manager::fade() const {
    lock_guard<spin_lock> g(lock_);
    return fade_;
}

void hud_manager::set_disp(float v) {
    lock_guard<spin_lock> g(lock_);
    disp_ = v;
}

void hud_manager::set_target_kind(uint32_t kind) {
    // A kind above 2 is ignored and the crosshair keeps the last one.
    if (kind <= 2) target_kind_ = kind;
}

// One step on the game's side, ending in prepare, which publishes what the steps changed. A late
// frame is skipped whole, so the draw goes on with the state published before. With no player the
// crosshair and the items are switched off first and the boxes get an empty reading.
void hud_manager::update() {
    const hud_frame_state st = host_->frame_state();
    if (st.late_frame) return;
    if (trade_deal_->is_active() || bullet_exchange_->is_active()) {
        {
            lock_guard<spin_lock> g(lock_);
            trade_deal_->update();
            // Handed on before the exchange window's own update, so a key let go since the last
            // one no longer repeats its deal in this one.
            dialog_world_->hand_on_releases(*bullet_exchange_);
            bullet_exchange_->update();
        }
        run_shop_effects();
    }
    if (st.benchmark) {
        // The benchmark shows its statistics only: the HUD holds itself once.
        if (hud_disabled_ == 0) {
            // Guarded by the count being 0, so the hold is taken in the first benchmark frame and
            // not added again in each one after it.
            count_disabled(1);
            ++hud_draw_disabled;
        }
        prepare();
        return;
    }
    if (!st.player) on_player_aim(false, nullptr);
    const hud_particle_view v = host_->particle_view();
    overlay_particles.update(v);
    scene_particles.update(v);
    host_->subtitles_update();
    news_->update(host_->news_world());
    popup_->update(host_->devices_world());
    update_attached();
    shells_->update(st.now_ms);
    // The boxes follow the player's counts while the selection is closed.
    const hud_panel_reading r = st.player ? host_->panel_reading() : hud_panel_reading{};
    {
        // The draw reads the slide and the boxes under the same lock.
        lock_guard<spin_lock> g(lock_);
        weapon_panel_->advance_slide(st.unscaled_ms, map_mode);
        if (st.player) {
            weapon_panel_->top_ribbon.advance(st.unscaled_ms);
            weapon_panel_->top_ribbon.refresh_counts(host_->inventory_view());
            weapon_panel_->info_table.update(host_->inventory_view());
            weapon_panel_->fastdrop_switcher.unlock(st.unscaled_ms);
            weapon_panel_->ammo_ribbon.track_selection(host_->inventory_view(), weapon_panel_->selection_open,
                                                       st.unscaled_ms);
            weapon_panel_->refresh_quick_item(host_->inventory_view(), host_->quick_kind());
            if (!weapon_panel_->selection_open) {
                weapon_panel_->refresh(r);
                // The weapon box follows the weapon that comes into the hands after a change.
                hud_weapon_ribbon& rb = weapon_panel_->top_ribbon;
                const weapon_ribbon_slot* s = rb.selected_slot();
                // Runs when the weapon box is up and its slot is not the weapon in hand, or there
                // is no slot at all. Kind 11 leaves the box on the weapon shown before, as in
                // show_box.
                if (weapon_panel_->box_shown_at[0] != hud_weapon_panel::box_hidden && r.held_kind != 11 &&
                    (!s || s->slot_id != r.held_kind))
                    rb.update(host_->inventory_view(), r.held_kind, st.reduced, st.unscaled_ms);
            }
        }
    }
    prepare();
}

void hud_manager::on_player_update(bool visible, cplayer* player) {
    // A window closed by a key or by its own update has no caller left to tell its trade block, so
    // it is told here, on the game's side and without the lock.
    tell_finished_trade();
    hud_player_aim aim;
    const bool known = hud_read_player_aim(player, aim);
    // A player whose aim cannot be read is passed on as no aim, which hides the crosshair.
    on_player_aim(visible, known ? &aim : nullptr);
}

void hud_manager::on_player_aim(bool visible, const hud_player_aim* aim) {
    // While a menu or dialog holds the interface the last values stay, and the player's updates do
    // not bring the crosshair back under it.
    if (ui_mode_ != 0) return;
    items_visible = visible;
    if (!visible || !aim) {
        crosshair_allowed = false;
        return;
    }
    // Cut to the upper limit first and raised to the lower one after, so the lower limit wins if
    // the two should cross. With limits 2 and 10, a spread of 14 gives 10 and 0 gives 2.
    const auto clamp = [&](float v) {
        const float lo = disp_limit.x, hi = disp_limit.y;
        const float m = v < hi ? v : hi;
        return m > lo ? m : lo;
    };
    if (aim->weapon) {
        tgt_disp = clamp(aim->dispersion);
        crosshair_allowed = aim->crosshair_allowed;
    } else if (aim->override_on) {
        tgt_disp = clamp(aim->override_value);
        crosshair_allowed = true;
    } else {
        // With neither a weapon nor an override the target goes to the lower limit, so the
        // crosshair starts narrow when it comes back.
        tgt_disp = clamp(0.0f);
        crosshair_allowed = false;
    }
}

void hud_manager::on_visible_request() {
    log_printf("* [hud] shown on the scripts' request%s",
               hud_draw_disabled > 0 ? " over a camera track" : "");
}

void hud_manager::on_visible_release() {
    log_printf("* [hud] the scripts' request to show let go");
}

void hud_manager::prepare() {
    // Filled from the game's fields without the lock and copied in one step below, so the lock is
    // held briefly and the draw cannot meet a half-filled set.
    published p;
    p.crosshair_allowed = crosshair_allowed;
    p.items_visible = items_visible;
    p.panel_shown = panel_shown;
    p.map_mode = map_mode;
    p.hud_disabled = hud_disabled_;
    p.floating = floating;
    p.ui_mode = ui_mode_;
    p.tgt_disp = tgt_disp;
    p.aim_depth = aim_depth_;
    p.target_kind = target_kind_;
    p.hud_flags = hud_flags;
    p.nv_lit = nv_indicator.lit;
    p.prompts_active = prompts_->active != 0;
    overlay_particles.prepare();
    scene_particles.prepare();
    publish_particles();
    {
        // Taken out under the lock and let go after it: a last release runs the item's destructor.
        u_vector<ref_ptr<chud_item>> going;
        {
            lock_guard<spin_lock> g(released_lock_);
            going.swap(released_items_);
        }
    }
    // The first shown item that is a map gives the page; the search stops there.
    chud_item* page = nullptr;
    for (uint32_t i = 0; i < hud_items.count() && !page; ++i)
        if (chud_item* item = hud_items.at(i); item && item->shown && item->as_map_hud()) page = item;
    u_vector<ref_ptr<chud_item>> texts;
    for (uint32_t i = 0; i < hud_items.count(); ++i)
        if (chud_item* item = hud_items.at(i); item && item->shown && item->has_screen_texts()) {
            ref_ptr<chud_item> r;
            r.assign(item);
            // Only an item whose reference could be taken goes into the list the draw will walk.
            if (r) texts.push_back(static_cast<ref_ptr<chud_item>&&>(r));
        }
    // Declared outside the lock's scope, so the last reference to the former page is dropped after
    // the lock is let go and an item's destructor does not run under it. An unchanged page is left
    // as it is.
    ref_ptr<chud_item> old;
    {
        lock_guard<spin_lock> g(lock_);
        shown_ = p;
        if (page_item_.get() != page) {
            old = static_cast<ref_ptr<chud_item>&&>(page_item_);
            page_item_.assign(page);
        }
        // The items last published are let go after the lock, on this thread.
        text_items_.swap(texts);
    }
}

void hud_manager::draw_views() {
    // Held for the whole drawing, so prepare cannot replace the page while its texts are being
    // drawn.
    lock_guard<spin_lock> g(lock_);
    if (page_item_ && !shown_.hud_disabled) page_item_->render_texts();
}

namespace {

// The queues' playing effects as the view will draw them: the models the effects hand out, placed
// where the queues put them. Game thread, so the effects' emitters move with the game's other
// particle work.
class particle_publisher final : public hud_particle_sink {
  public:
    void set_effect_transform(particle_effect& effect, const matrix_43T& at) override {
        // The queues give three rows of four with the position in the last column, and the emitter
        // wants the transposed form: a position of 5 in at[0][3] goes to m[3][0]. The column that
        // is not filled keeps its values from the identity.
        matrix m = matrix::identity();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                m[c][r] = at[r][c];
        effect.set_emitter(m, vec3f{1.0f, 1.0f, 1.0f}, vec3f{0.0f, 0.0f, 0.0f}, true);
    }
    void submit(particle_effect& effect, uint32_t pass, const matrix_43T& at) override {
        render_model* model = effect.is_alive() ? effect.drawn_model() : nullptr;
        // An effect that is gone, has no model or comes after the list is full is left out of this
        // frame.
        if (!model || count >= hud_particle_list::capacity) return;
        hud_particle_list::drawn& d = items[count++];
        d.transform = at;
        // Holds a reference to the model, so it lives until the view has drawn it even if the
        // effect ends before.
        d.model = ref_ptr<render_model>(model);
        d.name = effect.name();
        d.layer = uint8_t(pass);
    }
    bool visible(particle_effect&, const matrix_43T&) override { return true; }

    hud_particle_list::drawn items[hud_particle_list::capacity];
    uint32_t count = 0;
};

} // namespace

void hud_manager::publish_particles() {
    particle_publisher out;
    const hud_particle_view v = host_->particle_view();
    // Both queues share one list of fixed size, so the overlay's effects, which go first, get
    // their places before the scene's.
    overlay_particles.submit(overlay_particles.layer, v, out);
    scene_particles.submit(scene_particles.layer, v, out);
    hud_particles_drawn.publish(out.items, out.count);
}

void hud_manager::draw_cursor() {
    const hud_frame_state st = host_->frame_state();
    if (st.pad_active) return;
    host_->reset_2d_transform();
    // Stereo depth: none outside the running game or on a menu without a scene object. The plane
    // is asked before the lock: it reads the menu's object.
    const bool on_plane = st.engine_running && st.menu_active && st.menu_scene_object;
    // The depth the cursor is drawn at: 10 in the running game without a menu, -1 outside the
    // running game or on a menu without a scene object, and the plane's own depth on a menu that
    // has one.
    float w = 10.0f;
    if (!st.engine_running || (st.menu_active && !st.menu_scene_object))
        w = -1.0f;
    else if (on_plane)
        w = host_->menu_depth();
    lock_guard<spin_lock> g(lock_);
    // The cursor shows in mode 1 or while a menu is up. The mode comes from the published copy,
    // which is why the test waits for the lock.
    if (shown_.ui_mode != 1 && !st.menu_active) return;
    if (on_plane && !cursor_on_plane_) log_printf("* [hud] cursor at the menu plane's depth %.2f", double(w));
    cursor_on_plane_ = on_plane;
    cursor_->draw(host_->cursor_system(), false, w);
}

void hud_manager::apply_fade(const hud_frame_state& st, float dt, uint32_t flags) {
    // The opacity moves by the frame's seconds, so a full fade takes one second: with frames of
    // 0.02 s it is 50 steps. The clamp at the end takes off what the last step overshoots, 0.99 +
    // 0.02 becoming 1. Below level state 5 it is held at 0, so the crosshair fades in once the
    // level runs.
    if (flags & hud_flag_allowed) {
        if (fade_ < 1.0f) fade_ += dt;
    } else if (fade_ > 0.0f) {
        fade_ -= dt;
    }
    if (st.level_state < 5) fade_ = 0.0f;
    fade_ = fade_ < 0.0f ? 0.0f : (fade_ > 1.0f ? 1.0f : fade_);
}

void hud_manager::draw_pause_label(const hud_frame_state& st) {
    // Acts on changes: the label is put up once when the pause begins and taken away once when it
    // ends, and shown remembers which was last.
    if (st.paused && !pause_label.shown) {
        host_->show_pause_label(pause_label);
        pause_label.shown = true;
    } else if (!st.paused && pause_label.shown) {
        host_->clear_pause_label(pause_label);
        pause_label.shown = false;
    }
}

void hud_manager::draw_benchmark(const hud_frame_state& st) {
    // In these level states the starting frame and time are moved along, so the counts below run
    // from the last such frame. A start noted at frame 300 makes frame 420 read as 120.
    if (st.level_state >= 1 && st.level_state <= 4) {
        bench_frame0_ = st.frame;
        bench_time0_ = st.elapsed_seconds;
    }
    char line[64];
    // The first frame has no length yet; it shows 0 and does not divide by it.
    const float fps = st.last_frame_ms > 0.0f ? 1000.0f / st.last_frame_ms : 0.0f;
    std::snprintf(line, sizeof line, "fps: %3.2f", double(fps));
    host_->text(2, -0.95f, -0.95f, 0xFFFFFFFFu, 0.03f, line);
    std::snprintf(line, sizeof line, "time: %.2f", double(st.elapsed_seconds - bench_time0_));
    host_->text(2, -0.95f, -0.9f, 0xFFFFFFFFu, 0.03f, line);
    std::snprintf(line, sizeof line, "frame: %d", int(st.frame - bench_frame0_));
    host_->text(2, -0.95f, -0.85f, 0xFFFFFFFFu, 0.03f, line);
    std::snprintf(line, sizeof line, "run: %d of %d", int(st.bench_run), int(st.bench_runs));
    host_->text(2, -0.95f, -0.8f, 0xFFFFFFFFu, 0.03f, line);
    host_->flush(2);
}

void hud_manager::draw_feedback(const hud_frame_state& st) {
    // Runs under draw's lock, as it is called from there, so nothing in it may take lock_. Each
    // element gets the clock it was started with: the marks and notices the game's time, the
    // selection and the boxes the unscaled one.
    hud_draw_frame f;
    f.now = st.now_ms, f.frame = st.frame, f.width = st.width, f.height = st.height, f.out = host_;
    const hud_particle_view pv = host_->particle_view();
    hud_marker_view mv;
    mv.position = pv.position, mv.forward = pv.forward;
    mv.width = st.width, mv.height = st.height, mv.map_loaded = st.map_loaded, mv.now = st.now_ms;
    markers_drawn_ = hitmarker_->draw(mv, *host_);
    // draw_mark is called for the marks even when the settings hide them: the wish to show them
    // goes in as an argument. Its answer is counted.
    for (hud_hit_mark* m : marks_)
        marks_drawn_ += m->draw_mark(-1.0f, f, st.show_game_ui && st.show_hitmarks) ? 1u : 0u;
    milestone_->draw(0.0f, -1.0f, f);
    money_->draw_panel(f);
    hud_shells_frame sf;
    sf.now = st.now_ms, sf.width = st.width, sf.height = st.height, sf.out = host_;
    sf.pixel_aspect = ui_current_display().pixel_aspect;
    const uint32_t was = selection_drawn_;
    selection_drawn_ = weapon_panel_->draw_selection(st.width, st.height, host_, st.unscaled_ms,
                                                     st.pad_active, &host_->inventory_view());
    const uint32_t ribbon = weapon_panel_->ammo_ribbon_pieces;
    // Logs when the number goes from nothing to something or back, not on each change: 0 to 5
    // writes a line, 5 to 7 does not. Most of the tests below follow this pattern.
    if (hit_log_enabled() && (ribbon == 0) != (ammo_ribbon_logged_ == 0))
        log_printf("* [hud] ammunition ribbon: %u pieces drawn", ribbon);
    ammo_ribbon_logged_ = ribbon;
    const hud_ammo_ribbon& rounds = weapon_panel_->ammo_ribbon;
    if (hit_log_enabled() && rounds.hint_runs != reload_hint_logged_)
        log_printf("* [hud] reload hint: %u runs \"%s\"", rounds.hint_runs, rounds.hint_text);
    reload_hint_logged_ = rounds.hint_runs;
    if (hit_log_enabled() && (was == 0) != (selection_drawn_ == 0))
        log_printf("* [hud] weapon selection: %u pieces drawn", selection_drawn_);
    if (hit_log_enabled() && weapon_panel_->ribbon_models != ribbon_models_logged_) {
        ribbon_models_logged_ = weapon_panel_->ribbon_models;
        log_printf("* [hud] weapon selection: %u weapon previews", ribbon_models_logged_);
    }
    const uint32_t switcher = weapon_panel_->switcher_pieces;
    if (hit_log_enabled() && (switcher == 0) != (switcher_logged_ == 0)) {
        const hud_fastdrop_switcher& sw = weapon_panel_->fastdrop_switcher;
        const int32_t c = sw.current;
        // current is negative when no entry is active, and an entry can name a record beyond the
        // slots; both are logged as 255.
        const uint32_t kind =
            c >= 0 && sw.entries[c].record < sw.slots.size() ? sw.slots[sw.entries[c].record].slot_id : 255u;
        log_printf("* [hud] quick switcher: %u entries, kind %u active, %u pieces drawn",
                   unsigned(sw.entries.size()), kind, switcher);
    }
    switcher_logged_ = switcher;
    hud_panel_frame bf;
    bf.width = st.width, bf.height = st.height, bf.now = st.unscaled_ms, bf.fade = fade_, bf.out = host_;
    bf.pixel_aspect = sf.pixel_aspect;
    bf.inv = &host_->inventory_view();
    boxes_drawn_ = weapon_panel_->draw_boxes(bf);
    // Writes a line when the preview appears or goes, and when the kind changes while one is
    // shown.
    if (hit_log_enabled() &&
        (weapon_panel_->weapon_box_model != weapon_box_model_logged_ ||
         (weapon_box_model_logged_ && weapon_panel_->weapon_kind != model_kind_logged_))) {
        weapon_box_model_logged_ = weapon_panel_->weapon_box_model;
        model_kind_logged_ = weapon_panel_->weapon_kind;
        log_printf("* [hud] weapon box: %s of kind %u", weapon_box_model_logged_ ? "preview" : "no preview",
                   unsigned(weapon_panel_->weapon_kind));
    }
    // The ammunition's action, the info table and the devices popup share the screen with the
    // selection, so they are drawn only while it is closed. In reduced mode the popup still draws
    // but is told to hold back its notices.
    if (!weapon_panel_->selection_open) {
        weapon_panel_->ammo_ribbon.draw_action(bf, host_->inventory_view(), map_mode);
        const uint32_t was_table = table_drawn_;
        table_drawn_ = weapon_panel_->info_table.draw_recent(bf);
        if (hit_log_enabled() && (was_table == 0) != (table_drawn_ == 0))
            log_printf("* [hud] info table: %u entries shown", table_drawn_);
        const uint32_t was_popup = popup_drawn_;
        popup_drawn_ = popup_->draw(!st.reduced, false, host_->devices_world(), st.width, st.height, host_);
        if (hit_log_enabled() && (was_popup == 0) != (popup_drawn_ == 0))
            log_printf("* [hud] devices popup: %u pieces drawn, alpha %.2f", popup_drawn_,
                       double(popup_->current_alpha));
    }
    const uint32_t pieces = weapon_panel_->ammo_box_pieces;
    if (hit_log_enabled() && (pieces == 0) != (ammo_box_logged_ == 0)) {
        ammo_box_logged_ = pieces;
        if (pieces)
            log_printf("* [hud] ammunition box: %s loaded, %s carried, %u pieces", weapon_panel_->loaded_text,
                       weapon_panel_->reserve_text, pieces);
        else
            log_printf("* [hud] ammunition box: gone");
    }
    const uint32_t weapon_pieces = weapon_panel_->weapon_box_pieces;
    const uint8_t weapon_kind = weapon_panel_->weapon_kind;
    if (hit_log_enabled() && ((weapon_pieces == 0) != (weapon_box_logged_ == 0) ||
                              (weapon_pieces && weapon_kind != weapon_kind_logged_))) {
        weapon_box_logged_ = weapon_pieces;
        weapon_kind_logged_ = weapon_kind;
        if (weapon_pieces)
            log_printf("* [hud] weapon box: kind %u, %u pieces", unsigned(weapon_kind), weapon_pieces);
        else
            log_printf("* [hud] weapon box: gone");
    }
    const uint32_t quick = weapon_panel_->quick_box_pieces;
    if (hit_log_enabled() && (quick == 0) != (quick_box_logged_ == 0)) {
        if (quick)
            log_printf("* [hud] quick item box: kind %u, %s carried, %u pieces",
                       unsigned(weapon_panel_->quick_item_kind), weapon_panel_->quick_item_text, quick);
        else
            log_printf("* [hud] quick item box: gone");
    }
    quick_box_logged_ = quick;
    notices_drawn_ = shells_->draw(sf);
    if (hit_log_enabled() && notices_drawn_ != notices_logged_) {
        notices_logged_ = notices_drawn_;
        if (notices_drawn_) {
            const shells_slot n = shells_->notice(0);
            log_printf("* [hud] pickup notices: %u shown, newest +%u", notices_drawn_, n.count);
        }
    }
}

void hud_manager::draw() {
    const hud_frame_state st = host_->frame_state();
    // Kept until the end, so the elements that the game's side changes under the same lock stand
    // still for the whole picture. The helpers called from here rely on it and must not take it
    // again.
    lock_guard<spin_lock> g(lock_);
    const published p = shown_;
    // The counters are cleared before the first way out, so a frame that draws nothing reports 0
    // and not the numbers of the frame before.
    bars_drawn_ = 0;
    hint_icons_drawn_ = 0;
    marks_drawn_ = 0;
    markers_drawn_ = 0;
    notices_drawn_ = 0;
    boxes_drawn_ = 0;
    draw_pause_label(st);
    // Menus of types 3 and 7 leave the HUD visible; over any other nothing below is drawn, the
    // subtitles included.
    if (st.menu_active && st.menu_type != 3 && st.menu_type != 7) return;
    if (st.show_game_ui) {
        host_->reset_2d_transform();
        if (st.player) {
            drawn_frame_.store(g_engine.frame, std::memory_order_relaxed);
            if (st.benchmark) {
                draw_benchmark(st);
            } else if (p.ui_mode != 1) {
                const bool reduced = st.reduced;
                if ((p.hud_flags & hud_flag_nightvision) && p.floating == 0 && st.running_view_tracks == 0) {
                    nv_indicator.lit = p.nv_lit;
                    nv_indicator.draw();
                }
                if (p.hud_disabled == 0 && !reduced) {
                    // Closes a part of the gap each frame, speed times seconds of it. From 2
                    // towards 10 with a speed of 5 and a frame of 0.02 s the step is 8 * 5 * 0.02
                    // = 0.8, so the spread becomes 2.8. It slows down as it gets near the target.
                    disp_ += (p.tgt_disp - disp_) * disp_speed * st.frame_seconds;
                    apply_fade(st, st.frame_seconds, p.hud_flags);
                    hint_icons_drawn_ = use_hint_->draw(p.aim_depth, true, st.quick_hints);
                    // The crosshair needs both the player's state and the settings to agree: the
                    // aim allows it, nothing floats, no camera track runs, and neither the option
                    // nor the difficulty hides it. The use hint above depends on none of these.
                    if (p.floating == 0 && p.crosshair_allowed && st.running_view_tracks == 0 &&
                        st.show_crosshair && st.difficulty_crosshair) {
                        crosshair_->set_target_kind(p.target_kind);
                        hud_crosshair_view v;
                        v.map_loaded = st.map_loaded;
                        v.fov_degrees = st.fov_degrees;
                        v.width = st.width;
                        v.height = st.height;
                        bars_drawn_ = crosshair_->draw(disp_, fade_, p.aim_depth, v);
                    }
                    draw_feedback(st);
                }
                // Reduced mode keeps nothing of the HUD but the use hint, and the hardest
                // difficulty drops that as well.
                if (p.hud_disabled == 0 && reduced && !st.hardcore)
                    hint_icons_drawn_ = use_hint_->draw(p.aim_depth, false, st.quick_hints);
                if (p.hud_disabled == 0)
                    for (ref_ptr<chud_item>& item : text_items_)
                        item->draw_screen_texts();
                host_->flush(1);
                // The dialog mode holds the HUD, but its pickup notices still show above the prompts.
                if (p.hud_disabled != 0 && !reduced && p.prompts_active && p.panel_shown) {
                    hud_shells_frame sf;
                    sf.now = st.now_ms, sf.width = st.width, sf.height = st.height, sf.out = host_;
                    sf.pixel_aspect = ui_current_display().pixel_aspect;
                    notices_drawn_ = shells_->draw(sf);
                }
            }
            // An open shop window stands over the HUD.
            if (trade_deal_->is_active()) {
                // Sends out what the HUD has queued so far, so that the window's pieces come after
                // it and cover it.
                host_->flush(0);
                host_->flush(1);
                trade_deal_->draw_overlay(st.width, st.height);
            }
            if (bullet_exchange_->is_active()) {
                host_->flush(0);
                host_->flush(1);
                bullet_exchange_->draw_overlay(st.width, st.height);
            }
            host_->flush(0);
            host_->flush(1);
        }
    }
    host_->subtitles_draw();
}

void hud_manager::start_overlay_particle(const str_shared& name, uint8_t kind, uint8_t view_offset) {
    overlay_particles.start(name, kind, view_offset, 0, 0, nullptr, weak_ref(), host_->particle_view());
}

void hud_manager::start_overlay_particle_for(const str_shared& name, uint8_t kind, uint8_t view_offset,
                                             uint8_t world_axes, const weak_ref& owner) {
    overlay_particles.start(name, kind, view_offset, world_axes, 0, nullptr, owner, host_->particle_view());
    if (hit_log_enabled())
        log_printf("* [hud] overlay particles [%s] started, kind %u, %s", name.c_str(), unsigned(kind),
                   owner.get() ? "aimed at its owner" : "no owner");
}

void hud_manager::start_overlay_particle_at(const str_shared& name, const vec3f& position) {
    // Overlay effects are placed for the view and drawn over the picture; the point says where
    // they stand, and no owner is followed. start_scene_particle below has the same arguments but
    // uses the scene's queue.
    overlay_particles.start(name, 0, 1, 0, 0, &position, weak_ref(), host_->particle_view());
    if (hit_log_enabled()) log_printf("* [hud] overlay particles [%s] started, kind 0", name.c_str());
}

void hud_manager::start_scene_particle(const str_shared& name, const vec3f& position) {
    scene_particles.start(name, 0, 1, 0, 0, &position, weak_ref(), host_->particle_view());
}

void hud_manager::show_use_hint(const str_shared& action, const str_shared& action2, uint32_t time) {
    (void)time;
    use_hint_->show(action, action2, host_->frame_state().reduced);
}

ihud_manager* hud_manager_make() {
    hud_manager* h = game_new<hud_manager>(alignof(hud_manager));
    if (!h) return nullptr;
    // An incomplete HUD is deleted at once, so the caller gets either one with all its elements or
    // null. Settings that could not be read do not count as incomplete.
    if (!h->post_construct()) {
        game_delete(h);
        return nullptr;
    }
    return h;
}

void hud_manager::refresh_texts() {
    for (uint32_t i = 0; i < hud_items.count(); ++i)
        if (chud_item* item = hud_items.at(i))
            if (player_map_hud* map = item->as_map_hud()) map->invalidate_texts();
    // A map whose class has no first-person model keeps its page without registering: the
    // player's own maps are asked as well (a second reset of the same page costs nothing).
    uobject* player = g_level ? g_level->player_entity() : nullptr;
    // The second walk goes over the player's direct children and takes those that are maps with a
    // map page as their visual.
    if (!player) return;
    for (uint32_t i = 0; i < player->children.size(); ++i)
        if (player_map* m = uobject_cast<player_map>(player->children[i].get<uobject>()))
            if (chud_item* v = m->anim.visual.get(); v && v->as_map_hud())
                v->as_map_hud()->invalidate_texts();
}
