// The HUD's host in the running game: the engine's and the game's state read once per call, the
// renderer's fonts for its texts and the engine's on-screen message for the pause label.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/console/console.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/math/matrix.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "engine/shell/loading/benchmark.h"
#include "game/game_commands.h"
#include "game/items/item_casts.h"
#include "game/items/item_classes.h"
#include "game/items/item_model_view.h"
#include "game/entity/placement/attach_point.h"
#include "game/level/igame_level.h"
#include "physics/world/queries/ray_queries.h"
#include "game/npc/npc_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/tables/game_table_records.h"
#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_replication.h"
#include "game/player/player_difficulty.h"
#include "game/session/session_commands.h"
#include "game/weapons/weapon_classes.h"
#include "ui/hud/hud_manager.h"
#include "ui/shop/attachment_classes.h"
#include "ui/shop/trade_bars.h"
#include "ui/shop/weapon_dialog.h"
#include "ui/manager/ui_manager.h"
#include "ui/menus/ui_menu.h"
#include "ui/text/text_layout.h"
#include "ui/text/text_ref.h"
#include "urender/fonts/cfont.h"
#include "urender/device/render_cmd_list.h"
#include "urender/front/crender.h"
#include "urender/particles/particle_effect.h"

extern console_var<int32_t> show_game_ui;
extern console_var<int32_t> g_quick_hints;

namespace {

// Bits tested in game_options by frame_state to fill show_crosshair and show_hitmarks.
constexpr uint32_t option_crosshair = 0x40, option_hitmarks = 0x200;

// Every weapon that loads rounds shows them on the panel, the revolver's cylinder and the
// pneumatic and rotating weapons included.
const weapon_magazined_base* hud_firearm(inventory_item* item) {
    // The cast gives null for items of other classes, which makes the readers below fall back to
    // the item's plain count or to an empty reading.
    return uobject_cast<weapon_magazined_base>(item);
}

// The level player's inventory by item kind.
class game_inventory_view final : public hud_inventory_view {
  public:
    // An ammunition item's type is its record's kind, the index the class limits and the
    // weapons' tables use; the item of a type is the player's box of that kind.
    hud_ammo_item ammo_of_type(uint32_t type) override {
        hud_ammo_item out;
        const ammo* box = box_of_type(type);
        // Without a box of that type the default record goes back, so the caller learns of the
        // absence from exists and not from a zero count; a carried box may itself be empty.
        if (!box) return out;
        out.exists = true;
        out.icon = box->hud_pickup().icon;
        out.gold = box->is_money();
        out.count = int32_t(box->get_count());
        out.index = int32_t(type);
        return out;
    }
    // The held firearm fires the type's rounds: its loaded class, and for a rifle of two kinds of
    // rounds the other kind too, the golden one being the currency (its rounds are paid back as
    // money): the money's type is the rifle's gold slot.
    bool held_accepts(int32_t index) override {
        const weapon_magazined_base* w = held_firearm();
        // The negative index is refused before the casts to uint32_t below, which would otherwise
        // turn it into a huge type number.
        if (!w || index < 0) return false;
        // The loaded class is compared first and settles the question for firearms of one class.
        // What follows concerns weapon_5_45 alone, and needs the player to carry a box of the
        // asked type.
        if (held_loaded_type() == uint32_t(index)) return true;
        const ammo* box = box_of_type(uint32_t(index));
        const weapon_5_45* g = uobject_cast<weapon_5_45>(w);
        if (!box || !g) return false;
        if (box->is_money()) return true;
        // For a box that is not money the record's key decides: it has to equal the rifle's golden
        // or normal key. A box without a record is refused.
        return box->params && (box->params->key == g->golden_key() || box->params->key == g->normal_key());
    }
    // The kind of the box the held firearm's class of rounds comes in.
    uint32_t held_loaded_type() override {
        const weapon_magazined_base* w = held_firearm();
        cplayer* pl = level_player();
        const ammo* box = w && pl ? w->holder_box(pl) : nullptr;
        // The no_ammo value stands both for empty hands and for a firearm whose class has no box
        // on the player.
        return box ? box->kind_of() : hud_panel_reading::no_ammo;
    }
    bool held_can_change_ammo() override {
        const weapon_magazined_base* w = held_firearm();
        cplayer* pl = level_player();
        if (!w || !pl) return false;
        const ammo* box = w->holder_box(pl);
        // The simple case: rounds in stock and room in the magazine. With 20 of 30 loaded and a
        // box of 5 this already answers true, and the queries below are not reached.
        if (box && box->get_count() != 0 && w->ammo_count() < int32_t(w->magazine_capacity())) return true;
        // A full rifle of two kinds of rounds still changes to the other kind in stock.
        const weapon_5_45* g = uobject_cast<weapon_5_45>(w);
        return w->can_reload() || (g && (g->can_switch_to_golden() || g->can_switch_to_normal()));
    }
    bool held_has_shooter() override { return held_firearm() != nullptr; }
    void change_held_ammo() override {
        constexpr uint32_t change_ammo_action = 32;
        if (cplayer* pl = level_player()) {
            // The action goes down and up within one call, so the held item gets a complete press
            // and is not left with the action pressed.
            pl->held_item_action(change_ammo_action, true);
            pl->held_item_action(change_ammo_action, false);
        }
    }
    int32_t money() override {
        cplayer* pl = level_player();
        return pl ? int32_t(pl->get_money()) : 0;
    }
    bool draw_model_of_kind(uint8_t kind, const vec2f& at, const vec2f& size, const vec4f& color,
                            const vec4f& color2, shader_instance* shader) override {
        cplayer* pl = level_player();
        inventory* inv = pl ? pl->get_inventory() : nullptr;
        // Held while its picture draws: the game thread may let the item go meanwhile.
        ref_ptr<uobject> item(inv ? inv->find_kind(kind, false) : nullptr);
        item_model_view* view = item && item->is_alive() ? item->inventory_model_view() : nullptr;
        // False covers a missing player, item or model view as well as a draw that failed, so the
        // caller has one answer for "no picture drawn".
        return view && view->draw(at, size, color, color2, shader, 0.0f);
    }

    hud_kind_reading item_of_kind(uint8_t kind) override {
        hud_kind_reading r;
        igame_level* level = g_level;
        cplayer* pl = level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
        inventory* inv = pl ? pl->get_inventory() : nullptr;
        // Asks with true where draw_model_of_kind asks with false. The devices reading below uses
        // the same pair of calls to tell a usable kind from one that is merely present, so an item
        // can have a picture and still give no reading here.
        inventory_item* item = inv ? inv->find_kind(kind, true) : nullptr;
        if (!item) return r;
        r.present = true;
        if (const weapon_magazined_base* w = hud_firearm(item)) {
            r.firearm = true;
            r.loaded = w->ammo_count();
            r.capacity = w->magazine_capacity();
            const ammo* box = w->holder_box(pl);
            // A firearm's reserve is the box of its loaded class; for other items the reserve is
            // the item's own count, and loaded and capacity keep their defaults.
            r.reserve = box ? int32_t(box->get_count()) : 0;
        } else {
            r.reserve = int32_t(item->count_query());
        }
        return r;
    }

