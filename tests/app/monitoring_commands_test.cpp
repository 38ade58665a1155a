/*
 * Tests the monitoring commands registered into a command table, each run against a shared
 * AppState whose session map, transport pool and polling service are built fresh for every test.
 * Helpers turn a command name and JSON argument text into either an answer string or its JSON
 * value, and reach into the session map to read or change a stored session directly between calls.
 * The cases check the text each command answers, that bad arguments are refused before anything
 * changes, how sessions are replaced and updated, the bound on stored logs, and log tails read by
 * position. One case drives a MonitoringManager against a fake device to check that polling uses
 * the session's unit id.
 */
#include <limits>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "monitoring/monitoring_manager.hpp"
#include "monitoring/monitoring_session.hpp"
#include "polling_service/polling_service.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_device.hpp"

using namespace pellorin;
using namespace pellorin::app;

namespace {

// gtest builds a new fixture for each test, so sessions started in one test are never seen in
// another.
class MonitoringCommandsTest : public ::testing::Test {
protected:
    // Commands must be registered before any call, and the three shared members must exist because
    // the handlers reach them through state.
    MonitoringCommandsTest() {
        register_monitoring_commands(table);
        state.sessions = std::make_shared<SessionMap>();
        state.connections = std::make_shared<TransportPool>();
        state.polling_service = std::make_shared<RwLocked<PollingService>>(nullptr);
    }

    // "ok <answer JSON>" or "error <text>".
    std::string call(const std::string& name, const std::string& args = "{}") {
        // An unknown name gives a marker text instead of an answer, so a misspelt command fails
        // the comparison rather than dereferencing null.
        const Handler* handler = table.find(name);
        if (!handler) return "no handler " + name;
        Answer answer = run_handler(*handler, name, Json::parse(args), state);
        // An error answer's value is read as a string, so it must carry text. A success is dumped
        // compactly, so a string answer shows with its quotes, as in ok "Logs cleared".
        return answer.ok ? "ok " + json::dump_compact(answer.value) : "error " + answer.value.get<std::string>();
    }

    // Unlike call, this dereferences the found handler without a check and ignores whether the
    // answer succeeded, so it is only used with commands that exist.
    Json answer(const std::string& name, const std::string& args = "{}") {
        return run_handler(*table.find(name), name, Json::parse(args), state).value;
    }

    // Returns a reference taken inside the map's callback, so tests can write the fields of a
    // stored session directly.
    MonitoringSession& session(const std::string& id) {
        return state.sessions->with([&](auto& map) -> MonitoringSession& { return map.at(id); });
    }

    // Builds a config with the required fields. extra is spliced in before the closing brace, so
    // it must start with a comma. A repeated key such as count comes after the first one, and the
    // replacement test relies on the later value taking effect.
    static std::string config(const std::string& id, const std::string& extra = "") {
        return R"({"session_id":")" + id +
               R"(","ip":"127.0.0.1","port":502,"device_id":1,"reg_type":"holding_registers","start_address":10,"count":4,"interval_ms":5000)" +
               extra + "}";
    }

    // Builds n saved entries with timestamps 0..n-1, so the oldest timestamp left shows how many a
    // trim dropped. n = 0 gives "[]".
    static std::string saved_logs(std::size_t n) {
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i)
            out += (i ? "," : "") + std::string(R"({"timestamp":)") + std::to_string(i) +
                   R"(,"direction":"Tx","hex_string":"00","function_code":3,"device_id":1,"error":null})";
        return out + "]";
    }

    // A Tx entry at timestamp and an Rx entry at timestamp+1, so after an append the newest entry
    // is the Rx one.
    static std::vector<ModbusLogEntry> pair_of_entries(std::uint64_t timestamp) {
        return {create_log_entry(timestamp, "s", "Tx", {}, 1), create_log_entry(timestamp + 1, "s", "Rx", {}, 1)};
    }

    CommandTable table;
    AppState state;
};

