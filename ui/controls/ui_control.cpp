/*
 * Gives a UI control its place, pixel box, visibility rules and pointer mapping, reading the
 * screen and the running game through one installed environment object. Loading fills the local
 * position and the group name; layout then joins the named group and adds its position to the
 * local one. Drawing turns that position into a pixel rectangle first, and pointer tests go the
 * other way, from pixels back into UI units. Control and group point at each other, so joining and
 * leaving must update both sides.
 */
#include "ui/controls/ui_control.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/matrix_inverse.h"
#include "core/memory/global_heap.h"
#include "ui/controls/ui_space.h"

#include <cmath>
#include <cstdint>

namespace {

class neutral_control_env final : public ui_control_env {};
neutral_control_env neutral_controls;
ui_control_env* installed_controls = &neutral_controls;

// Row vector times matrix, so a matrix's translation sits in row 3.
vec4f control_row_times(const vec4f& v, const matrix& m) {
    return vec4f{v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0] + v.w * m[3][0],
                 v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1] + v.w * m[3][1],
                 v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] + v.w * m[3][2],
                 v.x * m[0][3] + v.y * m[1][3] + v.z * m[2][3] + v.w * m[3][3]};
}

// A size laid out from a damaged file's numbers may leave the stored s32's range.
int32_t ui_whole_units(float v) {
    // The test is negated so that NaN lands here too and gives 0. 2147483520 is the largest float
    // below 2^31; the next one up no longer fits an int32_t, and converting it would be undefined.
    if (!(v > -2147483520.0f)) return v != v ? 0 : INT32_MIN;
    if (v > 2147483520.0f) return INT32_MAX;
    return int32_t(v);
}

// Perspective divide; a w of zero is taken as 1, which keeps the division finite.
vec3f control_projected(const vec4f& v) {
    const float w = v.w != 0.0f ? v.w : 1.0f;
    return vec3f{v.x / w, v.y / w, v.z / w};
}

} // namespace

matrix ui_control_env::default_2d_transform() {
    // UI units to device space: x 0..1024 to -1..1, y 0..768 to 1..-1.
    matrix m = matrix::identity();
    m[0][0] = 2.0f / 1024.0f;
    m[1][1] = -2.0f / 768.0f;
    // With these offsets the centre (512, 384) maps to (0, 0) and the corner (1024, 768) to (1,
    // -1).
    m[3][0] = -1.0f;
    m[3][1] = 1.0f;
    return m;
}

str_shared ui_control_env::key_name(uint32_t key) {
    return (void)key, str_shared("");
}

// Only the pointer is kept, so the object must outlive its installation. Null is replaced here,
// which lets ui_control_env_current dereference without a check.
void ui_control_env_install(ui_control_env* env) {
    installed_controls = env ? env : &neutral_controls;
}

ui_control_env& ui_control_env_current() {
    return *installed_controls;
}

// Being noexcept, a null result makes the new-expression yield null without running the
// constructor, so callers must test the pointer.
void* ui_control::operator new(size_t n) noexcept {
    return mem_alloc_aligned(n, 16);
}

void ui_control::operator delete(void* p) noexcept {
    mem_free(p);
}

// Without this the group would keep a pointer to a destroyed member.
ui_control::~ui_control() {
    leave_group();
}

ui_control::ui_control(const ui_control& o)
    : name(o.name), parent(o.parent), group(nullptr), group_name(o.group_name), align_screen(o.align_screen),
      flags(o.flags), position(o.position), size(o.size), command(o.command),
      level_menu_event(o.level_menu_event), scale(o.scale), style(o.style), tab_index(o.tab_index),
      layer(o.layer), h_alignment(o.h_alignment), v_alignment(o.v_alignment), state_bits(o.state_bits),
      color_scheme(o.color_scheme), enabled(o.enabled), visible(o.visible), selected(o.selected),
      changed(o.changed), highlight_color(o.highlight_color) {
    local_position[0] = o.local_position[0], local_position[1] = o.local_position[1];
    for (int i = 0; i < 4; ++i)
        screen_rect[i] = o.screen_rect[i];
    // The copy registers with the same group.
    if (o.group) {
        group = o.group;
        // Joining comes last, when the fields are already copied. The object is still only a
        // ui_control here, so virtual calls the group makes on it reach the base versions, and
        // query answers null.
        group->add_member(this);
    }
}

