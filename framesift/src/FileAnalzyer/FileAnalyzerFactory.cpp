/*
 * Maps a stream type number to the file analyzer class that parses it. Each table row pairs a type
 * with a pointer to a Make instance, so classes with different constructors share one plain
 * function signature. Both lookups scan the same table from the top, so what HasFileAnalyzer
 * reports and what CreateFileAnalyzerOf can build stay in step. Several types may share a class: 7
 * and 145 both give a CPSFile.
 */
#include "FileAnalzyer/FileAnalyzerFactory.h"

#include <new>

#include "FileAnalzyer/AAC/AACFile.h"
#include "FileAnalzyer/KLAVFile.h"
#include "FileAnalzyer/KLOldFile.h"
#include "FileAnalzyer/MP3/MP3File.h"
#include "FileAnalzyer/MP4/MP4File.h"
#include "FileAnalzyer/ASF/ASFFile.h"
#include "FileAnalzyer/AVI/AVIFile.h"
#include "FileAnalzyer/AVI/WavFile.h"
#include "FileAnalzyer/FLV/FLVFile.h"
#include "FileAnalzyer/IFV/IfvFile.h"
#include "FileAnalzyer/PS/KLPSFile.h"
#include "FileAnalzyer/PS/PSFile.h"
#include "FileAnalzyer/Raw/RawH264File.h"
#include "FileAnalzyer/Raw/RawH265File.h"
#include "FileAnalzyer/Raw/RawMPEG2File.h"
#include "FileAnalzyer/Raw/RawMPEG4File.h"
#include "FileAnalzyer/Raw/RawSvacFile.h"
#include "FileAnalzyer/TS/TSFile.h"
#include "FileAnalzyer/Vendor/KaerFile.h"
#include "FileAnalzyer/Vendor/StarFile.h"
#include "FileAnalzyer/Vendor/VendorStreamFile.h"
#include "FileAnalzyer/Vendor/ZLAVFile.h"


namespace Tarvo {
namespace FrameSift {

namespace {
// The nothrow form turns a failed allocation into null instead of an exception, and the caller
// owns the object it gets.
template <typename T>
IFileAnalzyer* Make()
{
    return new (std::nothrow) T();
}

struct Entry {
    int type;
    IFileAnalzyer* (*create)();
};

// One line per stream type; classes whose stream analyzers are not built yet join as
// they come.
const Entry kTable[] = {
    {1, Make<CRawMPEG4File>},
    {7, Make<CPSFile>},
    {8, Make<CKLAVFile>},
    {9, Make<CASFFile>},
    {12, Make<CTSFile>},

    {14, Make<CAVIFile>},
    {15, Make<CMP4File>},
    {17, Make<CWavFile>},
    {18, Make<CFLVFile>},
    {21, Make<CRawMPEG4File>},
    {22, Make<CRawH264File>},
    {23, Make<CRawH265File>},
    {25, Make<CRawMPEG2File>},
    {26, Make<CRawSvacFile>},
    {31, Make<CKLPSFile>},
    {129, Make<CHengYiFile>},
    {130, Make<CHuangHeFile>},
    {131, Make<CLangChiFile>},
    {132, Make<CTdwyFile>},
    {133, Make<CDaliFile>},
    {134, Make<CLvffFile>},
    {137, Make<CMdvrxFile>},
    {138, Make<CPu8000File>},
    {139, Make<CDvrFile>},
    {140, Make<CIfvFile>},
    {142, Make<CZwsjFile>},
    {143, Make<CSanliFile>},
    {144, Make<CHikPrivateFile>},
    {145, Make<CPSFile>},
    {146, Make<CStarFile>},
    {148, Make<CKaerFile>},
    {150, Make<CZLAVFile>},
    {155, Make<CMP3File>},
    {156, Make<CAACFile>},
    {194, Make<CKLOldFile>},
};
} // namespace

// The first matching row wins, so a second row with the same type would never be reached.
IFileAnalzyer* CreateFileAnalyzerOf(int streamType)
{
    for (const Entry& e : kTable)
        if (e.type == streamType) return e.create();
    return nullptr;
}

// Builds nothing, so a caller can tell an unserved type from a failed allocation, which both give
// null above.
bool HasFileAnalyzer(int streamType)
{
    for (const Entry& e : kTable)
        if (e.type == streamType) return true;
    return false;
}

} // namespace FrameSift
} // namespace Tarvo
