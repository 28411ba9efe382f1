// The device of the execute benchmarks, apart from the executors so that neither can inline it.
#include "urender/device/backend_api.h"

namespace {

// Every operation folds its arguments into a sum, so nothing is optimised away.
class summing_device : public backend_api {
  public:
    // Never reset, so it runs on across all the cases that use the device. Being unsigned, it
    // wraps on overflow without undefined behaviour.
    uint64_t sum = 0;
    // Reads through the pointer, so the matrix data has to be fetched and not just its address
    // passed on.
    void set_world_matrix43(const float* r) override { sum += uint64_t(r[3]); }
    void set_view_matrix(const matrix& m) override { sum += uint64_t(m.m[3][0]); }
    void set_projection_matrix(const matrix& m) override { sum += uint64_t(m.m[3][0]); }
    void set_constant_matrix(uint32_t n, const matrix&) override { sum += n; }
    void set_constant_vector(uint32_t n, const float*) override { sum += n; }
    void set_constant_rows(uint32_t f, const float*, uint32_t c) override { sum += f + c; }
    void set_constant_int(uint32_t n, uint32_t v) override { sum += n + v; }
    void set_clip_planes(uint32_t c, const vec4f*) override { sum += c; }
    // Looks at the first target only and adds 1 when it is set.
    void set_targets(render_resource* const t[4]) override { sum += t[0] != nullptr; }
    void set_targets_uav(const uav_binding*) override { ++sum; }
    void set_effect(shader_instance*, uint32_t t) override { sum += t; }
    void set_pass_data(texture_binding_set*, float) override { ++sum; }
    // The texture pointer is never followed, so null is fine here.
    void bind_texture(uint32_t c, texture*) override { sum += c; }
    void set_viewport(uint32_t l, uint32_t, uint32_t, uint32_t, float, float) override { sum += l; }
    void set_bind_mode(uint32_t m, float) override { sum += m; }
    void set_streams(uint32_t l, device_object*, device_object*) override { sum += l; }
    void draw_instanced(uint32_t p, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { sum += p; }
    // With t = 4, b = 80, f = 0 and n = 40 this adds 124.
    void draw_indexed(uint32_t t, uint32_t b, uint32_t, uint32_t f, uint32_t n) override {
        sum += t + b + f + n;
    }
    void draw(uint32_t t, uint32_t f, uint32_t n) override { sum += t + f + n; }
    void draw_depth_triangle(float) override { ++sum; }
    void clear_color(const float*) override { ++sum; }
    void clear_depth(float, uint32_t s) override { sum += s; }
    void dispatch(uint32_t x, uint32_t, uint32_t) override { sum += x; }
    void copy_to_readback(device_object*) override { ++sum; }
    void query_begin(gpu_query*) override { ++sum; }
    void query_end(gpu_query*) override { ++sum; }
    void query_mark(uint32_t w, uint32_t v) override { sum += w + v; }
};

// Has internal linkage, so other files reach it only through the two functions below.
summing_device g_device;

} // namespace

// Returns the one static device, which the caller must not delete. Anything a caller attaches to
// it stays attached until it is detached.
backend_api* bench_summing_device() {
    return &g_device;
}
// The total since program start; the cost of one run is the difference between two calls.
uint64_t bench_device_sum() {
    return g_device.sum;
}
