// The render services with the engine clock as a test sets it, and nothing else.
#pragma once

#include "urender/settings/render_services.h"

struct clock_services : render_services {
    explicit clock_services(uint32_t start_ms = 100000) : now(start_ms) {}
    const char* command_line() override { return nullptr; }
    uint32_t processor_word() override { return 0; }
    uint32_t engine_state() override { return render_engine_startup; }
    taskpool* tasks() override { return nullptr; }
    uint8_t* rendering_flag() override { return nullptr; }
    uint32_t* frames_after_load() override { return nullptr; }
    uint32_t now_ms() override { return now; }
    uint32_t now;
};
