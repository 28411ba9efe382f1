/*
 * Runs the script blocks that swap textures and presets, blend the environment, set the music,
 * throw lightning and discharges, and start videos. The blocks reach the renderer, engine, UI and
 * entities through installed interfaces, looked up at the moment of use, and skip the call when
 * one is null. Texture inputs only queue their work on the frame list, while the environment,
 * music, bolt and video steps do theirs in the call itself. Bolts need spawn before activate,
 * because activate hands over the model instance and colour animation that spawn fetched. Loading,
 * saving and copying go through shared field helpers, so the three stay in step.
 */
#include "vs/blocks/actions/render_env_actions.h"

#include <atomic>
#include <cmath>

#include "core/archive/archive_io.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/seams/seam.h"
#include "vs/blocks/action_pieces.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/menu_blocks.h"
#include "vs/u_vs_core/vs_call_lists.h"
#include "vs/u_vs_core/vs_script_target.h"

namespace {

ORVEL_SEAM(vs_render_ops, g_render_ops, "vs_render_ops");

} // namespace

// The release store pairs with the acquire load in vs_get_render_ops: a reader that sees the new
// pointer also sees everything written to the object before it was installed. Ownership stays with
// the caller.
void vs_set_render_ops(vs_render_ops* ops) {
    g_render_ops.store(ops, std::memory_order_release);
}

// May return null, so a caller tests the result and should load it once per step, as a second load
// could give a different pointer.
vs_render_ops* vs_get_render_ops() {
    return g_render_ops.load(std::memory_order_acquire);
}

// ---- textures -----------------------------------------------------------------------------------

texture_action_base::~texture_action_base() {
    finish.reset();
}

void texture_action_base::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &finish, "finish");
}

// The flag is set before the signal goes out, so a script chain that leads back into this block
// during the signal finds it set and cannot fire "finish" again.
void texture_action_base::fire_finish() {
    if (finish_fired) return;
    finish_fired = 1;
    finish.signal();
}

// The queued delegate holds a bare pointer to this block. A derived class that queues a method
// must withdraw the same method in its destructor.
void texture_action_base::queue(void* function) {
    vs_queue_call(vs_call_lists::frame_list, delegate(this, function).tagged(delegate::tag_block));
}

// Builds the delegate exactly as queue does, with the same object, method and tag, so that it
// names the same call. A change to one of the two has to be made in the other.
void texture_action_base::withdraw(void* function) {
    vs_cancel_call(vs_call_lists::frame_list, delegate(this, function).tagged(delegate::tag_block));
}

// The inputs are bound to the queueing methods, not to on_activate and on_deactivate, so a signal
// from a script never touches the texture in the middle of the signal's own call chain.
action_screen_texture::action_screen_texture()
    : activate_input(this, member_function<&action_screen_texture::queue_activate>()),
      deactivate_input(this, member_function<&action_screen_texture::queue_deactivate>()) {}

// Both calls may still be waiting on the frame list, and either would run on a destroyed block, so
// both are withdrawn.
action_screen_texture::~action_screen_texture() {
    withdraw(member_function<&action_screen_texture::on_activate>());
    withdraw(member_function<&action_screen_texture::on_deactivate>());
}

void action_screen_texture::queue_activate() {
    queue(member_function<&action_screen_texture::on_activate>());
}
void action_screen_texture::queue_deactivate() {
    queue(member_function<&action_screen_texture::on_deactivate>());
}

void action_screen_texture::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
    visit(user, &deactivate_input, "deactivate");
}

