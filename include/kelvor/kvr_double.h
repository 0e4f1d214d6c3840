/* Software double arithmetic for targets without a floating-point unit.
 * A value is the 64-bit IEEE-754 bit pattern of a double held in a uint64_t
 * (sign bit 63, biased exponent E in bits 62..52, fraction F in bits 51..0).
 * Integer-only throughout; results are not correctly rounded:
 *  - no subnormals: E = 0 with F != 0 counts as (1 + F/2^52) * 2^-1023, and a
 *    result that would fall below the smallest exponent is +0;
 *  - the library's not-a-number is E = 2047, F = 1 (0x7FF0000000000001, sign
 *    set where the result is negative); an exponent overflow gives it too;
 *  - conversions and the shifts of add/sub truncate, add rounds half up on a
 *    carry, mul/div work on significands rounded to 32 bits.
 * Plain C. */
#ifndef KELVOR_KVR_DOUBLE_H
#define KELVOR_KVR_DOUBLE_H

#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Integer <-> double. Double to integer truncates toward zero; magnitudes that
 * do not fit the target type are outside the range of these functions. */
KVR_API uint64_t kvr_Int32ToDouble(int32_t value);
KVR_API int32_t kvr_DoubleToInt32(uint64_t value);
KVR_API uint64_t kvr_Uint32ToDouble(uint32_t value);
/* Truncated magnitude: the sign bit is ignored. */
KVR_API uint32_t kvr_DoubleToUint32(uint64_t value);
/* Significand truncated to 53 bits. */
KVR_API uint64_t kvr_Int64ToDouble(int64_t value);
KVR_API int64_t kvr_DoubleToInt64(uint64_t value);
KVR_API uint64_t kvr_Uint64ToDouble(uint64_t value);
KVR_API uint64_t kvr_DoubleToUint64(uint64_t value);

/* Fixed point with 15 fraction bits: the value is the int32 divided by 32768. */
KVR_API uint64_t kvr_F32ToDouble(int32_t value);
KVR_API int32_t kvr_DoubleToF32(uint64_t value);

KVR_API uint64_t kvr_Double_add(uint64_t a, uint64_t b);
KVR_API uint64_t kvr_Double_sub(uint64_t a, uint64_t b);
KVR_API uint64_t kvr_Double_mul(uint64_t a, uint64_t b);
KVR_API uint64_t kvr_Double_div(uint64_t a, uint64_t b);
/* 1 if a < b, else 0; compares the patterns, so -0 < +0. */
KVR_API int32_t kvr_Double_isLessThan(uint64_t a, uint64_t b);
/* a * 2^k */
KVR_API uint64_t kvr_Double_mul2(uint64_t a, int32_t k);

KVR_API uint64_t kvr_Double_sqrt(uint64_t a);
/* Argument in radians. */
KVR_API uint64_t kvr_Double_cos(uint64_t a);
/* cos(a - pi/2) */
KVR_API uint64_t kvr_Double_sin(uint64_t a);
KVR_API uint64_t kvr_Double_exp(uint64_t a);
/* Natural logarithm. */
KVR_API uint64_t kvr_Double_log(uint64_t a);
/* x^y as exp(y * log x); an all-zero x gives 0. */
KVR_API uint64_t kvr_Double_pow(uint64_t x, uint64_t y);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_DOUBLE_H */
