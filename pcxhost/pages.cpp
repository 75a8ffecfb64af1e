#include "pages.h"

#include <algorithm>

#include "results.h"

namespace {

void NoteCode(int code, bool imported, InputResult* result) {
  if (code != 0 && (!result->code || *result->code == 0))
    result->code = code;
  else if (code == 0 && imported && !result->code)
    result->code = 0;
}

// The bytes of page `number`, or false with a line in `messages`.
bool OpenPage(const InputSource& input, const DcxTable& table, size_t number, InputSource* page,
              std::vector<std::string>* messages) {
  if (number > table.pages.size()) {
    messages->push_back(
        ErrorLine(input.name(), "has no page " + std::to_string(number) + " (" +
                                    std::to_string(table.pages.size()) +
                                    (table.pages.size() == 1 ? " page)" : " pages)")));
    return false;
  }
  const DcxPage& entry = table.pages[number - 1];
  if (!entry.error.empty()) {
    messages->push_back(ErrorLine(PageName(input.name(), number), entry.error));
    return false;
  }
  page->OpenPage(input, entry.offset, entry.size, number);
  return true;
}

std::string NotStarted(const PagePlan& first, const PagePlan& last) {
  if (first.page == last.page) return "page " + std::to_string(first.page) + " not started";
  return "pages " + std::to_string(first.page) + " to " + std::to_string(last.page) +
         " not started";
}

}  // namespace

InputResult ImportPages(const Session& session, const RunOptions& options, const InputSource& input,
                        const std::optional<DcxTable>& table, const std::vector<PagePlan>& plan,
                        std::vector<std::string>* messages) {
  InputResult result;
  if (table && !input.inMemory()) {
    // The file was probed as a PCX file and became a DCX file before it was opened.
    messages->push_back(ErrorLine(input.name(), kChangedWhileRead));
    result.ok = false;
    return result;
  }
  PageSets sets;
  for (size_t i = 0; i < plan.size(); ++i) {
    const PagePlan& entry = plan[i];
    InputSource page;
    if (entry.page > 0 && !OpenPage(input, *table, entry.page, &page, messages)) {
      result.ok = false;
      continue;
    }
    Imported imported;
    bool ok = ImportInput(session, options, entry.page > 0 ? page : input, &imported, messages);
    NoteCode(imported.code, ok, &result);
    std::vector<std::string> written;
    if (ok) {
      ok = WriteOutputs(imported.pict.hMetaFile, imported.pict, entry.outputs, options, messages,
                        &written, &sets);
      result.outputFailed = result.outputFailed || !ok;
    }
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
