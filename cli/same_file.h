// Outputs that would be written over an input: files compared by device and inode,
// so that links (symbolic or hard) to an input are caught under any name.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

struct FileIdHash {
  size_t operator()(const FileId& id) const {
    return std::hash<ino_t>()(id.inode) * 31 + std::hash<dev_t>()(id.device);
  }
};

// The regular file a path names, links followed ("-": standard input, or standard
// output when `written`); none when there is no such file (yet), or it is a device
// or a pipe, which writing cannot destroy.
std::optional<FileId> IdOf(const std::string& path, bool written);

// What a command writes: outputs, the trace, the report.
struct Written {
  std::string path;
  const char* what;  // "output", "trace", "report"
};

// The inputs of a command, by file.
class InputFiles {
 public:
  // An input found by its file.
  void Add(const std::string& path);
  void Add(const FileId& id, const std::string& path);
  // An input known by its name only (one that another shard of a batch reads).
  void AddName(const std::string& path);
  // The input that an existing file `path` is, when it is one.
  const std::string* Find(const std::string& path, bool written) const;

 private:
  std::unordered_map<FileId, std::string, FileIdHash> inputs_;
  std::unordered_map<std::string, std::string> names_;  // lexically normal name: input
};

// False after a usage error when anything in `written` is one of `inputs`.
bool RefuseWritingInputs(std::string_view command, const InputFiles& inputs,
                         const std::vector<Written>& written);