// The name is a plain or a CRC string by the key's flag: the archive's string reader takes both.
void action_screen_texture::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_screen_texture::save_props(archive_stream& ar) {
    // Saving takes the same route as loading with version 0 in place of the archive's version, so
    // a field's place in the stream is decided in one list for both directions.
    fields_io_pos_and_props(ar, 0, *this);
}
void action_screen_texture::copy_from(const action_screen_texture& o) {
    // This block is not built on base_action, so the class id is set by hand here; the blocks that
    // are leave that part to base_action::copy_from.
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

action_object_texture::action_object_texture()
    : activate_input(this, member_function<&action_object_texture::queue_activate>()) {}

action_object_texture::~action_object_texture() {
    // Only activation is ever queued by this block, so there is one call to withdraw.
    withdraw(member_function<&action_object_texture::on_activate>());
}

void action_object_texture::queue_activate() {
    queue(member_function<&action_object_texture::on_activate>());
}

void action_object_texture::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}
void action_object_texture::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_object_texture::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_object_texture::copy_from(const action_object_texture& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// ---- water, models, presets ---------------------------------------------------------------------

action_water_blend::~action_water_blend() {
    dest.reset();
    source.reset();
}

void action_water_blend::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &source, "source");
    visit(user, &dest, "dest");
}
void action_water_blend::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_water_blend::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_water_blend::copy_from(const action_water_blend& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_water_move::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_water_move::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_water_move::copy_from(const action_water_move& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_replace_model::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_replace_model::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_replace_model::copy_from(const action_replace_model& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_replace_tpreset::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_replace_tpreset::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_replace_tpreset::copy_from(const action_replace_tpreset& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

namespace {
// Folds three cases into one null result: no entity interface, an entity that is no longer alive,
// and an entity without a script target. Callers need a single test.
vs_script_target* preset_target_of(const weak_ref& e) {
    vs_entities* ents = vs_get_entities();
    return ents && e.is_alive() ? ents->script_target(e) : nullptr;
}
} // namespace

// Runs once per target, and a target that is missing or refuses the preset does not finish the
// block. With three targets of which only the second accepts, "finish" comes from the second.
void action_replace_tpreset::activate_target(const weak_ref& entity) {
    vs_script_target* t = preset_target_of(entity);
    if (t && t->vs_set_texture_preset(tex_preset)) finish_once();
}

// Takes the same path as activation with a default-constructed name in place of tex_preset, and
// can likewise finish the block when the target accepts it.
void action_replace_tpreset::deactivate_target(const weak_ref& entity) {
    vs_script_target* t = preset_target_of(entity);
    if (t && t->vs_set_texture_preset(str_shared())) finish_once();
}

// ---- environment, music -------------------------------------------------------------------------

void action_set_env_cubemap::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_set_env_cubemap::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_set_env_cubemap::copy_from(const action_set_env_cubemap& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void action_set_environment::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_set_environment::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_set_environment::copy_from(const action_set_environment& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_set_environment::on_activate() {
    base_action::on_activate();
    vs_engine_ops* ops = vs_get_engine_ops();
    if (!ops) return;
    // Decides who fires "finish". A blend_time of 0.0005 counts as immediate: the engine gets an
    // empty delegate and this method finishes the block. A blend_time of 2 hands finish_once to
    // the engine as the end callback, and this method must not fire it as well.
    const bool at_once = std::fabs(blend_time) < 0.001f;
    const delegate end =
        at_once ? delegate()
                : delegate(this, member_function<&base_action::finish_once>()).tagged(delegate::tag_block);
    // A refused blend returns before the immediate case, so it does not finish the block from
    // here.
    if (!ops->blend_environment(env_name, blend_time, at_once, end)) return;
    if (at_once) finish_once();
}

namespace {
// Keeps the first non-empty reference even if its entity is dead; first_live_target further down
// skips dead ones. The music block relies on the difference, since a dead first target must not be
// replaced by a later one.
struct first_entity_of {
    weak_ref found;
    void take(const weak_ref& e) {
        if (found.empty()) found = e;
    }
};
} // namespace

void action_set_background_music::activate() {
    if (target.size() != 0) {
        first_entity_of f;
        // The delegate points at f on the stack, so it is good only for the length of this walk;
        // f.found is read right after it.
        for_each_target(target, delegate(&f, member_function<&first_entity_of::take>()), false);
        vs_entities* e = vs_get_entities();
        const weak_ref player = e ? e->level_player() : weak_ref();
        // With "target" connected, the music changes only for the level's player. A live first
        // target must be that player. If the first target is dead or none was found, a live player
        // stops the change, and the absence of both lets it through. An unconnected "target" skips
        // this test altogether.
        if (f.found.is_alive() ? !vs_same_entity(f.found, player) : player.is_alive()) return;
    }
    if (vs_engine_ops* ops = vs_get_engine_ops())
        ops->set_background_music(back_music, accrue, falloff, volume);
}

void action_set_background_music::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
}
void action_set_background_music::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_set_background_music::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_set_background_music::copy_from(const action_set_background_music& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// ---- thunderbolts -------------------------------------------------------------------------------

thunderbolt_base::thunderbolt_base()
    : model("static\\weather_fx\\thunderbolt_l1"), coloranim("weathers\\thunderbolt_00") {}

void thunderbolt_base::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void thunderbolt_base::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void thunderbolt_base::copy_from(const thunderbolt_base& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// Without a renderer the members keep what they held. Both are fetched here once so that activate
// can reuse them for bolt after bolt.
void thunderbolt_base::spawn() {
    vs_render_ops* r = vs_get_render_ops();
    if (!r) return;
    instance = r->spawn_model(model);
    color_anim = r->find_color_anim(coloranim);
}

void thunderbolt_base::despawn() {
    instance.reset();
    color_anim.reset();
}

void action_lightning::load_props(archive_stream& ar, uint16_t version) {
    // The base reads the position and its own properties, so only the properties of this class
    // follow, through fields_io_props; the position must not be read twice. save_props writes in
    // the same order, base first.
    thunderbolt_base::load_props(ar, version);
    fields_io_props(ar, version, *this);
}
void action_lightning::save_props(archive_stream& ar) {
    thunderbolt_base::save_props(ar);
    fields_io_props(ar, 0, *this);
}
void action_lightning::copy_from(const action_lightning& o) {
    thunderbolt_base::copy_from(o);
    fields_copy(*this, o);
}

namespace {

// One draw of the shared sequence in [0, 1].
float draw_unit() {
    // Both ends can be reached: a step of 0 gives 0 and a step of 32767 gives exactly 1.
    return float(engine_random_step()) / 32767.0f;
}
// With r = 0.25, a = 2 and b = 6 the result is 0.25 * 4 + 2 = 3. The bounds may come in either
// order.
float lerp_by(float r, float a, float b) {
    return r * (b - a) + a;
}

struct first_live_target {
    weak_ref found;
    void take(const weak_ref& e) {
        if (found.empty() && e.is_alive()) found = e;
    }
};

} // namespace

// Each draw has its own statement, which fixes the order in which the shared random sequence is
// consumed: lifetime, altitude, longitude, three angles, then the scale if adjust_size is off.
// Moving a draw changes which value each quantity gets. The draws are taken even when no renderer
// is installed.
void action_lightning::activate() {
    const float r1 = draw_unit();
    const float alt = lerp_by(draw_unit(), var_altitude_from, var_altitude_to);
    const float lon = lerp_by(draw_unit(), var_longitude_from, var_longitude_to);
    // A unit vector with y up, from angles in radians: alt = 0 and lon = 0 give (0, 0, 1), and alt
    // near 1.5708 points straight up. Its unit length makes the factor 1000 below the true
    // distance.
    const vec3f d{-std::sin(lon) * std::cos(alt), std::sin(alt), std::cos(lon) * std::cos(alt)};
    const float a = lerp_by(draw_unit(), -tilt, tilt);
    // A full turn in radians, so the bolt may face any way, while the two tilts stay within plus
    // or minus tilt.
    const float b = draw_unit() * 6.28318531f;
    const float c = lerp_by(draw_unit(), -tilt, tilt);
    matrix pose;
    matrix::set_euler(pose, a, b, c);
    vec3f camera{0.0f, 0.0f, 0.0f};
    matrix view;
    // Without an engine or a camera pose, the bolt is placed around the world origin.
    if (vs_engine_ops* ops = vs_get_engine_ops(); ops && ops->camera_pose(view))
        camera = {view.m[3][0], view.m[3][1], view.m[3][2]};
    vec3f origin;
    float size;
    if (adjust_size) {
        // The height starts from ground_height instead of the camera, so the camera's own height
        // has no effect: with alt = 0.5236 (30 degrees) the origin lies 500 above the ground.
        origin = vec3f{camera.x, ground_height, camera.z} + d * 1000.0f;
        // The bolt's own downward axis, tilt included. It has to be taken before the rows of pose
        // are scaled below, while they still have unit length.
        const vec3f down{-pose.m[1][0], -pose.m[1][1], -pose.m[1][2]};
        float best = 1000.0f;
        size = lightning_plane_hit(origin, down, ground_height, best) ? best : 1.0f;
    } else {
        origin = camera + d * 1000.0f;
        size = lerp_by(draw_unit(), var_scale_from, var_scale_to);
    }
    vs_render_ops* r = vs_get_render_ops();
    // A model without height keeps the size unscaled rather than dividing by zero.
    const float extent = r ? r->model_extent(instance) : 0.0f;
    // Turns a wanted size into a scale factor: a size of 500 for a model of extent 50 gives 10.
    if (extent > 0.0f) size /= extent;
    // Only the rotation rows are scaled. The position is written afterwards, so it stays in world
    // units.
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            pose.m[row][col] *= size;
    }
    pose.m[3][0] = origin.x;
    pose.m[3][1] = origin.y;
    pose.m[3][2] = origin.z;
    pose.m[3][3] = 1.0f;
    if (r) r->add_bolt(instance, color_anim, pose, lerp_by(r1, var_life_time_from, var_life_time_to));
}

// An end without a live entity is passed on as an empty reference rather than cancelling the
// discharge.
void action_discharge::activate() {
    const float life = lerp_by(draw_unit(), var_life_time_from, var_life_time_to);
    first_live_target f, t;
    for_each_target(from, delegate(&f, member_function<&first_live_target::take>()), false);
    for_each_target(to, delegate(&t, member_function<&first_live_target::take>()), false);
    const float width = lerp_by(draw_unit(), var_scale_from, var_scale_to);
    if (vs_render_ops* r = vs_get_render_ops())
        r->add_discharge(instance, color_anim, life, width, f.found, t.found);
}

action_discharge::~action_discharge() {
    to.reset();
    from.reset();
}

void action_discharge::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &from, "from");
    visit(user, &to, "to");
}
void action_discharge::load_props(archive_stream& ar, uint16_t version) {
    thunderbolt_base::load_props(ar, version);
    fields_io_props(ar, version, *this);
}
void action_discharge::save_props(archive_stream& ar) {
    thunderbolt_base::save_props(ar);
    fields_io_props(ar, 0, *this);
}
void action_discharge::copy_from(const action_discharge& o) {
    thunderbolt_base::copy_from(o);
    fields_copy(*this, o);
}

void action_play_video::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
    // The name becomes console text: a script read from a save or a peer names no other line.
    if (!video_name.empty() && !vs_content_path(video_name.c_str())) {
        // The report needs the refused name, so it comes before the clearing. From then on the
        // block behaves as one with an empty name.
        vs_refuse_name(*this, "video", video_name.c_str());
        video_name = str_shared();
    }
}

// Its "finish" is not cleared here: it fires after the first activation only.
void action_play_video::on_activate() {
    // An empty name, whether authored or refused at load, only logs: no console line, no input
    // capture and no "finish", so whatever waits on that output does not run.
    if (video_name.empty()) {
        log_printf("![G]Action play video is empty");
        return;
    }
    console::instance()->queue("r_video %s", video_name.c_str());
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->catch_video_input();
    finish_once();
}
void action_play_video::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_play_video::copy_from(const action_play_video& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}
