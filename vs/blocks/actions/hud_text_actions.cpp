/*
 * Loads, saves, copies and runs the blocks that put texts, markers and news on the HUD. Property
 * loading and saving share one path per description: small adapters convert between the stored
 * form and the packed member, so each key is named once for both directions. An activation fills
 * in the block's own description and hands the HUD service a pointer to it, or a slot or entity
 * for the other markers and news. The HUD therefore refers to memory inside the block, which is
 * why destructors and deactivations withdraw a text before it goes away. The service is reached
 * through one shared pointer that may be null, and blocks then skip the display step.
 */
#include "vs/blocks/actions/hud_text_actions.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/strings/name_tables.h"
#include "core/math/color.h"
#include "core/seams/seam.h"
#include "vs/blocks/actions/net_prop_actions.h"
#include "vs/blocks/actions/player/player_equipment_actions.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/u_vs_core/vs_player_target.h"

namespace {

ORVEL_SEAM(vs_hud_texts, g_hud_texts, "vs_hud_texts");

constexpr float degrees_per_radian = 57.295779513f;

// A colour stored as a vector (r, g, b, a) and held packed as the texts draw it: 0xAARRGGBB.
struct colour_io {
    uint32_t& v;
    // Reads into a local first, so a failed read leaves the packed colour as it was.
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        vec4f c{};
        const bool ok = io(ar, key, name, io_color(c));
        if (ok) {
            const uint32_t rgba = color_to_u32(c.x, c.y, c.z, c.w);
            // The packed result has alpha in its lowest byte, and the rotation moves it to the
            // top: opaque red 0xFF0000FF becomes 0x00FF0000 | 0xFF000000 = 0xFFFF0000.
            v = (rgba >> 8) | (rgba << 24);
        }
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        // The inverse of the read: red comes from bits 16 to 23, green from 8 to 15, blue from 0
        // to 7 and alpha from 24 to 31, each scaled from 0..255 to 0..1.
        vec4f c{float((v >> 16) & 0xFF) / 255.0f, float((v >> 8) & 0xFF) / 255.0f, float(v & 0xFF) / 255.0f,
                float((v >> 24) & 0xFF) / 255.0f};
        io(ar, key, name, io_color(c));
    }
};
colour_io io_colour(uint32_t& v) {
    return {v};
}

// A wider member stored as a narrower file type (u8 alignments in u32 fields).
template <class File, class Member> struct narrow_io {
    // Holds a reference to the member, as the other adapters do, so an adapter must not outlive
    // it; here each is built for a single io call.
    Member& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        // Only the low bits that fit File travel: with a u8 file type a member of 300 is stored as
        // 44. Members kept this way must stay within the file type's range.
        File f = File(v);
        const bool ok = io(ar, key, name, f);
        if (ok) v = Member(f);
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        File f = File(v);
        io(ar, key, name, f);
    }
};
template <class File, class Member> narrow_io<File, Member> io_as(Member& v) {
    return {v};
}

// Radians held, degrees stored.
struct degrees_io {
    float& v;
    // Converts on the way in, so 180 in the file is held as about 3.14159; a failed read keeps the
    // old angle.
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        float d = 0;
        const bool ok = io(ar, key, name, d);
        if (ok) v = d / degrees_per_radian;
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        float d = v * degrees_per_radian;
        io(ar, key, name, d);
    }
};

// A choose_value's text, stored as a choice.
struct choice_io {
    choose_value& v;
    // Only the text travels. The value and the small and large fields of the choice are not part
    // of this record.
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        return io(ar, key, name, io_tagged(archive_string_kind::choose, v.text));
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        io(ar, key, name, io_tagged(archive_string_kind::choose, v.text));
    }
};
choice_io io_choice(choose_value& v) {
    return {v};
}

// Flag bytes from the bits of one "bool8".
template <size_t N> struct flag_bytes_io {
    // A reference to the whole array, so N is checked by the compiler. The single byte in the file
    // limits N to 8.
    uint8_t (&v)[N];
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        uint8_t bits = 0;
        const bool ok = io(ar, key, name, io_bits8(bits));
        // Bit i becomes byte i, so with three flags a stored 5 gives 1, 0, 1; bits from N upwards
        // are ignored.
        if (ok)
            for (size_t i = 0; i < N; ++i)
                v[i] = (bits >> i) & 1;
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        uint8_t bits = 0;
        // Any non-zero byte counts as set, and a later read brings it back as exactly 1.
        for (size_t i = 0; i < N; ++i)
            bits = uint8_t(bits | (v[i] ? 1u << i : 0u));
        io(ar, key, name, io_bits8(bits));
    }
};

