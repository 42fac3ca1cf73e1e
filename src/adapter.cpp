// The frame of one import: lock, gate, plan, commit, result.

#include "adapter.hpp"

#include "editors.hpp"
#include "platform/text.hpp"
#include "record_reader.hpp"

namespace zenvra::adapter {
namespace {

struct EditorChoice {
  std::vector<std::filesystem::path> files;
  std::vector<std::string> warnings;
};

// The editor settings files the selection names (every one found when it names none), with what
// the user should know about those found; nothing for a client that writes none.
Result<EditorChoice> chosen_editor_settings(const storage::Paths& paths, const models::PreparedSelection& selection,
                                            const compatibility::Places& places) {
  const std::span<const Editor> editors = editors_of(selection.client);
  if (editors.empty()) return EditorChoice{};
  const editors::Survey found = editors::survey(paths, editors, places);
  TRY_ASSIGN(const std::vector<editors::Target> chosen, editors::choose(found, selection.targets));
  std::vector<editors::Target> told = chosen;
  for (const editors::Target& target : found.targets) {
    if (target.problem) told.push_back(target);
  }
  return EditorChoice{editors::settings_files(chosen), editors::warnings(found, told)};
}

struct GatedChanges {
  FileChanges changes;
  std::vector<std::string> warnings;
};

// The compatibility gate, then the client's rule set.
Result<GatedChanges> gated_changes(const storage::Paths& paths, const models::PreparedSelection& selection,
                                   const compatibility::Places& places) {
  compatibility::Compatibility report = compatibility::inspect(paths, selection.client, places);
  if (report.blocked) return fail(std::move(*report.blocked));
  TRY_ASSIGN(EditorChoice editor_settings, chosen_editor_settings(paths, selection, places));
  auto changes = row_of(selection.client).rules(paths, selection, editor_settings.files);
  if (!changes) return fail(std::move(changes.error()));
  std::vector<std::string> warnings = std::move(report.warnings);
  warnings.insert(warnings.end(), editor_settings.warnings.begin(), editor_settings.warnings.end());
  return GatedChanges{std::move(*changes), std::move(warnings)};
}

// The files the changes write, in write order.
std::vector<std::string> written_files(const FileChanges& changes) {
  std::vector<std::string> files;
  for (const storage::FileChange& change : changes) {
    if (storage::changes_its_file(change)) files.push_back(text::path_text(change.path));
  }
  return files;
}

ImportResult import_result(const storage::Paths& paths, models::PreparedSelection selection,
                           std::vector<std::string> files, std::vector<std::string> warnings) {
  const Client client = selection.client;
  return ImportResult{
      .client = client,
      .model = std::move(selection.model),
      .selected_models = std::move(selection.models),
      .base_url = std::move(selection.base_url),
      .changed = !files.empty(),
      .config_path = text::path_text(paths.target(storage::main_file_kind(client))),
      .files = std::move(files),
      .next_steps = compatibility::next_steps(client),
      .warnings = std::move(warnings),
      .settings_written = settings_written(client, paths),
  };
}

}  // namespace

json::Value ImportResult::to_json() const {
  json::Value value = json::Value::object();
  value["client"] = std::string(client_name(client));
  value["model"] = model;
  value["selectedModels"] = string_array(selected_models);
  value["baseUrl"] = base_url;
  value["changed"] = changed;
  value["configPath"] = config_path;
  value["files"] = string_array(files);
  value["nextSteps"] = string_array(next_steps);
  value["warnings"] = string_array(warnings);
  value["settingsWritten"] = string_array(settings_written);
  return value;
}

Result<ImportResult> ImportResult::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  ImportResult result;
  TRY_ASSIGN(result.client, object.client("client"));
  TRY_ASSIGN(result.model, object.text("model"));
  TRY_ASSIGN(result.selected_models, object.texts("selectedModels"));
  TRY_ASSIGN(result.base_url, object.text("baseUrl"));
  TRY_ASSIGN(result.changed, object.flag("changed"));
  TRY_ASSIGN(result.config_path, object.text("configPath"));
  TRY_ASSIGN(result.files, object.texts("files"));
  TRY_ASSIGN(result.next_steps, object.texts("nextSteps"));
  TRY_ASSIGN(result.warnings, object.texts("warnings"));
  TRY_ASSIGN(result.settings_written, object.texts("settingsWritten"));
  return result;
}

Result<ImportResult> apply(const storage::Paths& paths, models::PreparedSelection selection) {
  return apply(paths, std::move(selection), compatibility::Places::system());
}

Result<ImportResult> apply(const storage::Paths& paths, models::PreparedSelection selection,
                           const compatibility::Places& places) {
  // Held until this function returns, so every read below and the commit see the
  // same writers excluded.
  TRY_ASSIGN(const storage::WriteLock lock, paths.lock());
  TRY_ASSIGN(auto gated, gated_changes(paths, selection, places));
  TRY_ASSIGN(const bool changed, storage::commit(paths, selection.client, gated.changes));
  std::vector<std::string> files = changed ? written_files(gated.changes) : std::vector<std::string>{};
  return import_result(paths, std::move(selection), std::move(files), std::move(gated.warnings));
}

Result<ImportPlan> plan(const storage::Paths& paths, models::PreparedSelection selection) {
  return plan(paths, std::move(selection), compatibility::Places::system());
}

// No lock: a preview must leave nothing behind, not even the lock file, and it
// writes nothing that another writer could be kept from.
Result<ImportPlan> plan(const storage::Paths& paths, models::PreparedSelection selection,
                        const compatibility::Places& places) {
  auto gated = gated_changes(paths, selection, places);
  if (!gated) return fail(std::move(gated.error()));
  auto effective = storage::previewed_changes(paths, selection.client, gated->changes);
  if (!effective) return fail(std::move(effective.error()));
  std::vector<std::string> files = written_files(*effective);
  return ImportPlan{std::move(*effective),
                    import_result(paths, std::move(selection), std::move(files), std::move(gated->warnings)),
                    std::move(gated->changes)};
}

std::string changed_since_preview(const std::filesystem::path& path) {
  return "预览之后文件已被修改：" + text::path_text(path) + "。请重新运行以查看新的改动。";
}

Result<ImportResult> commit(const storage::Paths& paths, const ImportPlan& plan) {
  TRY_ASSIGN(const storage::WriteLock lock, paths.lock());
  // Every file the plan read, the unchanged ones too: a file edited since the preview makes the
  // whole plan stale, even where it would not have written that file.
  for (const storage::FileChange& computed : plan.computed) {
    const std::filesystem::path& path = computed.path;
    TRY_ASSIGN(const storage::Contents current, storage::read_optional(path));
    if (!storage::same_contents(current, computed.before)) return fail(changed_since_preview(path));
  }
  TRY_ASSIGN(const bool changed, storage::commit(paths, plan.result.client, plan.changes));
  ImportResult result = plan.result;
  result.changed = changed;
  if (!changed) result.files.clear();
  return result;
}

std::vector<std::string> settings_written(Client client, const storage::Paths& paths) {
  return row_of(client).settings_written(paths);
}

}  // namespace zenvra::adapter
