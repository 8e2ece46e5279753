// Component face of the stream parser: "FrameSift" parses a stream pushed by the caller,
// "FileParser" reads a file itself. Frames come back as key/value maps plus the bytes.
#pragma once

#include <cstdint>
#include <map>

#include "component/Component.h"
#include "framesift_export.h"
#include "memory/TSharedPtr.h"
#include "vuzaz3/CVersion.h"
#include "vuzaz3/TFunction.h"
#include "vuzaz3/flex_string.h"

namespace Tarvo {
namespace FrameSift {

typedef std::map<Vuzaz::flex_string, int64_t> FrameInfoMap;

// The bytes of one frame: the whole frame and its payload.
class FRAMESIFT_EXPORT IFrameSiftData {
public:
    IFrameSiftData() = default;
    IFrameSiftData(const IFrameSiftData&) {}
    IFrameSiftData& operator=(const IFrameSiftData&) { return *this; }
    virtual ~IFrameSiftData();
    virtual const char* getBuffer() = 0;
    virtual unsigned getLen() = 0;
    virtual const char* getStreamBuffer() = 0;
    virtual unsigned getStreamLen() = 0;
    virtual bool rev_func6();
    virtual bool rev_func5();
    virtual bool rev_func4();
    virtual bool rev_func3();
    virtual bool rev_func2();
    virtual bool rev_func1();
};

typedef Memory::TSharedPtr<IFrameSiftData> FrameSiftDataPtr;

// Every operation an implementation does not provide sets the last error to 0x10030010
// and returns false.
class FRAMESIFT_EXPORT IFrameSift : public Component::IUnknown {
public:
    static const char* iid() { return "FrameSift"; }

    IFrameSift() = default;
    IFrameSift(const IFrameSift&) : Component::IUnknown() {}
    IFrameSift& operator=(const IFrameSift&) { return *this; }

    virtual bool put(const void* data, unsigned len);
    virtual bool get(FrameInfoMap& info, FrameSiftDataPtr& data);
    virtual bool clearBuffer();
    virtual bool setParam(const char* name, int64_t value);
    virtual bool getParam(const char* name, int64_t& value);
    virtual bool setExtInfo(const char* name, const void* data, unsigned len);
    virtual bool GetParseType(int* type);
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

    class FRAMESIFT_EXPORT IFactory : public Component::IFactoryUnknown {
    public:
        // A new object for a stream-type name ("KLAV", "PS", ...; "UNKNOWN" lets the stream
        // say what it is); null when memory runs out.
        virtual IFrameSift* create(const Vuzaz::flex_string& type) = 0;
    };

protected:
    ~IFrameSift() override;
};

// Called once per frame on the file parser's worker thread; false stops the delivery.
typedef Vuzaz::TFunction2<bool, FrameInfoMap&, FrameSiftDataPtr&> FileFrameCallback;

class FRAMESIFT_EXPORT IFileParser : public Component::IUnknown {
public:
    static const char* iid() { return "FileParser"; }

    IFileParser() = default;
    IFileParser(const IFileParser&) : Component::IUnknown() {}
    IFileParser& operator=(const IFileParser&) { return *this; }

    virtual bool open(const char* path);
    virtual bool close();
    virtual bool startParse(FileFrameCallback onFrame);
    virtual bool getProcess(unsigned& percent);
    virtual bool getFrameDataByIndexInfo(FrameInfoMap& info, FrameSiftDataPtr& data);
    virtual bool getFileInfo(FrameInfoMap& info);
    virtual bool setExtInfo(const char* name, const void* data, unsigned len);
    virtual bool GetParseType(int* type);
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

    class FRAMESIFT_EXPORT IFactory : public Component::IFactoryUnknown {
    public:
        virtual IFileParser* create(const Vuzaz::flex_string& type) = 0;
    };

protected:
    ~IFileParser() override;
};

}  // namespace FrameSift
}  // namespace Tarvo

extern "C" {
// Registers the "FrameSift" and "FileParser" factories (once), prints the version record
// and registers the component error texts; may be called any number of times.
FRAMESIFT_EXPORT void initFrameSiftComponentLibrary();
FRAMESIFT_EXPORT const char* GetFrameSiftComponentLibraryVersion();
}
