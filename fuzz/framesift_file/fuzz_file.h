// The file analyzer targets' shared body (fuzz_file_body.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Indexes and reads back `data` as a file of class `type`; always 0.
int FuzzOneFile(int type, const uint8_t* data, size_t size);
