// hud_manager: the HUD manager's UI modes, its cursor, its menu mode and the hit marks it is told
// about (the elements and drawing arrive with the HUD subsystem). The game object makes it by class
// id ("HUD_MNGR", through the maker the UI module hands the game) and keeps it; everything else
// reaches it as ihud_manager through the game object.
//
// UI modes count holds on the HUD rather than nesting: modes 1 and 2 each add one to `hud_disabled`,
// mode 0 takes one away. Raising it from 0 asks the input object to release every held key on its
// next poll and to resynchronise; lowering it to 0 asks only for the resynchronisation. Each mode
// change also switches the level's input capture.
//
// The cursor moves by mouse motion scaled from the renderer's pixels to the 1024 x 768 space and
// stays inside it; the cursor ray is made in the view the camera last set (none until then).
#pragma once

#include "game/session/ihud_manager.h"

#include <string>

class hud_manager : public ihud_manager {
  public:
    // The camera the cursor ray starts from: position, unit axes, vertical field of view (radians)
    // and width over height.
    struct view {
        vec3f position{0, 0, 0};
        vec3f right{1, 0, 0};
        vec3f up{0, 1, 0};
        vec3f forward{0, 0, 1};
        float fov = 1.0f;
        float aspect = 4.0f / 3.0f;
    };

    void set_ui_mode(uint8_t mode) override;
    uint8_t ui_mode() const override { return ui_mode_; }
    // set_ui_mode(the mode before the last change); then nothing is left to restore (3).
    void restore_ui_mode();
    uint8_t ui_mode_last() const { return ui_mode_last_; }
    int32_t hud_disabled() const { return hud_disabled_; }
    int32_t hands_lock() const override { return hud_disabled_; }

    void move_cursor(float dx, float dy, int32_t wheel) override;
    vec2f cursor_position() const override { return cursor_; }
    void set_cursor(const vec2f& p);
    bool cursor_ray(vec3f* origin, vec3f* direction) const override;
    void set_view(const view& v) {
        view_ = v;
        has_view_ = true;
    }

    void menu_start(const char* arguments, uint32_t mode) override;
    void menu_start_named(const str_shared& name, uint32_t value, const char* argument) override;
    void menu_stop() override;
    bool menu_active() const override { return menu_.active; }
    uint8_t menu_state() const override { return menu_.state; }
    // What the running menu mode was started with.
    const std::string& menu_arguments() const { return menu_.arguments; }
    const str_shared& menu_name() const { return menu_.name; }
    uint32_t menu_mode() const { return menu_.mode; }
    // The menu's own code keeps its state byte.
    void set_menu_state(uint8_t s) { menu_.state = s; }
    // The HUD's menu screens arrive with the HUD subsystem; until then a refresh is only counted.
    void refresh_menu_state() override { ++menu_refreshes; }
    uint32_t menu_refreshes = 0;

    void show_hit_mark(uint32_t kind, float distance, float power) override;
    // The last hit mark shown (kind, distance, power) and how many were.
    uint32_t hit_marks = 0;
    uint32_t last_kind = 0;
    float last_distance = 0.0f;
    float last_power = 0.0f;

  private:
    void count_disabled(int32_t delta);

    struct hud_menu {
        bool active = false;
        uint8_t state = 0;
        uint32_t mode = 0;
        uint32_t value = 0;
        str_shared name;
        std::string arguments;
    };
    uint8_t ui_mode_ = 0;
    uint8_t ui_mode_last_ = 3;
    int32_t hud_disabled_ = 0;
    vec2f cursor_{512.0f, 384.0f};
    int32_t wheel_ = 0;
    view view_;
    bool has_view_ = false;
    hud_menu menu_;
};

// The maker the UI hands over: allocates from the engine heap (16-byte aligned), constructs and
// runs post_construct.
ihud_manager* hud_manager_make();
