// particle_domain: the eleven simple regions particle actions draw values from, test values
// against and bounce off: point, line, triangle, plane, box, sphere shell, cylinder and cone
// shells, Gaussian blob, disc ring and parallelogram. The editable object loads and saves its
// values (as positions, angles or colours) and compiles once into a flat record behind its
// action's record; the simulation only binds a record's three operations (within, generate,
// transform), usually on a stack copy moved into world space first.
//
// Threads: objects belong to the loading thread. Records are read-only once compiled. Every draw
// advances the one process-wide `particle_random` state by compare-and-swap, so ticks of many
// instances may draw at once; no kernel relies on a sequence of draws across instances.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class archive_stream;

enum particle_domain_type : uint16_t {
    domain_point,
    domain_line,
    domain_triangle,
    domain_plane,
    domain_box,
    domain_sphere,
    domain_cylinder,
    domain_cone,
    domain_blob,
    domain_disc,
    domain_rectangle,
    domain_type_count
};

// What a domain's vectors hold; fixed by its holder, never stored.
enum domain_value_kind : uint32_t { domain_vector = 0, domain_angles = 1, domain_color = 2 };

// The shared random state: x = x * 214013 + 2531011, a draw is ((x >> 16) & 0x7FFF) / 32767.
float particle_random();
// The state itself (tests set it to follow a sequence).
int32_t particle_random_state();
void set_particle_random_state(int32_t x);

// Record bytes by type code (0 for an unknown code); 112 holds any record.
uint32_t domain_record_size(uint32_t type);
constexpr uint32_t domain_record_max = 112;

class particle_domain {
  public:
    particle_domain(uint32_t type, uint32_t kind);
    ~particle_domain() = default;

    uint32_t type() const { return type_; }
    uint32_t kind() const { return kind_; }
    // The values of the type in file order: vectors under their keys by the value kind, radii and
    // "standard_dev" as "fp32"; then the radii and box corners are put in order.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
    void normalize();
    bool is_valid() const;
    uint32_t compiled_size() const { return domain_record_size(type_); }
    // Writes the record at the cursor (null: only advances it) and answers its offset from base.
    uint32_t compile(uint8_t* base, uint8_t*& cursor) const;

    // The values: p0 / e0 / centre, the second and third vectors, the two radii (outer, inner) and
    // the blob's deviation, as the editor names them.
    vec3f v[3];
    float outer = 1.0f, inner = 0.0f;
    float standard_dev = 0.1f;
    char name[32] = {};
    char caption[32] = {};

  private:
    uint32_t type_;
    uint32_t kind_;
};

// A new domain of the code with its defaults; null for a code outside 0..10 or without memory.
particle_domain* create_domain(uint32_t type, uint32_t kind);
// "domain_type" (u16), then the domain's values; null (nothing more read) for an unknown code.
// `code`, when given, receives the code read.
particle_domain* read_domain(archive_stream& ar, uint32_t kind, uint32_t* code = nullptr);
// A row of the editor's choice of domain types.
struct domain_name {
    const char* name;
    const char* caption;
    uint32_t code;
};
// All eleven (blob ... triangle) and the five that bounce and avoid offer.
extern const domain_name domain_names_all[11];
extern const domain_name domain_names_collision[5];
// The code and then the domain's values; the property name and caption are editor text kept in
// the domain only.
void write_domain(archive_stream& ar, const char* property, const char* caption, particle_domain& d,
                  const domain_name* table, uint32_t rows);

// Four rows: three turn directions (row vectors), the fourth translates.
struct domain_matrix {
    vec4f row[4];
};

using domain_within_fn = bool (*)(const void* record, const vec3f& p);
using domain_generate_fn = vec3f& (*)(const void* record, vec3f& out);
using domain_transform_fn = void (*)(void* dst, const void* src, const domain_matrix& m);

// A record bound to its type's operations (64 bytes, in the order kernels expect).
struct domain_ops {
    const void* within_record;
    domain_within_fn within;
    const void* generate_record;
    domain_generate_fn generate;
    void* unused[2];
    void* transform_record;
    domain_transform_fn transform;

    bool test(const vec3f& p) const { return within(within_record, p); }
    vec3f draw() const {
        vec3f out{0, 0, 0};
        return generate(generate_record, out);
    }
};
static_assert(sizeof(domain_ops) == 64, "bound domains are 64 bytes");

domain_ops& bind_domain_ops(const void* record, domain_ops& out);
// Copies the record (its type's size) into `copy` and binds on the copy.
domain_ops& bind_domain_copy(const void* record, domain_ops& out, void* copy);
