// Shared helpers of the SVAC 2.0 decoder tests: a captured message sink and a decoder
// context opened for one test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Svac2StreamWriter.h"

#include "svac2/Svac2Dec.h"
#include "svac2dec_context.h"
#include "svac2dec_log.h"
#include "svac2dec_mem.h"

namespace svac2test {

class Messages {
public:
    Messages() {
        std::lock_guard<std::mutex> hold(mu());
        lines().clear();
        previous_ = svac2dec_set_sink(&Messages::capture);
    }
    ~Messages() { svac2dec_set_sink(previous_); }
    std::string all() const {
        std::lock_guard<std::mutex> hold(mu());
        std::string s;
        for (auto& l : lines()) s += l;
        return s;
    }

private:
    static std::mutex& mu() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void capture(const char* line) {
        std::lock_guard<std::mutex> hold(mu());
        lines().emplace_back(line);
    }
    svac2dec_sink_fn previous_;
};

struct ContextCloser {
    void operator()(SVAC2_Context* c) const { SVAC2_Close(c); }
};
using ContextPtr = std::unique_ptr<SVAC2_Context, ContextCloser>;

inline ContextPtr openDecoder(int worker = 0) {
    SVAC2_Init();
    SVAC2_OpenParam p{};
    p.worker_thread = worker;
    return ContextPtr(static_cast<SVAC2_Context*>(SVAC2_Open(&p)));
}

inline int decode(SVAC2_Context* ctx, const std::vector<uint8_t>& bytes, SVAC2_ExtInfo* ext) {
    SVAC2_InputData in{bytes.data(), static_cast<int32_t>(bytes.size()), 3};
    return SVAC2_Decode(ctx, &in, ext);
}

// FNV-1a over every sample of a 4:2:0 output picture (three planes, visible area only).
inline uint64_t hashPicture(const SVAC2_OutputFrame& out) {
    uint64_t h = 1469598103934665603ull;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? out.width / 2 : out.width, hh = p ? out.height / 2 : out.height;
        for (int y = 0; y < hh; ++y)
            for (int x = 0; x < w; ++x) h = (h ^ out.plane[p][static_cast<ptrdiff_t>(y) * out.stride[p] + x]) * 1099511628211ull;
    }
    return h;
}

// n decisions of random probabilities and random bits, each drawn as the probability's number,
// then the bit (in separate statements: as two arguments of one call the order was the
// compiler's, and recorded results held for one compiler alone).
inline void putRandomDecisions(BoolEncoder& e, std::mt19937& rng, int n) {
    for (int i = 0; i < n; ++i) {
        const int prob = 1 + static_cast<int>(rng() % 255);
        const int bit = static_cast<int>(rng() & 1);
        e.put(bit, prob);
    }
}

// Decodes a 192x128 sequence (one reference) of two pictures, an intra one and then an inter
// one, whose tile data are 60,000 random decisions at random probabilities, so that most
// blocks carry coefficient tokens of every size: set_header fills in each picture's header
// (frame number, type and reference already set) drawing from rng before the decisions are.
// Returns each unit's result and the hash of each picture put out.
inline std::vector<uint64_t> decodeRandomDecisionPictures(uint32_t seed,
                                                          const std::function<void(HeaderFields&, std::mt19937&)>& set_header) {
    std::vector<uint64_t> results;
    ContextPtr ctx = openDecoder();
    SVAC2_ExtInfo ext{};
    SpsFields sps;
    sps.width = 192;
    sps.height = 128;
    sps.num_ref_frames = 1;
    auto run = [&](const std::vector<uint8_t>& bytes) {
        results.push_back(static_cast<uint64_t>(static_cast<int64_t>(decode(ctx.get(), bytes, &ext))));
        SVAC2_OutputFrame out;
        if (SVAC2_Get_OutputFrame(ctx.get(), &out) == 0) {
            results.push_back(hashPicture(out));
            SVAC2_Release_OutputFrame(ctx.get(), &out);
        }
    };
    run(nalUnit(7, spsPayload(sps)));
    std::mt19937 rng(seed);
    for (int picture = 0; picture < 2; ++picture) {
        HeaderFields h;
        h.frame_num = picture;
        h.frame_type = picture;
        set_header(h, rng);
        if (picture) h.deltas = {1};
        run(nalUnit(8, headerPayload(h, sps)));
        BoolEncoder e;
        e.putBit(0);  // marker
        putRandomDecisions(e, rng, 60000);
        auto payload = e.finish();
        payload.push_back(0x80);
        run(nalUnit(picture ? 1 : 2, payload));  // a refresh unit, then an ordinary one
    }
    return results;
}

}  // namespace svac2test
