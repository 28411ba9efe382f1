// The shop windows' sections are content a modder writes: whatever their bytes, each window reads
// only inside them, a window that read whole writes itself back in a form that reads whole again,
// and each window opened on what it read walks its rows (the exchange and the trader's row, the
// goods groups and the rounds) without reaching past its slots.
#include <cstdint>
#include <map>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "ui/shop/weapon_dialog.h"

namespace {

struct quiet_dialog_world final : weapon_dialog_world {
    uint32_t now = 1000;
    uint32_t clock_ms() override { return now; }
    bool player_money(uint32_t& money) override { return money = 100, true; }
    void start_track(const str_shared&) override {}
    void stop_track(const str_shared&) override {}
    void show_hints(bool) override {}
    void take_input(bool) override {}
    void fire_level_event(uint32_t) override {}
};

struct quiet_trade final : trade_interface {
    void dialog_left() override {}
    bool charity_mode() const override { return false; }
    bool allow_exchange() const override { return true; }
    void close() override {}
};

// Two goods and the player's places 1 and 2; the deals change nothing.
struct quiet_shop final : shop_world {
    uint32_t* now = nullptr;
    uint32_t clock_ms() override { return *now; }
    bool has_player() override { return true; }
    uint32_t money() override { return 100; }
    bool vorlan_mode() override { return false; }
    uint32_t object_count() override { return 2; }
    bool object(uint32_t index, shop_goods& out) override {
        if (index >= 2) return false;
        out.alive = true;
        out.price = index ? 50 : 5000;
        out.class_id = index;
        out.caption = str_shared(index ? "cheap" : "dear");
        // The dear one is a box of rounds for the ammunition window.
        if (!index) out.ammo_class = 5, out.box = 30;
        return true;
    }
    uint32_t ammo_count(int32_t) override { return 40; }
    bool has_ammo_item(int32_t) override { return true; }
    uint32_t can_take(uint32_t) override { return 25; }
    bool place_weapon(uint8_t place, shop_place_weapon& out) override {
        if (place != 1 && place != 2) return false;
        out.exists = true;
        out.caption = str_shared("own");
        out.sell_price = 30;
        out.class_id = 9;
        return true;
    }
    void report_result(uint32_t) override {}
    void signal(shop_signal) override {}
    void browse_object(uint32_t) override {}
    void sell_weapon(uint8_t, uint32_t) override {}
    void buy_object(uint32_t, uint8_t, uint32_t) override {}
    void take_out_weapon(uint8_t) override {}
    void hand_over(uint32_t, uint8_t, int32_t) override {}
    void level_event(uint32_t) override {}
};

template <class W> bool reads_back(const W& window, quiet_dialog_world& world, quiet_shop* shop) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> wr =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    window.save(*wr);
    wr->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    W again(world);
    if constexpr (requires { again.set_shop_world(shop); }) again.set_shop_world(shop);
    return r && again.load(*r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> file(data, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, file.data(), uint32_t(file.size()));
    if (!ar) return 0;
    quiet_dialog_world world;
    quiet_shop shop;
    shop.now = &world.now;
    quiet_trade trade;
    if (ref_ptr<archive_stream> s = ar->open_section(0, "ui.ui_trade_deal")) {
        trade_deal_window deal(world);
        deal.set_shop_world(&shop);
        const bool whole = deal.load(*s);
        if (whole && !reads_back(deal, world, &shop)) __builtin_trap();
        deal.open(&trade, nullptr);
        // Grow the first slot, then the menu's trade, the exchange row's steps and its accept.
        for (int32_t key : {0, 200, 28, 205, 205, 203, 18, 1, 205, 28, 28}) {
            for (int i = 0; i < 8; ++i) {
                world.now += 50;
                deal.update();
            }
            if (key) deal.on_key(0, key, false, true);
        }
        deal.close(false);
    }
    if (ref_ptr<archive_stream> s = ar->open_section(0, "ui.ui_bullet_exchange")) {
        bullet_exchange_window exchange(world);
        exchange.set_shop_world(&shop);
        if (exchange.load(*s) && !reads_back(exchange, world, &shop)) __builtin_trap();
        exchange.open(&trade, nullptr);
        // The rounds' group, a held buy, a sale, a step past the end, then out of both rows.
        for (int32_t key : {28, 18, -18, 33, -33, 205, 1, 28, 1}) {
            for (int i = 0; i < 8; ++i) {
                world.now += 50;
                exchange.update();
            }
            if (key < 0)
                exchange.on_key_release(-key);
            else
                exchange.on_key(0, key, true);
        }
        exchange.close(false);
    }
    return 0;
}
