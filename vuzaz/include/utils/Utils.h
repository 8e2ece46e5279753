// Checksums, digests, ciphers, string helpers and character-set conversion.
#pragma once

#include "utils/Base64.h"
#include "utils/CMd5.h"
#include "utils/CSha1.h"
#include "utils/CTripleDes.h"
#include "utils/CharsetConvert.h"
#include "utils/Crc.h"
#include "utils/StringHelper.h"
