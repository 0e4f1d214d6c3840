/* Internal steps of the second engine, kept non-static so that the tests can
 * reach them through the static archive. None is exported. */
#ifndef KVR_SENSOR_FUSION2_INTERNAL_H
#define KVR_SENSOR_FUSION2_INTERNAL_H

#include "kelvor/kvr_sensor_fusion2.h"

KVR_EXTERN_C_BEGIN

/* out = vector / |vector|; a vector shorter than 1e-8 is copied unchanged.
 * out may equal vector. */
kvr_Result kvr_SensorFusion2_normalize(double *out, const double *vector);

/* Step quaternions of `count` rate records with bias removed: steps[i] is
 * the rotation of record i, used[i] 0 for a record the integration skips (its
 * steps[i] is then meaningless). */
void kvr_SensorFusion2_stepQuaternions(double (*steps)[4], uint8_t *used, const double *rates, int32_t count,
                                       const double *bias);

/* Advances quaternion q in place by the frame's rate records, each with bias
 * (three rates, rad/s) removed. Records with a half interval outside [0, 0.1] s
 * or a corrected rate shorter than 1e-16 are skipped. q is not normalised. */
kvr_Result kvr_SensorFusion2_integrate(const kvr_SensorFusion2Frame *frame, double *q, const double *bias);

/* Pulls orientation q towards one that maps the reference down (0, -1, 0)
 * onto the frame's gravity direction, holding the other two axes; gravityWeight
 * is the total weight of gravity against 1 for each held axis. */
kvr_Result kvr_SensorFusion2_correctTilt(const kvr_SensorFusion2Frame *frame, double *out, const double *q,
                                         double gravityWeight);

/* Replaces frame.corrected by frame.tiltCorrected pulled towards one that maps
 * the reference magnetic direction magneticSum / length onto the frame's
 * magnetic direction, holding the vertical axis ten times more firmly. */
kvr_Result kvr_SensorFusion2_correctHeading(kvr_SensorFusion2Frame *frame, const double *magneticSum, double length);

/* Refines bias (rad/s, in place) from the rate records of `frame` against a
 * target blended between the tilt-corrected orientations of the frame
 * `before` it and of `frame`, starting from the orientation of `before`. */
kvr_Result kvr_SensorFusion2_learnBias(double *bias, const kvr_SensorFusion2Frame *frame,
                                       const kvr_SensorFusion2Frame *before);

/* The same with frame's step quaternions for `bias` already formed (all
 * frame.count of them, as kvr_SensorFusion2_stepQuaternions gives them). */
kvr_Result kvr_SensorFusion2_learnBiasWithSteps(double *bias, const kvr_SensorFusion2Frame *frame,
                                                const kvr_SensorFusion2Frame *before, const double (*steps)[4],
                                                const uint8_t *used);

/* Ring entry of frame number f: (f + 256) mod 256, truncating division. */
kvr_SensorFusion2Frame *kvr_SensorFusion2_frame(kvr_SensorFusion2 *fusion2, int32_t f);

KVR_EXTERN_C_END

#endif /* KVR_SENSOR_FUSION2_INTERNAL_H */
