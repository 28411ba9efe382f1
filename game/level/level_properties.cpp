// The level's start properties: the "startup" section of "level.bin" and its saved form, which
// are one list of values read and written by io_properties.
#include <cmath>

#include "ai/covers/cover_lock.h"
#include "core/archive/archive_io.h"
#include "core/console/cmd_base.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/environment/environment_records.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/cgame.h"
#include "sound/manager/sound_manager.h"
#include "urender/front/crender.h"
#include "urender/settings/render_services.h"

void bought_filters_counter::count(uint32_t k) {
    if (k == key) n = uint8_t(n + 1);
}

float bought_filters_counter::factor(uint32_t k, float x) const {
    if (k != key) return 1.0f;
    float r = 1.0f, p = x;
    for (uint32_t e = n; e; e >>= 1) {
        if (e & 1) r *= p;
        p *= p;
    }
    return r;
}

void igame_level::start_track_if_absent() {
    if (start_track.empty() || !g_game) return;
    camera_manager* cams = g_game->records.cameras;
    if (!cams || cams->find_playing(start_track)) return;
    const camera_track* track = cams->library().find(start_track.c_str());
    if (!track || !g_engine.object_create_cb) return;
    auto* p =
        static_cast<camera_track_player*>(g_engine.object_create_cb(make_clsid("CAM_TRACK"), 0xFFFFFFFFu));
    if (!p) return;
    p->state &= camera_controller::base_state_bits;
    p->bind(track);
    p->name = start_track;
    // The keys at the track's very start belong to the level's first frame: they fire now, and
    // the start that follows does not fire them again.
    p->set_time(track->time_start, track->time_start, true);
    cams->add_track(p, -1.0f, 0.0f, weak_ref());
}

void igame_level::add_weapon_item(uobject* entity) {
    uobject_link l;
    l.set(entity);
    if (!entity) {
        l.id = link_no_id;
        l.valid = 0;
    }
    weapon_items.push_back(static_cast<uobject_link&&>(l));
    if (entity) entity->state_flags &= ~2u;
}

namespace {

environment_manager* environments() {
    return g_game ? g_game->records.environments : nullptr;
}

uint32_t now_ms() {
    return g_engine.timer.game_ms;
}

// The values in the startup's order; a reader applies each as it comes.
bool io_properties(archive_stream& ar, igame_level& l) {
    const bool writing = ar.is_writer();
    const archive_string_kind choose = archive_string_kind::choose;
    if (writing || ar.next_key_is(0, "desc_0")) {
        if (environment_manager* m = environments()) {
            m->io_saved(ar, now_ms());
        } else {
            // Without a game object the keys are still read through, to reach what follows.
            environment_manager scratch;
            scratch.io_saved(ar, now_ms());
        }
    }
    if (!writing && !ar.next_key_is(0, "track")) return !ar.failed();
    io(ar, "track", io_tagged(choose, l.start_track));
    if (!writing) l.start_track_if_absent();

    str_shared envmap = writing && g_render ? g_render->envmap() : l.envmap;
    vec4f envmap_factor = writing && g_render ? g_render->envmap_factor() : l.envmap_factor;
    io(ar, "envmap", io_tagged(choose, envmap));
    io(ar, "envmap_factor", io_color(envmap_factor));
    if (!writing) {
        l.envmap = envmap;
        l.envmap_factor = envmap_factor;
        if (g_render) g_render->set_envmap(envmap, envmap_factor, envmap_factor.w);
    }

    io(ar, "color_cube", io_tagged(choose, l.color_cube));
    if (!writing) {
        environment_manager* m = environments();
        cgame* game = g_game;
        if (game && !game->carried_cube[0].empty() && !game->carried_cube[1].empty()) {
            // A transition a saved game was in the middle of goes on where it stood.
            const int32_t left = int32_t(game->carried_cube_end - now_ms());
            if (m) {
                m->set_color_cube(game->carried_cube[0], 0, now_ms());
                m->set_color_cube(game->carried_cube[1], left > 0 ? uint32_t(left) : 0, now_ms());
            }
        } else {
            if (game) {
                game->carried_cube[0].release();
                game->carried_cube[1].release();
            }
            if (m) m->set_color_cube(l.color_cube, 0, now_ms());
        }
    }

    io(ar, "dao_base", l.dao_base);
    if (!writing && g_render) g_render->set_dao_base(l.dao_base);

    view_distance_record* view = render_view_record();
    float distance = writing ? view->distance : l.view_distance;
    io(ar, "view_distance", distance);
    if (!writing) {
        l.view_distance = distance;
        view->distance = view->target = distance;
        view->speed = 0.0f;
    }

    str_shared next = writing ? str_shared(l.next_level.c_str()) : str_shared();
    io(ar, "next_level", io_tagged(choose, next));
    if (!writing) l.next_level = next.c_str() ? next.c_str() : "";

    str_shared music = writing && g_sound ? g_sound->music_theme() : l.back_music;
    io(ar, "back_music", io_tagged(choose, music));
    if (!writing) {
        l.back_music = music;
        if (g_sound && !music.empty()) g_sound->set_background_theme(music, 0.5f, 0.5f, 0.25f);
    }

    uint32_t count = l.weapon_items.size();
    if (!writing) {
        l.weapon_items.free();
    }
    io_array(ar, 0, "weapon_items_link", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        uint16_t id = writing ? l.weapon_items[i].saved_id() : link_no_id;
        io(rec, "items", io_entity_link(id));
        if (writing) return true;
        uobject_link link;
        link.load_id(id);
        return l.weapon_items.push_back(static_cast<uobject_link&&>(link)) != nullptr;
    });
    io(ar, "bought_filters_count", l.bought_filters.n);
    return !ar.failed();
}

} // namespace

