#!/usr/bin/env python3
"""Generate bit-exact reference vectors for the RawDouble functions and the
rotation algebra from a second, independent implementation of their
definitions (Python floats are IEEE doubles with round-to-nearest and no fused
multiply-add, so the same sequence of operations gives the same bits).

Usage:
  tools/gen_math_vectors.py core     > tests/core/math_vectors_test.cpp
  tools/gen_math_vectors.py rotation > tests/rotation/rot3d_vectors_test.cpp
"""
import random
import struct
import sys

# ---------------------------------------------------------------- bit helpers


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def dbl(u):
    return struct.unpack("<d", struct.pack("<Q", u & 0xFFFFFFFFFFFFFFFF))[0]


SIGN = 1 << 63
FRAC = (1 << 52) - 1
INF = dbl(0x7FF0000000000000)
NINF = dbl(0xFFF0000000000000)
NAN = dbl(0x7FF8000000000000)

PI = 3.141592653589793
TWO_PI = 6.283185307179586
HALF_PI = 1.5707963267948966
QUARTER_PI = 0.7853981633974483


def fabs(x):
    return dbl(bits(x) & ~SIGN)


def sign_set(x):
    return (bits(x) >> 63) == 1


def is_nan(x):
    return x != x


def horner(coeffs, x):
    p = coeffs[-1]
    for c in reversed(coeffs[:-1]):
        p = p * x + c
    return p


# ------------------------------------------------------------- the definitions


def ceil(x):
    u = bits(x)
    e = ((u >> 52) & 0x7FF) - 1023
    if e < 0:
        if 0 < x < 1:
            return 1.0
        return -0.0 if sign_set(x) else 0.0
    if e > 51:
        return x
    mask = FRAC >> e
    if not sign_set(x):
        u += mask
    return dbl(u & ~mask)


def floor(x):
    u = bits(x)
    e = ((u >> 52) & 0x7FF) - 1023
    if e < 0:
        if -1 < x < 0:
            return -1.0
        return -0.0 if sign_set(x) else 0.0
    if e > 51:
        return x
    mask = FRAC >> e
    if sign_set(x):
        u += mask
    return dbl(u & ~mask)


def round_(x):
    return ceil(x - 0.5) if x < 0 else floor(x + 0.5)


EXP2_C = [1.0000000000000002, 0.6931471805598729, 0.24022650696198009, 0.05550410862015973,
          0.00961812946262613, 0.0013333541706066724, 0.00015404004101871477,
          1.5243996624121435e-05, 1.3318412101751585e-06, 9.433920362359275e-08,
          1.0006697217452461e-08]

LOG2_D = [2.8853900817779268, 0.9617966939259899, 0.5770780163454408, 0.41219858585711044,
          0.3205985333399848, 0.2623344309522164, 0.22091114554609512, 0.2136777781712274]

COS_E = [1.0, -0.5, 0.04166666666666666, -0.001388888888888853, 2.4801587301492746e-05,
         -2.7557319209666754e-07, 2.087675566742367e-09, -1.1470670199182995e-11,
         4.776872981008344e-14, -1.5119893746599977e-16]

ATAN_P = [0.9999999999999961, -0.3333333333327423, 0.1999999999642143, -0.14285714170762942,
          0.11111108844676319, -0.09090879156425137, 0.07692027114124143, -0.0666472335167253,
          0.05872109106447547, -0.05221133894328429, 0.04625375758514148, -0.039914685169369954,
          0.03243006170557842, -0.023774517687559032, 0.015008370685651312,
          -0.007764818061546401, 0.0031126159637883295, -0.0008972802727697887,
          0.00016434320345232596, -1.4296106976230644e-05]


def exp2(x):
    if is_nan(x):
        return dbl(bits(x) | (1 << 51))
    if x <= -1074 or x >= 1024:
        if x <= -1075:
            return 0.0
        if x < 0:
            return dbl(1)
        return INF
    n = int(x)
    if x < n:
        n -= 1
    scale = dbl((n + 1023) << 52) if n + 1023 >= 1 else dbl(1 << (n + 1074))
    if x == n:
        return scale
    return horner(EXP2_C, x - float(n)) * scale


