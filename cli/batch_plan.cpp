/*
 * Turns the list of inputs into jobs with known output paths, and makes the folders those paths
 * need. Inputs come from list files and from folders walked in sorted order; PlanBatch then names
 * the outputs of the whole list, even for a shard, because a clash with an input of another shard
 * must be found too. The owner and folder tables are views into those names, so the names must
 * stay in place until planning ends. Each input of the shard is then checked for clashes, opened
 * for its page count if it is a regular file, and compared with what is already at its output
 * paths. A job that fails on the way stays among the jobs with its failure set, so later checks
 * pass over it.
 */
#include "batch_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "results.h"
#include "same_file.h"
#include "session.h"

namespace {

// The file name's extension taken off, the folders kept: a part of `path` itself.
std::string_view WithoutExtension(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  // The last dot counts only inside the file name and not as its first character: "a.b/c" has its
  // dot at 1, before the name at 4, and "scans/.pcx" has it at 6, where the name starts, so both
  // stay whole.
  size_t dot = path.rfind('.');
  return dot == std::string_view::npos || dot <= name ? path : path.substr(0, dot);
}

std::string_view FileName(std::string_view path) {
  // Without a '/', rfind gives npos and npos + 1 wraps to 0, which leaves the whole path.
  return path.substr(path.rfind('/') + 1);
}

// `path` made absolute from `cwd` and lexically normal: no "." or ".." parts and
// no repeated or trailing '/'. Links are not followed: a tree is named as listed.
std::string Normal(std::string_view path, std::string_view cwd) {
  std::string whole =
      path.starts_with('/') ? std::string(path) : std::string(cwd) + "/" + std::string(path);
  // The parts are views into `whole`, which must not change until they are joined.
  std::vector<std::string_view> parts;
  std::string_view rest = whole;
  while (!rest.empty()) {
    size_t slash = std::min(rest.find('/'), rest.size());
    std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(std::min(slash + 1, rest.size()));
    if (part == "..") {
      // A ".." at the root stays at the root: "/a/../../b" gives "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string out;
  for (std::string_view part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

// Finds the tree's base among the folders that hold an input by device and inode,
// for inputs whose path spells the base another way (through a link).
class BaseByFile {
 public:
  explicit BaseByFile(const std::string& base) {
    struct stat info;
    // When the base cannot be examined, each lookup answers npos, so an input that does not spell
    // the base counts as outside the tree.
    known_ = stat(base.c_str(), &info) == 0;
    if (known_) base_ = {info.st_dev, info.st_ino};
  }
  // The length of the start of `folder` (lexically normal) that is the base; npos
  // when no folder on its way is.
  size_t BaseLength(const std::string& folder) {
    if (!known_) return std::string::npos;
    // Answers are kept for each folder on the way up, those that found nothing included, so inputs
    // that share folders cost one stat a folder.
    auto found = lengths_.find(folder);
    if (found != lengths_.end()) return found->second;
    struct stat info;
    size_t length = std::string::npos;
    // The walk starts at the folder itself and goes up one parent at a time: "/x/y", then "/x",
    // then "/". The max keeps the '/' when the parent is the root, and a folder of length 1 ends
    // the recursion.
    if (stat(folder.c_str(), &info) == 0 && info.st_dev == base_.device &&
        info.st_ino == base_.inode)
      length = folder.size();
    else if (folder.size() > 1)
      length = BaseLength(folder.substr(0, std::max<size_t>(folder.rfind('/'), 1)));
    lengths_.emplace(folder, length);
    return length;
  }

 private:
  bool known_ = false;
  FileId base_{};
  std::unordered_map<std::string, size_t> lengths_;
};

// The name of an input below the tree's base, from its lexically normal path.
std::optional<std::string> NameBelow(const std::string& path, const std::string& base,
                                     BaseByFile* byFile) {
  // The length of the base with the '/' after it. With base "/a" it is 3, and the test of path[2]
  // accepts "/a/b.pcx" but not "/ab/c.pcx". The root already ends in its '/', so there it is 1.
  const size_t skip = base == "/" ? 1 : base.size() + 1;
  if (path.size() > skip && path.starts_with(base) && path[skip - 1] == '/')
    return std::string(WithoutExtension(std::string_view(path).substr(skip)));
  // A normal path starts with '/', so a slash is found; one at 0 means that the file lies in the
  // root itself.
  const size_t slash = path.rfind('/');
  const size_t length = byFile->BaseLength(slash == 0 ? "/" : path.substr(0, slash));
  if (length == std::string::npos) return {};
  return std::string(WithoutExtension(std::string_view(path).substr(length == 1 ? 1 : length + 1)));
}

// The name each input's outputs are made from (see Naming); none for an input
// outside the tree.
std::vector<std::optional<std::string>> OutputNames(const std::vector<std::string>& inputs,
                                                    const std::vector<size_t>& folderParts,
                                                    const Naming& naming) {
  std::vector<std::optional<std::string>> names(inputs.size());
  const std::string base = naming.tree.empty() ? "" : Normal(naming.tree, naming.cwd);
  BaseByFile byFile(base);
  for (size_t i = 0; i < inputs.size(); ++i) {
    // An input without an entry in `folderParts` counts as named directly.
    const size_t folderPart = i < folderParts.size() ? folderParts[i] : 0;
    // Without a tree, "scans/a/b.pcx" found by walking "scans" has folder part 6 and is named
    // "a/b"; the same path given directly is named "b". With a tree the folder part has no effect.
    if (naming.tree.empty())
      names[i] = std::string(WithoutExtension(
          folderPart > 0 ? std::string_view(inputs[i]).substr(folderPart) : FileName(inputs[i])));
    else
      names[i] = NameBelow(Normal(inputs[i], naming.cwd), base, &byFile);
  }
  return names;
}

std::string OutputPath(const Naming& naming, std::string_view name, pcx_format format) {
  return naming.outDir + "/" + std::string(name) + "." + pcx_format_extension(format);
}

// Every output name, and the first input of the list that has it.
using Owners = std::unordered_map<std::string_view, size_t>;

// The keys are views into `names`, so that vector must outlive the map unchanged. emplace leaves
// an existing entry alone, which is what makes the first input of a name its owner.
Owners FindOwners(const std::vector<std::optional<std::string>>& names) {
  Owners owners;
  owners.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i]) owners.emplace(*names[i], i);
  return owners;
}

// The folders of the mirrored tree below the output folder, as parts of the names.
std::unordered_set<std::string_view> TreeFolders(
    const std::vector<std::optional<std::string>>& names) {
  std::unordered_set<std::string_view> folders;
  for (const std::optional<std::string>& name : names) {
    if (!name) continue;
    // Adds each proper leading part of a name: "a/b/c" adds "a" and "a/b", but not "a/b/c", which
    // is a file's name.
    for (size_t slash = name->find('/'); slash != std::string::npos;
         slash = name->find('/', slash + 1))
      folders.insert(std::string_view(*name).substr(0, slash));
  }
  return folders;
}

std::string Conflict(const std::string& input, const std::string& path, const std::string& owner) {
  return ErrorLine(input, "its output " + path + " is also the output of " + owner);
}

// Holds references alone: what PlanBatch builds for the whole list must live as long as this does.
struct Lists {
  const std::vector<std::string>& inputs;
  const std::vector<std::optional<std::string>>& names;
  const Owners& owners;
  const std::unordered_set<std::string_view>& folders;
  const Naming& naming;
};

// The failure of an output that the mirrored tree needs as a folder, or "".
std::string FolderClash(const Lists& lists, const Job& job, const OutputRequest& output) {
  // What is left keeps its extension, since a folder may be spelled like an output: "x.pcx"
  // written as "x.wmf" clashes with an input "x.wmf/y.pcx" of the tree.
  std::string_view below = std::string_view(output.path).substr(lists.naming.outDir.size() + 1);
  if (!lists.folders.count(below)) return {};
  return ErrorLine(job.input,
                   "its output " + output.path +
                       " is a folder of the mirrored tree, holding other inputs' outputs");
}

// The outputs of a DCX file's pages, and the failure when one is another input's.
void PlanPages(const Lists& lists, const std::string& name, Job* job) {
  // The outputs are listed to the end even after a conflict; the first conflict found is the one
  // reported.
  for (size_t page = 1; page <= job->pages; ++page) {
    std::string pageName = name + PageSuffix(page);
    // An owner anywhere in the list is a conflict, before or after this input: page 2 of "doc.dcx"
    // clashes with an input "doc-2.pcx" wherever that stands.
    auto owner = lists.owners.find(pageName);
    for (pcx_format format : lists.naming.formats) {
      // Every page's entry names the one TIFF or PDF file of the whole input; one
      // that misses pages is put at NAME.partial.EXT, which no input may have.
      if (IsPageSet(format)) {
        // The shared path is repeated for each page, so the list stays at pages times formats
        // entries, in page order.
        job->outputs.push_back({OutputPath(lists.naming, name, format), format});
        auto partial = lists.owners.find(name + ".partial");
        if (page == 1 && partial != lists.owners.end() && job->failure.empty())
          job->failure = Conflict(job->input, PartialPath(job->outputs.back().path),
                                  lists.inputs[partial->second]);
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

InputProbe ProbeInput(const std::string& name, InputFile* file) {
  InputProbe probe;
  struct stat info;
  pcx_input* input = nullptr;
  // stat follows a link, so the file recorded is the one that will be read. On failure `file`
  // keeps known = false, and its time is then not compared with the outputs'.
  if (stat(name.c_str(), &info) != 0) return probe;
  *file = {true,
           S_ISREG(info.st_mode),
           {info.st_dev, info.st_ino},
           static_cast<uint64_t>(info.st_size),
           info.st_mtim};
  if (!file->regular || pcx_input_open_file(name.c_str(), &input) != PCX_OK) return probe;
  std::vector<std::string> messages;
  if (KindOf(input, name, &messages) == InputKind::DamagedDcx) probe.failure = messages.front();
  probe.pages = pcx_input_page_count(input);
  pcx_input_free(input);
  return probe;
}

Job PlanJob(const Lists& lists, size_t index) {
  Job job{lists.inputs[index], {}, 0, {}, 0, {}};
  // Such a job has no outputs at all, as there is no name to make them from.
  if (!lists.names[index]) {
    job.failure = ErrorLine(job.input, "is outside the tree " + lists.naming.tree);
    return job;
  }
  const std::string& name = *lists.names[index];
  // The lookup cannot miss: FindOwners entered each name that is present.
  size_t owner = lists.owners.at(name);
  // With "a/x.pcx" and "b/x.pcx" both named "x", the earlier one owns the name and the later one
  // fails. The message shows the path of the first format, so `formats` must not be empty.
  if (owner != index)
    job.failure = Conflict(job.input, OutputPath(lists.naming, name, lists.naming.formats.front()),
                           lists.inputs[owner]);
  InputProbe probe;
  // An input that has failed already is not opened.
  if (job.failure.empty()) probe = ProbeInput(job.input, &job.file);
  if (!probe.failure.empty()) {
    job.failure = probe.failure;
  } else if (probe.pages > 0) {
    job.pages = probe.pages;
    PlanPages(lists, name, &job);
  }
  // Reached for a PCX file, and also for an input that failed or could not be read, so that those
  // jobs still carry their output paths.
  if (job.outputs.empty())
    for (pcx_format format : lists.naming.formats)
      job.outputs.push_back({OutputPath(lists.naming, name, format), format});
  for (const OutputRequest& output : job.outputs)
    if (job.failure.empty()) job.failure = FolderClash(lists, job, output);
  return job;
}

bool NewerThan(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// What is at an output's path before the batch writes it.
enum class Found { Nothing, Finished, Stale, Folder, Link, Other };

// lstat looks at the name itself, so a link is reported as a link whatever it points to. `written`
// rises to the newest time among the regular files seen, stale ones included.
Found Examine(const std::string& path, const InputFile& input, time_t* written) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return Found::Nothing;
  if (S_ISLNK(info.st_mode)) return Found::Link;
  if (S_ISDIR(info.st_mode)) return Found::Folder;
  if (!S_ISREG(info.st_mode)) return Found::Other;
  *written = std::max(*written, info.st_mtim.tv_sec);
  // An output as old as its input to the nanosecond is finished, one older by any amount is stale.
  // When the input's time is unknown, being non-empty is enough.
  if (info.st_size == 0 || (input.known && NewerThan(input.modified, info.st_mtim)))
    return Found::Stale;
  return Found::Finished;
}

std::string FoundFailure(const Job& job, const std::string& path, Found found) {
  const char* what = found == Found::Link ? "is a symbolic link, which a batch never writes through"
                     : found == Found::Folder ? "is a folder"
                                              : "is not a regular file";
  return ErrorLine(job.input, "its output " + path + " " + what);
}

// Whether the job is to be skipped; fails it when an output is there and may not be
// replaced, and marks those it may replace.
bool SkipOrRefuse(Existing existing, Job* job) {
  // A failed job is never skipped, so its failure is reported with the jobs.
  if (!job->failure.empty()) return false;
  size_t finished = 0;
  const std::string* first = nullptr;
  for (OutputRequest& output : job->outputs) {
    // Set before looking, so that an output not there yet has its flag too: without Overwrite, a
    // file that appears at the name later is not replaced.
    output.replace = existing == Existing::Overwrite;
    Found found = Examine(output.path, job->file, &job->written);
    if (found == Found::Nothing) continue;
    if (found != Found::Finished && found != Found::Stale) {
      job->failure = FoundFailure(*job, output.path, found);
      return false;
    }
    if (!first) first = &output.path;
    // Under Skip a finished output is marked as well: if another output of the job is missing or
    // stale, the import writes them all again, and this one would otherwise be refused.
    output.replace = existing != Existing::Refuse;
    if (found == Found::Finished) ++finished;
  }
  // With three outputs, two finished and one stale, 2 is not 3 and the job is imported. A path
  // listed once for each page counts the same on both sides.
  if (existing == Existing::Skip) return finished == job->outputs.size();
  if (first && existing == Existing::Refuse)
    job->failure = ErrorLine(
        job->input, "its output " + *first + " exists; use --skip-existing or --overwrite");
  return false;
}

bool HasPcxName(std::string_view name) {
  // A name that is nothing but ".pcx" does not count: something must come before the dot.
  if (name.size() <= 4 || name[name.size() - 4] != '.') return false;
  std::string ext(name.substr(name.size() - 3));
  // tolower is undefined for negative values, which a plain char above 127 can be; hence the cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "pcx" || ext == "dcx";
}

// Appends the files of the folder open as `fd` (which it closes) named `prefix`.
void WalkFolder(int fd, const std::string& prefix, size_t folderPart,
                std::vector<std::string>* inputs, std::vector<size_t>* folderParts) {
  // On success the stream owns `fd` and closedir closes it; on failure it is still ours to close.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  // The folder is read to its end before anything is entered, because readdir gives no useful
  // order and the list must come out the same for each shard.
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat info;
    // Some file systems do not tell an entry's type. The stat does not follow links, so a link
    // stays unknown and is dropped below, as an entry reported as a link is.
    if (type == DT_UNKNOWN && fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    if (type == DT_DIR || (type == DT_REG && HasPcxName(name)))
      entries.emplace_back(name, type == DT_DIR);
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, folder] : entries) {
    std::string path = prefix + name;
    // Opened relative to the folder being read and without following links, so a folder swapped
    // for a link since it was listed is not entered. This folder stays open meanwhile: one
    // descriptor for each level of depth.
    int sub =
        folder ? openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
               : -1;
    if (sub >= 0) {
      WalkFolder(sub, path + "/", folderPart, inputs, folderParts);
      continue;
    }
    // Reached by files, and by a folder that could not be opened, which stays in the list to fail
    // there.
    inputs->push_back(std::move(path));
    // Passed down unchanged through the recursion, so names are made from the folder the user
    // gave, not from the one directly around the file.
    folderParts->push_back(folderPart);
  }
  closedir(dir);
}

}  // namespace

std::optional<Shard> ParseShard(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return {};
  std::optional<uint64_t> index = ParseNumber(text.substr(0, slash), 0, UINT32_MAX);
  std::optional<uint64_t> count = ParseNumber(text.substr(slash + 1), 1, UINT32_MAX);
  // "0/4" to "3/4" are accepted; "4/4" is not, as no index modulo 4 is 4.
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
  // The list is read through the library as page 0 of an input, which serves a file and standard
  // input alike.
  if (status == PCX_OK) status = pcx_input_page_range(list, 0, &offset, &size);
  if (status == PCX_OK) {
    text.resize(static_cast<size_t>(size));
    status = pcx_input_read(list, 0, 0, text.data(), text.size(), &got);
    // Cuts the text to what was really read, so that no zero bytes of the buffer are left to be
    // taken for part of a path.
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
    // The last entry needs no separator after it: its end is then the end of the text.
    size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) inputs->emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

void ExpandFolders(std::vector<std::string>* inputs, std::vector<size_t>* folderParts) {
  std::vector<std::string> given = std::move(*inputs);
  inputs->clear();
  // From here on each push to `inputs` has its push to `folderParts`, so that the two keep the
  // same indices.
  folderParts->clear();
  for (std::string& input : given) {
    struct stat info;
    // stat follows links, so a link to a folder is expanded when it is named as an input, though
    // not when it is met inside a tree.
    if (stat(input.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      inputs->push_back(std::move(input));
      folderParts->push_back(0);
      continue;
    }
    while (input.size() > 1 && input.ends_with('/')) input.pop_back();
    const std::string prefix = input == "/" ? input : input + "/";
    int fd = open(input.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      inputs->push_back(std::move(input));
      folderParts->push_back(0);
      continue;
    }
    // "scans//" has become "scans" by now, its prefix is "scans/", and the folder part is 6, just
    // past the '/'.
    WalkFolder(fd, prefix, prefix.size(), inputs, folderParts);
  }
}

BatchPlan PlanBatch(const std::vector<std::string>& inputs, const std::vector<size_t>& folderParts,
                    const Naming& naming, Shard shard, Existing existing,
                    const std::function<bool()>& stop) {
  BatchPlan plan;
  const std::vector<std::optional<std::string>> names = OutputNames(inputs, folderParts, naming);
  const Owners owners = FindOwners(names);
  const std::unordered_set<std::string_view> folders = TreeFolders(names);
  const Lists lists{inputs, names, owners, folders, naming};
  // Shard 1/3 of seven inputs takes indices 1 and 4.
  for (size_t i = shard.index; i < inputs.size(); i += shard.count) {
    if (stop()) {
      // Only this shard's remaining inputs are listed, the current one included; the other shards'
      // are theirs to report.
      for (; i < inputs.size(); i += shard.count) plan.unplanned.push_back(inputs[i]);
      break;
    }
    Job job = PlanJob(lists, i);
    (SkipOrRefuse(existing, &job) ? plan.skipped : plan.jobs).push_back(std::move(job));
  }
  return plan;
}

std::vector<std::string> OutputFolders(const BatchPlan& plan) {
  // The views point into the plan's own paths, which do not change here.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> folders;
  for (const Job& job : plan.jobs) {
    for (const OutputRequest& output : job.outputs) {
      std::string_view folder(output.path);
      folder = folder.substr(0, folder.rfind('/'));
      if (seen.insert(folder).second) folders.emplace_back(folder);
    }
  }
  return folders;
}

bool MakeFolder(const std::string& path) {
  // Makes each leading part in turn: for "a/b/c" the ends are 1, 3 and 5. Starting at 1 passes
  // over the '/' of an absolute path.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    // EEXIST is also what mkdir says when a file has the name, so the stat after the loop decides
    // whether the last part is a folder.
    if (mkdir(path.substr(0, i).c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return true;
  // stat succeeded and set no error, but callers read errno after false.
  errno = ENOTDIR;
  return false;
}

bool MakeOutputFolders(const Job& job, const std::string& outDir, std::string* failure) {
  std::string_view made;
  for (const OutputRequest& output : job.outputs) {
    std::string_view folder(output.path);
    folder = folder.substr(0, folder.rfind('/'));
    // An output directly in the output folder needs nothing made here. Remembering the last folder
    // saves the calls for the outputs after it, which mostly share it, as a DCX file's pages do.
    if (folder.size() <= outDir.size() || folder == made) continue;
    if (!MakeFolder(std::string(folder))) {
      // Kept at once and put back below, because building the message can change errno and the
      // caller reads it.
      const int error = errno;
      *failure = ErrorLine(folder, std::string("cannot make the folder: ") + std::strerror(error));
      errno = error;
      return false;
    }
    made = folder;
  }
  return true;
}
