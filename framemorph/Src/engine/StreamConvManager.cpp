// Runs media conversions behind numbered handles: source bytes go into a parser, the parser yields
// frames, and a converter picked by the output type turns them into the target format. The open
// methods build a record and publish it through claim. After that, inputData pushes bytes by way
// of parseAndConvert, drainFrames and convertFrame, while a source with parse kind 2 is read by
// its own parser, which calls FileFrameCallback. Output leaves through a callback, through the
// converter's own file or through the record's file. endInput flushes and finishes the container
// and must come before closeHandle if buffered frames are to be kept. A slot's mutex guards its
// record, and fileMutex guards the file parser's deliveries against the end.
#define FM_SOURCE_NAME "Src/engine/StreamConvManager"
#include "engine/StreamConvManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "conv/MP4StreamConv.h"
#include "conv/TSStreamConv.h"
#include "conv/PSStreamConv.h"
#include "conv/RtpStreamConv.h"
#include "conv/KAVStreamConv.h"
#include "conv/AVIStreamConv.h"
#include "conv/ASFStreamConv.h"
#include "conv/FLVStreamConv.h"
#include "conv/WAVStreamConv.h"
#include "engine/FMAutoMutexLock.h"
#include "engine/FMTools.h"
#include "engine/StreamToStreamRecord.h"
#include "framesift/FrameSiftAPI.h"
#include "framewrap/KeyCheckTag.h"
#include "utils/CMd5.h"

