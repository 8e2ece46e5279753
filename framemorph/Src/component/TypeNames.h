// Type names of the components: output names to output types, source names to the
// parser's stream types (0: detect).
#pragma once

namespace Tarvo {
namespace FrameMorph {

// "FileToFile" and "StreamToFile" output names; -1 for an unknown name.
int FileOutputTypeOfName(const char* name);
// "StreamToStream" output names; -1 for an unknown name.
int StreamOutputTypeOfName(const char* name);
// Source stream names of all three components; 0 for an unknown name.
int SourceTypeOfName(const char* name);

}  // namespace FrameMorph
}  // namespace Tarvo
