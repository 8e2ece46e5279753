/*
 * Defines the link object that VQRManager configures, starts and stops.
 */
#include "VQRLinkerGlobal.h"

CVQR9Linker g_vqrLinker;
