// Installs the game's answer to how stored script values find their entities and covers.
#pragma once

void install_vs_value_links();
