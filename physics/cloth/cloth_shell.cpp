/*
 * Runs one simulated cloth per shell, from a shared model to the vertices its soft mesh shows.
 * create places the particles in the world and adds the cloth to the scene; update then hands
 * results to the mesh and carries out requests left as flags. Placing, fetching and resetting all
 * write buffer_, which is what the mesh receives. suspend takes the cloth out of the scene and
 * reset brings it back at a new place, which lets cloth_shell_cache park a shell and give it to
 * another owner. Particle reads and writes happen under the scene's lock.
 */
#include "physics/cloth/cloth_shell.h"

#include <algorithm>
#include <cmath>

#include "core/compression/half.h"
#include "core/math/matrix.h"
#include "physics/shells/shell_math.h"

uint32_t cloth_capacity(const cloth_model& m) {
    const uint32_t n = m.vertices.size();
    if (!m.capacity_scale_on) return n;
    // Worked in double and capped at 65535: 100 vertices at scale 1.5 give 150, while 1000 at
    // scale 100 give 65535.
    const double want = double(n) * double(m.capacity_scale);
    // A scale below 1 would leave the buffer short of the vertices copied into it.
    if (!(want >= double(n))) return n;
    return want > 65535.0 ? 65535u : uint32_t(want);
}

bool cloth_reset_from_model(uint32_t settings, float distance_sq, bool mesh_has_state) {
    const float limit = (settings & cloth_setting_thin) ? 240.25f : 625.0f;
    // The limits are squared distances, so no root is taken: a thin cloth restarts from its model
    // at 241.75 or more, any other at 626.5 or more. Nearer than that the mesh's own state is
    // carried on, if it has one.
    return !mesh_has_state || distance_sq >= limit + 1.5f;
}

// Pinning is an inverse weight of 0, which the solver cannot move. To unpin, the weight is
// borrowed from the first particle that still has one, since create gives them all the same; with
// none left it is 1.
void cloth_pin(px::cloth_particle* p, uint32_t count, const u_vector<uint16_t>& pinned, bool pin) {
    float free_weight = 1.0f;
    for (uint32_t i = 0; i < count; ++i)
        if (p[i].inv_weight != 0.0f) {
            free_weight = p[i].inv_weight;
            break;
        }
    for (uint16_t i : pinned)
        if (i < count) p[i].inv_weight = pin ? 0.0f : free_weight;
}

cloth_shell::cloth_shell(uint32_t settings, float parameter, float second)
    : settings_(settings), parameter_(parameter), second_(second) {}

cloth_shell::~cloth_shell() {
    if (cloth_) {
        px::scene_write_lock lock(scene_);
        cloth_->release();
    }
}

// Writes the model into buffer_ in world space, leaving the shared model untouched because v is a
// copy. Vectors are rows, so the translation is the matrix's fourth row. The second vector is a
// direction: it is turned but neither moved nor divided by w.
void cloth_shell::place(const matrix& owner) {
    const uint32_t n = model_->vertices.size();
    for (uint32_t i = 0; i < n; ++i) {
        cloth_vertex v = model_->vertices[i];
        const vec3f& p = v.position;
        const float x = p.x * owner[0][0] + p.y * owner[1][0] + p.z * owner[2][0] + owner[3][0];
        const float y = p.x * owner[0][1] + p.y * owner[1][1] + p.z * owner[2][1] + owner[3][1];
        const float z = p.x * owner[0][2] + p.y * owner[1][2] + p.z * owner[2][2] + owner[3][2];
        float w = p.x * owner[0][3] + p.y * owner[1][3] + p.z * owner[2][3] + owner[3][3];
        if (w == 0.0f) w = 1.0f;
        // p refers to v.position, so x, y, z and w all have to be computed before this assignment.
        v.position = {x / w, y / w, z / w};
        const vec3f& s = v.second;
        v.second = {s.x * owner[0][0] + s.y * owner[1][0] + s.z * owner[2][0],
                    s.x * owner[0][1] + s.y * owner[1][1] + s.z * owner[2][1],
                    s.x * owner[0][2] + s.y * owner[1][2] + s.z * owner[2][2]};
        buffer_[i] = v;
    }
}