// The rows run in order against one state, so later rows depend on earlier ones: s1 is started
// before it is updated, stopped and logged, and s2 is created before its logs are restored.
// Stopping, removing or reading logs of an unknown id succeeds, while update, clear, logging and
// restore refuse it.
TEST_F(MonitoringCommandsTest, AnswersAndTexts) {
    struct Row {
        const char* command;
        std::string args;
        std::string expected;
    };
    // In get_batch_data, duplicate job ids collapse to one key (["a","b","a"] gives two keys), and
    // an id with no data maps to null.
    const Row rows[] = {
        {"start_monitoring", R"({"config":)" + config("s1") + "}", R"(ok "Monitoring started for session: s1")"},
        {"create_inactive_session", R"({"config":)" + config("s2") + R"(,"savedLogs":[]})",
         R"(ok "Inactive session created: s2")"},
        {"update_monitoring_session", R"({"sessionId":"nope","updates":{}})", "error Session not found"},
        {"update_monitoring_session", R"({"sessionId":"s1","updates":{"count":5}})", R"(ok "Session s1 updated successfully")"},
        {"stop_monitoring", R"({"sessionId":"nope"})", R"(ok "Monitoring stopped for session: nope")"},
        {"stop_monitoring", R"({"sessionId":"s1"})", R"(ok "Monitoring stopped for session: s1")"},
        {"remove_monitoring_session", R"({"sessionId":"nope"})", R"(ok "Monitoring session removed: nope")"},
        {"get_batch_data", R"({"jobIds":["a","b","a"]})", R"(ok {"a":null,"b":null})"},
        {"get_batch_data", R"({"jobIds":[]})", "ok {}"},
        {"get_modbus_logs", R"({"sessionId":"nope"})", "ok []"},
        {"clear_modbus_logs", R"({"sessionId":"nope"})", "error Session not found"},
        {"clear_modbus_logs", R"({"sessionId":"s1"})", R"(ok "Logs cleared")"},
        {"set_logging_enabled", R"({"sessionId":"nope","enabled":true})", "error Session not found"},
        {"set_logging_enabled", R"({"sessionId":"s1","enabled":false})", R"(ok "Logging disabled for session: s1")"},
        {"set_logging_enabled", R"({"sessionId":"s1","enabled":true})", R"(ok "Logging enabled for session: s1")"},
        {"set_logging_enabled", R"({"sessionId":"s1","enabled":true})", R"(ok "Logging enabled for session: s1")"},
        {"restore_session_logs", R"({"sessionId":"nope","savedLogs":[]})", "error Session not found"},
        {"restore_session_logs", R"({"sessionId":"s2","savedLogs":[]})", R"(ok "Restored 0 log entries for session s2")"},
        {"restore_session_logs", R"({"sessionId":"s2","savedLogs":)" + saved_logs(3) + "}",
         R"(ok "Restored 3 log entries for session s2")"},
        {"remove_monitoring_session", R"({"sessionId":"s2"})", R"(ok "Monitoring session removed: s2")"},
        {"kill_monitoring", "{}", R"(ok "Monitoring killed and cleared")"},
        {"kill_monitoring", "{}", R"(ok "Monitoring killed and cleared")"},
        {"get_monitoring_status", "{}", "ok []"},
        {"get_all_sessions_with_logs", "{}", "ok []"},
        // Arguments are read, and refused, before anything changes.
        {"start_monitoring", "{}",
         "error invalid args `config` for command `start_monitoring`: command start_monitoring missing required key config"},
        {"start_monitoring", R"({"config":)" + config("x", R"(,"port":70000)") + "}",
         "error invalid args `config` for command `start_monitoring`: invalid value: integer `70000`, expected u16"},
        {"start_monitoring", R"({"config":{"session_id":"x","ip":"h","port":1,"device_id":1,"reg_type":"coils","start_address":0,"count":"2","interval_ms":1}})",
         R"(error invalid args `config` for command `start_monitoring`: invalid type: string "2", expected u16)"},
        {"start_monitoring", R"({"config":["x","h",1,1,"coils",0,2]})",
         "error invalid args `config` for command `start_monitoring`: invalid length 7, expected struct MonitoringConfig with 9 elements"},
        {"start_monitoring", R"({"config":5})",
         "error invalid args `config` for command `start_monitoring`: invalid type: integer `5`, expected struct MonitoringConfig"},
        {"update_monitoring_session", R"({"sessionId":"x","updates":[1,2]})",
         "error invalid args `updates` for command `update_monitoring_session`: invalid length 2, expected struct MonitoringSessionUpdates with 3 elements"},
        {"set_logging_enabled", R"({"sessionId":"x"})",
         "error invalid args `enabled` for command `set_logging_enabled`: command set_logging_enabled missing required key enabled"},
        {"create_inactive_session", R"({"config":)" + config("y") + R"(,"savedLogs":[{"timestamp":1}]})",
         "error invalid args `savedLogs` for command `create_inactive_session`: missing field `direction`"},
        {"get_monitoring_status", "{}", "ok []"},
    };
    // Each mismatch is reported with its command and arguments, so the failing row can be found.
    for (const auto& row : rows) EXPECT_EQ(call(row.command, row.args), row.expected) << row.command << " " << row.args;
}