namespace Tarvo {
namespace FrameMorph {

namespace {
constexpr int kParserBuffer = 1 << 20;
// Upper limit of what a probe reads; a stream type that shows only after the first 1 MiB of the
// file is not found.
constexpr int kProbeBytes = 1 << 20;

bool inList(int t, std::initializer_list<int> list) {
    for (int v : list)
        if (v == t) return true;
    return false;
}

// Takes a snapshot of the record's callbacks, so the record must have them and its user pointer
// stored before this is called.
ConvCallbacks callbacksOf(const ConversionRecord* r) {
    ConvCallbacks c;
    c.plain = r->dataCallback;
    c.raw = r->procCallback;
    c.described = r->frameCallback;
    c.user = r->user;
    return c;
}

// Output types that, when written to a file, do not open it through the converter: convertFrame
// receives their bytes in outputBuffer and writes them to the record's outputFile. Type 25 is
// listed too, though it has no converter.
bool needsBuffer(int t) { return inList(t, {2, 8, 9, 12, 14, 15, 16, 22, 25}); }
}  // namespace

// Also serves opens that failed halfway, so each member may still be unset. The parsers go first
// because a file parser's callback uses the converter and the buffer. closeHandle has already
// zeroed the parser and the converter when it deletes a record, so nothing is released twice.
ConversionRecord::~ConversionRecord() {
    if (parser) FS_Destroy(parser);
    if (nestedParser) FS_Destroy(nestedParser);
    parser = nestedParser = 0;
    delete converter;
    converter = nullptr;
    delete[] outputBuffer;
    // The key bytes are overwritten before their memory goes back to the heap.
    if (key) std::memset(key, 0, keyLength);
    delete[] key;
    outputFile.close();
}

CStreamConvManager& CStreamConvManager::instance() {
    static CStreamConvManager manager;
    return manager;
}

CStreamConvManager::CStreamConvManager() {
    FM_LOG(4, "FrameSift Version:%p\n", static_cast<const void*>(FS_GetVersion()));
    FM_LOG(4, "FrameWrap Version:%p\n", static_cast<const void*>(FW_GetVersion()));
}

// Frees the records of handles that were not closed. It neither drains nor finishes their
// converters and takes no slot lock, so no other thread may still be using the manager.
CStreamConvManager::~CStreamConvManager() {
    for (Slot& s : m_slots) {
        delete s.record;
        s.record = nullptr;
    }
}

// Null means that the type has no converter or that memory ran out; the open methods answer 2 for
// both. Type 25 lands in the default case on purpose, as raw frames need no converter, and callers
// exempt it from that error.
IStreamConv* CStreamConvManager::createConverter(int t) {
    switch (t) {
    case 0: case 15: case 24: case 26: return new (std::nothrow) CTSStreamConv(t);
    case 1: case 4: case 5: case 16: case 21: case 22: case 23: return new (std::nothrow) CPSStreamConv(t);
    case 2: return new (std::nothrow) CRtpStreamConv(2);
    case 3: return new (std::nothrow) CMP4StreamConv(0);
    // Types 10, 17, 18 and 19 share the class of type 3 and differ just in the constructor's
    // number, which is not the output type: 10 passes 12, 17 passes 6.
    case 10: return new (std::nothrow) CMP4StreamConv(12);
    case 17: return new (std::nothrow) CMP4StreamConv(6);
    case 18: return new (std::nothrow) CMP4StreamConv(14);
    case 19: return new (std::nothrow) CMP4StreamConv(15);
    case 6: case 9: return new (std::nothrow) CFLVStreamConv(t);
    case 7: case 8: return new (std::nothrow) CASFStreamConv(t);
    case 11: case 12: return new (std::nothrow) CKAVStreamConv(t);
    case 13: case 14: return new (std::nothrow) CAVIStreamConv(t);
    case 20: return new (std::nothrow) CWAVStreamConv(20);
    default: return nullptr;
    }
}

// Takes ownership of the record in both outcomes: it is stored in a slot, or deleted with result 1
// when no number is free. The caller must not touch it afterwards.
int CStreamConvManager::claim(ConversionRecord* record, FM_HANDLE* handle) {
    // The number is taken under the table's lock alone, so that an open never waits for a
    // slot whose conversion is running (and whose callbacks may open handles themselves).
    int slot = 0;
    {
        std::lock_guard<std::mutex> guard(m_claim);
        // The search starts at 1 because 0 is the invalid handle. The lowest free number wins, so
        // with 1 and 3 taken the next open gets 2.
        for (int i = 1; i < kSlots; ++i) {
            if (!m_slots[i].occupied) {
                m_slots[i].occupied = true;
                slot = i;
                break;
            }
        }
    }
    if (slot == 0) {
        delete record;
        return 1;
    }
    // Until the record is stored here the number is taken but its record is null, and calls on
    // that handle report it as missing.
    CFMAutoMutexLock lock(m_slots[slot].mutex);
    m_slots[slot].record = record;
    *handle = static_cast<FM_HANDLE>(slot);
    return 0;
}

// Stores the code only while firstError is still 0. After a 7 followed by a 2, getError keeps
// answering 7.
void CStreamConvManager::noteError(ConversionRecord* r, int code) {
    int expected = 0;
    r->firstError.compare_exchange_strong(expected, code);
}

// Feeds the start of the file to a throwaway parser and maps the stream type it detects to a parse
// kind. A result of -1 means that the file could not be opened or that memory or a parser was
// lacking; 0 means no usable type.
int CStreamConvManager::probeParseKind(const char* source) {
    CFMFile file;
    if (!file.open(source, 0)) return -1;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(kProbeBytes);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    int64_t n = file.read(bytes.data(), bytes.size());
    file.close();
    // An empty file and a failed read both count as kind 0, which makeParser turns into error 2.
    if (n <= 0) return 0;
    int scratch = FS_CreateFrameSift(kParserBuffer);
    if (!scratch) return -1;
    FS_ParseData(scratch, bytes.data(), static_cast<int>(n));
    // Stays 0 if the parser sets no type, and that value is then looked up like any other.
    int type = 0;
    FS_GetStreamType(scratch, &type);
    FS_Destroy(scratch);
    int kind = 0;
    FS_GetParseType(type, &kind);
    return kind;
}

// With probe set, the file decides which parser is made: kind 2 gets a file parser that reads the
// source itself, and the other positive kinds get a stream parser that the caller must feed
// through inputData. Without probe, source is not used and parseKind keeps its initial -1.
int CStreamConvManager::makeParser(ConversionRecord* r, int sourceType, const char* source, bool probe) {
    if (probe) {
        int kind = probeParseKind(source);
        if (kind < 0) return 4;
        r->parseKind = kind;
        if (kind == 0) return 2;
        if (kind == 2) {
            r->parser = FS_CreateFileHandle(sourceType, source);
            return r->parser ? 0 : 4;
        }
    }
    // Source type 0 means that the type is not given, so a parser without a fixed type is created.
    r->parser = sourceType ? FS_CreateFrameSiftEx(sourceType, kParserBuffer) : FS_CreateFrameSift(kParserBuffer);
    return r->parser ? 0 : 4;
}

int CStreamConvManager::openStream(int sourceType, int t, FM_DATA_CALLBACK data, FM_FRAME_CALLBACK frame, void* user,
                                   FM_HANDLE* handle) {
    if (!handle || t < 0 || t > 26) return 15;
    auto* r = new (std::nothrow) ConversionRecord();
    if (!r) return 9;
    r->parser = sourceType ? FS_CreateFrameSiftEx(sourceType, kParserBuffer) : FS_CreateFrameSift(kParserBuffer);
    if (!r->parser) {
        delete r;
        return 4;
    }
    r->converter = createConverter(t);
    // A missing converter is an error except for type 25, which hands raw frames to the frame
    // callback.
    if (!r->converter && t != 25) {
        delete r;
        return 2;
    }
    r->outputType = t;
    r->dataCallback = data;
    r->frameCallback = frame;
    r->user = user;
    // Mode 2 makes convertFrame pass the contents of outputBuffer to dataCallback.
    r->outputMode = 2;
    // Must follow the assignments above, since the converter gets this copy and not the record.
    const ConvCallbacks cbs = callbacksOf(r);
    if (inList(t, {8, 9, 12, 14, 0, 24, 26, 1, 4, 5, 21, 22, 23})) {
        r->converter->Open(nullptr, &cbs, 0, 0);
    } else if (t == 2) {
        r->converter->Open(nullptr, &cbs, 0, 0);
    } else {
        r->outputBuffer = new (std::nothrow) uint8_t[kBufferBytes];
        if (!r->outputBuffer) {
            delete r;
            return 9;
        }
    }
    return claim(r, handle);
}

int CStreamConvManager::openProc(int sourceType, int t, FM_PROC_CALLBACK proc, FM_FRAME_CALLBACK frame, void* user,
                                 FM_HANDLE* handle, int headerReserve) {
    if (!handle || t < 0 || t > 26) return 15;
    // These types can deliver only through proc and type 25 only through frame, so an open without
    // the matching callback is refused before anything is allocated.
    if (inList(t, {3, 6, 7, 8, 9, 13, 14, 17, 18, 19, 20}) && !proc) return 2;
    if (t == 25 && !frame) return 2;
    if (!proc && !frame) return 15;
    auto* r = new (std::nothrow) ConversionRecord();
    if (!r) return 9;
    r->parser = sourceType ? FS_CreateFrameSiftEx(sourceType, kParserBuffer) : FS_CreateFrameSift(kParserBuffer);
    if (!r->parser) {
        delete r;
        return 4;
    }
    r->converter = createConverter(t);
    if (!r->converter && t != 25) {
        delete r;
        return 2;
    }
    r->outputType = t;
    r->procCallback = proc;
    r->frameCallback = frame;
    r->user = user;
    const ConvCallbacks cbs = callbacksOf(r);
    // Null for type 25. None of the branches that use c lists 25, so it falls through to the last
    // one, which only allocates the buffer.
    IStreamConv* c = r->converter;
    if (inList(t, {3, 10, 17, 18, 19})) {
        r->outputMode = 1;
        c->SetOutputCallback(proc, user);
        // Only the types built on CMP4StreamConv receive headerReserve; the others are opened with
        // 0.
        c->Open(nullptr, nullptr, 1, headerReserve);
    } else if (inList(t, {6, 7, 11, 13, 20})) {
        r->outputMode = 1;
        c->SetOutputCallback(proc, user);
        c->Open(nullptr, nullptr, 1, 0);
    } else if (t == 9) {
        r->outputMode = 2;
        c->SetOutputCallback(proc, user);
        c->Open(nullptr, nullptr, 1, 0);
    } else if (inList(t, {1, 4, 5, 21, 23, 0, 24, 26})) {
        r->outputMode = 1;
        c->SetOutputCallback(proc, user);
        c->Open(nullptr, &cbs, 2, 0);
    } else if (t == 12) {
        r->outputMode = 2;
        c->SetOutputCallback(proc, user);
        c->Open(nullptr, &cbs, 2, 0);
    } else if (t == 2) {
        r->outputMode = 2;
        c->Open(nullptr, &cbs, 0, 0);
    } else {
        r->outputBuffer = new (std::nothrow) uint8_t[kBufferBytes];
        if (!r->outputBuffer) {
            delete r;
            return 9;
        }
    }
    return claim(r, handle);
}

// Expects outputType and, except for type 25, the converter to be set already. On failure the
// record stays with the caller, who deletes it and thereby closes whatever was opened.
int CStreamConvManager::openFileOutput(ConversionRecord* r, const char* destination, int headerReserve) {
    const int t = r->outputType;
    IStreamConv* c = r->converter;
    // The stream form of ASF has only a plain callback: it cannot write a file.
    if (t == 8) return 2;
    r->dataCallback = nullptr;
    r->user = nullptr;
    r->outputMode = 1;
    // Kept so that removeEmptyOutput can find the file later, also when the converter opens it and
    // not this record.
    r->destination = destination;
    // For these types the record owns the output file and convertFrame writes outputBuffer to it.
    // For the rest the converter opens the destination itself and outputBuffer stays null.
    if (needsBuffer(t)) {
        if (!r->outputFile.open(destination, 3)) return 5;
        r->outputBuffer = new (std::nothrow) uint8_t[kBufferBytes];
        return r->outputBuffer ? 0 : 9;
    }
    int opened;
    if (inList(t, {3, 10, 17, 18, 19})) opened = c->Open(destination, nullptr, 1, headerReserve);
    else opened = c->Open(destination, nullptr, 1, 0);
    return opened == 0 ? 0 : 5;
}

int CStreamConvManager::openFile(int t, const char* destination, FM_HANDLE* handle, int headerReserve) {
    // Source type 0 leaves the detection of the stream type to the parser.
    return openStreamToFile(0, t, destination, handle, headerReserve);
}

int CStreamConvManager::openStreamToFile(int sourceType, int t, const char* destination, FM_HANDLE* handle,
                                         int headerReserve) {
    if (!handle || !destination) return 15;
    if (t < 0 || t > 26) return 2;
    auto* r = new (std::nothrow) ConversionRecord();
    if (!r) return 9;
    r->outputType = t;
    int rc = makeParser(r, sourceType, nullptr, false);
    // Each step runs only if the ones before it succeeded, so rc holds the first failure and one
    // exit frees the record. The output file comes last, so an unsupported type or a missing
    // parser does not create or open it.
    if (rc == 0) {
        r->converter = createConverter(t);
        if (!r->converter && t != 25) rc = 2;
    }
    if (rc == 0) rc = openFileOutput(r, destination, headerReserve);
    if (rc != 0) {
        delete r;
        return rc;
    }
    return claim(r, handle);
}

int CStreamConvManager::openFileToFile(int sourceType, int t, const char* destination, const char* source,
                                       FM_HANDLE* handle, int headerReserve) {
    if (!handle || !destination || !source) return 15;
    if (t < 0 || t > 26) return 2;
    auto* r = new (std::nothrow) ConversionRecord();
    if (!r) return 9;
    r->outputType = t;
    // Created before the source is probed, so an unsupported output type is refused without
    // reading the file.
    r->converter = createConverter(t);
    int rc = (!r->converter && t != 25) ? 2 : 0;
    if (rc == 0) rc = makeParser(r, sourceType, source, true);
    if (rc == 0) {
        // A file read to its end writes its output in large pieces.
        if (r->converter) r->converter->SetWriteBuffer(kWriteBufferBytes);
        r->outputFile.setWriteBuffer(kWriteBufferBytes);
        rc = openFileOutput(r, destination, headerReserve);
    }
    if (rc != 0) {
        delete r;
        return rc;
    }
    return claim(r, handle);
}

int CStreamConvManager::openFileToCallback(int sourceType, int t, const char* source, FM_PROC_CALLBACK proc,
                                           void* context, FM_HANDLE* handle, int headerReserve) {
    if (!handle || !source || !proc) return 15;
    if (t < 0 || t > 26) return 2;
    auto* r = new (std::nothrow) ConversionRecord();
    if (!r) return 9;
    r->outputType = t;
    r->converter = createConverter(t);
    int rc = (!r->converter && t != 25) ? 2 : 0;
    if (rc == 0) rc = makeParser(r, sourceType, source, true);
    if (rc != 0) {
        delete r;
        return rc;
    }
    r->outputMode = 1;
    r->procCallback = proc;
    r->user = context;
    IStreamConv* c = r->converter;
    if (inList(t, {3, 10, 17, 18, 19})) {
        c->SetOutputCallback(proc, context);
        c->Open(nullptr, nullptr, 1, headerReserve);
    } else if (inList(t, {7, 20, 6, 11, 13, 1, 4, 5, 21, 23, 0, 24, 26})) {
        c->SetOutputCallback(proc, context);
        c->Open(nullptr, nullptr, 1, 0);
    } else {
        r->outputBuffer = new (std::nothrow) uint8_t[kBufferBytes];
        if (!r->outputBuffer) {
            delete r;
            return 9;
        }
    }
    // The converter has its own copy through SetOutputCallback. With these cleared, convertFrame
    // does not call proc directly for pass-through frames but goes on to the converter's
    // PassThrough.
    r->procCallback = nullptr;
    r->user = nullptr;
    return claim(r, handle);
}

int CStreamConvManager::openStreamToCallback(int sourceType, int t, FM_PROC_CALLBACK proc, void* context,
                                             FM_HANDLE* handle, int headerReserve) {
    if (!handle || !proc) return 15;
    if (t < 0 || t > 26) return 2;
    auto* r = new (std::nothrow) ConversionRecord();
    if (!r) return 9;
    r->outputType = t;
    r->converter = createConverter(t);
    int rc = (!r->converter && t != 25) ? 2 : makeParser(r, sourceType, nullptr, false);
    if (rc != 0) {
        delete r;
        return rc;
    }
    // The callback is given to the converter only and not stored in the record, so in convertFrame
    // pass-through frames go by way of the converter here too.
    r->outputMode = 1;
    IStreamConv* c = r->converter;
    if (inList(t, {3, 10, 17, 18, 19})) {
        c->SetOutputCallback(proc, context);
        c->Open(nullptr, nullptr, 1, headerReserve);
    } else if (inList(t, {7, 20, 6, 11, 13, 1, 4, 5, 21, 23, 0, 24, 26})) {
        c->SetOutputCallback(proc, context);
        c->Open(nullptr, nullptr, 1, 0);
    } else {
        r->outputBuffer = new (std::nothrow) uint8_t[kBufferBytes];
        if (!r->outputBuffer) {
            delete r;
            return 9;
        }
    }
    return claim(r, handle);
}

// Declares slot, slotLock and r in the calling function and returns from it on a bad handle: 15
// for 0, the given code for a number out of range or a slot without a record. The lock lasts until
// that function returns. Since closeHandle detaches the record under the same mutex, r stays valid
// for that long.
#define FM_WITH_RECORD(handle, missing)                                        \
    if ((handle) == 0) return 15;                                              \
    if ((handle) >= static_cast<FM_HANDLE>(kSlots)) return missing;            \
    Slot& slot = m_slots[handle];                                              \
    CFMAutoMutexLock slotLock(slot.mutex);                                     \
    ConversionRecord* r = slot.record;                                         \
    if (!r) return missing;

int CStreamConvManager::inputData(FM_HANDLE handle, const void* data, uint32_t length) {
    if (handle == 0 || !data || length == 0) return 15;
    FM_WITH_RECORD(handle, 1)
    if (r->outputMode == 0) return 13;
    // A file parser of kind 2 reads its source itself, so pushed bytes are refused.
    if (r->parseKind == 2) return 2;
    int rc = parseAndConvert(r, r->parser, data, length, false);
    // These codes come from convertFrame. A 4 is not recorded here: parseAndConvert has already
    // noted hard parse errors, and a stream not recognised yet may still turn out well.
    if (rc == 2 || rc == 7 || rc == 14) noteError(r, rc);
    return rc;
}

int CStreamConvManager::parseAndConvert(ConversionRecord* r, int parser, const void* data, uint32_t length,
                                        bool nested) {
    // The parser takes a signed int, in which a length of 0x80000000 would turn negative.
    if (length > 0x7FFFFFFFu) return 15;
    int rc = FS_ParseData(parser, data, static_cast<int>(length));
    if (rc == FrameSift::FS_ERR_IVS_VERSION) {
        // No parser recognises the bytes (yet): refused, though the parser keeps them, so
        // that a stream whose type shows only in later bytes still converts.
        return nested ? 0 : 4;
    }
    if (rc != 0) {
        // The caller gets 4 in either case, while getError tells an unsupported stream type (2)
        // from other parse failures (4). Errors of the nested parser are not recorded.
        if (!nested) noteError(r, rc == FrameSift::FS_ERR_STREAM_TYPE ? 2 : 4);
        return 4;
    }
    return drainFrames(r, parser, nested);
}

// Pulls frames until the parser has no more to give, which counts as success. The first non-zero
// result of convertFrame ends the loop without asking for further frames.
int CStreamConvManager::drainFrames(ConversionRecord* r, int parser, bool nested) {
    alignas(8) FS_FRAME_INFO frame;
    for (;;) {
        // Cleared each round so that fields the parser leaves unset do not carry values over from
        // the previous frame.
        std::memset(&frame, 0, sizeof frame);
        if (FS_GetOneFrame(parser, &frame) != 0) return 0;
        int rc = convertFrame(r, frame, nested);
        if (rc != 0) return rc;
    }
}

// Compares the tag carried by the frame with one computed from the key given to setKey. A frame
// without a tag, or a handle without a key, passes.
bool CStreamConvManager::keyCheck(ConversionRecord* r, const FS_FRAME_INFO& frame) {
    if (frame.itemB3value == 0 || !r->key) return true;
    Utils::CMd5 md5;
    md5.update(r->key, r->keyLength);
    char hex[33] = {0};
    md5.hex(hex);
    // KeyCheckValue is given the digest as upper-case hex, so d4 becomes D4; a change of case
    // would change the text the value is computed from.
    for (int i = 0; i < 32; ++i)
        if (hex[i] >= 'a' && hex[i] <= 'f') hex[i] = static_cast<char>(hex[i] - 'a' + 'A');
    const uint32_t value = KeyCheck::KeyCheckValue(hex, frame.itemB3bytes[0], frame.itemB3bytes[1]);
    return value == static_cast<uint32_t>(frame.itemB3value);
}

// Takes one frame through unwrapping, descrambling, the damage check and then the output. Zero
// also stands for frames that were skipped; a non-zero result makes drainFrames stop.
int CStreamConvManager::convertFrame(ConversionRecord* r, FS_FRAME_INFO& frame, bool nested) {
    // The frame's body is itself a stream, so it goes to a second parser whose frames come back
    // here with nested set. That flag keeps the recursion to one level.
    if (frame.tpcompanytype != 0 && !nested) {
        if (!r->nestedParser) {
            r->nestedParser = FS_CreateFrameSift(kParserBuffer);
            if (!r->nestedParser) return 1;
        }
        ++r->nestedCount;
        // The first body is passed whole, stream header included; later ones drop it. With a
        // header of 40 bytes and bodies of 1000, the nested parser gets 1000 and then 960 bytes.
        int skip = r->nestedCount > 1 ? frame.tpstreamheaderlen : 0;
        if (frame.framebody && frame.framebodylen > skip)
            parseAndConvert(r, r->nestedParser, frame.framebody + skip, static_cast<uint32_t>(frame.framebodylen - skip),
                            true);
        return 0;
    }
    // Descrambling: the first C body bytes of a key frame lowered by the offset byte.
    if (frame.customchangetype == 1 && frame.frametype == 1 &&
        (frame.framesubtype == 0 || frame.framesubtype == 18 || frame.framesubtype == 20) && frame.framebody) {
        // The shorter of the two lengths keeps the loop inside the body. The change is made in
        // place and wraps modulo 256: with an offset of 3, 0x02 becomes 0xFF.
        const int count = frame.custonchangelen < frame.framebodylen ? frame.custonchangelen : frame.framebodylen;
        for (int i = 0; i < count; ++i)
            frame.framebody[i] = static_cast<uint8_t>(frame.framebody[i] - frame.custonchangevalue);
    }
    // Damaged frames are not converted.
    if (frame.valid != 0 && frame.valid != 2) {
        ++r->damagedFrames;
        return 0;
    }
    if (r->outputType == 25) {
        if (r->frameCallback) {
            FM_FRAME_INFO info;
            std::memset(&info, 0, sizeof info);
            info.frame_type = static_cast<uint32_t>(frame.frametype);
            info.frame_sub_type = static_cast<uint32_t>(frame.framesubtype);
            info.year = frame.year;
            info.month = frame.month;
            info.day = frame.day;
            info.hour = frame.hour;
            info.minute = frame.minute;
            info.second = frame.second;
            info.millisecond = frame.millisecond;
            info.pts = static_cast<int64_t>(frame.timestamp);
            if (frame.frametype == 1) {
                info.encode_type = static_cast<uint32_t>(frame.encodetype);
                info.format1 = frame.width;
                info.format2 = frame.height;
                info.format3 = frame.rate;
            } else if (frame.frametype == 2) {
                info.encode_type = static_cast<uint32_t>(frame.encodetype);
                info.format1 = frame.channels;
                info.format2 = frame.samplespersec;
                info.format3 = frame.bitspersample;
            }
            // Frames with valid 0 and 2 both get this far; only 0 is reported to the callback as
            // valid.
            info.valid = frame.valid == 0 ? 1 : 0;
            r->frameCallback(&info, frame.framebody, static_cast<uint32_t>(frame.framebodylen), r->user);
            ++r->framesPassed;
        }
        ++r->framesConverted;
        return 0;
    }
    // These sources already have the form of the output, so the frame's whole data, not just its
    // body, is handed on unchanged. The first destination that accepts it is used: data callback,
    // proc callback, converter, then file. This returns before the key check.
    if ((r->outputType == 11 || r->outputType == 12) && (frame.streamtype == 8 || frame.streamtype == 13)) {
        if (frame.framedata && frame.framedatalen > 0) {
            const uint32_t n = static_cast<uint32_t>(frame.framedatalen);
            if (r->dataCallback) {
                r->dataCallback(frame.framedata, n, r->user);
            } else if (r->procCallback) {
                r->procCallback(frame.framedata, n, 0, 1, r->user);
            } else if (r->converter && r->converter->PassThrough(frame.framedata, n)) {
                if (r->converter->WriteFailed()) return 7;
            } else if (r->outputFile.isOpen()) {
                if (r->outputFile.write(frame.framedata, n) != static_cast<int64_t>(n)) return 7;
            }
            ++r->framesConverted;
            ++r->framesPassed;
        }
        return 0;
    }
    // Checked before the converter sees the frame, so nothing encrypted under another key gets
    // into the container.
    if (!keyCheck(r, frame)) {
        if (r->noticeCallback) r->noticeCallback(14, r->noticeContext);
        return 14;
    }
    if (!r->converter) return 0;
    int length = 0;
    int rc = r->converter->StreamConv(r->outputBuffer, &length, &frame);
    if (rc == 7) return 7;
    // An unsupported codec is fatal only for video. An audio or other frame the converter cannot
    // carry is dropped and the conversion goes on.
    if (rc == 2) return frame.frametype == 1 ? 2 : 0;
    if (rc != 0) return 0;
    if (frame.frametype == 1 || frame.frametype == 2) ++r->framesConverted;
    // Without outputBuffer the converter has delivered its output itself, through its own file or
    // callback, and nothing is left to do here.
    if (length > 0 && r->outputBuffer) {
        if (r->outputMode == 2 && r->dataCallback) r->dataCallback(r->outputBuffer, static_cast<uint32_t>(length), r->user);
        if (r->outputMode == 1 && r->outputFile.isOpen() &&
            r->outputFile.write(r->outputBuffer, static_cast<uint64_t>(length)) != length)
            return 7;
    }
    return 0;
}

// Adds what the converter wrote to what went out unchanged. It needs the converter alive, so
// closeHandle asks before deleting it.
uint64_t CStreamConvManager::framesWritten(ConversionRecord* r) {
    return r->framesPassed + (r->converter ? r->converter->FramesWritten() : 0);
}

void CStreamConvManager::removeEmptyOutput(ConversionRecord* r) {
    if (r->destination.empty()) return;
    // Closed first, so that no buffered data or open descriptor remains when the path is unlinked.
    r->outputFile.close();
    // Only a file this conversion made; a device (/dev/null) is left alone.
    struct stat st;
    if (::stat(r->destination.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(r->destination.c_str());
    // Makes a second call do nothing, so a file created later under the same path is not deleted.
    r->destination.clear();
}

// Runs once per record; a repeated endInput gets the stored result and the container is not
// finished twice.
int CStreamConvManager::finishConverter(ConversionRecord* r) {
    if (r->ended) return r->endResult;
    r->ended = true;
    int rc = 0;
    if (r->outputType != 25 && r->converter) {
        // Drain comes first because the frames it releases must be in the container before Finish
        // closes it. Finish runs even after a failed drain. Of the errors, only a failed write (7)
        // is passed on.
        rc = r->converter->Drain();
        r->converter->Finish();
        rc = (rc == 7 || r->converter->WriteFailed()) ? 7 : 0;
    }
    if (r->outputFile.isOpen() && !r->outputFile.flush()) rc = 7;
    // Raw-frame output makes no container: nothing can pass for a converted file.
    if (rc == 0 && r->outputType != 25 && framesWritten(r) == 0) {
        // Nothing of the source reached the output: no media, and no file that looks like one.
        removeEmptyOutput(r);
        rc = FM_ERR_NO_MEDIA;
    }
    r->endResult = rc;
    return rc;
}

int CStreamConvManager::endInput(FM_HANDLE handle) {
    FM_WITH_RECORD(handle, 1)
    int rc = 0;
    if (r->parseKind == 2) {
        // Waits for a frame callback that is still running; later ones see fileStopped and leave
        // the converter alone, so it can be finished below.
        std::lock_guard<std::mutex> guard(r->fileMutex);
        r->fileStopped = true;
    } else if (!r->ended && r->parser) {
        // What the parser still holds is converted before the container ends.
        FS_FlushBuffer(r->parser);
        rc = drainFrames(r, r->parser, false);
        // Flushed after the outer parser, whose last frames may still have fed this one.
        if (r->nestedParser) {
            FS_FlushBuffer(r->nestedParser);
            drainFrames(r, r->nestedParser, true);
        }
        if (rc == 2 || rc == 7 || rc == 14) noteError(r, rc);
    }
    int finish = finishConverter(r);
    if (finish != 0) noteError(r, finish);
    // The result of finishing takes precedence. From the drain only a failed write is returned; a
    // 2 or 14 can be read through getError.
    if (finish != 0) return finish;
    return rc == 7 ? 7 : 0;
}

// Detaches the record first and tears it down outside the slot lock, so other calls on the handle
// fail at once with 1 instead of waiting.
int CStreamConvManager::closeHandle(FM_HANDLE handle) {
    if (handle == 0) return 15;
    if (handle >= static_cast<FM_HANDLE>(kSlots)) return 1;
    ConversionRecord* r = nullptr;
    {
        Slot& slot = m_slots[handle];
        CFMAutoMutexLock lock(slot.mutex);
        r = slot.record;
        if (!r) return 1;
        slot.record = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_claim);
        // From here on a new open may reuse the number, even while the old record is still being
        // taken down. That works because the slot no longer points to it.
        m_slots[handle].occupied = false;
    }
    {
        // No frame of the file parser reaches the converter from here on.
        std::lock_guard<std::mutex> guard(r->fileMutex);
        // The guard ends with this block, before the parser is destroyed, so a callback waiting
        // for the mutex can get in, see the flag and return.
        r->fileStopped = true;
    }
    // Stopping the parser (and its worker) comes before the converter goes.
    if (r->parser) FS_Destroy(r->parser);
    r->parser = 0;
    // Concerns a handle closed without endInput. It has to be worked out while the converter still
    // exists, but the file is removed only after the converter has closed it.
    const bool empty = !r->ended && r->outputType != 25 && framesWritten(r) == 0;
    delete r->converter;  // closes the converter's own output file
    r->converter = nullptr;
    if (empty) removeEmptyOutput(r);
    delete r;
    return 0;
}

int CStreamConvManager::setKey(FM_HANDLE handle, int keyType, const void* key, uint32_t length) {
    if (handle == 0 || !keyType || !key || !length) return 15;
    FM_WITH_RECORD(handle, 1)
    if (keyType != 1 && keyType != 8) return 15;
    // A file parser takes an AES key of either length as its key type 8.
    if (r->parseKind == 2) FS_FileEncryptKey(r->parser, 8, key, static_cast<int>(length));
    else FS_StreamEncryptKey(r->parser, keyType, key, static_cast<int>(length));
    if (r->converter) {
        // Own copy for keyCheck. It is allocated before the old one is wiped, so on failure (10)
        // the earlier copy remains.
        auto* copy = new (std::nothrow) uint8_t[length];
        if (!copy) return 10;
        std::memcpy(copy, key, length);
        if (r->key) std::memset(r->key, 0, r->keyLength);
        delete[] r->key;
        r->key = copy;
        r->keyLength = length;
    }
    return 0;
}

int CStreamConvManager::setNoticeCallback(FM_NOTICE_CALLBACK fn, void* context, FM_HANDLE handle) {
    FM_WITH_RECORD(handle, 1)
    r->noticeCallback = fn;
    r->noticeContext = context;
    // Every converter reports the tracks it cannot carry.
    if (r->converter) return r->converter->SetNoticeCallback(fn, context);
    return 0;
}

int CStreamConvManager::setConvertMode(FM_HANDLE handle, uint32_t low, uint32_t high) {
    FM_WITH_RECORD(handle, 1)
    if (r->converter && r->converter->GetType() == 3)
        return static_cast<CMP4StreamConv*>(r->converter)->SetSplitMode(low, high);
    return 0;
}

int CStreamConvManager::getInfo(FM_HANDLE handle, const char* key) {
    FM_WITH_RECORD(handle, 1)
    if (key && std::strcmp(key, "filecount") == 0 && r->converter && r->converter->GetType() == 3)
        return static_cast<CMP4StreamConv*>(r->converter)->FileCount();
    return 0;
}

int CStreamConvManager::getError(FM_HANDLE handle) {
    FM_WITH_RECORD(handle, 1)
    return r->firstError.load();
}

uint64_t CStreamConvManager::getFramesConverted(FM_HANDLE handle) {
    // Does not use FM_WITH_RECORD, whose error codes would read as frame counts here; a bad handle
    // gives 0.
    if (handle == 0 || handle >= static_cast<FM_HANDLE>(kSlots)) return 0;
    Slot& slot = m_slots[handle];
    CFMAutoMutexLock lock(slot.mutex);
    return slot.record ? slot.record->framesConverted.load() : 0;
}

int CStreamConvManager::getParseKind(FM_HANDLE handle, int* kind) {
    if (!kind) return 15;
    FM_WITH_RECORD(handle, 1)
    *kind = r->parseKind;
    return 0;
}

// Called by the file parser with the record as user. It takes fileMutex, not the slot's lock, and
// fileStopped is what endInput and closeHandle set to shut it out.
int CStreamConvManager::FileFrameCallback(void*, FS_FRAME_INFO* frame, FrameSift::FS_INDEX_INFO*, int, void* user) {
    auto* r = static_cast<ConversionRecord*>(user);
    if (!r) return 1;
    if (!frame) return 0;
    std::lock_guard<std::mutex> guard(r->fileMutex);
    if (r->fileStopped || !r->converter) return 0;
    if (frame->valid != 0 && frame->valid != 2) {
        ++r->damagedFrames;
        return 0;
    }
    int length = 0;
    int rc = r->converter->StreamConv(r->outputBuffer, &length, frame);
    if (rc == 0 && (frame->frametype == 1 || frame->frametype == 2)) ++r->framesConverted;
    if (rc == 7 || (rc == 2 && frame->frametype == 1)) {
        // The same first-error rule as noteError, written out because a static function has no
        // manager object to call it on.
        int expected = 0;
        r->firstError.compare_exchange_strong(expected, rc);
        // Runs with fileMutex held, so the callback must not end or close this handle from the
        // same thread.
        if (r->noticeCallback) r->noticeCallback(rc, r->noticeContext);
        r->fileStopped = true;
    }
    return rc;
}

int CStreamConvManager::startFileParse(FM_HANDLE handle) {
    FM_WITH_RECORD(handle, 1)
    if (r->outputMode == 0) return 13;
    // The parser keeps a bare pointer to the record, so it has to be destroyed before the record
    // is; closeHandle and the record's destructor keep that order.
    return FS_FileParser(r->parser, FileFrameCallback, nullptr, r);
}

int CStreamConvManager::getFileProgress(FM_HANDLE handle, int* percent) {
    if (!percent) return 15;
    FM_WITH_RECORD(handle, 1)
    if (r->parseKind != 2) return 2;
    return FS_GetProcess(r->parser, percent);
}

int CStreamConvManager::getBackupInfo(FM_HANDLE handle, FW_BACKUP_INFO* out) {
    if (!out) return 0;
    FM_WITH_RECORD(handle, 1)
    if (!r->converter) return 0;
    const int t = r->converter->GetType();
    if (inList(t, {3, 6, 7, 8, 11, 12, 1, 4, 5, 21, 22, 23, 0, 24, 26})) return r->converter->GetBackup(out);
    return 0;
}

}  // namespace FrameMorph
}  // namespace Tarvo
