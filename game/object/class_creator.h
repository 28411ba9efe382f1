// The creators of one entity class: class_creator makes the class's objects with their cached
// parameter blocks, item_creator adds the HUD item of a block. Only the registration of a family
// needs them (and the classes whole); everything else asks the factory (object_factory.h).
#pragma once

#include "core/archive/static_data.h"
#include "core/log/log.h"
#include "game/entity/uobject/uobject.h"
#include "game/object/class_params.h"
#include "game/object/object_factory.h"
#include "game/object/param_reader.h"

// The creator of one class: Final is the object's class (with its final layer), Block its
// parameter block type, Init the binding of its layer views (Init::bind(Final*, Block*)).
template <class Final, class Block, class Init> class class_creator : public entity_creator {
  public:
    explicit class_creator(uint32_t id) : entity_creator(id) {}
    ~class_creator() override { clear_cache(); }

    uobject* create() override { return create_object(); }
    void* load_class_params(const class_params_key* key) override {
        return key ? find_or_load(*key) : nullptr;
    }
    uobject_params* entity_view(void* block) const override {
        return block ? block_ops<Block>::entity_section(static_cast<Block*>(block)) : nullptr;
    }
    void* init(void* object, uobject_params* params) override {
        return bind(static_cast<uobject*>(object), params);
    }

  protected:
    static uobject* create_object() {
        Final* o = game_new<Final>(16);
        if (!o) return nullptr;
        o->post_construct();
        return o;
    }
    static uobject* bind(uobject* u, uobject_params* params) {
        if (!u) return nullptr;
        Init::bind(static_cast<Final*>(u), params ? block_ops<Block>::from_entity(params) : nullptr, params);
        u->apply_class_params(params);
        return u;
    }
    void* make_block(const class_params_key& k, const char* record) override {
        Block* b = game_new<Block>(block_ops<Block>::alignment);
        if (!b) return nullptr;
        uobject_params* e = block_ops<Block>::entity_section(b);
        e->class_id = k.class_id;
        e->key = k.key;
        ref_ptr<archive_stream> ar = static_data_open(class_id, k.class_id, k.key);
        if (!ar) {
            log_printf("!G class parameters %s not found: defaults used", record);
            return b;
        }
        param_reader r(static_cast<ref_ptr<archive_stream>&&>(ar), record);
        uint16_t version = 0;
        if (r.read_u16("version", version)) Block::load_block(*b, r, version);
        return b;
    }
    void destroy_block(void* block) override { game_delete(static_cast<Block*>(block)); }
};

// The item creators: an object_creator with the class's creator embedded; the factory holds the
// item creator, whose get_hud_item hands out the class's HUD item of a block (made by Hud::make).
template <class Final, class Block, class Init, class Hud> class item_creator : public object_creator {
  public:
    explicit item_creator(uint32_t id) : object_creator(id), embedded(id) { entities_ = true; }

    // The embedded creator's steps: its blocks are this creator's.
    void* create_and_init(const uint32_t* key) override { return embedded.create_and_init(key); }
    uobject_params* get_class_params(const class_params_key* key) override {
        return embedded.entity_view(embedded.load_class_params(key));
    }
    void* get_hud_item(void*, uobject_params* entity_view) override {
        if (!entity_view) trap("get_hud_item without an entity view");
        Block* b = block_ops<Block>::from_entity(entity_view);
        return Block::hud_of(*b).binding.get_hud_item([b] { return Hud::make(*b); });
    }
    void* init(void* object, uobject_params* params) override { return embedded.init(object, params); }
    void clear_cache() override { embedded.clear_cache(); }

    class_creator<Final, Block, Init> embedded;
};