  private:
    static cplayer* level_player() {
        igame_level* level = g_level;
        return level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
    }
    static const weapon_magazined_base* held_firearm() {
        cplayer* pl = level_player();
        inventory_item* held = pl ? pl->held_item() : nullptr;
        return held ? hud_firearm(held) : nullptr;
    }
    static const ammo* box_of_type(uint32_t type) {
        cplayer* pl = level_player();
        inventory* inv = pl ? pl->get_inventory() : nullptr;
        // The check has to come before the static_cast below, since items belongs to
        // player_inventory and other inventories are not of that class.
        if (!inv || !inv->is_player_inventory()) return nullptr;
        for (inventory_item* i : static_cast<player_inventory*>(inv)->items)
            if (const ammo* box = uobject_cast<ammo>(i); box && box->kind_of() == type) return box;
        return nullptr;
    }
};

// The devices popup's world: the level's player answers the action states, the game data's popup
// presets the layout, the input its names.
class game_devices_world final : public hud_devices_world {
  public:
    uint32_t clock_ms() override { return g_engine.timer.game_ms; }
    uint32_t difficulty() override { return get_game_difficulty(); }
    // Zero is the answer without an input system, as it is for action_id, so rows can be resolved
    // before input exists.
    int32_t key_code(const char* name) override { return g_input ? int32_t(g_input->key_by_name(name)) : 0; }
    int32_t action_id(const char* name) override {
        return g_input ? int32_t(g_input->action_by_name(name)) : 0;
    }
    void preset_rows(u_vector<hud_preset_row>& out) override {
        // Cleared before the early return, so a missing game leaves no rows of an earlier preset
        // behind.
        out.clear();
        if (!g_game) return;
        const char* text = console::instance() ? console::instance()->status_of("gamepad_preset") : nullptr;
        // The row by the low byte of the stored value; a row past the table gives none.
        const uint32_t row = uint32_t(strtol(text ? text : "0", nullptr, 10)) & 0xFFu;
        for (const popup_item& it : g_game->records.presets.popup_items(row)) {
            hud_preset_row r;
            r.key_in = it.key_in, r.action_in = it.action_in, r.key_out = it.key_out,
            r.action_out = it.action_out;
            r.align = it.align, r.base = it.base;
            out.push_back(r);
        }
    }
    hud_device_reading reading() override {
        hud_device_reading r;
        igame_level* level = g_level;
        cplayer* pl = level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
        inventory* inv = pl ? pl->get_inventory() : nullptr;
        // Without a player or an inventory the default reading goes back with player unset; the
        // fields below are filled together or not at all.
        if (!pl || !inv) return r;
        r.player = true;
        weapon* w = pl->active_weapon();
        r.active_weapon = w != nullptr;
        if (w) {
            r.weapon_kind12 = w->slot_kind() == charger_slot;
            if (const weapon_5_45* g = uobject_cast<weapon_5_45>(w)) {
                // The two ammunition flags are set for weapon_5_45 alone and are opposites there.
                // With another weapon, or with none, both keep their defaults, so neither may be
                // read as the negation of the other.
                r.golden_ammo = g->is_golden_loaded();
                r.normal_ammo = !g->is_golden_loaded();
            }
            if (const weapon_pneumo* p = uobject_cast<weapon_pneumo>(w)) r.pumping = p->can_pump();
        }
        // Counts the kinds from the list that the inventory holds, one for each kind however many
        // pieces there are. A knife and four grenades of one kind give 2.
        const auto held = [&](std::initializer_list<uint8_t> kinds) {
            uint32_t n = 0;
            for (uint8_t k : kinds)
                n += inv->find_kind(k, false) ? 1u : 0u;
            return n;
        };
        r.kind12_usable = inv->find_kind(charger_slot, true) != nullptr;
        r.kind19_present = inv->find_kind(lighter_slot, false) != nullptr;
        r.kind19_usable = inv->find_kind(lighter_slot, true) != nullptr;
        r.lighter_query = r.kind19_present;
        // Three answers in one number: 1 for a torch that is on, 0 for one that is off but can be
        // switched, -1 when it can't be switched on. The lit state is asked first, so a burning
        // torch reads 1 whatever the second query says.
        r.light = pl->is_torch_on() ? 1 : pl->can_switch_torch() ? 0 : -1;
        r.kind5_flag0 = (inv->state & 0x40u) != 0;
        r.gasmask = inv->find_kind(gasmask_slot, false) != nullptr;
        r.gasmask_active = (inv->state & 0x20u) != 0;
        r.nightvision = inv->find_kind(nightvision_slot, false) != nullptr;
        // The count is read from the item found, so medkits and medkit_count change together. The
        // filter below works the same way, its count being taken as seconds.
        if (inventory_item* kit = inv->find_kind(medkit_slot, false)) {
            r.medkits = true;
            r.medkit_count = int32_t(kit->count_query());
        }
        if (inventory_item* filter = inv->find_kind(filter_slot, false)) {
            r.filters = true;
            r.filter_seconds = int32_t(filter->count_query());
        }
        // Repeats the filter's seconds, and has to follow the filter's block: without a filter it
        // takes the default.
        r.gas_seconds = r.filter_seconds;
        r.weapon_slots_held = held({primary_slot_1, primary_slot_2, secondary_slot});
        r.fastdrop_slots_held =
            held({knife_slot, grenade_slot, grenade_sticky, grenade_flame_slot, claymore_slot, c4_slot});
        r.charger = pl->charger_query() || pl->charger_state();
        return r;
    }
};

// The ticker's world: the level's objects and their models, the string table, the engine's random
// sequence.
class game_news_world final : public hud_news_world {
  public:
    uint32_t clock_ms() override { return g_engine.timer.game_ms; }
    bool placement(const weak_ref& object, const str_shared& carrier, matrix& world, matrix& local) override {
        uobject* o = object.get<uobject>();
        if (!o || !o->is_alive()) return false;
        // The local transform starts as identity and returns to it when the carrier point can't be
        // resolved, so an unknown point name places the text at the object itself instead of
        // failing the call.
        local = matrix::identity();
        if (const skeleton_instance* k = o->get_kinematics(); k && !carrier.empty())
            if (!attach_point_xform(k, attach_point_id(k, carrier), local)) local = matrix::identity();
        // The object's world matrix is copied under its owner lock, so that the copy does not mix
        // two positions while the owner moves the object. The point lookup above needs no part of
        // that matrix and stays outside the lock.
        owner_lock_scope hold(o->owner_thread);
        world = o->world;
        return true;
    }
    str_shared text_of(const char* key) override {
        text_ref ref{str_shared(key)};
        ref.set_small_field(0);
        return resolve_text_ref(ref, false);
    }
    uint32_t random_step() override { return engine_random_step(); }
};

// The ticker's characters through a font of its own, placed by the pen in ticker units: the text
// space's 1024 units across span 2.0 and keep the height's scale, so glyphs keep their shape at
// any aspect.
class news_canvas final : public hud_news_canvas {
  public:
    news_canvas(cfont& f, float width, float height) : f_(f), w_(width), h_(height) {}
    float width(const char* text) override { return f_.text_width_virtual(text); }
    void print(float x, float y, uint32_t colour, const char* text) override {
        f_.set_colour(colour);
        // Narrows x by the ratio of a 4:3 picture to the window: at 1920 x 1080 the factor is 1440
        // / 1920 = 0.75, and at 1024 x 768 it is 1. The "%s" keeps a percent sign in the text from
        // being read as a format.
        f_.print_ndc(x * (h_ * 4.0f / 3.0f) / w_, y, "%s", text);
    }

  private:
    cfont& f_;
    float w_, h_;
};

cplayer* level_player() {
    igame_level* level = g_level;
    // Looked up again at each call instead of being kept, because the level and its player can
    // change between calls. A level entity of another class gives null too.
    return level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
}

// The player's weapon kept in a weapon place (the place is its slot kind).
inventory_item* place_weapon_of(cplayer* pl, uint8_t place) {
    player_inventory* inv = pl ? pl->own_inventory() : nullptr;
    inventory_item* it = inv ? inv->find_kind(place, false) : nullptr;
    // Anything in the place that is no weapon, or is no longer alive, counts as an empty place, so
    // the shop calls that use this need no checks of their own for that.
    return it && uobject_cast<weapon>(it) && it->is_alive() ? it : nullptr;
}

// The level's attachment item (a weapon item of the registry) that fills the attachment id, or null;
// with host_key, only one of the items that host's class carries.
weapon_item* level_attachment_item(uint16_t id, const weapon_magazined_base* host) {
    igame_level* level = g_level;
    if (!level || id == no_attachment_id) return nullptr;
    for (uobject_link& l : level->weapon_items) {
        // Links that don't resolve are skipped, and the first fitting item ends the search.
        // Several items with one attachment id therefore answer with the one listed first.
        if (!l.resolve()) continue;
        weapon_item* i = uobject_cast<weapon_item>(l.link.get<uobject>());
        const weapon_item_section* d = i ? i->item_data() : nullptr;
        if (!d || d->attachment_id() != id) continue;
        if (host) {
            // The host's section lists the preset keys of the items it carries. A host without a
            // section matches nothing, which is stricter than passing no host, where the id alone
            // decides.
            bool carried = false;
            if (host->magazined_desc)
                for (uint32_t key : host->magazined_desc->weapon_items_spawner)
                    carried = carried || key == i->preset_key();
            if (!carried) continue;
        }
        return i;
    }
    return nullptr;
}

// The real weapon of a place as the customisation rows see it. It keeps the weapon by reference:
// while it hangs on the customize point it is in no place of the inventory.
class game_customize_weapon final : public customize_weapon {
  public:
    weak_ref ref;
    // Resolved at each use, so a weapon destroyed while the rows are open turns into null, and the
    // methods below answer with their empty values: false, 0, -1 or an empty string.
    weapon_magazined_base* get() const { return uobject_cast<weapon_magazined_base>(ref.get<uobject>()); }