// A bit field of the description stored as File; the value read is truncated to the field.
template <class File> struct desc_bits_io {
    hud_text_desc& d;
    hud_text_desc::bits b;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        // A bit field has no address to bind a reference to, so the value passes through a local
        // File and goes back with set() only when the read succeeded.
        File f = File(d.get(b));
        const bool ok = io(ar, key, name, f);
        if (ok) d.set(b, uint32_t(f));
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        File f = File(d.get(b));
        io(ar, key, name, f);
    }
};
template <class File> desc_bits_io<File> io_bits(hud_text_desc& d, hud_text_desc::bits b) {
    return {d, b};
}

// An s16 pair stored as "vec2f", saturated before truncation.
struct s16_pair_io {
    int16_t& x;
    int16_t& y;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        vec2f v{float(x), float(y)};
        const bool ok = io(ar, key, name, v);
        if (ok) {
            // Fractions are cut towards zero and the ends are held: a stored (1.9, 40000) becomes
            // (1, 32767).
            x = vs_saturate_s16(v.x);
            y = vs_saturate_s16(v.y);
        }
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        vec2f v{float(x), float(y)};
        io(ar, key, name, v);
    }
};

// The icon's width (s16) and height (a 15-bit field) as one "vec2f".
struct icon_size_io {
    hud_text_desc& d;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        vec2f v{float(d.icon_width), float(d.get(hud_text_desc::icon_height))};
        const bool ok = io(ar, key, name, v);
        if (ok) {
            d.icon_width = vs_saturate_s16(v.x);
            // Saturation caps the height at 32767, which is also the largest value 15 bits can
            // hold, so an oversized height does not wrap to a small one.
            d.set(hud_text_desc::icon_height, uint32_t(uint16_t(vs_saturate_s16(v.y))));
        }
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        vec2f v{float(d.icon_width), float(d.get(hud_text_desc::icon_height))};
        io(ar, key, name, v);
    }
};

// Sets the flag on refusal and otherwise leaves it alone, so the caller must start it at false.
void refuse_count(vs_block& b, archive_stream& ar, const char* key, uint32_t count, bool& refused) {
    if (!navi_count_fits(b, ar, key, count, 2)) refused = true;
}

// Static trampoline for the value inputs. The cast is unchecked, so it may be bound only with an
// action_text_hud_multi as the block, as bind_values does.
void value_handler(vs_block* b, int32_t index, bool) {
    static_cast<action_text_hud_multi*>(b)->select(index);
}

} // namespace

// The release store pairs with the acquire load in the getter: a thread that sees the pointer also
// sees everything written to the service before it was set. Null is a valid setting, and the
// blocks test for it on each use.
void vs_set_hud_texts(vs_hud_texts* h) {
    g_hud_texts.store(h, std::memory_order_release);
}

vs_hud_texts* vs_get_hud_texts() {
    return g_hud_texts.load(std::memory_order_acquire);
}

int16_t vs_saturate_s16(float v) {
    // NaN must be caught first: both comparisons below are false for it, and converting it to an
    // integer is undefined.
    if (std::isnan(v)) return 0;
    // The range is closed before the cast because a float outside the target's range makes the
    // conversion undefined. Inside it the cast truncates, so -1.9 gives -1.
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return int16_t(v);
}

// ---- 3D text element ----------------------------------------------------------------------------

void text3d_element::io_props(archive_stream& ar) {
    // Only the authored look is stored. The owner, the target and the listed state belong to the
    // running block and are rebuilt by it.
    io(ar, "offset", offset);
    io(ar, "rotation", degrees_io{rotation});
    io(ar, "key", io_choice(key));
    io(ar, "size", size);
    io(ar, "h_alignment", io_as<uint8_t>(h_alignment));
    io(ar, "v_alignment", io_as<uint8_t>(v_alignment));
    io(ar, "color", io_colour(colour));
    io(ar, "bone", io_tagged(archive_string_kind::bone_str, bone));
    io(ar, "font", io_tagged(archive_string_kind::choose, font));
    io(ar, "flags0", flag_bytes_io<3>{flags});
}

void text3d_element::copy_from(const text3d_element& o) {
    // Owner, target and listed are left out on purpose: a copy that inherited listed would believe
    // the HUD holds its element, and add_to_hud would then skip it.
    if (&o == this) return;
    offset = o.offset;
    size = o.size;
    rotation = o.rotation;
    colour = o.colour;
    font = o.font;
    bone = o.bone;
    key = o.key;
    h_alignment = o.h_alignment;
    v_alignment = o.v_alignment;
    for (int i = 0; i < 3; ++i)
        flags[i] = o.flags[i];
}

