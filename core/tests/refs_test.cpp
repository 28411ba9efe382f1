/*
 * Checks the intrusive strong count, the weak-link cells that let references outlive their object,
 * and the pool those cells come from. The early tests walk one thread through each state of the
 * count and of a cell; the later ones let threads race, with barriers or a start flag to line them
 * up. The tracked type frees itself on disposal, while pooled stays readable so a test can inspect
 * it afterwards. The refs fixture compares live objects and cells taken from the global pool
 * before and after each test.
 */
#include "core/containers/sort.h"
#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/tests/alloc_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <new>
#include <random>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_live{0};

// A counted object that deletes itself and counts its own disposals.
struct tracked : ref_counted {
    // The counter lives outside the object because the object is already gone when a test reads
    // it. Null means that nobody counts.
    std::atomic<int>* disposals;
    int last_flags = -1;
    explicit tracked(std::atomic<int>* d = nullptr) : disposals(d) { g_live.fetch_add(1); }
    ~tracked() override { g_live.fetch_sub(1); }
    void dispose(int flags) override {
        last_flags = flags;
        if (disposals) disposals->fetch_add(1);
        delete this;
    }
};

// A counted object whose storage outlives it (pooled objects do this): dispose runs the destructor
// only, so a late add-reference still reads valid memory and a second disposal is seen.
struct pooled : ref_counted {
    std::atomic<int> disposals{0};
    int flags_seen = -1;
    // The object stays constructed here, so tests can still read its count and its disposals, and
    // a second disposal would show up as 2 instead of touching freed memory.
    void dispose(int flags) override {
        flags_seen = flags;
        disposals.fetch_add(1);
    }
};

class refs : public ::testing::Test {
  protected:
    void SetUp() override {
        g_live = 0;
        // The global pool is shared by the whole process, so the check is against this starting
        // value and not against zero.
        cells_out_ = weak_link_pool::global().cells_out();
    }
    void TearDown() override {
        EXPECT_EQ(g_live.load(), 0) << "objects leaked";
        EXPECT_EQ(weak_link_pool::global().cells_out(), cells_out_) << "weak-link cells leaked";
    }
    uint32_t cells_out_ = 0;
};

// ---- strong counts ------------------------------------------------------------------------------

TEST_F(refs, lastReleaseShouldDisposeExactlyOnceAndResetShouldKeepSharedObject) {
    std::atomic<int> disposals{0};
    tracked* t = new tracked(&disposals);
    // A new object starts unowned at 0; the first ref_ptr takes the first share.
    EXPECT_EQ(t->ref_count(), 0);
    ref_ptr<tracked> a(t);
    EXPECT_EQ(t->ref_count(), 1);
    ref_ptr<tracked> b = a;
    EXPECT_EQ(t->ref_count(), 2);
    a.reset();
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(t->ref_count(), 1);
    EXPECT_EQ(disposals.load(), 0);
    ref_ptr<tracked> c;
    // The move hands b's share to c without changing the count, so c is now the only holder and
    // assigning null to it brings the count from 1 to 0.
    c = std::move(b);
    c.assign(nullptr);
    EXPECT_EQ(disposals.load(), 1);
    EXPECT_EQ(g_live.load(), 0);
}

TEST_F(refs, releaseToZeroThenAddShouldSurviveTheClaim) {
    pooled p;
    ASSERT_TRUE(p.add_ref());
    ASSERT_TRUE(p.header().release_reached_zero()); // the releasing holder now calls try_destroy ...
    ASSERT_TRUE(p.add_ref());                       // ... but another thread got in first
    // The count runs 1, 0, 1 up to here. The claim succeeds only from 0, so it fails and the
    // object lives on with the second holder, whose own release below then disposes of it.
    EXPECT_FALSE(p.try_destroy());
    EXPECT_EQ(p.ref_count(), 1);
    EXPECT_EQ(p.disposals.load(), 0);
    EXPECT_TRUE(p.release());
    EXPECT_EQ(p.disposals.load(), 1);
    // An ordinary last release passes 1 to dispose; try_destroy_v0 passes 0.
    EXPECT_EQ(p.flags_seen, 1);
    EXPECT_EQ(p.ref_count(), ref_dying);
}

