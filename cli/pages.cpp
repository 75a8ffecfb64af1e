/*
 * Carries out a plan of pages: each picture is imported, written to its outputs and freed before
 * the next one. Single-picture formats are written at once, while TIFF and PDF outputs collect
 * their pages in PageSets, by path, and are closed after the last page. Bytes go through the
 * library's own save or, when an OutputPlace is given, to a descriptor that it opens and that is
 * then committed or discarded. The pages of each set are counted before the first import, because
 * comparing that count with the pages added decides whether a placed file gets its real name or
 * the partial one.
 */
#include "pages.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "results.h"
#include "status_line.h"

namespace {

// The first nonzero code stays, and 0 is noted only for an imported picture when nothing is noted
// yet. Pages giving 0, 3, 5 and 0 leave 3.
void NoteCode(std::optional<int> code, bool imported, InputResult* result) {
  if (!code) return;
  if (*code != 0 && (!result->code || *result->code == 0))
    result->code = code;
  else if (*code == 0 && imported && !result->code)
    result->code = 0;
}

// True for TIFF and PDF as well, so page sets are handled in the first pass of WriteOutputs.
bool IsRaster(const OutputRequest& output) {
  return output.format != PCX_FORMAT_WMF;
}

// Below this many pixels an output is written in a few milliseconds.
constexpr uint64_t kPixelsWorthANotice = 1'000'000;

// Widened before multiplying: 70000 by 70000 is 4.9 billion, too much for 32 bits. Negative sizes
// become 0, as the cast would turn them into huge numbers.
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
  PageSets(const Session& session, OutputPlace* place) : session_(session), place_(place) {}
  // Discards what Finish has not closed. That is how a cancelled input ends without its TIFF and
  // PDF files.
  ~PageSets() {
    for (auto& [path, set] : sets_) Drop(path);
  }
  // A copy would hold the same handles and discard them a second time.
  PageSets(const PageSets&) = delete;
  PageSets& operator=(const PageSets&) = delete;

  // One more page planned for the file of `output`.
  void Plan(const OutputRequest& output) { ++sets_[output.path].planned; }
  bool Add(const OutputRequest& output, pcx_picture* picture, std::vector<std::string>* messages);
  // Writes every file that has a page; a line per failure goes to `messages`, false
  // when any. The path of each file written is added to `done`.
  bool Finish(std::vector<std::string>* messages, std::vector<std::string>* done);

 private:
  struct Set {
    pcx_pageset* set = nullptr;
    // Stays -1 for standard output and for files the library opens itself; Close uses that to
    // decide whether there is anything to commit.
    int fd = -1;  // of a placed file
    OutputRequest output;
    size_t planned = 0, added = 0;
    uint64_t pixels = 0;
  };
  bool Open(const OutputRequest& output, Set* set, std::vector<std::string>* messages);
  bool Close(Set* set, std::vector<std::string>* messages, std::vector<std::string>* done);
  void Drop(const std::string& path);

  // Held by reference, so the session must outlive this object.
  const Session& session_;
  // Not owned; null when the library saves the files by path.
  OutputPlace* place_;
  std::map<std::string, Set> sets_;
};

bool PageSets::Open(const OutputRequest& output, Set* set, std::vector<std::string>* messages) {
  const int format = output.format;
  // Copied before anything can fail, since Close needs the path and the replace flag after the
  // caller's page is done.
  set->output = output;
  if (output.path == "-")
    return pcx_pageset_open_fd(STDOUT_FILENO, format, session_.options, &set->set) == PCX_OK;
  if (!place_)
    return pcx_pageset_open(output.path.c_str(), format, session_.options, &set->set) == PCX_OK;
  // On failure the place has already added its line, which Add notices by the number of messages.
  set->fd = place_->Open(output, messages);
  return set->fd >= 0 &&
         pcx_pageset_open_fd(set->fd, format, session_.options, &set->set) == PCX_OK;
}

