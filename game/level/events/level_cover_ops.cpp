// What the cover blocks change in the loaded level's covers: the type and flags bytes of a cover,
// the cost of a move between two covers, and a character's lock on a cover. With "ai_log_covers"
// each change is logged "* [ai] covers: <cover> ...".
#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_lock.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "core/log/log.h"
#include "game/level/igame_level.h"
#include "vs/u_vs_core/vs_cover_ops.h"

namespace {

// Returns the first non-null name listed for the id. The fallback keeps a null pointer out of the
// log's %s.
const char* cover_text(const cover_manager& m, uint16_t id) {
    for (const cover_name_entry& n : m.names())
        if (n.id == id && n.name.c_str()) return n.name.c_str();
    return "(unnamed)";
}

// Calls that find no level or cover change nothing, and those with a result return false. The log
// lines of the setters come before the write, because they print the old value too.
class level_cover_ops final : public vs_cover_ops {
  public:
    bool set_cover_type(uint16_t id, uint8_t type) override {
        cover_record* c = g_level ? g_level->covers.record(id) : nullptr;
        if (!c) return false;
        if (g_ai_log_covers)
            log_printf("* [ai] covers: %s type %u -> %u", cover_text(g_level->covers, id),
                       unsigned(c->cover_type), unsigned(type));
        c->cover_type = type;
        return true;
    }
    // The whole allowed_actions byte is replaced, so a caller must pass the flags it wants to keep
    // as well.
    bool set_cover_flags(uint16_t id, uint8_t flags) override {
        cover_record* c = g_level ? g_level->covers.record(id) : nullptr;
        if (!c) return false;
        if (g_ai_log_covers)
            log_printf("* [ai] covers: %s flags %u -> %u", cover_text(g_level->covers, id),
                       unsigned(c->allowed_actions), unsigned(flags));
        c->allowed_actions = flags;
        return true;
    }
    // Changes one direction only: the move from `to` back to `from` keeps its cost. The links are
    // sorted before the range of those leaving `from` is taken.
    bool set_link_cost(uint16_t from, uint16_t to, uint32_t cost) override {
        if (!g_level) return false;
        cover_manager& m = g_level->covers;
        m.ensure_sorted();
        uint32_t begin = 0, end = 0;
        m.move_links_from(from, begin, end);
        cover_link_record* found = nullptr;
        for (uint32_t i = begin; i < end && !found; ++i)
            if (m.move_links()[i].to.id == to) found = &m.move_links()[i];
        // With no such move it returns before either list is touched, so the two stay in step.
        if (!found) return false;
        if (g_ai_log_covers)
            log_printf("* [ai] covers: %s to %s costs %u (was %u)", cover_text(m, from), cover_text(m, to),
                       unsigned(cost), unsigned(found->cost));
        found->cost = cost;
        // The path search reads its own list: the same move there costs the same.
        for (cover_path_link& p : m.path_links())
            if (p.from.id == from && p.to.id == to) p.cost = cost;
        return true;
    }
    bool lock_cover(uint16_t id, const weak_ref& owner) override {
        cover_record* c = g_level ? g_level->covers.record(id) : nullptr;
        // Order matters: the lock is tried only on a cover that is free for this owner now, and
        // lock_owner can still refuse.
        if (!c || !c->free_for(&owner, cover_clock_now()) || !c->lock_owner(owner)) return false;
        if (g_ai_log_covers)
            log_printf("* [ai] covers: %s locked by a script", cover_text(g_level->covers, id));
        return true;
    }
    void release_cover(uint16_t id, const weak_ref& owner, uint32_t reuse_delay) override {
        cover_record* c = g_level ? g_level->covers.record(id) : nullptr;
        // unlock_owner stands before the log switch in the condition, so the cover is released
        // with logging off too.
        if (c && c->unlock_owner(owner, reuse_delay, cover_clock_now()) && g_ai_log_covers)
            log_printf("* [ai] covers: %s released by a script", cover_text(g_level->covers, id));
    }
} g_level_cover_ops;

// Runs at static initialisation, after the object above it is constructed.
struct install_cover_ops {
    install_cover_ops() { vs_set_cover_ops(&g_level_cover_ops); }
} g_install_cover_ops;

} // namespace
