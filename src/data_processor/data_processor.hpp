#pragma once
// The register processing service: per-register format, byte/word order,
// scaling and label, kept per job and address, and the turning of raw
// register words into processed values with them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data_formatter/data_formatter.hpp"
#include "models/errors.hpp"
#include "models/register_records.hpp"
#include "models/scaling_config.hpp"

namespace pellorin {

// The settings of one register of one job.
struct RegisterProcessingConfig {
    std::uint16_t address = 0;
    DataFormat format = DataFormat::UInt16;
    FormatConfig format_config;
    ScalingConfig scaling;
    std::optional<std::string> label;

    // What applies to an address that has nothing stored.
    static RegisterProcessingConfig default_for(std::uint16_t address) {
        RegisterProcessingConfig config;
        config.address = address;
        return config;
    }

    friend bool operator==(const RegisterProcessingConfig&, const RegisterProcessingConfig&) = default;
    static const json::Schema<RegisterProcessingConfig>& json_schema();
};

// One processed register; only ever written as JSON.
struct ProcessedData {
    RegisterValue register_value;
    std::optional<double> scaled_value;  // written as null when not finite
    std::optional<std::string> scaled_display;
    static const json::Schema<ProcessedData>& json_schema();
};

// The configurations keyed "job:address", behind one reader-writer lock.
// A change that throws while holding the write side may have left the map
// half done, so from then on the table refuses every access (poisoned).
class RegisterConfigTable {
public:
    using Map = std::unordered_map<std::string, RegisterProcessingConfig>;

    template <class F>
    decltype(auto) read(F&& lookup) const {
        std::shared_lock lock(mutex_);
        if (poisoned_) throw lock_failure("read");
        return std::forward<F>(lookup)(std::as_const(configs_));
    }

    template <class F>
    decltype(auto) write(F&& change) {
        std::unique_lock lock(mutex_);
        if (poisoned_) throw lock_failure("write");
        try {
            return std::forward<F>(change)(configs_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

private:
    static DrellisError lock_failure(std::string_view side);

    mutable std::shared_mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    Map configs_;
};

// Every operation is const: callers share the service, and changes are
// ordered by the table's own lock. Failures throw DrellisError.
class DataProcessor {
public:
    DataProcessor();
    // Works on a given table (shared with whoever else holds it).
    explicit DataProcessor(std::shared_ptr<RegisterConfigTable> table);

    std::optional<RegisterProcessingConfig> get_register_config(std::string_view job_id, std::uint16_t address) const;
    void set_register_config(std::string_view job_id, RegisterProcessingConfig config) const;
    void update_register_label(std::string_view job_id, std::uint16_t address, std::optional<std::string> label) const;
    void update_register_format(std::string_view job_id, std::uint16_t address, DataFormat format,
                                std::optional<FormatConfig> format_config) const;
    void update_register_scaling(std::string_view job_id, std::uint16_t address, ScalingConfig scaling) const;
    void clear_job_configs(std::string_view job_id) const;

    // Formats the block that starts at address with the register's settings.
    ProcessedData process_register_data(std::string_view job_id, std::uint16_t address,
                                        std::span<const std::uint16_t> registers, DataQuality quality) const;
    // Each word alone, as a one-word block at start_address + i (wrapping at 65536).
    std::vector<ProcessedData> process_job_data(std::string_view job_id, std::uint16_t start_address,
                                                std::span<const std::uint16_t> registers, DataQuality quality) const;
    // An unscaled display text back to register words.
    std::vector<std::uint16_t> parse_formatted_value(std::string_view job_id, std::uint16_t address,
                                                     std::string_view text) const;

    const DataFormatterFactory& formatter_factory() const { return formatter_factory_; }

private:
    template <class Change>
    void update(std::string_view job_id, std::uint16_t address, Change change) const;
    RegisterProcessingConfig config_or_default(std::string_view job_id, std::uint16_t address) const;

    DataFormatterFactory formatter_factory_;
    std::shared_ptr<RegisterConfigTable> register_configs_;
};

// "21", "123.4", "-0", "NaN": six decimals rounded half-to-even, trailing
// zeros and point removed.
std::string scaled_display_text(double value);

}  // namespace pellorin

namespace pellorin::json {
template <> struct EnumNames<ByteOrder> {
    static constexpr std::array<std::string_view, 2> names{"BigEndian", "LittleEndian"};
};
template <> struct EnumNames<WordOrder> {
    static constexpr std::array<std::string_view, 2> names{"HighFirst", "LowFirst"};
};
// The formatter layer keeps FormatConfig free of JSON; its record form lives here.
template <> struct Codec<FormatConfig> {
    static FormatConfig read(const Node& node);
    static Json write(const FormatConfig& config);
};
}  // namespace pellorin::json
