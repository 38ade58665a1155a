#pragma once
// Strict reading and ordered writing of the records that cross the command
// boundary and the workspace files.
//
// Reading accepts a record as an object keyed by field name (unknown keys
// skipped, a key given twice refused, required keys named when missing) or as
// an array of its fields in declaration order; enumerations as their variant
// name or a one-key object holding null. Failure texts follow the reader's
// fixed wording ("missing field `x`", "invalid type: ..., expected ...").
// Writing produces objects with keys in declaration order.

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "json/node.hpp"
#include "json/text.hpp"

namespace pellorin::json {

[[noreturn]] void fail_invalid_type(const Node& node, std::string_view expected);
[[noreturn]] void fail_invalid_value(const Node& node, std::string_view expected);
[[noreturn]] void fail_invalid_length(std::size_t given, std::string_view expected, const Node& container);
[[noreturn]] void fail_trailing_elements(const Node& array, std::size_t expected_count);
[[noreturn]] void fail_missing_field(std::string_view field, const Node& object);
[[noreturn]] void fail_duplicate_field(std::string_view field, const Node::Member& member);
[[noreturn]] void fail_unknown_variant(const Node& at, std::string_view given, const std::string_view* names,
                                       std::size_t count);
[[noreturn]] void fail_unknown_field(const Node::Member& member, std::string_view expected_fields);
std::string one_of(const std::string_view* names, std::size_t count);

// ---- codecs -------------------------------------------------------------

template <class T, class Enable = void>
struct Codec;  // static T read(const Node&); static Json write(const T&);

template <class T>
T read(const Node& node) { return Codec<T>::read(node); }

template <class T>
Json write(const T& value) { return Codec<T>::write(value); }

template <>
struct Codec<bool> {
    static bool read(const Node& n) {
        if (n.type != Node::Type::Bool) fail_invalid_type(n, "a boolean");
        return n.boolean;
    }
    static Json write(bool v) { return v; }
};

template <>
struct Codec<std::string> {
    static std::string read(const Node& n) {
        if (n.type != Node::Type::String) fail_invalid_type(n, "a string");
        return n.string;
    }
    static Json write(const std::string& v) { return v; }
};

template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T read(const Node& n) {
        constexpr auto name = integer_name<T>();
        if (n.type == Node::Type::Unsigned) {
            if (n.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                fail_invalid_value(n, name);
            return static_cast<T>(n.unsigned_value);
        }
        if (n.type == Node::Type::Signed) {
            if constexpr (std::is_unsigned_v<T>) {
                fail_invalid_value(n, name);
            } else {
                if (n.signed_value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) fail_invalid_value(n, name);
                return static_cast<T>(n.signed_value);
            }
        }
        fail_invalid_type(n, name);
    }
    static Json write(T v) { return v; }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static T read(const Node& n) {
        switch (n.type) {
            case Node::Type::Unsigned: return static_cast<T>(n.unsigned_value);
            case Node::Type::Signed: return static_cast<T>(n.signed_value);
            case Node::Type::Float: return static_cast<T>(n.float_value);
            default: fail_invalid_type(n, std::is_same_v<T, float> ? "f32" : "f64");
        }
    }
    // Not finite: written as null. A float is written as its own shortest
    // decimal (33.333332, not the 33.33333206176758 of its double).
    static Json write(T v) {
        if constexpr (std::is_same_v<T, float>) {
            if (std::isfinite(v)) {
                char text[32];
                const auto end = std::to_chars(text, text + sizeof text, v).ptr;
                double shortest = 0;
                std::from_chars(text, end, shortest);
                return shortest;
            }
        }
        return v;
    }
};

// Free JSON kept as given; objects in it come back with sorted keys.
template <>
struct Codec<nlohmann::json> {
    static nlohmann::json read(const Node& n) { return nlohmann::json(to_value(n)); }
    static Json write(const nlohmann::json& v) { return Json(v); }
};

template <>
struct Codec<Json> {
    static Json read(const Node& n) { return to_value(n); }
    static Json write(const Json& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
    static std::optional<T> read(const Node& n) {
        if (n.type == Node::Type::Null) return std::nullopt;
        return Codec<T>::read(n);
    }
    static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(const Node& n) {
        if (n.type != Node::Type::Array) fail_invalid_type(n, "a sequence");
        std::vector<T> out;
        out.reserve(n.items.size());
        for (const auto& item : n.items) out.push_back(Codec<T>::read(item));
        return out;
    }
    static Json write(const std::vector<T>& v) {
        Json out = Json::array();
        out.get_ref<Json::array_t&>().reserve(v.size());
        for (const auto& item : v) out.push_back(Codec<T>::write(item));
        return out;
    }
};

template <class V>
struct Codec<std::map<std::string, V>> {
    static std::map<std::string, V> read(const Node& n) {
        if (n.type != Node::Type::Object) fail_invalid_type(n, "a map");
        std::map<std::string, V> out;
        for (const auto& m : n.members) out.insert_or_assign(m.key, Codec<V>::read(m.value));
        return out;
    }
    static Json write(const std::map<std::string, V>& v) {
        Json out = Json::object();
        for (const auto& [key, item] : v) out[key] = Codec<V>::write(item);
        return out;
    }
};

// ---- durations and points in time --------------------------------------

// A non-negative span: whole seconds and the nanoseconds below one second.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    static Duration from_millis(std::uint64_t ms) { return {ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1000000u}; }
    // Whole milliseconds, saturating.
    std::uint64_t as_millis() const;
    bool operator==(const Duration&) const = default;
};

template <>
struct Codec<Duration> {
    static Duration read(const Node& n);
    static Json write(const Duration& d);
};

using SystemTime = std::chrono::system_clock::time_point;

template <>
struct Codec<SystemTime> {
    static SystemTime read(const Node& n);
    static Json write(const SystemTime& t);  // throws for a point before the epoch
};

// ---- enumerations ------------------------------------------------------

// Specialise with: static constexpr std::array<std::string_view, N> names;
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

template <NamedEnum E>
std::string_view variant_name(E e) { return EnumNames<E>::names[static_cast<std::size_t>(e)]; }

template <NamedEnum E>
struct Codec<E> {
    static E read(const Node& n) {
        const auto& names = EnumNames<E>::names;
        const Node* name_node = &n;
        if (n.type == Node::Type::Object) {
            // A parsed value is refused by its shape first; text is read in
            // order, so its first key and value are judged before the extra key.
            if (n.members.size() != 1 && (!n.positioned || n.members.empty())) {
                if (n.positioned) throw ReadError("expected value", n.end);
                fail_invalid_value(n, "map with a single key");
            }
            const auto& m = n.members.front();
            E e = by_name(m.key, n, names);
            if (m.value.type != Node::Type::Null) fail_invalid_type(m.value, "unit");
            if (n.members.size() != 1) throw ReadError("expected value", m.value.end);
            return e;
        }
        if (n.type != Node::Type::String) {
            if (n.positioned) throw ReadError("expected value", n.start);
            fail_invalid_type(n, "string or map");
        }
        return by_name(name_node->string, n, names);
    }
    static Json write(E e) { return std::string(variant_name(e)); }

private:
    template <class Names>
    static E by_name(const std::string& given, const Node& at, const Names& names) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == given) return static_cast<E>(i);
        fail_unknown_variant(at, given, names.data(), names.size());
    }
};

