// The surveillance extension reader on an exactly sized payload (with the reader's
// padding) writing into an exactly sized record: nothing may be read or written past
// either, and the item loop must end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bitstream.h"
#include "context.h"
#include "svac/SvacDec.h"

namespace {
void quiet(const char*) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SVAC_Context* ctx = [] {
        svac_set_print_hook(quiet);
        SVAC_Init(0);
        return SVAC_Open(nullptr);
    }();
    if (!ctx || size > (1u << 20))
        return 0;
    std::unique_ptr<uint8_t[]> payload(new uint8_t[size + SVAC_BS_PADDING]);
    if (size)
        std::memcpy(payload.get(), data, size);
    std::memset(payload.get() + size, 0, SVAC_BS_PADDING);
    auto ext = std::make_unique<SVAC_ExtInfo>();
    std::memset(ext.get(), 0, sizeof(SVAC_ExtInfo));
    const int64_t bits = svac_payload_bits(payload.get(), int32_t(size));
    svac_bs_init(&ctx->bs, payload.get(), int32_t(bits));
    ctx->ext = ext.get();
    svac_parse_extension(ctx);
    ctx->ext = nullptr;
    if (ext->plate_count > SVAC_EXT_MAX_PLATES || ext->id_card_count > SVAC_EXT_MAX_ID_CARDS ||
        ext->mac_wifi_count > SVAC_EXT_MAX_MAC_WIFI || ext->guard_rule_count > SVAC_EXT_MAX_GUARD_RULES)
        __builtin_trap();
    return 0;
}