// kill_monitoring writes exactly one line to standard output and leaves no session behind.
TEST_F(MonitoringCommandsTest, KillMonitoringPrintsItsLine) {
    call("start_monitoring", R"({"config":)" + config("s") + "}");
    ::testing::internal::CaptureStdout();
    call("kill_monitoring");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "All monitoring sessions killed and cleared\n");
    EXPECT_EQ(call("get_monitoring_status"), "ok []");
}

// A config is taken either as a positional array or as an object. Eight elements are accepted
// here, though seven are refused in the table above. Fields absent from the status, such as
// connection_id and values, are dropped, and address_offset defaults to 0.
TEST_F(MonitoringCommandsTest, ConfigFormsAndStatus) {
    call("start_monitoring", R"({"config":["a","10.0.0.1",502,7,"coils",1,2,1000]})");
    call("start_monitoring", R"({"config":{"session_id":"b","ip":"h","port":1,"device_id":2,"reg_type":"x","start_address":3,"count":4,"interval_ms":5,"address_offset":6,"connection_id":"c","values":[]}})");
    auto statuses = answer("get_monitoring_status");
    ASSERT_EQ(statuses.size(), 2u);
    // last_update depends on the clock, so it is only checked to be unsigned and then removed
    // before comparing.
    for (auto& status : statuses) {
        EXPECT_TRUE(status["last_update"].is_number_unsigned());
        status.erase("last_update");
    }
    // Statuses come in no fixed order, so they are keyed by session id.
    std::map<std::string, std::string> by_id;
    for (const auto& status : statuses) by_id[status["session_id"].get<std::string>()] = json::dump_compact(status);
    EXPECT_EQ(by_id["a"],
              R"({"session_id":"a","is_active":true,"config":{"session_id":"a","ip":"10.0.0.1","port":502,"device_id":7,"reg_type":"coils","start_address":1,"count":2,"interval_ms":1000,"address_offset":0}})");
    EXPECT_EQ(by_id["b"],
              R"({"session_id":"b","is_active":true,"config":{"session_id":"b","ip":"h","port":1,"device_id":2,"reg_type":"x","start_address":3,"count":4,"interval_ms":5,"address_offset":6}})");
}

// A device behind a gateway: each unit id has words of its own, and unit 1
// answers nothing. A session started by the command reads only its own unit.
TEST_F(MonitoringCommandsTest, AStartedSessionIsPolledAtItsOwnUnitId) {
    using pellorin::testing::Fault;
    pellorin::testing::FakeDevice gateway;
    gateway.set_holding_registers(7, 10, {0x0707, 0x0708});
    gateway.set_fault(Fault{.exception_code = 11}, 1);  // gateway target failed to respond
    auto app = std::make_shared<pellorin::testing::FakeAppHandle>();
    // The engine shares the session map and transport pool with state, so the session started by
    // the command is the one the engine polls.
    MonitoringManager engine(app, state.sessions, state.connections, std::make_shared<SystemClock>(),
                             std::make_shared<EngineConsole>(), {std::chrono::seconds(2), std::chrono::seconds(2)},
                             DevicePolling::InTurn);

    ASSERT_EQ(call("start_monitoring",
                   R"({"config":{"session_id":"s","ip":"127.0.0.1","port":)" + std::to_string(gateway.port()) +
                       R"(,"device_id":7,"reg_type":"holding_registers","start_address":10,"count":2,"interval_ms":1}})"),
              R"(ok "Monitoring started for session: s")");
    // Turns are driven by hand until the fake app has any event. The cap of 200 ends the loop if
    // the engine stays silent, and the 1 ms interval makes the session due almost at once.
    for (int turn = 0; turn < 200 && app->events().empty(); ++turn) engine.turn();

    const auto batches = app->events("monitoring-updates-batch");
    ASSERT_FALSE(batches.empty());
    // The first update of the first batch. Success with unit 7's words shows that the fault set
    // for unit 1 was not hit.
    const Json& update = batches[0].payload.at(0);
    EXPECT_EQ(update["success"], true) << update.dump();
    EXPECT_EQ(update["values"], (Json{0x0707, 0x0708}));
    for (const auto& request : gateway.requests()) EXPECT_EQ(request.unit_id, 7);
}

