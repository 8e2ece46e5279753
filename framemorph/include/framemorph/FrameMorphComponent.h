// Component face of the conversion library: "FileToFile" converts one recording file,
// "StreamToFile" converts pushed stream bytes into a file or a callback, "StreamToStream"
// repackages pushed stream bytes and hands the output back.
#pragma once

#include <cstdint>
#include <map>

#include "component/Component.h"
#include "framemorph_export.h"
#include "memory/TSharedPtr.h"
#include "vuzaz3/CVersion.h"
#include "vuzaz3/TFunction.h"
#include "vuzaz3/flex_string.h"

namespace Tarvo {
namespace FrameMorph {

// Declares the abstract interfaces through which a caller converts media. A nested IFactory
// creates an object from a source and a destination type name; the caller then opens it where the
// interface has an open, feeds or starts it, and collects the result. The operations are virtual
// but not pure, so an implementation overrides just the ones it supports and inherits a failing
// default for the rest. Output travels as a FrameMorphDataPtr, with a FrameMorphInfoMap describing
// it where the call has one, and is either handed to a functor or fetched by the caller.
typedef std::map<Vuzaz::flex_string, int64_t> FrameMorphInfoMap;

// A view of bytes owned elsewhere.
class FRAMEMORPH_EXPORT IFrameMorphData {
public:
    virtual ~IFrameMorphData();
    virtual const char* getBuffer() = 0;
    virtual unsigned getLen() = 0;
};

// Sharing covers the view object alone: holding this pointer does not keep the viewed bytes alive.
typedef Memory::TSharedPtr<IFrameMorphData> FrameMorphDataPtr;

// Stores a bare pointer and length and frees nothing, so a copy of the object refers to the same
// bytes. Whoever fills it must keep those bytes valid for as long as a reader may use the view.
class FRAMEMORPH_EXPORT CFrameMorphDataImpl : public IFrameMorphData {
public:
    CFrameMorphDataImpl() = default;
    CFrameMorphDataImpl(const char* p, unsigned n) : m_p(p), m_n(n) {}
    const char* getBuffer() override { return m_p; }
    unsigned getLen() override { return m_n; }
    // Changes the length alone and checks nothing: the new length must not exceed the bytes behind
    // the current pointer.
    void setLen(unsigned n) { m_n = n; }
    // Keeps the old length, so use setBuffer when the new block has another size.
    void setPointer(const char* p) { m_p = p; }
    void setBuffer(const char* p, unsigned n) {
        m_p = p;
        m_n = n;
    }

private:
    const char* m_p = nullptr;
    unsigned m_n = 0;
};

// Output of a conversion into a callback: (map with "fileoffset" and "offsettype", bytes).
typedef Vuzaz::TFunction2<bool, FrameMorphInfoMap&, const FrameMorphDataPtr&> FrameMorphOutput;
// Notices during a conversion: 2 unsupported codec, 7 write failure, 14 key check failed.
typedef Vuzaz::TFunction1<bool, int> FrameMorphNotice;
// Converted frames of a stream-to-stream component: (info map, bytes, length, component).
typedef Vuzaz::TFunction4<bool, FrameMorphInfoMap&, const void*, unsigned, void*> FrameMorphFrameOutput;

// Every operation an implementation does not provide sets the last error to 0x10030010
// and returns false.
class FRAMEMORPH_EXPORT IFileToFile : public Component::IUnknown {
public:
    // The name the factory lookup searches for; it has to equal the name the library registers.
    static const char* iid() { return "FileToFile"; }
    // Needed because declaring the copy constructor suppresses the implicit default one.
    IFileToFile() = default;
    IFileToFile(const IFileToFile& other) : Component::IUnknown(other) {}
    IFileToFile& operator=(const IFileToFile& other) {
        Component::IUnknown::operator=(other);
        return *this;
    }

