// The skeleton instance's own bone operations: the enabled set, the rest pose, subtree refreshes,
// the secondary matrices with their previous copies, binding and cloning.
#include <new>

#include "animation/model/model_resource.h"
#include "animation/skeleton/skeleton.h"

namespace {

// Marks a previous matrix that has not been filled yet. It sits in m[0][0] and is tested with ==,
// so it must be stored and copied unchanged.
constexpr float never_set = 3.4028235e38f;

// Ids from 128 up read as not set and never index past the four words.
bool bit_of(const uint32_t (&set)[4], uint16_t b) {
    return b < 128 && (set[b / 32] & (1u << (b % 32))) != 0;
}

// The inverse bind in row-vector form from its stored transpose.
matrix inverse_bind_matrix(const matrix_43T& ib) {
    matrix inv;
    // The stored form has three rows of four; swapping the indices puts the translation in row 3,
    // and the missing column is filled with 0, 0, 0, 1.
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i)
            inv.m[k][i] = ib.m[i][k];
        inv.m[k][3] = k == 3 ? 1.0f : 0.0f;
    }
    return inv;
}

matrix never_set_matrix() {
    matrix m = matrix::identity();
    m.m[0][0] = never_set;
    return m;
}

} // namespace

// Bits are set only for bones that exist, so the set stays empty without a skeleton.
void skeleton_instance::enable_all_bones() {
    for (uint32_t& w : enabled_)
        w = 0;
    const uint16_t n = skeleton_ ? skeleton_->bone_count() : 0;
    for (uint16_t b = 0; b < n && b < 128; ++b)
        enabled_[b / 32] |= 1u << (b % 32);
}

// The result speaks for the named bone alone; what the recursive calls return is ignored. False
// means an unknown bone or one beyond the 128 bits.
bool skeleton_instance::set_bone_enabled(uint16_t bone, bool on, bool recursive) {
    const skeleton::bone* b = skeleton_ ? skeleton_->bone_at(bone) : nullptr;
    if (!b || bone >= 128) return false;
    if (on)
        enabled_[bone / 32] |= 1u << (bone % 32);
    else
        enabled_[bone / 32] &= ~(1u << (bone % 32));
    if (recursive)
        for (uint8_t c : b->children)
            if (c > bone) set_bone_enabled(c, on, true); // a child listed before its parent is bad data
    return true;
}

namespace {

// The first bone up a locator's or aux bone's chain; bone_none when it reaches none.
uint16_t first_bone_up(const skeleton& s, uint16_t id) {
    // No chain can have more links than there are ids, so this bounds the walk in addition to the
    // check that ids go down.
    const uint32_t limit = uint32_t(s.bone_count()) + s.locator_count() + s.aux_bone_count();
    for (uint32_t guard = 0; guard <= limit; ++guard) {
        if (s.is_bone(id)) return id;
        uint16_t up = bone_none;
        if (const skeleton::locator* l = s.locator_at(id))
            up = l->parent_id;
        else if (const skeleton::aux_bone* a = s.aux_bone_at(id))
            up = a->parent_id;
        // Parents come first: a chain that does not go down in id would never end.
        if (up == bone_none || up >= id) return bone_none;
        id = up;
    }
    return bone_none;
}

} // namespace

// A locator or aux bone has no bit of its own. Switching one switches the bone it hangs on, and
// with it everything else attached to that bone.
bool skeleton_instance::set_enabled(uint16_t id, bool on, bool recursive) {
    if (!skeleton_) return false;
    const uint16_t bone = first_bone_up(*skeleton_, id);
    return bone != bone_none && set_bone_enabled(bone, on, recursive);
}

// Unknown cases count as enabled: no skeleton, a chain that reaches no bone, or a bone past the
// bit set. The test against 128 is needed because bit_of would answer false there.
bool skeleton_instance::is_enabled(uint16_t id) const {
    if (!skeleton_) return true;
    const uint16_t bone = first_bone_up(*skeleton_, id);
    return bone == bone_none || bone >= 128 || bit_of(enabled_, bone);
}

matrix skeleton_instance::rest_bone_matrix(uint16_t bone) const {
    matrix m = matrix::identity();
    const skeleton::bone* b = skeleton_ ? skeleton_->bone_at(bone) : nullptr;
    if (!b) return m;
    m = bone_local_matrix(b->q, b->t);
    // Goes from the bone to its root, adding each parent's local matrix on the right. A parent id
    // not below the bone's own ends the walk, which covers a root and also prevents a loop on bad
    // data.
    for (uint32_t guard = 0; b->parent_id < bone && guard < skeleton_->bone_count(); ++guard) {
        bone = b->parent_id;
        b = skeleton_->bone_at(bone);
        m = matrix_mul(m, bone_local_matrix(b->q, b->t));
    }
    return m;
}

