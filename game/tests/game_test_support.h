// Fixtures of the object-model tests: class-parameter records compiled from the content compiler's
// text form and served through the static data lookup (which counts what is asked for), and the
// factory filled as the game library's start-up fills it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/archive/static_data.h"
#include "core/files/memory_reader.h"
#include "game/game_ui.h"
#include "testing/log_recorder.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "tools/contentc/class_params.h"

namespace game_test {

// A user interface that makes nothing; tests override what they watch and install it for their
// scope.
struct quiet_game_ui : game_ui {
    imenu_mode_receiver* create_menu_mode_receiver() override { return nullptr; }
    void destroy_menu_mode_receiver(imenu_mode_receiver*) override {}
    void fade_towards(bool) override {}
    ui_sprite* create_sprite() override { return nullptr; }
    void destroy_sprite(ui_sprite*) override {}
    bool load_sprite(ui_sprite*, archive_stream&) override { return false; }
    void save_sprite(const ui_sprite*, archive_stream&) override {}
    void add_sprite_flags(ui_sprite*, uint32_t) override {}
    ihud_manager* make_hud_manager() override { return nullptr; }
};
struct game_ui_scope {
    explicit game_ui_scope(game_ui* ui) : previous(game_ui_installed()) { game_ui_install(ui); }
    ~game_ui_scope() { game_ui_install(previous); }
    game_ui* previous;
};

class record_store {
  public:
    record_store() {
        previous_ = static_data_lookup();
        current() = this;
        static_data_set_lookup(&lookup);
    }
    ~record_store() {
        static_data_set_lookup(previous_);
        current() = nullptr;
    }
    record_store(const record_store&) = delete;
    record_store& operator=(const record_store&) = delete;

    // Compiles the records of a text and serves them; fails the test on a compile error.
    void add(const std::string& text, bool keyed = false) {
        std::vector<content::class_record> got;
        content::error err;
        ASSERT_TRUE(content::compile_class_params(text, "fixture", keyed, got, err)) << err.text();
        for (const content::class_record& r : got)
            put(content::class_record_content_path(r), r.bytes);
    }
    void put(const std::string& path, std::vector<uint8_t> bytes) {
        std::lock_guard<std::mutex> hold(m_);
        records_[path] = std::move(bytes);
    }
    // How often a path was asked for, and every path asked for in order.
    int asked(const std::string& path) {
        std::lock_guard<std::mutex> hold(m_);
        return asked_[path];
    }
    std::vector<std::string> asked_paths() {
        std::lock_guard<std::mutex> hold(m_);
        return order_;
    }
    void forget_asks() {
        std::lock_guard<std::mutex> hold(m_);
        asked_.clear();
        order_.clear();
    }

  private:
    static record_store*& current() {
        static record_store* s = nullptr;
        return s;
    }
    static ref_ptr<memory_reader> lookup(const char* path) {
        record_store* s = current();
        if (!s) return {};
        std::lock_guard<std::mutex> hold(s->m_);
        ++s->asked_[path];
        s->order_.push_back(path);
        auto it = s->records_.find(path);
        if (it == s->records_.end() || it->second.empty()) return {};
        return ref_ptr<memory_reader>(
            memory_reader::create_view(it->second.data(), int32_t(it->second.size())));
    }

    record_lookup_fn previous_ = nullptr;
    std::mutex m_;
    std::map<std::string, std::vector<uint8_t>> records_;
    std::map<std::string, int> asked_;
    std::vector<std::string> order_;
};

// The record name of (creator, class id, key), as the lookup is asked for it.
inline std::string record_path(uint32_t creator, uint32_t class_id, uint32_t key = 0xFFFFFFFFu) {
    char path[static_data_path_bytes];
    static_data_path(path, creator, class_id, key);
    return path;
}

// The process's class registry set aside for one scope: the test registers its classes into an
// empty registry, whose creators go with the scope, and the classes before it come back.
class factory_scope {
  public:
    factory_scope() {
        for (const auto& e : object_factory())
            saved_.emplace_back(e.key, e.target);
        object_factory().free();
    }
    ~factory_scope() {
        object_factory_clear();
        for (const auto& [id, creator] : saved_)
            object_factory().insert(id, creator);
    }
    factory_scope(const factory_scope&) = delete;
    factory_scope& operator=(const factory_scope&) = delete;

  private:
    std::vector<std::pair<uint32_t, object_creator*>> saved_;
};

// The factory as the start-up fills it, for the length of the test.
struct factory_fixture : ::testing::Test {
    void SetUp() override {
        factory.emplace();
        register_class_families();
    }
    void TearDown() override { factory.reset(); }

    std::optional<factory_scope> factory;

    record_store records;
    test_support::log_recorder log;

    int logged(const std::string& part) {
        int n = 0;
        for (const std::string& l : log.lines())
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }
};

// Releases an entity made through the factory.
struct entity_deleter {
    void operator()(uobject* o) const { destroy_object(o); }
};

} // namespace game_test
