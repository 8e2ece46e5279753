// Coefficient scans of the dequantiser.
#pragma once

#include <cstdint>

// The raster positions (y N + x, y the vertical frequency) of the n x n block in scan
// order, for n = 4 or 8 and scan SVAC_SCAN_FRAME or SVAC_SCAN_FIELD; null for other n.
const uint8_t* svac_scan_raster(int n, int scan);
