// The target that compiles the test binaries' shared precompiled header (see
// VqrBuildCost.cmake); it is never run.
int main() { return 0; }