// ---- HUD text description -----------------------------------------------------------------------

hud_text_desc::hud_text_desc() : second_text(""), group_id("") {
    set(falloff_time, 500);
    set(nick_space_count, 1);
    set(h_alignment, 2);
    set(icon_height, 64);
    set(ttl, 4000);
    set(appearance_time, 1000);
    set(v_alignment_i, 2);
    set(icon_type, 63);
    set(v_alignment, 2);
    set(h_alignment_i, 2);
    set(flags, 1u << 5);
}

// Gives the bits of one 16-bit word that belong to named fields, by joining each field's run of
// ones: a width of 3 at shift 4 adds 0x70. A new field must be added to this list, or copy_from
// will not carry it over.
uint16_t hud_text_desc::named_mask(uint32_t word) {
    static constexpr bits all[] = {falloff_time,    nick_space_count, h_alignment, icon_height,  ttl,
                                   appearance_time, v_alignment_i,    icon_type,   v_alignment,  type,
                                   team_visibility, h_alignment_i,    flags,       nick_position};
    uint16_t m = 0;
    for (const bits& b : all)
        if (b.word == word) m = uint16_t(m | (((1u << b.width) - 1) << b.shift));
    return m;
}

void hud_text_desc::io_props(archive_stream& ar) {
    io(ar, "position", s16_pair_io{position[0], position[1]});
    io(ar, "size", s16_pair_io{size[0], size[1]});
    io(ar, "icon_position", s16_pair_io{icon_position[0], icon_position[1]});
    io(ar, "text", io_choice(text));
    io(ar, "color", io_colour(colour));
    io(ar, "font_size", font_size);
    io(ar, "appearance_time", io_bits<uint32_t>(*this, appearance_time));
    io(ar, "ttl", io_bits<uint32_t>(*this, ttl));
    io(ar, "falloff_time", io_bits<uint32_t>(*this, falloff_time));
    io(ar, "type", io_bits<uint8_t>(*this, type));
    io(ar, "group_id_str", group_id);
    io(ar, "icon_type", io_bits<uint32_t>(*this, icon_type));
    io(ar, "h_alignment", io_bits<uint8_t>(*this, h_alignment));
    io(ar, "v_alignment", io_bits<uint8_t>(*this, v_alignment));
    io(ar, "team_visibility", io_bits<uint8_t>(*this, team_visibility));
    io(ar, "h_alignment_i", io_bits<uint8_t>(*this, h_alignment_i));
    io(ar, "v_alignment_i", io_bits<uint8_t>(*this, v_alignment_i));
    io(ar, "nick_color", io_colour(nick_colour));
    io(ar, "nick_font_size", nick_font_size);
    io(ar, "nick_position", io_bits<uint8_t>(*this, nick_position));
    io(ar, "nick_space_count", io_bits<uint8_t>(*this, nick_space_count));
    io(ar, "icon_size", icon_size_io{*this});
    // The flags pass through a local byte that starts from the current ones; after a read it is
    // put back into the bit field, while a save leaves the description untouched.
    uint8_t f = uint8_t(get(flags));
    io(ar, "flags", io_bits8(f));
    if (!ar.is_writer()) set(flags, f);
}

void hud_text_desc::copy_from(const hud_text_desc& o) {
    // The nick and on_hud are not copied: the first is filled in at activation, and the second
    // tells whether this very description is displayed.
    if (&o == this) return;
    text = o.text;
    // Assignment keeps the source's entry; its tag is the member's wherever both come from.
    second_text = o.second_text;
    group_id = o.group_id;
    for (int i = 0; i < 2; ++i) {
        position[i] = o.position[i];
        size[i] = o.size[i];
        icon_position[i] = o.icon_position[i];
    }
    colour = o.colour;
    nick_colour = o.nick_colour;
    font_size = o.font_size;
    nick_font_size = o.nick_font_size;
    icon_width = o.icon_width;
    for (uint32_t w = 0; w < word_count; ++w) {
        const uint16_t m = named_mask(w);
        // Takes the named bits from the source and keeps this object's others. With mask 0x7FFF,
        // 0x8001 here and 0x0002 in the source give 0x8002.
        words[w] = uint16_t((words[w] & ~m) | (o.words[w] & m));
    }
}

// ---- team marker description --------------------------------------------------------------------

