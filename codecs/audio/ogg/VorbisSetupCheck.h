// Checks a Vorbis setup header against the rules of the format before the integer decoder
// sees it: that decoder accepts some corrupt setups and then faults on the audio.
#pragma once

#include <cstddef>
#include <cstdint>

// The identification header's fields the setup's limits depend on: true when the packet is
// a sound identification header.
struct VorbisIdent {
    int channels = 0;
    int blocksize0 = 0;
    int blocksize1 = 0;
};
bool VorbisParseIdent(const uint8_t* packet, size_t bytes, VorbisIdent* ident);

// True when the setup packet (type 5) holds sound codebooks, floors, residues, mappings
// and modes for the identified stream: every index in range, every Huffman tree complete
// (or a single entry), every vector book with values, residue ranges inside the block,
// no packet end before the framing bit.
bool VorbisSetupCheck(const uint8_t* packet, size_t bytes, const VorbisIdent& ident);