// The fields are emptied as they are handed over, so a later Drop, such as the destructor's,
// cannot discard the same handle twice. The entry and its planned count stay, and a later page can
// open the file again.
void PageSets::Drop(const std::string& path) {
  Set& set = sets_[path];
  pcx_pageset_discard(std::exchange(set.set, nullptr));
  if (set.fd >= 0) place_->Discard(std::exchange(set.fd, -1));
}

bool PageSets::Add(const OutputRequest& output, pcx_picture* picture,
                   std::vector<std::string>* messages) {
  Set& set = sets_[output.path];
  const bool opened = set.set == nullptr;
  // If Open adds a line of its own, the count has grown and no library line is put on top of it.
  const size_t before = messages->size();
  bool ok = !opened || Open(output, &set, messages);
  // A failed open is given the write error so that one status covers both steps; `ok` still tells
  // it apart from a write error while adding the page.
  int status = ok ? pcx_pageset_add(set.set, picture) : PCX_ERR_WRITE;
  // Only pages really added count, so a failed one leaves `added` below `planned`.
  if (ok && status == PCX_OK) {
    set.pixels += Pixels(picture);
    ++set.added;
  }
  if (status != PCX_OK && messages->size() == before)
    messages->push_back(LibraryLine(OutputName(output.path), status));
  // A file is made of the pages that played; one whose first page did not play is
  // not made at all.
  if (opened && status != PCX_OK && (!ok || status != PCX_ERR_WRITE)) Drop(output.path);
  return status == PCX_OK;
}

bool PageSets::Close(Set* set, std::vector<std::string>* messages, std::vector<std::string>* done) {
  const std::string& path = set->output.path;
  StatusLine notice(session_.progressShown && set->pixels >= kPixelsWorthANotice, Writing(path));
  // Taken out of the set now, so the destructor cannot discard a descriptor that is committed or
  // discarded below.
  const int fd = std::exchange(set->fd, -1);
  if (pcx_pageset_close(std::exchange(set->set, nullptr)) != PCX_OK) {
    messages->push_back(LibraryLine(OutputName(path)));
    if (fd >= 0) place_->Discard(fd);
    return false;
  }
  // Without a descriptor the library wrote straight to the path or to standard output, so there is
  // nothing to rename and the partial name is not used.
  if (fd < 0) {
    done->push_back(path);
    return true;
  }
  // With 5 pages planned and 4 added, the file is put under its partial name.
  const bool complete = set->added == set->planned;
  const std::string name = complete ? path : PartialPath(path);
  OutputRequest request = set->output;
  // A partial file may replace an earlier partial one even if the output itself may not be
  // replaced. Only this copy of the request is changed.
  request.replace = request.replace || !complete;
  if (!place_->Commit(fd, request, name, messages)) return false;
  // The complete file makes an older partial one obsolete. It is removed only after the commit
  // succeeded, so a failed commit leaves it in place.
  if (complete) place_->Remove(PartialPath(path));
  done->push_back(name);
  return true;
}

// Close comes before `ok` in the condition, so every set is closed even after one has failed. A
// set with no open file, because no page of it played, is passed over without a line.
bool PageSets::Finish(std::vector<std::string>* messages, std::vector<std::string>* done) {
  bool ok = true;
  for (auto& [path, set] : sets_)
    if (set.set) ok = Close(&set, messages, done) && ok;
  sets_.clear();
  return ok;
}

