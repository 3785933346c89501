// The pieces of a series' display order that the model's ordering and its volume queries
// share: the slice normal, the number order, a sort that any comparator can drive, and
// which volume each image belongs to when several volumes lie over the same positions.
//
// Internal to the catalogue (catalogue/model.cpp, catalogue/volumes.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "catalogue/model.hpp"

namespace model::slices {

// Images closer than this along the normal stand at one position.
inline constexpr double kSameSliceDistance = 1e-4;

// A stable merge sort of indices that stays well defined for any comparator: the
// slice order is not transitive (its tolerance falls back to another order), which
// the standard sorts do not allow. Every index comes out exactly once, whatever `less`
// answers; on "not less" the earlier element stays first.
template <typename Less>
void stable_merge_sort(std::vector<size_t>& order, Less less) {
    const size_t n = order.size();
    std::vector<size_t> buffer(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) buffer[k++] = less(order[j], order[i]) ? order[j++] : order[i++];
            while (i < mid) buffer[k++] = order[i++];
            while (j < hi) buffer[k++] = order[j++];
        }
        order.swap(buffer);
    }
}

// By Instance Number (missing numbers last), then by path.
bool number_before(const InstanceRecord& a, const InstanceRecord& b);

// A position's height along the unit normal u.
double along(const std::array<double, 3>& p, const std::array<double, 3>& u);

// The unit slice normal when every image of the series is one frame with a position
// and the same orientation; nothing when the series must be read by instance number.
std::optional<std::array<double, 3>> common_normal(const std::vector<InstanceRecord>& instances);

// The volumes of a series read along the normal u: which volume each instance belongs to
// (0 for those in no volume: non-images and images without a position), how many there
// are and over how many positions.
struct Volumes {
    std::vector<uint32_t> of;  // by instance
    uint32_t count = 1;
    uint64_t positions = 0;
};
Volumes find_volumes(const std::vector<InstanceRecord>& instances, const std::array<double, 3>& u);

}  // namespace model::slices
