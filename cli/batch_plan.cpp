#include "batch_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "results.h"
#include "session.h"

namespace {

// The file name's extension taken off, the folders kept: a part of `path` itself.
std::string_view WithoutExtension(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  return dot == std::string_view::npos || dot <= name ? path : path.substr(0, dot);
}

std::string_view FileName(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}

// `path` made absolute from `cwd` and lexically normal: no "." or ".." parts and
// no repeated or trailing '/'. Links are not followed: a tree is named as listed.
std::string Normal(std::string_view path, std::string_view cwd) {
  std::string whole =
      path.starts_with('/') ? std::string(path) : std::string(cwd) + "/" + std::string(path);
  std::vector<std::string_view> parts;
  std::string_view rest = whole;
  while (!rest.empty()) {
    size_t slash = std::min(rest.find('/'), rest.size());
    std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(std::min(slash + 1, rest.size()));
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string out;
  for (std::string_view part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

// The name each input's outputs are made from (see Naming); none for an input
// outside the tree.
std::vector<std::optional<std::string>> OutputNames(const std::vector<std::string>& inputs,
                                                    const Naming& naming) {
  std::vector<std::optional<std::string>> names(inputs.size());
  const std::string base = naming.tree.empty() ? "" : Normal(naming.tree, naming.cwd);
  const size_t skip = base == "/" ? 1 : base.size() + 1;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (naming.tree.empty()) {
      names[i] = std::string(WithoutExtension(FileName(inputs[i])));
      continue;
    }
    std::string path = Normal(inputs[i], naming.cwd);
    if (path.size() > skip && path.starts_with(base) && path[skip - 1] == '/')
      names[i] = std::string(WithoutExtension(std::string_view(path).substr(skip)));
  }
  return names;
}

std::string OutputPath(const Naming& naming, std::string_view name, OutputFormat format) {
  return naming.outDir + "/" + std::string(name) + "." + std::string(FormatExtension(format));
}

// Every output name, and the first input of the list that has it.
using Owners = std::unordered_map<std::string_view, size_t>;

Owners FindOwners(const std::vector<std::optional<std::string>>& names) {
  Owners owners;
  owners.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i]) owners.emplace(*names[i], i);
  return owners;
}

std::string Conflict(const std::string& input, const std::string& path, const std::string& owner) {
  return ErrorLine(input, "its output " + path + " is also the output of " + owner);
}

struct Lists {
  const std::vector<std::string>& inputs;
  const std::vector<std::optional<std::string>>& names;
  const Owners& owners;
  const Naming& naming;
};

// The outputs of a DCX file's pages, and the failure when one is another input's.
void PlanPages(const Lists& lists, const std::string& name, Job* job) {
  for (size_t page = 1; page <= job->pages; ++page) {
    std::string pageName = name + "-" + std::to_string(page);
    auto owner = lists.owners.find(pageName);
    for (OutputFormat format : lists.naming.formats) {
      // Every page's entry names the one TIFF or PDF file of the whole input.
      if (IsPageSet(format)) {
        job->outputs.push_back({OutputPath(lists.naming, name, format), format});
        continue;
      }
      std::string path = OutputPath(lists.naming, pageName, format);
      if (owner != lists.owners.end() && job->failure.empty())
        job->failure = Conflict(job->input, path, lists.inputs[owner->second]);
      job->outputs.push_back({path, format});
    }
  }
}

// What the plan learns of an input before importing it: the pages of a DCX file, or
// why its table cannot be read. Only regular files are opened, so a pipe is left
// whole for its import; a file that cannot be read is left for the import to report.
struct InputProbe {
  size_t pages = 0;
  std::string failure;
};

InputProbe ProbeInput(const std::string& name) {
  InputProbe probe;
  struct stat info;
  pcx_input* input = nullptr;
  if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      pcx_input_open_file(name.c_str(), &input) != PCX_OK)
    return probe;
  std::vector<std::string> messages;
  if (KindOf(input, name, &messages) == InputKind::DamagedDcx) probe.failure = messages.front();
  probe.pages = pcx_input_page_count(input);
  pcx_input_free(input);
  return probe;
}

