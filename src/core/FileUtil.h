#pragma once
// Small file helpers shared by every store that keeps user data on disk.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace sv {

// Creates `dir` and missing parents; folders it creates get `mode`. Existing
// folders are left as they are.
std::error_code makeDirectories(const std::filesystem::path& dir, unsigned mode = 0700);

// Writes `contents` to `file` through a temporary file in the same folder
// (created with `mode`), fsync, rename and an fsync of the folder, so a reader
// sees the old file or the new one, never a part. Refuses to follow a link at
// the temporary path.
std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                                    unsigned mode = 0600);

// Reads the whole of `file` into `contents`. The error tells a missing file
// (no_such_file_or_directory) from one that exists but cannot be read.
std::error_code readWholeFile(const std::filesystem::path& file, std::string& contents);

// Whether `path` is a regular file this process may execute (links followed).
bool isExecutableFile(const std::filesystem::path& path);

// $XDG_CONFIG_HOME or ~/.config; $XDG_DATA_HOME or ~/.local/share.
std::filesystem::path configHome();
std::filesystem::path dataHome();

}  // namespace sv