TEST_F(refs, addReferenceToDyingObjectShouldYieldNull) {
    pooled p;
    p.header().count.store(ref_dying);
    EXPECT_FALSE(p.add_ref());
    ref_ptr<pooled> r(&p);
    EXPECT_EQ(r.get(), nullptr);
    ref_ptr<pooled> q;
    q.assign(&p);
    EXPECT_EQ(q.get(), nullptr);
    // Only the sign is checked: refused adds may move the count off ref_dying as long as it stays
    // negative.
    EXPECT_LT(p.ref_count(), 0);
    EXPECT_EQ(p.disposals.load(), 0);
}

TEST_F(refs, destroyVariantsShouldClaimAndPassTheirFlags) {
    pooled v0;
    // The count is 0 and unclaimed, so the first call wins. It leaves the dying mark behind, which
    // makes the second call fail without another disposal.
    EXPECT_TRUE(v0.try_destroy_v0());
    EXPECT_EQ(v0.flags_seen, 0);
    EXPECT_FALSE(v0.try_destroy_v0()); // already claimed
    EXPECT_EQ(v0.disposals.load(), 1);

    pooled busy;
    busy.add_ref();
    EXPECT_FALSE(refcounted_destroy_if_unused(&busy));

    pooled objs[3];
    // The null entry in the middle checks that the range release steps over gaps.
    pooled* ptrs[4] = {&objs[0], nullptr, &objs[1], &objs[2]};
    for (pooled& o : objs)
        o.add_ref();
    objs[2].add_ref(); // the third still has a holder afterwards
    refcounted_release_range(ptrs, 4);
    EXPECT_EQ(ptrs[0], nullptr);
    EXPECT_EQ(ptrs[2], nullptr);
    // An entry is nulled only if its object was destroyed. objs[2] went from 2 to 1, so its
    // pointer stays in the array.
    EXPECT_EQ(ptrs[3], &objs[2]);
    EXPECT_EQ(objs[0].disposals.load() + objs[1].disposals.load(), 2);
    EXPECT_EQ(objs[2].ref_count(), 1);
}

TEST_F(refs, releaseRangeOfThreeSingleHeldObjectsShouldDestroyAllThree) {
    pooled objs[3];
    pooled* ptrs[3] = {&objs[0], &objs[1], &objs[2]};
    for (pooled& o : objs)
        o.add_ref();
    refcounted_release_range(ptrs, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ptrs[i], nullptr);
        EXPECT_EQ(objs[i].disposals.load(), 1);
    }
}

// ---- weak links ---------------------------------------------------------------------------------

TEST_F(refs, weakLinkShouldBeCreatedOnceAndCountTheObjectsShare) {
    ref_ptr<tracked> t(new tracked);
    weak_link* c1 = t->get_weak_link();
    weak_link* c2 = t->get_weak_link();
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1, c2);
    // The object itself owns one share of its cell, and each weak_ref that holds the cell adds
    // one. The count here therefore runs 1, 2, 2, 1.
    EXPECT_EQ(c1->count.load(), 1);
    weak_ref w;
    w.set_object(t.get());
    EXPECT_EQ(c1->count.load(), 2);
    w.set_object(t.get()); // already held: skipped
    EXPECT_EQ(c1->count.load(), 2);
    EXPECT_EQ(w.get<tracked>(), t.get());
    EXPECT_TRUE(w.is_alive());
    w.set_object<tracked>(nullptr);
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(w.cell(), nullptr);
    // The cell can still be read after w lets go, because the living object keeps its own share.
    EXPECT_EQ(c1->count.load(), 1);
}

TEST_F(refs, setObjectShouldCreateCellOnFirstUse) {
    ref_ptr<tracked> t(new tracked);
    EXPECT_EQ(t->weak_link_cell(), nullptr);
    weak_ref w;
    w.set_object(t.get());
    ASSERT_NE(t->weak_link_cell(), nullptr);
    EXPECT_EQ(w.cell()->count.load(), 2);
}

