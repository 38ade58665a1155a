// Workspace commands. A failure of the workspace service answers its own
// message only (WorkspaceError::what()), never the underlying cause.
// Lock order: a writer's turn at its folder (WriteTurn) before the workspace
// service's lock, before the connection service's. The turn is waited for
// holding no lock, so a writer elsewhere never holds up the other commands,
// and after the checks of the call, so a refused call never waits.

#include <iostream>

#include "app/commands.hpp"
#include "connection_service/connection_service.hpp"
#include "workspace_service/workspace_service.hpp"

namespace pellorin::app {

namespace {

using WorkspaceLock = RwLocked<WorkspaceService>;

// Looks the service up through the call's state on each use; all workspace locking goes through
// this RwLocked.
WorkspaceLock& workspaces(Invocation& call) { return *call.state.workspace_service; }

// An absent text becomes JSON null, so a caller with no startup workspace set receives null.
Json answer(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Writes the startup file, in its turn, under the read side.
template <class Write>
void write_startup(WorkspaceLock& service, Write&& write) {
    // The startup file name is read under a short read lock that is released before the turn is
    // waited for, keeping the turn ahead of the service lock.
    auto file = service.read([](WorkspaceService& s) { return s.startup_file(); });
    WriteTurn turn(file);
    // The write runs holding the turn and the read side, so other readers of the service go on
    // meanwhile.
    service.read([&](WorkspaceService& s) { write(s, turn); });
}

void register_save_load(CommandTable& table) {
    table.add("save_workspace", [](Invocation& call) -> Json {
        auto workspace = call.arg<Workspace>("workspace");
        auto file_path = call.path_arg("filePath");
        WorkspaceService::check_savable(workspace);
        WriteTurn turn(file_path);
        // The save holds the write side, so no other workspace command runs until the file is
        // written.
        workspaces(call).write([&](WorkspaceService& s) { s.save_workspace_internal(workspace, file_path, true, turn); });
        return "Workspace '" + workspace.name + "' saved to " + file_path.native();
    });

    table.add("save_workspace_fast", [](Invocation& call) -> Json {
        auto workspace = call.arg<Workspace>("workspace");
        auto file_path = call.path_arg("filePath");
        WorkspaceService::check_savable(workspace);
        WriteTurn turn(file_path);
        workspaces(call).write([&](WorkspaceService& s) { s.save_workspace_fast(workspace, file_path, turn); });
        return "Workspace '" + workspace.name + "' auto-saved (fast) to " + file_path.native();
    });

    table.add("load_workspace", [](Invocation& call) -> Json {
        auto file_path = call.path_arg("filePath");
        // The change is stamped before the slow load, so it marks when the call was asked rather
        // than when loading ended.
        const auto change = CurrentFileChange::asked_now();
        // Read without the lock: a large file never holds up the other workspace commands.
        auto workspace = WorkspaceService::load_workspace(file_path);
        workspaces(call).write([&](WorkspaceService& s) {
            s.set_current_workspace(file_path, change);
            // Restores every saved connection; one that cannot be opened is reported, not fatal.
            call.state.connection_service->read([&](ConnectionService& connections) {
                // Each connection is tried alone: a failure is printed and the loop moves on, and
                // the loaded workspace is answered either way.
                for (const auto& connection : workspace.connections) {
                    try {
                        auto id = connections.create_connection(connection);
                        std::cout << "Restored connection: " << id << std::endl;
                    } catch (const std::exception& e) {
                        std::cout << "Failed to restore connection '" << connection.name << "': " << e.what()
                                  << std::endl;
                    }
                }
            });
        });
        return json::write(workspace);
    });

    table.add("validate_workspace", [](Invocation& call) -> Json {
        auto workspace = call.arg<Workspace>("workspace");
        return workspaces(call).read([&](WorkspaceService& s) { return json::write(s.validate_workspace(workspace)); });
    });

    table.add("import_workspace", [](Invocation& call) -> Json {
        auto import_path = call.path_arg("importPath");
        call.arg<bool>("mergeWithCurrent");  // required, but the import answers the file as loaded either way
        auto workspace = WorkspaceService::load_workspace(import_path);
        return workspaces(call).read([&](WorkspaceService& s) {
            auto validation = s.validate_workspace(workspace);
            if (!validation.is_valid) {
                std::string errors;
                // Errors are joined with commas; errors a and b give "Cannot import invalid
                // workspace: a, b".
                for (std::size_t i = 0; i < validation.errors.size(); ++i)
                    errors += (i ? ", " : "") + validation.errors[i];
                throw CommandError("Cannot import invalid workspace: " + errors);
            }
            return json::write(workspace);
        });
    });

    table.add("create_new_workspace", [](Invocation& call) -> Json {
        auto name = call.arg<std::string>("name");
        // An empty name is refused before the current file is touched.
        if (name.empty()) throw CommandError("Workspace name cannot be empty");
        // The new workspace has no file yet: auto-save must not write it into the last one.
        const auto change = CurrentFileChange::asked_now();
        workspaces(call).write([&](WorkspaceService& s) { s.set_current_workspace(std::nullopt, change); });
        // Only the name and the default layout are set; every other field keeps its default value.
        Workspace workspace;
        workspace.name = name;
        workspace.layout = LayoutConfig::default_layout();
        return json::write(workspace);
    });

    table.add("get_current_workspace", [](Invocation& call) -> Json {
        // The pool gives ids only, not settings, so the answer's connections stay empty.
        call.state.connection_service->read([](ConnectionService& connections) { connections.list_connections(); });
        // The answer is the same fixed name and default layout on every call.
        Workspace workspace;
        workspace.name = "Current Workspace";
        workspace.layout = LayoutConfig::default_layout();
        return json::write(workspace);
    });
}

void register_files(CommandTable& table) {
    table.add("create_workspace_backup", [](Invocation& call) -> Json {
        auto file_path = call.path_arg("filePath");
        // The reason text is converted before any lock is taken.
        auto reason = backup_reason_from_text(call.arg<std::string>("reason"));
        return workspaces(call).read([&](WorkspaceService& s) { return json::write(s.create_backup(file_path, reason)); });
    });

    table.add("export_workspace", [](Invocation& call) -> Json {
        auto workspace = call.arg<Workspace>("workspace");
        auto export_path = call.path_arg("exportPath");
        auto include_sensitive = call.arg<bool>("includeSensitive");
        // The turn is waited for before the read side is taken; the export runs under the read
        // side, alongside other readers.
        WriteTurn turn(export_path);
        workspaces(call).read(
            [&](WorkspaceService& s) { s.export_workspace(workspace, export_path, include_sensitive, turn); });
        return nullptr;
    });

    table.add("create_workspace_package", [](Invocation& call) -> Json {
        auto workspace = call.arg<Workspace>("workspace");
        auto package_path = call.path_arg("packagePath");
        auto include_docs = call.arg<bool>("includeDocs");
        // The package path is checked before the turn, so a refused path never waits.
        WorkspaceService::check_package_path(package_path, include_docs);
        WriteTurn turn(package_path);
        workspaces(call).read(
            [&](WorkspaceService& s) { s.create_workspace_package(workspace, package_path, include_docs, turn); });
        return nullptr;
    });

    table.add("get_workspace_info", [](Invocation& call) -> Json {
        auto file_path = call.path_arg("filePath");
        return workspaces(call).read([&](WorkspaceService& s) { return json::write(s.get_workspace_info(file_path)); });
    });

    table.add("list_workspaces", [](Invocation& call) -> Json {
        return workspaces(call).read([](WorkspaceService& s) { return json::write(s.list_workspaces()); });
    });
}

void register_startup_and_auto_save(CommandTable& table) {
    table.add("get_startup_workspace", [](Invocation& call) -> Json {
        return workspaces(call).read([](WorkspaceService& s) { return answer(s.get_startup_workspace()); });
    });

    table.add("set_startup_workspace", [](Invocation& call) -> Json {
        auto workspace_path = call.optional_arg<std::string>("workspacePath");
        // Only the check is kept; the text as given, not the converted path, is passed to
        // set_startup_workspace.
        if (workspace_path) filesystem_path(*workspace_path);  // a path no file can bear is refused, not kept
        write_startup(workspaces(call),
                      [&](WorkspaceService& s, const WriteTurn& turn) { s.set_startup_workspace(workspace_path, turn); });
        return nullptr;
    });

    table.add("load_startup_workspace", [](Invocation& call) -> Json {
        const auto change = CurrentFileChange::asked_now();
        auto choice = workspaces(call).read([](WorkspaceService& s) { return s.get_startup_workspace(); });
        // With no startup choice nothing is loaded and the answer is null.
        if (!choice) return nullptr;
        // Loaded without the lock, as any opened file.
        auto loaded = WorkspaceService::load_chosen_workspace(*choice);
        // A choice that cannot be loaded is forgotten in the startup file's turn, and the call
        // answers null as when none is set.
        if (!loaded) {
            write_startup(workspaces(call),
                          [&](WorkspaceService& s, const WriteTurn& turn) { s.forget_startup_workspace(*choice, turn); });
            return nullptr;
        }
        // first is the file the workspace came from and becomes the current file; second is the
        // workspace answered.
        workspaces(call).write([&](WorkspaceService& s) { s.set_current_workspace(loaded->first, change); });
        return json::write(loaded->second);
    });

    table.add("auto_save_workspace", [](Invocation& call) -> Json {
        auto workspace = call.arg<Workspace>("workspace");
        auto target = workspaces(call).read([](WorkspaceService& s) { return s.auto_save_target(); });
        // The workspace argument is read before this, so a malformed one fails even when there is
        // no target; with no target the answer is false.
        if (!target) return false;
        // The savable check comes after the target check, so an unsavable workspace with no target
        // answers false rather than an error.
        WorkspaceService::check_savable(workspace);
        WriteTurn turn(*target);
        // The answer is the boolean from auto_save_if_needed, wrapped as JSON.
        return workspaces(call).write(
            [&](WorkspaceService& s) { return Json(s.auto_save_if_needed(workspace, *target, turn)); });
    });

    table.add("set_auto_save_enabled", [](Invocation& call) -> Json {
        auto enabled = call.arg<bool>("enabled");
        // The flag is set under the write side, so is_auto_save_enabled never reads it mid-change.
        workspaces(call).write([&](WorkspaceService& s) { s.set_auto_save_enabled(enabled); });
        return nullptr;
    });

    table.add("is_auto_save_enabled", [](Invocation& call) -> Json {
        return workspaces(call).read([](WorkspaceService& s) { return Json(s.is_auto_save_enabled()); });
    });
}

}  // namespace

// Each group adds distinct names; a repeated name would make CommandTable::add throw while the
// table is built.
void register_workspace_commands(CommandTable& table) {
    register_save_load(table);
    register_files(table);
    register_startup_and_auto_save(table);
}

}  // namespace pellorin::app
