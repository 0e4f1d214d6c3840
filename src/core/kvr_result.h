// The test of a result code for failure, for every caller in the library:
// each failure code has the top bit set, and codes combined by bitwise or keep it.
#ifndef KVR_CORE_KVR_RESULT_H
#define KVR_CORE_KVR_RESULT_H

#include "kelvor/kvr_types.h"

namespace kvr_result {

inline bool failed(kvr_Result r) { return (r & KVR_ERROR) != 0; }

inline bool succeeded(kvr_Result r) { return !failed(r); }

} // namespace kvr_result

#endif // KVR_CORE_KVR_RESULT_H
