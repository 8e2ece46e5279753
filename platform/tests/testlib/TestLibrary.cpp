// A tiny library loaded at run time by the platform tests.
#define VQR_TESTLIB_API extern "C" __attribute__((visibility("default")))

VQR_TESTLIB_API int vqrTestAnswer()
{
    return 42;
}

extern "C" {
__attribute__((visibility("default"))) int vqrTestCounter = 7;
}

// Not exported: hidden by the build's default visibility.
extern "C" int vqrTestHidden()
{
    return 1;
}