void team_marker_desc::io_props(archive_stream& ar) {
    io(ar, "text", io_choice(text));
    io(ar, "color", io_colour(colour));
    io(ar, "text_size", text_size);
    io(ar, "text_offset", text_offset);
    io(ar, "icon_type", icon_type);
    io(ar, "icon_offset", icon_offset);
    io(ar, "icon_position", icon_position);
    io(ar, "team", team);
    io(ar, "geometry_vis", geometry_vis);
    io(ar, "visibility_dist", visibility_dist);
    io(ar, "scalable", scalable);
    io(ar, "marker_id", marker_id);
    io(ar, "add_icon_type", add_icon_type);
    io(ar, "add_icon_offset", add_icon_offset);
    io(ar, "min_icon_scale", min_icon_scale);
    io(ar, "icon_scale_dist", icon_scale_dist);
    io(ar, "class_visibility", class_visibility);
    io(ar, "enemy_class_visibility", enemy_class_visibility);
    io(ar, "icon_color", io_colour(icon_colour));
    io(ar, "enemy_icon_color", io_colour(enemy_icon_colour));
    io(ar, "accrue_time", accrue_time);
    io(ar, "falloff_time", falloff_time);
    io(ar, "ttl", ttl);
    // The three booleans share one stored byte, flag0 in bit 0, flag1 in bit 1 and flag2 in bit 2,
    // so flag0 and flag2 together are stored as 5.
    uint8_t f = uint8_t((flag0 ? 1 : 0) | (flag1 ? 2 : 0) | (flag2 ? 4 : 0));
    io(ar, "flags0", io_bits8(f));
    if (!ar.is_writer()) {
        flag0 = f & 1;
        flag1 = (f >> 1) & 1;
        flag2 = (f >> 2) & 1;
        // The code is derived from the id and never stored, so it must be computed again after
        // each read. A null id gives 0, which also keeps strlen away from a null pointer. Code
        // that changes marker_id elsewhere has to refresh it too.
        marker_id_code = marker_id.c_str() ? crc32(marker_id.c_str(), std::strlen(marker_id.c_str())) : 0;
    }
}

void team_marker_desc::copy_from(const team_marker_desc& o) {
    if (&o == this) return;
    marked = o.marked;
    text = o.text;
    marker_id = o.marker_id;
    // Copied along with the id, so the pair still matches without hashing again.
    marker_id_code = o.marker_id_code;
    colour = o.colour;
    icon_colour = o.icon_colour;
    enemy_icon_colour = o.enemy_icon_colour;
    accrue_time = o.accrue_time;
    falloff_time = o.falloff_time;
    ttl = o.ttl;
    icon_offset = o.icon_offset;
    text_offset = o.text_offset;
    text_size = o.text_size;
    visibility_dist = o.visibility_dist;
    add_icon_offset = o.add_icon_offset;
    min_icon_scale = o.min_icon_scale;
    icon_scale_dist = o.icon_scale_dist;
    icon_type = o.icon_type;
    add_icon_type = o.add_icon_type;
    flag1 = o.flag1;
    flag2 = o.flag2;
    geometry_vis = o.geometry_vis;
    scalable = o.scalable;
    icon_position = o.icon_position;
    class_visibility = o.class_visibility;
    enemy_class_visibility = o.enemy_class_visibility;
    team = o.team;
    flag0 = o.flag0;
}

// ---- 3D texts -----------------------------------------------------------------------------------

action_3d_text::action_3d_text() : action(true) {
    // Starts with the first name of the font table; loading or copying may replace it. The owner
    // is set once here and survives both.
    element.font = (*hud_font_names())[0];
    element.owner = this;
}

action_3d_text::~action_3d_text() {
    // The HUD's list holds the address of the element inside this block, so it must be taken off
    // before the memory goes.
    remove_from_hud();
}

void action_3d_text::add_to_hud() {
    vs_hud_texts* h = vs_get_hud_texts();
    // The listed flag keeps the same element from being added twice. With no HUD it stays false,
    // so a later activation can still list the text.
    if (!h || element.listed) return;
    h->add_text3d(&element);
    element.listed = true;
}

void action_3d_text::remove_from_hud() {
    if (!element.listed) return;
    if (vs_hud_texts* h = vs_get_hud_texts()) h->remove_text3d(&element);
    // Cleared even when the HUD has gone, since no list then remains to hold the element.
    element.listed = false;
}

namespace {
struct first_entity_of {
    weak_ref found;
    void take(const weak_ref& e) {
        // Keeps the first non-empty reference and ignores what follows, which turns a walk over
        // all targets into a search for one.
        if (found.empty()) found = e;
    }
};
} // namespace

