/*
 * Scores a model by its size against its squared distance and picks the full model or a level of
 * detail from that score, or from the console setting for the user interface.
 */
#include "urender/models/lod_select.h"

#include "core/console/console_var.h"
#include "urender/models/visual.h"

CONSOLE_VAR(int32_t, ui_center, 1, 0, 1, cmd_var,
            "models drawn into screen rectangles are fitted to them (1) or not (0)");
CONSOLE_VAR(int32_t, ui_lod, 1, 0, 2, cmd_var,
            "level of detail of models drawn in the user interface (0 full)");

float lod_measure(const visual& model, const matrix* world, const lod_pass& pass) {
    vec3f c = model.center;
    if (world) {
        const auto& m = world->m;
        c = vec3f{c.x * m[0][0] + c.y * m[1][0] + c.z * m[2][0] + m[3][0],
                  c.x * m[0][1] + c.y * m[1][1] + c.z * m[2][1] + m[3][1],
                  c.x * m[0][2] + c.y * m[1][2] + c.z * m[2][2] + m[3][2]};
    }
    const float dx = c.x - pass.camera.x, dy = c.y - pass.camera.y, dz = c.z - pass.camera.z;
    // The small added term keeps the division finite when the camera sits exactly on the centre.
    // Radius 2, size factor 1 and distance 10 give about 0.02 at scale 1 and about 0.0067 at scale
    // 1/3.
    return model.size_factor * model.radius / (dx * dx + dy * dy + dz * dz + 0.00001f) * pass.scale;
}

const visual* select_lod(const visual& model, const matrix* world, const lod_pass& pass) {
    if (model.lod_count() == 0) return &model;
    const float m = lod_measure(model, world, pass);
    if (m > pass.first_threshold) return &model;
    return m > pass.second_threshold ? model.lod(0) : model.lod(1);
}

const visual* select_ui_lod(const visual& model, int setting) {
    if (setting == 1 && model.lod_count() >= 1) return model.lod(0);
    if (setting == 2 && model.lod_count() >= 1) return model.lod(1);
    return &model;
}

const visual* select_ui_lod(const visual& model) {
    return select_ui_lod(model, ui_lod);
}
