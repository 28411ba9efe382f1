// The cover choice the script blocks reach: the level's cover table, its group names and reuse
// times, and the AI's multiplayer evaluators made ready for one respawn search.
#include <memory>

#include "ai/covers/cover_strategy.h"
#include "ai/covers/cover_table.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "vs/blocks/cover_choice_blocks.h"

namespace {

// Lets the hook's callers score by cover id while the evaluator works on records. The record is
// looked up anew on each call, so no pointer into the level is kept; without a level or record the
// answer is false.
class level_mp_scorer final : public mp_cover_scorer {
  public:
    explicit level_mp_scorer(std::unique_ptr<mp_cover_evaluator> e) : e_(std::move(e)) {}
    bool score(uint16_t id, float& out) override {
        const cover_record* c = g_level ? g_level->covers.record(id) : nullptr;
        return c && e_->score(*c, out);
    }
    bool window_test(uint16_t id, float& out) override {
        const cover_record* c = g_level ? g_level->covers.record(id) : nullptr;
        return c && e_->fallback_score(*c, out, nullptr);
    }

  private:
    std::unique_ptr<mp_cover_evaluator> e_;
};

// Keeps no state of its own: each cover query goes to the level loaded at that moment, and without
// one it gets 255, 0, false or null.
class level_cover_choice final : public cover_choice_hook {
  public:
    uint8_t group_index(const str_shared& name) override {
        return g_level ? g_level->covers.group_index(name) : uint8_t(255);
    }
    // The single-player kinds score inside the AI's own searches.
    float score(const cover_evaluator&, uint16_t) override { return 0.0f; }
    uint32_t cover_clock() override { return g_engine.timer.game_ms; }
    uint32_t cover_count() override { return g_level ? g_level->covers.count() : 0u; }
    // The index is used as the id. The bound comes before the cast, which would otherwise wrap
    // 0x10003 to cover 3.
    bool cover_at(uint32_t index, spawn_cover_info& out) override {
        return index < 0xFFFFu && cover_by_id(uint16_t(index), out);
    }
    bool cover_by_id(uint16_t id, spawn_cover_info& out) override {
        cover_record* c = g_level ? g_level->covers.record(id) : nullptr;
        if (!c) return false;
        out.id = id;
        out.position = {c->position.x, c->position.y, c->position.z, 0.0f};
        weak_ref owner;
        c->copy_owner(owner);
        // An owner that is no longer alive leaves the cover unoccupied, even though the record
        // still names it.
        out.occupied = owner.is_alive();
        out.reuse_time = c->next_lock;
        out.group0 = c->group0;
        out.group1 = c->group1;
        out.radius = c->radius;
        const cover_type* t = g_level->covers.type_of(*c);
        out.spawn_point = t && t->kind == cover_type::respawn_kind;
        return true;
    }
    void set_reuse_time(uint16_t id, uint32_t time) override {
        if (cover_record* c = g_level ? g_level->covers.record(id) : nullptr) c->next_lock = time;
    }
    // Null without a level, for an evaluator that is not multiplayer, or when the factory makes
    // nothing for its name.
    std::unique_ptr<mp_cover_scorer> mp_scorer(const cover_evaluator& e, bool group_found,
                                               const vec4f& group_point) override {
        if (!g_level || !e.multiplayer()) return nullptr;
        std::unique_ptr<mp_cover_evaluator> m = make_mp_cover_evaluator(e.name());
        if (!m) return nullptr;
        m->params = e.mp;
        m->set_mp_context(e.mp.friends.at, e.mp.friends.count, e.mp.enemies.at, e.mp.enemies.count,
                          &g_level->covers);
        // The cast relies on the factory having made an mp_near_evaluator for the name of an
        // mp_near kind.
        if (e.kind() == cover_strategy_kind::mp_near)
            static_cast<mp_near_evaluator&>(*m).set_group_point(group_found, group_point);
        return std::make_unique<level_mp_scorer>(std::move(m));
    }
} g_level_cover_choice;

// Installs the hook during static initialisation; the hook object is defined above it, so it is
// constructed first.
struct install_cover_choice {
    install_cover_choice() { vs_set_cover_choice_hook(&g_level_cover_choice); }
} g_install_cover_choice;

} // namespace
