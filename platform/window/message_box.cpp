/*
 * Puts a message to the user and returns the answer. The sources are tried in order: the installed
 * responder, the environment script, the default when no display is named, and at last an SDL box.
 * Whichever one replies, the caller gets an answer that belongs to the buttons it asked for.
 */
#include "platform/window/window.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace plat::window {

namespace {

std::atomic<box_responder> responder{nullptr};

// An ok box takes only ok, a yes_no box only yes or no.
bool answer_fits(box_answer a, box_buttons b) {
    return b == box_buttons::ok ? a == box_answer::ok : (a == box_answer::yes || a == box_answer::no);
}

// The system's own boxes fall back to their first button.
box_answer fitted_default(box_answer a, box_buttons b) {
    if (answer_fits(a, b)) return a;
    return b == box_buttons::ok ? box_answer::ok : box_answer::yes;
}

void print_box(const char* caption, const char* text) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
}

// Without asking SDL to start video (the box may come from any thread, and before start-up).
bool display_named() {
    // A variable that is set but empty counts as no display.
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

// Case is ignored. The result may not suit the box, such as ok for a yes_no box, so message_box
// checks it again.
box_answer scripted_answer(const char* value, box_answer def) {
    if (strcasecmp(value, "yes") == 0) return box_answer::yes;
    if (strcasecmp(value, "no") == 0) return box_answer::no;
    if (strcasecmp(value, "ok") == 0) return box_answer::ok;
    if (strcasecmp(value, "default") != 0)
        std::fprintf(stderr, "ORVEL_MESSAGE_BOX=%s is not yes, no, ok or default: the default answer\n",
                     value);
    return def;
}

} // namespace

void set_box_responder(box_responder r) {
    responder.store(r);
}

box_answer message_box(const char* caption, const char* text, box_buttons buttons, box_icon icon,
                       box_answer default_answer) {
    // Fitted first, so the returns below can hand it out unchecked: a default of ok on a yes_no
    // box becomes yes.
    const box_answer def = fitted_default(default_answer, buttons);
    // Loaded once into a local, so a responder swapped by another thread cannot change between the
    // test and the call.
    if (box_responder r = responder.load()) {
        const box_answer a = r(caption, text, buttons);
        return answer_fits(a, buttons) ? a : def;
    }
    if (const char* script = std::getenv("ORVEL_MESSAGE_BOX"); script && *script) {
        print_box(caption, text);
        const box_answer a = scripted_answer(script, def);
        return answer_fits(a, buttons) ? a : def;
    }
    if (!display_named()) {
        print_box(caption, text);
        return def;
    }

    SDL_MessageBoxButtonData list[2] = {};
    int count = 0;
    if (buttons == box_buttons::yes_no) {
        // The button ids are the box_answer values themselves, which lets the id SDL reports be
        // cast straight back.
        list[0] = {0, static_cast<int>(box_answer::yes), "Yes"};
        list[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, static_cast<int>(box_answer::no), "No"};
        // Return follows the default answer, while Escape stays on No even when the default is
        // Yes.
        list[def == box_answer::yes ? 0 : 1].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        count = 2;
    } else {
        list[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                   static_cast<int>(box_answer::ok), "OK"};
        count = 1;
    }
    uint32_t flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    switch (icon) {
    case box_icon::error:
        flags |= SDL_MESSAGEBOX_ERROR;
        break;
    case box_icon::warning:
        flags |= SDL_MESSAGEBOX_WARNING;
        break;
    case box_icon::information:
        flags |= SDL_MESSAGEBOX_INFORMATION;
        break;
    }
    const SDL_MessageBoxData box{flags, nullptr, caption ? caption : "", text ? text : "", count,
                                 list,  nullptr};
    int hit = -1;
    // If SDL cannot show the box, the text still reaches stderr and the caller gets the default.
    if (SDL_ShowMessageBox(&box, &hit) != 0) {
        std::fprintf(stderr, "message box unavailable (%s)\n", SDL_GetError());
        print_box(caption, text);
        return def;
    }
    // Closed without a button: as Escape.
    if (hit < 0) return buttons == box_buttons::ok ? box_answer::ok : box_answer::no;
    const auto a = static_cast<box_answer>(hit);
    return answer_fits(a, buttons) ? a : def;
}

} // namespace plat::window
