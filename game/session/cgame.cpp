#include "game/session/cgame.h"

#include "game/object/object_factory.h"

cgame* g_game = nullptr;

namespace {

class cgame_creator : public object_creator {
  public:
    cgame_creator() : object_creator("G_PERSIS") {}
    void* create() override { return new cgame; }
};

} // namespace

void cgame_register_class() {
    object_factory_register(new cgame_creator);
}
