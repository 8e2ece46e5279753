// Consistency-check reporting of the intra predictors and upsamplers.
#pragma once

// Called with the failed condition's text, the source file and line; the default
// prints "%s failed at %s:%d.\n" on standard output. Tests may replace it.
using svac_check_failed_fn = void (*)(const char* condition, const char* file, int line);
extern svac_check_failed_fn svac_predict_check_failed;
