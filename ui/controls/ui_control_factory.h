// The control factory: a menu's "controls" array holds one record per control, a "type" (only its
// low byte counts) followed by the class's keys. Ids that name no class, and the classes not made
// here yet, make nothing and their records are skipped; a record whose read fails is dropped with
// a line and the rest load. Records step over one another only as sized sections (the content
// compiler's sized arrays); in an unsized list a record of a class not made here ends the list.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

class archive_stream;
class ui_container;
class ui_control;

// A new control of the type id with the parent, from the engine heap; null for an id that makes
// nothing (or no memory).
ui_control* ui_control_factory_create(ui_container* parent, uint32_t type_id);
void ui_control_destroy(ui_control* c);
// Reads the "controls" array of the menu's section into list (appended); menu_name names the
// menu in the refusal line. The number of records read whole.
uint32_t ui_load_controls(ui_container* menu, const char* menu_name, u_vector<ui_control*>& list,
                          archive_stream& section);
