// What ordering a series costs (model::order_series, which runs on the GUI thread after
// every drain of a scan), for series of 20,000 and 100,000 images made in memory. Each run
// times, in turn within one iteration, a series of several volumes and its anchor: a plain
// stack of as many images, one per position. The counters give both and their ratio.
//
// Series:
//  - a volume-major run: 100 volumes, numbered volume after volume, no labels;
//  - labels apart but at one position each: two images a position, numbered position after
//    position with two numbers swapped; each of the seven labels the volume rule reads
//    tells the two apart at every position but one of its own (one of the top seven),
//    where both share a third value, so that no label and no set of labels names the
//    volumes: a search that reads every set of labels costs most here.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "catalogue/model.hpp"
#include "paired.hpp"
#include "support/records.hpp"

namespace {

constexpr int kVolumes = 100;  // of the volume-major run

// The records in an order no rule reads (files as a scan could meet them).
SeriesRecord series_of(std::vector<fixture::VolumeImage> images) {
    std::shuffle(images.begin(), images.end(), std::mt19937(20240611));
    SeriesRecord s;
    s.modality = "MR";
    for (size_t k = 0; k < images.size(); ++k)
        s.instances.push_back(fixture::volume_record(fmt::format("/virtual/f{:06}.dcm", k), images[k]));
    return s;
}

SeriesRecord plain_stack(int count) {
    std::vector<fixture::VolumeImage> images;
    for (int z = 0; z < count; ++z) images.push_back({0, z, z + 1, std::nullopt});
    return series_of(std::move(images));
}

SeriesRecord volume_major(int count) {
    const int positions = count / kVolumes;
    std::vector<fixture::VolumeImage> images;
    for (int v = 0; v < kVolumes; ++v)
        for (int z = 0; z < positions; ++z) images.push_back({v, z, v * positions + z + 1, std::nullopt});
    return series_of(std::move(images));
}

SeriesRecord labels_apart_but_at_one_position(int count) {
    const int positions = count / 2;
    std::vector<fixture::VolumeImage> images;
    for (int z = 0; z < positions; ++z)
        for (int v = 0; v < 2; ++v) {
            fixture::VolumeImage i{v, z, z * 2 + v + 1, std::nullopt};
            fixture::labels_apart_but_at(i, {positions - 1, positions - 2, positions - 3, positions - 4,
                                            positions - 5, positions - 6, positions - 7});
            images.push_back(i);
        }
    std::swap(images[2].number, images[5].number);
    return series_of(std::move(images));
}

// The series against the plain stack of as many images; the reported time is the series'.
void ordering_against_plain_stack(benchmark::State& state, SeriesRecord (*make)(int)) {
    const int count = int(state.range(0));
    const SeriesRecord series = make(count), stack = plain_stack(count);
    bench::Paired paired;
    uint32_t volumes = 0;
    for (auto _ : state) {
        SeriesRecord ours = series, anchor = stack;
        paired.run(state, [&] { model::order_series(anchor); }, [&] { model::order_series(ours); });
        volumes = ours.volumes;
    }
    paired.report(state);
    state.counters["volumes"] = volumes;
}

void BM_ordering_volume_major_vs_plain_stack(benchmark::State& state) {
    ordering_against_plain_stack(state, volume_major);
}
BENCHMARK(BM_ordering_volume_major_vs_plain_stack)
    ->Arg(20'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ordering_labels_apart_but_at_one_position_vs_plain_stack(benchmark::State& state) {
    ordering_against_plain_stack(state, labels_apart_but_at_one_position);
}
BENCHMARK(BM_ordering_labels_apart_but_at_one_position_vs_plain_stack)
    ->Arg(20'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
