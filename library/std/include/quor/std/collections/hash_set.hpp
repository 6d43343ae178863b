// std::collections::hash_set: HashSet.
#pragma once

#include <quor/std/collections/hash/set.hpp>
