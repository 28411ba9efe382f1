/*
 * Turns a byte image into an actor's tables of bones and animations, writes such images, and
 * samples keyframed tracks into per-bone states. The loader checks counts, bone numbers and key
 * order once, so sampling can rely on them. An instance points at its actor and its play list
 * points into the actor's animations, so the actor must outlive it. Playing stamps an entry with
 * the time of the last tick; each tick drops finished entries, writes the reference pose and lets
 * the remaining tracks overwrite it. Public methods take a non-recursive lock, so the helpers they
 * share must not take it again.
 */
#include "platform/face/face_kit.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace plat::face {

namespace {

constexpr char magic[4] = {'O', 'F', 'X', 'A'};

// Bounded little-endian reads: a read past the end marks the cursor bad and yields zeros.
struct cursor {
    // The cursor borrows the caller's bytes; p and left move together, so p + left stays the end
    // of the input.
    const uint8_t* p;
    size_t left;
    bool bad = false;
    bool take(void* out, size_t n) {
        // Once bad is set it stays set, so a caller may make several reads in a row and test the
        // flag once afterwards. The output is still zeroed on failure, so the integer readers
        // never assemble uninitialised bytes.
        if (bad || n > left) {
            bad = true;
            std::memset(out, 0, n);
            return false;
        }
        std::memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    uint16_t u16() {
        uint8_t b[2];
        take(b, 2);
        return uint16_t(b[0] | b[1] << 8);
    }
    uint32_t u32() {
        uint8_t b[4];
        take(b, 4);
        // Each byte is widened before its shift: an unsigned byte promotes to int, and a top byte
        // of 0x80 or more shifted by 24 would not fit there.
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    float f32() {
        const uint32_t u = u32();
        float f;
        std::memcpy(&f, &u, 4);
        // Non-finite values would poison every blend they enter.
        return std::isfinite(f) ? f : 0.0f;
    }
    std::string text() {
        const uint16_t n = u16();
        // The length is tested against what is left before the string is built, so a damaged
        // length can make it copy at most the bytes that exist.
        if (bad || n > left) {
            bad = true;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
};

// Appends in the byte order the cursor reads, whatever the host's own order. Only text can fail,
// when the string is longer than its 16-bit length can say; it then appends nothing.
struct writer {
    std::vector<uint8_t>& out;
    void u16(uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    }
    void f32(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        u32(u);
    }
    bool text(const std::string& s) {
        if (s.size() > 0xFFFF) return false;
        u16(uint16_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
        return true;
    }
};

// In double, so keys near the float range cannot overflow; t lies in [0, 1], so the result does not.
float lerp(float a, float b, double t) {
    return float(double(a) + (double(b) - double(a)) * t);
}

} // namespace

// What an actor owns: the parsed description, which stays unchanged after loading, and one
// caller-set index per bone, in the same order as desc.bones.
struct actor_data {
    actor_desc desc;
    std::vector<uint32_t> bone_index;
};

// Wraps the data in a class so that the header can hand out pointers to a type it only declares.
class actor {
  public:
    actor_data d;
};

// One started animation. The pointer leads into the owning actor's description and is good only
// while that actor lives. Subtracting started from the kit time gives the animation's own clock:
// started at kit time 10 with a start time of -0.5, it holds 10.5, and the clock reads -0.5 at
// once.
struct playing {
    uint32_t id;
    const animation_desc* anim;
    float started; // kit time at which the animation's own time 0 falls
};

class instance {
  public:
    explicit instance(actor* a) : owner(a) {}
    actor* owner;
    // Kept in the order of starting, which tick relies on when several animations drive one bone.
    std::vector<playing> active;
    float now = 0.0f;
    // Never 0 when an id is handed out, because play returns 0 for an animation it cannot find.
    uint32_t next_id = 1;
};

// Checks go along with the writing, so after a false return out holds the part written so far and
// must not be used. Every count is checked against 0xFFFF before it is narrowed, since a cut-off
// count would make the reader lose its place.
bool face_actor_write(const actor_desc& d, std::vector<uint8_t>& out) {
    out.clear();
    writer w{out};
    for (const char c : magic)
        out.push_back(uint8_t(c));
    w.u32(file_version);
    if (d.bones.size() > 0xFFFF || d.groups.size() > 0xFFFF) return false;
    w.u16(uint16_t(d.bones.size()));
    for (const bone_desc& b : d.bones) {
        if (!w.text(b.name)) return false;
        for (float v : b.rotation)
            w.f32(v);
        for (float v : b.position)
            w.f32(v);
    }
    w.u16(uint16_t(d.groups.size()));
    for (const group_desc& g : d.groups) {
        if (!w.text(g.name) || g.animations.size() > 0xFFFF) return false;
        w.u16(uint16_t(g.animations.size()));
        for (const animation_desc& a : g.animations) {
            if (!w.text(a.name) || a.tracks.size() > 0xFFFF) return false;
            w.f32(a.start_time);
            w.f32(a.duration);
            w.u16(uint16_t(a.tracks.size()));
            for (const track_desc& t : a.tracks) {
                if (t.bone >= d.bones.size() || t.keys.size() > 0xFFFF) return false;
                w.u16(t.bone);
                w.u16(uint16_t(t.keys.size()));
                for (const key_desc& k : t.keys) {
                    w.f32(k.time);
                    for (float v : k.position)
                        w.f32(v);
                    for (float v : k.rotation)
                        w.f32(v);
                    for (float v : k.scale)
                        w.f32(v);
                    w.f32(k.weight);
                }
            }
        }
    }
    return true;
}

namespace {

// Each key is 48 bytes: a count larger than the bytes left is refused before anything is sized.
constexpr size_t key_bytes = 12 * 4;

// Fills d in the order face_actor_write emits. On false, d may be partly filled, and load_actor
// then discards the whole actor. Each count is checked against the smallest size its records can
// have before the vector is resized, so a few damaged bytes cannot ask for a huge list.
bool parse(const uint8_t* data, size_t size, actor_desc& d) {
    cursor c{data, size};
    char m[4];
    c.take(m, 4);
    // The version is read only after the magic matched. A file that ends inside it yields 0 there,
    // which differs from file_version and is refused too.
    if (c.bad || std::memcmp(m, magic, 4) != 0 || c.u32() != file_version) return false;
    const uint16_t bones = c.u16();
    // A bone takes at least 30 bytes: 2 for the name's length, 16 for the rotation and 12 for the
    // position. A count of 100 with 2,999 bytes left is therefore refused. The factors for groups
    // (4), animations (12) and tracks (4) are found the same way, with empty names and lists.
    if (c.bad || size_t(bones) * 30 > c.left) return false;
    d.bones.resize(bones);
    for (bone_desc& b : d.bones) {
        b.name = c.text();
        for (float& v : b.rotation)
            v = c.f32();
        for (float& v : b.position)
            v = c.f32();
    }
    const uint16_t groups = c.u16();
    if (c.bad || size_t(groups) * 4 > c.left) return false;
    d.groups.resize(groups);
    for (group_desc& g : d.groups) {
        g.name = c.text();
        const uint16_t anims = c.u16();
        if (c.bad || size_t(anims) * 12 > c.left) return false;
        g.animations.resize(anims);
        for (animation_desc& a : g.animations) {
            a.name = c.text();
            a.start_time = c.f32();
            a.duration = c.f32();
            const uint16_t tracks = c.u16();
            if (c.bad || size_t(tracks) * 4 > c.left) return false;
            a.tracks.resize(tracks);
            for (track_desc& t : a.tracks) {
                t.bone = c.u16();
                const uint16_t keys = c.u16();
                if (c.bad || t.bone >= bones || size_t(keys) * key_bytes > c.left) return false;
                t.keys.resize(keys);
                // Starting below every finite time lets the first key have any time, negative ones
                // included. Equal times pass the order test as well.
                float last = -INFINITY;
                for (key_desc& k : t.keys) {
                    k.time = c.f32();
                    for (float& v : k.position)
                        v = c.f32();
                    for (float& v : k.rotation)
                        v = c.f32();
                    for (float& v : k.scale)
                        v = c.f32();
                    k.weight = c.f32();
                    // Keys out of order cannot be searched.
                    if (k.time < last) return false;
                    last = k.time;
                }
            }
        }
    }
    // Catches a short read after the last count check, such as in the floats of the final key.
    return !c.bad;
}

// The track's value at t: held before the first and after the last key, linear between (the
// rotation normalised).
void sample(const track_desc& t, float time, bone_state& out) {
    const std::vector<key_desc>& k = t.keys;
    // A track without keys leaves out as it was, which in tick is the reference pose or an earlier
    // animation's result.
    if (k.empty()) return;
    size_t hi = 0;
    // Stops at the first key later than time. Before the first key, both a and b become key 0;
    // after the last, both become the last key, so the span is 0 and the value is held. Among keys
    // of equal time the last one counts, as the search passes them all.
    while (hi < k.size() && k[hi].time <= time)
        ++hi;
    const key_desc& a = k[hi ? hi - 1 : 0];
    const key_desc& b = k[hi < k.size() ? hi : k.size() - 1];
    const double span = double(b.time) - double(a.time);
    double f = span > 0.0 ? (double(time) - double(a.time)) / span : 0.0;
    f = f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f;
    for (int i = 0; i < 3; ++i) {
        out.position[i] = lerp(a.position[i], b.position[i], f);
        out.scale[i] = lerp(a.scale[i], b.scale[i], f);
    }
    // The shorter way round.
    double dot = 0.0;
    for (int i = 0; i < 4; ++i)
        dot += double(a.rotation[i]) * double(b.rotation[i]);
    // A quaternion and its negative describe the same rotation. With a negative dot product, b is
    // flipped so that the blend does not take the long way or pass near zero length.
    const float sign = dot < 0.0 ? -1.0f : 1.0f;
    double q[4], len = 0.0;
    for (int i = 0; i < 4; ++i) {
        q[i] = double(a.rotation[i]) + (double(sign * b.rotation[i]) - double(a.rotation[i])) * f;
        len += q[i] * q[i];
    }
    len = std::sqrt(len);
    // A blend of zero length has no direction to normalise, so the identity rotation, x y z 0 and
    // w 1, is written instead.
    for (int i = 0; i < 4; ++i)
        out.rotation[i] = len > 0.0 && std::isfinite(len) ? float(q[i] / len) : (i == 3 ? 1.0f : 0.0f);
    out.weight = lerp(a.weight, b.weight, f);
}

} // namespace

kit::~kit() {
    shutdown();
}

bool kit::startup(const alloc_policy& policy) {
    std::lock_guard<std::mutex> hold(lock_);
    if (policy.type != 2 || !policy.allocate || !policy.free) return false;
    // The policy is kept past shutdown, because actors and instances destroyed later still give
    // their memory back through it.
    policy_ = policy;
    started_ = true;
    return true;
}

void kit::shutdown() {
    std::lock_guard<std::mutex> hold(lock_);
    // Only load_actor looks at this flag; queries, playback and destruction go on working for
    // existing objects.
    started_ = false;
}

bool kit::started() const {
    return started_;
}

void* kit::allocate(size_t size) {
    return policy_.allocate ? policy_.allocate(policy_.user, size) : nullptr;
}

void kit::release(void* p, size_t size) {
    if (p && policy_.free) policy_.free(policy_.user, p, size);
}

// Called with the lock held, so the policy's allocate must not call back into the kit; the same
// goes for free in unmake.
template <class T, class... A> T* kit::make(A&&... args) {
    void* m = allocate(sizeof(T));
    return m ? new (m) T(std::forward<A>(args)...) : nullptr;
}

// Ends the object's life before its memory goes back, and passes the same sizeof(T) that make
// asked for, so the policy sees matching sizes. Null is ignored.
template <class T> void kit::unmake(T* p) {
    if (!p) return;
    p->~T();
    release(p, sizeof(T));
}

actor* kit::load_actor(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_ || !data) return nullptr;
    actor* a = make<actor>();
    if (!a) return nullptr;
    if (!parse(data, size, a->d.desc)) {
        unmake(a);
        return nullptr;
    }
    a->d.bone_index.assign(a->d.desc.bones.size(), 0xFFFFFFFFu);
    return a;
}

void kit::destroy_actor(actor* a) {
    std::lock_guard<std::mutex> hold(lock_);
    unmake(a);
}

uint32_t kit::bone_count(const actor* a) {
    std::lock_guard<std::mutex> hold(lock_);
    return a ? uint32_t(a->d.desc.bones.size()) : 0;
}

// The pointer leads into the actor's own string and holds until the actor is destroyed.
const char* kit::bone_name(const actor* a, uint32_t bone) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!a || bone >= a->d.desc.bones.size()) return nullptr;
    return a->d.desc.bones[bone].name.c_str();
}

bool kit::bone_reference(const actor* a, uint32_t bone, float rotation_wxyz[4], float position[3]) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!a || bone >= a->d.desc.bones.size()) return false;
    const bone_desc& b = a->d.desc.bones[bone];
    std::memcpy(rotation_wxyz, b.rotation, sizeof b.rotation);
    std::memcpy(position, b.position, sizeof b.position);
    return true;
}