TEST_F(refs, deathShouldEmptyEveryCopyAndRecycleCellAfterTheLast) {
    ref_ptr<tracked> t(new tracked);
    weak_ref a;
    a.set_object(t.get());
    weak_ref b = a;
    weak_link* cell = a.cell();
    EXPECT_EQ(cell->count.load(), 3);
    // Taken while the cell is in use, so the number includes it and drops by one only when the
    // cell is recycled.
    const uint32_t out = weak_link_pool::global().cells_out();
    // Death clears the target and gives up the object's share, so the cell count falls from 3 to
    // 2. The cell itself stays out of the pool until both a and b have let go.
    t.reset();
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_FALSE(a.is_alive());
    EXPECT_EQ(a.cell(), cell); // still held though dead
    EXPECT_EQ(cell->count.load(), 2);
    a.reset();
    EXPECT_EQ(weak_link_pool::global().cells_out(), out);
    b.reset();
    EXPECT_EQ(weak_link_pool::global().cells_out(), out - 1);
}

TEST_F(refs, lockShouldGiveStrongReferenceOnlyWhileAlive) {
    tracked* raw = new tracked;
    ref_ptr<tracked> t(raw);
    weak_ref w;
    w.set_object(raw);
    {
        ref_ptr<tracked> s = w.lock<tracked>();
        EXPECT_EQ(s.get(), raw);
        EXPECT_EQ(raw->ref_count(), 2);
    }
    EXPECT_EQ(raw->ref_count(), 1);
    t.reset();
    EXPECT_EQ(w.lock<tracked>().get(), nullptr);

    // An upgrade needs a count above 0, unlike a plain add_ref, which may take an object from 0 to
    // 1. Nothing disposes of this object, so the fixture's cell check also relies on its
    // destructor giving up the cell.
    pooled unowned; // count 0: nobody owns it, so an upgrade must not claim it
    weak_ref u;
    u.set_object(&unowned);
    EXPECT_EQ(u.lock<pooled>().get(), nullptr);
    EXPECT_EQ(unowned.ref_count(), 0);
}

TEST_F(refs, cellMarkerShouldNotSurviveReuse) {
    weak_link* first;
    {
        ref_ptr<tracked> t(new tracked);
        weak_ref w;
        w.set_object(t.get());
        first = w.cell();
    }
    // w is destroyed before t, so the object's share was the last one and the cell has gone back
    // to the pool. A recycled cell carries ref_dying as its count; the next take has to replace
    // that mark, or the new object's cell would look dead.
    EXPECT_EQ(first->count.load(), ref_dying);
    ref_ptr<tracked> t2(new tracked);
    weak_link* again = t2->get_weak_link();
    EXPECT_EQ(again, first); // the free list hands back the last recycled cell
    EXPECT_EQ(again->count.load(), 1);
    EXPECT_EQ(again->target_field() != nullptr, true);
}

TEST(weak_link_pool_test, shouldAddPagesOf512AndReuseRecycledCells) {
    // A pool of its own starts with no pages, so the page counts below don't depend on what other
    // tests took from the global one.
    weak_link_pool pool;
    std::vector<weak_link*> cells;
    for (int i = 0; i < 512; ++i)
        cells.push_back(pool.take());
    EXPECT_EQ(pool.page_count(), 1u);
    cells.push_back(pool.take()); // the 513th
    EXPECT_EQ(pool.page_count(), 2u);
    EXPECT_EQ(pool.cells_out(), 513u);
    for (size_t i = 1; i < cells.size(); ++i)
        ASSERT_NE(cells[i], cells[i - 1]);
    // The free list is last in, first out: after 7 and then 3 go back, the next two takes return 3
    // and then 7, with no new page.
    pool.recycle(cells[7]);
    pool.recycle(cells[3]);
    EXPECT_EQ(pool.take(), cells[3]);
    EXPECT_EQ(pool.take(), cells[7]);
    EXPECT_EQ(pool.page_count(), 2u);
    for (weak_link* c : cells)
        pool.recycle(c);
    // All 513 cells are back before destroy gives up the two pages.
    EXPECT_EQ(pool.cells_out(), 0u);
    pool.destroy();
    EXPECT_EQ(pool.page_count(), 0u);
}

