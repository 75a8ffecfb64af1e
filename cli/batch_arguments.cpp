/*
 * Turns the words after "batch" into a filled BatchArguments, or into an exit status that ends the
 * run. A table of options is built first, whose callbacks write straight into the caller's struct
 * and return an empty string to accept a value or the text of the complaint. Parsing then fills
 * the struct, the combinations are checked, and only after that are the list files opened, so a
 * usage error costs no file reading. The inputs are looked at once more at the end, when the lists
 * have added theirs.
 */
#include "batch_arguments.h"

#include <algorithm>

#include "results.h"

namespace {

// The callbacks keep the pointer `args`, so the struct must outlive the table.
void AddBatchOptions(std::vector<OptionSpec>* optionTable, BatchArguments* args) {
  // Both spellings share one callback; `nul` is captured by value, so each keeps its own setting.
  for (bool nul : {false, true}) {
    optionTable->push_back({nul ? "files0-from" : "files-from", 0, true,
                            [args, nul](std::string_view v) -> std::string {
                              if (v.empty()) return "needs a file name, or - for standard input";
                              args->lists.emplace_back(v, nul);
                              return {};
                            }});
  }
  // This and --overwrite only set flags: their conflict can be judged only once all options are
  // read, in CheckArguments.
  optionTable->push_back({"skip-existing", 0, false, [args](std::string_view) -> std::string {
                            args->skipExisting = true;
                            return {};
                          }});
  optionTable->push_back({"overwrite", 0, false, [args](std::string_view) -> std::string {
                            args->overwrite = true;
                            return {};
                          }});
  optionTable->push_back({"no-sync", 0, false, [args](std::string_view) -> std::string {
                            args->sync = false;
                            return {};
                          }});
  // An empty `tree` means that none was asked for, so an explicit empty value is refused rather
  // than taken for that.
  optionTable->push_back({"tree", 0, true, [args](std::string_view v) -> std::string {
                            args->naming.tree = v;
                            return v.empty() ? "needs a folder" : "";
                          }});
  optionTable->push_back({"report", 0, true, [args](std::string_view v) -> std::string {
                            args->reportPath = v;
                            return v.empty() ? "needs a file name" : "";
                          }});
  optionTable->push_back({"shard", 0, true, [args](std::string_view v) -> std::string {
                            std::optional<Shard> shard = ParseShard(v);
                            if (!shard)
                              return "takes K/N, N shards and this one K, with 0 <= K < N";
                            args->shard = *shard;
                            return {};
                          }});
}

int CheckArguments(const BatchArguments& args) {
  // A list counts as input by its name alone, since it has not been read yet and may prove empty.
  if (args.naming.outDir.empty() || (args.inputs.empty() && args.lists.empty())) {
    PrintUsageError("batch", "needs --out-dir DIR and at least one INPUT or --files-from FILE");
    return kExitUsage;
  }
  if (args.skipExisting && args.overwrite) {
    PrintUsageError("batch", "--skip-existing and --overwrite exclude each other");
    return kExitUsage;
  }
  // Both kinds of list are counted together, as they would share the one stream and the second
  // would find it used up.
  if (std::count_if(args.lists.begin(), args.lists.end(),
                    [](const auto& list) { return list.first == "-"; }) > 1) {
    PrintUsageError("batch", "standard input can be read only once");
    return kExitUsage;
  }
  return CheckTerminalOptions("batch", args.options) ? kExitOk : kExitUsage;
}

// The inputs of the list files, after those of the command line.
bool ReadLists(BatchArguments* args) {
  for (const auto& [path, nul] : args->lists) {
    std::string error;
    // Stops at the first list that fails; inputs gathered until then stay in `args`.
    if (!ReadInputList(path, nul, &args->inputs, &error)) {
      PrintLine("pcxfilter: " + error);
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<int> ReadBatchArguments(std::span<char* const> argv, BatchArguments* args) {
  std::vector<OptionSpec> optionTable;
  AddRunOptions(&optionTable, &args->options, true);
  optionTable.push_back({"out-dir", 0, true, [args](std::string_view v) -> std::string {
                           args->naming.outDir = v;
                           return v.empty() ? "needs a folder" : "";
                         }});
  optionTable.push_back(
      {"to", 0, true, [args](std::string_view v) -> std::string {
         std::vector<pcx_format>& formats = args->naming.formats;
         // A repeated --to replaces the earlier list instead of adding to it.
         formats.clear();
         // For "png,bmp" (size 7) the pieces start at 0 and 4, then `start` becomes 8 and the loop
         // ends. The `<=` lets the empty piece after a final comma reach ParseFormat too.
         for (size_t start = 0; start <= v.size();) {
           size_t comma = std::min(v.find(',', start), v.size());
           std::optional<pcx_format> format = ParseFormat(v.substr(start, comma - start));
           if (!format) return "takes a list of wmf, png, bmp, ppm, tiff and pdf";
           // A format named twice is kept once, at its first place.
           if (std::find(formats.begin(), formats.end(), *format) == formats.end())
             formats.push_back(*format);
           start = comma + 1;
         }
         return {};
       }});
  optionTable.push_back({"jobs", 'j', true, [args](std::string_view v) -> std::string {
                           auto n = ParseNumber(v, 1, 1024);
                           if (!n) return "takes a number of processes from 1 to 1024";
                           args->jobs = static_cast<long>(*n);
                           return {};
                         }});
  AddBatchOptions(&optionTable, args);
  if (ParseOutcome outcome = ParseOptions("batch", argv, optionTable, &args->inputs);
      outcome != ParseOutcome::Ok)
    return ParsedExitStatus(outcome, "batch");
  if (int status = CheckArguments(*args); status != kExitOk) return status;
  if (!ReadLists(args)) return kExitFailed;
  // Done after ReadLists so that a "-" inside a list is caught as well; "-" as the name of a list
  // is held in `lists` and stays allowed.
  if (std::find(args->inputs.begin(), args->inputs.end(), "-") != args->inputs.end()) {
    PrintUsageError("batch", "reads files only; use 'pcxfilter import -' for standard input");
    return kExitUsage;
  }
  // An empty optional, not kExitOk: BatchCommand ends on any status, even a successful one.
  return {};
}
