#include "geometry/offset_mitered.h"

#include <algorithm>
#include <cmath>

namespace rindle {

namespace {

// Whether the library takes the path to run counter-clockwise: its area, summed in doubles as
// the library sums it, not negative.
bool library_orientation(const ClipperLib::Path& path) {
    const int size = static_cast<int>(path.size());
    if (size < 3) return true;
    double a = 0;
    for (int i = 0, j = size - 1; i < size; ++i) {
        a += ((double)path[j].X + path[i].X) * ((double)path[j].Y - path[i].Y);
        j = i;
    }
    return -a * 0.5 >= 0;
}

// The path as the offsetter keeps it (repeated points, the closing one too, left out) in
// `contour`, and the index there of its lowest point (greatest y, least x among those); false
// for a path of fewer than three points so kept, which the offsetter leaves out.
bool offsetter_contour(const ClipperLib::Path& path, ClipperLib::Path& contour, size_t& lowest) {
    contour.clear();
    if (path.empty()) return false;
    size_t high = path.size() - 1;
    while (high > 0 && path[0] == path[high]) --high;
    contour.push_back(path[0]);
    lowest = 0;
    for (size_t i = 1; i <= high; ++i) {
        if (contour.back() == path[i]) continue;
        contour.push_back(path[i]);
        const ClipperLib::IntPoint& low = contour[lowest];
        if (path[i].Y > low.Y || (path[i].Y == low.Y && path[i].X < low.X)) lowest = contour.size() - 1;
    }
    return contour.size() >= 3;
}

}  // namespace

const std::vector<ClipperLib::PolyNode*>& MiteredOffset::run(const ClipperLib::Paths& paths, size_t count, double delta,
                                                             double miter_limit, ClipperLib::PolyTree& tree) {
    tree.Clear();
    size_t kept = 0, lowest_path = 0, lowest_point = 0;
    if (contours_.size() < count) contours_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        size_t lowest = 0;
        if (!offsetter_contour(paths[i], contours_[kept], lowest)) continue;
        const ClipperLib::IntPoint& p = contours_[kept][lowest];
        const ClipperLib::IntPoint& q = contours_[lowest_path][lowest_point];
        if (kept == 0 || p.Y > q.Y || (p.Y == q.Y && p.X < q.X)) lowest_path = kept, lowest_point = lowest;
        ++kept;
    }
    // Where the path with the lowest point runs clockwise, every path is turned round.
    if (kept > 0 && !library_orientation(contours_[lowest_path]))
        for (size_t i = 0; i < kept; ++i) std::reverse(contours_[i].begin(), contours_[i].end());
    const double least_miter = offset_corners::least_miter(miter_limit);
    if (offset_.size() < kept) offset_.resize(kept);
    for (size_t c = 0; c < kept; ++c) {
        const ClipperLib::Path& contour = contours_[c];
        ClipperLib::Path& out = offset_[c];
        out.clear();
        const size_t n = contour.size();
        normals_.resize(n);
        for (size_t j = 0; j < n; ++j)
            normals_[j] = offset_corners::unit_normal(contour[j], contour[j + 1 < n ? j + 1 : 0]);
        // Corner j between the edge k (the last one not passed over) and the edge j.
        size_t k = n - 1;
        for (size_t j = 0; j < n; ++j)
            if (offset_corners::place_corner(contour[j], normals_[k], normals_[j], delta, least_miter, out) !=
                offset_corners::Corner::shallow)
                k = j;
    }
    // The offset paths united as the offsetter unites them: a growth where it winds positive, an
    // erosion where a frame around them, wound the other way, winds negative, less the frame.
    ClipperLib::Clipper clipper;
    for (size_t c = 0; c < kept; ++c) clipper.AddPath(offset_[c], ClipperLib::ptSubject, true);
    if (delta > 0) {
        clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftPositive, ClipperLib::pftPositive);
        return tree.Childs;
    }
    const ClipperLib::IntRect r = clipper.GetBounds();
    const ClipperLib::Path frame{{r.left - 10, r.bottom + 10},
                                 {r.right + 10, r.bottom + 10},
                                 {r.right + 10, r.top - 10},
                                 {r.left - 10, r.top - 10}};
    clipper.AddPath(frame, ClipperLib::ptSubject, true);
    clipper.ReverseSolution(true);
    clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNegative, ClipperLib::pftNegative);
    if (tree.ChildCount() == 1 && tree.Childs[0]->ChildCount() > 0) return tree.Childs[0]->Childs;
    return none_;
}

void MiteredOffset::release() {
    ClipperLib::Paths().swap(contours_);
    ClipperLib::Paths().swap(offset_);
    std::vector<offset_corners::Normal>().swap(normals_);
}

}  // namespace rindle