    bool allows_attachment(uint16_t id, bool strict) const override {
        const weapon_magazined_base* w = get();
        const weapon_item* a = w ? level_attachment_item(id, w) : nullptr;
        const weapon_item_section* d = a ? a->item_data() : nullptr;
        // The strict form also refuses attachments marked as not for sale. The lookup uses this
        // weapon as host, so an id that exists on the level but is not carried by the weapon's
        // section is refused either way.
        return d && !(strict && d->not_for_sale);
    }
    bool has_attachment(uint16_t id) const override {
        const weapon_magazined_base* w = get();
        return w && w->has_attachment(id);
    }
    uint64_t installed_attachment_flags() const override {
        const weapon_magazined_base* w = get();
        return w ? w->attachment_bits : 0u;
    }
    // The second barrel stands in for the first only on a weapon that carries either.
    bool kind2_default_rule(uint32_t flags, uint8_t second_byte) const override {
        (void)flags, (void)second_byte;
        return allows_attachment(5, false) || allows_attachment(6, false);
    }
    uint32_t loaded_cartridges() const override {
        const weapon_magazined_base* w = get();
        return w ? w->get_loaded(true) : 0u;
    }
    void set_loaded_cartridges(uint32_t count) override {
        if (weapon_magazined_base* w = get()) {
            w->set_loaded(count);
            // The count is set first, as the refresh has to work from the new number of rounds.
            w->refresh_cartridges();
        }
    }
    int32_t ammo_class() const override {
        const weapon_magazined_base* w = get();
        return w ? int32_t(w->ammo_key) : -1;
    }
    uint32_t magazine_capacity() const override {
        const weapon_magazined_base* w = get();
        return w ? w->magazine_capacity() : 0u;
    }
    void set_attachment_flags(uint64_t flags) override {
        if (weapon_magazined_base* w = get()) w->set_attachment_word(flags);
    }
    // The attachment item's own name and description keys.
    bool attachment_desc(uint16_t id, str_shared& name, str_shared& description) const override {
        const weapon_magazined_base* w = get();
        const weapon_item* a = w ? level_attachment_item(id, w) : nullptr;
        if (!a) return false;
        name = a->name;
        const inventory_item_section* d = a->item_description();
        // An item without a section still succeeds with its name; the description is emptied so
        // that a text from an earlier call does not stay in the caller's string.
        description = d ? d->description : str_shared();
        return true;
    }
    str_shared caption() const override {
        const weapon_magazined_base* w = get();
        return w ? w->name : str_shared();
    }
    bool accepts_default(uint16_t id) const override { return allows_attachment(id, false); }
};

// The player's record of the attachments seen, by weapon class, as the rows ask it.
class game_shop_player final : public shop_player {
  public:
    bool attachment_unseen(const shop_weapon& weapon, uint16_t id) const override {
        const cplayer* pl = level_player();
        // The record keeps 32 bits, so the flag is cut to that width. An id whose flag leaves no
        // bit there is reported as seen, and mark_attachment_seen stores nothing for it.
        const uint32_t bit = uint32_t(attachment_flag_bit(id));
        const uint32_t cls = class_of(weapon);
        if (!pl || !bit) return false;
        for (const player_seen_weapon& s : pl->seen_weapon_items)
            if (s.weapon_id == cls) return (s.items_mask & bit) == 0;
        // A weapon class without a record has had none of its attachments looked at, so the answer
        // is unseen.
        return true;
    }
    shop_ammo_stock* ammo_item(int32_t ammo_class) override {
        cplayer* pl = level_player();
        player_inventory* inv = pl ? pl->own_inventory() : nullptr;
        // One stock_ object serves every call: the pointer handed out stays owned here, and the
        // next call points it at another box or at none. A caller should finish with one class
        // before asking for the next.
        stock_.box = inv ? uobject_cast<ammo>(inv->find_preset(uint32_t(ammo_class), false)) : nullptr;
        return stock_.box ? &stock_ : nullptr;
    }
    void mark_attachment_seen(const shop_weapon& weapon, uint16_t id) override {
        cplayer* pl = level_player();
        const uint32_t bit = uint32_t(attachment_flag_bit(id));
        const uint32_t cls = class_of(weapon);
        if (!pl || !bit) return;
        for (player_seen_weapon& s : pl->seen_weapon_items)
            if (s.weapon_id == cls) {
                s.items_mask |= bit;
                return;
            }
        pl->seen_weapon_items.push_back(player_seen_weapon{cls, bit});
    }

