// A recording stand-in for the render device: every operation the executor reaches is written down
// as one line of text (name and arguments, floats as %g), in call order, so a test compares what
// reached the device with what it recorded. Beside the calls it keeps a small model of what the
// device would hold (shared constants and clip planes), a memory-backed dynamic vertex buffer and a
// query pool of counted fake queries.
//
// Kept for the later render parts: any test that records words can run them against this device.
#pragma once

#include "core/refs/render_resource.h"
#include "urender/device/backend_api.h"
#include "urender/shaders/dynamic_vertex_buffer.h"
#include "urender/shaders/query_pool.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace render_fake {

// A device object with a visible count.
class counted_object final : public gpu_query {
  public:
    explicit counted_object(uint32_t id = 0) : id(id) {}
    uint32_t add_ref() override { return uint32_t(refs.fetch_add(1) + 1); }
    uint32_t release() override { return uint32_t(refs.fetch_sub(1) - 1); }
    uint32_t id;
    std::atomic<int32_t> refs{1};
};

// A render texture (counted like every render resource) whose destruction is seen.
class fake_texture : public render_resource {
  public:
    explicit fake_texture(int* deleted = nullptr) : deleted_(deleted) {}
    ~fake_texture() override {
        if (deleted_) ++*deleted_;
    }

  private:
    int* deleted_;
};

class fake_dynamic_buffer : public dynamic_vertex_buffer {
  public:
    fake_dynamic_buffer() : bytes(size_bytes, 0xAB) { buffer = &object; }
    // The object is a member: it goes before the base would release it.
    ~fake_dynamic_buffer() override { buffer = nullptr; }
    std::vector<uint8_t> bytes;
    counted_object object{900};
    int discards = 0, maps = 0, unmaps = 0;

  protected:
    uint8_t* map_buffer(bool discard) override {
        ++maps;
        if (discard) ++discards;
        return bytes.data();
    }
    void unmap_buffer() override { ++unmaps; }
};

class fake_queries : public query_object {
  public:
    ~fake_queries() override {
        shutdown_pool();
        for (counted_object* q : made)
            delete q;
    }
    std::vector<counted_object*> made;
    uint32_t next_result = 0;
    bool result_arrives = true;

  protected:
    gpu_query* create_query() override {
        auto* q = new counted_object(uint32_t(made.size()) + 1);
        made.push_back(q);
        return q;
    }
    uint32_t read_result(query_handle&) override { return result_arrives ? next_result : no_result; }
};

class fake_backend : public backend_api {
  public:
    fake_backend() {
        dynamic_vb = &dynamic;
        queries = &query_pool;
        quad_index_buffer = &quads;
    }

