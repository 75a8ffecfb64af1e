/*
 * Detects an output that would land on one of the inputs. A command adds its inputs first, then
 * RefuseWritingInputs looks up each output through InputFiles::Find, by device and inode and then
 * by name.
 */
#include "same_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli.h"

std::optional<FileId> IdOf(const std::string& path, bool written) {
  struct stat info;
  int status = path == "-" ? fstat(written ? STDOUT_FILENO : STDIN_FILENO, &info)
                           : stat(path.c_str(), &info);
  if (status != 0 || !S_ISREG(info.st_mode)) return {};
  return FileId{info.st_dev, info.st_ino};
}

// A pipe, a device or a missing file has no id and is left out silently. When one file is added
// twice, the first name is kept.
void InputFiles::Add(const std::string& path) {
  if (std::optional<FileId> id = IdOf(path, false)) inputs_.emplace(*id, path);
}

void InputFiles::Add(const FileId& id, const std::string& path) {
  inputs_.emplace(id, path);
}

// The normal form is worked out from the text alone: a/./b and a/c/../b both become a/b, and links
// are not followed.
void InputFiles::AddName(const std::string& path) {
  names_.emplace(std::filesystem::path(path).lexically_normal().string(), path);
}

const std::string* InputFiles::Find(const std::string& path, bool written) const {
  std::optional<FileId> id = IdOf(path, written);
  // With no regular file there yet, nothing can be overwritten, so the names are not consulted
  // either.
  if (!id) return nullptr;
  if (auto input = inputs_.find(*id); input != inputs_.end()) return &input->second;
  auto named = names_.find(std::filesystem::path(path).lexically_normal().string());
  return named == names_.end() ? nullptr : &named->second;
}

bool RefuseWritingInputs(std::string_view command, const InputFiles& inputs,
                         const std::vector<Written>& written) {
  for (const Written& w : written) {
    const std::string* input = inputs.Find(w.path, true);
    if (!input) continue;
    std::string shown =
        w.path == "-" ? "standard output" : std::string("the ") + w.what + " " + w.path;
    PrintUsageError(command,
                    shown + " is the input " + *input + " itself; an input is never written over");
    return false;
  }
  return true;
}
