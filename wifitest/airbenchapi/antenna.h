// Path texts of the antenna selections, one table per family of exports.
#pragma once

#include <cstdint>

namespace airbench {

enum class AntennaTable { Short, Continuous, SingleTone, Long };

// The path text of `antenna` in `table`; "" for a value the table lacks.
const char* AntennaPath(AntennaTable table, int32_t antenna);

}  // namespace airbench
