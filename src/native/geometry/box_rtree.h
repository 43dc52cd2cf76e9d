#pragma once
// An R*-tree over integer boxes keyed by index, shared by the passes that look up
// neighbouring shapes or edges. Boost.Geometry is heavy: include this header only
// in the sources that build such an index.

#include <cstddef>
#include <utility>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "core/vector.h"

namespace rindle {

using RtreePoint = boost::geometry::model::point<double, 2, boost::geometry::cs::cartesian>;
using RtreeBox = boost::geometry::model::box<RtreePoint>;
using RtreeValue = std::pair<RtreeBox, size_t>;
using BoxRtree = boost::geometry::index::rtree<RtreeValue, boost::geometry::index::rstar<16, 4, 4, 32>>;

inline RtreeBox rtree_box(const Box2i& box) {
    return RtreeBox(RtreePoint(double(box.min[0]), double(box.min[1])),
                    RtreePoint(double(box.max[0]), double(box.max[1])));
}

}  // namespace rindle