TEST(weak_link_pool_test, pageFailureShouldHandOutNoCellAndLinksReadEmpty) {
    weak_link_pool pool;
    {
        alloc_limit limit(0);
        EXPECT_EQ(pool.take(), nullptr);
        EXPECT_EQ(pool.page_count(), 0u);
    }
    // Drain the process-wide list, then make the next page fail: the object hands out no cell.
    std::vector<weak_link*> drained;
    std::atomic<int> disposals{0};
    {
        // The limit has to stop the pool's page allocation only: push_back and new tracked below
        // still run under it and must succeed.
        alloc_limit limit(0);
        // take returns null once the free list is empty and no page can be added, which ends the
        // loop.
        while (weak_link* c = weak_link_pool::global().take())
            drained.push_back(c);
        ref_ptr<tracked> t(new tracked(&disposals));
        EXPECT_EQ(t->get_weak_link(), nullptr);
        weak_ref w;
        // Without a cell there is nothing to hold, so the weak reference stays empty although the
        // object is alive.
        w.set_object(t.get());
        EXPECT_TRUE(w.empty());
        EXPECT_EQ(w.get(), nullptr);
    }
    // The missing cell must not get in the way of disposal: t went out of scope while the limit
    // was still in force.
    EXPECT_EQ(disposals.load(), 1);
    // Returning the drained cells puts the global pool back to the level it had before this test.
    for (weak_link* c : drained)
        weak_link_pool::global().recycle(c);
}

// ---- unique_weak_refs ---------------------------------------------------------------------------

TEST_F(refs, uniqueWeakRefsShouldDropRepeatedNeighboursOnly) {
    ref_ptr<tracked> objs[3] = {ref_ptr<tracked>(new tracked), ref_ptr<tracked>(new tracked),
                                ref_ptr<tracked>(new tracked)};
    weak_link* cell[3];
    for (int i = 0; i < 3; ++i)
        cell[i] = objs[i]->get_weak_link();
    auto build = [&](std::initializer_list<int> ids) {
        u_vector<weak_ref> v;
        for (int i : ids)
            v.emplace_back()->assign(cell[i]);
        return v;
    };
    struct ucase {
        std::initializer_list<int> in;
        std::vector<int> out;
    };
    // Only neighbours are compared, so in the first case the last 0 survives: 0 0 1 1 0 becomes 0
    // 1 0.
    const ucase cases[] = {{{0, 0, 1, 1, 0}, {0, 1, 0}},
                           {{0, 1, 2}, {0, 1, 2}},
                           {{2, 2, 2}, {2}},
                           {{1}, {1}},
                           {{0, 1, 1}, {0, 1}}};
    for (const ucase& c : cases) {
        u_vector<weak_ref> v = build(c.in);
        weak_ref* end = unique_weak_refs(v.begin(), v.end());
        std::vector<int> got;
        // Each remaining link is turned back into the index of its cell. A cell that is not in the
        // array would give 3 and fail the comparison.
        for (weak_ref* w = v.begin(); w != end; ++w)
            got.push_back(int(std::find(cell, cell + 3, w->cell()) - cell));
        EXPECT_EQ(got, c.out);
        while (v.end() != end)
            v.pop_back(); // the caller releases the tail
    }
    u_vector<weak_ref> empty;
    EXPECT_EQ(unique_weak_refs(empty.begin(), empty.end()), empty.end());

    // After sorting by cell address each cell stays once, and the counts add up.
    u_vector<weak_ref> v = build({2, 0, 1, 0, 2, 2, 1});
    shell_sort(v.begin(), v.end(), [](const weak_ref& a, const weak_ref& b) { return a.cell() < b.cell(); });
    weak_ref* end = unique_weak_refs(v.begin(), v.end());
    EXPECT_EQ(end - v.begin(), 3);
    while (v.end() != end)
        v.pop_back();
    for (weak_link* c : cell)
        EXPECT_EQ(c->count.load(), 2); // the object's share and one holder
}

// ---- concurrency --------------------------------------------------------------------------------

