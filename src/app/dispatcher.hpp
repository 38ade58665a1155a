#pragma once
// Command dispatch: the table of command names, argument reading and the
// one answer per call.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include <asio/thread_pool.hpp>

#include "app/app_state.hpp"
#include "json/path_text.hpp"
#include "json/record.hpp"

namespace pellorin::app {

// Every command the front end may call; a name outside this list is unknown.
extern const std::array<std::string_view, 81> kCommandNames;

// A failure with a message of the handler's own.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One call's arguments and the shared states; handlers read their arguments
// first, in their declared order, before any work.
class Invocation {
public:
    Invocation(std::string command, Json args, AppState& state, Reply reply = {})
        : state(state), command_(std::move(command)), args_(std::move(args)), reply_(std::move(reply)) {}

    template <class T>
    T arg(std::string_view key) const {
        const Json* value = find(key);
        if (!value) throw CommandError(missing_text(key));
        return read_as<T>(key, *value);
    }

    // Missing and null alike read as absent.
    template <class T>
    std::optional<T> optional_arg(std::string_view key) const {
        const Json* value = find(key);
        if (!value || value->is_null()) return std::nullopt;
        return read_as<T>(key, *value);
    }

    // One item of a list argument read alone (the list read as Json items):
    // its error names the item's index.
    template <class T>
    T item_arg(std::string_view key, std::size_t index, const Json& item) const {
        return read_as<T>(std::string(key) + "[" + std::to_string(index) + "]", item);
    }

    // The items of a list argument as given, each to be read alone with item_arg.
    const Json::array_t& list_arg(std::string_view key) const {
        const Json* value = find(key);
        if (!value) throw CommandError(missing_text(key));
        if (!value->is_array()) (void)read_as<std::vector<Json>>(key, *value);  // throws its wording
        return value->get_ref<const Json::array_t&>();
    }

    // A path or file name: its text is refused when no file can bear it (filesystem_path).
    std::filesystem::path path_arg(std::string_view key) const { return filesystem_path(arg<std::string>(key)); }
    std::optional<std::filesystem::path> optional_path_arg(std::string_view key) const {
        auto text = optional_arg<std::string>(key);
        if (!text) return std::nullopt;
        return filesystem_path(*text);
    }

    const std::string& command() const { return command_; }
    AppState& state;

    // For long blocking work (a device scan, a ping): takes over the call's
    // reply so the handler can return at once and free its worker; the
    // handler's return value is then dropped. Call the reply exactly once.
    Reply defer_answer() {
        deferred_ = true;
        return reply_;
    }
    bool answer_deferred() const { return deferred_; }

private:
    const Json* find(std::string_view key) const;
    std::string missing_text(std::string_view key) const;
    std::string argument_error(std::string_view key, const std::string& reason) const;

    template <class T>
    T read_as(std::string_view key, const Json& value) const {
        try {
            return json::read_value<T>(value);
        } catch (const json::ReadError& e) {
            throw CommandError(argument_error(key, e.what()));
        }
    }

    std::string command_;
    Json args_;
    Reply reply_;
    bool deferred_ = false;
};

// A handler answers with its result as JSON, or throws; what() is the error text.
using Handler = std::function<Json(Invocation&)>;

class CommandTable {
public:
    // name must be one of kCommandNames, registered once.
    void add(std::string_view name, Handler handler);
    const Handler* find(const std::string& name) const;

private:
    std::unordered_map<std::string, Handler> handlers_;
};

class Dispatcher {
public:
    Dispatcher(std::shared_ptr<AppState> state, CommandTable table, std::size_t workers);
    ~Dispatcher();

    // Starts the handler as a task of its own and returns true; false when the
    // name is not a registered command.
    bool dispatch(const std::string& name, Json args, Reply reply);

    asio::thread_pool& pool() { return pool_; }

private:
    std::shared_ptr<AppState> state_;
    CommandTable table_;
    asio::thread_pool pool_;
};

// Runs one handler; reply gets its answer, now or (deferred) later.
void run_handler(const Handler& handler, const std::string& name, Json args, AppState& state, Reply reply);
// Runs one handler and waits for its answer (used by tests).
Answer run_handler(const Handler& handler, const std::string& name, Json args, AppState& state);

// Defers the call's answer and runs work on a thread of its own, answering
// with its result or its failure text; the handler returns what this returns.
Json answer_from_own_thread(Invocation& call, std::function<Json()> work);

}  // namespace pellorin::app