    // Output comes as positioned writes, so the functor must follow the offset in the info map and
    // not simply append.
    virtual bool open(const char* source, const FrameMorphOutput& onOutput);
    virtual bool open(const char* source, const char* destination);
    // Needs a successful open. Callers then poll getProcess until it gives 100 or returns false,
    // and close the object in both cases.
    virtual bool startTransform(const FrameMorphNotice& onNotice);
    // The progress in percent. False once the conversion has failed: the percent then
    // stays below 100 and `close` reports the failure.
    virtual bool getProcess(unsigned& percent);
    // With nothing opened the tests expect false here, whereas IStreamToFile::close then gives
    // true.
    virtual bool close();
    virtual bool setParam(const char* name, int64_t value);
    virtual bool getbackup(FrameMorphDataPtr& data, FrameMorphInfoMap& info);
    virtual bool setExtInfo(const char* name, const void* data, unsigned length);
    // A true result does not prove that the name was ever set: the tests read a name never stored
    // and get true with a value of 0.
    virtual bool getParam(const char* name, int64_t& value);
    // These numbered slots hold places in the vtable. Clients built separately depend on the order
    // of the virtual functions, so inserting, removing or reordering one breaks them.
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

    class FRAMEMORPH_EXPORT IFactory : public Component::IFactoryUnknown {
    public:
        // Both arguments are type names such as "kav" and "MP4", not paths; paths go to open.
        virtual IFileToFile* create(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination) = 0;
    };

protected:
    // Protected, so a client cannot delete through the interface pointer and has to release the
    // object through the component helper.
    ~IFileToFile() override;
};

class FRAMEMORPH_EXPORT IStreamToFile : public Component::IUnknown {
public:
    static const char* iid() { return "StreamToFile"; }
    IStreamToFile() = default;
    IStreamToFile(const IStreamToFile& other) : Component::IUnknown(other) {}
    IStreamToFile& operator=(const IStreamToFile& other) {
        Component::IUnknown::operator=(other);
        return *this;
    }

    virtual bool open(const FrameMorphOutput& onOutput);
    virtual bool open(const char* destination);
    // Pieces may be cut at arbitrary points, not just at frame boundaries, but must arrive in
    // stream order between open and close.
    virtual bool put(const void* data, unsigned length);
    virtual bool close();
    virtual bool setParam(const char* name, int64_t value);
    virtual bool getbackup(FrameMorphDataPtr& data, FrameMorphInfoMap& info);
    virtual bool setExtInfo(const char* name, const void* data, unsigned length);
    virtual bool getParam(const char* name, int64_t& value);
    // Takes the place of the functor that IFileToFile gets in startTransform; set it before the
    // first put so that no notice is missed.
    virtual bool setExceptionProc(const FrameMorphNotice& onNotice);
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

    class FRAMEMORPH_EXPORT IFactory : public Component::IFactoryUnknown {
    public:
        virtual IStreamToFile* create(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination) = 0;
    };

protected:
    ~IStreamToFile() override;
};

// Has no open or close: an object is ready for put once the factory has created it, and its output
// waits until get fetches it.
class FRAMEMORPH_EXPORT IStreamToStream : public Component::IUnknown {
public:
    static const char* iid() { return "StreamToStream"; }
    IStreamToStream() = default;
    IStreamToStream(const IStreamToStream& other) : Component::IUnknown(other) {}
    IStreamToStream& operator=(const IStreamToStream& other) {
        Component::IUnknown::operator=(other);
        return *this;
    }

    virtual bool put(const void* data, unsigned length);
    // False also means that nothing is waiting. Some output types give one packet per call, so
    // callers repeat the call until it returns false.
    virtual bool get(FrameMorphDataPtr& data);
    virtual bool setParam(const char* name, int64_t value);
    virtual bool setExtInfo(const char* name, const void* data, unsigned length);
    virtual bool putOneFrame(const void* data, unsigned length);
    // Keys that do not apply to the frame can be absent, so test with count before reading: the
    // map's index operator would insert a 0.
    virtual bool getOneFrame(FrameMorphDataPtr& data, FrameMorphInfoMap& info);
    virtual bool getParam(const char* name, int64_t& value);
    virtual bool getExtInfo(const char* name, void* buffer, unsigned& length);
    virtual bool SetDataCallBack(const FrameMorphFrameOutput& fn);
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

    class FRAMEMORPH_EXPORT IFactory : public Component::IFactoryUnknown {
    public:
        virtual IStreamToStream* create(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination) = 0;
    };

protected:
    ~IStreamToStream() override;
};

}  // namespace FrameMorph
}  // namespace Tarvo

extern "C" {
// Registers the "StreamToStream", "StreamToFile" and "FileToFile" factories (once),
// prints the version and registers the library's error texts.
FRAMEMORPH_EXPORT void initFrameMorphComponentLibrary();
FRAMEMORPH_EXPORT const char* GetFrameMorphComponentLibraryVersion();
}
