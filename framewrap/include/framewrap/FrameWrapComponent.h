// Component face of the packaging library: "FrameWrap" packages single frames of a
// stream in memory, "FilePackage" writes a whole container to a file or a callback.
// Frames are described by parameter maps instead of the flat record.
#pragma once

#include <cstdint>
#include <map>

#include "component/Component.h"
#include "framewrap/CapacityType.h"
#include "framewrap_export.h"
#include "memory/CPacket.h"
#include "memory/TSharedPtr.h"
#include "vuzaz3/CVersion.h"
#include "vuzaz3/TFunction.h"
#include "vuzaz3/flex_string.h"

namespace Tarvo {
namespace FrameWrap {

// Frame description: "frametype" ('V', 'A', 'X'), "framesubtype", "encodetype",
// "timestamp", the date keys, picture and sound keys, block grid keys.
typedef std::map<Vuzaz::flex_string, int64_t> FrameParamMap;

// A read-only view of a byte range.
class FRAMEWRAP_EXPORT IFrameWrapData {
public:
    virtual ~IFrameWrapData();
    virtual const char* getBuffer() = 0;
    virtual unsigned getLen() = 0;
};

typedef Memory::TSharedPtr<IFrameWrapData> FrameWrapDataPtr;

class FRAMEWRAP_EXPORT IFrameWrap : public Component::IUnknown {
public:
    static const char* iid() { return "FrameWrap"; }

    // Every operation an implementation does not provide sets the last error to
    // 0x10030010 and returns false.
    virtual bool inputFrame(const void* data, unsigned length, const FrameParamMap& params);
    virtual bool getPacket(FrameWrapDataPtr& out);
    virtual bool inputFrameEx(const void* data, unsigned length, const FrameParamMap& params,
                              Memory::CPacket& out);
    virtual bool setParam(const char* name, int64_t value);
    virtual bool getParam(const char* name, int64_t& value);
    virtual bool setExtInfo(const char* name, const void* data, unsigned length);
    virtual bool getExtInfo(const char* name, FrameWrapDataPtr& out);
    virtual bool getPacketCapacity(CapacityType type, const void** list, int* count) const;
    virtual bool rev_func24();
    virtual bool rev_func23();
    virtual bool rev_func22();
    virtual bool rev_func21();
    virtual bool rev_func20();
    virtual bool rev_func19();
    virtual bool rev_func18();
    virtual bool rev_func17();
    virtual bool rev_func16();
    virtual bool rev_func15();
    virtual bool rev_func14();
    virtual bool rev_func13();
    virtual bool rev_func12();
    virtual bool rev_func11();
    virtual bool rev_func10();
    virtual bool rev_func9();
    virtual bool rev_func8();
    virtual bool rev_func7();
    virtual bool rev_func6();
    virtual bool rev_func5();
    virtual bool rev_func4();
    virtual bool rev_func3();
    virtual bool rev_func2();
    virtual bool rev_func1();

    class FRAMEWRAP_EXPORT IFactory : public Component::IFactoryUnknown {
    public:
        // A new object for the type string ("kav", "ts", "ps", "rtp", ...); an unknown
        // type still gives an object, one without a muxer. Null when memory runs out.
        virtual IFrameWrap* create(const char* type) = 0;
    };
};

// Output of a file package: (map with "fileoffset" and "offsettype", the bytes).
typedef Vuzaz::TFunction2<bool, FrameParamMap&, const FrameWrapDataPtr&> FilePackageCallback;

class FRAMEWRAP_EXPORT IFilePackage : public Component::IUnknown {
public:
    static const char* iid() { return "FilePackage"; }

    virtual bool open(const FilePackageCallback& callback);
    virtual bool open(const char* path);
    virtual bool inputFrame(const void* data, unsigned length, const FrameParamMap& params);
    virtual bool close();
    // Fills `info` with "seekpos" and "seektype".
    virtual bool getbackup(FrameWrapDataPtr& out, FrameParamMap& info);
    virtual bool getPacketCapacity(CapacityType type, const void** list, int* count) const;
    virtual bool rev_func26();
    virtual bool rev_func25();
    virtual bool rev_func24();
    virtual bool rev_func23();
    virtual bool rev_func22();
    virtual bool rev_func21();
    virtual bool rev_func20();
    virtual bool rev_func19();
    virtual bool rev_func18();
    virtual bool rev_func17();
    virtual bool rev_func16();
    virtual bool rev_func15();
    virtual bool rev_func14();
    virtual bool rev_func13();
    virtual bool rev_func12();
    virtual bool rev_func11();
    virtual bool rev_func10();
    virtual bool rev_func9();
    virtual bool rev_func8();
    virtual bool rev_func7();
    virtual bool rev_func6();
    virtual bool rev_func5();
    virtual bool rev_func4();
    virtual bool rev_func3();
    virtual bool rev_func2();
    virtual bool rev_func1();

    class FRAMEWRAP_EXPORT IFactory : public Component::IFactoryUnknown {
    public:
        // "mp4", "mov", "mp464", "mov64", "mp4noseek", "3gp", "kav", ... (either case).
        virtual IFilePackage* create(const char* type) = 0;
    };
};

}  // namespace FrameWrap
}  // namespace Tarvo

extern "C" {
// Registers the "FrameWrap" and "FilePackage" factories (once) and prints the version.
FRAMEWRAP_EXPORT void initFrameWrapComponentLibrary();
FRAMEWRAP_EXPORT const char* GetFrameWrapComponentLibraryVersion();
}