  private:
    static uint32_t class_of(const shop_weapon& weapon) {
        // The rows only ever see the weapons this host hands them.
        const weapon_magazined_base* w = static_cast<const game_customize_weapon&>(weapon).get();
        return w ? w->class_id() : 0xFFFFFFFFu;
    }
    struct box_stock final : shop_ammo_stock {
        ammo* box = nullptr;
        uint32_t count() const override { return box ? box->get_count() : 0u; }
        void set_count(uint32_t n) override {
            if (box) box->set_count(n);
        }
    };
    box_stock stock_;
};

class game_host final : public hud_host {
  public:
    bool player_money(uint32_t& money) override {
        cplayer* pl = level_player();
        if (!pl) return false;
        // Takes the player's own figure, while player_purse below asks the player inventory. Both
        // leave money untouched when they return false.
        money = pl->get_money();
        return true;
    }
    bool player_purse(uint32_t& money) override {
        cplayer* pl = level_player();
        player_inventory* inv = pl ? pl->own_inventory() : nullptr;
        if (!inv) return false;
        money = inv->money();
        return true;
    }
    bool shop_goods_of(const weak_ref& object, shop_goods& out) override {
        inventory_item* it = uobject_cast<inventory_item>(object.get<uobject>());
        if (!it || !it->is_alive() || !g_game) return false;
        out.alive = true;
        out.caption = it->name;
        // A first price by class. For ammunition it is replaced further down, so the two price
        // steps have to stay in this order.
        out.price = g_game->item_price(it->class_id(), false);
        out.class_id = it->class_id();
        out.slot_kind = it->slot_kind();
        out.amount = it->get_count();
        const inventory_item_section* d = it->item_description();
        out.sellable = d && (d->flags & inventory_item_section::flag_sellable);
        if (const ammo* a = uobject_cast<ammo>(it)) {
            out.ammo_class = int32_t(a->preset_key());
            out.box = a->box_size();
            // Rounds are priced by their class in the price table; a class the table does not
            // list costs its own record's price.
            out.price = a->trade_value();
            if (!out.price) out.price = a->get_cost();
        }
        return true;
    }
    bool shop_weapon_of_place(uint8_t place, shop_place_weapon& out) override {
        cplayer* pl = level_player();
        inventory_item* w = place_weapon_of(pl, place);
        if (!w) return false;
        out.exists = true;
        out.caption = w->name;
        out.class_id = w->class_id();
        // Weapons that load no rounds keep the defaults for class, rounds and attachments, but
        // still get a caption, a class and a sell price.
        if (const weapon_magazined_base* m = uobject_cast<weapon_magazined_base>(w)) {
            out.ammo_class = int32_t(m->ammo_key);
            out.loaded = int32_t(m->get_loaded(true));
            out.attachments = uint32_t(m->attachment_bits);
        }
        // The class price without the level's modifiers and each saleable attachment's, at the
        // difficulty's weapon price factor.
        player_difficulty_params p;
        // The record's factor is used if the difficulty has one. Otherwise 128 stands in, the same
        // value shop_weapon_factor gives for buying at the plain price.
        const uint16_t factor = player_difficulty_params_of(pl, uint32_t(get_game_difficulty()), &p)
                                    ? p.difficulty_price_factor
                                    : uint16_t(128);
        u_vector<sold_attachment> parts;
        // The attachments are found among the weapon's children. One that is not for sale is still
        // listed, with its flag, and weapon_sell_price gets the flag along with the price.
        for (const weak_ref& c : w->children)
            if (const weapon_item* a = uobject_cast<weapon_item>(c.get<uobject>())) {
                const weapon_item_section* d = a->item_data();
                parts.push_back(sold_attachment{
                    g_game ? g_game->weapon_price(a->class_id(), false, false) : 0u, d && d->not_for_sale});
            }
        // An empty list is passed as null, because taking the address of its first element would
        // be out of range.
        out.sell_price = weapon_sell_price(g_game ? g_game->weapon_price(w->class_id(), false, false) : 0u,
                                           parts.size() ? &parts[0] : nullptr, parts.size(), factor);
        return true;
    }
    bool shop_vorlan_mode() override { return g_game && g_game->vorlan_mode(); }
    void shop_sell(uint8_t place, uint32_t value) override {
        cplayer* pl = level_player();
        inventory_item* w = place_weapon_of(pl, place);
        // Checked before anything changes: without the entity manager the weapon could not be
        // removed, so no money is paid either.
        if (!w || !g_entity_manager) return;
        // Logged before the destroy call, as the line needs the weapon's name.
        log_printf("* [ui] shop: \"%s\" of place %u sold for %u", w->name.empty() ? "" : w->name.c_str(),
                   unsigned(place), value);
        g_entity_manager->destroy(w);
        if (player_inventory* inv = pl->own_inventory()) inv->change_money(int32_t(value), 4);
    }
    void shop_buy(const weak_ref& object, uint8_t place, uint32_t price) override {
        cplayer* pl = level_player();
        inventory_item* it = uobject_cast<inventory_item>(object.get<uobject>());
        if (!pl || !it || !it->is_alive()) return;
        player_inventory* purse = pl->own_inventory();
        // A price of zero passes without a purse. Otherwise the purse must cover the whole price,
        // an exact match included: 500 in it buys at 500 and not at 501.
        if (price && (!purse || purse->money() < price)) {
            log_printf("* [ui] shop: \"%s\" not sold, %u is more than the purse",
                       it->name.empty() ? "" : it->name.c_str(), price);
            return;
        }
        // The copy keeps the place it was bought into; the trader's object stays as it was.
        const bool kept_force = it->force_slot;
        const uint8_t kept_slot = it->forced_slot;
        // The forced place is put on the trader's object just for the spawn, so the message built
        // from it carries the place to the copy. Both fields are restored right after, before the
        // result is looked at, so a failed spawn leaves no trace on the offer.
        it->force_slot = true;
        it->forced_slot = place;
        const bool sent = net_replicate_spawn(it, pl, 1, false, false);
        it->force_slot = kept_force;
        it->forced_slot = kept_slot;
        log_printf("* [ui] shop: \"%s\" %s into place %u for %u", it->name.empty() ? "" : it->name.c_str(),
                   sent ? "bought" : "not spawned", unsigned(place), price);
        // The money is taken after the spawn has been sent, so a purchase that fails costs
        // nothing.
        if (!sent) return;
        if (player_inventory* inv = pl->own_inventory()) inv->change_money(-int32_t(price), 4);
    }
    void shop_take_out(uint8_t place) override {
        cplayer* pl = level_player();
        inventory_item* w = place_weapon_of(pl, place);
        if (!w || !g_entity_manager) return;
        // The rounds in the magazine stay the player's.
        weapon_magazined_base* m = uobject_cast<weapon_magazined_base>(w);
        // The magazine is emptied into the player's stock while the weapon still exists; after the
        // destroy call its rounds would be gone with it.
        const uint32_t back = m ? m->hand_back_magazine() : 0;
        log_printf("* [ui] shop: \"%s\" of place %u taken out, %u rounds back",
                   w->name.empty() ? "" : w->name.c_str(), unsigned(place), back);
        g_entity_manager->destroy(w);
    }
    void shop_hand_over(const weak_ref& object, uint8_t place, int32_t money_change) override {
        cplayer* pl = level_player();
        inventory_item* it = uobject_cast<inventory_item>(object.get<uobject>());
        if (!pl || !it || !it->is_alive()) return;
        // The player's copy takes the freed place; the trader's object stays on offer as it was.
        const bool kept_force = it->force_slot;
        const uint8_t kept_slot = it->forced_slot;
        it->force_slot = true;
        it->forced_slot = place;
        const bool sent = net_replicate_spawn(it, pl, 1, false, false);
        it->force_slot = kept_force;
        it->forced_slot = kept_slot;
        log_printf("* [ui] shop: \"%s\" %s into place %u, money %+d",
                   it->name.empty() ? "" : it->name.c_str(), sent ? "handed over" : "not spawned",
                   unsigned(place), money_change);
        if (!sent) return;
        // The change is signed and is added as it stands: a negative one charges the player and a
        // positive one pays out. Like the price in shop_buy it waits for a spawn that went
        // through.
        if (player_inventory* inv = pl->own_inventory()) inv->change_money(money_change, 4);
    }
    uint32_t shop_ammo_count(int32_t ammo_class) override {
        cplayer* pl = level_player();
        player_inventory* inv = pl ? pl->own_inventory() : nullptr;
        const int32_t n = inv ? inv->count_ammo(uint32_t(ammo_class)) : 0;
        // The inventory counts in signed numbers; a negative result is reported as zero instead of
        // wrapping to a huge unsigned count. shop_count_of_kind does the same.
        return n > 0 ? uint32_t(n) : 0u;
    }
    bool shop_has_ammo_item(int32_t ammo_class) override {
        cplayer* pl = level_player();
        player_inventory* inv = pl ? pl->own_inventory() : nullptr;
        return inv && uobject_cast<ammo>(inv->find_preset(uint32_t(ammo_class), false));
    }
    uint32_t shop_can_take(const weak_ref& object) override {
        cplayer* pl = level_player();
        player_inventory* inv = pl ? pl->own_inventory() : nullptr;
        const inventory_item* it = uobject_cast<inventory_item>(object.get<uobject>());
        if (!inv || !it || !it->is_alive()) return 0;
        // A box of a class the player carries fills that one: its room is the class's limit.
        if (const ammo* a = uobject_cast<ammo>(it))
            if (const inventory_item* mine = inv->find_preset(a->preset_key(), false))
                return inv->room_for(mine).count;
        return inv->room_for(it).count;
    }
    uint16_t shop_ammo_price_factor() override {
        player_difficulty_params p;
        return player_difficulty_params_of(level_player(), uint32_t(get_game_difficulty()), &p)
                   ? p.difficulty_price_factor_alt
                   : uint16_t(128);
    }
    void shop_ammo_deal(int32_t ammo_class, int32_t rounds, int32_t money_change) override {
        cplayer* pl = level_player();
        player_inventory* inv = pl ? pl->own_inventory() : nullptr;
        ammo* box = inv ? uobject_cast<ammo>(inv->find_preset(uint32_t(ammo_class), false)) : nullptr;
        if (!box) return;
        // Added in 64 bits so that a sale larger than the box shows up as a negative number and
        // not as a wrapped count: 10 rounds with a deal of -30 leave 0.
        const int64_t n = int64_t(box->get_count()) + rounds;
        box->set_count(n < 0 ? 0u : uint32_t(n));
        inv->change_money(money_change, 1);
        // Refreshed last, so the HUD picks up the new rounds and the new money together.
        inv->refresh_hud();
        log_printf("* [ui] shop: %+d rounds, money %+d, %u carried", rounds, money_change, box->get_count());
    }
    uint32_t shop_count_of_kind(uint8_t kind) override {
        cplayer* pl = level_player();
        player_inventory* inv = pl ? pl->own_inventory() : nullptr;
        const int32_t n = inv ? inv->count_kind(kind) : 0;
        return n > 0 ? uint32_t(n) : 0u;
    }
    bool shop_kind_sellable(uint8_t kind) override {
        cplayer* pl = level_player();
        player_inventory* inv = pl ? pl->own_inventory() : nullptr;
        const inventory_item* it = inv ? inv->find_kind(kind, false) : nullptr;
        const inventory_item_section* d = it ? it->item_description() : nullptr;
        // A kind the player doesn't carry, or an item without a section, is not sellable.
        return d && (d->flags & inventory_item_section::flag_sellable);
    }
    uint32_t shop_goods_room(const weak_ref& object, uint32_t extra) override {
        cplayer* pl = level_player();
        player_inventory* inv = pl ? pl->own_inventory() : nullptr;
        const inventory_item* it = uobject_cast<inventory_item>(object.get<uobject>());
        if (!inv || !it || !it->is_alive()) return 0;
        return inv->room_for(it, extra).count;
    }
    void shop_buy_goods(const weak_ref& object, uint32_t price) override {
        cplayer* pl = level_player();
        inventory_item* it = uobject_cast<inventory_item>(object.get<uobject>());
        if (!pl || !it || !it->is_alive()) return;
        // The copy goes to the player; the trader's object stays on offer.
        const bool sent = net_replicate_spawn(it, pl, 1, false, false);
        log_printf("* [ui] shop: \"%s\" %s for %u", it->name.empty() ? "" : it->name.c_str(),
                   sent ? "bought" : "not spawned", price);
        if (!sent) return;
        if (player_inventory* inv = pl->own_inventory()) {
            inv->change_money(-int32_t(price), 2);
            inv->refresh_hud();
        }
    }
    void shop_sell_goods(uint8_t kind, uint32_t value) override {
        cplayer* pl = level_player();
        player_inventory* inv = pl ? pl->own_inventory() : nullptr;
        inventory_item* it = inv ? inv->find_kind(kind, false) : nullptr;
        // An empty stack is refused, as the subtraction below would wrap an unsigned zero.
        if (!it || !it->get_count()) return;
        // One piece goes for each call, and the item itself stays, at a count of 0 after the last
        // one.
        it->set_count(it->get_count() - 1);
        inv->change_money(int32_t(value), 2);
        inv->refresh_hud();
        log_printf("* [ui] shop: one of \"%s\" sold for %u, %u left",
                   it->name.empty() ? "" : it->name.c_str(), value, it->get_count());
    }
    void shop_preset_pairs(uint32_t preset, u_vector<uint16_t>& out) override {
        // The table lists a preset's attachments as (kind, type) byte pairs.
        u_vector<uint8_t> bytes;
        if (!g_game || !g_game->trade_preset_weapons(bytes, preset)) return;
        // Pairs are appended to what out already holds. The bound of i + 1 drops an unpaired last
        // byte: five bytes give two pairs.
        for (uint32_t i = 0; i + 1 < bytes.size(); i += 2)
            out.push_back(attachment_pair_word(bytes[i], bytes[i + 1]));
    }
    bool shop_attachment_price(uint8_t type, uint8_t kind, uint32_t& price) override {
        // Looked up without a host, so an attachment of the level has a price whichever weapon it
        // belongs to. False means that no such item exists or no game is running; a price of zero
        // can still come with true.
        const weapon_item* a = level_attachment_item(attachment_id_of_pair(type, kind), nullptr);
        if (!a || !g_game) return false;
        // The add-on's own record of the price table, else its class's.
        price = g_game->weapon_price(a->preset_key(), false, false);
        if (!price) price = g_game->weapon_price(a->class_id(), false, false);
        return true;
    }
    // Weapons sell back at the difficulty's price factor and are bought at their price.
    uint16_t shop_weapon_factor(bool sell) override {
        player_difficulty_params p;
        // Buying is settled before the difficulty record is asked, so the two directions differ in
        // nothing but the factor.
        if (!sell || !player_difficulty_params_of(level_player(), uint32_t(get_game_difficulty()), &p))
            return uint16_t(128);
        return p.difficulty_price_factor;
    }
    customize_weapon* shop_customize_weapon(uint8_t place) override {
        if (place >= customize_places) return nullptr;
        game_customize_weapon& c = customized_[place];
        // While it hangs on the customize point the weapon is in no place: the one kept stays.
        if (inventory_item* w = place_weapon_of(level_player(), place))
            c.ref = w->get_self_ref();
        else if (!c.get() || c.get()->holder)
            c.ref = weak_ref();
        return c.get() ? &c : nullptr;
    }
    shop_player* shop_customize_player() override { return level_player() ? &shop_player_ : nullptr; }
    void shop_customize_begin(uint8_t place, const weak_ref& point, bool attach, float blend) override {
        cplayer* pl = level_player();
        weapon_magazined_base* w = place < customize_places ? customized_[place].get() : nullptr;
        uobject* p = point.get<uobject>();
        // The weapon comes from the reference that shop_customize_weapon stored, so that call has
        // to come first for this place.
        if (!pl || !w) return;
        // The rounds go back into the player's box; the end loads them again.
        const uint32_t back = w->hand_back_magazine();
        // Off the player the weapon leaves its place: it comes back into the same one, and then
        // keeps the place rule it had.
        kept_force_ = w->force_slot;
        kept_slot_ = w->forced_slot;
        w->force_slot = true;
        w->forced_slot = place;
        if (attach && p) w->attach_to(p, 0xFFFF, matrix_43T::identity(), false, false, false);
        // A weapon describes itself to the item screens by its weapon section.
        const auto* desc = static_cast<const weapon_section*>(w->get_description());
        // A weapon that answers with the basic uobject description has no weapon section behind
        // the cast, so the comparison comes before its fields are read. The track is then left
        // empty and no camera starts.
        customize_track_ =
            desc && desc != w->uobject::get_description() ? desc->desc.trade_camera_track : str_shared();
        camera_manager* c = cameras();
        // The track's name is kept in customize_track_ even if it fails to start; the end stops it
        // by that name. The returned player serves the log line alone.
        camera_track_player* t = c && !customize_track_.empty()
                                     ? c->start_track(customize_track_, true, 0.0f, point, 0, blend)
                                     : nullptr;
        log_printf(
            "* [ui] shop: \"%s\" of place %u onto the customize point%s, %u rounds back, track \"%s\"%s",
            w->name.empty() ? "" : w->name.c_str(), unsigned(place), attach && p ? "" : " (left in place)",
            back, customize_track_.empty() ? "" : customize_track_.c_str(), t ? " playing" : "");
    }
    void shop_customize_end(uint8_t place, uint32_t rounds, float fade) override {
        cplayer* pl = level_player();
        weapon_magazined_base* w = place < customize_places ? customized_[place].get() : nullptr;
        // The camera is stopped before the checks on the player and the weapon, so it is given
        // back even if one of them is gone by now. Clearing the name makes a second end leave the
        // cameras alone.
        if (!customize_track_.empty())
            if (camera_manager* c = cameras()) c->stop_track(customize_track_, fade);
        customize_track_ = str_shared();
        if (!pl || !w) return;
        // A weapon that was left in place at the start is still the player's, and skips the move
        // and the restoring of its rule.
        if (w->live_parent().get() != pl) {
            w->attach_to(pl, 0xFFFF, matrix_43T::identity(), false, false, false);
            // Read while forced_slot still holds the place written at the start; the lines below
            // may put the saved slot back. Swapping them would give the weapon the old slot as its
            // kind.
            w->kind = w->forced_slot;
            w->force_slot = kept_force_;
            if (kept_force_) w->forced_slot = kept_slot_;
        }
        // The rounds taken out at the start come out of the box again, as many as it still holds.
        player_inventory* inv = pl->own_inventory();
        ammo* box = inv ? uobject_cast<ammo>(inv->find_preset(w->ammo_key, false)) : nullptr;
        const uint32_t have = w->get_loaded(true);
        // Tops up to the requested number and takes no more than the box has. With 30 wanted, 5
        // loaded and 12 in the box, 25 are missing, 12 are moved, and 17 end up loaded with the
        // box at 0.
        const uint32_t want = rounds > have ? rounds - have : 0u;
        const uint32_t from_box = box ? (want < box->get_count() ? want : box->get_count()) : 0u;
        if (from_box) {
            // The box is lowered by the same amount the weapon gains, so the player's total number
            // of rounds is unchanged by the move.
            box->set_count(box->get_count() - from_box);
            w->set_loaded(have + from_box);
            w->refresh_cartridges();
        }
        if (inv) inv->refresh_hud();
        log_printf("* [ui] shop: \"%s\" back in place %u, %u rounds loaded, attachments %08x",
                   w->name.empty() ? "" : w->name.c_str(), unsigned(w->slot_kind()), w->get_loaded(true),
                   unsigned(uint32_t(w->attachment_bits)));
    }
    bool shop_customize_ready(uint8_t place, const weak_ref& point) override {
        weapon_magazined_base* w = place < customize_places ? customized_[place].get() : nullptr;
        // A point whose object is gone counts as no point, so a caller waiting for the weapon is
        // not held up by a vanished point. With a live point the weapon has to hang on it
        // directly.
        const uobject* p = point.get<uobject>();
        // Without a point to go to, the weapon is ready where it is.
        return !p || (w && w->live_parent().get() == p);
    }
    void shop_change_money(int32_t amount, uint32_t category) override {
        cplayer* pl = level_player();
        player_inventory* inv = pl ? pl->own_inventory() : nullptr;
        if (!inv) return;
        inv->change_money(amount, category);
        inv->refresh_hud();
    }
    float menu_depth() override {
        const ui_menu* menu = ui_manager::instance()->current_menu();
        // The negative depth tells the caller that no menu is open.
        return menu ? menu->plane_distance() : -1.0f;
    }
    hud_frame_state frame_state() override {
        hud_frame_state s;
        s.benchmark = g_engine.benchmark != 0;
        // Stepping through a pause frame by frame counts as running, so the HUD keeps moving with
        // the steps.
        s.paused = g_engine.is_paused() && !g_engine.timer.stepping;
        {
            const ui_menu* menu = ui_manager::instance()->current_menu();
            s.menu_active = menu != nullptr;
            s.menu_type = menu ? menu->menu_type : 0;
            // A menu on a scene object gives the cursor the depth of its plane (asked by the cursor's
            // draw alone: the state is read many times a frame).
            s.menu_scene_object = menu && menu->attached_live();
        }
        s.show_game_ui = show_game_ui.get() != 0;
        igame_level* level = g_level;
        const cplayer* pl = level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
        s.player = pl != nullptr;
        s.player_alive = pl && pl->health > 0.0f;
        // The level's own state is not kept yet: a level runs (5) while the engine does, and loads (1)
        // while the engine loads or waits for its key.
        const uint32_t engine = g_engine.state.load();
        s.level_state = !level ? 0u : engine == engine_state_running ? 5u : 1u;
        s.frame_seconds = g_engine.timer.frame_seconds;
        // The level is up once it runs.
        s.map_loaded = s.level_state == 5;
        s.fov_degrees = g_engine.view.vertical_fov;
        // The fallback of 1024 by 768 covers a window without a size yet, so positions can be
        // divided by these numbers without meeting a zero.
        s.width = g_engine.window.width ? g_engine.window.width : 1024u;
        s.height = g_engine.window.height ? g_engine.window.height : 768u;
        s.show_crosshair = (game_options & option_crosshair) != 0;
        s.show_hitmarks = (game_options & option_hitmarks) != 0;
        s.pad_active = g_input && g_input->pad_in_use();
        s.reduced = g_game && g_game->vorlan_mode();
        s.hardcore = get_game_difficulty() == 5;
        s.quick_hints = g_quick_hints.get() != 0;
        s.engine_running = g_engine.state.load() == engine_state_running;
        s.frame = g_engine.frame;
        s.elapsed_seconds = float(g_engine.timer.game_seconds);
        s.last_frame_ms = float(g_engine.timer.frame_ms);
        s.bench_run = g_benchmark.run;
        s.bench_runs = g_benchmark.runs;
        s.now_ms = g_engine.timer.game_ms;
        s.unscaled_ms = g_engine.timer.unscaled_ms;
        return s;
    }

