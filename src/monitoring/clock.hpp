#pragma once
// Time as the monitoring sessions and the engine see it: monotonic instants
// for the schedule, wall-clock milliseconds for what the user is shown.

#include <chrono>
#include <cstdint>
#include <limits>

namespace pellorin {

// Nanoseconds on the steady clock. 128 bits so that a session's last poll can
// lie any u64 number of milliseconds before now (an interval of 2^64-1 ms made
// due at once) and a due instant never wraps.
using MonoTime = __int128;

inline constexpr MonoTime kNanosPerMilli = 1'000'000;

inline MonoTime mono_time(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

inline MonoTime mono_now() { return mono_time(std::chrono::steady_clock::now()); }

inline MonoTime plus_millis(MonoTime t, std::uint64_t ms) { return t + static_cast<MonoTime>(ms) * kNanosPerMilli; }
inline MonoTime minus_millis(MonoTime t, std::uint64_t ms) { return t - static_cast<MonoTime>(ms) * kNanosPerMilli; }

// Whole milliseconds from `from` to `to`, held to the range of u64.
inline std::uint64_t whole_millis_between(MonoTime from, MonoTime to) {
    if (to <= from) return 0;
    MonoTime ms = (to - from) / kNanosPerMilli;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    return ms > static_cast<MonoTime>(max) ? max : static_cast<std::uint64_t>(ms);
}

// A span between two instants as a sleepable duration, held to [0, cap].
inline std::chrono::nanoseconds clamp_span(MonoTime span, std::chrono::nanoseconds cap) {
    if (span <= 0) return std::chrono::nanoseconds(0);
    return span >= cap.count() ? cap : std::chrono::nanoseconds(static_cast<std::int64_t>(span));
}

// Milliseconds since the Unix epoch, rounded down; 0 for a clock set before it.
inline std::uint64_t wall_millis(std::chrono::system_clock::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The engine's view of time, replaceable in tests.
class EngineClock {
public:
    virtual ~EngineClock() = default;
    virtual MonoTime now() = 0;
    virtual std::uint64_t wall_millis() = 0;
    virtual void sleep_for(std::chrono::nanoseconds span) = 0;
};

class SystemClock : public EngineClock {
public:
    MonoTime now() override { return mono_now(); }
    std::uint64_t wall_millis() override { return pellorin::wall_millis(std::chrono::system_clock::now()); }
    void sleep_for(std::chrono::nanoseconds span) override;
};

}  // namespace pellorin
