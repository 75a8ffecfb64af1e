/*
 * Runs a plan of imports from one input and gathers their outcome in a single result. Each entry
 * is opened, imported and written in turn; a failed entry clears the overall flag while the loop
 * goes on to the next. One group of page sets is shared by all entries and finished after the
 * loop, even when an entry failed, so that the pages that did import still reach their shared
 * file.
 */
#include "pages.h"

#include <algorithm>

#include "results.h"

namespace {

// The first nonzero code sticks: 0, 5301, 5309 leaves 5301. A 0 counts only when the import
// succeeded, so an input refused with code 0 leaves the result empty.
void NoteCode(int code, bool imported, InputResult* result) {
  if (code != 0 && (!result->code || *result->code == 0))
    result->code = code;
  else if (code == 0 && imported && !result->code)
    result->code = 0;
}

// The bytes of page `number`, or false with a line in `messages`.
bool OpenPage(const InputSource& input, const DcxTable& table, size_t number, InputSource* page,
              std::vector<std::string>* messages) {
  // `number` must be at least 1, since `number - 1` indexes the table below.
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

}  // namespace

InputResult ImportPages(const Session& session, const RunOptions& options, const InputSource& input,
                        const std::optional<DcxTable>& table, const std::vector<PagePlan>& plan,
                        std::vector<std::string>* messages) {
  InputResult result;
  if (table && !input.inMemory()) {
    // The file was probed as a PCX file and became a DCX file before it was opened.
    messages->push_back(ErrorLine(input.name(), "the file changed while it was read"));
    result.ok = false;
    return result;
  }
  PageSets sets;
  for (const PagePlan& entry : plan) {
    InputSource page;
    // A page above 0 needs `table`, which is dereferenced here without a test.
    if (entry.page > 0 && !OpenPage(input, *table, entry.page, &page, messages)) {
      result.ok = false;
      continue;
    }
    Imported imported;
    bool ok = ImportInput(session, options, entry.page > 0 ? page : input, &imported, messages);
    NoteCode(imported.code, ok, &result);
    std::vector<std::string> written;
    if (ok)
      ok = WriteOutputs(imported.pict.hMetaFile, imported.pict, entry.outputs, options, messages,
                        &written, &sets);
    // Runs after a failed write too, so outputs completed before the failure are still listed.
    for (const OutputRequest& output : entry.outputs)
      if (std::find(written.begin(), written.end(), output.path) != written.end())
        result.written.push_back(output.path);
    result.ok = result.ok && ok;
  }
  // TIFF and PDF files, a page per page imported, last.
  result.ok = sets.Finish(messages, &result.written) && result.ok;
  return result;
}
