/*
 * Exercises delegates, the shared invokers behind them and the registry that maps names to member
 * functions and back. Plain-function tests build a delegate with make_delegate, inspect its object
 * and function words, then call it or hand it to a thread. Member tests go through
 * make_member_delegate and look at tag bits, which live in the object word and must vanish before
 * the call. The registry tests use local registries, except the last one, which reads the shared
 * instance filled by two static registrations at start-up. Handlers that have no object report
 * what they received through static or global probes.
 */
#include "core/delegate/delegate.h"
#include "core/callbacks/list_choose_invoker.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/threading/semaphore.h"
#include "core/crc/crc32.h"
#include "core/threading/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

// ---- plain functions through the shared invokers -------------------------------------------------

struct spawn_probe {
    std::atomic<int> ran{0};
    void* seen = nullptr;
    std::string name;
    // Starts at zero, so the test's wait blocks until the thread body has released it once.
    semaphore finished{0, 1};
};
// The release comes last on purpose: it is what tells the waiting test that seen, name and ran are
// written. Releasing any earlier would let the test read name while the thread is still assigning
// it.
void thread_body(void* p) {
    auto* probe = static_cast<spawn_probe*>(p);
    probe->seen = p;
    probe->name = thread_name();
    probe->ran.fetch_add(1);
    probe->finished.release(1);
}

TEST(function_invoker_mt, threadStartedWithAPlainFunctionRunsItWithItsArgumentAndKeepsItsWholeName) {
    // Outlives the test: the thread may still be inside its release when the wait returns.
    static spawn_probe probe;
    // The probe is static and keeps its count between repeated runs in one process, so the counter
    // is reset before the thread starts. The thread overwrites the other fields itself.
    probe.ran = 0;
    const delegate d = make_delegate(&thread_body);
    // A delegate for a plain function has no object to store, so the object word carries the
    // function's own address and the function word carries the shared invoker for that signature.
    EXPECT_EQ(d.object, function_address(&thread_body));
    EXPECT_EQ(d.function, function_address(&function_invoker_1<void, void*>));
    // The name is the caller's buffer: the thread must not depend on it once started.
    char name[64];
    std::strcpy(name, "a thread name longer than the kernel's sixteen bytes");
    const std::string want = name;
    ASSERT_TRUE(thread_spawn(d, name, 65536, &probe));
    // Fills everything but the last byte, so the buffer stays terminated. A thread that had kept
    // the pointer would now report 63 x characters instead of the wanted name.
    std::memset(name, 'x', sizeof name - 1);
    probe.finished.wait();
    EXPECT_EQ(probe.ran.load(), 1);
    EXPECT_EQ(probe.seen, &probe);
    EXPECT_EQ(probe.name, want);
}

int subtract(int a, int b) {
    return a - b;
}
float scaled(int base, float x, uint32_t n) {
    return float(base) + x * float(n);
}
// Ignores the first two arguments, so the result shows whether the third one arrived with all 32
// bits, even behind a float.
uint32_t low_bits(int, float, uint32_t n) {
    return n;
}

TEST(function_invoker_mt, passesArgumentsInOrderAndReturnsTheResult) {
    const delegate two = make_delegate(&subtract);
    EXPECT_EQ(two.function, function_address(&function_invoker_2<int, int, int>));
    // Subtraction depends on the order of its operands: 10 - 3 gives 7, while swapped arguments
    // would give -7.
    EXPECT_EQ((two.call<int, int, int>(10, 3)), 7);

    // The float must arrive as a float, not converted through an integer register.
    const delegate f = make_delegate(&scaled);
    // 1 + 0.375 * 4 = 2.5; a float cut to an integer on the way would turn 0.375 into 0 and give
    // 1. The next call uses 1e-30, which would likewise collapse to 0.
    EXPECT_FLOAT_EQ((f.call<float, int, float, uint32_t>(1, 0.375f, 4u)), 2.5f);
    EXPECT_FLOAT_EQ((f.call<float, int, float, uint32_t>(0, 1e-30f, 1u)), 1e-30f);
    const delegate n = make_delegate(&low_bits);
    EXPECT_EQ((n.call<uint32_t, int, float, uint32_t>(0, 0.0f, 0xFFFFFFFFu)), 0xFFFFFFFFu);
}

// ---- member and virtual-operation delegates ------------------------------------------------------

struct base_object {
    virtual ~base_object() = default;
    virtual int operation(int x) { return x + 1; }
    // Mixes the argument with a field of the object, so a wrong object pointer and a wrong
    // argument both change the result.
    int plain(int x) { return x * 10 + id; }
    int id = 1;
};
struct derived_object : base_object {
    int operation(int x) override { return x + 100; }
};

