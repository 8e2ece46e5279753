/*
 * Builds one single-quoted shell word per value, after refusing characters that would break the
 * command line.
 */
#include "ShellQuote.h"

#include "netlog/Utf16.h"

namespace vqrlinker {

bool ShellWord(const std::string& utf8, std::string& word)
{
    word.clear();
    for (char c : utf8)
        if (c == '\0' || c == '\r' || c == '\n') return false;
    word.reserve(utf8.size() + 2);
    word.push_back('\'');
    for (char c : utf8) {
        // Closes the quotes, adds an escaped quote and reopens them; inside single quotes a
        // backslash escapes nothing.
        if (c == '\'') word += "'\\''";
        else word.push_back(c);
    }
    word.push_back('\'');
    return true;
}

bool ShellWord(const std::u16string& value, std::string& word)
{
    for (char16_t c : value)
        if (c == 0 || c == u'\r' || c == u'\n') {
            word.clear();
            return false;
        }
    return ShellWord(NET_LOG_PRIVATE::Utf16ToUtf8(value), word);
}

}  // namespace vqrlinker
