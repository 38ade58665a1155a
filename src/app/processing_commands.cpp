// The processing commands: thin handlers around one DataProcessor operation
// each. All of them, the changing ones too, take only the read side of the
// service; the service orders its changes with its own table lock.

#include "app/commands.hpp"
#include "data_processor/data_processor.hpp"

namespace pellorin::app {

namespace {

template <class F>
Json with_processor(Invocation& call, F&& operation) {
    return call.state.processor->read([&](DataProcessor& processor) { return Json(operation(processor)); });
}

Json process_register_data(Invocation& call) {
    auto job_id = call.arg<std::string>("jobId");
    auto address = call.arg<std::uint16_t>("address");
    auto raw_data = call.arg<std::vector<std::uint16_t>>("rawData");
    auto quality = call.arg<DataQuality>("quality");
    return with_processor(call, [&](const DataProcessor& p) {
        return json::write(p.process_register_data(job_id, address, raw_data, quality));
    });
}

}  // namespace

void register_processing_commands(CommandTable& table) {
    table.add("process_register_data", process_register_data);
    table.add("format_register_data", process_register_data);

    table.add("process_job_data", [](Invocation& call) -> Json {
        auto job_id = call.arg<std::string>("jobId");
        auto start_address = call.arg<std::uint16_t>("startAddress");
        auto raw_data = call.arg<std::vector<std::uint16_t>>("rawData");
        auto quality = call.arg<DataQuality>("quality");
        return with_processor(call, [&](const DataProcessor& p) {
            return json::write(p.process_job_data(job_id, start_address, raw_data, quality));
        });
    });

    table.add("parse_formatted_value", [](Invocation& call) -> Json {
        auto job_id = call.arg<std::string>("jobId");
        auto address = call.arg<std::uint16_t>("address");
        auto formatted_value = call.arg<std::string>("formattedValue");
        return with_processor(call, [&](const DataProcessor& p) {
            return json::write(p.parse_formatted_value(job_id, address, formatted_value));
        });
    });

    table.add("get_register_processing_config", [](Invocation& call) -> Json {
        auto job_id = call.arg<std::string>("jobId");
        auto address = call.arg<std::uint16_t>("address");
        return with_processor(call, [&](const DataProcessor& p) {
            return json::write(p.get_register_config(job_id, address));
        });
    });

    table.add("set_register_processing_config", [](Invocation& call) -> Json {
        auto job_id = call.arg<std::string>("jobId");
        auto config = call.arg<RegisterProcessingConfig>("config");
        return with_processor(call, [&](const DataProcessor& p) {
            p.set_register_config(job_id, std::move(config));
            return "Configuration set successfully";
        });
    });

    table.add("update_register_label", [](Invocation& call) -> Json {
        auto job_id = call.arg<std::string>("jobId");
        auto address = call.arg<std::uint16_t>("address");
        auto label = call.optional_arg<std::string>("label");
        return with_processor(call, [&](const DataProcessor& p) {
            p.update_register_label(job_id, address, std::move(label));
            return "Label updated successfully";
        });
    });

    table.add("update_register_format", [](Invocation& call) -> Json {
        auto job_id = call.arg<std::string>("jobId");
        auto address = call.arg<std::uint16_t>("address");
        auto new_format = call.arg<DataFormat>("newFormat");
        auto format_config = call.optional_arg<FormatConfig>("formatConfig");
        return with_processor(call, [&](const DataProcessor& p) {
            p.update_register_format(job_id, address, new_format, format_config);
            return "Format updated successfully";
        });
    });

    table.add("update_register_scaling", [](Invocation& call) -> Json {
        auto job_id = call.arg<std::string>("jobId");
        auto address = call.arg<std::uint16_t>("address");
        auto scaling_config = call.arg<ScalingConfig>("scalingConfig");
        return with_processor(call, [&](const DataProcessor& p) {
            p.update_register_scaling(job_id, address, std::move(scaling_config));
            return "Scaling updated successfully";
        });
    });

    table.add("clear_job_processing_configs", [](Invocation& call) -> Json {
        auto job_id = call.arg<std::string>("jobId");
        return with_processor(call, [&](const DataProcessor& p) {
            p.clear_job_configs(job_id);
            return "Job configurations cleared successfully";
        });
    });

    table.add("get_available_formats", [](Invocation& call) -> Json {
        return with_processor(call, [](const DataProcessor& p) {
            return json::write(p.formatter_factory().available_formats());
        });
    });
}

}  // namespace pellorin::app
