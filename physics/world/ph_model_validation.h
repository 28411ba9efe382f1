// Checks of a physics model's description after its read: material and D6 joint values outside
// what the simulation accepts are corrected in the description (not in the file) and logged with
// the model's path and the entry's index, so that broken content loads and stays within bounds.
#pragma once

class NX_SDK_DESC;

// Every collection of the description in order; `model` is the path the messages name.
void validate_joints(NX_SDK_DESC& desc, const char* model);
void validate_materials(NX_SDK_DESC& desc, const char* model);
