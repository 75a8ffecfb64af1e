#include "batch_plan.h"

#include <sys/stat.h>

#include <unordered_map>

#include "dcx.h"
#include "input.h"
#include "results.h"

namespace {

// The file name without its folder and extension: a part of `path` itself.
std::string_view Stem(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string OutputPath(const std::string& outDir, std::string_view stem, OutputFormat format) {
  return outDir + "/" + std::string(stem) + "." + std::string(FormatExtension(format));
}

// Every input's stem, and the first input of the list that has it.
using Owners = std::unordered_map<std::string_view, size_t>;

Owners FindOwners(const std::vector<std::string>& inputs) {
  Owners owners;
  owners.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) owners.emplace(Stem(inputs[i]), i);
  return owners;
}

std::string Conflict(const std::string& input, const std::string& path, const std::string& owner) {
  return ErrorLine(input, "its output " + path + " is also the output of " + owner);
}

// The outputs of a DCX file's pages, and the failure when one is another input's.
void PlanPages(const std::vector<std::string>& inputs, const Owners& owners,
               const std::string& outDir, const std::vector<OutputFormat>& formats, Job* job) {
  std::string_view stem = Stem(job->input);
  for (size_t page = 1; page <= job->pages; ++page) {
    std::string pageStem = std::string(stem) + "-" + std::to_string(page);
    auto owner = owners.find(pageStem);
    for (OutputFormat format : formats) {
      // Every page's entry names the one TIFF or PDF file of the whole input.
      if (IsPageSet(format)) {
        job->outputs.push_back({OutputPath(outDir, stem, format), format});
        continue;
      }
      std::string path = OutputPath(outDir, pageStem, format);
      if (owner != owners.end() && job->failure.empty())
        job->failure = Conflict(job->input, path, inputs[owner->second]);
      job->outputs.push_back({path, format});
    }
  }
}

Job PlanJob(const std::vector<std::string>& inputs, size_t index, const Owners& owners,
            const std::string& outDir, const std::vector<OutputFormat>& formats,
            InputProbe* probe) {
  Job job{inputs[index], {}, 0, {}};
  std::string_view stem = Stem(job.input);
  size_t owner = owners.at(stem);
  if (owner != index)
    job.failure = Conflict(job.input, OutputPath(outDir, stem, formats.front()), inputs[owner]);
  if (job.failure.empty()) *probe = ProbeInput(job.input);
  if (probe->dcx && !probe->dcx->error.empty()) {
    job.failure = ErrorLine(job.input, probe->dcx->error);
  } else if (probe->dcx) {
    job.pages = probe->dcx->pages.size();
    PlanPages(inputs, owners, outDir, formats, &job);
  }
  if (job.outputs.empty())
    for (OutputFormat format : formats)
      job.outputs.push_back({OutputPath(outDir, stem, format), format});
  return job;
}

bool Finished(const Job& job) {
  struct stat info;
  for (const OutputRequest& output : job.outputs)
    if (stat(output.path.c_str(), &info) != 0) return false;
  return job.failure.empty();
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
  InputSource list;
  if (!list.Open(path, true, error)) return false;
  std::string_view text(reinterpret_cast<const char*>(list.bytes().data()), list.bytes().size());
  const char separator = nul ? '\0' : '\n';
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) inputs->emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

BatchPlan PlanBatch(const std::vector<std::string>& inputs, const std::string& outDir,
                    const std::vector<OutputFormat>& formats, Shard shard, bool skipExisting) {
  BatchPlan plan;
  const Owners owners = FindOwners(inputs);
  for (size_t i = shard.index; i < inputs.size(); i += shard.count) {
    InputProbe probe;
    Job job = PlanJob(inputs, i, owners, outDir, formats, &probe);
    plan.needsMemory = plan.needsMemory || probe.needsMemory;
    (skipExisting && Finished(job) ? plan.skipped : plan.jobs).push_back(std::move(job));
  }
  return plan;
}
