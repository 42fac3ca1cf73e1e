#pragma once
// What an import will write, as both front ends show it before the user confirms.
//
//   FilePreview                      one file of the plan: path, label, whether it is created, and
//                                    the unified diff from what it holds to what it will hold,
//                                    every secret masked
//   ImportPreview                    the plan kept under `previewId`: its files and the import
//                                    result it will answer; to_json in a fixed key order, from_json
//                                    its inverse
//   file_previews(paths, plan, key)  the plan's files in write order

#include <string>
#include <string_view>
#include <vector>

#include "adapter.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::desktop {

struct FilePreview {
  std::string path;
  std::string label;
  bool created = false;
  std::string diff;

  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<FilePreview> from_json(const json::Value& value, std::string path = {});
};

struct ImportPreview {
  std::string preview_id;
  std::vector<FilePreview> files;
  adapter::ImportResult result;

  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<ImportPreview> from_json(const json::Value& value, std::string path = {});
};

[[nodiscard]] std::vector<FilePreview> file_previews(const storage::Paths& paths, const adapter::ImportPlan& plan,
                                                     std::string_view key);

}  // namespace zenvra::desktop