bool WriteOutput(const Session& session, pcx_picture* picture, const OutputRequest& output,
                 OutputPlace* place, std::vector<std::string>* messages) {
  StatusLine notice(session.progressShown && Pixels(picture) >= kPixelsWorthANotice,
                    Writing(output.path));
  const int format = output.format;
  // Standard output has no name to put in place, so it bypasses `place` even when there is one.
  if (output.path == "-" || !place) {
    int status = output.path == "-"
                     ? pcx_picture_write_fd(picture, STDOUT_FILENO, format, session.options)
                     : pcx_picture_save(picture, output.path.c_str(), format, session.options);
    if (status != PCX_OK) messages->push_back(LibraryLine(OutputName(output.path), status));
    return status == PCX_OK;
  }
  int fd = place->Open(output, messages);
  if (fd < 0) return false;
  if (int status = pcx_picture_write_fd(picture, fd, format, session.options); status != PCX_OK) {
    messages->push_back(LibraryLine(output.path, status));
    // Each descriptor from Open goes to exactly one of Discard and Commit.
    place->Discard(fd);
    return false;
  }
  return place->Commit(fd, output, output.path, messages);
}

// The raster outputs first (the picture is played once for all of them), then the
// metafiles. TIFF and PDF outputs become pages of `sets`. The paths written are
// added to `done`.
bool WriteOutputs(const Session& session, pcx_picture* picture,
                  const std::vector<OutputRequest>& outputs, PageSets* sets, OutputPlace* place,
                  std::vector<std::string>* messages, std::vector<std::string>* done) {
  bool ok = true;
  for (bool raster : {true, false}) {
    for (const OutputRequest& output : outputs) {
      if (IsRaster(output) != raster) continue;
      if (IsPageSet(output.format)) {
        // Not added to `done` here, as the file is written only by Finish. Add comes first in the
        // condition, so it runs even after another output failed.
        ok = sets->Add(output, picture, messages) && ok;
        continue;
      }
      bool written = WriteOutput(session, picture, output, place, messages);
      if (written) done->push_back(output.path);
      ok = ok && written;
    }
  }
  return ok;
}

// With one page left it reads "page 7 not started", with more "pages 4 to 9 not started".
std::string NotStarted(const PagePlan& first, const PagePlan& last) {
  if (first.page == last.page) return "page " + std::to_string(first.page) + " not started";
  return "pages " + std::to_string(first.page) + " to " + std::to_string(last.page) +
         " not started";
}

}  // namespace

std::string PartialPath(const std::string& path) {
  return BeforeExtension(path, ".partial");
}

InputResult ImportPages(const Session& session, pcx_input* input, const std::string& name,
                        const std::vector<PagePlan>& plan, std::vector<std::string>* messages,
                        OutputPlace* place) {
  InputResult result;
  PageSets sets(session, place);
  for (const PagePlan& entry : plan)
    for (const OutputRequest& output : entry.outputs)
      if (IsPageSet(output.format)) sets.Plan(output);
  for (size_t i = 0; i < plan.size(); ++i) {
    const PagePlan& entry = plan[i];
    Imported imported = ImportInput(session, input, entry.page,
                                    entry.page > 0 ? pcx_input_page_name(input, entry.page) : name,
                                    messages, &result.warnings);
    bool ok = imported.picture != nullptr;
    NoteCode(imported.code, ok, &result);
    std::vector<std::string> written;
    if (ok) {
      ok = WriteOutputs(session, imported.picture, entry.outputs, &sets, place, messages, &written);
      // Set only for a picture that was imported; a failed import shows in `ok` alone.
      result.outputFailed = result.outputFailed || !ok;
    }
    pcx_picture_free(imported.picture);
    // WriteOutputs lists paths in the order written, raster first; going through the plan's
    // outputs restores the order they were asked for.
    for (const OutputRequest& output : entry.outputs)
      if (std::find(written.begin(), written.end(), output.path) != written.end())
        result.written.push_back(output.path);
    result.ok = result.ok && ok;
    // A cancel ends the whole input, and so does a file that changed: one line says so.
    if (imported.status == PCX_ERR_CANCELLED || imported.status == PCX_ERR_CHANGED) {
      // A changed file is not a cancel: Finish still runs below and keeps the pages added so far.
      result.cancelled = imported.status == PCX_ERR_CANCELLED;
      // Extends the line ImportInput added for this status. Stopping at page 3 of 9 appends "pages
      // 4 to 9 not started".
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