void kit::set_bone_index(actor* a, uint32_t bone, uint32_t index) {
    std::lock_guard<std::mutex> hold(lock_);
    if (a && bone < a->d.bone_index.size()) a->d.bone_index[bone] = index;
}

uint32_t kit::bone_index(const actor* a, uint32_t bone) {
    std::lock_guard<std::mutex> hold(lock_);
    return a && bone < a->d.bone_index.size() ? a->d.bone_index[bone] : 0xFFFFFFFFu;
}

namespace {

// Expects a non-null actor and the lock held by the caller. Among groups of equal name the first
// wins.
int32_t group_of(const actor* a, const char* name) {
    const std::vector<group_desc>& g = a->d.desc.groups;
    if (!name || !*name) return g.empty() ? -1 : 0;
    for (size_t i = 0; i < g.size(); ++i)
        if (g[i].name == name) return int32_t(i);
    return -1;
}

const animation_desc* animation_of(const actor* a, int32_t group, const char* name) {
    if (group < 0 || size_t(group) >= a->d.desc.groups.size() || !name) return nullptr;
    for (const animation_desc& x : a->d.desc.groups[size_t(group)].animations)
        if (x.name == name) return &x;
    return nullptr;
}

} // namespace

uint32_t kit::group_count(const actor* a) {
    std::lock_guard<std::mutex> hold(lock_);
    return a ? uint32_t(a->d.desc.groups.size()) : 0;
}

