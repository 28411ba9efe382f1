// What a running script does most: an output firing its links, and an action walking the entities
// its "target" pin reaches. Firing is timed against a std::vector of std::function callbacks;
// walking against a walk that first gathers the entities into a std::vector of its own each call,
// over the owner alone, three labelled entities and a group of eight.
#include "vs/blocks/entity_ref_blocks.h"
#include "vs/u_vs_core/vs_block.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

struct sink {
    uint64_t calls = 0;
    void hit() { ++calls; }
};

void pin_signal_ours(benchmark::State& state) {
    sink s;
    std::vector<delegate> ins(size_t(state.range(0)), delegate(&s, member_function<&sink::hit>()));
    pin_output out;
    for (delegate& d : ins)
        out.push(&d);
    for (auto _ : state)
        out.signal();
    benchmark::DoNotOptimize(s.calls);
}

void pin_signal_baseline(benchmark::State& state) {
    sink s;
    std::vector<std::function<void()>> out;
    for (int64_t i = 0; i < state.range(0); ++i)
        out.emplace_back([&s] { s.hit(); });
    for (auto _ : state)
        for (const std::function<void()>& f : out)
            f();
    benchmark::DoNotOptimize(s.calls);
}

BENCHMARK(pin_signal_ours)->Arg(1)->Arg(2)->Arg(8);
BENCHMARK(pin_signal_baseline)->Arg(1)->Arg(2)->Arg(8);

// ---- target walks ---------------------------------------------------------------------------------

struct thing : ref_object {
    bool labelled = false;
    std::vector<weak_ref> children;
};

weak_ref ref_of(thing* t) {
    weak_ref r;
    r.set_object(t);
    return r;
}

// The script's owner with ten children, every third labelled, and a group entity of eight members.
// As the game's entities do, an entity keeps its children's and a group its members' links, and
// hands out copies of them; the owner's link is made afresh each time.
struct world final : vs_entities, vs_entity_groups {
    ref_ptr<thing> owner_e{new thing}, group{new thing};
    std::vector<ref_ptr<thing>> kids, group_members;
    std::vector<weak_ref> member_links;
    str_shared label{"mark"};
    vs_entities* previous = vs_get_entities();
    vs_entity_groups* previous_groups = vs_get_entity_groups();
    world() {
        for (int i = 0; i < 10; ++i) {
            kids.emplace_back(new thing);
            kids.back()->labelled = i % 3 == 1 && i < 9;
            owner_e->children.push_back(ref_of(kids.back().get()));
        }
        for (int i = 0; i < 8; ++i) {
            group_members.emplace_back(new thing);
            member_links.push_back(ref_of(group_members.back().get()));
        }
        vs_set_entities(this);
        vs_set_entity_groups(this);
    }
    ~world() {
        vs_set_entities(previous);
        vs_set_entity_groups(previous_groups);
    }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    bool has_label(const weak_ref& e, const str_shared& l) override {
        const thing* t = e.get<thing>();
        return t && t->labelled && l == label;
    }
    void children(const weak_ref& e, u_vector<weak_ref>& out) override {
        if (const thing* t = e.get<thing>())
            for (const weak_ref& c : t->children)
                out.push_back(c);
    }
    weak_ref owner_entity(vs_owner*) override { return ref_of(owner_e.get()); }
    bool members(const weak_ref& e, u_vector<weak_ref>& out) override {
        if (e.get<thing>() != group.get()) return false;
        for (const weak_ref& m : member_links)
            out.push_back(m);
        return true;
    }
};

struct script_owner final : vs_owner {
    uint16_t vs_owner_id() const override { return 1; }
    str_shared vs_owner_name() const override { return {}; }
    uint32_t vs_container_count() const override { return 0; }
    vs_container* vs_container_at(uint32_t) const override { return nullptr; }
};

// A reference naming the group entity.
struct group_ref final : vs_block {
    weak_ref entity;
    delegate in{this, nullptr};
    bool target_query(weak_ref& out, bool) override {
        out = entity;
        return true;
    }
    void enumerate_inputs(pin_visitor visit, void* user) override { visit(user, &in, "in"); }
};

struct walker final : vs_block {
    pin_output target;
    uint64_t reached = 0;
    void take(const weak_ref& e) { reached += e.is_alive() ? 1 : 0; }
};

// The three cases on one action's pin each: 0 self, 1 labelled, 2 the group.
struct walk_rig {
    world w;
    script_owner o;
    vs_container scripts{&o};
    entity_self_ref* self = new entity_self_ref;
    entity_labeled_ref* labelled = new entity_labeled_ref;
    group_ref* grp = new group_ref;
    walker* action = new walker;
    explicit walk_rig(int64_t which) {
        scripts.add_block(self);
        scripts.add_block(labelled);
        scripts.add_block(grp);
        scripts.add_block(action);
        for (vs_block* b : {static_cast<vs_block*>(self), static_cast<vs_block*>(labelled)})
            b->set_owner(&scripts);
        labelled->label = w.label;
        grp->entity = ref_of(w.group.get());
        if (which == 0) action->target.push(&self->connection);
        if (which == 1) action->target.push(&labelled->connection);
        if (which == 2) action->target.push(&grp->in);
    }
};

void for_each_target_ours(benchmark::State& state) {
    walk_rig r(state.range(0));
    const delegate cb(r.action, member_function<&walker::take>());
    for (auto _ : state)
        r.action->for_each_target(r.action->target, cb, false);
    if (r.action->reached == 0) state.SkipWithError("the walk reached nothing");
    benchmark::DoNotOptimize(r.action->reached);
}

// The same entities, gathered into a fresh std::vector first and then visited.
void for_each_target_baseline(benchmark::State& state) {
    walk_rig r(state.range(0));
    const int64_t which = state.range(0);
    for (auto _ : state) {
        std::vector<weak_ref> found;
        if (which == 0) {
            found.push_back(r.w.owner_entity(&r.o));
        } else if (which == 1) {
            std::vector<weak_ref> stack{r.w.owner_entity(&r.o)};
            while (!stack.empty()) {
                const weak_ref e = stack.back();
                stack.pop_back();
                if (r.w.has_label(e, r.w.label)) found.push_back(e);
                u_vector<weak_ref> kids;
                r.w.children(e, kids);
                for (uint32_t i = kids.size(); i-- > 0;)
                    stack.push_back(kids[i]);
            }
        } else {
            u_vector<weak_ref> m;
            r.w.members(ref_of(r.w.group.get()), m);
            for (const weak_ref& e : m)
                found.push_back(e);
        }
        for (const weak_ref& e : found)
            r.action->take(e);
    }
    benchmark::DoNotOptimize(r.action->reached);
}

BENCHMARK(for_each_target_ours)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(for_each_target_baseline)->Arg(0)->Arg(1)->Arg(2);

} // namespace