def log2(x):
    u = bits(x)
    E = (u >> 52) & 0x7FF
    if E == 0x7FF:
        return dbl(u | (1 << 51)) if sign_set(x) else x
    if x == 0:
        return NINF
    if sign_set(x):
        return dbl(0xFFF8000000000000)
    if E == 0:
        sig = u & FRAC
        shift = 0
        while not sig & (1 << 52):
            sig <<= 1
            shift += 1
        e = -1022 - shift
        m = dbl((sig & FRAC) | (1023 << 52))
    else:
        e = E - 1023
        m = dbl((u & FRAC) | (1023 << 52))
    if m >= 1.4142135623730951:
        m = m / 2
        e += 1
    s = (m - 1) / (m + 1)
    z = s * s
    return float(e) + s * horner(LOG2_D, z)


def sqrt(x):
    return exp2(log2(x) * 0.5)


def cbrt(x):
    if x < 0:
        return -exp2(log2(-x) / 3.0)
    return exp2(log2(x) / 3.0)


def exp(x):
    return exp2(x * 1.4426950408889634)


def log(x):
    return log2(x) * 0.6931471805599453


def pow_(x, y):
    return exp2(log2(x) * y)


def hypot(x, y):
    if fabs(x) == INF or fabs(y) == INF:
        return INF
    if x == 0 and y == 0:
        return 0.0
    a, b = fabs(x), fabs(y)
    if a < b:
        r = x / y
        return b * sqrt(r * r + 1)
    r = y / x
    return a * sqrt(r * r + 1)


def ulp(x):
    E = (bits(x) >> 52) & 0x7FF
    if E == 2047:
        return fabs(x)
    if E > 52:
        return dbl((E - 52) << 52)
    if E >= 1:
        return dbl(1 << (E - 1))
    return dbl(1)


def cos(x):
    if (bits(x) >> 52) & 0x7FF == 0x7FF:
        return NAN
    a = fabs(x)
    while a > PI:
        a = fabs(a - ceil((a - PI) / TWO_PI) * TWO_PI)
    s = 1.0
    if a > HALF_PI:
        a = PI - a
        s = -1.0
    return s * horner(COS_E, a * a)


def sin(x):
    return cos(x - HALF_PI)


def tan(x):
    return sin(x) / cos(x)


def atan(x):
    big = fabs(x) > 1
    t = 1 / (-x) if big else x
    r = t * horner(ATAN_P, t * t)
    if not big:
        return r
    return r - HALF_PI if sign_set(x) else r + HALF_PI


def atan2(y, x):
    neg_x = sign_set(x)
    ax, ay = fabs(x), fabs(y)
    if x == 0 and y == 0:
        r = PI if neg_x else 0.0
    elif ax == ay:
        r = PI - QUARTER_PI if neg_x else QUARTER_PI
    elif not ax < ay:
        t = atan(ay / ax)
        r = PI - t if neg_x else t
    else:
        t = HALF_PI - atan(ax / ay)
        r = PI - t if neg_x else t
    return -r if sign_set(y) else r


def asin(x):
    a = atan2(x, sqrt(1 - x * x) + 1)
    return a + a


def acos(x):
    return HALF_PI - asin(x)


def sinh(x):
    t = x * 1.4426950408889634
    return exp2(t - 1) - exp2(-t - 1)


def cosh(x):
    t = x * 1.4426950408889634
    return exp2(t - 1) + exp2(-t - 1)


def tanh(x):
    u = exp2(x * 2.8853900817779268)
    return (u - 1) / (u + 1)


# ------------------------------------------------------------ rotation algebra


def mult(A, B):
    out = []
    for i in range(3):
        for j in range(3):
            s = 0.0
            for k in range(3):
                s = s + A[3 * i + k] * B[3 * k + j]
            out.append(s)
    return out


def trans3dv(R, u):
    out = []
    for i in range(3):
        s = 0.0
        for k in range(3):
            s = s + R[3 * i + k] * u[k]
        out.append(s)
    return out