// Every per-session field altered on the old session returns to its starting value after a second
// start, and only the new count from the config is kept.
TEST_F(MonitoringCommandsTest, StartingAgainReplacesTheSessionWhole) {
    call("start_monitoring", R"({"config":)" + config("s") + "}");
    auto& old = session("s");
    old.modbus_logs.push_back(create_log_entry(1, "s", "Tx", {}, 1));
    old.consecutive_errors = 7;
    old.logging_enabled = false;
    old.is_active = false;
    old.last_values = {1, 2};
    call("start_monitoring", R"({"config":)" + config("s", R"(,"count":9)") + "}");
    auto& fresh = session("s");
    EXPECT_TRUE(fresh.is_active && fresh.logging_enabled);
    EXPECT_TRUE(fresh.modbus_logs.empty() && fresh.last_values.empty());
    EXPECT_EQ(fresh.consecutive_errors, 0u);
    EXPECT_EQ(fresh.config.count, 9);

    // And an inactive one replaces an active one.
    call("create_inactive_session", R"({"config":)" + config("s") + R"(,"savedLogs":[]})");
    EXPECT_FALSE(session("s").is_active);
}

// Only the fields of the three-element update are taken. The saved view still shows address_offset
// 3 after asking for 9, while start_address 20 shows. Logs and the inactive state stay, and last
// values are cleared.
TEST_F(MonitoringCommandsTest, UpdateChangesSettingsAndMakesTheSessionDueAtOnce) {
    call("create_inactive_session", R"({"config":)" + config("s", R"(,"address_offset":3)") + R"(,"savedLogs":)" + saved_logs(2) + "}");
    session("s").last_values = {1, 2, 3, 4};

    EXPECT_EQ(call("update_monitoring_session", R"({"sessionId":"s","updates":{"start_address":20,"address_offset":9}})"),
              R"(ok "Session s updated successfully")");
    auto& s = session("s");
    EXPECT_FALSE(s.is_active);
    EXPECT_TRUE(s.last_values.empty());
    EXPECT_EQ(s.modbus_logs.size(), 2u);
    // After an update the reported last_update is not below the 5000 ms interval. With the
    // interval at u64 max it equals that max exactly.
    EXPECT_GE(answer("get_monitoring_status")[0]["last_update"].get<std::uint64_t>(), 5000u);
    EXPECT_EQ(json::dump_compact(answer("get_all_sessions_with_logs")),
              R"([{"session_id":"s","ip":"127.0.0.1","port":502,"device_id":1,"reg_type":"holding_registers","start_address":20,"count":4,"interval_ms":5000,"address_offset":3,)"
              R"("saved_logs":[{"timestamp":0,"direction":"Tx","hex_string":"00","function_code":3,"device_id":1,"error":null},)"
              R"({"timestamp":1,"direction":"Tx","hex_string":"00","function_code":3,"device_id":1,"error":null}],"address_labels":{}}])");

    // Any u64 interval is taken, and the session is then due at once.
    call("update_monitoring_session", R"({"sessionId":"s","updates":[null,null,18446744073709551615]})");
    EXPECT_EQ(answer("get_monitoring_status")[0]["last_update"].get<std::uint64_t>(),
              std::numeric_limits<std::uint64_t>::max());
    // last_poll plus the interval must not be past now, even for the largest interval, so the
    // session is due on the next turn.
    EXPECT_TRUE(plus_millis(session("s").last_poll, session("s").config.interval_ms) <= mono_now());
}

// Creating and restoring keep saved logs beyond 1000 whole (1500 here). Only an append through
// store_logs trims, leaving 1000 entries with the new Rx at 5001 last.
TEST_F(MonitoringCommandsTest, SavedLogsAreKeptWholeUntilTheEngineAppends) {
    call("create_inactive_session", R"({"config":)" + config("s") + R"(,"savedLogs":)" + saved_logs(1500) + "}");
    EXPECT_EQ(answer("get_modbus_logs", R"({"sessionId":"s"})").size(), 1500u);
    // Each returned entry carries the session id, although the saved entries had none.
    EXPECT_EQ(answer("get_modbus_logs", R"({"sessionId":"s"})")[0]["session_id"], "s");
    state.sessions->store_logs("s", pair_of_entries(5000));
    EXPECT_EQ(session("s").modbus_logs.size(), 1000u);
    EXPECT_EQ(session("s").modbus_logs.back().timestamp, 5001u);

    EXPECT_EQ(call("restore_session_logs", R"({"sessionId":"s","savedLogs":)" + saved_logs(1500) + "}"),
              R"(ok "Restored 1500 log entries for session s")");
    EXPECT_EQ(session("s").modbus_logs.size(), 1500u);
}

