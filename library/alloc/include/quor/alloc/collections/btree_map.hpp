// The ordered map: quor::alloc::collections::btree_map::BTreeMap, also
// quor::BTreeMap (see quor/alloc/collections/btree/map.hpp).
#pragma once

#include <quor/alloc/collections/btree/map.hpp>

namespace quor::alloc::collections {
namespace btree_map = btree::map;
}  // namespace quor::alloc::collections

namespace quor {
using alloc::collections::btree::map::BTreeMap;
}  // namespace quor