// ---- records -----------------------------------------------------------

enum class Presence {
    Required,   // must be given; in an array too
    Optional,   // missing or null reads as absent; an array must still hold it (maybe null)
    Defaulted,  // missing takes the default; may be left off the end of an array
    Omittable,  // like Optional, may be left off the end of an array, and not written when absent
    OptionalSkipped,  // like Optional (required in an array), and not written when absent
};

template <class T>
class Schema {
public:
    Schema(std::string_view name) : name_(name) {}

    template <class M, class C>
        requires std::is_base_of_v<C, T>
    Schema& field(std::string_view key, M C::*member, Presence presence = Presence::Required) {
        if (fields_.size() == 64) throw std::logic_error("a record has at most 64 fields");
        fields_.push_back({key, presence,
                           [member](T& record, const Node& n) { record.*member = Codec<M>::read(n); },
                           [member](const T& record) { return Codec<M>::write(record.*member); },
                           [member](const T& record) {
                               if constexpr (requires { (record.*member).has_value(); }) return (record.*member).has_value();
                               else return true;
                           }});
        return *this;
    }

    // The fields of a record this one is built on, here in the order; one
    // declaration serves every record that shares them.
    template <class B>
        requires std::is_base_of_v<B, T>
    Schema& fields_of(const Schema<B>& base) {
        for (const auto& f : base.fields_) {
            if (fields_.size() == 64) throw std::logic_error("a record has at most 64 fields");
            fields_.push_back({f.key, f.presence, [read = f.read](T& record, const Node& n) { read(record, n); },
                               [write = f.write](const T& record) { return write(record); },
                               [present = f.present](const T& record) { return present(record); }});
        }
        return *this;
    }

