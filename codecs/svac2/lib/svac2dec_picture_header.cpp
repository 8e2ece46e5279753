#include "svac2dec_context.h"
int svac2dec_read_picture_header(SVAC2_Context*) { return -2; }
