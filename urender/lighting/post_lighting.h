// What the post-lighting stage works out before it records anything: the viewer's lamp as the
// forward shaders read it (its view-space place and reach, its colour with the specular factor, the
// shadow lookup from view space), the one texture the lamp projects ("$pl_light"), and the faded
// portals' triangles. Pure functions and small state, any thread that owns the objects.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/matrix.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"

class light_instance;
class render_light;
class portal;
class texture;
struct portal_query_entry;

// The light of the entity the frame is viewed from (the player's lamp), which the game installs at
// its start-up; asked once a frame on the recording thread.
class viewer_light_source {
  public:
    // The viewer's light, kept alive for the caller by `hold`; null when the viewer has none.
    virtual render_light* viewer_light(ref_ptr<ref_counted>& hold) = 0;

  protected:
    ~viewer_light_source() = default;
};
void render_set_viewer_light(viewer_light_source* s);
viewer_light_source* render_get_viewer_light();

class render_cmd_list;

// What the HUD manager and the UI manager draw in 3D at the end of the post-lighting stage, each
// installed by its owner; asked once a frame on the recording thread.
class hud_3d_items {
  public:
    // With the frame camera's view and projection recorded (and given).
    virtual void draw_3d_items(render_cmd_list& list, const matrix& view, const matrix& projection) = 0;

  protected:
    ~hud_3d_items() = default;
};
class ui_3d_parts {
  public:
    // With the frame camera's view and projection recorded and m_screen the render size's.
    virtual void draw_3d_parts(render_cmd_list& list, const matrix& view, const matrix& projection) = 0;

  protected:
    ~ui_3d_parts() = default;
};
// What the game draws over the lit image in the post-lighting stage, installed at its start-up:
// its two drawing objects, one before and one after the clouds; the level's visuals; the level's
// first-person items, drawn in the near depth range (0 to 0.04). Each may file render items in the
// frame's late list, drawn after them between the raised and the restored ambient; an item's
// transform must stay alive until the stage ends. Asked once a frame on the recording thread.
struct render_item;
struct post_lighting_frame {
    render_cmd_list* list = nullptr;
    matrix view = matrix::identity();
    matrix projection = matrix::identity();
    u_vector<render_item>* late = nullptr;
};
class post_lighting_hooks {
  public:
    virtual void before_clouds(post_lighting_frame& f) = 0;
    virtual void after_clouds(post_lighting_frame& f) = 0;
    virtual void draw_visuals(post_lighting_frame& f) = 0;
    virtual void draw_first_person(post_lighting_frame& f) = 0;

  protected:
    ~post_lighting_hooks() = default;
};
void render_set_post_lighting_hooks(post_lighting_hooks* h);
post_lighting_hooks* render_get_post_lighting_hooks();

// The front end's flag word: bit 2 the colour passes over the lit image are recording, bit 3 the
// shadow views are (depth alone).
enum : uint32_t {
    front_flag_colour = 0x4,
    front_flag_shadows = 0x8,
};
// The depth range of the first-person items: in front of everything the scene wrote.
constexpr float first_person_depth_max = 0.04f;

void render_set_hud_3d_items(hud_3d_items* h);
hud_3d_items* render_get_hud_3d_items();
void render_set_ui_3d_parts(ui_3d_parts* u);
ui_3d_parts* render_get_ui_3d_parts();

// Constant rows the lamp writes: Ldynamic_pos, Ldynamic_color and m_shadow.
enum : uint32_t {
    player_light_position_row = 33,
    player_light_colour_row = 34,
    player_light_shadow_row = 37,
};

struct player_light_inputs {
    uint32_t flags = 0;        // the light's record flags (enabled, specular from alpha)
    vec3f position{0, 0, 0};   // world
    float range = 0.0f;        // metres
    vec4f colour{0, 0, 0, 0};  // as lit this frame
    float importance = 1.0f;   // the fade by distance, cached by the light server
    float lshadowed = 1.0f;    // "r_lshadowed"
    float latt_factor = 0.96f; // "r_latt_factor"
    float desaturate = 0.0f;   // "r_ldesaturate"
    float specular = 1.0f;     // "r_specular"
    uint32_t quality = 0;
    matrix view = matrix::identity();   // the camera's
    matrix shadow = matrix::identity(); // the light's shadow view-projection
};
struct player_light_values {
    vec4f position{0, 0, 0, 0}; // view space; w 1 / (latt_factor x range)^2
    vec4f colour{0, 0, 0, 0};   // zero while the light is off; w the specular factor
    matrix shadow = matrix::identity();
};
// False (nothing to write) when the reach is zero or not a number: such a lamp lights nothing and
// would divide by zero.
bool player_light_constants(const player_light_inputs& in, player_light_values& out);

// Where "$pl_light" gets its picture: the texture manager in the game, a table in tests.
class player_light_textures {
  public:
    virtual texture* player_light_alias() = 0;
    // The projected texture by name, asked to load (null: none of that name).
    virtual texture* projected(const char* name) = 0;

  protected:
    ~player_light_textures() = default;
};

// Remembers the lamp whose texture "$pl_light" shows, with a reference, so that a new light at a
// freed one's address is never taken for it.
class player_light_texture {
  public:
    player_light_texture() = default;
    player_light_texture(const player_light_texture&) = delete;
    player_light_texture& operator=(const player_light_texture&) = delete;
    ~player_light_texture() { forget(); }

    // A light other than the last one: "$pl_light" shows its projected texture when it names one
    // (a light without one leaves the last picture), and it becomes the last one. True when
    // "$pl_light" was given a picture.
    bool bind(light_instance& l, player_light_textures& t);
    // Drops the reference (level unload, shutdown).
    void forget();
    const light_instance* last() const { return last_; }
    uint32_t binds() const { return binds_; }

  private:
    light_instance* last_ = nullptr;
    uint32_t binds_ = 0;
};

// One vertex of the faded portals: a position and the colour packed as a, r, g, b from the top
// byte down.
struct portal_fade_vertex {
    float x, y, z;
    uint32_t colour;
};
static_assert(sizeof(portal_fade_vertex) == 16);

// The colour of a faded portal: the game's ambient colour over 3, its alpha from the fade
// distance d between e (opaque) and s (transparent).
uint32_t portal_fade_colour(const vec3f& ambient, float d, float s, float e);

// Orders the entries by fade distance, largest first (Shell sort, gaps 1, 4, 13, ...).
void portal_fade_sort(portal_query_entry* entries, uint32_t count);

// The triangles of the sorted entries, each portal a fan from its first corner; entries naming no
// portal of the level (or one of fewer than three corners) add none. Answers the vertices written
// (at most `capacity`, whole triangles).
uint32_t portal_fade_triangles(const portal_query_entry* entries, uint32_t count, const portal* portals,
                               uint32_t portal_count, const vec3f& ambient, float s, float e,
                               portal_fade_vertex* out, uint32_t capacity);
// 3 x (corners - 2) summed over the entries.
uint32_t portal_fade_vertex_count(const portal_query_entry* entries, uint32_t count, const portal* portals,
                                  uint32_t portal_count);