TEST(member_delegate, virtualOperationRunsTheObjectsOwnClass) {
    derived_object d;
    base_object b;
    // Both delegates name the base method; the override is picked through the object when the call
    // is made. With x = 1 the derived object gives 1 + 100 = 101 and the base object 1 + 1 = 2.
    const delegate on_derived = make_member_delegate<&base_object::operation>(&d);
    const delegate on_base = make_member_delegate<&base_object::operation>(&b);
    EXPECT_EQ((on_derived.call<int, int>(1)), 101);
    EXPECT_EQ((on_base.call<int, int>(1)), 2);
    // One function word per method: a registry can name it without an object.
    EXPECT_EQ(on_derived.function, on_base.function);
    EXPECT_EQ(on_base.function, member_function<&base_object::operation>());
    EXPECT_NE(on_base.function, member_function<&base_object::plain>());
}

struct tag_case {
    const char* name;
    uintptr_t tags;
};
class delegate_tags : public testing::TestWithParam<tag_case> {};

TEST_P(delegate_tags, areClearedWhenTheCallIsMade) {
    base_object o;
    o.id = 7;
    // The tags are stored together with the object pointer. tags() and target() must split the two
    // again, and the call must use the bare pointer: with id 7 and x = 2 the method returns 2 * 10
    // + 7 = 27, which a pointer still carrying tag bits would not read reliably.
    const delegate d = make_member_delegate<&base_object::plain>(&o, GetParam().tags);
    EXPECT_EQ(d.tags(), GetParam().tags);
    EXPECT_EQ(d.target(), &o);
    EXPECT_EQ((d.call<int, int>(2)), 27);
}
INSTANTIATE_TEST_SUITE_P(all, delegate_tags,
                         testing::Values(tag_case{"none", 0}, tag_case{"bit0", delegate::tag_bit0},
                                         tag_case{"entity", delegate::tag_entity},
                                         tag_case{"block", delegate::tag_block},
                                         tag_case{"all", delegate::tag_mask}),
                         [](const testing::TestParamInfo<tag_case>& i) { return std::string(i.param.name); });

// The tag scheme relies on the build aligning every function to 16 bytes.
void empty_function() {}
// This and the neighbouring functions cover different kinds of definition: external linkage,
// static, inline and template instantiation. The alignment has to hold for each of them, since a
// plain function's address sits in the same word as the tags.
static int static_function(int x) {
    return x;
}
inline int inline_function(int x) {
    return x + 1;
}
template <int N> int template_function(int x) {
    return x + N;
}

TEST(member_delegate, plainFunctionAddressesHaveTheirTagBitsClear) {
    // The cast on thread_spawn selects one overload, because the address of an overloaded name is
    // otherwise ambiguous.
    const void* functions[] = {
        function_address(&empty_function),
        function_address(&static_function),
        function_address(&inline_function),
        function_address(&template_function<1>),
        function_address(&template_function<2>),
        function_address(&thread_body),
        function_address(&subtract),
        function_address(&function_invoker_1<void, void*>),
        function_address(&function_invoker_2<int, int, int>),
        function_address(&function_invoker_list_choose),
        member_function<&base_object::plain>(),
        member_function<&base_object::operation>(),
        function_address(static_cast<bool (*)(const delegate&, const char*, size_t, void*)>(&thread_spawn)),
        function_address(&crc32_text),
    };
    for (const void* f : functions) {
        SCOPED_TRACE(f);
        // Puts the raw address in the object word with a null function. The delegate is only
        // inspected here, not called; any low bit set in the address would show up as a tag and be
        // missing from target().
        const delegate d(const_cast<void*>(f), nullptr);
        EXPECT_EQ(d.tags(), 0u);
        EXPECT_EQ(d.target(), f);
    }
}

// ---- the rows invoker ----------------------------------------------------------------------------

struct rows_seen {
    int calls = 0;
    uint32_t count = 0;
    std::string first_name;
    uint64_t first_value = 0;
    std::string text;
    uint32_t fields = 0, value = 0;
};
// The handler is a plain function without an object, so its findings go into this global, which
// the test resets before each round.
rows_seen g_rows;
// Both parameters are taken by value, so the handler works on its own copies, and these are
// destroyed when it returns. That is why it saves plain strings and numbers rather than references
// into them.
void rows_handler(u_vector<named_value> list, choose_value value) {
    ++g_rows.calls;
    g_rows.count = list.size();
    if (!list.empty()) {
        g_rows.first_name = list[0].name.c_str();
        g_rows.first_value = list[0].value;
    }
    // A null text is stored as an empty string, since assigning a null pointer to a std::string is
    // undefined.
    g_rows.text = value.text.c_str() ? value.text.c_str() : "";
    g_rows.fields = value.fields;
    g_rows.value = value.value;
}

