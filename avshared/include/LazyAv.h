// FFmpeg opened on first use: a shared library that defines forwarders for the FFmpeg
// functions it calls (LAZY_AV_FORWARD) and links with --as-needed names none of FFmpeg's
// libraries, so loading it does not map them and the hundred libraries they need.
// A missing library makes each call fail as FFmpeg reports failure (null, an error code,
// nothing done).
#pragma once

enum class LazyAvLibrary { avutil, avcodec, swscale };

// The address of NAME in LIBRARY, opened on the first call; null if either is missing.
void* LazyAvSymbol(LazyAvLibrary library, const char* name);

// Logs that the library FILE could not be opened; each shared library defines it with its
// own log.
void LazyAvReportMissing(const char* file);

// The body of a forwarder: each looks its function up once; FAIL is what it returns without it.
#define LAZY_AV_FORWARD(library, name, fail, ...)                                                      \
    static decltype(::name)* const fn =                                                                \
        reinterpret_cast<decltype(::name)*>(LazyAvSymbol(LazyAvLibrary::library, #name));              \
    return fn ? fn(__VA_ARGS__) : fail
#define LAZY_AV_FORWARD_VOID(library, name, ...)                                                       \
    static decltype(::name)* const fn =                                                                \
        reinterpret_cast<decltype(::name)*>(LazyAvSymbol(LazyAvLibrary::library, #name));              \
    if (fn)                                                                                            \
    fn(__VA_ARGS__)
