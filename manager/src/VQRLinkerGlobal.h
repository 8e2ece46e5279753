#pragma once
// The program's one link-library object, built before main() and destroyed at exit.
#include "VQR9Linker.h"
extern CVQR9Linker g_vqrLinker;