bool cloth_shell::create(px::physics& sdk, px::scene& scene, const cloth_model& model, const uint8_t* fabric,
                         size_t size, const matrix& owner, const u_vector<uint16_t>& pinned) {
    // Kept by address and read again by update and reset, so the model has to outlive the shell.
    // It also has to be set before place, which reads it.
    model_ = &model;
    scene_ = &scene;
    count_ = model.vertices.size();
    capacity_ = cloth_capacity(model);
    if (!buffer_.resize(capacity_) || !indices_.assign(model.indices.begin(), model.indices.end()))
        return false;
    // The capacity can exceed the vertex count; place fills only the first count_ entries, so the
    // spare ones are cleared here.
    std::fill(buffer_.begin(), buffer_.end(), cloth_vertex{});
    pinned_.assign(pinned.begin(), pinned.end());
    place(owner);
    // For a shortest edge of 0.2 the thickness is 0.18 and the inverse weight 1 / 0.0324, about
    // 30.9. A thin cloth ignores the edge and gets about 100.
    const float thickness = (settings_ & cloth_setting_thin) ? 0.1f : 0.9f * model.shortest_edge;
    // Inverse weight 1 / (b a^2): a the thickness, b the density (1).
    const float inv = thickness > 0 ? 1.0f / (thickness * thickness) : 1.0f;
    u_vector<px::cloth_particle> parts;
    if (!parts.resize(count_)) return false;
    for (uint32_t i = 0; i < count_; ++i)
        parts[i] = {{buffer_[i].position.x, buffer_[i].position.y, buffer_[i].position.z}, inv};
    // The particles already carry world positions from place, so the cloth's own pose is left at
    // its default.
    cloth_ = sdk.create_cloth({}, fabric, size, parts.data(), count_, px::cloth_gravity | px::cloth_bending);
    if (!cloth_) return false;
    cloth_->user_data = this;
    {
        px::scene_write_lock lock(&scene);
        scene.add_cloth(*cloth_);
    }
    // Pinning is left to the first update, which delivers the mesh before it handles requests.
    if (settings_ & cloth_setting_pin) flags |= cloth_pin_pending;
    flags |= cloth_refresh | cloth_was_sleeping;
    flags &= ~cloth_bounds_given;
    return true;
}

void cloth_shell::hit(const hit_desc& h) {
    // There is one slot: a second hit before the next update replaces the first.
    impulse_ = h;
    flags |= cloth_impulse_pending;
}

void cloth_shell::pin(bool on) {
    if (!cloth_) return;
    u_vector<px::cloth_particle> p;
    if (!p.resize(count_)) return;
    px::scene_write_lock lock(scene_);
    // The current particles are read back first so that only the weights change and the cloth
    // stays where the simulation has brought it.
    cloth_->get_particles(p.data());
    cloth_pin(p.data(), count_, pinned_, on);
    cloth_->set_particles(p.data(), count_);
}

void cloth_shell::apply_impulse(uint32_t frame) {
    if (impulse_.flags & hit_flag_positioned) return; // an area hit pushes no cloth
    const uint32_t particle = impulse_.bone;
    if (particle >= count_) return; // the hit names no particle of this cloth
    const normal16_vec d = normal16_unpack(impulse_.direction);
    const float k = impulse_.impulse / (impulse_divisor != 0 ? impulse_divisor : 1.0f);
    u_vector<px::quat> a;
    if (!a.resize(count_)) return;
    px::scene_write_lock lock(scene_);
    // A sleeping cloth starts from zeros; an awake one keeps the accelerations already acting on
    // its other particles.
    if (cloth_->is_sleeping())
        std::fill(a.begin(), a.end(), px::quat{0, 0, 0, 0});
    else
        cloth_->get_accelerations(a.data());
    a[particle] = {d.x * k, d.y * k, d.z * k, 0};
    cloth_->set_accelerations(a.data(), count_);
    // The push is temporary: applied in frame 100, it is cleared by the update of frame 102.
    pending_.push_back({frame + 2, particle});
}

