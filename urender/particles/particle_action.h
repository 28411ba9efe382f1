// particle_action: one behaviour of a particle list (emit, push, limit, animate, kill) while the
// list is read. Each action loads its keys, says how many bytes its packed record takes and writes
// that record into the list's buffer; the objects are deleted right after, and only the buffer
// runs. Codes are what files store; names are what tools write.
#pragma once

#include <cstdint>

class archive_stream;

// Record header flag bits.
constexpr uint8_t particle_action_runs_in_physx = 1u << 0;

// The packed header every record of a list buffer opens with.
struct particle_action_header {
    uint8_t type;
    uint8_t flags;
    uint16_t size; // bytes to the next record, its domains included; 0 ends the list
};
static_assert(sizeof(particle_action_header) == 4, "record headers are four bytes");

class particle_action {
  public:
    explicit particle_action(uint32_t type) : type_(type) {}
    virtual ~particle_action() = default;
    particle_action(const particle_action&) = delete;
    particle_action& operator=(const particle_action&) = delete;

    // Writes the record at `cursor` and moves it past the record (and the domains it owns).
    virtual void compile(uint8_t* base, uint8_t*& cursor) const = 0;
    // "enabled" and "description" (read and dropped), then the type's keys.
    virtual bool load(archive_stream& ar);
    // The same keys in the order load reads them.
    virtual void save(archive_stream& ar) const;
    virtual bool accepts(const particle_action& other) const {
        (void)other;
        return true;
    }
    virtual bool is_valid() const { return true; }
    virtual uint32_t compiled_size() const = 0;
    // Tools: sets a parameter by its key from up to four numbers; false for a key the type lacks.
    virtual bool set_param(const char* key, const float* v, uint32_t n) {
        (void)key, (void)v, (void)n;
        return false;
    }
    // Tools: sets a parameter that is a name (a colour animation's); false for a key the type lacks.
    virtual bool set_text_param(const char* key, const char* text) {
        (void)key, (void)text;
        return false;
    }

    uint32_t type() const { return type_; }
    bool enabled() const { return enabled_; }
    void set_enabled(bool e) { enabled_ = e; }
    // After a refused load: a domain the action could not read (absent, or of a code no shape has).
    // Its values were left unread, so a reader of unsized sections has lost its place.
    bool lost_domain() const { return lost_domain_; }
    // The code of that domain, or domain_code_none when its section was absent.
    static constexpr uint32_t domain_code_none = 0xFFFFFFFFu;
    uint32_t lost_domain_code() const { return lost_domain_code_; }

  protected:
    void note_lost_domain(uint32_t code) {
        lost_domain_ = true;
        lost_domain_code_ = code;
    }
    // The header at the cursor (size 0: the list writes it) and the cursor past it.
    static uint8_t* begin_record(uint8_t*& cursor, uint8_t type, uint8_t flags, uint32_t bytes);

  private:
    uint32_t type_;
    uint32_t lost_domain_code_ = domain_code_none;
    bool enabled_ = true;
    bool lost_domain_ = false;
};

// Collision: its record holds the contact parameters, but no kernel runs it.
class particle_action_collision final : public particle_action {
  public:
    static constexpr uint32_t code = 50;
    particle_action_collision() : particle_action(code) {}
    void compile(uint8_t* base, uint8_t*& cursor) const override;
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override;
    uint32_t compiled_size() const override { return 20; }
    bool set_param(const char* key, const float* v, uint32_t n) override;

    float friction = 0.0f;
    float resilience = 0.0f;
    float cutoff = 0.0f;
    bool kill_at_collide = false;
    bool allow_dynamic = false;
};

// A new action of the code with its defaults; null for a code without a class (those come with
// the simulation's kernels) and without memory.
particle_action* create_action(uint32_t code);
// The code of a type name of the tools' table ("collision"), or -1.
int32_t particle_action_code(const char* name);
// The tools' name of a code, or null when the code names no action.
const char* particle_action_name(uint32_t code);
