// A feature name that names no feature is refused at compile time.
// error: unknown_x86_feature_name
#include <quor/std_detect/detect.hpp>

bool probe() { return quor::is_x86_feature_detected("avx3"); }