void action_3d_text::hang_on_target() {
    first_entity_of f;
    for_each_target(target, delegate(&f, member_function<&first_entity_of::take>()), false);
    // Assigned even when nothing was found, so an activation without a target drops the entity of
    // the previous one.
    element.target = f.found;
}

namespace {
// Text sources: 5 a number (in the reference's word), 6 the literal key, 7 nothing.
bool shows_something(const choose_value& key) {
    const uint32_t source = key.small_field();
    return source == 5 || (source != 7 && !key.text.empty());
}
} // namespace

void action_3d_text::on_activate() {
    base_action::on_activate();
    // Listed again, so that the list hangs it on the target it has now.
    remove_from_hud();
    hang_on_target();
    // A key that shows nothing leaves the text off the HUD, since it was removed above, yet the
    // block still finishes.
    if (shows_something(element.key)) add_to_hud();
    finish_once();
}

void action_3d_text::on_deactivate() {
    remove_from_hud();
}

void action_3d_text::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    element.io_props(ar);
}
void action_3d_text::save_props(archive_stream& ar) {
    io_pos(ar);
    element.io_props(ar);
}
void action_3d_text::copy_from(const action_3d_text& o) {
    base_action::copy_from(o);
    element.copy_from(o.element);
}

void action_weapon_price::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &weapon_entity, "weapon entity");
}
void action_weapon_price::on_activate() {
    first_entity_of f;
    for_each_target(weapon_entity, delegate(&f, member_function<&first_entity_of::take>()), false);
    vs_player_target* p = vs_level_player();
    vs_trade_item item;
    // Every condition must hold for the price to replace the key: a live entity, a level player
    // and a trade item for that entity. Otherwise the key stays, so the loaded text or the last
    // price is shown.
    if (f.found.is_alive() && p && p->vs_trade_item_of(f.found, item)) {
        // A fresh key drops the old text; source 5 then marks it as a number, and the price goes
        // in the large field. A price of 0 is still shown, because source 5 does not depend on the
        // text.
        element.key = choose_value();
        element.key.set_small_field(5);
        element.key.set_large_field(item.price);
    }
    // Runs last because the base activation decides from the key whether to list the element.
    action_3d_text::on_activate();
}

void action_weapon_price::copy_from(const action_weapon_price& o) {
    action_3d_text::copy_from(o);
    weapon_entity.assign(o.weapon_entity.begin(), o.weapon_entity.end());
}

void action_3d_leaderboard::on_activate() {
    // The found flag lives in the reference's value: a loaded key has not been looked up, and takes
    // the record's text, once: a key the table lacks stays unfound, and the record's text is the
    // built one from then on.
    if (!key_taken) {
        // Must happen before build(), which overwrites element.key with the finished text.
        if (key.value == 0) key = element.key;
        key_taken = true;
    }
    // Without the engine's operations both scores stay 0, and the text is still built and shown.
    int32_t local = 0, session = 0;
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->leaderboard_scores(local, session);
    build(local_counting ? local : session);
    action_3d_text::on_activate();
}

// Joins the score and the caption and stores the result as the element's literal key. The buffer
// holds the longest int, "-2147483648", with room to spare.
void action_3d_leaderboard::build(int32_t score) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", int(score));
    vs_hud_texts* h = vs_get_hud_texts();
    const str_shared k = h ? h->resolve_text(key) : str_shared();
    std::string text = digits;
    // No separator is added, so any space must be in the caption: "Points: " and 42 give "Points:
    // 42" with score_align set, and "42Points: " without it. An unresolved caption or a missing
    // HUD leaves the digits alone.
    if (!k.empty()) text = score_align ? std::string(k.c_str()) + digits : digits + std::string(k.c_str());
    element.key = choose_value(str_shared(text.c_str()));
    element.key.set_small_field(6);
}

void action_3d_leaderboard::load_props(archive_stream& ar, uint16_t version) {
    action_3d_text::load_props(ar, version);
    // The caption has a key of its own because the element's "key" is overwritten with the built
    // text at each activation.
    io(ar, "_key", io_choice(key));
    io(ar, "_local_counting", local_counting);
    io(ar, "score_align", score_align);
}
void action_3d_leaderboard::save_props(archive_stream& ar) {
    action_3d_text::save_props(ar);
    io(ar, "_key", io_choice(key));
    io(ar, "_local_counting", local_counting);
    io(ar, "score_align", score_align);
}
void action_3d_leaderboard::copy_from(const action_3d_leaderboard& o) {
    action_3d_text::copy_from(o);
    key = o.key;
    local_counting = o.local_counting;
    score_align = o.score_align;
    // Carried over because the copied element may already hold a built text; without the flag, a
    // copy whose caption was never found would take that text as its caption and add the score to
    // it again.
    key_taken = o.key_taken;
}

