// Joint records. Files know ten joint kinds (the "type" field); of their own parameters only the
// D6 kind's are kept, and of the others only their flags word: the physics shells build their
// joints from D6 and distance descriptions. Every kind reads all of its fields, so files of any
// kind stay readable and the next element begins where it should.
#pragma once

#include <cstdint>

#include "physics/descriptions/desc_record.h"

class desc_io;
class NX_ACTOR_DESC;

enum desc_joint_kind : uint32_t {
    joint_prismatic = 0,
    joint_revolute = 1,
    joint_cylindrical = 2,
    joint_spherical = 3,
    joint_point_on_line = 4,
    joint_point_in_plane = 5,
    joint_distance = 6,
    joint_pulley = 7,
    joint_fixed = 8,
    joint_d6 = 9,
};

// The engine's tags of the kinds it builds joints from.
constexpr uint32_t engine_joint_distance = 260;
constexpr uint32_t engine_joint_d6 = 261;
constexpr uint32_t engine_joint_none = 0xFFFFFFFFu;

struct NX_LIMIT_PLANE {
    vec3f normal{0, 0, 0};
    vec3f world_limit_point{0, 0, 0};
    float d = 0.0f;
};

class NX_JOINT_DESC : public desc_record {
  public:
    explicit NX_JOINT_DESC(uint32_t kind) : kind_(kind) {}
    uint32_t write(desc_writer& s, const char* name) override;
    // After the factory has read the element header and "type".
    uint32_t read(desc_reader& s, const char* name) override;
    uint32_t kind() const { return kind_; }
    // 260 distance, 261 D6, 0xFFFFFFFF every other kind.
    uint32_t engine_joint_tag() const;
    // The element's announced size: 28 bytes a limit plane on top of 369.
    uint32_t announced_size() const { return limit_planes.size() * 28u + 369u; }

    vec3f local_normal[2]{};
    vec3f local_axis[2]{};
    vec3f local_anchor[2]{};
    const char* text_name = nullptr; // not owned
    vec3f plane_limit_point{0, 0, 0};
    uint32_t on_actor2 = 0;
    owned_list<NX_LIMIT_PLANE> limit_planes;
    NX_ACTOR_DESC* ref_actor = nullptr;      // of the current collection, not owned
    NX_ACTOR_DESC* attached_actor = nullptr; // of the current collection, not owned
    float max_force = 0.0f;
    float max_torque = 0.0f;
    uint32_t joint_flags = 0;
    uint32_t kind_flags = 0; // revolute, spherical, distance and pulley kinds

  protected:
    // The kind's own fields after the common ones.
    virtual void kind_fields(desc_io& io);

  private:
    void base_fields(desc_io& io);
    uint32_t kind_;
};

struct NX_JOINT_LIMIT_SOFT_DESC {
    float restitution = 0.0f;
    float bounce_threshold = 0.0f; // not in the stream
    float spring = 0.0f;
    float damping = 0.0f;
    float contact_distance = 0.01f; // not in the stream
    float value = 0.0f;
};

struct NX_JOINT_LIMIT_SOFT_PAIR_DESC {
    NX_JOINT_LIMIT_SOFT_DESC low;
    NX_JOINT_LIMIT_SOFT_DESC high;
};

struct NX_JOINT_DRIVE_DESC {
    uint32_t drive_type = 0;
    float spring = 0.0f;
    float damping = 0.0f;
    float force_limit = 3.4028235e38f;
};

class NX_D6_JOINT_DESC final : public NX_JOINT_DESC {
  public:
    NX_D6_JOINT_DESC() : NX_JOINT_DESC(joint_d6) {}

    // x, y, z, swing 1, swing 2, twist.
    uint32_t motion[6] = {};
    NX_JOINT_LIMIT_SOFT_DESC linear_limit, swing1_limit, swing2_limit;
    NX_JOINT_LIMIT_SOFT_PAIR_DESC twist_limit;
    // x, y, z, swing, twist, slerp.
    NX_JOINT_DRIVE_DESC drive[6];
    vec3f drive_position{0, 0, 0};
    quatf drive_orientation{0, 0, 0, 0};
    vec3f drive_linear_velocity{0, 0, 0};
    vec3f drive_angular_velocity{0, 0, 0};
    uint32_t projection_mode = 0;
    float projection_distance = 0.0f;
    float projection_angle = 0.0f;
    float gear_ratio = 0.0f;

  protected:
    void kind_fields(desc_io& io) override;
};

// Reads a joint element: its header (unless `header` is the one the caller has read), "type", then
// the record of that kind. Other kinds are skipped and give null, as does a failure.
NX_JOINT_DESC* read_joint_record(desc_reader& s, const char* name, const element_header* header);
