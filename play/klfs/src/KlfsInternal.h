// Internals shared by the sources of the file system.
#pragma once

#include "klfs/klfs.h"

namespace klplay {

int kl_ops_read(uint32_t dev, uint16_t count, uint64_t sector, void* buf);
int kl_ops_write(uint32_t dev, uint16_t count, uint64_t sector, void* buf);

// The partition's absolute sector of a partition-relative offset.
inline uint64_t kl_abs(const kl_driver* d, uint64_t rel) { return d->p.start_sector + rel; }

// Whole-file reset of the handle table at every initialisation.
void kl_reset_file_handles();

} // namespace klplay