// The pointer is cleared before the group is told, so a nested call returns at once. Calling it
// without a group does nothing.
void ui_control::leave_group() {
    if (!group) return;
    ui_control* g = group;
    group = nullptr;
    g->remove_member(this);
}

// Each read stands to the left of "&& ok", so one failure does not skip the reads after it. save
// writes the same keys in the same order; keep the two in step.
bool ui_control::load(archive_stream& ar) {
    bool ok = io(ar, "name", name);
    ok = io(ar, "tab_index", tab_index) && ok;
    bool v = visible != 0;
    ok = io(ar, "visible", v) && ok;
    visible = v ? 1 : 0;
    ok = io(ar, "flags", flags) && ok;
    ok = io(ar, "position_x", local_position[0]) && ok;
    ok = io(ar, "position_y", local_position[1]) && ok;
    // Holds the local place alone until layout adds the group's position.
    position = vec2f{float(local_position[0]), float(local_position[1])};
    int32_t sx = 0, sy = 0;
    ok = io(ar, "size_x", sx) && ok;
    ok = io(ar, "size_y", sy) && ok;
    size = vec2f{float(sx), float(sy)};
    ok = io(ar, "layer", layer) && ok;
    ok = io(ar, "h_alignment", h_alignment) && ok;
    ok = io(ar, "v_alignment", v_alignment) && ok;
    ok = io(ar, "style", style) && ok;
    ok = io(ar, "command", command) && ok;
    ok = io(ar, "level_menu_event", level_menu_event) && ok;
    ok = io(ar, "color_scheme", color_scheme) && ok;
    ok = io(ar, "align_screen", align_screen) && ok;
    if (parent && !query(ui_q_move_group))
        ok = io(ar, "group_name", io_tagged(archive_string_kind::choose, group_name)) && ok;
    // It joins again at the next layout.
    leave_group();
    return ok && !ar.failed();
}

void ui_control::save(archive_stream& ar) const {
    str_shared n = name, c = command;
    io(ar, "name", n);
    io(ar, "tab_index", tab_index);
    io(ar, "visible", visible != 0);
    io(ar, "flags", flags);
    io(ar, "position_x", local_position[0]);
    io(ar, "position_y", local_position[1]);
    io(ar, "size_x", ui_whole_units(size.x));
    io(ar, "size_y", ui_whole_units(size.y));
    io(ar, "layer", layer);
    io(ar, "h_alignment", h_alignment);
    io(ar, "v_alignment", v_alignment);
    io(ar, "style", style);
    io(ar, "command", c);
    io(ar, "level_menu_event", level_menu_event);
    io(ar, "color_scheme", color_scheme);
    io(ar, "align_screen", align_screen);
    // Same condition as in load, so the key is written exactly for the controls that read it. The
    // cast is needed because query is not const.
    if (parent && !const_cast<ui_control*>(this)->query(ui_q_move_group)) {
        // The group it has joined, not the name it was loaded with.
        str_shared joined = group ? group->name : str_shared("");
        io(ar, "group_name", io_tagged(archive_string_kind::choose, joined));
    }
}

void ui_control::layout() {
    // Joins once. If the name finds no move group, group stays null and the next layout tries
    // again.
    if (!group_name.empty() && parent && !query(ui_q_move_group) && !group) {
        ui_control* g = parent->find_control(group_name);
        if (g && g != this && g->query(ui_q_move_group)) {
            group = g;
            g->add_member(this);
        }
    }
    // Starts from the local position each time, so repeated layouts do not add the group's offset
    // twice. Local (10, 20) in a group at (100, 50) gives (110, 70).
    vec2f p{float(local_position[0]), float(local_position[1])};
    if (group) {
        const vec2f gp = group->get_position();
        p.x += gp.x, p.y += gp.y;
    }
    set_position(p);
}

