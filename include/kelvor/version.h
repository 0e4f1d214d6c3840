/* The library's version, for callers that check it when they build. The same
 * number as kelvor_SensorFusion_getVersion's text ("... Ver.1.0.0 ...") and as
 * the shared library's file version; the major number is its SONAME version.
 * Plain C: compiles as C11 and as C++. */
#ifndef KELVOR_VERSION_H
#define KELVOR_VERSION_H

#define KELVOR_SENSOR_FUSION_VERSION_MAJOR 1
#define KELVOR_SENSOR_FUSION_VERSION_MINOR 0
#define KELVOR_SENSOR_FUSION_VERSION_PATCH 0
#define KELVOR_SENSOR_FUSION_VERSION_STRING "1.0.0"

/* One number that compares as versions do: major * 10000 + minor * 100 + patch. */
#define KELVOR_SENSOR_FUSION_VERSION                                                                                   \
    (KELVOR_SENSOR_FUSION_VERSION_MAJOR * 10000 + KELVOR_SENSOR_FUSION_VERSION_MINOR * 100 +                           \
     KELVOR_SENSOR_FUSION_VERSION_PATCH)

#endif /* KELVOR_VERSION_H */
