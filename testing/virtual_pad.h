// A game pad for tests: one of SDL's virtual game controllers, with what it was told to rumble.
// Header only, for the programs that link SDL already (SDL must be initialised with its joystick
// and game-controller parts).
#pragma once

#include <SDL.h>

#include <cstdint>

namespace test_support {

struct rumble_seen {
    int calls = 0;
    uint16_t low = 0, high = 0;
};

struct virtual_pad {
    explicit virtual_pad(rumble_seen* seen) {
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "test pad";
        d.userdata = seen;
        d.Rumble = [](void* u, Uint16 low, Uint16 high) {
            auto* s = static_cast<rumble_seen*>(u);
            ++s->calls;
            s->low = low;
            s->high = high;
            return 0;
        };
        index = SDL_JoystickAttachVirtualEx(&d);
        id = SDL_JoystickGetDeviceInstanceID(index);
        joystick = SDL_JoystickOpen(index);
        // SDL takes the first value it sees of an axis at its end as the axis's rest: triggers start
        // released, so a full pull later reads as one.
        trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
        trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
        SDL_PumpEvents();
    }
    ~virtual_pad() { detach(); }
    virtual_pad(const virtual_pad&) = delete;
    virtual_pad& operator=(const virtual_pad&) = delete;

    // Unplugs the pad (the destructor does it too).
    void detach() {
        if (joystick) SDL_JoystickClose(joystick);
        joystick = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        SDL_PumpEvents();
    }
    void axis(SDL_GameControllerAxis a, int16_t v) { SDL_JoystickSetVirtualAxis(joystick, a, v); }
    // Triggers: the controller's 0..32767 is the joystick's full range.
    void trigger(SDL_GameControllerAxis a, int16_t v) {
        SDL_JoystickSetVirtualAxis(joystick, a, int16_t(int32_t(v) * 2 - 32768));
    }
    // A trigger of 0..255 as the controller reports it, rounded so that it reads back as v.
    void trigger255(SDL_GameControllerAxis a, int v) {
        const int32_t c = (v * 32767 + 127) / 255;
        trigger(a, int16_t(c));
    }
    void button(SDL_GameControllerButton b, bool down) {
        SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0);
    }

    int index = -1;
    SDL_JoystickID id = -1;
    SDL_Joystick* joystick = nullptr;
};

} // namespace test_support