def transpose(R):
    return [R[0], R[3], R[6], R[1], R[4], R[7], R[2], R[5], R[8]]


def det(R):
    p = R[0] * R[4] * R[8] + R[1] * R[5] * R[6] + R[2] * R[3] * R[7]
    n = R[2] * (R[4] * R[6]) + R[8] * (R[1] * R[3]) + R[5] * (R[0] * R[7])
    return p - n


def set_yxz(a1, a2, a3):
    c1, s1, c2, s2, c3, s3 = cos(a1), sin(a1), cos(a2), sin(a2), cos(a3), sin(a3)
    return [c1 * c3 - s2 * s1 * s3, c1 * s3 + c3 * (s2 * s1), -c2 * s1,
            -c2 * s3, c2 * c3, s2,
            s1 * c3 + s2 * c1 * s3, s1 * s3 - c3 * (s2 * c1), c2 * c1]


def set_zxy(a1, a2, a3):
    c1, s1, c2, s2, c3, s3 = cos(a1), sin(a1), cos(a2), sin(a2), cos(a3), sin(a3)
    return [s2 * s3 * s1 + c3 * c1, c2 * s1, s2 * c3 * s1 - s3 * c1,
            c1 * (s2 * s3) - c3 * s1, c2 * c1, c1 * (s2 * c3) + s3 * s1,
            c2 * s3, -s2, c2 * c3]


def clamp1(v):
    return 1.0 if v > 1 else (-1.0 if v < -1 else v)


def get_yxz(R):
    return [atan2(-R[2], R[8]), asin(clamp1(R[5])), atan2(-R[3], R[4])]


def get_zxy(R):
    return [atan2(R[1], R[4]), asin(clamp1(-R[7])), atan2(R[6], R[8])]


def conv_r2q(R):
    t = R[4] + R[8]
    a = R[0] + 1
    if t > 0:
        w = sqrt(a + t) * 0.5
        k = 0.25 / w
        return [(R[7] - R[5]) * k, (R[2] - R[6]) * k, (R[3] - R[1]) * k, w]
    if a - t < 1e-8:
        if R[4] >= R[8]:
            y = sqrt(((1 - R[0]) + R[4]) - R[8]) * 0.5
            k = 0.25 / y
            return [(R[1] + R[3]) * k, y, (R[5] + R[7]) * k, (R[2] - R[6]) * k]
        z = sqrt(((1 - R[0]) - R[4]) + R[8]) * 0.5
        k = 0.25 / z
        return [(R[2] + R[6]) * k, (R[5] + R[7]) * k, z, (R[3] - R[1]) * k]
    x = sqrt(a - t) * 0.5
    k = 0.25 / x
    return [x, (R[1] + R[3]) * k, (R[2] + R[6]) * k, (R[7] - R[5]) * k]


def conv_q2r(q):
    x, y, z, w = q
    x2, y2, z2 = 2 * x, 2 * y, 2 * z
    return [(1 - y2 * y) - z2 * z, x2 * y - w * z2, x2 * z + w * y2,
            x2 * y + w * z2, (1 - x2 * x) - z2 * z, y2 * z - w * x2,
            x2 * z - w * y2, y2 * z + w * x2, (1 - x2 * x) - y2 * y]


def q_normalize(q):
    s = 1 / sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3])
    return [c * s for c in q]


