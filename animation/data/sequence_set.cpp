#include "animation/data/sequence_set.h"

void sequence_set::load(archive_stream* ar, const model_resource*) {
    from_file = ar != nullptr;
}