bool ui_control::update() {
    ui_control_env& env = ui_control_env_current();
    set_enabled(1);
    if ((flags & flag_pad_only) && !env.pad_active()) set_enabled(0);
    if (!is_usable()) {
        set_visible(0);
        return false;
    }
    // This rule may show the control again, so the world-object rule must follow it to have the
    // last word. A control hidden by either still returns true.
    if ((flags & flag_difficulty) && env.game_present()) set_visible(env.difficulty_hides() ? 0 : 1);
    if ((flags & flag_hidden_on_world) && parent && parent->on_world_object()) set_visible(0);
    return true;
}

bool ui_control::is_visible() const {
    // Tests the group's own visible byte, not its is_visible, so the group's usability flags play
    // no part.
    if (group && group->visible == 0) return false;
    if (!is_usable()) return false;
    return visible != 0;
}

void ui_control::refresh_screen_rect() {
    const ui_display d = ui_current_display();
    const float sy = float(d.height) / 768.0f;
    scale = vec2f{ui_scale_x_factor(align_screen, d), sy};
    float l = ui_to_screen_x(position.x, align_screen, d), t = sy * position.y;
    // Added below without scaling, so get_size's answer is taken as pixels.
    const vec2f s = size_now();
    float r = l + s.x, b = t + s.y;
    // Alignment says which edge the position marks. With x at pixel 500 and a width of 200, the
    // box runs 300 to 500 for 1, 400 to 600 for 2 and 500 to 700 otherwise.
    if (h_alignment == 1)
        r = l, l = r - s.x;
    else if (h_alignment == 2)
        l -= s.x * 0.5f, r = l + s.x;
    if (v_alignment == 1)
        b = t, t = b - s.y;
    else if (v_alignment == 2)
        t -= s.y * 0.5f, b = t + s.y;
    screen_rect[0] = l, screen_rect[1] = t, screen_rect[2] = r, screen_rect[3] = b;
}

void ui_control::draw(float fade) {
    refresh_screen_rect();
    draw_content(fade);
}

void ui_control::draw_background(float fade) {
    if (!group || !is_selected()) return;
    float r[4];
    get_rect(r);
    const ui_display d = ui_current_display();
    const float sy = float(d.height) / 768.0f;
    const uint32_t c = group->highlight_color;
    // Scales the colour's own alpha, unlike ui_with_alpha: 0x80 at fade 0.5 gives 0x40. The fade
    // must stay within 0 to 1 or the shift drops high bits.
    const uint32_t a = uint32_t(float(c >> 24) * fade);
    // The bar is one horizontal line, as wide as the control is tall in pixels.
    ui_control_env_current().draw_line(vec2f{ui_to_screen_x(r[0], align_screen, d), sy * r[1]},
                                       vec2f{ui_to_screen_x(r[2], align_screen, d), sy * r[1]},
                                       (c & 0x00FFFFFFu) | (a << 24), (r[3] - r[1]) * sy);
}

void ui_control::get_screen_rect(float (&out)[4]) {
    for (int i = 0; i < 4; ++i)
        out[i] = screen_rect[i];
}

void ui_control::get_rect(float (&out)[4]) const {
    const vec2f p = get_position();
    out[0] = p.x, out[1] = p.y, out[2] = p.x + size.x, out[3] = p.y + size.y;
}

bool ui_control::is_pointer_over() {
    ui_control_env& env = ui_control_env_current();
    vec2f p = env.cursor_pixels();
    const ui_display d = ui_current_display();
    // Moves the pointer's origin to the left edge of the middle third: at width 5760, x 2000
    // becomes 80.
    if (d.triple && d.centre_third) p.x -= float(d.width / 3);
    vec2f q{};
    if (!to_local(p, q)) return false;
    const vec2f at = get_position();
    return at.x <= q.x && q.x < at.x + size.x && at.y < q.y && q.y < at.y + size.y;
}