def q_mult(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return [((bw * ax + bz * ay) - by * az) + bx * aw,
            ((-(bz * ax) + bw * ay) + az * bx) + by * aw,
            ((ax * by - ay * bx) + bw * az) + bz * aw,
            ((-(bx * ax) - ay * by) - bz * az) + bw * aw]


# ------------------------------------------------------------------ the inputs


def log_uniform(rng, lo, hi):
    import math
    return math.exp(rng.uniform(math.log(lo), math.log(hi)))


def core_inputs(rng):
    """name -> (C function, arity, list of argument tuples)"""
    few = 60
    u = rng.uniform
    sub = [dbl(rng.randrange(1, 1 << 52)) for _ in range(8)]  # subnormals
    ins = {}
    ins["floor"] = ("kvr_RawDouble_floor", 1,
                    [(u(-1e6, 1e6),) for _ in range(few)] + [(u(-2, 2),) for _ in range(20)])
    ins["ceil"] = ("kvr_RawDouble_ceil", 1,
                   [(u(-1e6, 1e6),) for _ in range(few)] + [(u(-2, 2),) for _ in range(20)])
    ins["round"] = ("kvr_RawDouble_round", 1,
                    [(u(-1e3, 1e3),) for _ in range(few)] + [(k + 0.5,) for k in range(-5, 5)])
    ins["exp2"] = ("kvr_RawDouble_exp2", 1,
                   [(u(-1080, 1030),) for _ in range(few)] + [(u(-1, 1),) for _ in range(few)]
                   + [(u(-1075, -1020),) for _ in range(30)] + [(-1074.25,), (-1073.9,), (1023.999,)])
    ins["log2"] = ("kvr_RawDouble_log2", 1,
                   [(log_uniform(rng, 1e-300, 1e300),) for _ in range(few)]
                   + [(u(0.5, 2.0),) for _ in range(few)] + [(s,) for s in sub]
                   + [(1.4142135623730951,), (1.414213562373095,), (0.7071067811865476,)])
    pos = [(log_uniform(rng, 1e-20, 1e20),) for _ in range(few)] + [(u(0, 4),) for _ in range(few)]
    ins["sqrt"] = ("kvr_RawDouble_sqrt", 1, pos + [(s,) for s in sub[:3]])
    ins["cbrt"] = ("kvr_RawDouble_cbrt", 1, [(u(-1e5, 1e5),) for _ in range(few)])
    ins["exp"] = ("kvr_RawDouble_exp", 1, [(u(-700, 700),) for _ in range(few)] + [(u(-2, 2),) for _ in range(20)])
    ins["log"] = ("kvr_RawDouble_log", 1, pos[:few])
    ins["hypot"] = ("kvr_RawDouble_hypot", 2,
                    [(u(-100, 100), u(-100, 100)) for _ in range(few)] + [(0.0, u(-5, 5)), (u(-5, 5), -0.0)])
    ins["incomplete_pow"] = ("kvr_RawDouble_incomplete_pow", 2,
                             [(u(0, 50), u(-10, 10)) for _ in range(few)])
    ins["ulp"] = ("kvr_RawDouble_ulp", 1, [(dbl(rng.getrandbits(64) & ~(0x7FF << 52) | (rng.randrange(0, 2047) << 52)),)
                                           for _ in range(40)])
    trig = [(u(-7, 7),) for _ in range(few)] + [(u(-1e4, 1e4),) for _ in range(30)] \
        + [(u(-1e15, 1e15),) for _ in range(10)] + [(PI,), (HALF_PI,), (-HALF_PI,), (4.0,), (TWO_PI,)]
    ins["cos"] = ("kvr_RawDouble_cos", 1, trig)
    ins["sin"] = ("kvr_RawDouble_sin", 1, trig)
    ins["tan"] = ("kvr_RawDouble_tan", 1, [(u(-1.5, 1.5),) for _ in range(few)])
    ins["atan"] = ("kvr_RawDouble_atan", 1,
                   [(u(-3, 3),) for _ in range(few)] + [(log_uniform(rng, 1, 1e10) * rng.choice([-1, 1]),) for _ in range(20)]
                   + [(1.0,), (-1.0,), (1.0000000000000002,)])
    ins["atan2"] = ("kvr_RawDouble_atan2", 2,
                    [(u(-10, 10), u(-10, 10)) for _ in range(few)]
                    + [(u(-1, 1), 0.0) for _ in range(5)] + [(0.0, u(-1, 1)) for _ in range(5)]
                    + [(-0.0, -3.0), (2.0, -2.0), (-1e-300, 1e300)])
    unit = [(u(-1, 1),) for _ in range(few)] + [(1 - 1e-9,), (-1 + 1e-12,), (0.5,), (-0.5,)]
    ins["asin"] = ("kvr_RawDouble_asin", 1, unit)
    ins["acos"] = ("kvr_RawDouble_acos", 1, unit)
    ins["sinh"] = ("kvr_RawDouble_sinh", 1, [(u(-30, 30),) for _ in range(few)])
    ins["cosh"] = ("kvr_RawDouble_cosh", 1, [(u(-30, 30),) for _ in range(few)])
    ins["tanh"] = ("kvr_RawDouble_tanh", 1, [(u(-20, 20),) for _ in range(few)])
    return ins


FUNCS = {"floor": floor, "ceil": ceil, "round": round_, "exp2": exp2, "log2": log2, "sqrt": sqrt,
         "cbrt": cbrt, "exp": exp, "log": log, "hypot": hypot, "incomplete_pow": pow_, "ulp": ulp,
         "cos": cos, "sin": sin, "tan": tan, "atan": atan, "atan2": atan2, "asin": asin, "acos": acos,
         "sinh": sinh, "cosh": cosh, "tanh": tanh}


def hexd(x):
    return "0x%016XULL" % bits(x)


def emit_core():
    rng = random.Random(20130409)
    out = []
    out.append("// Generated by tools/gen_math_vectors.py core; do not edit.")
    out.append("// Inputs and results of an independent implementation of every RawDouble")
    out.append("// function, compared to the bit.")
    out.append('#include "kelvor/kvr_math.h"')
    out.append("")
    out.append("#include <gtest/gtest.h>")
    out.append("")
    out.append("#include <bit>")
    out.append("#include <cstddef>")
    out.append("#include <cstdint>")
    out.append("#include <ostream>")
    out.append("#include <string>")
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("struct Vector {")
    out.append("    uint64_t a, b; // arguments (b unused for one-argument functions)")
    out.append("    uint64_t result;")
    out.append("};")
    out.append("")
    out.append("double d(uint64_t u) { return std::bit_cast<double>(u); }")
    out.append("")
    families = []
    for name, (cfn, arity, args) in core_inputs(rng).items():
        fn = FUNCS[name]
        out.append(f"const Vector k_{name}[] = {{")
        for a in args:
            r = fn(*a)
            b = a[1] if arity == 2 else 0.0
            out.append(f"    {{{hexd(a[0])}, {hexd(b)}, {hexd(r)}}},")
        out.append("};")
        out.append("")
        families.append((name, cfn, arity))
    out.append("// One row per function: every one-argument function takes (a, b) and ignores b.")
    out.append("struct Family {")
    out.append("    const char *name;")
    out.append("    double (*call)(double, double);")
    out.append("    const Vector *vectors;")
    out.append("    size_t count;")
    out.append("};")
    out.append("")
    out.append("template <size_t N>")
    out.append("Family family(const char *name, double (*call)(double, double), const Vector (&vectors)[N]) {")
    out.append("    return {name, call, vectors, N};")
    out.append("}")
    out.append("")
    out.append("const Family kFamilies[] = {")
    for name, cfn, arity in families:
        title = "".join(part[0].upper() + part[1:] for part in name.split("_"))
        call = f"{cfn}(a, b)" if arity == 2 else f"{cfn}(a)"
        unused = "double b" if arity == 2 else "double"
        out.append(f"    family(\"{title}\", [](double a, {unused}) {{ return {call}; }}, k_{name}),")
    out.append("};")
    out.append("")
    out.append("void PrintTo(const Family &f, std::ostream *os) { *os << f.name; }")
    out.append("")
    out.append("class RawDoubleVectors : public ::testing::TestWithParam<Family> {};")
    out.append("")
    out.append("TEST_P(RawDoubleVectors, MatchTheIndependentModelToTheBit) {")
    out.append("    const Family &f = GetParam();")
    out.append("    for (size_t i = 0; i < f.count; ++i) {")
    out.append("        const Vector &v = f.vectors[i];")
    out.append("        const uint64_t got = std::bit_cast<uint64_t>(f.call(d(v.a), d(v.b)));")
    out.append("        EXPECT_EQ(got, v.result) << f.name << std::hex << \" a=0x\" << v.a << \" b=0x\" << v.b;")
    out.append("    }")
    out.append("}")
    out.append("")
    out.append("INSTANTIATE_TEST_SUITE_P(Functions, RawDoubleVectors, ::testing::ValuesIn(kFamilies),")
    out.append("                         [](const ::testing::TestParamInfo<Family> &info) { return std::string(info.param.name); });")
    out.append("")
    out.append("} // namespace")
    return "\n".join(out) + "\n"


def rand_quat(rng):
    v = [rng.gauss(0, 1) for _ in range(4)]
    n = sum(c * c for c in v) ** 0.5
    return [c / n for c in v]


def emit_array(name, rows):
    lines = [f"const uint64_t {name}[][{len(rows[0])}] = {{"]
    for r in rows:
        lines.append("    {" + ", ".join(hexd(x) for x in r) + "},")
    lines.append("};")
    return lines


def emit_rotation():
    rng = random.Random(19790105)
    u = rng.uniform
    out = ["// Generated by tools/gen_math_vectors.py rotation; do not edit.",
           "// Inputs and results of an independent implementation of the rotation",
           "// algebra, compared to the bit.",
           '#include "kelvor/kvr_rot3d.h"', "",
           "#include <gtest/gtest.h>", "",
           "#include <bit>", "#include <cstddef>", "#include <cstdint>", "#include <ostream>", "#include <string>", "",
           "namespace {", "",
           "double d(uint64_t u) { return std::bit_cast<double>(u); }", ""]
    n = 40

    # Euler set: 3 angles -> 9 entries
    rows_yxz, rows_zxy = [], []
    for _ in range(n):
        a = [u(-3.2, 3.2), u(-1.6, 1.6), u(-3.2, 3.2)]
        rows_yxz.append(a + set_yxz(*a))
        rows_zxy.append(a + set_zxy(*a))
    out += emit_array("kSetYXZ", rows_yxz) + [""] + emit_array("kSetZXY", rows_zxy) + [""]

    # Euler get: 9 entries -> 3 angles, on rotations and on perturbed matrices
    mats = []
    for i in range(n):
        m = conv_q2r(rand_quat(rng))
        if i % 4 == 0:
            m = [x + u(-1e-3, 1e-3) for x in m]
        mats.append(m)
    # floats, not ints: the negated zeros matter to atan2
    mats.append([1.0, 0.0, 0.0, 0.0, 0.0, 1.0000000000000002, 0.0, -1.0000000000000002, 0.0])
    mats.append([1.0, 0.0, 0.0, 0.0, 0.0, -1.0000000000000002, 0.0, 1.0000000000000002, 0.0])
    out += emit_array("kGetYXZ", [m + get_yxz(m) for m in mats]) + [""]
    out += emit_array("kGetZXY", [m + get_zxy(m) for m in mats]) + [""]

    # products and determinant on general matrices
    rows_mult, rows_tv, rows_det = [], [], []
    for _ in range(n):
        A = [u(-2, 2) for _ in range(9)]
        B = [u(-2, 2) for _ in range(9)]
        v = [u(-10, 10) for _ in range(3)]
        rows_mult.append(A + B + mult(A, B) + mult(A, transpose(B)))
        rows_tv.append(A + v + trans3dv(A, v))
        rows_det.append(A + [det(A)])
    out += emit_array("kMult", rows_mult) + [""] + emit_array("kTrans", rows_tv) + [""]
    out += emit_array("kDet", rows_det) + [""]

    # conversions: random rotations through every branch, unnormalised quaternions
    rows_r2q, rows_q2r = [], []
    for i in range(3 * n):
        q = rand_quat(rng)
        if i % 5 == 1:
            q = [u(-1e-6, 1e-6), q[1], q[2], u(-1e-6, 1e-6)]  # near a half turn in YZ
        if i % 5 == 2:
            q = [q[0], u(-1e-3, 1e-3), u(-1e-3, 1e-3), u(-1e-3, 1e-3)]  # near a half turn about X
        m = conv_q2r(q)
        rows_r2q.append(m + conv_r2q(m))
        s = u(0.5, 2)
        qs = [c * s for c in q]
        rows_q2r.append(qs + conv_q2r(qs))
    out += emit_array("kR2Q", rows_r2q) + [""] + emit_array("kQ2R", rows_q2r) + [""]

    # quaternion product and normalisation
    rows_qm, rows_qn = [], []
    for _ in range(n):
        a = [u(-1, 1) for _ in range(4)]
        b = [u(-1, 1) for _ in range(4)]
        rows_qm.append(a + b + q_mult(a, b))
        rows_qn.append(a + q_normalize(a))
    out += emit_array("kQMult", rows_qm) + [""] + emit_array("kQNorm", rows_qn) + [""]

    out += """// One row per operation: each row of its vectors holds the inputs, then from
// `outputAt` on the outputs of the independent model.
struct Operation {
    const char *name;
    const uint64_t *rows;
    size_t width, count;
    size_t outputAt, outputCount;
    void (*apply)(double *out, const double *in);
};

template <size_t W, size_t N>
Operation operation(const char *name, const uint64_t (&rows)[N][W], size_t outputAt, size_t outputCount,
                    void (*apply)(double *, const double *)) {
    return {name, &rows[0][0], W, N, outputAt, outputCount, apply};
}

const Operation kOperations[] = {
    operation("SetYXZ", kSetYXZ, 3, 9, [](double *o, const double *in) { kvr_Rot3DR_setYXZ(o, in[0], in[1], in[2]); }),
    operation("SetZXY", kSetZXY, 3, 9, [](double *o, const double *in) { kvr_Rot3DR_setZXY(o, in[0], in[1], in[2]); }),
    operation("GetYXZ", kGetYXZ, 9, 3, [](double *o, const double *in) { kvr_Rot3DR_getYXZ(&o[0], &o[1], &o[2], in); }),
    operation("GetZXY", kGetZXY, 9, 3, [](double *o, const double *in) { kvr_Rot3DR_getZXY(&o[0], &o[1], &o[2], in); }),
    operation("Mult", kMult, 18, 9, [](double *o, const double *in) { kvr_Rot3DR_mult(o, in, in + 9); }),
    operation("Div", kMult, 27, 9, [](double *o, const double *in) { kvr_Rot3DR_div(o, in, in + 9); }),
    operation("Trans3DV", kTrans, 12, 3, [](double *o, const double *in) { kvr_Rot3DR_trans3DV(o, in, in + 9); }),
    operation("Det", kDet, 9, 1, [](double *o, const double *in) { kvr_Rot3DR_det(o, in); }),
    operation("ConvR2Q", kR2Q, 9, 4, [](double *o, const double *in) { kvr_Rot3D_convR2Q(o, in); }),
    operation("ConvQ2R", kQ2R, 4, 9, [](double *o, const double *in) { kvr_Rot3D_convQ2R(o, in); }),
    operation("QMult", kQMult, 8, 4, [](double *o, const double *in) { kvr_Rot3DQ_mult(o, in, in + 4); }),
    operation("QNormalize", kQNorm, 4, 4, [](double *o, const double *in) { kvr_Rot3DQ_normalize(o, in); }),
};

void PrintTo(const Operation &op, std::ostream *os) { *os << op.name; }

class Rot3DVectors : public ::testing::TestWithParam<Operation> {};

TEST_P(Rot3DVectors, MatchTheIndependentModelToTheBit) {
    const Operation &op = GetParam();
    for (size_t row = 0; row < op.count; ++row) {
        const uint64_t *v = op.rows + row * op.width;
        double in[36], out[9];
        for (size_t i = 0; i < op.width; ++i) in[i] = d(v[i]);
        op.apply(out, in);
        for (size_t i = 0; i < op.outputCount; ++i) {
            EXPECT_EQ(std::bit_cast<uint64_t>(out[i]), v[op.outputAt + i])
                << op.name << " row " << row << " [" << i << "]";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, Rot3DVectors, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation> &info) { return std::string(info.param.name); });

} // namespace
""".split("\n")
    return "\n".join(out)


if __name__ == "__main__":
    which = sys.argv[1] if len(sys.argv) > 1 else "core"
    sys.stdout.write(emit_core() if which == "core" else emit_rotation())
