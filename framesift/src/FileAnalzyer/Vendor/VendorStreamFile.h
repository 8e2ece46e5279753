// Files of other makers' recorder formats whose stream analyzer needs nothing more than
// the shared file base: one class template, one name per format.
#pragma once

#include <new>

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/Company/DaliStream.h"
#include "StreamAnalzyer/Company/DvrStream.h"
#include "StreamAnalzyer/Company/HengYiStream.h"
#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/HuangHeStream.h"
#include "StreamAnalzyer/Company/LangChiStream.h"
#include "StreamAnalzyer/Company/LvffStream.h"
#include "StreamAnalzyer/Company/MdvrxStream.h"
#include "StreamAnalzyer/Company/Pu8000Stream.h"
#include "StreamAnalzyer/Company/SanliStream.h"
#include "StreamAnalzyer/Company/TdwyStream.h"
#include "StreamAnalzyer/Company/ZwsjStream.h"

namespace Tarvo {
namespace FrameSift {

// The only thing each instantiation adds to CFileParseBase is the choice of analyzer object behind
// the inherited m_analyzer; no base method is overridden. Stream therefore has to be
// default-constructible, and its pointer must convert to the type of m_analyzer. A format that
// needs its own key handling or read-back step needs its own class, as CZLAVFile is.
template <typename Stream>
class CVendorStreamFile : public CFileParseBase {
public:
    // With nothrow, a failed allocation leaves m_analyzer null and the object is still
    // constructed, so code that uses the pointer has to test it first.
    CVendorStreamFile() { m_analyzer = new (std::nothrow) Stream(); }
};

using CHengYiFile = CVendorStreamFile<CHengYiStream>;
using CHuangHeFile = CVendorStreamFile<CHuangHeStream>;
using CLangChiFile = CVendorStreamFile<CLangChiStream>;
using CTdwyFile = CVendorStreamFile<CTdwyStream>;
using CDaliFile = CVendorStreamFile<CDaliStream>;
using CLvffFile = CVendorStreamFile<CLvffStream>;
using CMdvrxFile = CVendorStreamFile<CMdvrxStream>;
using CPu8000File = CVendorStreamFile<CPu8000Stream>;
using CDvrFile = CVendorStreamFile<CDvrStream>;
using CZwsjFile = CVendorStreamFile<CZwsjStream>;
using CSanliFile = CVendorStreamFile<CSanliStream>;
using CHikPrivateFile = CVendorStreamFile<CHikPrivateStream>;

} // namespace FrameSift
} // namespace Tarvo