    std::string_view name() const { return name_; }

    T read(const Node& n) const {
        T record{};
        if (n.type == Node::Type::Object) {
            std::uint64_t seen = 0;  // one bit per field
            for (const auto& member : n.members) {
                std::size_t i = index_of(member.key);
                if (i == fields_.size()) continue;
                if (seen & (std::uint64_t{1} << i)) fail_duplicate_field(fields_[i].key, member);
                seen |= std::uint64_t{1} << i;
                fields_[i].read(record, member.value);
            }
            for (std::size_t i = 0; i < fields_.size(); ++i)
                if (!(seen & (std::uint64_t{1} << i)) && fields_[i].presence == Presence::Required)
                    fail_missing_field(fields_[i].key, n);
            return record;
        }
        if (n.type == Node::Type::Array) {
            for (std::size_t i = 0; i < fields_.size(); ++i) {
                if (i < n.items.size()) {
                    fields_[i].read(record, n.items[i]);
                } else if (fields_[i].presence != Presence::Defaulted && fields_[i].presence != Presence::Omittable) {
                    fail_invalid_length(n.items.size(), fmt::format("struct {} with {} elements", name_, fields_.size()), n);
                }
            }
            if (n.items.size() > fields_.size()) fail_trailing_elements(n, fields_.size());
            return record;
        }
        fail_invalid_type(n, fmt::format("struct {}", name_));
    }

    Json write(const T& record) const {
        Json out = Json::object();
        out.get_ref<Json::object_t&>().reserve(fields_.size());
        for (const auto& f : fields_) {
            bool skippable = f.presence == Presence::Omittable || f.presence == Presence::OptionalSkipped;
            if (skippable && !f.present(record)) continue;
            out[std::string(f.key)] = f.write(record);
        }
        return out;
    }

private:
    template <class>
    friend class Schema;

    struct Field {
        std::string_view key;
        Presence presence;
        std::function<void(T&, const Node&)> read;
        std::function<Json(const T&)> write;
        std::function<bool(const T&)> present;
    };

    std::size_t index_of(const std::string& key) const {
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].key == key) return i;
        return fields_.size();
    }

    std::string_view name_;
    std::vector<Field> fields_;
};

// A record type declares: static const json::Schema<T>& json_schema();
template <class T>
concept Record = requires { { T::json_schema() } -> std::same_as<const Schema<T>&>; };

template <Record T>
struct Codec<T> {
    static T read(const Node& n) { return T::json_schema().read(n); }
    static Json write(const T& v) { return T::json_schema().write(v); }
};

// ---- entry points ------------------------------------------------------

template <class T>
T read_value(const Json& value) { return Codec<T>::read(from_value(value)); }

template <class T>
T read_text(std::string_view text) { return Codec<T>::read(parse_text(text)); }


}  // namespace pellorin::json