    void text(uint32_t font, float x, float y, uint32_t colour, float size, const char* line) override {
        ref_ptr<cfont> f = font_of(font);
        if (!f) return;
        f->set_colour(colour);
        f->set_size_fraction(size, false);
        // This queues the line with the colour and size just set; flush draws what has gathered.
        // The "%s" keeps percent signs in the line from being taken as a format.
        f->print_ndc(x, y, "%s", line);
    }

    void flush(uint32_t font) override {
        if (ref_ptr<cfont> f = font_of(font)) f->draw(0, false);
    }

    void subtitles_draw() override {
        if (!g_subtitles) return;
        // The fonts measure in pixels of the window: laid out in the 1024 wide space the words of a
        // hint or a subtitle ran into each other on any other width.
        if (g_engine.window.width) text_layout_world_current().viewport_width = float(g_engine.window.width);
        g_subtitles->update();
        g_subtitles->draw_hud_texts();
    }
    // The world texts are updated apart from the screen's hints and subtitles, which
    // subtitles_draw updates and draws in one go.
    void subtitles_update() override {
        if (g_subtitles) g_subtitles->update_world_texts();
    }

    void text_aligned(uint32_t font, float x, float y, uint32_t colour, float size, const char* line,
                      int32_t halign, int32_t valign) override {
        ref_ptr<cfont> f = font_of(font);
        if (!f) return;
        // The font object is shared by name with the other texts, so its alignments are saved here
        // and put back after printing; a later text call relies on them and sets none itself.
        // Colour and size need no such care, because both calls set them for each line.
        const int32_t h0 = f->halign(), v0 = f->valign();
        f->set_halign(halign);
        f->set_valign(valign);
        f->set_colour(colour);
        f->set_size_fraction(size, false);
        f->print_ndc(x, y, "%s", line);
        f->set_halign(h0);
        f->set_valign(v0);
    }