// Many threads drop the last references of one object while another upgrades weak references to
// it: exactly one disposal each round, and an upgrade after the claim gets null.
TEST_F(refs, lastReleasesRacingUpgradesShouldDisposeExactlyOnce) {
    constexpr int releasers = 6;
    constexpr int rounds = 1500;
    // One counter per round, so a disposal is charged to the round whose object it belongs to.
    std::vector<std::atomic<int>> disposals(rounds);
    std::vector<ref_ptr<tracked>> holders(releasers);
    weak_ref weak;
    std::atomic<int> upgrades_after_death{0};
    // Six releasers, the upgrader and the main thread make eight parties. Each round passes the
    // barrier twice: once to start after the main thread has set up the object, and once when
    // everybody is done with it.
    std::barrier sync(releasers + 2);

    auto releaser = [&](int id) {
        for (int r = 0; r < rounds; ++r) {
            sync.arrive_and_wait(); // holders set up
            // Each releaser touches only its own slot, so the vector needs no lock; the count
            // inside the object is what they contend for.
            holders[id].reset();
            sync.arrive_and_wait(); // round done
        }
    };
    auto upgrader = [&] {
        for (int r = 0; r < rounds; ++r) {
            sync.arrive_and_wait();
            for (int k = 0; k < 50; ++k) {
                // The disposal is read before the lock, so a reference obtained after the counter
                // already stood at 1 is a real failure and not a matter of timing.
                const bool dead = disposals[r].load() == 1;
                // While s lives it may be the last holder, in which case this thread disposes of
                // the object. It goes out of scope within each pass, so the disposal is counted
                // before the second barrier.
                ref_ptr<tracked> s = weak.lock<tracked>();
                if (dead && s) upgrades_after_death.fetch_add(1);
            }
            sync.arrive_and_wait();
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < releasers; ++i)
        threads.emplace_back(releaser, i);
    threads.emplace_back(upgrader);
    for (int r = 0; r < rounds; ++r) {
        {
            // This local share is gone before the first barrier, so during the race the six
            // holders, and any upgrade in progress, own the object.
            ref_ptr<tracked> t(new tracked(&disposals[r]));
            // Writing weak here needs no lock because the upgrader is waiting at the barrier.
            weak.set_object(t.get());
            for (auto& h : holders)
                h = t;
        }
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        ASSERT_EQ(disposals[r].load(), 1) << "round " << r;
        ASSERT_TRUE(weak.empty());
    }
    for (auto& th : threads)
        th.join();
    weak.reset();
    EXPECT_EQ(upgrades_after_death.load(), 0);
}

// The protocol's own resurrection: a plain add-reference that lands between the last decrement and
// the claim keeps the object alive, one that lands after it gets null; either way one disposal.
TEST_F(refs, plainAddRefRacingTheClaimShouldNeverDisposeTwice) {
    constexpr int rounds = 20000;
    // pooled does not free itself, so each round can build its object in the same storage.
    alignas(pooled) unsigned char storage[sizeof(pooled)];
    std::barrier sync(3);
    pooled* obj = nullptr;
    std::atomic<int> resurrected{0}, refused{0};
    auto releaser = [&] {
        for (int r = 0; r < rounds; ++r) {
            sync.arrive_and_wait();
            obj->release();
            sync.arrive_and_wait();
        }
    };
    auto adder = [&] {
        for (int r = 0; r < rounds; ++r) {
            sync.arrive_and_wait();
            // If the add lands after the decrement but before the claim, the count goes 1, 0, 1
            // and the releaser's claim fails. This thread's release then takes it back to 0, and
            // whichever thread claims it first does the one disposal.
            if (obj->add_ref()) {
                resurrected.fetch_add(1);
                obj->release();
            } else {
                refused.fetch_add(1);
            }
            sync.arrive_and_wait();
        }
    };
    std::thread a(releaser), b(adder);
    for (int r = 0; r < rounds; ++r) {
        obj = ::new (storage) pooled;
        obj->add_ref();
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        ASSERT_EQ(obj->disposals.load(), 1) << "round " << r;
        ASSERT_EQ(obj->ref_count() < 0, true);
        // Both threads are past their last use of the object here, so it can be destroyed before
        // the next round reuses the storage.
        obj->~pooled();
    }
    a.join();
    b.join();
    // How the rounds split depends on timing, so only the sum is checked.
    EXPECT_EQ(resurrected.load() + refused.load(), rounds);
}

// Several threads share a set of objects: they copy and drop strong references, make weak links,
// copy and drop those, and upgrade them, while the objects die one after another. At the end every
// object was disposed of exactly once and every cell is back in the pool.
TEST_F(refs, stressOfCopiesWeakLinksAndUpgradesShouldLeakNothing) {
    constexpr int threads_n = 8;
    constexpr int objects = 64;
    constexpr int steps = 20000;
    std::vector<std::atomic<int>> disposals(objects);
    std::vector<weak_ref> seed_links(objects);
    std::vector<std::vector<ref_ptr<tracked>>> owned(threads_n);
    for (int o = 0; o < objects; ++o) {
        ref_ptr<tracked> t(new tracked(&disposals[o]));
        seed_links[o].set_object(t.get());
        // Object 0 skips threads 0, 3 and 6 and starts with five holders; object 1 skips 2 and 5
        // and starts with six. The local t drops out at the end of each pass, so the workers' sets
        // alone keep the objects alive.
        for (int i = 0; i < threads_n; ++i)
            if ((o + i) % 3 != 0) owned[i].push_back(t); // each object held by several threads
    }
    std::atomic<int> go{0};
    auto worker = [&](int id) {
        std::mt19937 rng(uint32_t(id) * 7919u + 1);
        // Moving the set into the worker means its references are released when the worker
        // returns, which the disposal check after the joins depends on.
        std::vector<ref_ptr<tracked>> mine = std::move(owned[id]);
        std::vector<weak_ref> weaks;
        // Wait until all workers have been created, so that they overlap instead of running one
        // after another.
        while (go.load() == 0) {
        }
        for (int s = 0; s < steps; ++s) {
            switch (rng() % 6) {
            case 0: // copy a strong reference we hold
                // std::vector allows one of its own elements as the argument, even when push_back
                // has to reallocate.
                if (!mine.empty()) mine.push_back(mine[rng() % mine.size()]);
                break;
            case 1: // drop a strong reference
                if (!mine.empty()) {
                    size_t k = rng() % mine.size();
                    // The last element fills the gap, so no others shift. If k is the last slot
                    // this is a move onto itself, which the assignment has to cope with.
                    mine[k] = std::move(mine.back());
                    mine.pop_back();
                }
                break;
            case 2: { // weak link to an object we hold, or a copy of a shared one
                weak_ref w;
                // Workers only read seed_links, so copying from it needs no lock. The copied link
                // may already be dead, which is a case the test wants.
                if (!mine.empty() && rng() % 2)
                    w.set_object(mine[rng() % mine.size()].get());
                else
                    w = seed_links[rng() % objects];
                weaks.push_back(std::move(w));
                break;
            }
            case 3: // upgrade a weak link
                if (!weaks.empty()) {
                    ref_ptr<tracked> up = weaks[rng() % weaks.size()].lock<tracked>();
                    // About one successful upgrade in four is kept; the others are released at the
                    // end of this block and may be the last holder.
                    if (up && rng() % 4 == 0) mine.push_back(std::move(up));
                }
                break;
            case 4: // drop a weak link
                if (!weaks.empty()) {
                    size_t k = rng() % weaks.size();
                    weaks[k] = std::move(weaks.back());
                    weaks.pop_back();
                }
                break;
            case 5: // let the held set shrink so objects die during the run
                // A set of five drops to three here; smaller sets shrink only through case 1.
                if (mine.size() > 4) {
                    mine.erase(mine.begin(), mine.begin() + 2);
                }
                break;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < threads_n; ++i)
        threads.emplace_back(worker, i);
    go.store(1);
    for (auto& t : threads)
        t.join();
    for (int o = 0; o < objects; ++o) {
        // All workers have returned and released their sets, so no strong reference is left. The
        // seed links still hold their cells but must read empty.
        EXPECT_EQ(disposals[o].load(), 1) << "object " << o;
        EXPECT_TRUE(seed_links[o].empty());
    }
    // The seeds are the last holders of the 64 cells, so clearing them sends the cells back to the
    // pool before TearDown counts.
    seed_links.clear();
}

} // namespace
