// ui_model_control: a control that shows a model (the shop's and the menus' turning weapons and
// characters). Here its fields and accessors; drawing arrives with the UI framework.
#pragma once

#include <cstdint>

#include "core/refs/weak_link.h"
#include "ui/controls/ui_control.h"

class render_model;

class ui_model_control : public ui_control {
  public:
    explicit ui_model_control(ui_control* owner) : owner_(owner) {}
    ~ui_model_control() override { entity.reset(); }

    ui_control* owner() const { return owner_; }
    // The value scripts and menus read and set: -1 until set.
    int32_t value() const { return value_; }
    void set_value(int32_t v) { value_ = v; }
    // Shown and turning: both asked of the control.
    bool shown_and_turning() const { return model != nullptr && turning; }

    render_model* model = nullptr;
    weak_ref entity;
    // Degrees of the view's field.
    float fov = 30.0f;
    bool turning = false;

  private:
    ui_control* owner_;
    int32_t value_ = -1;
};