uint8_t g_ai_log_covers = 0;

namespace {

cmd_on_off log_covers_var("ai_log_covers", &g_ai_log_covers);

} // namespace

bool igame_level::load_properties(archive_stream& ar) {
    log_printf("loading %s%s", folder.c_str(), level_bin_file);
    level_file covers_file;
    const std::string covers_path = folder + "nav_map.covers";
    if (!folder.empty() && covers_file.open(covers_path)) {
        covers.load_covers(covers_file.data(), covers_file.size(), covers_path.c_str());
        covers.resolve_links();
        // A file this build does not read brings no combat covers either.
        level_file combat_file;
        if (cover_manager::covers_header_ok(covers_file.data(), covers_file.size()) &&
            combat_file.open(folder + "nav_map.human_combat_covers.pc"))
            covers.load_combat_covers(combat_file.data(), combat_file.size());
    }
    covers.load_types();
    if (g_ai_log_covers)
        log_printf("* [ai] covers: %u covers, %u types, %u combat covers", unsigned(covers.count()),
                   unsigned(covers.types().size()), unsigned(covers.combat_covers().size()));
    // In a saved game's flat archive the section is the archive itself.
    ref_ptr<archive_stream> s = ar.open_section(0, "startup");
    if (!s) return true;
    return io_properties(*s, *this);
}

bool igame_level::save_properties(archive_stream& ar) {
    return io_properties(ar, *this);
}

namespace {

// Who holds a cover as saved games keep it: an entity on its way out is saved as holding none.
class level_cover_owners final : public cover_owner_query {
  public:
    kind owner_kind(const weak_ref& owner) const override {
        const ref_counted* r = owner.get<ref_counted>();
        if (!r) return gone;
        const uobject* e = static_cast<const uobject*>(static_cast<const spatial_object*>(r));
        return (e->state_flags & uobject_destroying) ? transient : lasting;
    }
};

} // namespace

void igame_level::save_dynamic(archive_stream& ar) {
    environment.save_state(ar);
    const level_cover_owners owners;
    covers.save_state(ar, g_engine.timer.game_ms, owners);
    // Last, the long-lived effects: they come back by being spawned again.
    particles.save_long(*particle_hooks, ar);
}

bool igame_level::load_dynamic(archive_stream& ar) {
    if (ar.bytes_left(0) == 0) return true; // a save made before the level kept its state there
    environment.load_state(ar);
    const level_cover_owners owners;
    const bool ok = !ar.failed() && covers.load_state(ar, g_engine.timer.game_ms, owners);
    if (!ok) {
        log_printf("! load: the level's saved zones or covers are damaged");
        return false;
    }
    // A save made before the level kept its long effects ends here.
    if (ar.bytes_left(0) == 0) return true;
    if (!particles.load_long(*particle_hooks, ar)) {
        log_printf("! load: the level's saved long effects are damaged");
        return false;
    }
    return true;
}