    uint32_t glyph_text(const char* key, const vec4f& rect, float opacity, char* shown,
                        uint32_t capacity) override {
        // Emptied before the early returns, so the caller finds a valid empty string also when
        // nothing is drawn.
        if (shown && capacity) shown[0] = 0;
        subtitle_manager* m = g_subtitles;
        text_font* main = m ? m->hint_font() : nullptr;
        // The hint font is the one needed, since the layout is built around it. The symbols and
        // key fonts may be absent and are checked one by one.
        if (!main || !key) return 0;
        text_ref ref{str_shared(key)};
        ref.set_small_field(0);
        const str_shared text = resolve_text_ref(ref, false);
        if (text.empty()) return 0;
        text_font* fonts[3] = {main, m->symbols_font(), m->key_font()};
        const float sizes[3] = {m->hint_size, m->symbol_size, m->symbol_text_size};
        // The opacity goes into the top byte, rounded to the nearest step: 0.5 gives 128, so the
        // colour is 0x80FFFFFF.
        const uint32_t white = uint32_t(std::clamp(opacity, 0.0f, 1.0f) * 255.0f + 0.5f) << 24 | 0x00FFFFFFu;
        // Sizes and colours are set before the layout is built, because the layout measures the
        // words with these fonts.
        for (uint32_t i = 0; i < 3; ++i)
            if (fonts[i]) fonts[i]->set_size(sizes[i]), fonts[i]->set_colour(white);
        text_layout layout;
        uint32_t lines = 0;
        vec2f extent{0.0f, 0.0f};
        text_layout::build(text.c_str(), main, rect, layout, lines, true, extent, 0.0f, 0, 2);
        uint32_t runs = 0, used = 0;
        for (const text_run& r : layout.runs) {
            if (r.text.empty() || !r.font) continue;
            r.font->draw_text(r.x, r.y, r.text.c_str());
            ++runs;
            // The runs' words for the caller, their spaces left out.
            const char* t = r.text.c_str();
            while (*t == ' ')
                ++t;
            int len = int(std::strlen(t));
            while (len > 0 && t[len - 1] == ' ')
                --len;
            // A full buffer stops the copying but not the drawing, and the run is already counted,
            // so the result may be larger than the number of words in shown.
            if (!shown || len == 0 || used + 1 >= capacity) continue;
            const int n = std::snprintf(shown + used, capacity - used, "%s%.*s", used ? " " : "", len, t);
            // snprintf returns the length it would have needed, so the position is clamped to the
            // last usable character. With a capacity of 8, "Press" and then "Enter" leave "Press
            // E" and a position of 7.
            used = n > 0 ? std::min(capacity - 1, used + uint32_t(n)) : used;
        }
        // Flushed together after the loop, so the runs of one font go out as a single queue
        // instead of once for each word.
        for (text_font* font : fonts)
            if (font) font->flush();
        return runs;
    }

    void show_pause_label(const hud_text_label& l) override {
        message_text t;
        // Held in a local so that the characters handed to the message stay alive until
        // show_message returns. clear_pause_label finds the message by the same text, so the
        // label's text has to be unchanged between the two calls.
        str_shared key = l.text.text;
        t.text = key.empty() ? "" : key.c_str();
        g_engine.show_message(nullptr, l.x, l.y, l.size, l.color, t, 3000);
    }

    void clear_pause_label(const hud_text_label& l) override {
        g_engine.clear_message(l.text.text.empty() ? "" : l.text.text.c_str());
    }

    hud_cursor_system& cursor_system() override { return hud_cursor_main_window(); }

    hud_news_world& news_world() override { return news_world_; }
    hud_devices_world& devices_world() override { return devices_world_; }

    uint32_t draw_news(hud_game_news& news, const matrix& view, const matrix& projection) override {
        if (!g_render) return 0;
        ref_ptr<cfont> shared = g_render->font_by_name(news.font_name);
        if (!shared || !shared->desc()) return 0;
        // A font object of the ticker's own: it draws under the ticker's transform, never another
        // text's queue. Kept for the process (the renderer's fonts live as long).
        if (!news_font_ || news_font_->desc() != shared->desc()) {
            if (news_font_) news_font_->release();
            news_font_ = new cfont(shared->host(), shared->desc());
            // The host takes its own reference, which matches the release above.
            news_font_->add_ref();
        }
        cfont& f = *news_font_;
        matrix text;
        if (!news.text_transform(view, projection, text)) return 0;
        float w = 0.0f, h = 0.0f;
        f.host().output_size(&w, &h);
        // Written so that a NaN size is refused too, and with it the division by the height
        // further down.
        if (!(w > 0.0f) || !(h > 0.0f)) return 0;
        // These settings have to be in place before news.draw, which measures and prints through
        // this font.
        f.set_size_virtual(news.font_size, false);
        f.set_halign(0);
        f.set_valign(2);
        f.set_pixel_snap(0);
        news_canvas canvas(f, w, h);
        const uint32_t printed = news.draw(canvas);
        if (!printed) {
            // Drops whatever was queued, so that it doesn't come out under the transform of a
            // later frame.
            f.discard();
            return 0;
        }
        // The font's pixels into the text space, by the height's scale both ways and centred.
        const float k = 768.0f / h;
        matrix pixels{};
        pixels.m[0][0] = k, pixels.m[1][1] = k, pixels.m[2][2] = 1.0f, pixels.m[3][3] = 1.0f;
        pixels.m[3][0] = 512.0f - 0.5f * w * k;
        render_cmd_list& list = render_commands();
        // The matrix is set before the font's queue is drawn and replaced by the screen projection
        // right after, because later draws read the same constant and would otherwise come out
        // under the ticker's transform.
        list.set_constant_matrix_at(13, matrix_mul(pixels, text));
        f.draw(0, true);
        matrix screen;
        render_cmd_list::screen_projection(screen, uint32_t(w), uint32_t(h));
        list.set_constant_matrix_at(13, screen);
        return printed;
    }

