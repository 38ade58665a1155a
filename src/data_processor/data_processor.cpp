/*
 * Keeps per-job, per-register processing settings in a shared lock-guarded table keyed by
 * "job:address", and turns raw register words into ProcessedData. Each result comes from the
 * stored config or a default: the words are formatted through the factory, then, if scaling is
 * enabled, the number is read back from the display text, scaled and rendered with optional units.
 * Reads go through the table's read callback and every change through its write callback. Parsing
 * runs the other way and reuses the same config lookup. The JSON schemas for the config types are
 * built once and reused.
 */
#include "data_processor/data_processor.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <string>

namespace pellorin {

namespace json {

namespace {
// The function-local static is built on the first call only (thread-safe since C++11), and both
// Codec functions below go through it.
const Schema<FormatConfig>& format_config_schema() {
    static const auto schema = Schema<FormatConfig>("FormatConfig")
                                   .field("byte_order", &FormatConfig::byte_order)
                                   .field("word_order", &FormatConfig::word_order);
    return schema;
}
}  // namespace

FormatConfig Codec<FormatConfig>::read(const Node& node) { return format_config_schema().read(node); }
Json Codec<FormatConfig>::write(const FormatConfig& config) { return format_config_schema().write(config); }

}  // namespace json

// Label is the only optional field here, so a document without a label still reads while the other
// four fields must be present.
const json::Schema<RegisterProcessingConfig>& RegisterProcessingConfig::json_schema() {
    static const auto schema = json::Schema<RegisterProcessingConfig>("RegisterProcessingConfig")
                                   .field("address", &RegisterProcessingConfig::address)
                                   .field("format", &RegisterProcessingConfig::format)
                                   .field("format_config", &RegisterProcessingConfig::format_config)
                                   .field("scaling", &RegisterProcessingConfig::scaling)
                                   .field("label", &RegisterProcessingConfig::label, json::Presence::Optional);
    return schema;
}

// The scaled fields are optional because results from registers without enabled scaling leave them
// empty.
const json::Schema<ProcessedData>& ProcessedData::json_schema() {
    static const auto schema = json::Schema<ProcessedData>("ProcessedData")
                                   .field("register_value", &ProcessedData::register_value)
                                   .field("scaled_value", &ProcessedData::scaled_value, json::Presence::Optional)
                                   .field("scaled_display", &ProcessedData::scaled_display, json::Presence::Optional);
    return schema;
}

// The side is spliced into the message, so a failed read lock gives "Failed to acquire read lock
// on register configs".
DrellisError RegisterConfigTable::lock_failure(std::string_view side) {
    return DrellisError::system("DataProcessor", "Failed to acquire " + std::string(side) + " lock on register configs",
                                "RwLock poisoned");
}

namespace {

// For job "pump" and address 40001 the key is "pump:40001"; clear_job_configs relies on this
// "job:" prefix form.
std::string config_key(std::string_view job_id, std::uint16_t address) {
    std::string key(job_id);
    key += ':';
    key += std::to_string(address);
    return key;
}

DrellisError unreadable_display(std::string_view kind, const std::string& display) {
    return DrellisError::configuration("formatted_value", "Cannot parse " + std::string(kind) + " value: " + display,
                                       display);
}

// The whole text as a number of the given radix, or nothing.
template <class T>
std::optional<T> whole_number(std::string_view text, int radix = 10) {
    // The whole text must be consumed: "12a" stops early and "" fails outright, both giving
    // nullopt. A value too large for T reports result_out_of_range and also gives nullopt.
    // from_chars takes no leading '+' or whitespace.
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> whole_double(std::string_view text) {
    // Same whole-text rule for doubles; from_chars in its general format also takes "inf" and
    // "nan" spellings.
    double value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Text up to the first space, or all of it when there is none (find returns npos), so "0x00FF
// 0x1234" yields "0x00FF".
std::string_view first_group(std::string_view display) { return display.substr(0, display.find(' ')); }

// The number that scaling starts from, read back from the display text.
double number_to_scale(DataFormat format, const std::string& display) {
    // Integer formats are read as double too, so "-5" gives -5.0. ASCII breaks out of the switch
    // to the throw below.
    switch (format) {
        case DataFormat::Int16:
        case DataFormat::UInt16:
        case DataFormat::Int32:
        case DataFormat::UInt32:
            if (auto number = whole_double(display)) return *number;
            throw unreadable_display("numeric", display);
        case DataFormat::Float32:
        case DataFormat::Float64:
            if (auto number = whole_double(display)) return *number;
            throw unreadable_display("float", display);
        case DataFormat::Hex: {
            std::string_view digits = first_group(display);
            // Either prefix case is stripped before base-16 parsing, so "0x1F" gives 31. Only the
            // first group of a multi-group display is scaled.
            if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
            if (auto number = whole_number<std::uint64_t>(digits, 16)) return static_cast<double>(*number);
            throw unreadable_display("hex", display);
        }
        case DataFormat::Binary:
            // "1010 0000" scales from its first group "1010", which is 10.
            if (auto number = whole_number<std::uint64_t>(first_group(display), 2)) return static_cast<double>(*number);
            throw unreadable_display("binary", display);
        case DataFormat::Ascii:
            break;
    }
    throw DrellisError::configuration("format", "ASCII format cannot be scaled", "ASCII");
}

double scale(double number, const ScalingConfig& scaling) {
    // The product is rounded on its own before the offset is added (ISO C++
    // mode compiles without contraction into a fused multiply-add).
    const double product = number * scaling.scale_factor;
    // Example: 1234 with scale_factor 0.1 and offset -5 gives 123.4 then about 118.4.
    return product + scaling.offset;
}

}  // namespace

// Fixed notation with six decimals, then trailing zeros and a bare point are trimmed: 118.4 prints
// "118.400000" and becomes "118.4", 5.0 becomes "5", 0 becomes "0".
std::string scaled_display_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Enough for a sign, 309 integer digits, the point and six decimals.
    char buffer[360];  // DBL_MAX has 309 integer digits
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6).ptr;
    std::string text(buffer, end);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// The default constructor gets a private empty table; the other constructor lets several
// processors share one table.
DataProcessor::DataProcessor() : DataProcessor(std::make_shared<RegisterConfigTable>()) {}

DataProcessor::DataProcessor(std::shared_ptr<RegisterConfigTable> table) : register_configs_(std::move(table)) {}

std::optional<RegisterProcessingConfig> DataProcessor::get_register_config(std::string_view job_id,
                                                                           std::uint16_t address) const {
    const std::string key = config_key(job_id, address);
    // The config is copied out inside the read callback, so the caller keeps no reference into the
    // map after the lock is released.
    return register_configs_->read([&](const RegisterConfigTable::Map& configs) -> std::optional<RegisterProcessingConfig> {
        auto it = configs.find(key);
        if (it == configs.end()) return std::nullopt;
        return it->second;
    });
}

void DataProcessor::set_register_config(std::string_view job_id, RegisterProcessingConfig config) const {
    // The key comes from config.address, and insert_or_assign replaces any stored config for that
    // key as a whole.
    std::string key = config_key(job_id, config.address);
    register_configs_->write([&](RegisterConfigTable::Map& configs) {
        configs.insert_or_assign(std::move(key), std::move(config));
    });
}

// Everything that may throw is done before the lock or by the insertion
// itself, which changes nothing when it throws.
template <class Change>
void DataProcessor::update(std::string_view job_id, std::uint16_t address, Change change) const {
    std::string key = config_key(job_id, address);
    register_configs_->write([&](RegisterConfigTable::Map& configs) {
        // A register with no entry first gets default_for(address), so a partial change such as a
        // label alone keeps the default format and scaling.
        auto [it, inserted] = configs.try_emplace(std::move(key), RegisterProcessingConfig::default_for(address));
        change(it->second);
    });
}

void DataProcessor::update_register_label(std::string_view job_id, std::uint16_t address,
                                          std::optional<std::string> label) const {
    // Passing nullopt clears the label.
    update(job_id, address, [&](RegisterProcessingConfig& config) { config.label = std::move(label); });
}

void DataProcessor::update_register_format(std::string_view job_id, std::uint16_t address, DataFormat format,
                                           std::optional<FormatConfig> format_config) const {
    update(job_id, address, [&](RegisterProcessingConfig& config) {
        config.format = format;
        // Without a new format_config the stored byte and word order stay as they were.
        if (format_config) config.format_config = *format_config;
    });
}

void DataProcessor::update_register_scaling(std::string_view job_id, std::uint16_t address,
                                            ScalingConfig scaling) const {
    update(job_id, address, [&](RegisterProcessingConfig& config) { config.scaling = std::move(scaling); });
}

void DataProcessor::clear_job_configs(std::string_view job_id) const {
    // Prefix "pump:" removes "pump:1" and "pump:2" but not "pump2:1".
    const std::string prefix = std::string(job_id) + ':';
    register_configs_->write([&](RegisterConfigTable::Map& configs) {
        std::erase_if(configs, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    });
}

RegisterProcessingConfig DataProcessor::config_or_default(std::string_view job_id, std::uint16_t address) const {
    auto stored = get_register_config(job_id, address);
    // The default is only returned, never stored, so reading does not grow the table.
    return stored ? std::move(*stored) : RegisterProcessingConfig::default_for(address);
}

ProcessedData DataProcessor::process_register_data(std::string_view job_id, std::uint16_t address,
                                                   std::span<const std::uint16_t> registers,
                                                   DataQuality quality) const {
    // The config is a copy taken under the read lock; formatting and scaling below run without
    // holding it.
    const RegisterProcessingConfig config = config_or_default(job_id, address);
    FormattedValue formatted = formatter_factory_.format_data(registers, config.format, config.format_config);

    // Every formatter refuses an empty block, so registers[0] exists here.
    ProcessedData result;
    // raw_value keeps only the first word even when the format reads several.
    result.register_value = {.address = address,
                             .raw_value = registers.front(),
                             .formatted_value = std::move(formatted.display_value),
                             .format = config.format,
                             .timestamp = std::chrono::system_clock::now(),
                             .quality = quality};
    if (!config.scaling.enabled) return result;

    // Scaling starts from the display text rather than the raw words, so the number is exactly
    // what the formatter printed.
    const double scaled = scale(number_to_scale(config.format, result.register_value.formatted_value), config.scaling);
    std::string display = scaled_display_text(scaled);
    // Units follow after one space, for example "118.4 V".
    if (!config.scaling.units.empty()) display += ' ' + config.scaling.units;
    result.scaled_value = scaled;
    result.scaled_display = std::move(display);
    return result;
}

std::vector<ProcessedData> DataProcessor::process_job_data(std::string_view job_id, std::uint16_t start_address,
                                                           std::span<const std::uint16_t> registers,
                                                           DataQuality quality) const {
    std::vector<ProcessedData> results;
    results.reserve(registers.size());
    for (std::size_t i = 0; i < registers.size(); ++i) {
        // The cast wraps past 65535, so a block starting at 65535 continues at address 0.
        const auto address = static_cast<std::uint16_t>(start_address + i);
        // Each word is formatted alone as a one-word block under its own address's config, and
        // every call looks up that config under its own lock.
        results.push_back(process_register_data(job_id, address, registers.subspan(i, 1), quality));
    }
    return results;
}

std::vector<std::uint16_t> DataProcessor::parse_formatted_value(std::string_view job_id, std::uint16_t address,
                                                                std::string_view text) const {
    const RegisterProcessingConfig config = config_or_default(job_id, address);
    // Text goes through the register's current format and byte/word order; scaling is not undone
    // here.
    return formatter_factory_.parse_data(text, config.format, config.format_config);
}

}  // namespace pellorin