// Copies the simulated positions into buffer_ and rebuilds the normals. Face normals are brought
// to unit length before they are summed, so a large triangle weighs no more than a small one. The
// arrays are sized before buffer_ is written, so a failed allocation leaves the last result in
// place.
void cloth_shell::fetch() {
    u_vector<px::cloth_particle> p;
    if (!p.resize(count_)) return;
    {
        px::scene_read_lock lock(scene_);
        cloth_->get_particles(p.data());
    }
    u_vector<vec3f> normal;
    u_vector<uint32_t> last;
    if (!normal.resize(count_) || !last.resize(count_)) return;
    std::fill(normal.begin(), normal.end(), vec3f{0, 0, 0});
    std::fill(last.begin(), last.end(), 0u);
    u_vector<vec3f> faces;
    const uint32_t triangles = indices_.size() / 3;
    if (!faces.resize(triangles)) return;
    for (uint32_t t = 0; t < triangles; ++t) {
        const uint16_t* c = &indices_[t * 3];
        auto at = [&](uint16_t i) { return vec3f{p[i].position.x, p[i].position.y, p[i].position.z}; };
        vec3f n = cross(at(c[1]) - at(c[0]), at(c[2]) - at(c[0]));
        const float len = length(n);
        if (len > 0) n = n * (1.0f / len);
        faces[t] = n;
        for (int k = 0; k < 3; ++k) {
            normal[c[k]] = normal[c[k]] + n;
            last[c[k]] = t;
        }
    }
    for (uint32_t i = 0; i < count_; ++i) {
        const float len = length(normal[i]);
        // Opposite faces can cancel, as (0,0,1) and (0,0,-1) do; the particle then takes the
        // normal of the last triangle that used it. A particle in no triangle gets the first
        // face's.
        const vec3f n = len > 0 ? normal[i] * (1.0f / len) : (triangles ? faces[last[i]] : vec3f{0, 0, 0});
        buffer_[i].position = {p[i].position.x, p[i].position.y, p[i].position.z};
        buffer_[i].second = n;
    }
}

void cloth_shell::update(uint32_t frame, cloth_soft_mesh& mesh) {
    if (!cloth_ || (flags & cloth_suspended)) return;
    bool sleeping;
    {
        px::scene_read_lock lock(scene_);
        sleeping = cloth_->is_sleeping();
    }
    // A sleeping cloth whose mesh has already been delivered does not move, so the fetch is
    // skipped unless someone asked for a refresh.
    if (!(flags & cloth_bounds_given) || !sleeping) flags |= cloth_refresh;
    vec3f lo = model_->bounds_min, hi = model_->bounds_max;
    if (flags & cloth_bounds_given) {
        // Later frames hand the bounds centred on their middle.
        const vec3f c = (lo + hi) * 0.5f;
        lo = lo - c;
        hi = hi - c;
    }
    if (flags & cloth_refresh) {
        flags &= ~cloth_refresh;
        fetch();
        mesh.take(buffer_.data(), count_, indices_.data(), indices_.size(), lo, hi);
        flags |= cloth_bounds_given;
    }
    if (sleeping != ((flags & cloth_was_sleeping) != 0)) flags ^= cloth_was_sleeping;
    if (pending_.size()) {
        u_vector<px::quat> a;
        if (a.resize(count_)) {
            px::scene_write_lock lock(scene_);
            if (sleeping)
                std::fill(a.begin(), a.end(), px::quat{0, 0, 0, 0});
            else
                cloth_->get_accelerations(a.data());
            // Compacts in place: kept never passes i, so no unread entry is overwritten. With
            // frames 10, 11, 10 at frame 10, two pushes are zeroed and only 11 remains.
            uint32_t kept = 0;
            bool dropped = false;
            for (uint32_t i = 0; i < pending_.size(); ++i) {
                if (pending_[i].frame == frame) {
                    a[pending_[i].particle] = {0, 0, 0, 0};
                    dropped = true;
                } else {
                    pending_[kept++] = pending_[i];
                }
            }
            if (dropped) {
                cloth_->set_accelerations(a.data(), count_);
                while (pending_.size() > kept)
                    pending_.pop_back();
            }
        }
    }
    // Requests run in a fixed order, so the later of a pair wins: sleep and wake together end
    // awake, pin and unpin together end free. No scene lock is held between the steps, as pin and
    // apply_impulse take it themselves.
    if (flags & cloth_sleep_pending) {
        flags &= ~cloth_sleep_pending;
        px::scene_write_lock lock(scene_);
        if (cloth_->get_scene()) cloth_->put_to_sleep();
    }
    if (flags & cloth_wake_pending) {
        flags &= ~cloth_wake_pending;
        px::scene_write_lock lock(scene_);
        cloth_->wake_up();
    }
    if (flags & cloth_pin_pending) {
        flags &= ~cloth_pin_pending;
        pin(true);
    }
    if (flags & cloth_unpin_pending) {
        flags &= ~cloth_unpin_pending;
        pin(false);
    }
    if (flags & cloth_impulse_pending) {
        flags &= ~cloth_impulse_pending;
        apply_impulse(frame);
    }
}

