// Whether a test binary runs under ThreadSanitizer, for the few tests that must know: a
// test that only slows down under the tool takes a smaller sample, and a test that starts
// a Qt program on the X11 platform skips (kNoX11UnderThreadSanitizer says why). Every test
// binary has this folder on its include path.
#pragma once

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// A Qt program on the X11 platform cannot run clean under ThreadSanitizer: Qt's xcb plugin
// always starts its accessibility bridge, whose D-Bus thread (a GLib loop) exchanges posted
// events, strings and its wake-up descriptor with the GUI thread under Qt's and GLib's own
// locks, which the tool does not see. Those reports lie wholly inside Qt and GLib, and their
// frames there carry no name a suppression could match (the libraries come stripped), so
// the tests that start such a program skip under the tool; every other build runs them.
constexpr const char* kNoX11UnderThreadSanitizer =
    "a Qt program on the X11 platform starts Qt's D-Bus thread, whose reports the thread checker cannot name";
