/* The library's own elementary functions on IEEE-754 doubles, built on a
 * base-2 exponential and a base-2 logarithm kernel, plus an integer square
 * root and two fixed-point table look-ups. Every result is defined to the bit;
 * none of them is the platform's. The square root is exp2(0.5 log2 x) and is
 * not correctly rounded. Pure and reentrant. Plain C. */
#ifndef KELVOR_KVR_MATH_H
#define KELVOR_KVR_MATH_H

#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Special values, eight bytes each. */
KVR_API extern const double kvr_RawDouble_const_NAN;               /* 0x7FF8000000000000 */
KVR_API extern const double kvr_RawDouble_const_POSITIVE_INFINITY; /* 0x7FF0000000000000 */
KVR_API extern const double kvr_RawDouble_const_NEGATIVE_INFINITY; /* 0xFFF0000000000000 */

/* Rounding, at bit level; signed zeros kept. */
KVR_API double kvr_RawDouble_ceil(double x);
KVR_API double kvr_RawDouble_floor(double x);
/* Halves away from zero: ceil(x - 0.5) below 0, floor(x + 0.5) otherwise. */
KVR_API double kvr_RawDouble_round(double x);

/* Kernels: 2^x (range reduction + degree-10 polynomial) and log2 x
 * (reduction to [0.7071, 1.4142) + odd series of degree 15). */
KVR_API double kvr_RawDouble_exp2(double x);
KVR_API double kvr_RawDouble_log2(double x);

/* Compositions of the kernels. */
KVR_API double kvr_RawDouble_incomplete_pow(double x, double y); /* exp2(log2(x) y); no care for x < 0 */
KVR_API double kvr_RawDouble_exp(double x);
KVR_API double kvr_RawDouble_log(double x);
KVR_API double kvr_RawDouble_sqrt(double x);
KVR_API double kvr_RawDouble_cbrt(double x);
KVR_API double kvr_RawDouble_hypot(double x, double y);
/* Spacing of doubles at x's binade; |x| for an infinity or a NaN. */
KVR_API double kvr_RawDouble_ulp(double x);

/* Trigonometric functions, angles in radians. */
KVR_API double kvr_RawDouble_cos(double x);
KVR_API double kvr_RawDouble_sin(double x);
KVR_API double kvr_RawDouble_tan(double x);
KVR_API double kvr_RawDouble_atan(double x);
/* Angle of the point (x, y) in [-pi, pi]; y comes first. */
KVR_API double kvr_RawDouble_atan2(double y, double x);
/* NaN for |x| above 1. */
KVR_API double kvr_RawDouble_asin(double x);
KVR_API double kvr_RawDouble_acos(double x);

/* Hyperbolic functions. */
KVR_API double kvr_RawDouble_sinh(double x);
KVR_API double kvr_RawDouble_cosh(double x);
KVR_API double kvr_RawDouble_tanh(double x);

/* Floor of the square root by Newton iteration; 0 for n <= 0. */
KVR_API int32_t kvr_isqrt(int32_t n);
/* Cosine times 32768 of an angle in radians times 32768 (Q15), by a
 * quarter-wave table of 1025 entries; meaningful for |angle| below 2^26. */
KVR_API int32_t kvr_getCOS(int32_t angle);
/* asin(index / 1024) in tenths of a degree, for index 0..1024; 0 above. */
KVR_API int32_t kvr_getASIN(uint32_t index);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_MATH_H */
