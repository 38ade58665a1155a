#pragma once
// The one fake device the request benchmarks share, so every figure of a run,
// anchors included, comes from the same peer.

#include <cstdint>

#include "support/fake_device.hpp"

namespace pellorin::bench {

inline constexpr std::uint16_t kBenchRegisterCount = 10;

inline testing::FakeDevice& bench_device() {
    static testing::FakeDevice instance;
    // Recording every request would grow without bound over a run.
    [[maybe_unused]] static const bool quiet = (instance.set_recording(false), true);
    return instance;
}

}  // namespace pellorin::bench
