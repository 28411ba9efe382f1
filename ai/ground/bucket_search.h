// The pieces of the AI's best-first searches over small graphs (regions joined by connections,
// covers joined by move links, monsters' cover walks): a node pool that bounds the work, an open
// list of 4096 buckets over the costs [0, 1000) and a table from keys to the nodes of the current
// search, told apart by a generation stamp so that a search never clears it.
//
// Inside a bucket nodes stay in ascending cost, a new node going before the first of equal or
// higher cost, so nodes of equal cost come out newest first. The node added or improved last waits
// outside the buckets until the next add, improve or pop files it: a search adds nodes while their
// costs are still being computed, and a list walked by a cost not yet known kept the processor
// guessing at its loads and stores. Costs of 1000 and more share the last bucket. With unit or
// small costs a push and a pop touch a handful of nodes: no heap ordering.
//
// A search object serves one search at a time and is reused (callers keep one per thread): reset
// clears only the buckets the last search used. No locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <queue>
#include <vector>

template <int32_t PoolSize> class bucket_search {
  public:
    static constexpr int32_t buckets = 4096;
    static constexpr int32_t pool_size = PoolSize;
    static_assert(PoolSize > 0 && PoolSize < 32768, "node numbers are 16-bit");

    struct node {
        float cost;
        int16_t parent, prev, next, bucket;
        int32_t key; // the region or cover the node stands for
        int32_t via; // what reached it (a connection record, a link), -1 none
        bool open;
    };

    bucket_search() { std::memset(heads_, 0xFF, sizeof heads_); }

    void reset() {
        // Buckets below the scan and above the highest one filled are empty: only the band
        // between them can hold a node.
        if (scan_ <= top_) std::fill(heads_ + scan_, heads_ + top_ + 1, int16_t(-1));
        used_ = 0;
        waiting_ = -1;
        scan_ = buckets;
        top_ = -1;
    }

    static int16_t bucket_of(float cost) {
        // A multiply, not a divide: any rounding keeps the buckets in cost order. Clamped without
        // a branch (a cost that is not a number goes to the first bucket).
        float b = cost * (float(buckets) / 1000.0f);
        b = b > 0.0f ? b : 0.0f;
        b = b < float(buckets - 1) ? b : float(buckets - 1);
        return int16_t(b);
    }

    // A new open node in its bucket; -1 when the pool is full.
    int16_t add(int32_t key, float cost, int16_t parent, int32_t via) {
        if (used_ >= PoolSize) return -1;
        const int16_t n = int16_t(used_++);
        file_waiting();
        pool_[n] = node{cost, parent, -1, -1, bucket_of(cost), key, via, true};
        waiting_ = n;
        return n;
    }

    // The first node of the lowest bucket that holds one; -1 when the open list is empty.
    int16_t first() {
        file_waiting();
        int32_t at = scan_;
        while (at < buckets && heads_[at] < 0)
            ++at;
        scan_ = at;
        return at < buckets ? heads_[at] : int16_t(-1);
    }

    // The node leaves the open list for good.
    void close(int16_t n) {
        pool_[n].open = false;
        unlink(n);
    }

    // An open node reached more cheaply: its new cost, parent and way, in the bucket of that cost.
    void improve(int16_t n, float cost, int16_t parent, int32_t via) {
        if (n != waiting_) {
            unlink(n);
            file_waiting();
            waiting_ = n;
        }
        pool_[n].cost = cost;
        pool_[n].bucket = bucket_of(cost);
        pool_[n].parent = parent;
        pool_[n].via = via;
    }

    node& operator[](int16_t n) { return pool_[n]; }
    const node& operator[](int16_t n) const { return pool_[n]; }
    int32_t used() const { return used_; }
    bool full() const { return used_ >= PoolSize; }

  private:
    void file_waiting() {
        if (waiting_ < 0) return;
        insert(waiting_);
        waiting_ = -1;
    }
    void unlink(int16_t n) {
        if (n == waiting_) {
            waiting_ = -1;
            return;
        }
        node& x = pool_[n];
        if (x.prev >= 0)
            pool_[x.prev].next = x.next;
        else if (heads_[x.bucket] == n)
            heads_[x.bucket] = x.next;
        if (x.next >= 0) pool_[x.next].prev = x.prev;
        x.prev = x.next = -1;
    }
    void insert(int16_t n) {
        node& x = pool_[n];
        int16_t before = -1, at = heads_[x.bucket];
        while (at >= 0 && pool_[at].cost < x.cost)
            before = at, at = pool_[at].next;
        x.prev = before;
        x.next = at;
        if (at >= 0) pool_[at].prev = n;
        if (before >= 0) {
            pool_[before].next = n;
        } else {
            heads_[x.bucket] = n;
        }
        if (x.bucket < scan_) scan_ = x.bucket;
        if (x.bucket > top_) top_ = x.bucket;
    }

    node pool_[PoolSize];
    int16_t heads_[buckets];
    int16_t waiting_ = -1; // the node not yet in its bucket, -1 none
    int32_t used_ = 0;
    int32_t scan_ = buckets;
    int32_t top_ = -1; // the highest bucket filed since the reset
};