const char* kit::group_name(const actor* a, int32_t group) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!a || group < 0 || size_t(group) >= a->d.desc.groups.size()) return nullptr;
    return a->d.desc.groups[size_t(group)].name.c_str();
}

uint32_t kit::animation_count(const actor* a, int32_t group) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!a || group < 0 || size_t(group) >= a->d.desc.groups.size()) return 0;
    return uint32_t(a->d.desc.groups[size_t(group)].animations.size());
}

const char* kit::animation_name(const actor* a, int32_t group, uint32_t index) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!a || group < 0 || size_t(group) >= a->d.desc.groups.size()) return nullptr;
    const std::vector<animation_desc>& list = a->d.desc.groups[size_t(group)].animations;
    return index < list.size() ? list[index].name.c_str() : nullptr;
}

int32_t kit::find_group(const actor* a, const char* name) {
    std::lock_guard<std::mutex> hold(lock_);
    return a ? group_of(a, name) : -1;
}

int32_t kit::find_animation(const actor* a, int32_t group, const char* name, float* start_time) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!a) return -1;
    const animation_desc* x = animation_of(a, group, name);
    if (!x) return -1;
    if (start_time) *start_time = x->start_time;
    // The animation was found inside this group's vector, so the distance from its first element
    // is its index; the group number has passed its range check by then.
    return int32_t(x - a->d.desc.groups[size_t(group)].animations.data());
}