void cloth_shell::suspend() {
    if (!cloth_) return;
    px::scene_write_lock lock(scene_);
    if (pending_.size()) {
        u_vector<px::quat> zero;
        if (zero.resize(count_)) {
            // Pushes still waiting to be cleared would otherwise stay on the cloth and act on its
            // next owner; the requests dropped below would do the same.
            std::fill(zero.begin(), zero.end(), px::quat{0, 0, 0, 0});
            cloth_->set_accelerations(zero.data(), count_);
        }
        pending_.clear();
    }
    flags &= ~(cloth_sleep_pending | cloth_wake_pending | cloth_replace_pending | cloth_pin_pending |
               cloth_unpin_pending | cloth_impulse_pending);
    cloth_->user_data = nullptr;
    if (scene_) scene_->remove_cloth(*cloth_);
    cloth_->put_to_sleep();
    flags |= cloth_suspended;
}

void cloth_shell::reset(const matrix& owner, float camera_distance_sq, cloth_soft_mesh& mesh) {
    if (!cloth_) return;
    flags &= ~cloth_bounds_given;
    const cloth_vertex* state = mesh.simulated();
    if (cloth_reset_from_model(settings_, camera_distance_sq, state != nullptr)) {
        indices_.assign(model_->indices.begin(), model_->indices.end());
        place(owner);
    } else {
        std::copy(state, state + count_, buffer_.begin());
    }
    u_vector<px::cloth_particle> p;
    if (!p.resize(count_)) return;
    px::scene_write_lock lock(scene_);
    // Read first to keep the inverse weights, since only the positions are replaced below.
    cloth_->get_particles(p.data());
    for (uint32_t i = 0; i < count_; ++i)
        p[i].position = {buffer_[i].position.x, buffer_[i].position.y, buffer_[i].position.z};
    cloth_->set_particles(p.data(), count_);
    if (scene_) scene_->add_cloth(*cloth_);
    cloth_->user_data = this;
    if (settings_ & cloth_setting_pin) {
        cloth_pin(p.data(), count_, pinned_, true);
        cloth_->set_particles(p.data(), count_);
    }
    flags |= cloth_refresh | cloth_was_sleeping;
    flags &= ~(cloth_bounds_given | cloth_suspended);
    mesh.reset();
}

void cloth_shell_cache::park(cloth_shell* s, const cloth_model* model) {
    if (!s) return;
    s->suspend();
    parked_.push_back({s, model});
}

// Hands out a parked shell of the same model, or null. Thin shells match any thin request,
// whatever their other settings or parameter; otherwise the settings must be equal and the
// parameters within 0.01, so 0.500 serves 0.508 but not 0.520. The shell is still suspended, and
// update does nothing until reset has run.
cloth_shell* cloth_shell_cache::take(const cloth_model* model, uint32_t settings, float parameter) {
    for (uint32_t i = 0; i < parked_.size(); ++i) {
        const entry& e = parked_[i];
        if (e.model != model) continue;
        const uint32_t w = e.shell->settings_word();
        const bool both_thin = (w & cloth_setting_thin) && (settings & cloth_setting_thin);
        const bool same = w == settings && std::fabs(e.shell->parameter() - parameter) <= 0.01f;
        if (!both_thin && !same) continue;
        // Copied out before the entry is overwritten, because e refers to that slot.
        cloth_shell* s = e.shell;
        parked_[i] = parked_[parked_.size() - 1]; // the last entry moves into its place
        parked_.pop_back();
        return s;
    }
    return nullptr;
}
