/*
 * Runs the respawn prompt and its purchase. The key handler and draw each query the environment
 * afresh with the current money, so neither relies on what the other saw. A result of 0 draws
 * nothing and lets a key respawn at no price, 1 goes by the offer and its price, and 2 refuses the
 * key while draw shows the text and countdown. A successful key press first settles the money and
 * price values, then requests the respawn and closes the prompt.
 */
#include "ui/controls/game/ui_respawn_price.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "ui/controls/ui_space.h"
#include "ui/text/text_ref.h"

namespace {

template <class T> bool respawn_section(archive_stream& ar, const char* name, T& part) {
    archive_io_section sec = io_section(ar, 0, name);
    return sec && part.load(*sec);
}

choose_value respawn_key(const str_shared& key) {
    choose_value c(key);
    c.set_small_field(0);
    return c;
}

} // namespace

bool ui_respawn_price::load(archive_stream& ar) {
    bool ok = ui_dialog::load(ar);
    ok = io(ar, "prefix", io_tagged(archive_string_kind::choose, prefix)) && ok;
    ok = io(ar, "suffix", suffix) && ok;
    ok = io(ar, "locked", io_tagged(archive_string_kind::choose, locked)) && ok;
    ok = respawn_section(ar, "buy_respawn_label", buy_respawn_label) && ok;
    ok = respawn_section(ar, "ammo_icon", ammo_icon) && ok;
    ok = io(ar, "money_prop", money_prop) && ok;
    ok = io(ar, "resp_cost_prop", resp_cost_prop) && ok;
    ok = io(ar, "resp_summ_prop", resp_summ_prop) && ok;
    ok = io(ar, "buy_string", io_tagged(archive_string_kind::choose, buy_string)) && ok;
    ok = io(ar, "buy_string_gp", io_tagged(archive_string_kind::choose, buy_string_gp)) && ok;
    return ok && !ar.failed();
}

void ui_respawn_price::save(archive_stream& ar) const {
    ui_dialog::save(ar);
    // The method is const, so the strings are written through local copies; s[0] to s[4] follow
    // the order of this list.
    str_shared s[6] = {prefix, suffix, locked, buy_string, buy_string_gp};
    io(ar, "prefix", io_tagged(archive_string_kind::choose, s[0]));
    io(ar, "suffix", s[1]);
    io(ar, "locked", io_tagged(archive_string_kind::choose, s[2]));
    buy_respawn_label.save(ar);
    ammo_icon.save(ar);
    io(ar, "money_prop", money_prop);
    io(ar, "resp_cost_prop", resp_cost_prop);
    io(ar, "resp_summ_prop", resp_summ_prop);
    io(ar, "buy_string", io_tagged(archive_string_kind::choose, s[3]));
    io(ar, "buy_string_gp", io_tagged(archive_string_kind::choose, s[4]));
}

bool ui_respawn_price::update() {
    if (!ui_control::update()) return false;
    refresh_color();
    // -1 stands for no countdown; the next query overwrites it.
    wait = -1;
    ui_control_env_current().respawn_prompt(true);
    ammo_icon.update();
    return true;
}

// Any key will do, as all four arguments are ignored. False means that nothing was bought or
// requested.
bool ui_respawn_price::on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
    (void)action, (void)key, (void)code, (void)extra;
    ui_control_env& env = ui_control_env_current();
    const uint32_t money = env.ui_value(money_prop);
    ui_respawn_offer o;
    const uint32_t result = env.respawn_query(money, o);
    wait = o.wait_ms;
    if (result == 2) return false;
    uint32_t price = 0;
    if (result == 1) {
        if (!o.offer && !o.instant) return false;
        // Must come before the subtraction below: the amounts are unsigned, so a price above the
        // money would wrap to a huge sum.
        if (money < o.price) return false;
        // Money of 0 gets this far only when the price is 0 too, and then the countdown must have
        // reached 0.
        if (money == 0 && wait != 0) return false;
        price = o.price;
        env.set_ui_value(money_prop, money - price, "Set money value after buy respawn");
        env.count_respawn_purchase();
    }
    // With 500 in hand and a price of 300, the money becomes 200, the last price 300, and the
    // total grows by 300. For result 0 the price is still 0, so the last price is reset and the
    // total stays.
    env.set_ui_value(resp_cost_prop, price, "Set last respawn price value");
    env.set_ui_value(resp_summ_prop, env.ui_value(resp_summ_prop) + price, "Set all respawn price value");
    env.request_respawn();
    env.allow_respawn(0, "ui_control. line 3671");
    env.respawn_prompt(false);
    return true;
}