instance* kit::create_instance(actor* a) {
    std::lock_guard<std::mutex> hold(lock_);
    return a ? make<instance>(a) : nullptr;
}

void kit::destroy_instance(instance* i) {
    std::lock_guard<std::mutex> hold(lock_);
    unmake(i);
}

uint32_t kit::play(instance* i, const char* animation, const char* group) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!i) return 0;
    // An unknown group arrives as -1, which animation_of turns into null, so one test covers both
    // a missing group and a missing animation.
    const animation_desc* x = animation_of(i->owner, group_of(i->owner, group), animation);
    if (!x) return 0;
    const uint32_t id = i->next_id++;
    if (!i->next_id) i->next_id = 1;
    // The animation's own clock starts at its start time, which may lie before the audio's 0.
    i->active.push_back(playing{id, x, i->now - x->start_time});
    return id;
}

void kit::stop(instance* i, uint32_t id, float time) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!i) return;
    (void)time; // the kit ends an animation at once, without a fade
    for (size_t k = 0; k < i->active.size(); ++k)
        if (i->active[k].id == id) {
            // Erasing in place keeps the others in starting order; swapping in the last entry
            // would change which animation wins a shared bone.
            i->active.erase(i->active.begin() + std::ptrdiff_t(k));
            return;
        }
}

