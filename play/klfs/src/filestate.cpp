// Taking a file-layer handle, its mode and driver type, and the flagged states of a
// recording's head cluster as the second index holds them; reading a handle together with
// its companion.
#include "KlfsInternal.h"

#include <cstring>

namespace klplay {

namespace {

// The handle check of the file layer: a handle of the pool, of this mount, not free (a
// handle just taken has no partition yet).
bool handle_ok(kl_file_handle* h, int line)
{
    if (!kl_handle_known(h) || h->generation != kl_mount_generation() || h->state == KL_FILE_FREE) {
        kl_printf("INVALID HANDLE: %s,%d\n", ".\\Src\\file.c", line);
        return false;
    }
    return true;
}

} // namespace

kl_file_handle* kl_file_get_handle(int state, uint32_t driverType)
{
    // Only the states kl_file_close frees are handed out.
    if (state != KL_FILE_WRITE && state != KL_FILE_READ && state != KL_FILE_READ_FLAGGED) {
        return nullptr;
    }
    if (state == KL_FILE_WRITE && !p_certain_driver(driverType)) {
        kl_printf("none available work driver\n");
        return nullptr;
    }
    auto* h = new kl_file_handle{};
    h->state = state;
    h->driver_type = 256; // no work-driver type yet
    h->generation = kl_mount_generation();
    if (!kl_handle_register(h)) { // prints "none available handle"
        delete h;
        return nullptr;
    }
    return h;
}

int kl_file_set_mode(kl_file_handle* h, int mode)
{
    if (!handle_ok(h, __LINE__)) {
        return KL_ERR_END;
    }
    kl_printf("kl_file_set_mode()\n");
    h->mode = uint8_t(mode);
    return 0;
}

int kl_file_get_driver_index(kl_file_handle* h, uint32_t* out)
{
    if (!handle_ok(h, __LINE__)) {
        return KL_ERR_END;
    }
    if (!out) {
        return KL_ERR_PARAM;
    }
    *out = h->driver_type;
    return 0;
}

int kl_get_file_state_by_clus(int dev, int part, uint32_t clus, uint8_t* state)
{
    if (state) {
        *state = 0;
    }
    kl_driver* d = get_pdp(dev, part);
    if (!d || !state) {
        return KL_ERR_PARAM;
    }
    // Only the partition's recording clusters have a second-index item: anything else
    // would be read outside the area (and the failed read put the partition in error).
    if (clus < d->p.rev_clus || clus >= d->p.total_clus) {
        return KL_ERR_PARAM;
    }
    uint8_t flag = 0;
    if (int rc = get_second_index_item_info(d, clus, &flag)) {
        kl_printf("Error %d : get_second_index_item_info(pdp, clus, &second_index_flag)\n", rc);
        return rc;
    }
    // A flagged cluster the writer is about to reach reports 5.
    const uint64_t cur = d->p.current_cluster;
    *state = (flag == 1 && clus >= cur && clus <= cur + 256) ? 5 : flag;
    return 0;
}

int kl_file_get_state(kl_file_handle* h, uint8_t* state)
{
    if (!kl_handle_valid(h)) {
        kl_printf("INVALID HANDLE: %s,%d\n", ".\\Src\\file.c", __LINE__);
        return KL_ERR_END;
    }
    if (!state) {
        return KL_ERR_PARAM;
    }
    if (h->first_cluster == 0) {
        return KL_ERR_NOT_FOUND;
    }
    if (int rc = get_second_index_item_info(h->d, h->first_cluster, state)) {
        kl_printf("Error %d : get_second_index_item_info(pfile->pdp, pfile->first_cluster, &second_index_flag)\n", rc);
        return rc;
    }
    return 0;
}

int kl_file_info_by_clus(int dev, int part, uint32_t clus, kl_file_info* out)
{
    kl_driver* d = get_pdp(dev, part);
    uint8_t state = 0;
    if (!d || !out || kl_get_file_state_by_clus(dev, part, clus, &state) != 0 || state == 6 || state == 3) {
        return KL_ERR_PARAM;
    }
    if (kl_fill_file_info(d, clus, out) != 0) {
        return KL_ERR_PARAM;
    }
    return out->first_cluster == clus ? 0 : KL_ERR_PARAM;
}

int kl_file_read_both(kl_file_handle* h, void* buf, uint32_t sectors)
{
    int rc = kl_file_read(h, buf, sectors);
    if (kl_handle_valid(h) && h->companion) {
        rc |= kl_file_read(h->companion, buf, sectors);
    }
    return rc;
}

} // namespace klplay