Job PlanJob(const Lists& lists, size_t index) {
  Job job{lists.inputs[index], {}, 0, {}, 0};
  if (!lists.names[index]) {
    job.failure = ErrorLine(job.input, "is outside the tree " + lists.naming.tree);
    return job;
  }
  const std::string& name = *lists.names[index];
  size_t owner = lists.owners.at(name);
  if (owner != index)
    job.failure = Conflict(job.input, OutputPath(lists.naming, name, lists.naming.formats.front()),
                           lists.inputs[owner]);
  InputProbe probe;
  if (job.failure.empty()) probe = ProbeInput(job.input);
  if (!probe.failure.empty()) {
    job.failure = probe.failure;
  } else if (probe.pages > 0) {
    job.pages = probe.pages;
    PlanPages(lists, name, &job);
  }
  if (job.outputs.empty())
    for (OutputFormat format : lists.naming.formats)
      job.outputs.push_back({OutputPath(lists.naming, name, format), format});
  return job;
}

// Whether the job is to be skipped; fails it when an output is there and may not be
// replaced.
bool SkipOrRefuse(Existing existing, Job* job) {
  if (!job->failure.empty() || existing == Existing::Overwrite) return false;
  size_t there = 0;
  const std::string* first = nullptr;
  for (const OutputRequest& output : job->outputs) {
    struct stat info;
    if (lstat(output.path.c_str(), &info) != 0) continue;
    if (!first) first = &output.path;
    job->written = std::max(job->written, info.st_mtime);
    ++there;
  }
  if (existing == Existing::Skip) return there == job->outputs.size();
  if (first)
    job->failure = ErrorLine(
        job->input, "its output " + *first + " exists; use --skip-existing or --overwrite");
  return false;
}

}  // namespace

std::optional<Shard> ParseShard(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return {};
  std::optional<uint64_t> index = ParseNumber(text.substr(0, slash), 0, UINT32_MAX);
  std::optional<uint64_t> count = ParseNumber(text.substr(slash + 1), 1, UINT32_MAX);
  if (!index || !count || *index >= *count) return {};
  return Shard{static_cast<size_t>(*index), static_cast<size_t>(*count)};
}

bool ReadInputList(const std::string& path, bool nul, std::vector<std::string>* inputs,
                   std::string* error) {
  pcx_input* list = nullptr;
  int status = path == "-" ? pcx_input_open_fd(STDIN_FILENO, "standard input", &list)
                           : pcx_input_open_file(path.c_str(), &list);
  uint64_t offset = 0, size = 0;
  size_t got = 0;
  std::string text;
  if (status == PCX_OK) status = pcx_input_page_range(list, 0, &offset, &size);
  if (status == PCX_OK) {
    text.resize(static_cast<size_t>(size));
    status = pcx_input_read(list, 0, 0, text.data(), text.size(), &got);
    text.resize(got);
  }
  pcx_input_free(list);
  if (status != PCX_OK) {
    *error = (path == "-" ? std::string("standard input") : EscapeControls(path)) + ": " +
             pcx_last_message();
    return false;
  }
  // No path holds a NUL byte: a line that does is not cut there into another path.
  if (size_t at = text.find('\0'); !nul && at != std::string::npos) {
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(at), '\n');
    *error = (path == "-" ? std::string("standard input") : EscapeControls(path)) + ": line " +
             std::to_string(line) +
             " holds a NUL byte (--files0-from reads paths ended by NUL bytes)";
    return false;
  }
  const char separator = nul ? '\0' : '\n';
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) inputs->emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

BatchPlan PlanBatch(const std::vector<std::string>& inputs, const Naming& naming, Shard shard,
                    Existing existing, const std::function<bool()>& stop) {
  BatchPlan plan;
  const std::vector<std::optional<std::string>> names = OutputNames(inputs, naming);
  const Owners owners = FindOwners(names);
  const Lists lists{inputs, names, owners, naming};
  for (size_t i = shard.index; i < inputs.size(); i += shard.count) {
    if (stop()) {
      for (; i < inputs.size(); i += shard.count) plan.unplanned.push_back(inputs[i]);
      break;
    }
    Job job = PlanJob(lists, i);
    (SkipOrRefuse(existing, &job) ? plan.skipped : plan.jobs).push_back(std::move(job));
  }
  return plan;
}

bool MakeFolder(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (mkdir(path.substr(0, i).c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

bool MakeOutputFolders(const Job& job, const std::string& outDir, std::string* failure) {
  std::string_view made;
  for (const OutputRequest& output : job.outputs) {
    std::string_view folder(output.path);
    folder = folder.substr(0, folder.rfind('/'));
    if (folder.size() <= outDir.size() || folder == made) continue;
    if (!MakeFolder(std::string(folder))) {
      *failure = ErrorLine(folder, std::string("cannot make the folder: ") + std::strerror(errno));
      return false;
    }
    made = folder;
  }
  return true;
}