// ---- 2D texts -----------------------------------------------------------------------------------

action_text_hud_ind::~action_text_hud_ind() {
    // The HUD was given the address of desc, so a description still displayed is withdrawn before
    // it is destroyed.
    if (desc.on_hud)
        if (vs_hud_texts* h = vs_get_hud_texts()) h->hide_hud_text(&desc);
    hide_text.reset();
    show_text.reset();
}

void action_text_hud_ind::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &finish, "finish");
    visit(user, &show_text, "Show text");
    visit(user, &hide_text, "Hide text");
}
void action_text_hud_ind::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    desc.io_props(ar);
}
void action_text_hud_ind::save_props(archive_stream& ar) {
    io_pos(ar);
    desc.io_props(ar);
}
void action_text_hud_ind::copy_from(const action_text_hud_ind& o) {
    base_action::copy_from(o);
    desc.copy_from(o.desc);
    show_text.assign(o.show_text.begin(), o.show_text.end());
    hide_text.assign(o.hide_text.begin(), o.hide_text.end());
    run_value = o.run_value;
}

// Shows the text without finishing: "finish" waits for the deactivation, unlike action_text_hud,
// which finishes as soon as it has shown its text.
void action_text_hud_ind::on_activate() {
    base_action::on_activate();
    if (vs_hud_texts* h = vs_get_hud_texts()) h->show_hud_text(&desc);
}

void action_text_hud_ind::on_deactivate() {
    if (vs_hud_texts* h = vs_get_hud_texts()) h->hide_hud_text(&desc);
    finish_once();
}

void action_text_hud::on_activate() {
    base_action::on_activate();
    // With links on "target" the text is shown once per entity delivered; with none it is shown
    // once, using an empty reference. The entity itself is not used by activate_target, so the
    // same description is shown each time.
    if (target.size() != 0) {
        for_each_target(target, delegate(this, member_function<&action::activate_target>()), false);
        return;
    }
    activate_target(weak_ref());
}

void action_text_hud::activate_target(const weak_ref&) {
    // The nick names the "Self" player in a network game; elsewhere it stays as it is.
    if (desc.get(hud_text_desc::flags) & 0x10u) {
        first_entity_of self;
        for_each_target(self_out, delegate(&self, member_function<&first_entity_of::take>()), false);
        vs_net_props* s = vs_get_net_props();
        // Each step may fail: no network properties, no "Self" entity, no slot or an empty name.
        // The nick then keeps its earlier value, and the text is shown anyway.
        const uint32_t slot = s && !self.found.empty() ? s->slot_of(self.found) : vs_net_props::no_slot;
        if (slot != vs_net_props::no_slot) {
            const str_shared name = s->slot_name(slot);
            if (!name.empty()) desc.nick = name;
        }
    }
    if (vs_hud_texts* h = vs_get_hud_texts()) h->show_hud_text(&desc);
    finish_once();
}

// Hides the shared description whichever target is given; unlike the other block's deactivation,
// it fires no "finish".
void action_text_hud::deactivate_target(const weak_ref&) {
    if (vs_hud_texts* h = vs_get_hud_texts()) h->hide_hud_text(&desc);
}

action_text_hud::~action_text_hud() {
    if (desc.on_hud)
        if (vs_hud_texts* h = vs_get_hud_texts()) h->hide_hud_text(&desc);
    self_out.reset();
    hide_text.reset();
    show_text.reset();
}

void action_text_hud::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &show_text, "Show text");
    visit(user, &hide_text, "Hide text");
    visit(user, &self_out, "Self");
}
void action_text_hud::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    desc.io_props(ar);
}
void action_text_hud::save_props(archive_stream& ar) {
    io_pos(ar);
    desc.io_props(ar);
}
void action_text_hud::copy_from(const action_text_hud& o) {
    base_action::copy_from(o);
    desc.copy_from(o.desc);
    show_text.assign(o.show_text.begin(), o.show_text.end());
    hide_text.assign(o.hide_text.begin(), o.hide_text.end());
    self_out.assign(o.self_out.begin(), o.self_out.end());
}

// Begins with one value, which lives inside the block; resizing also binds its input.
action_text_hud_multi::action_text_hud_multi() {
    resize_values(1);
}

action_text_hud_multi::~action_text_hud_multi() {
    // The block owns the values in extra_ through raw pointers. The first value is a plain member
    // and must not be deleted.
    for (uint32_t i = extra_.size(); i-- > 0;)
        delete extra_[i];
    extra_.free();
}

