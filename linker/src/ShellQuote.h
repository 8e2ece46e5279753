// Values for the recorder's shell: each value reaches it as exactly one word.
#pragma once

#include <string>

namespace vqrlinker {

// Single-quotes value (UTF-16, sent as UTF-8) for a POSIX shell: 'it'\''s'. A value holding
// NUL, CR or LF is refused (false): no quoting keeps a line break from ending the command.
bool ShellWord(const std::u16string& value, std::string& word);
bool ShellWord(const std::string& utf8, std::string& word);

}  // namespace vqrlinker
