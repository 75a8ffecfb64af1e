#include "pages.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "results.h"
#include "status_line.h"

namespace {

void NoteCode(std::optional<int> code, bool imported, InputResult* result) {
  if (!code) return;
  if (*code != 0 && (!result->code || *result->code == 0))
    result->code = code;
  else if (*code == 0 && imported && !result->code)
    result->code = 0;
}

bool IsRaster(const OutputRequest& output) {
  return output.format != OutputFormat::Wmf;
}

// Below this many pixels an output is written in a few milliseconds.
constexpr uint64_t kPixelsWorthANotice = 1'000'000;

uint64_t Pixels(pcx_picture* picture) {
  return static_cast<uint64_t>(std::max(0, pcx_picture_width(picture))) *
         static_cast<uint64_t>(std::max(0, pcx_picture_height(picture)));
}

std::string Writing(const std::string& path) {
  return "pcxfilter: writing " + OutputName(path);
}

// The TIFF and PDF files that the pages of one input go into, by path: each is
// written when the last page has been added.
class PageSets {
 public:
  explicit PageSets(const Session& session) : session_(session) {}
  ~PageSets() {
    for (auto& [path, set] : sets_) pcx_pageset_discard(set);
  }
  PageSets(const PageSets&) = delete;
  PageSets& operator=(const PageSets&) = delete;

  bool Add(const OutputRequest& output, pcx_picture* picture, std::vector<std::string>* messages);
  // Writes every file that has a page; a line per failure goes to `messages`, false
  // when any. The path of each file written is added to `done`.
  bool Finish(std::vector<std::string>* messages, std::vector<std::string>* done);

 private:
  const Session& session_;
  std::map<std::string, pcx_pageset*> sets_;
  std::map<std::string, uint64_t> pixels_;  // of the pages of each
};

bool PageSets::Add(const OutputRequest& output, pcx_picture* picture,
                   std::vector<std::string>* messages) {
  pcx_pageset*& set = sets_[output.path];
  const bool opened = set == nullptr;
  const int format = static_cast<int>(output.format);
  int status = PCX_OK;
  if (opened)
    status = output.path == "-"
                 ? pcx_pageset_open_fd(STDOUT_FILENO, format, session_.options, &set)
                 : pcx_pageset_open(output.path.c_str(), format, session_.options, &set);
  if (status == PCX_OK) status = pcx_pageset_add(set, picture);
  if (status == PCX_OK) pixels_[output.path] += Pixels(picture);
  if (status != PCX_OK) messages->push_back(LibraryLine(OutputName(output.path), status));
  // A file is made of the pages that played; one whose first page did not play is
  // not made at all.
  if (opened && status != PCX_OK && status != PCX_ERR_WRITE) {
    pcx_pageset_discard(set);
    sets_.erase(output.path);
  }
  return status == PCX_OK;
}

bool PageSets::Finish(std::vector<std::string>* messages, std::vector<std::string>* done) {
  bool ok = true;
  for (auto& [path, set] : sets_) {
    StatusLine notice(session_.progressShown && pixels_[path] >= kPixelsWorthANotice,
                      Writing(path));
    bool written = pcx_pageset_close(std::exchange(set, nullptr)) == PCX_OK;
    if (!written) messages->push_back(LibraryLine(OutputName(path)));
    if (written) done->push_back(path);
    ok = ok && written;
  }
  sets_.clear();
  pixels_.clear();
  return ok;
}

bool WriteOutput(const Session& session, pcx_picture* picture, const OutputRequest& output,
                 std::vector<std::string>* messages) {
  StatusLine notice(session.progressShown && Pixels(picture) >= kPixelsWorthANotice,
                    Writing(output.path));
  int format = static_cast<int>(output.format);
  int status = output.path == "-"
                   ? pcx_picture_write_fd(picture, STDOUT_FILENO, format, session.options)
                   : pcx_picture_save(picture, output.path.c_str(), format, session.options);
  if (status != PCX_OK) messages->push_back(LibraryLine(OutputName(output.path), status));
  return status == PCX_OK;
}

// The raster outputs first (the picture is played once for all of them), then the
// metafiles. TIFF and PDF outputs become pages of `sets`. The paths written are
// added to `done`.
bool WriteOutputs(const Session& session, pcx_picture* picture,
                  const std::vector<OutputRequest>& outputs, PageSets* sets,
                  std::vector<std::string>* messages, std::vector<std::string>* done) {
  bool ok = true;
  for (bool raster : {true, false}) {
    for (const OutputRequest& output : outputs) {
      if (IsRaster(output) != raster) continue;
      if (IsPageSet(output.format)) {
        ok = sets->Add(output, picture, messages) && ok;
        continue;
      }
      bool written = WriteOutput(session, picture, output, messages);
      if (written) done->push_back(output.path);
      ok = ok && written;
    }
  }
  return ok;
}

std::string NotStarted(const PagePlan& first, const PagePlan& last) {
  if (first.page == last.page) return "page " + std::to_string(first.page) + " not started";
  return "pages " + std::to_string(first.page) + " to " + std::to_string(last.page) +
         " not started";
}

}  // namespace

InputResult ImportPages(const Session& session, pcx_input* input, const std::string& name,
                        const std::vector<PagePlan>& plan, std::vector<std::string>* messages) {
  InputResult result;
  PageSets sets(session);
  for (size_t i = 0; i < plan.size(); ++i) {
    const PagePlan& entry = plan[i];
    Imported imported = ImportInput(session, input, entry.page,
                                    entry.page > 0 ? PageName(name, entry.page) : name, messages);
    bool ok = imported.picture != nullptr;
    NoteCode(imported.code, ok, &result);
    std::vector<std::string> written;
    if (ok) {
      ok = WriteOutputs(session, imported.picture, entry.outputs, &sets, messages, &written);
      result.outputFailed = result.outputFailed || !ok;
    }
    pcx_picture_free(imported.picture);
    for (const OutputRequest& output : entry.outputs)
      if (std::find(written.begin(), written.end(), output.path) != written.end())
        result.written.push_back(output.path);
    result.ok = result.ok && ok;
    // A cancel ends the whole input, and so does a file that changed: one line says so.
    if (imported.status == PCX_ERR_CANCELLED || imported.status == PCX_ERR_CHANGED) {
      result.cancelled = imported.status == PCX_ERR_CANCELLED;
      if (i + 1 < plan.size()) messages->back() += "; " + NotStarted(plan[i + 1], plan.back());
      break;
    }
  }
  // TIFF and PDF files, a page per page imported, last; none after a cancel.
  if (!result.cancelled) {
    const bool finished = sets.Finish(messages, &result.written);
    result.outputFailed = result.outputFailed || !finished;
    result.ok = finished && result.ok;
  }
  return result;
}
