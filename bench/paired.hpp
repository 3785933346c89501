// Paired timing: our code and its anchor run in turn within one benchmark, so that the
// ratio holds on a loaded machine whose speed drifts. Each iteration times both (their
// order alternates); the counters give the median of each side and the median of the
// per-pair ratios, ours / anchor.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

class Paired {
public:
    // Runs anchor() and ours() once each, in alternating order, and records both times.
    // The benchmark's own time (use UseManualTime) is ours.
    template <typename Anchor, typename Ours>
    void run(benchmark::State& state, const Anchor& anchor, const Ours& ours) {
        double a = 0, o = 0;
        if (anchor_ms_.size() % 2 == 0) {
            a = time(anchor);
            o = time(ours);
        } else {
            o = time(ours);
            a = time(anchor);
        }
        anchor_ms_.push_back(a);
        ours_ms_.push_back(o);
        state.SetIterationTime(o / 1000.0);
    }

    // Sets the counters "ours_ms", "anchor_ms" and "ratio" (medians).
    void report(benchmark::State& state) const {
        if (ours_ms_.empty()) return;
        std::vector<double> ratios;
        for (size_t i = 0; i < ours_ms_.size(); ++i) ratios.push_back(ours_ms_[i] / anchor_ms_[i]);
        state.counters["ours_ms"] = median(ours_ms_);
        state.counters["anchor_ms"] = median(anchor_ms_);
        state.counters["ratio"] = median(ratios);
    }

private:
    template <typename F>
    static double time(const F& f) {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    std::vector<double> anchor_ms_, ours_ms_;
};

}  // namespace bench
