// Little-endian loads and stores of the on-disk records: the foundation's, one set for the
// whole suite.
#pragma once

#include "utils/ByteOrder.h"

namespace klplay {

using Tarvo::Utils::ReadLe16;
using Tarvo::Utils::ReadLe32;
using Tarvo::Utils::ReadLe64;
using Tarvo::Utils::WriteLe16;
using Tarvo::Utils::WriteLe32;
using Tarvo::Utils::WriteLe64;

} // namespace klplay
