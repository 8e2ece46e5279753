/*
 * Converts text between UTF-8 and UTF-16 and formats a UTF-16 printf-style string into UTF-8.
 * FormatWide passes plain stretches through Utf16ToUtf8 and rebuilds each numeric specification as
 * a narrow one for snprintf, while strings, characters and pointers are padded by Pad. Malformed
 * input to the two converters becomes '?' rather than an error. No state is kept between calls,
 * but FormatWide moves the caller's argument list forward.
 */
#include "WideFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace NET_LOG_PRIVATE {

namespace {

// Expects a code point of at most 0x10FFFF that is not a surrogate; the callers sort those out
// first. For example, U+5317 takes the three-byte branch: 0xE0|5, 0x80|0x0C and 0x80|0x17 give E5
// 8C 97.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                char32_t lo = text[++i];
                // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. Without a low half behind it, the high half alone becomes '?' and the
                // next unit is read on its own.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            } else {
                out.push_back('?');
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out.push_back('?');
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// Decodes one sequence at a time. After a bad one it moves on by a single byte, not by the length
// the lead byte announced, so a good character right behind the damage is still read. A sequence
// cut off by the end of the text gives one '?' for each byte left.
std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        size_t len = 0;
        if (b < 0x80) { cp = b; len = 1; }
        else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
        else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
        else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
        else { out.push_back(u'?'); ++i; continue; }
        if (i + len > n) { out.push_back(u'?'); ++i; continue; }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Smallest code point for each sequence length, indexed by that length; anything lower is
        // an overlong form. C0 80 decodes to 0, which is below 0x80, so it is refused and its two
        // bytes become two '?'.
        static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'?');
            ++i;
            continue;
        }
        // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
        // D83D and lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

// Counts UTF-16 units, not characters, so a surrogate pair counts as two.
size_t U16Length(const char16_t* text)
{
    if (!text) return 0;
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

void CutUtf8(std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes) return;
    // Index maxBytes is valid here because the text is longer than that. With the bytes 61 C3 A9
    // and a limit of 2, the byte at 2 is a continuation, so the cut moves to 1 and only 61 stays.
    size_t cut = maxBytes;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
}

namespace {

void Pad(std::string& out, const std::string& piece, int width, bool left)
{
    // Width counts characters, as the text is shown.
    size_t chars = 0;
    // Continuation bytes are not counted, so two three-byte characters at width 4 get two spaces
    // although they take six bytes. A width of -1 means none was given.
    for (unsigned char c : piece)
        if ((c & 0xC0) != 0x80) ++chars;
    const size_t w = width > 0 ? size_t(width) : 0;
    if (!left && chars < w) out.append(w - chars, ' ');
    out += piece;
    if (left && chars < w) out.append(w - chars, ' ');
}

}  // namespace