bool kit::is_active(instance* i, uint32_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!i) return false;
    for (const playing& p : i->active)
        if (p.id == id) return true;
    return false;
}

// An active animation can also read 0: with a start time of -0.5 it does so half a second after
// play. Use is_active to tell the two apart.
float kit::time_offset(instance* i, uint32_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!i) return 0.0f;
    for (const playing& p : i->active)
        if (p.id == id) return i->now - p.started;
    return 0.0f;
}

void kit::tick(instance* i, float time, bone_state* out, uint32_t out_count) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!i) return;
    i->now = time;
    // Animations whose own clock passed their end are done.
    for (size_t k = 0; k < i->active.size();) {
        const playing& p = i->active[k];
        // Strictly greater, so an animation is still sampled at its exact end. After an erase, k
        // stays put because the next entry has moved into its place.
        if (time - p.started > p.anim->start_time + p.anim->duration)
            i->active.erase(i->active.begin() + std::ptrdiff_t(k));
        else
            ++k;
    }
    // Without an output array the call still sets the clock and drops finished animations.
    if (!out) return;
    const std::vector<bone_desc>& bones = i->owner->d.desc.bones;
    // Writes no further than the shorter of the two lists; entries of out beyond the actor's bones
    // keep their old contents.
    const uint32_t n = out_count < bones.size() ? out_count : uint32_t(bones.size());
    for (uint32_t b = 0; b < n; ++b) {
        bone_state& s = out[b];
        // The reference pose, undriven; the kit stores its rotation w first.
        s.rotation[0] = bones[b].rotation[1];
        s.rotation[1] = bones[b].rotation[2];
        s.rotation[2] = bones[b].rotation[3];
        s.rotation[3] = bones[b].rotation[0];
        std::memcpy(s.position, bones[b].position, sizeof s.position);
        s.scale[0] = s.scale[1] = s.scale[2] = 1.0f;
        s.weight = 0.0f;
    }
    // The animation started last drives a bone that several drive.
    for (const playing& p : i->active)
        for (const track_desc& t : p.anim->tracks)
            if (t.bone < n) sample(t, time - p.started, out[t.bone]);
}

bool kit::idle(instance* i) {
    std::lock_guard<std::mutex> hold(lock_);
    return !i || i->active.empty();
}

} // namespace plat::face