// Without a skeleton this succeeds with an empty list; false means out could not be resized.
bool skeleton_instance::rest_bone_matrices(u_vector<matrix>& out) const {
    const uint16_t n = skeleton_ ? skeleton_->bone_count() : 0;
    if (!out.resize(n)) return false;
    // Parents come before their children, so one pass in id order is the walk from the root down.
    for (uint16_t i = 0; i < n; ++i) {
        const skeleton::bone& b = *skeleton_->bone_at(i);
        const matrix local = bone_local_matrix(b.q, b.t);
        // Same rule as in rest_bone_matrix: a parent id that is not lower makes the bone a root.
        out[i] = b.parent_id < i ? matrix_mul(local, out[b.parent_id]) : local;
    }
    return true;
}

bool skeleton_instance::rest_locator_matrices(u_vector<matrix>& out) const {
    const uint16_t nb = skeleton_ ? skeleton_->bone_count() : 0;
    const uint16_t nl = skeleton_ ? skeleton_->locator_count() : 0;
    u_vector<matrix> bones;
    if (!rest_bone_matrices(bones) || !out.resize(nl)) return false;
    // A locator's parent locator has a lower id, so it is done by the time its children are.
    for (uint16_t k = 0; k < nl; ++k) {
        const skeleton::locator& l = *skeleton_->locator_at(uint16_t(nb + k));
        const matrix local = bone_local_matrix(l.q, l.t);
        // Locator ids follow the bone ids. With 50 bones, locator 3 has id 53: parent 20 is a
        // bone, parent 51 is out[1], and a parent of 53 or more is not used, so the local matrix
        // stands alone.
        if (l.parent_id < nb)
            out[k] = matrix_mul(local, bones[l.parent_id]);
        else if (l.parent_id != bone_none && l.parent_id < nb + k)
            out[k] = matrix_mul(local, out[l.parent_id - nb]);
        else
            out[k] = local;
    }
    return true;
}

// The matrix of the bone itself must already be right: it is only read, and everything below it is
// rebuilt from it. Without locals the descendants take their bind, otherwise their entry in
// locals, which must then cover their ids.
void skeleton_instance::refresh_subtree(uint16_t bone, const bone_local_pose* locals) {
    const skeleton::bone* b = skeleton_ ? skeleton_->bone_at(bone) : nullptr;
    if (!b || bone >= pose_.size()) return;
    for (uint8_t c : b->children) {
        const skeleton::bone* cb = skeleton_->bone_at(c);
        // Requiring a higher id than the parent's keeps the recursion finite even if the child
        // lists form a ring.
        if (!cb || c <= bone || c >= pose_.size()) continue;
        const vec4f q = locals ? vec4f{locals[c].q.x, locals[c].q.y, locals[c].q.z, locals[c].q.w} : cb->q;
        const vec4f t = locals ? locals[c].t : cb->t;
        pose_[c] = matrix_mul(bone_local_matrix(q, t), pose_[bone]);
        refresh_subtree(c, locals);
    }
}

// Only records the wish. The matrix is computed, or set back to identity, by the next
// update_secondary_matrices.
bool skeleton_instance::set_secondary_wanted(uint16_t bone, bool on) {
    if (bone >= 128 || bone >= pose_.size()) return false;
    if (on) {
        // Made on first want: most instances never ask for them.
        if (secondary_.size() != pose_.size()) {
            if (!secondary_.resize(pose_.size()) || !secondary_prev_.resize(pose_.size())) return false;
            for (uint32_t i = 0; i < pose_.size(); ++i) {
                secondary_[i] = matrix::identity();
                // The mark makes the first update fill the previous matrix from the fresh one.
                secondary_prev_[i] = never_set_matrix();
            }
        }
        secondary_wanted_[bone / 32] |= 1u << (bone % 32);
    } else {
        secondary_wanted_[bone / 32] &= ~(1u << (bone % 32));
    }
    return true;
}

