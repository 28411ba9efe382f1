#include "urender/settings/render_hooks.h"

#include <atomic>
#include <cstring>

namespace {

render_hooks g_hooks;
view_distance_record g_own_view;
std::atomic<view_distance_record*> g_view{nullptr};
uint8_t g_own_rendering = 0;
uint32_t g_own_frames_after_load = 0;

} // namespace

void render_set_hooks(const render_hooks& h) {
    g_hooks = h;
}

void render_set_view_record(view_distance_record* record) {
    g_view.store(record, std::memory_order_release);
}

const char* render_command_line() {
    const char* c = g_hooks.command_line ? g_hooks.command_line() : nullptr;
    return c ? c : " ";
}

bool render_command_line_has(const char* option) {
    return strstr(render_command_line(), option) != nullptr;
}

uint32_t render_processor_count() {
    return g_hooks.processor_word ? (g_hooks.processor_word() >> 2) & 0xffu : 1u;
}

uint32_t render_engine_state() {
    return g_hooks.engine_state ? g_hooks.engine_state() : render_engine_startup;
}

taskpool* render_tasks() {
    return g_hooks.tasks ? g_hooks.tasks() : nullptr;
}

view_distance_record* render_view_record() {
    view_distance_record* v = g_view.load(std::memory_order_acquire);
    return v ? v : &g_own_view;
}

uint8_t* render_rendering_flag() {
    return g_hooks.rendering_flag ? g_hooks.rendering_flag : &g_own_rendering;
}

uint32_t* render_frames_after_load() {
    return g_hooks.frames_after_load ? g_hooks.frames_after_load : &g_own_frames_after_load;
}