// The same open list over a binary heap (std::priority_queue, stale entries skipped when they come
// up): the reference the bucket list is measured and checked against. Ties come out in no set
// order.
template <int32_t PoolSize> class heap_search {
  public:
    using node = typename bucket_search<PoolSize>::node;
    static constexpr int32_t pool_size = PoolSize;

    void reset() {
        used_ = 0;
        heap_ = {};
    }
    int16_t add(int32_t key, float cost, int16_t parent, int32_t via) {
        if (used_ >= PoolSize) return -1;
        const int16_t n = int16_t(used_++);
        pool_[n] = node{cost, parent, -1, -1, 0, key, via, true};
        heap_.push({cost, n});
        return n;
    }
    int16_t first() {
        while (!heap_.empty()) {
            const entry& e = heap_.top();
            if (pool_[e.n].open && pool_[e.n].cost == e.cost) return e.n;
            heap_.pop();
        }
        return -1;
    }
    void close(int16_t n) {
        pool_[n].open = false;
        if (!heap_.empty() && heap_.top().n == n) heap_.pop();
    }
    void improve(int16_t n, float cost, int16_t parent, int32_t via) {
        pool_[n].cost = cost;
        pool_[n].parent = parent;
        pool_[n].via = via;
        heap_.push({cost, n});
    }
    node& operator[](int16_t n) { return pool_[n]; }
    const node& operator[](int16_t n) const { return pool_[n]; }
    int32_t used() const { return used_; }
    bool full() const { return used_ >= PoolSize; }

  private:
    struct entry {
        float cost;
        int16_t n;
        bool operator<(const entry& o) const { return cost > o.cost; }
    };
    node pool_[PoolSize];
    std::priority_queue<entry> heap_;
    int32_t used_ = 0;
};

// Keys (region or cover numbers below a bound) to the nodes of the current search.
class stamped_index {
  public:
    // Room for keys below n; false when memory runs out. Entries already there are kept.
    bool size_for(uint32_t n) {
        if (n <= generation_.size()) return true;
        generation_.resize(n, 0);
        node_.resize(n, -1);
        return true;
    }
    uint32_t size() const { return uint32_t(generation_.size()); }
    // The next search: every entry of an older one reads absent. The table is cleared only when
    // the stamp wraps.
    void next_search() {
        if (++current_ == 0) {
            std::fill(generation_.begin(), generation_.end(), 0u);
            ++current_;
        }
    }
    int16_t find(int32_t key) const {
        return key >= 0 && uint32_t(key) < generation_.size() && generation_[size_t(key)] == current_
                   ? node_[size_t(key)]
                   : int16_t(-1);
    }
    void set(int32_t key, int16_t n) {
        generation_[size_t(key)] = current_;
        node_[size_t(key)] = n;
    }

  private:
    std::vector<uint32_t> generation_;
    std::vector<int16_t> node_;
    uint32_t current_ = 0;
};

// One edge of a search, the same in every search over these pieces: the key reached at `cost` from
// node `parent` by `via`. A key not met yet gets a node (none when the pool is full); an open node
// is improved when the way is cheaper; a closed node, or a way no cheaper, changes nothing. Kept
// inline: it runs once for every edge, and a call there cost the cover search a tenth of its time.
template <class Open>
[[gnu::always_inline]] inline void relax(Open& open, stamped_index& index, int32_t key, float cost,
                                         int16_t parent, int32_t via) {
    const int16_t known = index.find(key);
    if (known >= 0) {
        if (open[known].open && cost < open[known].cost) open.improve(known, cost, parent, via);
        return;
    }
    const int16_t m = open.add(key, cost, parent, via);
    if (m >= 0) index.set(key, m);
}