    // Thread-safe: the backend thread records while a test thread may read.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(m_);
        std::vector<std::string> out;
        out.swap(calls_);
        return out;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }

    void set_world_matrix43(const float* r) override { rec("set_world %g %g %g", r[0], r[5], r[11]); }
    void set_view_matrix(const matrix& m) override { rec("set_view %g %g", m.m[0][0], m.m[3][3]); }
    void set_projection_matrix(const matrix& m) override {
        rec("set_projection %g %g", m.m[0][0], m.m[3][2]);
    }
    void set_constant_matrix(uint32_t n, const matrix& m) override {
        rec("set_constant_matrix %u %g %g", n, m.m[0][0], m.m[3][3]);
    }
    void set_constant_vector(uint32_t n, const float* v) override {
        rec("set_constant_vector %u %g %g %g %g", n, v[0], v[1], v[2], v[3]);
        store(n, v, 1);
    }
    void set_constant_rows(uint32_t first, const float* rows, uint32_t count) override {
        rec("set_constant_rows %u %u", first, count);
        store(first, rows, count);
    }
    void set_constant_int(uint32_t n, uint32_t v) override { rec("set_constant_int %u %u", n, v); }
    void set_clip_planes(uint32_t count, const vec4f* planes) override {
        rec("set_clip_planes %u", count);
        store(18, reinterpret_cast<const float*>(planes), count);
    }
    void set_targets(render_resource* const t[4]) override {
        rec("set_targets %s %s %s %s", t[0] ? "T" : "-", t[1] ? "T" : "-", t[2] ? "T" : "-",
            t[3] ? "T" : "-");
        for (int i = 0; i < 4; ++i)
            target_refs[i] = t[i] ? t[i]->ref_count() : 0;
    }
    void set_targets_uav(const uav_binding* b) override { rec("set_targets_uav %u", b ? b->slot : 0u); }
    void set_effect(shader_instance* s, uint32_t t) override { rec("set_effect %p %u", (void*)s, t); }
    void set_pass_data(texture_binding_set* p, float prio) override {
        rec("set_pass_data %p %g", (void*)p, prio);
    }
    void bind_texture(uint32_t code, texture* t) override { rec("bind_texture %x %p", code, (void*)t); }
    void set_viewport(uint32_t l, uint32_t t, uint32_t w, uint32_t h, float a, float b) override {
        rec("set_viewport %u %u %u %u %g %g", l, t, w, h, a, b);
    }
    void set_bind_mode(uint32_t mode, float f) override { rec("set_bind_mode %u %g", mode, f); }
    void effect_word(uint32_t w) override { rec("effect_word %u", w); }
    void set_streams(uint32_t layout, device_object* v, device_object* i) override {
        rec("set_streams %u %u %u", layout, id_of(v), id_of(i));
        stream_refs = v ? static_cast<counted_object*>(v)->refs.load() : 0;
    }
    void draw_instanced(uint32_t packed, uint32_t bv, uint32_t u, uint32_t fi, uint32_t off,
                        uint32_t cs) override {
        rec("draw_instanced %x %u %u %u %u %x", packed, bv, u, fi, off, cs);
    }
    void draw_indexed(uint32_t topo, uint32_t bv, uint32_t vc, uint32_t fi, uint32_t n) override {
        rec("draw_indexed %u %u %u %u %u", topo, bv, vc, fi, n);
    }
    void draw(uint32_t topo, uint32_t first, uint32_t n) override { rec("draw %u %u %u", topo, first, n); }
    void draw_depth_triangle(float z) override { rec("draw_depth_triangle %g", z); }
    void draw_vertices_instanced(uint32_t topo, uint32_t n, uint32_t instances) override {
        rec("draw_vertices_instanced %u %u %u", topo, n, instances);
    }
    void clear_color(const float* c) override { rec("clear_color %g %g %g %g", c[0], c[1], c[2], c[3]); }
    void clear_depth(float z, uint32_t s) override { rec("clear_depth %g %u", z, s); }
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override { rec("dispatch %u %u %u", x, y, z); }
    void copy_to_readback(device_object* v) override { rec("copy_to_readback %u", id_of(v)); }
    void query_begin(gpu_query* q) override { rec("query_begin %u", id_of(q)); }
    void query_end(gpu_query* q) override { rec("query_end %u", id_of(q)); }
    void query_mark(uint32_t which, uint32_t v) override { rec("query_mark %u %u", which, v); }
    void device_flag(bool on) override { rec("device_flag %d", on ? 1 : 0); }
    void device_pair(float a, float b) override { rec("device_pair %g %g", a, b); }
    float display_modes(u_vector<display_mode>& out) override {
        out.clear();
        for (const display_mode& m : modes)
            out.push_back(m);
        return modes.empty() ? 0.0f : float(modes.back().height);
    }

    // Shared constants as a table of rows (number -> four floats).
    float constants[256][4] = {};
    int32_t target_refs[4] = {};
    int32_t stream_refs = 0;
    std::vector<display_mode> modes;
    fake_dynamic_buffer dynamic;
    fake_queries query_pool;
    counted_object quads{901};

  private:
    static uint32_t id_of(device_object* o) { return o ? static_cast<counted_object*>(o)->id : 0u; }
    void store(uint32_t first, const float* rows, uint32_t count) {
        for (uint32_t i = 0; i < count && first + i < 256; ++i)
            std::memcpy(constants[first + i], rows + 4 * i, 16);
    }
    void rec(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char buf[256];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        std::lock_guard<std::mutex> g(m_);
        calls_.emplace_back(buf);
    }
    std::mutex m_;
    std::vector<std::string> calls_;
};

// Installs a device as g_backend for the scope.
struct device_scope {
    explicit device_scope(backend_api* d) : old(g_backend) { g_backend = d; }
    ~device_scope() { g_backend = old; }
    backend_api* old;
};

} // namespace render_fake