void skeleton_instance::update_secondary_matrices(float dt) {
    const uint32_t n = secondary_.size() < 128 ? secondary_.size() : 128;
    if (!n || !skeleton_) return;
    // A rate of 255 is the value for no smoothing, not a very fast one.
    const bool smooth = smoothing_rate_ != 255;
    float f = dt * float(smoothing_rate_);
    // The share of the way covered in this update: rate 10 at dt = 0.016 gives 0.16. The negated
    // test also turns a NaN into 0, and the cap at 1 prevents overshoot.
    f = !(f > 0.0f) ? 0.0f : (f > 1.0f ? 1.0f : f);
    for (uint32_t b = 0; b < n; ++b) {
        const bool now = bit_of(secondary_wanted_, uint16_t(b));
        if (!now) {
            // The reset happens once, in the first update after the bone was switched off; later
            // updates skip it.
            if (bit_of(secondary_wanted_last_, uint16_t(b)))
                secondary_[b] = secondary_prev_[b] = matrix::identity();
            continue;
        }
        // The inverse bind takes a point into the bone's own frame, and the current pose then
        // places it in model space.
        const matrix fresh =
            matrix_mul(inverse_bind_matrix(skeleton_->bone_at(uint16_t(b))->inverse_bind), pose_[b]);
        matrix& cur = secondary_[b];
        // Must come before cur is changed, since it saves the last update's result. On first use
        // both copies get the fresh matrix, so no movement shows between them.
        secondary_prev_[b] = secondary_prev_[b].m[0][0] == never_set ? fresh : cur;
        // A matrix with no translation was never placed (or was reset): easing from it would
        // sweep the bone in from the origin.
        const bool placed = std::fabs(cur.m[3][0]) >= 1e-7f || std::fabs(cur.m[3][1]) >= 1e-7f ||
                            std::fabs(cur.m[3][2]) >= 1e-7f;
        // Each element moves the share f towards the fresh value: from 2 to 6 with f = 0.25 gives
        // 3. The fourth column is constant and left out.
        if (smooth && placed) {
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c)
                    cur.m[r][c] += (fresh.m[r][c] - cur.m[r][c]) * f;
        } else {
            cur = fresh;
        }
    }
    // Copied after the loop, which needs the old set to notice bones that were switched off.
    for (uint32_t w = 0; w < 4; ++w)
        secondary_wanted_last_[w] = secondary_wanted_[w];
}

const matrix& skeleton_instance::secondary_matrix(uint16_t bone) const {
    return bone < secondary_.size() ? secondary_[bone] : matrix::identity();
}

// Gives identity both for a bone without a matrix and for one still carrying the mark;
// previous_secondary_set tells whether a real value is there.
const matrix& skeleton_instance::previous_secondary_matrix(uint16_t bone) const {
    return bone < secondary_prev_.size() && secondary_prev_[bone].m[0][0] != never_set ? secondary_prev_[bone]
                                                                                       : matrix::identity();
}

bool skeleton_instance::previous_secondary_set(uint16_t bone) const {
    return bone < secondary_prev_.size() && secondary_prev_[bone].m[0][0] != never_set;
}

// Puts the instance back to its starting state: all bones enabled, no secondary matrices wanted,
// each pose at its stored rest matrix. The secondary arrays keep their size, so they need no new
// allocation when wanted again.
void skeleton_instance::bind() {
    smoothing_rate_ = 255;
    enable_all_bones();
    for (uint32_t w = 0; w < 4; ++w)
        secondary_wanted_[w] = secondary_wanted_last_[w] = 0;
    const uint32_t n = pose_.size();
    for (uint32_t i = 0; i < n; ++i)
        pose_[i] = skeleton_->bone_at(uint16_t(i))->rest;
    for (uint32_t i = 0; i < secondary_.size(); ++i) {
        secondary_[i] = matrix::identity();
        secondary_prev_[i] = never_set_matrix();
    }
    // The matrix is stored before the two stamps, which use release order: a reader that acquires
    // a new stamp also sees the identity matrix.
    for (uint32_t k = slot_count_; k-- > 0;) {
        slots_[k].store(matrix::identity());
        slots_[k].stamp.store(-1, std::memory_order_release);
        slots_[k].computed.store(-1, std::memory_order_release);
    }
    // Dropping the states makes dynamic_bones_update seed them again from the current matrices, so
    // no velocity carries over.
    dynamic_states_.clear();
    current_frame_ = -1;
    previous_frame_ = 0;
}

// Copies the setup, not the momentary state: this code does not carry over the enabled set, the
// pose or the dynamic states. The caller owns the result, which is null when memory runs out.
skeleton_instance* skeleton_instance::clone() const {
    skeleton_instance* c = new (std::nothrow) skeleton_instance(skeleton_.get(), ids_, variant_);
    if (!c) return nullptr;
    c->bind_model(model_.get(), hit_preset_.get(), extra_name_);
    // bind_model takes the model's tables; a clone keeps the ones this instance was made with.
    c->ids_ = ids_;
    c->services_ = services_;
    return c;
}

bool skeleton_instance::create_facial(facial_factory make, void* context) {
    if (!skeleton_ || skeleton_->facefx().empty() || !make) return false;
    // A factory that returns null leaves the present controller in place, because the new one is
    // set only once it exists.
    facial_controller* f = make(*this, context);
    if (!f) return false;
    set_facial_controller(f);
    return true;
}
