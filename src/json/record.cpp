/*
 * Builds the strict reader's failure texts and reads and writes the two-number time records. Every
 * fail_ helper throws ReadError, and it carries a position only when the node was read from text,
 * so a failure about a converted value tree has a message but no position. read_pair accepts a
 * secs/nanos pair either as an object with exactly two keys or as a two-element array. The
 * Duration and SystemTime codecs then carry whole seconds out of the nanoseconds and refuse a
 * result that overflows.
 */
#include "json/record.hpp"

namespace pellorin::json {

void fail_invalid_type(const Node& node, std::string_view expected) {
    throw ReadError(fmt::format("invalid type: {}, expected {}", describe(node), expected), failure_position(node));
}

void fail_invalid_value(const Node& node, std::string_view expected) {
    throw ReadError(fmt::format("invalid value: {}, expected {}", describe(node), expected), failure_position(node));
}

// Missing fields and wrong lengths are reported at the container's last character, its closing
// bracket or brace.
static std::optional<Position> end_of(const Node& node) {
    return node.positioned ? std::optional<Position>(node.end) : std::nullopt;
}

void fail_invalid_length(std::size_t given, std::string_view expected, const Node& container) {
    throw ReadError(fmt::format("invalid length {}, expected {}", given, expected), end_of(container));
}

// Requires more items than expected_count. With positions it points at the first extra element, so
// for [1,2,3] with 2 expected it points at the 3; without positions only the count is reported.
void fail_trailing_elements(const Node& array, std::size_t expected_count) {
    if (array.positioned) throw ReadError("trailing characters", array.items[expected_count].start);
    throw ReadError(fmt::format("invalid length {}, expected fewer elements in array", array.items.size()));
}

void fail_missing_field(std::string_view field, const Node& object) {
    throw ReadError(fmt::format("missing field `{}`", field), end_of(object));
}

void fail_duplicate_field(std::string_view field, const Node::Member& member) {
    throw ReadError(fmt::format("duplicate field `{}`", field),
                    member.value.positioned ? std::optional<Position>(member.key_end) : std::nullopt);
}

// Examples: {"a"} gives "expected `a`", and {"a","b","c"} gives "expected one of `a`, `b`, `c`".
std::string one_of(const std::string_view* names, std::size_t count) {
    if (count == 0) return "there are no variants";
    if (count == 1) return fmt::format("expected `{}`", names[0]);
    if (count == 2) return fmt::format("expected `{}` or `{}`", names[0], names[1]);
    std::string out = "expected one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// An object names its variant by its first key, so the failure points at that key's closing quote
// and the object must hold at least one member.
void fail_unknown_variant(const Node& at, std::string_view given, const std::string_view* names, std::size_t count) {
    auto where = at.positioned ? std::optional<Position>(at.type == Node::Type::Object ? at.members.front().key_end : at.end)
                               : std::nullopt;
    throw ReadError(fmt::format("unknown variant `{}`, {}", excerpt(given), one_of(names, count)), where);
}

void fail_unknown_field(const Node::Member& member, std::string_view expected_fields) {
    throw ReadError(fmt::format("unknown field `{}`, {}", excerpt(member.key), expected_fields),
                    member.value.positioned ? std::optional<Position>(member.key_end) : std::nullopt);
}

namespace {

// The two-number records (durations, points in time): exactly these two keys.
std::pair<std::uint64_t, std::uint32_t> read_pair(const Node& n, std::string_view record, std::string_view first,
                                                  std::string_view second) {
    // These start empty, so a second occurrence of a key can be told apart from a first one, and a
    // key never given is caught afterwards.
    std::optional<std::uint64_t> a;
    std::optional<std::uint32_t> b;
    if (n.type == Node::Type::Object) {
        const std::string_view keys[] = {first, second};
        for (const auto& m : n.members) {
            if (m.key == first) {
                if (a) fail_duplicate_field(first, m);
                a = Codec<std::uint64_t>::read(m.value);
            } else if (m.key == second) {
                if (b) fail_duplicate_field(second, m);
                b = Codec<std::uint32_t>::read(m.value);
            } else {
                fail_unknown_field(m, one_of(keys, 2));
            }
        }
        if (!a) fail_missing_field(first, n);
        if (!b) fail_missing_field(second, n);
        return {*a, *b};
    }
    if (n.type == Node::Type::Array) {
        auto expected = fmt::format("struct {}", record);
        // The given length is the number of fields read so far. For example, [5] fails with
        // "invalid length 1, expected struct Duration" at the closing bracket.
        if (n.items.size() < 1) fail_invalid_length(0, expected, n);
        a = Codec<std::uint64_t>::read(n.items[0]);
        if (n.items.size() < 2) fail_invalid_length(1, expected, n);
        b = Codec<std::uint32_t>::read(n.items[1]);
        if (n.items.size() > 2) fail_trailing_elements(n, 2);
        return {*a, *b};
    }
    // This helper never returns, so this path needs no return value.
    fail_invalid_type(n, fmt::format("struct {}", record));
}

}  // namespace

// Checking secs against max / 1000 first keeps the multiplication from wrapping. For example, secs
// 2 and nanos 1500000 give 2001.
std::uint64_t Duration::as_millis() const {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    if (secs > max / 1000) return max;
    std::uint64_t ms = secs * 1000;
    std::uint64_t extra = nanos / 1000000u;
    return ms > max - extra ? max : ms + extra;
}

Duration Codec<Duration>::read(const Node& n) {
    auto [secs, nanos] = read_pair(n, "Duration", "secs", "nanos");
    // A u32 can hold up to about 4.29e9 nanoseconds, so carry is at most 4. For example, {1,
    // 2500000000} becomes {3, 500000000}.
    std::uint64_t carry = nanos / 1000000000u;
    if (secs > std::numeric_limits<std::uint64_t>::max() - carry)
        throw ReadError("overflow deserializing Duration", end_of(n));
    return {secs + carry, static_cast<std::uint32_t>(nanos % 1000000000u)};
}

Json Codec<Duration>::write(const Duration& d) {
    Json out = Json::object();
    out["secs"] = d.secs;
    out["nanos"] = d.nanos;
    return out;
}

SystemTime Codec<SystemTime>::read(const Node& n) {
    auto [secs, nanos] = read_pair(n, "SystemTime", "secs_since_epoch", "nanos_since_epoch");
    // The clock counts nanoseconds in 64 bits: about 292 years either side of the epoch.
    constexpr std::uint64_t max_secs = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
    // With max_secs at 9223372035, the secs check keeps this sum from wrapping, and the full
    // seconds plus the leftover nanoseconds still fit in the clock's signed 64-bit nanosecond
    // count.
    std::uint64_t total_secs = secs + nanos / 1000000000u;
    if (secs > max_secs || total_secs > max_secs) throw ReadError("overflow deserializing SystemTime", end_of(n));
    return SystemTime(std::chrono::seconds(total_secs) + std::chrono::nanoseconds(nanos % 1000000000u));
}

Json Codec<SystemTime>::write(const SystemTime& t) {
    // A point before the epoch has a negative count and is refused, because both written fields
    // are unsigned.
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    if (since < 0) throw std::runtime_error("SystemTime must be later than UNIX_EPOCH");
    Json out = Json::object();
    out["secs_since_epoch"] = static_cast<std::uint64_t>(since / 1000000000);
    out["nanos_since_epoch"] = static_cast<std::uint32_t>(since % 1000000000);
    return out;
}

}  // namespace pellorin::json