TEST(function_invoker_list_choose, handsCopiesToTheHandlerAndEmptiesWhatItReceived) {
    for (uint32_t rows : {0u, 3u}) {
        SCOPED_TRACE(rows);
        g_rows = rows_seen{};
        const str_shared name("list_choose_row_name");
        u_vector<named_value> list;
        for (uint32_t i = 0; i < rows; ++i)
            list.push_back(named_value{name, 40 + i});
        choose_value value(str_shared("list_choose_status"));
        value.fields = 0x2D;
        value.value = 9;
        // Taken after the rows are pushed, so it includes the references they hold. With 3 rows
        // the count must end 3 lower, leaving the local name its own reference; with 0 rows it
        // must not change.
        const int32_t refs_before = name.entry()->count.load();

        const delegate d = make_delegate(&rows_handler);
        // The argument types are spelled out as references so that the invoker reaches the
        // caller's own list and value. Deduced by-value types would leave it emptying copies.
        d.call<void, u_vector<named_value>&, choose_value&>(list, value);

        EXPECT_EQ(g_rows.calls, 1);
        EXPECT_EQ(g_rows.count, rows);
        if (rows) {
            EXPECT_EQ(g_rows.first_name, "list_choose_row_name");
            EXPECT_EQ(g_rows.first_value, 40u);
        }
        EXPECT_EQ(g_rows.text, "list_choose_status");
        EXPECT_EQ(g_rows.fields, 0x2Du);
        EXPECT_EQ(g_rows.value, 9u);
        EXPECT_TRUE(list.empty());
        // Zero capacity means the storage itself was released, not merely that the rows were
        // destroyed.
        EXPECT_EQ(list.capacity(), 0u);
        EXPECT_TRUE(value.text.is_null());
        // Every reference the copies and the originals held is given back.
        EXPECT_EQ(name.entry()->count.load(), refs_before - int32_t(rows));
    }
}

// ---- named member callbacks ----------------------------------------------------------------------

struct callback_owner {
    void first() {}
    void second() {}
    void third() {}
    virtual ~callback_owner() = default;
    virtual void alias_target() {}
};

TEST(member_callback_registry, lookupsTakeTheFirstMatch) {
    member_callback_registry r;
    void* const a = member_function<&callback_owner::first>();
    void* const b = member_function<&callback_owner::second>();
    // These two names share one CRC-32.
    r.register_name("probe:m29685295", delegate(nullptr, a));
    // Both entries remain although their codes collide. Looking up the code yields the earlier
    // function a, while b still reports the same code, so a saved b would be loaded as a.
    r.register_name("probe:m32060020", delegate(nullptr, b));
    ASSERT_EQ(r.entries().size(), 2u);
    EXPECT_EQ(r.entries()[0].code, r.entries()[1].code);
    EXPECT_EQ(r.entries()[0].code, 0xC556CEA5u);
    EXPECT_EQ(r.find(0xC556CEA5u), a);
    EXPECT_EQ(r.code_of(b), 0xC556CEA5u);

    // A function under two names saves under the first.
    r.register_name("callback_owner:first_again", delegate(nullptr, a));
    // Later names add further ways to find the function but do not change the code it saves under:
    // code_of(a) stays that of its first entry.
    r.register_name("callback_owner:first", delegate(nullptr, a));
    EXPECT_EQ(r.code_of(a), 0xC556CEA5u);
    EXPECT_EQ(r.find(crc32_text("callback_owner:first")), a);

    // Unknown either way.
    EXPECT_EQ(r.find(crc32_text("callback_owner:third")), callback_function_none);
    EXPECT_EQ(r.code_of(member_function<&callback_owner::third>()), callback_code_none);
    // Names are case-sensitive.
    EXPECT_EQ(r.find(crc32_text("Callback_owner:first")), callback_function_none);
}

TEST(member_callback_registry, keepsTheDeclaredKindOfItsFirstEntry) {
    member_callback_registry r;
    void* const a = member_function<&callback_owner::first>();
    r.register_name("callback_owner:first", delegate(nullptr, a), callback_kind::entity);
    // Registered without a kind, so the lookup below must report callback_kind::any.
    r.register_name("callback_owner:second", delegate(nullptr, member_function<&callback_owner::second>()));
    const member_callback_registry::entry* e = r.lookup(crc32_text("callback_owner:first"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->function, a);
    EXPECT_EQ(e->kind, uint32_t(callback_kind::entity));
    ASSERT_NE(r.lookup(crc32_text("callback_owner:second")), nullptr);
    EXPECT_EQ(r.lookup(crc32_text("callback_owner:second"))->kind, uint32_t(callback_kind::any));
    EXPECT_EQ(r.lookup(crc32_text("callback_owner:third")), nullptr);
}

// Registered here as an alias before anything registers the saved name: the saved name must still
// come first, whatever order the static initialisers run in.
member_callback_registration alias_reg("callback_derived:alias_target",
                                       member_function<&callback_owner::alias_target>(),
                                       "callback_owner:alias_target");
member_callback_registration primary_reg("callback_owner:alias_target",
                                         member_function<&callback_owner::alias_target>());

TEST(member_callback_registry, savedAsNameWinsOverStartUpOrder) {
    // The shared instance already holds both static registrations. Saving uses the primary name's
    // code, while a lookup by either name leads to the same function, so data naming the alias
    // still loads.
    const member_callback_registry& r = member_callback_registry::instance();
    void* const f = member_function<&callback_owner::alias_target>();
    EXPECT_EQ(r.code_of(f), crc32_text("callback_owner:alias_target"));
    EXPECT_EQ(r.find(crc32_text("callback_derived:alias_target")), f);
    EXPECT_EQ(r.find(crc32_text("callback_owner:alias_target")), f);
    EXPECT_TRUE(r.ready());
}

} // namespace