    uint32_t draw_price_tags(weapon_dialog& dialog, const matrix& view, const matrix& projection) override {
        if (!g_render) return 0;
        ref_ptr<cfont> shared = g_render->font_by_name(dialog.common_font);
        if (!shared || !shared->desc()) return 0;
        // A font of the tags' own, so that each tag's queue draws under its own transform alone.
        if (!tag_font_ || tag_font_->desc() != shared->desc()) {
            if (tag_font_) tag_font_->release();
            tag_font_ = new cfont(shared->host(), shared->desc());
            tag_font_->add_ref();
        }
        cfont& f = *tag_font_;
        float w = 0.0f, h = 0.0f;
        f.host().output_size(&w, &h);
        if (!(w > 0.0f) || !(h > 0.0f)) return 0;
        f.set_size_virtual(dialog.price_text_size, false);
        f.set_halign(2);
        // Centred both ways, since print puts the text at the origin and leaves the placing to the
        // tag's matrix.
        f.set_valign(2);
        f.set_colour(dialog.price_text_colour);
        f.set_pixel_snap(0);
        // A canvas local to this call: it refers to the font and carries the window's size, and so
        // must not be kept by the dialog after draw_price_tags returns.
        struct canvas final : price_tag_canvas {
            cfont& f;
            float w, h;
            canvas(cfont& font, float width, float height) : f(font), w(width), h(height) {}
            bool locator_world(const weak_ref& model, const str_shared& name, matrix& out) override {
                uobject* o = model.get<uobject>();
                if (!o || !o->is_alive() || name.empty()) return false;
                const skeleton_instance* k = o->get_kinematics();
                const uint16_t id = k ? attach_point_id(k, name) : 0xFFFFu;
                matrix l;
                // A missing model, an unknown point (id 0xFFFF) and an unresolved transform are
                // reported alike, as no locator. The id is tested first, so the transform is not
                // asked of a null skeleton.
                if (id == 0xFFFFu || !attach_point_xform(k, id, l)) return false;
                owner_lock_scope hold(o->owner_thread);
                // The point's transform is relative to the object, so it goes on the left and the
                // object's world matrix on the right. The lock covers the reading of that matrix.
                out = matrix_mul(l, o->world);
                return true;
            }
            str_shared resolve(text_ref& caption) override { return resolve_text_ref(caption, false); }
            void print(const char* text, const matrix& t) override {
                f.print_at(0.0f, 0.0f, "%s", text);
                // The font's pixels into the text space by the height's scale both ways.
                const float k = 768.0f / h;
                matrix pixels{};
                pixels.m[0][0] = k, pixels.m[1][1] = k, pixels.m[2][2] = 1.0f, pixels.m[3][3] = 1.0f;
                render_commands().set_constant_matrix_at(13, matrix_mul(pixels, t));
                // Drawn at once, while this tag's matrix is set. Gathering several tags into one
                // queue would put them all under the last tag's transform.
                f.draw(1, false);
            }
            // Gives the constant back its screen projection after print has replaced it for the
            // tags.
            void reset_text_transform() override {
                matrix screen;
                render_cmd_list::screen_projection(screen, uint32_t(w), uint32_t(h));
                render_commands().set_constant_matrix_at(13, screen);
            }
        } c(f, w, h);
        const uint32_t n = dialog.draw_price_tags(c, view, projection);
        // Logs when tags appear after a call that drew none, not at each frame; a call with no
        // tags drawn arms the line again.
        if (n && !tags_logged_) log_printf("* [ui] trade window: %u price tags drawn", n);
        tags_logged_ = n != 0;
        return n;
    }

    ref_ptr<particle_effect> create_particles(const str_shared& name) override {
        return g_render ? g_render->create_particles(name) : ref_ptr<particle_effect>();
    }
    const hud_particles_type* particle_kind(uint32_t id) override {
        return g_game ? g_game->tables.find_hud_particles_type(id) : nullptr;
    }
    bool owner_position(const weak_ref& owner, vec3f& out) override {
        uobject* o = owner.get<uobject>();
        // An object that still resolves is enough here, dead or not, while source_center also asks
        // that it be alive. A hit's owner can so be located after its death.
        if (!o) return false;
        out = o->sound_position();
        return true;
    }
    bool source_center(const weak_ref& source, vec3f& out) override {
        uobject* o = source.get<uobject>();
        if (!o || !o->is_alive()) return false;
        out = o->get_center();
        return true;
    }
    bool hit_draws_blood(uint32_t t) override {
        const ehit_type* h = g_game ? g_game->tables.hit_type_at(t) : nullptr;
        // An unknown hit type, or no game, counts as bloodless.
        return h && h->blood;
    }
    bool is_monster(const weak_ref& initiator) override {
        base_npc* n = uobject_cast<base_npc>(initiator.get<uobject>());
        return n && n->is_alive() && n->is_monster_kind();
    }
    void precache_track(const str_shared& name) override { camera_manager::precache_track(name); }
    hud_inventory_view& inventory_view() override { return inventory_; }
    void take_kind(uint8_t kind) override {
        igame_level* level = g_level;
        cplayer* pl = level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
        if (inventory* inv = pl ? pl->get_inventory() : nullptr) inv->use_kind(kind, 0, 0);
    }
    uint8_t quick_kind() override {
        igame_level* level = g_level;
        cplayer* pl = level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
        inventory* inv = pl ? pl->get_inventory() : nullptr;
        return inv ? inv->fast_slot_value() : uint8_t(22);
    }
    void set_quick_kind(uint8_t kind) override {
        igame_level* level = g_level;
        cplayer* pl = level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
        if (inventory* inv = pl ? pl->get_inventory() : nullptr) inv->set_fast_slot(kind);
    }
    uint32_t rebind_key(uint32_t key, uint32_t action) override {
        if (!g_input) return 0;
        uint32_t count = 0;
        const uint32_t* table = g_input->bindings(&count);
        if (!table || key >= count) return 0;
        // The old action is read before bind overwrites the table. Zero is returned as well when
        // there is no table or the key lies outside it, so the caller can't tell that apart from
        // an old action of 0.
        const uint32_t old = table[key];
        g_input->bind(key, action);
        return old;
    }
    // Filled in stages, each return leaving the rest at its defaults: no player gives an empty
    // reading, empty hands give player and busy, and an item that loads no rounds adds its kind.
    // The ammunition fields belong to firearms alone.
    hud_panel_reading panel_reading() override {
        hud_panel_reading r;
        igame_level* level = g_level;
        cplayer* pl = level ? uobject_cast<cplayer>(level->player_entity()) : nullptr;
        if (!pl) return r;
        r.player = true;
        r.busy = pl->hands_busy_any();
        inventory_item* held = pl->held_item();
        if (!held) return r;
        r.held_kind = held->slot_kind();
        const weapon_magazined_base* w = hud_firearm(held);
        if (!w) return r;
        r.loaded = w->ammo_count();
        r.capacity = w->magazine_capacity();
        r.ammo_type = w->current_ammo_key();
        // The carried box of the loaded class: its rounds and its icon.
        if (const ammo* box = w->holder_box(pl)) {
            r.reserve = int32_t(box->get_count());
            r.ammo_icon = box->hud_pickup().icon;
        }
        return r;
    }
    bool track_playing(const str_shared& tag) override {
        camera_manager* c = cameras();
        // Finds the track by the tag, which works because start_track gives the tag to the track
        // as its name.
        return c && c->find_track(tag) != nullptr;
    }
    void stop_tracks(const str_shared& tag) override {
        if (camera_manager* c = cameras()) c->stop_track(tag, -1.0f);
    }
    bool start_track(const str_shared& name, const str_shared& tag, float weight,
                     const weak_ref& owner) override {
        camera_manager* c = cameras();
        camera_track_player* p = c ? c->start_track(name, false, 0.0f, owner, 0, -1.0f) : nullptr;
        if (!p) return false;
        // Renamed to the tag, so the next hit finds it playing.
        p->name = tag;
        // The present weight and the target are set to the same value, so the track has no
        // difference left to move across.
        p->output_weight = p->weight_target = weight;
        return true;
    }
    hud_particle_view particle_view() override {
        const view_state& v = g_engine.view;
        return hud_particle_view{v.right, v.normal, v.direction, v.position};
    }

