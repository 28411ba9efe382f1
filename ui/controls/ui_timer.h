// Invisible controls of menus. The timer counts "time" seconds from its menu's activation (and
// sets the countdown the texts show), then calls its handler, once or every "time" seconds while
// visible. The sound holder plays its sound with a fade-in when a handler asks, fades it out when
// asked to stop and stops it at once when its menu closes; it never plays twice at a time.
#pragma once

#include "sound/manager/sound_ref.h"
#include "ui/controls/ui_control.h"

class ui_timer final : public ui_control {
  public:
    ui_timer() = default;
    explicit ui_timer(ui_container* owner) : ui_control(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    bool update() override;
    // The per-frame tick.
    void on_menu_activate() override { tick(); }
    uint8_t type_id() const override { return 15; }
    ui_control* query(uint32_t q) override { return q == ui_q_timer ? this : ui_control::query(q); }

    void tick();

    float time = 30.0f;
    // Real-time milliseconds the handler is due at; -1 while stopped.
    int32_t due_ms = -1;
    uint8_t looped = 0;
    str_shared handler;
};

class ui_sound final : public ui_control {
  public:
    static constexpr uint32_t play_flags = 66, play_flags_looped = 67;

    ui_sound() = default;
    explicit ui_sound(ui_container* owner) : ui_control(owner) {}

    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    // Stops the sound with its menu.
    void on_menu_deactivate() override;
    void draw(float fade) override { (void)fade; }
    uint8_t type_id() const override { return 31; }
    ui_control* query(uint32_t q) override { return q == ui_q_sound ? this : ui_control::query(q); }

    void play(bool on);

    sound_ref sound;
    float volume = 1.0f;
    uint8_t looped = 0;
    float accrue = 0.5f, falloff = 0.5f;
};
