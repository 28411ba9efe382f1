// Every block class the block table (vs/registry/block_names.tsv) names: the generated
// registration includes this one header. A family's header joins it with its first class.
#pragma once

#include "vs/blocks/action_motion_control.h"
#include "vs/blocks/cover_choice_blocks.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/triggers/entity_event_triggers.h"
#include "vs/blocks/entity_ref_blocks.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/blocks/triggers/game_triggers.h"
#include "vs/blocks/graph_path_action.h"
#include "vs/blocks/triggers/level_event_triggers.h"
#include "vs/blocks/logic/logic_blocks.h"
#include "vs/blocks/logic/logic_choosers.h"
#include "vs/blocks/logic/logic_delay.h"
#include "vs/blocks/logic/logic_delay_kinds.h"
#include "vs/blocks/logic/logic_gates.h"
#include "vs/blocks/menu_blocks.h"
#include "vs/blocks/triggers/navi_triggers.h"
#include "vs/blocks/triggers/player_mp_triggers.h"
#include "vs/blocks/triggers/player_state_triggers.h"
#include "vs/blocks/script_start_enemy_blocks.h"
#include "vs/blocks/triggers/zone_triggers.h"
