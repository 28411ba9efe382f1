/*
 * Loads, saves and switches the button prompts shown with dialogs. A profile holds icons by value
 * and labels as owned heap objects; the prompts hold three built-in profiles as members and a list
 * of owned, heap-allocated ones. Showing and hiding only set state and captions: they choose a
 * profile by name and neither load nor draw anything.
 */
#include "ui/hud/hud_dialog_prompts.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "game/object/game_alloc.h"

// The labels were made with game_new and belong to this profile, so they are deleted before the
// list of pointers is freed. The name, the confirm and cancel labels and the hint stay.
void prompt_profile::clear() {
    for (ui_text_control* l : labels)
        game_delete(l);
    labels.free();
    icons.free();
}

bool prompt_profile::load(archive_stream& ar) {
    // Reloading replaces the icons and labels instead of adding to them.
    clear();
    bool ok = io(ar, "name", name);
    uint32_t n = 0;
    // The array call stands before "&& ok", so it runs even when the name could not be read. The
    // records are named by a four-digit number, as in rec_0002.
    ok = io_array(ar, 0, "icons", "rec_%04d", n,
                  [&](archive_stream& rec, uint32_t) {
                      ui_sprite s;
                      const bool fine = s.load(rec);
                      icons.push_back(s);
                      return fine;
                  }) &&
         ok;
    ok = io_array(ar, 0, "labels", "rec_%04d", n,
                  [&](archive_stream& rec, uint32_t) {
                      ui_text_control* l = game_new<ui_text_control>(16);
                      if (!l) return false;
                      const bool fine = l->load(rec);
                      // A label whose load failed is still added, so the list owns it and clear
                      // deletes it; the failure is reported through the result.
                      labels.push_back(l);
                      return fine;
                  }) &&
         ok;
    {
        archive_io_section s = io_section(ar, 0, "confirm_label");
        ok = s && confirm_label.load(*s) && ok;
    }
    {
        archive_io_section s = io_section(ar, 0, "cancel_label");
        ok = s && cancel_label.load(*s) && ok;
    }
    ok = io(ar, "exchange_hint", exchange_hint) && ok;
    return ok && !ar.failed();
}

void prompt_profile::save(archive_stream& ar) const {
    str_shared n = name;
    io(ar, "name", n);
    // The counts come from the lists themselves; one variable serves both arrays and is set again
    // before the labels.
    uint32_t count = icons.size();
    io_array(ar, 0, "icons", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        icons[i].save(rec);
        return true;
    });
    count = labels.size();
    io_array(ar, 0, "labels", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        labels[i]->save(rec);
        return true;
    });
    io_section(ar, 0, "confirm_label");
    confirm_label.save(ar);
    io_section(ar, 0, "cancel_label");
    cancel_label.save(ar);
    vec4f h = exchange_hint;
    io(ar, "exchange_hint", h);
}

hud_dialog_prompts::hud_dialog_prompts() : profile_name("no_icons") {}

// Only the listed profiles are deleted here; the three built-in ones are members and go with the
// object.
hud_dialog_prompts::~hud_dialog_prompts() {
    for (prompt_profile* p : profiles)
        game_delete(p);
}

bool hud_dialog_prompts::load(archive_stream& ar) {
    switched = switch_value = switch_argument = 0;
    bool ok = io(ar, "alpha_rise_factor", alpha_rise_factor);
    // The pad's profile is read before the keyboard's.
    prompt_profile* const order[3] = {&background_profile, &xbox_profile, &pc_profile};
    // The names pair with the profiles above by index, and save uses the same pairs; a change to
    // one array must be made in the other and in save.
    const char* const names[3] = {"background_profile", "xbox_profile", "pc_profile"};
    for (uint32_t i = 0; i < 3; ++i) {
        archive_io_section s = io_section(ar, 0, names[i]);
        // A missing section counts as a failure and leaves that profile untouched, but the
        // remaining ones are still read.
        ok = s && order[i]->load(*s) && ok;
    }
    uint32_t n = 0;
    ok = io_array(ar, 0, "profiles", "rec_%04d", n,
                  [&](archive_stream& rec, uint32_t) {
                      prompt_profile* p = game_new<prompt_profile>(16);
                      if (!p) return false;
                      const bool fine = p->load(rec);
                      // Kept even when its load failed, so that the destructor or clear_profiles
                      // deletes it.
                      profiles.push_back(p);
                      return fine;
                  }) &&
         ok;
    return ok && !ar.failed();
}

void hud_dialog_prompts::save(archive_stream& ar) const {
    float f = alpha_rise_factor;
    io(ar, "alpha_rise_factor", f);
    const prompt_profile* const order[3] = {&background_profile, &xbox_profile, &pc_profile};
    const char* const names[3] = {"background_profile", "xbox_profile", "pc_profile"};
    for (uint32_t i = 0; i < 3; ++i) {
        io_section(ar, 0, names[i]);
        order[i]->save(ar);
    }
    uint32_t count = profiles.size();
    io_array(ar, 0, "profiles", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        profiles[i]->save(rec);
        return true;
    });
}

// Opacity restarts from 0 on every call, even when prompts are already active.
void hud_dialog_prompts::show(const str_shared& name, const choose_value& confirm, const choose_value& cancel,
                              uint8_t value) {
    active = 1;
    profile_only = 0;
    opacity = 0.0f;
    profile_name = name;
    // Both the keyboard's and the pad's profile get the captions, so either one can be displayed
    // with the right texts. The background profile is left alone.
    for (prompt_profile* p : {&pc_profile, &xbox_profile}) {
        p->confirm_label.set_caption(confirm);
        p->cancel_label.set_caption(cancel);
    }
    mode_value = value;
}

// Unlike show, this sets profile_only and leaves the confirm and cancel captions as they are.
void hud_dialog_prompts::show_profile(const str_shared& name, uint8_t value) {
    active = 1;
    profile_only = 1;
    opacity = 0.0f;
    profile_name = name;
    mode_value = value;
}

// Empties the captions that show set, so a later show_profile does not inherit them. The profile
// name and the opacity keep their values until the next show or show_profile.
void hud_dialog_prompts::hide() {
    active = 0;
    profile_only = 0;
    for (prompt_profile* p : {&pc_profile, &xbox_profile}) {
        p->confirm_label.set_caption(choose_value());
        p->cancel_label.set_caption(choose_value());
    }
    mode_value = 0;
}

// Frees the listed profiles and then hides the prompts. hide touches only the built-in profiles,
// so it can run after the list is gone.
void hud_dialog_prompts::clear_profiles() {
    for (prompt_profile* p : profiles)
        game_delete(p);
    profiles.free();
    hide();
}
