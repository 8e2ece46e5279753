/* What the public headers of the stream parser need to read alike in C and in C++: the
   fixed-width integers, the namespace the records live in (C++ only; C sees them at file
   scope), C linkage of the functions and checks of the records' sizes. */
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#define FS_NAMESPACE_BEGIN namespace Tarvo { namespace FrameSift {
#define FS_NAMESPACE_END } }
/* Qualifies a record's name where it is used outside the namespace. */
#define FS_NS ::Tarvo::FrameSift::
#define FS_EXTERN_C_BEGIN extern "C" {
#define FS_EXTERN_C_END }
/* An enumeration with its underlying type (C: an int-sized enumeration). */
#define FS_ENUM(name, type) enum name : type
#define FS_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#include <stddef.h>
#include <stdint.h>
#define FS_NAMESPACE_BEGIN
#define FS_NAMESPACE_END
#define FS_NS
#define FS_EXTERN_C_BEGIN
#define FS_EXTERN_C_END
#define FS_ENUM(name, type) enum name
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define FS_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#define FS_ASSERT_NAME2(line) fs_static_assert_##line
#define FS_ASSERT_NAME(line) FS_ASSERT_NAME2(line)
#define FS_STATIC_ASSERT(condition, message) typedef char FS_ASSERT_NAME(__COUNTER__)[(condition) ? 1 : -1]
#endif
#endif
