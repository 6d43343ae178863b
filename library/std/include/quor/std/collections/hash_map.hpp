// std::collections::hash_map: HashMap, its entries and iterators,
// DefaultHasher and RandomState.
#pragma once

#include <quor/std/collections/hash/default_hasher.hpp>
#include <quor/std/collections/hash/map.hpp>
#include <quor/std/hash/random.hpp>