TEST_F(MonitoringCommandsTest, AppendingKeepsTheNewestThousand) {
    struct Row {
        std::size_t before;
        std::uint64_t oldest_after;  // timestamp of the oldest entry left
    };
    // 999 saved plus 2 gives 1001, one too many, so timestamp 0 goes and 1 is oldest. 1000 plus 2
    // drops 0 and 1. 10 plus 2 keeps all, with 0 oldest.
    for (const Row row : {Row{999, 1}, Row{1000, 2}, Row{10, 0}}) {
        // Creating again replaces the session, so each row starts from its own saved logs.
        call("create_inactive_session", R"({"config":)" + config("s") + R"(,"savedLogs":)" + saved_logs(row.before) + "}");
        state.sessions->store_logs("s", pair_of_entries(5000));
        const auto& logs = session("s").modbus_logs;
        EXPECT_EQ(logs.size(), std::min<std::size_t>(row.before + 2, 1000)) << row.before;
        EXPECT_EQ(logs.front().timestamp, row.oldest_after) << row.before;
        EXPECT_EQ(logs.back().direction, "Rx");
    }

    // Dropped silently: traffic logging off, or no such session.
    call("set_logging_enabled", R"({"sessionId":"s","enabled":false})");
    state.sessions->store_logs("s", pair_of_entries(6000));
    state.sessions->store_logs("nope", pair_of_entries(6000));
    // 12 is what the last row left, 10 saved plus one pair, so neither store changed it.
    EXPECT_EQ(session("s").modbus_logs.size(), 12u);

    // Cleared: empty, and the flag stays as it was.
    call("clear_modbus_logs", R"({"sessionId":"s"})");
    // Clearing empties the log but leaves logging disabled.
    EXPECT_EQ(call("get_modbus_logs", R"({"sessionId":"s"})"), "ok []");
    EXPECT_FALSE(session("s").logging_enabled);
}

// A tail names the log by id, gives the range of kept positions first..end, and returns the
// entries past the reader's seen position.
TEST_F(MonitoringCommandsTest, ALogTailHoldsWhatTheReaderLacks) {
    const auto tail = [&](std::uint64_t log_id, std::uint64_t seen) {
        return answer("get_modbus_log_tail", R"({"sessionId":"s","logId":)" + std::to_string(log_id) +
                                                 R"(,"seen":)" + std::to_string(seen) + "}");
    };
    const auto stamps = [](const Json& answer) {
        std::vector<std::uint64_t> out;
        for (const auto& entry : answer["entries"]) out.push_back(entry["timestamp"].get<std::uint64_t>());
        return out;
    };
    // With no session, the answer is empty and the log id is 0.
    EXPECT_EQ(json::dump_compact(tail(0, 0)), R"({"log_id":0,"first":0,"end":0,"entries":[]})");

    call("create_inactive_session", R"({"config":)" + config("s") + R"(,"savedLogs":)" + saved_logs(1000) + "}");
    // Asking with log id 0 yields the current id, which is nonzero once the session exists, and
    // the whole log.
    const auto log_id = tail(0, 0)["log_id"].get<std::uint64_t>();
    EXPECT_NE(log_id, 0u);
    EXPECT_EQ(tail(0, 0)["entries"].size(), 1000u);
    state.sessions->store_logs("s", pair_of_entries(5000));

    struct Row {
        std::uint64_t log_id, seen;
        std::size_t count;  // entries in the answer
        std::uint64_t oldest;
    };
    // The log holds positions 2..1002 once the pair pushed the two oldest out.
    for (const Row row : {Row{log_id, 1000, 2, 5000}, Row{log_id, 1002, 0, 0}, Row{log_id, 1, 1000, 2},
                          Row{log_id, 5000, 0, 0}, Row{log_id + 99, 1002, 1000, 2}}) {
        const auto answer = tail(row.log_id, row.seen);
        EXPECT_EQ(answer["first"], 2u);
        EXPECT_EQ(answer["end"], 1002u);
        ASSERT_EQ(answer["entries"].size(), row.count) << row.seen;
        if (row.count) EXPECT_EQ(stamps(answer).front(), row.oldest) << row.seen;
    }

    // Cleared: nothing kept, the positions go on.
    call("clear_modbus_logs", R"({"sessionId":"s"})");
    // first and end both stay at 1002 after a clear, so a reader that has seen 1002 gets nothing.
    EXPECT_EQ(json::dump_compact(tail(log_id, 1002)),
              R"({"log_id":)" + std::to_string(log_id) + R"(,"first":1002,"end":1002,"entries":[]})");

    // Restored: another log, handed out whole.
    call("restore_session_logs", R"({"sessionId":"s","savedLogs":)" + saved_logs(3) + "}");
    // A restore gives a new log id, so a reader holding the old id and seen 1002 still receives
    // all three restored entries.
    const auto restored = tail(log_id, 1002);
    EXPECT_NE(restored["log_id"], log_id);
    EXPECT_EQ(stamps(restored), (std::vector<std::uint64_t>{0, 1, 2}));
}

}  // namespace