void action_text_hud_multi::select(int32_t index) {
    // Recorded before the range check, so last_value also holds an index that selected nothing.
    last_value = index;
    // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
    if (index < 0 || uint32_t(index) >= count_) return;
    // The value's text and group become the record's, shown at once as an activation shows it.
    desc.text = value(uint32_t(index)).text;
    desc.group_id = value(uint32_t(index)).group_id;
    on_activate();
}

// Each input carries its value's index, which value_handler passes on to select(). Values created
// by a resize have no binding until this runs.
void action_text_hud_multi::bind_values() {
    for (uint32_t i = 0; i < count_; ++i)
        value(i).input.bind(this, int32_t(i), &value_handler, true);
}

// Sets the number of values, with the first stored inline and the rest on the heap: n = 3 means
// two entries in extra_. Returns false when memory runs out, leaving the count and the existing
// values as they were.
bool action_text_hud_multi::resize_values(uint32_t n) {
    const uint32_t extra = n > 0 ? n - 1 : 0;
    if (extra < extra_.size()) {
        // The entries are deleted before the list is shortened, since the list holds bare pointers
        // and would lose them.
        for (uint32_t i = extra_.size(); i-- > extra;)
            delete extra_[i];
        extra_.resize(extra);
    } else if (extra > extra_.size()) {
        if (!extra_.reserve(extra)) return false;
        // Marks where the new entries begin, for the rollback: growing from 3 values to 5 starts
        // at 2, and if the second allocation fails, entry 2 is deleted and the list returns to 2.
        const uint32_t before = extra_.size();
        while (extra_.size() < extra) {
            text_multi_value* v = new (std::nothrow) text_multi_value;
            if (!v || !extra_.push_back(v)) {
                // A value that could not be appended is not in the list, so the loop below would
                // miss it. Deleting null does nothing.
                delete v;
                for (uint32_t i = extra_.size(); i-- > before;)
                    delete extra_[i];
                extra_.resize(before);
                return false;
            }
        }
    }
    // The inline value cannot be freed, so it is emptied and its input unbound; otherwise it could
    // still call select().
    if (n == 0) {
        first_.text = choose_value();
        first_.group_id = str_shared();
        first_.input.bind(nullptr, -1, nullptr, true);
    }
    count_ = n;
    bind_values();
    return true;
}

void action_text_hud_multi::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    for (uint32_t i = 0; i < count_; ++i) {
        text_multi_value* v = &value(i);
        // A value's pin is named after its text, so changing the text renames the pin. Empty texts
        // fall back to the index, as in "src 2".
        if (v->text.text.c_str() && *v->text.text.c_str()) {
            visit(user, &v->input.input, v->text.text.c_str());
        } else {
            char name[24];
            std::snprintf(name, sizeof name, "src %u", i);
            // The name is in a local buffer, so the visitor can rely on it only during this call.
            visit(user, &v->input.input, name);
        }
    }
}

// The count is stored twice: the first sizes the list before the texts are read, and the second,
// after them, has the last word.
void action_text_hud_multi::io_values(archive_stream& ar) {
    uint32_t count = count_;
    io(ar, "values_count_pre", count);
    if (!ar.is_writer()) {
        bool refused = false;
        refuse_count(*this, ar, "values_count_pre", count, refused);
        // Leaving here keeps the current values and reads none of the texts, so a refused count
        // never drives the loop below.
        if (refused || !resize_values(count)) return;
    }
    char key[32];
    for (uint32_t i = 0; i < count_; ++i) {
        std::snprintf(key, sizeof key, "text%u", i);
        io(ar, key, io_choice(value(i).text));
        std::snprintf(key, sizeof key, "group_id_str%u", i);
        io(ar, key, io_tagged(archive_string_kind::choose, value(i).group_id));
    }
    count = count_;
    io(ar, "values_count", count);
    // If the closing count differs, the list is resized to it: 3 before and 2 after drops the
    // third value just read. A refused closing count leaves the list as it is.
    if (!ar.is_writer() && count != count_) {
        bool refused = false;
        refuse_count(*this, ar, "values_count", count, refused);
        if (!refused) resize_values(count);
    }
}

void action_text_hud_multi::load_props(archive_stream& ar, uint16_t version) {
    action_text_hud::load_props(ar, version);
    io_values(ar);
}
void action_text_hud_multi::save_props(archive_stream& ar) {
    action_text_hud::save_props(ar);
    io_values(ar);
}