void ui_respawn_price::draw(float fade) {
    ui_control_env& env = ui_control_env_current();
    const uint32_t money = env.ui_value(money_prop);
    ui_respawn_offer o;
    const uint32_t result = env.respawn_query(money, o);
    wait = o.wait_ms;
    // Cleared before the early returns, so it never keeps a number from an earlier draw.
    countdown = str_shared("");
    if (result == 0 || !font) return;
    draw_shortcut = 0;
    const str_shared key = result == 2 || o.instant ? prefix : locked;
    choose_value t = respawn_key(key);
    const str_shared text = resolve_text_ref(t, false);
    font->set_halign(0);
    font->set_valign(v_alignment);
    font->set_size(font_size);
    font->set_colour(ui_with_alpha(font_color, fade));
    const float u = text.empty() ? 0.0f : font->width(text.c_str());
    str_shared count("");
    if (wait != -1) {
        choose_value n;
        n.set_small_field(5);
        // Rounds up to started seconds: 4200 ms shows 5, 999 ms shows 1, and even 0 ms shows 1.
        n.set_large_field(uint32_t(wait / 1000 + 1));
        count = resolve_text_ref(n, false);
    }
    const float F = count.empty() ? 0.0f : font->width(count.c_str());
    const ui_display d = ui_current_display();
    // Text, gap and countdown are aligned as one block. For a block of 100 pixels at x 400,
    // alignment 1 starts it at 300 and alignment 2 at 350.
    const float block = F + u + 4.0f;
    float left = ui_to_screen_x(get_position().x, align_screen, d);
    if (h_alignment == 1)
        left -= block;
    else if (h_alignment == 2)
        left -= block * 0.5f;
    const float y = get_position().y * float(d.height) / 768.0f;
    // Set before the dialog's draw, so that the base works with the text chosen for this frame.
    caption = respawn_key(key);
    ui_dialog::draw(fade);
    if (result == 2 || o.instant) {
        if (!count.empty()) {
            font->set_halign(0);
            font->set_colour(ui_with_alpha(font_color, fade));
            font->print(left + u + 4.0f, y, count.c_str());
            font->flush();
            countdown = count;
        }
        // Result 2 ends here unless the respawn is instant; the buy prompt is for the remaining
        // cases.
        if (!o.instant) return;
    }
    if (!o.offer && !o.instant) return;
    const ui_color_scheme* s = env.color_scheme(color_scheme);
    // Entry 3 marks a price the money does not cover, entry 0 one it does. Without a scheme the
    // label keeps its colour.
    if (s) buy_respawn_label.text_color = money < o.price ? s->colors[3] : s->colors[0];
    const str_shared prompt = env.pad_active() ? buy_string_gp : buy_string;
    choose_value p(prompt);
    p.set_small_field(1);
    buy_respawn_label.set_text(p);
    buy_respawn_label.draw(fade);
    shown_price = o.price;
    // The label's drawn rectangle is in pixels and is read after its draw, so the icon sits 4 UI
    // units past the text actually shown.
    const float right = ui_screen_to_ui_x(buy_respawn_label.drawn_rect[2], align_screen, d);
    const float top = ui_screen_to_ui_y(buy_respawn_label.drawn_rect[1], d);
    ammo_icon.set_position(vec2f{right + 4.0f, top});
    ammo_icon.draw(fade);
}
