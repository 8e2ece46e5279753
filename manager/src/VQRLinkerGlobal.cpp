#include "VQRLinkerGlobal.h"

#if defined(VQR_HAVE_LINKER)
CVQR9Linker g_vqrLinker;
#endif