// Reads the format once from left to right, taking arguments as it meets them. The list is taken
// by reference, so the caller must not expect to read the same arguments from it again.
std::string FormatWide(const char16_t* format, va_list& args, size_t maxBytes)
{
    std::string out;
    if (!format) return out;
    const char16_t* p = format;
    // Stops once the output is over the limit, so the rest of the format and its arguments are not
    // read. The last piece may overshoot; the cut at the end trims it.
    while (*p && out.size() <= maxBytes) {
        if (*p != u'%') {
            const char16_t* start = p;
            while (*p && *p != u'%') ++p;
            out += Utf16ToUtf8(std::u16string_view(start, size_t(p - start)));
            continue;
        }
        const char16_t* specStart = p;
        ++p;
        if (*p == u'%') { out.push_back('%'); ++p; continue; }
        std::string flags;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
            flags.push_back(char(*p));
            ++p;
        }
        int width = -1;
        if (*p == u'*') {
            width = va_arg(args, int);
            // As in the C library, a negative star width means left alignment: -6 becomes the '-'
            // flag and width 6.
            if (width < 0) { flags.push_back('-'); width = -width; }
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') {
                width = (width < 0 ? 0 : width) * 10 + (*p - u'0');
                // Capping at every digit keeps the next multiplication within int, however many
                // digits the format holds.
                if (width > 100000) width = 100000;
                ++p;
            }
        }
        int precision = -1;
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                // A negative star precision stays negative, which the code below treats as no
                // precision given.
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') {
                    precision = precision * 10 + (*p - u'0');
                    if (precision > 100000) precision = 100000;
                    ++p;
                }
            }
        }
        // Length modifiers, including the Windows forms I64, I32 and I.
        enum { LNone, Lhh, Lh, Ll, Lll, Lj, Lz, Lt, LL, Lw } len = LNone;
        if (*p == u'h') { ++p; len = Lh; if (*p == u'h') { ++p; len = Lhh; } }
        else if (*p == u'l') { ++p; len = Ll; if (*p == u'l') { ++p; len = Lll; } }
        else if (*p == u'q') { ++p; len = Lll; }
        else if (*p == u'j') { ++p; len = Lj; }
        else if (*p == u'z') { ++p; len = Lz; }
        else if (*p == u't') { ++p; len = Lt; }
        else if (*p == u'L') { ++p; len = LL; }
        else if (*p == u'w') { ++p; len = Lw; }
        else if (*p == u'I') {
            if (p[1] == u'6' && p[2] == u'4') { p += 3; len = Lll; }
            else if (p[1] == u'3' && p[2] == u'2') { p += 3; len = LNone; }
            else { ++p; len = Lz; }
        }
        const char16_t conv = *p;
        // The format ended inside a specification. It is shown as written, so "50%" prints as it
        // stands.
        if (!conv) {
            out += Utf16ToUtf8(std::u16string_view(specStart, size_t(p - specStart)));
            break;
        }
        ++p;
        const bool left = flags.find('-') != std::string::npos;
        // Builds the narrow specification from the parsed parts, leaving out the length modifier,
        // which each numeric case adds itself: "%-5I64d" becomes "%-5" here and "%-5lld" below.
        std::string conv_fmt = "%" + flags;
        if (width >= 0) conv_fmt += std::to_string(width);
        if (precision >= 0) conv_fmt += "." + std::to_string(precision);
        // Holds one formatted number. The largest double under a plain %f needs 309 digits, a
        // point and 6 decimals, so it fits; snprintf cuts a longer result, such as one from a very
        // large width, at 511 characters.
        char buf[512];
        switch (conv) {
        case u's':
        case u'S': {
            const bool wide = (conv == u's') ? (len != Lh) : (len == Ll || len == Lw);
            std::string piece;
            if (wide) {
                const char16_t* s = va_arg(args, const char16_t*);
                if (!s) {
                    piece = "(null)";
                } else {
                    size_t n = 0;
                    while (s[n] && (precision < 0 || n < size_t(precision))) ++n;
                    piece = Utf16ToUtf8(std::u16string_view(s, n));
                }
            } else {
                const char* s = va_arg(args, const char*);
                if (!s) {
                    piece = "(null)";
                } else {
                    size_t n = 0;
                    while (s[n] && (precision < 0 || n < size_t(precision))) ++n;
                    piece.assign(s, n);
                }
            }
            Pad(out, piece, width, left);
            break;
        }
        case u'c':
        case u'C': {
            const bool wide = (conv == u'c') ? (len != Lh) : (len == Ll || len == Lw);
            const int v = va_arg(args, int);
            std::string piece;
            if (wide) piece = Utf16ToUtf8(std::u16string(1, char16_t(v)));
            else piece.assign(1, char(v));
            Pad(out, piece, width, left);
            break;
        }
        case u'd':
        case u'i': {
            long long v;
            // The type read must match what the caller passed, or later arguments are read
            // wrongly. Types smaller than int arrive as int and are narrowed here, so 300 under
            // %hhd prints 44. All are then widened to long long for one shared format.
            switch (len) {
            case Lhh: v = static_cast<signed char>(va_arg(args, int)); break;
            case Lh: v = static_cast<short>(va_arg(args, int)); break;
            case Ll: v = va_arg(args, long); break;
            case Lll: case LL: v = va_arg(args, long long); break;
            case Lj: v = va_arg(args, intmax_t); break;
            case Lz: v = static_cast<long long>(va_arg(args, size_t)); break;
            case Lt: v = va_arg(args, ptrdiff_t); break;
            default: v = va_arg(args, int); break;
            }
            conv_fmt += "lld";
            std::snprintf(buf, sizeof buf, conv_fmt.c_str(), v);
            out += buf;
            break;
        }
        case u'o':
        case u'u':
        case u'x':
        case u'X': {
            unsigned long long v;
            switch (len) {
            case Lhh: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
            case Lh: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
            case Ll: v = va_arg(args, unsigned long); break;
            case Lll: case LL: v = va_arg(args, unsigned long long); break;
            case Lj: v = va_arg(args, uintmax_t); break;
            case Lz: v = va_arg(args, size_t); break;
            case Lt: v = static_cast<unsigned long long>(va_arg(args, ptrdiff_t)); break;
            default: v = va_arg(args, unsigned); break;
            }
            conv_fmt += "ll";
            conv_fmt.push_back(char(conv));
            std::snprintf(buf, sizeof buf, conv_fmt.c_str(), v);
            out += buf;
            break;
        }
        case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A': {
            if (len == LL) {
                long double v = va_arg(args, long double);
                conv_fmt += "L";
                conv_fmt.push_back(char(conv));
                std::snprintf(buf, sizeof buf, conv_fmt.c_str(), v);
            } else {
                double v = va_arg(args, double);
                conv_fmt.push_back(char(conv));
                std::snprintf(buf, sizeof buf, conv_fmt.c_str(), v);
            }
            out += buf;
            break;
        }
        case u'p': {
            void* v = va_arg(args, void*);
            // Only the bare conversion goes to snprintf; width and alignment are applied by Pad,
            // and a precision is ignored.
            std::snprintf(buf, sizeof buf, "%p", v);
            Pad(out, buf, width, left);
            break;
        }
        case u'n':
            (void)va_arg(args, void*);   // never written through
            break;
        // No argument is consumed, since its type cannot be known.
        default:
            // Unknown conversion: shown as written.
            out += Utf16ToUtf8(std::u16string_view(specStart, size_t(p - specStart)));
            break;
        }
    }
    CutUtf8(out, maxBytes);
    return out;
}

}  // namespace NET_LOG_PRIVATE
