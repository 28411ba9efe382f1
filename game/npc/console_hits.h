// The console's hits ("ai_hit <name> <power>") for entities that are not characters: the next
// one waiting for the named entity, taken off the queue; its power. False when none waits.
#pragma once

bool take_console_hit(const char* entity, float& power);