void action_text_hud_multi::copy_from(const action_text_hud_multi& o) {
    action_text_hud::copy_from(o);
    // Resizing comes first so that every index below exists, and it also binds the inputs to this
    // block. If it fails, the values here stay as they were.
    if (&o == this || !resize_values(o.count_)) return;
    for (uint32_t i = 0; i < count_; ++i) {
        text_multi_value& d = value(i);
        // Follows the storage layout: value 0 is the inline one, and value i is entry i - 1 of
        // extra_.
        const text_multi_value& src = i == 0 ? o.first_ : *o.extra_[i - 1];
        d.text = src.text;
        d.group_id = src.group_id;
    }
}

// ---- markers ------------------------------------------------------------------------------------

void action_team_marker::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    desc.io_props(ar);
}
void action_team_marker::save_props(archive_stream& ar) {
    io_pos(ar);
    desc.io_props(ar);
}
void action_team_marker::copy_from(const action_team_marker& o) {
    base_action::copy_from(o);
    desc.copy_from(o.desc);
}

void action_team_marker::activate_target(const weak_ref&) {
    // The entity passed in is ignored; the first target is looked up again, so several targets
    // still mark just one entity.
    desc.marked = player_equipment_detail::first_of(*this, target);
    if (vs_hud_texts* h = vs_get_hud_texts()) h->team_marker_set(&desc);
}

namespace {
// The slot index of the entity among the session's player slots; -1 for none.
int32_t slot_index_of(vs_trigger_sources& s, const weak_ref& e) {
    for (uint32_t i = 0, n = s.player_slot_count(); i < n; ++i) {
        uint8_t serial = 0;
        if (vs_same_entity(s.player_slot_entity(i, serial), e)) return int32_t(i);
    }
    return -1;
}
} // namespace

void action_comm_marker::activate_target(const weak_ref&) {
    const weak_ref who = player_equipment_detail::first_of(*this, target);
    const weak_ref from = player_equipment_detail::first_of(*this, initiator);
    vs_trigger_sources* s = vs_get_trigger_sources();
    // The marker links two different live entities, so a missing one, or the same entity on both
    // pins, ends the activation with nothing changed.
    if (!s || !who.is_alive() || !from.is_alive() || vs_same_entity(who, from)) return;
    if (!s->is_creature(who) || !s->is_creature(from)) return;
    const int32_t slot = slot_index_of(*s, who);
    // Both must occupy player slots; creatures without one are turned away here, though only the
    // target's slot is used.
    if (slot < 0 || slot_index_of(*s, from) < 0) return;
    const bool same_team = s->team_of(who) == s->team_of(from);
    // Icon type 3 needs players of different teams, and the other types need the same team. With
    // type 3 and one team, true == true returns; with another type and two teams, false == false
    // returns as well.
    if (same_team == (icon_type == 3)) return;
    // Written only after every check has passed, so a rejected activation keeps the previous slot.
    marker = slot;
    if (vs_hud_texts* h = vs_get_hud_texts()) h->comm_marker_set(icon_type, marker);
}

void action_comm_marker::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &initiator, "initiator");
}
void action_comm_marker::load_props(archive_stream& ar, uint16_t version) {
    io_pos(ar);
    fields_io_props(ar, version, *this);
}
void action_comm_marker::save_props(archive_stream& ar) {
    io_pos(ar);
    fields_io_props(ar, 0, *this);
}
void action_comm_marker::copy_from(const action_comm_marker& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// ---- game news ------------------------------------------------------------------------------------

action_game_news::~action_game_news() {
    // Hides the news only if this block showed it and has not hidden it since, so destroying an
    // idle block does not clear news another one put up.
    if (!shown_) return;
    if (vs_hud_texts* h = vs_get_hud_texts()) h->hide_news();
}

void action_game_news::on_activate() {
    // Cleared before the base activation so that this activation can place the news again.
    placed_ = false;
    action::on_activate();
}

void action_game_news::activate_target(const weak_ref& entity) {
    // Only the first entity that still exists is used. Later ones are skipped until the next
    // activation, and dead references do not use up the turn.
    if (placed_ || !entity.get()) return;
    // Set even without a HUD, so the choice of entity is settled for this activation either way.
    placed_ = true;
    if (vs_hud_texts* h = vs_get_hud_texts()) {
        h->show_news(entity);
        shown_ = true;
    }
}

void action_game_news::on_deactivate() {
    // Hides without looking at shown_, unlike the destructor, so an explicit deactivation clears
    // the news whichever block showed it.
    if (vs_hud_texts* h = vs_get_hud_texts()) h->hide_news();
    shown_ = false;
}
