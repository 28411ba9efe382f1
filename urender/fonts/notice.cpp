/*
 * Gives a live notice to its own font or else to the console font, then draws the console font's
 * queue even without a notice, so text queued there by others still appears.
 */
#include "urender/fonts/notice.h"

#include <cmath>

#include "core/console/console.h"
#include "urender/fonts/cfont.h"
#include "urender/settings/render_hooks.h"
#include "urender/settings/render_services.h"

bool notice_draw(const render_notice& notice, cfont* console_font, uint32_t frame) {
    if (console::instance()->visible || render_get_hooks().menu_active() ||
        render_engine_state() != render_engine_running)
        return false;
    // Resolved at each draw, so that a language change shows at once.
    choose_value ref = notice.text;
    // The signed difference survives the counter's wrap: expiry 5 at frame 0xFFFFFFFE leaves 7,
    // still live. Once frame equals expiry it is 0, and the text is no longer resolved.
    const str_shared text =
        int32_t(notice.expiry - frame) > 0 ? render_get_hooks().resolve_text_ref(ref) : str_shared();
    const bool live = !text.empty();
    if (live && notice.font) {
        cfont& f = *notice.font;
        f.set_colour(notice.colour);
        f.set_size_virtual(notice.size, false);
        f.set_halign(2);
        f.print_ndc(notice.x, notice.y, "%s", text.c_str());
        f.draw(0, false);
    } else if (live && console_font) {
        console_font->set_colour(0xFFFF0000);
        console_font->set_size_fraction(0.02f, false);
        console_font->set_halign(2);
        float w, h;
        console_font->host().output_size(&w, &h);
        // size() is passed on here, so the size has to be set first. Rounding down keeps whole
        // pixels: a width of 1365 gives 682, not 682.5.
        console_font->output_plain(std::floor(w * 0.5f), std::floor(h * 0.5f), text.c_str(), 0xFFFF0000,
                                   console_font->size());
    }
    if (console_font) console_font->draw(0, false);
    return true;
}