bool ui_control::to_local(const vec2f& p, vec2f& out) {
    ui_control_env& env = ui_control_env_current();
    const ui_display d = ui_current_display();
    // Any one of these conditions selects the plain 2D mapping; otherwise the point is cast onto
    // the menu's plane in the world.
    const bool flat = !parent || !parent->on_world_object() || parent->container_type() == 1 ||
                      parent->container_type() == 3 || (parent->container_flags() & 0x8000u) != 0;
    vec2f q{};
    if (flat) {
        q.x = ui_screen_to_ui_x(p.x, align_screen, d);
        q.y = p.y / (float(d.height) / 768.0f);
    } else {
        const matrix m = get_transform();
        matrix inv;
        if (!matrix_inverse(inv, m)) {
            // A singular placement: no point is over the control.
            out = vec2f{NAN, NAN};
            return false;
        }
        // Three points of the control's plane in device space. Their differences span the plane,
        // and the cross product gives its normal.
        const vec3f o = control_projected(control_row_times(vec4f{0, 0, 0, 1}, m));
        const vec3f px = control_projected(control_row_times(vec4f{2048, 0, 0, 1}, m));
        const vec3f py = control_projected(control_row_times(vec4f{0, 2048, 0, 1}, m));
        const vec3f a{o.x - px.x, o.y - px.y, o.z - px.z}, b{o.x - py.x, o.y - py.y, o.z - py.z};
        vec3f n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // A zero normal is left alone; nv is then 0 and z falls back to 0 below.
        if (len > 0.0f) n = vec3f{n.x / len, n.y / len, n.z / len};
        const float nx = p.x / float(ui_usable_width(d)) * 2.0f - 1.0f;
        const float ny = 1.0f - p.y / float(d.height) * 2.0f;
        const vec3f v = env.view_direction();
        const float nv = n.x * v.x + n.y * v.y + n.z * v.z;
        const float no = n.x * o.x + n.y * o.y + n.z * o.z;
        // Solves for the depth at which the pointer meets the plane. With normal and view both (0,
        // 0, 1) and the origin at depth 0.5, z is 0.5. A plane almost edge-on to the view takes 0
        // rather than dividing by nearly nothing.
        const float z = std::fabs(nv) >= 1e-7f ? -(n.x * nx + n.y * ny - no) / nv : 0.0f;
        const vec3f l = control_projected(control_row_times(vec4f{nx, ny, z, 1}, inv));
        q = vec2f{l.x, l.y};
    }
    const vec2f off = env.cursor_offset();
    out = vec2f{q.x + off.x, q.y + off.y};
    return true;
}

matrix ui_control::get_transform() {
    // A group's transform wins over the container's, so members move with their group.
    if (group) return group->get_transform();
    if (parent) return parent->container_transform();
    return ui_control_env_current().default_2d_transform();
}

// Changes the placed control's alignments but returns the position in out without applying it. For
// anchor alignment 0, a rect left of 100 and an offset of 10 give x 90 as the placed control's
// right edge. Centring ignores the offset, and an alignment above 2 leaves that axis as it was.
void ui_control::place_beside(const float (&rect)[4], const ui_control& anchor, ui_control& placed,
                              vec2f& out) {
    out = placed.get_position();
    switch (anchor.h_alignment) {
    case 0:
        placed.h_alignment = 1;
        out.x = rect[0] - out.x;
        break;
    case 1:
        placed.h_alignment = 0;
        out.x = rect[2] + out.x;
        break;
    case 2:
        placed.h_alignment = 2;
        out.x = (rect[0] + rect[2]) * 0.5f;
        break;
    default:
        break;
    }
    switch (anchor.v_alignment) {
    case 0:
        placed.v_alignment = 1;
        out.y = rect[1] - out.y;
        break;
    case 1:
        placed.v_alignment = 0;
        out.y = rect[3] + out.y + placed.size_now().y;
        break;
    case 2:
        placed.v_alignment = 2;
        out.y = (rect[1] + rect[3]) * 0.5f;
        break;
    default:
        break;
    }
}
