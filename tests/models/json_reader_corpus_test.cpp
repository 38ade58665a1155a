// Hostile input for the record readers: mutated and random JSON must give a
// clean ReadError, never a crash or another kind of failure.

#include "app/dispatcher.hpp"
#include "models/connection_config.hpp"
#include "models/register_records.hpp"

#include <iterator>
#include <optional>
#include <random>

#include <gtest/gtest.h>

using namespace pellorin;

namespace {

// Two seed documents, one keyed like a connection config and one like a monitoring session. They
// mix object, array and string encodings of durations, enums and nested records. Both seeds go to
// both readers, so each reader also sees a document of the other kind.
const std::string kSeeds[] = {
    R"({"id":"c1","name":"PLC","protocol":"Tcp","address":"10.0.0.5","port":502,"timeout":{"secs":5,"nanos":0},"retry_count":3,"addressing_mode":"ZeroBased","protocol_params":{"tcp":{"connect_timeout":[1,0],"read_timeout":{"secs":1,"nanos":0},"write_timeout":{"secs":1,"nanos":0},"keep_alive":true,"no_delay":true},"rtu":[9600,8,"One","None","None",[0,0],[1,0]],"ascii":{"baud_rate":9600,"data_bits":7,"stop_bits":{"Two":null},"parity":"Even","flow_control":"Hardware","inter_frame_delay":{"secs":0,"nanos":0},"response_timeout":{"secs":1,"nanos":0}}},"formState":{"a":[1,2.5,"\u00e9"]}})",
    R"({"session_id":"s","ip":"1.2.3.4","port":502,"device_id":1,"reg_type":"coils","start_address":0,"count":2,"interval_ms":100,"saved_logs":[{"timestamp":1,"direction":"Rx","hex_string":"00","function_code":3,"device_id":1,"error":null,"session_data":{"register_type":"coils","start_address":0,"count":1,"values":[1],"hex_values":["0x0001"]}}],"address_labels":{"1":"x"}})",
};

// sizeof minus one drops the terminating NUL so it is never picked.
const char kAlphabet[] = "{}[],:\"\\0123456789-+.eEtrufalsn \n\tu";

// Nesting around the limit (128 levels) and far past any stack.
const std::size_t kDepths[] = {8, 120, 127, 128, 129, 130, 5'000, 60'000};

// Makes one to four edits and stops early if the text becomes empty, since a position is drawn
// modulo its size.
std::string mutate(std::string s, std::mt19937& rng) {
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits && !s.empty(); ++i) {
        std::size_t at = rng() % s.size();
        switch (rng() % 6) {
            case 0: s.erase(at, 1 + rng() % 3); break;
            case 1: s.insert(at, 1, kAlphabet[rng() % (sizeof kAlphabet - 1)]); break;
            case 2: s[at] = kAlphabet[rng() % (sizeof kAlphabet - 1)]; break;
            // Duplicates up to 15 characters from a random spot; substr clamps a run that passes
            // the end.
            case 3: s.insert(at, s.substr(rng() % s.size(), rng() % 16)); break;
            case 4: {
                // Deep nesting put in place of a value, closed or left open.
                const std::size_t depth = kDepths[rng() % std::size(kDepths)];
                const bool objects = rng() % 2;
                std::string deep;
                for (std::size_t d = 0; d < depth; ++d) deep += objects ? "{\"a\":" : "[";
                deep += "0";
                // One time in four the brackets are left unclosed.
                if (rng() % 4) for (std::size_t d = 0; d < depth; ++d) deep += objects ? '}' : ']';
                // Inserting after the next colon at or past the position puts the nesting where a
                // value usually starts.
                const std::size_t colon = s.find(':', at);
                if (colon != std::string::npos) s.insert(colon + 1, deep);
                else s.insert(at, deep);
                break;
            }
            case 5: break;
        }
    }
    return s;
}

// Feeds one text through three paths: the text reader, the value parser followed by the value
// reader, and a command argument. ASSERT failures here return only from this function, yet still
// fail the calling test.
template <class T>
void read_everywhere(const std::string& text) {
    try {
        json::read_text<T>(text);
    } catch (const json::ReadError&) {
    }
    // The value path of request bodies and bridge messages.
    std::optional<json::Json> parsed;
    try {
        parsed = json::parse_value_text(text);
    } catch (const json::ReadError& e) {
        // parse_value_text returns nothing for malformed text, so the nesting refusal is the only
        // error it may throw.
        ASSERT_EQ(e.message(), json::kNestingTooDeep);
        return;
    }
    if (!parsed) return;
    const json::Json& value = *parsed;
    try {
        json::read_value<T>(value);
    } catch (const json::ReadError&) {
    }
    // The same value as a command argument.
    app::AppState state;
    // The handler reads "config" as T and writes it back. A refused answer must start with the
    // argument error prefix; rfind at position 0 tests for a prefix.
    auto answer = app::run_handler([](app::Invocation& call) { return json::write(call.arg<T>("config")); },
                                   "create_connection", json::Json{{"config", value}}, state);
    if (!answer.ok) {
        ASSERT_EQ(answer.value.template get<std::string>().rfind("invalid args `config` for command `create_connection`: ", 0), 0u);
    }
}

}  // namespace

TEST(JsonReaderCorpus, MutatedRecordsFailCleanly) {
    std::mt19937 rng(20261212);
    for (int round = 0; round < 3000; ++round) {
        for (const auto& seed : kSeeds) {
            auto text = mutate(seed, rng);
            read_everywhere<ConnectionConfig>(text);
            read_everywhere<MonitoringSessionConfig>(text);
        }
    }
}

TEST(JsonReaderCorpus, DeepNestingIsRefused) {
    // 100000 unclosed brackets, far past the nesting limit.
    std::string deep(100000, '[');
    EXPECT_THROW(json::read_text<ConnectionConfig>(deep), json::ReadError);
    EXPECT_THROW(json::parse_value_text(deep), json::ReadError);
}

TEST(JsonReaderCorpus, DeeplyNestedRecordsFailCleanly) {
    // Every document gets one deep insertion; around the limit some are valid.
    std::mt19937 rng(20260417);
    for (int round = 0; round < 400; ++round) {
        for (const auto& seed : kSeeds) {
            std::string text = seed;
            const std::size_t depth = kDepths[rng() % std::size(kDepths)];
            std::string deep;
            for (std::size_t d = 0; d < depth; ++d) deep += "[";
            deep += "1";
            for (std::size_t d = 0; d < depth; ++d) deep += "]";
            // Adding 12 skips the length of "formState": so the insertion lands at its value.
            // Otherwise it lands after the first colon. The appended ,"x": turns the displaced
            // value into the value of a new key, so {"id":"c1"} becomes {"id":[[1]],"x":"c1"}.
            text.insert(text.find("\"formState\":") != std::string::npos && rng() % 2
                            ? text.find("\"formState\":") + 12
                            : text.find(':') + 1,
                        deep + ",\"x\":");  // the old value moves to a key of its own: still JSON
            read_everywhere<ConnectionConfig>(text);
            read_everywhere<MonitoringSessionConfig>(text);
        }
    }
}
