// The game's side of the physics world: the services the world reads (the engine's pause flag,
// clocks, time scale, command line, processors, task pool, the level's player), installed when the
// game's start-up makes the world.
#pragma once

class physics_services;

// The one set of services over the engine; it keeps no state of its own.
physics_services& game_physics_services();

class character_host;

// What the characters of the game's actors ask of it: their owners' places, the clocks, the level
// and its player. Stateless, like the services.
const character_host& game_character_host();

class impact_entities;

// The entities' answers to the physics world's contact impacts; installed with the world.
impact_entities& game_impact_answers();
