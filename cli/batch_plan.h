// What a batch does before it imports: the list of inputs, the shard of it that
// this run takes, the outputs of each input, and what becomes of outputs that are
// there already.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "pages.h"
#include "same_file.h"

// The input's file as the plan found it.
struct InputFile {
  bool known = false;  // a file that stat answered for
  bool regular = false;
  FileId id{};
  uint64_t size = 0;
  timespec modified{};
};

struct Job {
  std::string input;
  std::vector<OutputRequest> outputs;  // of a DCX file: page 1's, then page 2's, ...
  size_t pages = 0;                    // of a DCX file; 0 for a PCX file
  std::string failure;                 // a failure found before importing
  time_t written = 0;                  // of a skipped job: when its newest output was written
  InputFile file;
};

// Only the inputs whose index in the whole list, modulo `count`, is `index`.
struct Shard {
  size_t index = 0;
  size_t count = 1;
};
// "K/N" with 0 <= K < N.
std::optional<Shard> ParseShard(std::string_view text);

// The paths of a list file ("-": standard input), one a line, or separated by NUL
// bytes with `nul`; empty entries are skipped. False with `error` (the whole
// message, naming the file) when it cannot be read.
bool ReadInputList(const std::string& path, bool nul, std::vector<std::string>* inputs,
                   std::string* error);

// The PCX and DCX files of the tree of each folder among `inputs`, in its place:
// files whose names end in .pcx or .dcx, case-blind, each folder's entries in the
// byte order of their names, folders entered where they sort. Links inside are not
// followed, neither to files nor to folders, so nothing outside the tree is read; a
// folder that cannot be opened stays an input, which fails. `folderParts` gets, for
// each input, the length of the start of its path that names the folder it was
// found in, with the '/' (0 for an input named as such).
void ExpandFolders(std::vector<std::string>* inputs, std::vector<size_t>* folderParts);

// Where the outputs go: DIR/NAME.EXT for each format, NAME the input's file name
// without its extension; with a tree, NAME is the input's path below the tree's
// base without its extension (scans/a/b.pcx gives DIR/a/b.EXT with the tree
// scans), the base found by its folder's device and inode where the path does not
// spell it; an input found in a folder among the inputs has that folder as its
// base when there is no tree. Page N of a DCX file gives DIR/NAME-N.EXT.
struct Naming {
  std::string outDir;
  std::string tree;  // the tree's base as given; empty: no tree
  std::string cwd;   // the folder relative inputs and the base are found from
  std::vector<pcx_format> formats{PCX_FORMAT_WMF};
};

// What a batch does with an input some of whose outputs are there already: fail it,
// skip it when each is a finished output (a regular file, not empty, at least as
// new as the input), import it again, replacing them, when not (those are its own,
// from a run that was stopped or an input that changed since), or replace them.
// An output path that is a folder or a symbolic link fails its input in every case.
enum class Existing { Refuse, Skip, Overwrite };

struct BatchPlan {
  std::vector<Job> jobs;               // to import, in list order
  std::vector<Job> skipped;            // every output there already
  std::vector<std::string> unplanned;  // the plan was stopped before these
};

// The jobs of this shard of `inputs`. An input whose output is also the output of
// an input before it in the whole list fails, and so does a DCX file whose page
// output is the output of any other input, so that every shard of one list decides
// alike; so does an input whose output is a folder of the mirrored tree. An input
// outside the tree fails. `folderParts` as ExpandFolders gives them, or empty. `stop`
// is asked before each input; when it says so, the rest are left unplanned.
BatchPlan PlanBatch(const std::vector<std::string>& inputs, const std::vector<size_t>& folderParts,
                    const Naming& naming, Shard shard, Existing existing,
                    const std::function<bool()>& stop);

// The folders that the planned jobs write into.
std::vector<std::string> OutputFolders(const BatchPlan& plan);

// Makes a folder and those it is in; false with errno when it cannot be made or
// something else has its name.
bool MakeFolder(const std::string& path);
// Makes the folders of the job's outputs inside the output folder; false with a
// failure line and errno.
bool MakeOutputFolders(const Job& job, const std::string& outDir, std::string* failure);