  private:
    // Places 0 to 7 are valid. The customise calls compare against this before they index
    // customized_, and treat a larger place as one without a weapon.
    static constexpr uint8_t customize_places = 8;
    game_customize_weapon customized_[customize_places];
    game_shop_player shop_player_;
    str_shared customize_track_;
    bool kept_force_ = false;
    uint8_t kept_slot_ = 0;
    game_inventory_view inventory_;
    static camera_manager* cameras() { return g_game ? g_game->records.cameras : nullptr; }
    game_news_world news_world_;
    game_devices_world devices_world_;
    cfont* tag_font_ = nullptr;
    bool tags_logged_ = false;
    cfont* news_font_ = nullptr;
    // Asked for at each use: the renderer's font list outlives no renderer.
    static ref_ptr<cfont> font_of(uint32_t i) {
        // Indices 0 and 1 name the same font, so their texts share one queue and a flush of either
        // draws both. An index of 3 or more gives an empty reference, which the callers skip.
        static const char* const names[3] = {"regular", "regular", "menu"};
        if (i >= 3 || !g_render) return ref_ptr<cfont>();
        return g_render->font_by_name(str_shared(names[i]));
    }
};

// The world texts' side in the running game: the targets' points, and fonts of their own so that
// each text's queue draws under its own transform alone (the HUD's fonts queue the screen's
// texts meanwhile).
class world_text_font final : public text_font {
  public:
    explicit world_text_font(const str_shared& name) : name_(name) {}
    ~world_text_font() {
        if (font_) font_->release();
    }
    // Returns the font of this object, building it at first use and again when the shared font's
    // description changes. The old reference is released before the new object takes its place, so
    // callers should ask again at each use and not keep the pointer.
    cfont* get() {
        if (!g_render) return nullptr;
        ref_ptr<cfont> shared = g_render->font_by_name(name_);
        if (!shared || !shared->desc()) return nullptr;
        if (!font_ || font_->desc() != shared->desc()) {
            if (font_) font_->release();
            font_ = new cfont(shared->host(), shared->desc());
            font_->add_ref();
        }
        return font_;
    }
    float text_width(const char* text) override {
        cfont* f = get();
        return f && text ? f->text_width_at(text, pixel_size()) : 0.0f;
    }
    float line_height() override { return size_ * 768.0f; }
    uint32_t placement() override { return 0; }
    const char* language() override {
        cfont* f = get();
        return f && f->language().c_str() ? f->language().c_str() : "";
    }
    void set_colour(uint32_t argb) override { colour_ = argb; }
    void set_size(float size) override { size_ = size; }
    void draw_text(float x, float y, const char* text) override {
        cfont* f = get();
        if (!f || !text) return;
        float w = 0.0f, h = 0.0f;
        f->host().output_size(&w, &h);
        // Turns normalised units into window pixels, with -1 at one edge and 1 at the other: x = 0
        // in a window 1920 wide gives 960. Colour and size go along with the call, so the values
        // from set_colour and set_size apply to the texts drawn after them.
        f->output_plain((x + 1.0f) * 0.5f * w, (y + 1.0f) * 0.5f * h, text, colour_, pixel_size());
    }
    // Drawn by the host under the text's transform.
    void flush() override {}
    const str_shared& name() const { return name_; }
    float pixel_size() {
        float w = 0.0f, h = 0.0f;
        // Uses the font already built and does not create one, so 768 stands in as the height
        // until get has succeeded. The default size of 18 / 768 gives 18 pixels then, and 25.3 in
        // a window 1080 high.
        if (font_) font_->host().output_size(&w, &h);
        return size_ * (h > 0.0f ? h : 768.0f);
    }

  private:
    str_shared name_;
    cfont* font_ = nullptr;
    uint32_t colour_ = 0xFFFFFFFFu;
    float size_ = 18.0f / 768.0f;
};

class game_world_texts final : public world_text_host {
  public:
    int32_t find_point(const weak_ref& target, const str_shared& name) override {
        uobject* o = target.get<uobject>();
        if (!o || !o->is_alive() || name.empty()) return -1;
        const uint16_t id = attach_point_id(o->get_kinematics(), name);
        // The lookup's 0xFFFF becomes -1, the value point_world takes to mean the object itself.
        return id == 0xFFFFu ? -1 : int32_t(id);
    }
    bool point_world(const weak_ref& target, int32_t point, matrix& out) override {
        uobject* o = target.get<uobject>();
        if (!o || !o->is_alive()) return false;
        // A negative point leaves this identity in place, and the result is then the object's own
        // world matrix. A valid number that can't be resolved fails instead, so the text isn't
        // moved to the object's origin.
        matrix local = matrix::identity();
        if (point >= 0 && !attach_point_xform(o->get_kinematics(), uint16_t(point), local)) return false;
        owner_lock_scope hold(o->owner_thread);
        out = matrix_mul(local, o->world);
        return true;
    }
    text_font* world_font(const str_shared& name) override {
        for (world_text_font* f : fonts_)
            if (f->name() == name) return f;
        // Holds at most eight fonts for as long as the host lives, one for each name. Past that,
        // names not seen before get null while the ones already held go on being answered.
        if (fonts_.size() >= 8 || name.empty()) return nullptr;
        world_text_font* f = new world_text_font(name);
        // The font is tried before it is stored: a name the renderer can't resolve is deleted and
        // not remembered, so a later call tries it again. That also covers a failed push, which
        // would leave the object without an owner.
        if (!f->get() || !fonts_.push_back(f)) {
            delete f;
            return nullptr;
        }
        return f;
    }
    void flush_world_font(text_font* font, const matrix* transform, uint32_t mode) override {
        // The cast holds for fonts that world_font handed out; no other text_font may be passed in
        // here.
        cfont* f = static_cast<world_text_font*>(font)->get();
        if (!f) return;
        float w = 0.0f, h = 0.0f;
        f->host().output_size(&w, &h);
        // Without an output size the queue is dropped, not kept, so old texts don't appear once a
        // size is known.
        if (!(w > 0.0f) || !(h > 0.0f)) return f->discard();
        render_cmd_list& list = render_commands();
        // Without a transform the queue is drawn under the matrix already set, and that matrix is
        // left as it is.
        if (!transform) return f->draw(mode, false);
        // The font's pixels into the 1024 x 768 drawing space.
        matrix pixels{};
        // Both axes scale on their own here: at 1920 x 1080 x is multiplied by 0.533 and y by
        // 0.711, so the window's far corner lands on 1024, 768.
        pixels.m[0][0] = 1024.0f / w, pixels.m[1][1] = 768.0f / h, pixels.m[2][2] = 1.0f,
        pixels.m[3][3] = 1.0f;
        list.set_constant_matrix_at(13, matrix_mul(pixels, *transform));
        f->draw(mode, false);
        matrix screen;
        render_cmd_list::screen_projection(screen, uint32_t(w), uint32_t(h));
        list.set_constant_matrix_at(13, screen);
    }
    bool video_playing() override { return g_render && g_render->video_playing(); }
    bool point_local(const weak_ref& target, int32_t point, matrix& out) override {
        uobject* o = target.get<uobject>();
        // A negative point is refused, as there is no point to give a transform for. The answer is
        // relative to the object, so its world matrix and the lock on it are not needed.
        if (!o || !o->is_alive() || point < 0) return false;
        return attach_point_xform(o->get_kinematics(), uint16_t(point), out);
    }
    // The interface's quads and texts are in the window's pixels: into the 1024 x 768 space first.
    void set_interface_transform(const matrix* transform) override {
        const float w = float(g_engine.window.width ? g_engine.window.width : 1024u);
        const float h = float(g_engine.window.height ? g_engine.window.height : 768u);
        matrix m;
        if (transform) {
            matrix pixels{};
            pixels.m[0][0] = 1024.0f / w, pixels.m[1][1] = 768.0f / h, pixels.m[2][2] = 1.0f,
            pixels.m[3][3] = 1.0f;
            m = matrix_mul(pixels, *transform);
        } else {
            render_cmd_list::screen_projection(m, uint32_t(w), uint32_t(h));
        }
        render_commands().set_constant_matrix_at(13, m);
    }
    bool pick(const vec3f& origin, const vec3f& dir, float range, weak_ref& out, str_shared& name) override {
        igame_level* level = g_level;
        uobject* player = level ? level->player_entity() : nullptr;
        collision_ray r;
        r.origin = origin;
        r.dir = dir;
        r.range = range;
        r.mask = ray_mask_proxy_forms | ray_mask_static_forms;
        r.mode = ray_single_sided;
        ray_hit hit;
        // The player is left out of the query, since a ray from the player's own view could
        // otherwise stop at the player. Without a player an empty reference excludes nothing. A
        // hit without a form has no owner to report and counts as a miss.
        if (!ray_query_nearest_except(r, nullptr, hit, player ? player->get_self_ref() : weak_ref()) ||
            !hit.form)
            return false;
        uobject* o = hit.form->owner.get<uobject>();
        // The nearest hit decides: if its owner is gone or dead the call fails and does not look
        // further along the ray. out and name are written on success alone.
        if (!o || !o->is_alive()) return false;
        out = o->get_self_ref();
        name = o->name;
        return true;
    }

  private:
    u_vector<world_text_font*> fonts_;
};

} // namespace

world_text_host& hud_world_texts() {
    // Built at the first call and kept until the program ends, so the reference may be held and
    // the fonts are shared by the callers.
    static game_world_texts host;
    return host;
}

hud_host& hud_game_host() {
    // One object for the whole run. It also carries state between calls, such as the customised
    // weapons and the saved place rule, so callers in different parts of the shop see the same
    // values.
    static game_host host;
    return host;
}

bool hud_read_player_aim(cplayer* player, hud_player_aim& out) {
    // Reset first, so a call without a player leaves no aim of an earlier frame in the caller's
    // record.
    out = hud_player_aim{};
    if (!player) return false;
    // The hands' weapon and its dispersion; the player's crosshair rule comes with the weapons'
    // firing.
    weapon* w = entity_weapon_cast(player->held_item());
    out.weapon = w != nullptr;
    out.dispersion = w ? w->dispersion_query() : 0.0f;
    // Follows from the weapon alone, so empty hands or an item that is no weapon show no crosshair
    // unless the override below is on.
    out.crosshair_allowed = out.weapon;
    // A script's crosshair shows with empty hands too, at the script's dispersion.
    out.override_on = player->crosshair_need;
    out.override_value = player->crosshair_dispersion;
    return true;
}
